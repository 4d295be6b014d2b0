// kavrel-install: installs a Kavrel product through the kavrelsetup library, which it loads
// from its own folder and binds by name, as an installer host does.
#include <CLI/CLI.hpp>

#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "core/install_plan.h"
#include "core/setting_fields.h"
#include "core/settings_ini.h"
#include "core/settings_record.h"
#include "file_list_output.h"
#include "input_file.h"
#include "install_manifest.h"
#include "installer.h"
#include "kavrel_version.h"
#include "os/console.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_access.h"
#include "os/file_system.h"
#include "os/interruption.h"
#include "password_file.h"
#include "settings_file_output.h"
#include "uninstall.h"
#ifdef KAVREL_HOST_WIZARD
#include "wizard/wizard_installation.h"
#endif

namespace {

using namespace kavrel;
using namespace kavrel::host;

#ifndef _WIN32
// The group Debian's web server packages run their servers as.
constexpr const char* kDebianWebGroup = "www-data";
#endif

int Refuse(const std::vector<std::string>& problems) {
    PrintRefusal(problems, std::cerr);
    return kRefused;
}

int Refuse(const std::string& problem) { return Refuse(std::vector<std::string>{problem}); }

struct PasswordOptions {
    std::string file;
    bool fromStandardInput = false;
};

PasswordText AskForPassword(const PasswordOptions& options) {
    if (!options.file.empty()) return ReadPasswordFile(options.file);
    if (options.fromStandardInput) return PasswordFromFileBytes(os::ReadStandardInput(), "standard input");
    if (!os::StandardInputIsTerminal()) {
        return {{}, "no password given: use --password-file FILE or --password-stdin, or run on a terminal"};
    }
    std::optional<std::string> first = os::ReadHiddenLine("Webmaster password: ");
    if (!first) return {{}, "no password given on the terminal"};
    PasswordText entered = PasswordFromText(*first);
    if (!entered.error.empty()) return entered;
    std::optional<std::string> second = os::ReadHiddenLine("The same password again: ");
    if (!second || *second != *first) return {{}, "the two passwords differ"};
    return entered;
}

#ifdef _WIN32
constexpr const char* kWebServerNames = "iis";
#else
constexpr const char* kWebServerNames = "apache, nginx or lighttpd";
#endif

// The command line as parsed: what each option said, and which were given.
struct CommandLine {
    std::string productDirectory;
    bool productGiven = false;
    bool wizard = false;
    std::string settingsFile;
    std::map<std::string, std::string> given;  // a setting option's value, by setting name
    SettingValues settingOptions;              // of given, those that were on the command line
    PasswordOptions password;
    bool recoverOnly = false;
    bool checkOnly = false;
    bool uninstall = false;
    bool purge = false;
    std::string webReader;
    std::optional<int> keepBackups;
    std::string writeSettings;
    std::string writeFileList;
    std::string webServerName;
    WebServerRequest webServer;
    bool webServerGiven = false;
    std::string mailTo;
    std::string mailer;
    std::string subject = "Kavrel installation summary";
    bool mailGiven = false;
};

// The options that choose what kavrel-install does instead of installing (the product option
// is the one --uninstall excludes); returns the --uninstall option.
CLI::Option* AddModeOptions(CLI::App& app, CommandLine& line, CLI::Option* productOption) {
    app.add_flag("--recover", line.recoverOnly,
                 "only put back an installation into the settings' RootDirectory that was interrupted (killed, "
                 "a power cut); needs nothing but the RootDirectory (--settings or --RootDirectory), no --product "
                 "and no password: exit 0 when the target is as it was before it, or there was nothing to put back");
    app.add_flag("--check-settings", line.checkOnly,
                 "make every check that comes before the first write (settings, product, folders) and stop: "
                 "exit 0 when the installation could go ahead, 2 otherwise; nothing is written and no password "
                 "is asked for (a --password-file is read and judged)");
    auto* uninstallOption =
        app.add_flag("--uninstall", line.uninstall,
#ifdef _WIN32
                     "POSIX only: on Windows the uninstaller of KavrelSetup.exe or KavrelSetup.msi removes an "
                     "installation"
#else
                     "remove what the installations into the settings' RootDirectory placed, as its manifest "
                     ".kavrel-manifest records it (scripts, bootstrap, summary, web server files, then the folders "
                     "they made once empty), keeping kavrel.cfg, its backups and kavrel.pwd, and any file that is "
                     "no longer as placed; needs only the RootDirectory (--settings or --RootDirectory), no "
                     "--product and no password; with --check-settings it says what would go and removes nothing"
#endif
                     )
            ->excludes(productOption);
    app.add_flag("--purge", line.purge, "with --uninstall: remove kavrel.cfg, its backups and kavrel.pwd as well")
        ->needs(uninstallOption);
    return uninstallOption;
}

// The settings, one option each, and the password's source; the settings' options are returned
// by name, to tell afterwards which were given.
std::map<std::string, CLI::Option*> AddSettingOptions(CLI::App& app, CommandLine& line) {
    app.add_option("--settings", line.settingsFile, "an INI file of Key = Value lines; the keys are the settings below (explained under SETTINGS in man kavrel-install, and in the README)");
    std::map<std::string, CLI::Option*> settingOptions;
    for (const SettingField& field : SettingFields()) {
        std::string name(field.name);
        settingOptions[name] =
            app.add_option("--" + name, line.given[name],
                           "setting " + name + " (at most " + std::to_string(field.width - 1) + " bytes)")
                ->group("Settings (override the settings file)");
    }
    auto* passwordFile = app.add_option("--password-file", line.password.file,
                                        "read the webmaster password from this file (one line)")
                             ->group("Password (otherwise asked twice on the terminal, not echoed)");
    app.add_flag("--password-stdin", line.password.fromStandardInput, "read the webmaster password from standard input")
        ->group("Password (otherwise asked twice on the terminal, not echoed)")
        ->excludes(passwordFile);
    return settingOptions;
}

// What the installation does besides the library's steps: who reads its files, how many
// backups stay, the files written after it.
CLI::Option* AddInstallationOptions(CLI::App& app, CommandLine& line, int& keepBackups) {
#ifdef _WIN32
    app.add_option("--web-user", line.webReader,
                   "the account the web server runs as: kavrel.pwd gets an access list of its own (Administrators "
                   "and SYSTEM full control, this account read); without it the file keeps its folder's access");
#else
    app.add_option("--web-group", line.webReader,
                   "the web server's group: it may read the configuration, the scripts and kavrel.pwd (mode 0640); "
                   "without it kavrel.pwd takes the group of the RootDirectory folder, or with --web-server the "
                   "group www-data where this user may give files to it");
#endif
    auto* keepBackupsOption =
        app.add_option("--keep-backups", keepBackups,
                       "once installed, remove all but the newest N backups of the configuration (kavrel.cfg.0 to "
                       "kavrel.cfg.499; newest by modification time, of two as new the higher number), this run's "
                       "own backup counting among them; 0 keeps none, not even this run's; when all 500 names are "
                       "taken the oldest goes first to make room (without this option that run is refused); what "
                       "a failed run removed comes back")
            ->check(CLI::Range(0, 499).description(""))
            ->type_name("N (0 to 499)");
    app.add_option("--write-settings", line.writeSettings,
                   "after installing, write the settings used (never the password) to this settings file");
    app.add_option("--write-file-list", line.writeFileList,
                   "after installing, write to this file what an uninstaller removes: a line \"file PATH\" for each "
                   "file placed (never the configuration, its backups or the password), then \"folder PATH\" for "
                   "each folder made, innermost first; on POSIX what every installation into the RootDirectory "
                   "placed, as its manifest records it, on Windows this run's");
    return keepBackupsOption;
}

// The web server's configuration written with the installation; returns the --web-server option.
CLI::Option* AddWebServerOptions(CLI::App& app, CommandLine& line) {
    WebServerRequest& webServer = line.webServer;
    auto* webServerOption =
        app.add_option("--web-server", line.webServerName,
                       std::string("write a ready configuration for this web server (") + kWebServerNames +
                           ") that runs kavrelrun for the installation, and print how to enable it")
            ->group("Web server");
    app.add_option("--url-path", webServer.urlPath, "the site's URL path (default /kavrel); its entry is URL/kavrel.cgi")
        ->group("Web server")
        ->needs(webServerOption);
#ifdef _WIN32
    app.add_option("--web-config", webServer.configPath,
                   "where the configuration goes (default: web.config in InstallationDirectory)")
        ->group("Web server")
        ->needs(webServerOption);
#else
    app.add_option("--web-config", webServer.configPath,
                   "where the configuration goes (default: where the server's Debian layout expects a site's file: "
                   "/etc/apache2/conf-available/SITE.conf, /etc/lighttpd/conf-available/50-SITE.conf, "
                   "/etc/nginx/snippets/SITE.conf; without that layout kavrel-SERVER.conf beside the summary)")
        ->group("Web server")
        ->needs(webServerOption);
    app.add_option("--site", webServer.site,
                   "the name of the site's file in the server's Debian layout, for a second site (default kavrel)")
        ->group("Web server")
        ->needs(webServerOption);
    app.add_flag("--enable", webServer.enable,
                 "also enable the file with the server's own tool (a2enmod and a2enconf, lighty-enable-mod) and run "
                 "the server's configuration test (apache2ctl -t, lighttpd -tt); a configuration it refuses is put "
                 "back with the rest of the installation; then reload the server")
        ->group("Web server")
        ->needs(webServerOption);
#endif
    app.add_option("--fcgiwrap-socket", webServer.fcgiwrapSocket,
                   "the socket fcgiwrap listens on, for nginx (default /run/fcgiwrap.socket)")
        ->group("Web server")
        ->needs(webServerOption);
    auto* fastcgiOption =
        app.add_flag("--fastcgi", webServer.fastcgi,
                     "configure the server for kavrelrun's FastCGI mode (kavrelrun --fastcgi) instead of CGI")
            ->group("Web server")
            ->needs(webServerOption);
    app.add_option("--fastcgi-socket", webServer.fastcgiSocket,
                   "the socket of kavrelrun's FastCGI mode (default: in the server's Debian layout the socket of the "
                   "package's systemd unit kavrel-fastcgi@INSTANCE.socket for the installation, else "
                   "/run/kavrel/kavrelrun.socket)")
        ->group("Web server")
        ->needs(fastcgiOption);
    return webServerOption;
}

// Returns the --mail-to option.
CLI::Option* AddMailOptions(CLI::App& app, CommandLine& line) {
    auto* mailOption = app.add_option("--mail-to", line.mailTo, "mail the summary to this address (also the sender)")
                           ->group("Mail");
    app.add_option("--mailer", line.mailer, "the mail utility (default: blat.exe in MailerDirectory on Windows, kavrel-mail beside this program elsewhere)")
        ->group("Mail")
        ->needs(mailOption);
    app.add_option("--mail-subject", line.subject, "the subject of the mail")->group("Mail")->needs(mailOption);
    return mailOption;
}

// The command line into line; an exit status when the run ends here (help, the version, an
// option that does not parse).
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& line) {
    CLI::App app{"Installs a Kavrel product: places its scripts, writes the bootstrap that kavrelrun runs, "
                 "builds the configuration, stores the webmaster password and writes (and mails) the "
                 "installation summary, all through the kavrelsetup library beside this program."};
    app.option_defaults()->always_capture_default(false);
    app.name("kavrel-install");  // not argv[0], which is a path when installed
    app.set_version_flag("--version", "kavrel-install (Kavrel) " KAVREL_VERSION, "print the version and exit");
    auto* productOption = app.add_option("--product", line.productDirectory,
                                         "the product folder (its kavrel.cfg.in and cgi-bin folder)");
#ifdef KAVREL_HOST_WIZARD
    // Started without arguments, as from Explorer, it asks for everything on its pages.
    line.wizard = argc == 1;
    app.add_flag("--wizard", line.wizard,
                 "ask for the settings and the password on the setup library's own pages (the settings file and "
                 "options fill them in first; the product defaults to the product folder beside this program)");
#endif
    std::map<std::string, CLI::Option*> settingOptions = AddSettingOptions(app, line);
    AddModeOptions(app, line, productOption);
    int keepBackups = 0;
    auto* keepBackupsOption = AddInstallationOptions(app, line, keepBackups);
    auto* webServerOption = AddWebServerOptions(app, line);
    auto* mailOption = AddMailOptions(app, line);
    app.footer("Exit status: 0 installed; 1 a step failed and everything was put back; 2 refused before "
               "anything was written; 3 a step failed and not everything could be put back; 4 the wizard was "
               "cancelled; 5 installed, but the mailer did not send the summary.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? kInstalled : kRefused;
    }
    line.productGiven = productOption->count() > 0;
    for (const auto& [name, option] : settingOptions) {
        if (option->count() > 0) line.settingOptions[name] = {line.given[name], "--" + name};
    }
    if (keepBackupsOption->count() > 0) line.keepBackups = keepBackups;
    line.webServerGiven = webServerOption->count() > 0;
    line.mailGiven = mailOption->count() > 0;
    return std::nullopt;
}

// The --web-server request; a refusal when this build writes no configuration for that server.
std::optional<std::string> ResolveWebServer(CommandLine& line, std::optional<WebServerRequest>& webRequest) {
    if (!line.webServerGiven) return std::nullopt;
    std::optional<web::WebServer> server = web::WebServerNamed(line.webServerName);
    if (!server || web::RunsOnWindows(*server) != (os::NativePathStyle() == PathStyle::Windows)) {
        return "--web-server " + line.webServerName + ": this kavrel-install writes configurations for " +
               kWebServerNames;
    }
    line.webServer.server = *server;
    webRequest = line.webServer;
#ifndef _WIN32
    // Without a group the web server would find kavrel.pwd unreadable, and the admin page
    // would fail with nothing in any log: Debian's web servers all run as www-data.
    if (line.webReader.empty() && os::CheckReader(kDebianWebGroup).empty()) {
        line.webReader = kDebianWebGroup;
        std::cout << "kavrel-install: no --web-group given: the web server's group is taken to be "
                  << kDebianWebGroup << ", the group Debian's web servers run as\n";
    }
#endif
    return std::nullopt;
}

// Settings: the file, then single options over it; the problems, when any is wrong.
std::vector<std::string> GatherCommandLineSettings(const CommandLine& line, SettingValues& values) {
    IniFile ini;
    if (!line.settingsFile.empty()) {
        InputFile read = ReadInputFile(line.settingsFile, "the settings file");
        if (!read.error.empty()) return {read.error};
        ini = ParseIni(read.bytes);
        if (!ini.error.empty()) return {line.settingsFile + " " + ini.error};
    }
    GatheredSettings gathered = GatherSettings(ini, line.settingsFile, line.settingOptions);
    values = std::move(gathered.values);
    return gathered.errors;
}

std::optional<MailRequest> MailOf(const CommandLine& line) {
    if (!line.mailGiven) return std::nullopt;
    MailRequest mail{line.mailer, line.subject, line.mailTo};
#ifndef _WIN32
    // POSIX systems have no blat.exe; the tree's own mailer beside this program speaks its
    // command line.
    if (mail.mailer.empty()) mail.mailer = os::ProgramDirectory() + "kavrel-mail";
#endif
    return mail;
}

// --recover: putting back needs only the RootDirectory: no product, no plan.
int RunRecovery(const SettingValues& values) {
    FilledRecord filled = FillRecord(values, os::NativePathStyle(), os::CurrentDirectory());
    std::string root = FieldText(filled.record.RootDirectory);
    if (root.empty()) return Refuse(filled.errors.empty() ? std::vector<std::string>{"RootDirectory is not set"} : filled.errors);
    RecoveryReport recovered = RecoverInterrupted(root, FieldText(filled.record.InstallationDirectory));
    PrintRecovery(recovered, root, std::cout, std::cerr);
    if (!recovered.failure.empty()) return kRefused;
    if (!recovered.notUndone.empty()) return kRollbackIncomplete;
    if (!recovered.found) std::cout << "nothing to put back in " << root << '\n';
    return kInstalled;
}

// Prepared, with what an interrupted run left put back first (then the checks see the disk as
// it was); an exit status when that could not be done.
std::optional<int> PrepareOverInterrupted(const InstallRequest& request, bool checkOnly, PreparedInstall& prepared) {
    prepared = Prepare(request);
    if (prepared.interrupted.empty() || checkOnly) return std::nullopt;
    std::string root = FieldText(prepared.record.RootDirectory);
    RecoveryReport recovered = RecoverInterrupted(root, FieldText(prepared.record.InstallationDirectory));
    PrintRecovery(recovered, root, std::cout, std::cerr);
    if (!recovered.failure.empty()) return kRefused;
    if (!recovered.notUndone.empty()) return kRollbackIncomplete;
    prepared = Prepare(request);
    return std::nullopt;
}

// The files written after installing must not land on what the installation placed.
Problem CheckOutputFiles(const CommandLine& line, const InstallPlan& plan) {
    Problem refusal = CheckSettingsOutput(line.writeSettings, plan, os::NativePathStyle(), os::CurrentDirectory());
    if (refusal) return refusal;
    return CheckSettingsOutput(line.writeFileList, plan, os::NativePathStyle(), os::CurrentDirectory(),
                               "--write-file-list", "the list");
}

// --check-settings, once every check before the first write has passed.
int ReportSoundSettings(const PasswordOptions& passwordOptions) {
    // A password file is judged too, so that a package can have everything checked before it
    // writes its own files; only a password typed later cannot be.
    if (!passwordOptions.file.empty()) {
        PasswordText password = AskForPassword(passwordOptions);
        if (!password.error.empty()) return Refuse(password.error);
    }
    // Silence would say nothing to an administrator who asked.
    std::cout << "kavrel-install: the settings are sound: the installation could go ahead (nothing was written)\n";
    return kInstalled;
}

// The installation itself, from the prepared plan: the library, the password, the steps, then
// the files written after it.
int RunPreparedInstall(const CommandLine& line, const PreparedInstall& prepared, bool mailed) {
    if (mailed && prepared.record.SmtpServer[0] != '\0') {
        // The mail command line names no server: the started mailer finds it in the environment.
        os::SetEnvironment("KAVREL_SMTP_SERVER", FieldText(prepared.record.SmtpServer));
    }
    // The library, bound by name before anything is written.
    BoundSetup setup = LoadSetupLibrary();
    if (!setup.problems.empty()) return Refuse(setup.problems);

    PasswordText password = AskForPassword(line.password);
    if (!password.error.empty()) return Refuse(password.error);

    InstallReport report = Install(prepared, password.password, setup.exports);
    PrintReport(report, std::cout, std::cerr);
    if (report.outcome != InstallOutcome::Installed) return ExitStatusOf(report);
    int written = WriteSettingsFile(line.writeSettings, prepared.record, std::cerr);
    if (written == kInstalled) written = WriteInstalledFileList(line.writeFileList, prepared.plan, std::cerr);
    return written != kInstalled ? written : ExitStatusOf(report);
}

// What the command line asked for, once parsed.
int Dispatch(CommandLine& line) {
    if (!line.wizard && !line.recoverOnly && !line.uninstall && !line.productGiven) return Refuse("--product is required");
    // Modes do not follow the umask the installer was started with: nothing it makes is writable
    // by others.
    os::UseStandardCreationModes();
    std::optional<WebServerRequest> webRequest;
    if (std::optional<std::string> refusal = ResolveWebServer(line, webRequest)) return Refuse(*refusal);
    SettingValues values;
    std::vector<std::string> settingProblems = GatherCommandLineSettings(line, values);
    if (!settingProblems.empty()) return Refuse(settingProblems);
    std::optional<MailRequest> mail = MailOf(line);
    if (line.productDirectory.empty()) line.productDirectory = os::ProgramDirectory() + "product";
    std::string product = MakeAbsolute(line.productDirectory, os::CurrentDirectory(), os::NativePathStyle());

    if (line.uninstall) return RunUninstall(values, line.purge, line.checkOnly, std::cout, std::cerr);
    if (line.recoverOnly) return RunRecovery(values);
#ifdef KAVREL_HOST_WIZARD
    if (line.wizard && !line.checkOnly) {
        return wizard::RunWizardInstallation({values, product, mail, line.writeSettings, line.webReader, line.writeFileList},
                                             std::cout, std::cerr);
    }
#endif

    InstallRequest request{values, product, mail, line.webReader, webRequest};
    request.keepBackups = line.keepBackups;
    PreparedInstall prepared;
    if (std::optional<int> status = PrepareOverInterrupted(request, line.checkOnly, prepared)) return *status;
    if (!prepared.problems.empty()) return Refuse(prepared.problems);
    if (Problem refusal = CheckOutputFiles(line, prepared.plan)) return Refuse(refusal.Reason());
    if (line.checkOnly) return ReportSoundSettings(line.password);
    return RunPreparedInstall(line, prepared, mail.has_value());
}

}  // namespace

int main(int argc, char** argv) {
    // From here on a signal or a closed console ends the run cleanly: nothing half-done.
    os::InterruptionGuard interruptions;
    CommandLine line;
    if (std::optional<int> status = ParseCommandLine(argc, argv, line)) return *status;
    return Dispatch(line);
}
