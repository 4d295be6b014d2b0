// kavrel-install: installs a Kavrel product through the kavrelsetup library, which it loads
// from its own folder and binds by name, as an installer host does.
#include <CLI/CLI.hpp>

#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "exit_status.h"
#include "file_list_output.h"
#include "install_manifest.h"
#include "input_file.h"
#include "install_plan.h"
#include "installer.h"
#include "kavrel_version.h"
#include "os/console.h"
#include "os/error_text.h"
#include "os/file_access.h"
#include "os/file_system.h"
#include "os/interruption.h"
#include "os/environment.h"
#include "password_text.h"
#include "setting_fields.h"
#include "settings_ini.h"
#include "settings_record.h"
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

}  // namespace

int main(int argc, char** argv) {
    // From here on a signal or a closed console ends the run cleanly: nothing half-done.
    os::InterruptionGuard interruptions;
    CLI::App app{"Installs a Kavrel product: places its scripts, writes the bootstrap that kavrelrun runs, "
                 "builds the configuration, stores the webmaster password and writes (and mails) the "
                 "installation summary, all through the kavrelsetup library beside this program."};
    app.option_defaults()->always_capture_default(false);
    app.name("kavrel-install");  // not argv[0], which is a path when installed
    app.set_version_flag("--version", "kavrel-install (Kavrel) " KAVREL_VERSION, "print the version and exit");

    std::string productDirectory;
    std::string settingsFile;
    PasswordOptions passwordOptions;
    std::string mailTo;
    std::string mailer;
    std::string subject = "Kavrel installation summary";

    auto* productOption =
        app.add_option("--product", productDirectory, "the product folder (its kavrel.cfg.in and cgi-bin folder)");
#ifdef KAVREL_HOST_WIZARD
    // Started without arguments, as from Explorer, it asks for everything on its pages.
    bool wizard = argc == 1;
    app.add_flag("--wizard", wizard,
                 "ask for the settings and the password on the setup library's own pages (the settings file and "
                 "options fill them in first; the product defaults to the product folder beside this program)");
#else
    constexpr bool wizard = false;
#endif
    app.add_option("--settings", settingsFile, "an INI file of Key = Value lines; the keys are the settings below (explained under SETTINGS in man kavrel-install, and in the README)");
    std::map<std::string, std::string> given;
    std::map<std::string, CLI::Option*> settingOptions;
    for (const SettingField& field : SettingFields()) {
        std::string name(field.name);
        settingOptions[name] =
            app.add_option("--" + name, given[name],
                           "setting " + name + " (at most " + std::to_string(field.width - 1) + " bytes)")
                ->group("Settings (override the settings file)");
    }
    auto* passwordFile = app.add_option("--password-file", passwordOptions.file,
                                        "read the webmaster password from this file (one line)")
                             ->group("Password (otherwise asked twice on the terminal, not echoed)");
    app.add_flag("--password-stdin", passwordOptions.fromStandardInput, "read the webmaster password from standard input")
        ->group("Password (otherwise asked twice on the terminal, not echoed)")
        ->excludes(passwordFile);
    bool recoverOnly = false;
    app.add_flag("--recover", recoverOnly,
                 "only put back an installation into the settings' RootDirectory that was interrupted (killed, "
                 "a power cut); needs nothing but the RootDirectory (--settings or --RootDirectory), no --product "
                 "and no password: exit 0 when the target is as it was before it, or there was nothing to put back");
    bool checkOnly = false;
    app.add_flag("--check-settings", checkOnly,
                 "make every check that comes before the first write (settings, product, folders) and stop: "
                 "exit 0 when the installation could go ahead, 2 otherwise; nothing is written and no password "
                 "is asked for (a --password-file is read and judged)");
    bool uninstall = false;
    bool purge = false;
    auto* uninstallOption =
        app.add_flag("--uninstall", uninstall,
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
    app.add_flag("--purge", purge, "with --uninstall: remove kavrel.cfg, its backups and kavrel.pwd as well")
        ->needs(uninstallOption);
    std::string webReader;
#ifdef _WIN32
    app.add_option("--web-user", webReader,
                   "the account the web server runs as: kavrel.pwd gets an access list of its own (Administrators "
                   "and SYSTEM full control, this account read); without it the file keeps its folder's access");
#else
    app.add_option("--web-group", webReader,
                   "the web server's group: it may read the configuration, the scripts and kavrel.pwd (mode 0640); "
                   "without it kavrel.pwd takes the group of the RootDirectory folder, or with --web-server the "
                   "group www-data where this user may give files to it");
#endif
    int keepBackups = 0;
    auto* keepBackupsOption =
        app.add_option("--keep-backups", keepBackups,
                       "once installed, remove all but the newest N backups of the configuration (kavrel.cfg.0 to "
                       "kavrel.cfg.499; newest by modification time, of two as new the higher number), this run's "
                       "own backup counting among them; 0 keeps none, not even this run's; when all 500 names are "
                       "taken the oldest goes first to make room (without this option that run is refused); what "
                       "a failed run removed comes back")
            ->check(CLI::Range(0, 499).description(""))
            ->type_name("N (0 to 499)");
    std::string writeSettings;
    app.add_option("--write-settings", writeSettings,
                   "after installing, write the settings used (never the password) to this settings file");
    std::string webServerName;
    WebServerRequest webServer;
#ifdef _WIN32
    const char* webServerNames = "iis";
#else
    const char* webServerNames = "apache, nginx or lighttpd";
#endif
    auto* webServerOption =
        app.add_option("--web-server", webServerName,
                       std::string("write a ready configuration for this web server (") + webServerNames +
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
    std::string writeFileList;
    app.add_option("--write-file-list", writeFileList,
                   "after installing, write to this file what an uninstaller removes: a line \"file PATH\" for each "
                   "file placed (never the configuration, its backups or the password), then \"folder PATH\" for "
                   "each folder made, innermost first; on POSIX what every installation into the RootDirectory "
                   "placed, as its manifest records it, on Windows this run's");
    auto* mailOption = app.add_option("--mail-to", mailTo, "mail the summary to this address (also the sender)")
                           ->group("Mail");
    app.add_option("--mailer", mailer, "the mail utility (default: blat.exe in MailerDirectory on Windows, kavrel-mail beside this program elsewhere)")
        ->group("Mail")
        ->needs(mailOption);
    app.add_option("--mail-subject", subject, "the subject of the mail")->group("Mail")->needs(mailOption);
    app.footer("Exit status: 0 installed; 1 a step failed and everything was put back; 2 refused before "
               "anything was written; 3 a step failed and not everything could be put back; 4 the wizard was "
               "cancelled; 5 installed, but the mailer did not send the summary.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? kInstalled : kRefused;
    }
    if (!wizard && !recoverOnly && !uninstall && productOption->count() == 0) return Refuse("--product is required");
    // Modes do not follow the umask the installer was started with: nothing it makes is writable
    // by others.
    os::UseStandardCreationModes();
    std::optional<WebServerRequest> webRequest;
    if (webServerOption->count() > 0) {
        std::optional<web::WebServer> server = web::WebServerNamed(webServerName);
        if (!server || web::RunsOnWindows(*server) != (os::NativePathStyle() == PathStyle::Windows)) {
            return Refuse("--web-server " + webServerName + ": this kavrel-install writes configurations for " +
                          webServerNames);
        }
        webServer.server = *server;
        webRequest = webServer;
#ifndef _WIN32
        // Without a group the web server would find kavrel.pwd unreadable, and the admin page
        // would fail with nothing in any log: Debian's web servers all run as www-data.
        if (webReader.empty() && os::CheckReader(kDebianWebGroup).empty()) {
            webReader = kDebianWebGroup;
            std::cout << "kavrel-install: no --web-group given: the web server's group is taken to be "
                      << kDebianWebGroup << ", the group Debian's web servers run as\n";
        }
#endif
    }

    // Settings: the file, then single options over it; nothing is written if any is wrong.
    IniFile ini;
    if (!settingsFile.empty()) {
        InputFile read = ReadInputFile(settingsFile, "the settings file");
        if (!read.error.empty()) return Refuse(read.error);
        ini = ParseIni(read.bytes);
        if (!ini.error.empty()) return Refuse(settingsFile + " " + ini.error);
    }
    SettingValues options;
    for (const auto& [name, option] : settingOptions) {
        if (option->count() > 0) options[name] = {given[name], "--" + name};
    }
    GatheredSettings gathered = GatherSettings(ini, settingsFile, options);
    if (!gathered.errors.empty()) return Refuse(gathered.errors);
    std::optional<MailRequest> mail;
    if (mailOption->count() > 0) {
        mail = MailRequest{mailer, subject, mailTo};
#ifndef _WIN32
        // POSIX systems have no blat.exe; the tree's own mailer beside this program speaks its
        // command line.
        if (mail->mailer.empty()) mail->mailer = os::ProgramDirectory() + "kavrel-mail";
#endif
    }
    if (productDirectory.empty()) productDirectory = os::ProgramDirectory() + "product";
    std::string product = MakeAbsolute(productDirectory, os::CurrentDirectory(), os::NativePathStyle());

    if (uninstall) return RunUninstall(gathered.values, purge, checkOnly, std::cout, std::cerr);
    if (recoverOnly) {
        // Putting back needs only the RootDirectory: no product, no plan.
        FilledRecord filled = FillRecord(gathered.values, os::NativePathStyle(), os::CurrentDirectory());
        std::string root = FieldText(filled.record.RootDirectory);
        if (root.empty()) return Refuse(filled.errors.empty() ? std::vector<std::string>{"RootDirectory is not set"} : filled.errors);
        RecoveryReport recovered = RecoverInterrupted(root, FieldText(filled.record.InstallationDirectory));
        PrintRecovery(recovered, root, std::cout, std::cerr);
        if (!recovered.failure.empty()) return kRefused;
        if (!recovered.notUndone.empty()) return kRollbackIncomplete;
        if (!recovered.found) std::cout << "nothing to put back in " << root << '\n';
        return kInstalled;
    }

#ifdef KAVREL_HOST_WIZARD
    if (wizard && !checkOnly) {
        return wizard::RunWizardInstallation({gathered.values, product, mail, writeSettings, webReader, writeFileList},
                                             std::cout, std::cerr);
    }
#endif

    InstallRequest request{gathered.values, product, mail, webReader, webRequest};
    if (keepBackupsOption->count() > 0) request.keepBackups = keepBackups;
    PreparedInstall prepared = Prepare(request);
    if (!prepared.interrupted.empty() && !checkOnly) {
        // What an interrupted run left goes back first; then the checks see the disk as it was.
        std::string root = FieldText(prepared.record.RootDirectory);
        RecoveryReport recovered = RecoverInterrupted(root, FieldText(prepared.record.InstallationDirectory));
        PrintRecovery(recovered, root, std::cout, std::cerr);
        if (!recovered.failure.empty()) return kRefused;
        if (!recovered.notUndone.empty()) return kRollbackIncomplete;
        prepared = Prepare(request);
    }
    if (!prepared.problems.empty()) return Refuse(prepared.problems);
    std::string settingsOutputRefusal =
        CheckSettingsOutput(writeSettings, prepared.plan, os::NativePathStyle(), os::CurrentDirectory());
    if (settingsOutputRefusal.empty()) {
        settingsOutputRefusal = CheckSettingsOutput(writeFileList, prepared.plan, os::NativePathStyle(),
                                                    os::CurrentDirectory(), "--write-file-list", "the list");
    }
    if (!settingsOutputRefusal.empty()) return Refuse(settingsOutputRefusal);
    if (checkOnly) {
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
    if (mail && prepared.record.SmtpServer[0] != '\0') {
        // The mail command line names no server: the started mailer finds it in the environment.
        os::SetEnvironment("KAVREL_SMTP_SERVER", FieldText(prepared.record.SmtpServer));
    }

    // The library, bound by name before anything is written.
    BoundSetup setup = LoadSetupLibrary();
    if (!setup.problems.empty()) return Refuse(setup.problems);

    PasswordText password = AskForPassword(passwordOptions);
    if (!password.error.empty()) return Refuse(password.error);

    InstallReport report = Install(prepared, password.password, setup.exports);
    PrintReport(report, std::cout, std::cerr);
    if (report.outcome != InstallOutcome::Installed) return ExitStatusOf(report);
    int written = WriteSettingsFile(writeSettings, prepared.record, std::cerr);
    if (written == kInstalled) written = WriteInstalledFileList(writeFileList, prepared.plan, std::cerr);
    return written != kInstalled ? written : ExitStatusOf(report);
}
