#include "core/install_plan.h"

#include <algorithm>
#include <map>
#include <set>

#include "address.h"
#include "core/file_key.h"
#include "core/journal_names.h"
#include "core/setting_fields.h"
#include "header_value.h"
#include "rules/path_names.h"

namespace kavrel::host {
namespace {

// Whether inner is outer or lies inside it, by spelling.
bool IsWithin(const std::string& inner, const std::string& outer, PathStyle style) {
    std::string innerKey = FileKey(inner, style);
    std::string outerKey = FileKey(outer, style);
    if (innerKey == outerKey) return true;
    const char separator = style == PathStyle::Windows ? '\\' : '/';
    if (!outerKey.empty() && outerKey.back() != separator) outerKey.push_back(separator);
    return innerKey.rfind(outerKey, 0) == 0;
}

// The Windows side opens, moves and secures every file of an installation by its plain path
// through the ANSI calls (CreateFileA, MoveFileExA, SetFileSecurityA), never in the \\?\ form,
// so a path of MAX_PATH (260) characters or more, which leaves no room for the terminator, fails
// there once the run has begun.
constexpr std::size_t kWindowsPathLimit = 260;
// A file's new content is written beside it first, as .kavrel-new-<process id>-<count>-<attempt>
// (os/created_file.h): 12 characters, a process id of at most 10 digits, and room for a count of
// 5 digits and an attempt of 3.
constexpr std::size_t kLongestTemporaryName = 12 + 10 + 1 + 5 + 1 + 3;

// Every path a run may write on Windows, in the longest form it takes: within each folder the
// longest one. A folder's files are replaced through new content beside them, the configuration
// gets its numbered backups, and the journal beside it its copies (a backup set aside among them
// the longest). The folders a run makes are shorter than any path within them, and below
// CreateDirectoryA's own limit of 248 once these pass.
std::vector<std::string> WindowsPathLengthProblems(const InstallPlan& plan) {
    constexpr PathStyle style = PathStyle::Windows;
    struct Longest {
        std::string folder;
        std::string path;   // empty for the new content's name
        std::size_t length = 0;
    };
    std::map<std::string, Longest> byFolder;
    std::vector<std::string> order;  // the folders as first met, for the messages
    auto note = [&](const std::string& folder, const std::string& path, std::size_t length) {
        auto [at, added] = byFolder.try_emplace(FileKey(folder, style), Longest{folder, path, length});
        if (added) order.push_back(at->first);
        if (length > at->second.length) at->second = Longest{folder, path, length};
    };
    auto written = [&](const std::string& path) {
        std::string folder = ParentOf(path, style);
        note(folder, path, path.size());
        std::size_t cut = path.find_last_of("\\/");
        note(folder, {}, (cut == std::string::npos ? 0 : cut + 1) + kLongestTemporaryName);
    };
    for (const std::string& target : plan.TargetFiles()) written(target);
    written(plan.configPath + "." + std::to_string(KAVREL_BACKUP_COUNT - 1));
    const std::string journal = JoinPath(plan.rootDirectory, kJournalName, style);
    written(journal);
    written(journal + ".keep-aside-" + std::to_string(KAVREL_BACKUP_COUNT - 1));

    std::vector<std::string> errors;
    const std::string limit = "; Windows takes paths of at most " + std::to_string(kWindowsPathLimit - 1) +
                              " characters (MAX_PATH is " + std::to_string(kWindowsPathLimit) +
                              ", with the terminating NUL)";
    for (const std::string& key : order) {
        const Longest& longest = byFolder[key];
        if (longest.length < kWindowsPathLimit) continue;
        std::size_t over = longest.length - (kWindowsPathLimit - 1);
        std::string room = longest.folder.size() > over
                               ? ": the folder " + longest.folder + " may be at most " +
                                     std::to_string(longest.folder.size() - over) + " characters long, not " +
                                     std::to_string(longest.folder.size())
                               : "";
        if (longest.path.empty()) {
            errors.push_back("cannot write into " + longest.folder +
                             ": a file's new content is written there first under a name of up to " +
                             std::to_string(kLongestTemporaryName) + " characters (.kavrel-new-...), a path of " +
                             std::to_string(longest.length) + " characters" + limit + room);
        } else {
            errors.push_back("cannot write " + longest.path + ": the path is " + std::to_string(longest.length) +
                             " characters long" + limit + room);
        }
    }
    return errors;
}

}  // namespace

std::string ScriptHeader(const std::string& configPath) {
    return std::string(kScriptHeaderFirstLine) + "\n$main::kavrel_config = '" + configPath + "';\n";
}

std::vector<std::string> InstallPlan::TargetFiles() const {
    std::vector<std::string> files;
    for (const PlacedScript& script : scripts) files.push_back(script.destination);
    files.insert(files.end(), {bootstrapPath, configPath, passwordPath, summaryPath});
    if (webServer) {
        files.push_back(webServer->configPath);
        if (!webServer->linkPath.empty()) files.push_back(webServer->linkPath);
        files.insert(files.end(), webServer->touched.begin(), webServer->touched.end());
    }
    return files;
}

InstallPlan MakeInstallPlan(const InstallSettings& record, const std::string& productDirectory,
                            const std::vector<std::string>& scriptNames, const std::optional<MailRequest>& mail,
                            PathStyle style) {
    InstallPlan plan;
    std::string installation = FieldText(record.InstallationDirectory);
    std::string root = FieldText(record.RootDirectory);
    plan.installationDirectory = installation;
    plan.rootDirectory = root;
    plan.directories = {installation};
    if (root != installation) plan.directories.push_back(root);

    std::string scriptFolder = JoinPath(productDirectory, kProductScriptFolder, style);
    for (const std::string& name : scriptNames) {
        plan.scripts.push_back({JoinPath(scriptFolder, name, style), JoinPath(installation, name, style)});
    }
    plan.configPath = JoinPath(root, kConfigName, style);
    plan.passwordPath = JoinPath(root, kPasswordName, style);
    plan.summaryPath = JoinPath(root, kSummaryName, style);
    plan.templatePath = JoinPath(productDirectory, kProductTemplate, style);
    plan.bootstrapPath = JoinPath(installation, kBootstrapName, style);
    plan.mainScriptPath = JoinPath(installation, kMainScript, style);
    // Every script learns where its configuration is; the library turns the backslashes of a
    // Windows path into slashes, which Perl reads on either platform.
    plan.header = ScriptHeader(plan.configPath);

    if (mail) {
        plan.mail = *mail;
        if (plan.mail->mailer.empty()) {
            std::string mailerDirectory = FieldText(record.MailerDirectory);
            plan.mail->mailer = mailerDirectory.empty() ? "blat.exe" : JoinPath(mailerDirectory, "blat.exe", style);
        }
    }
    return plan;
}

std::vector<std::string> CheckPlan(const InstallPlan& plan, PathStyle style) {
    std::vector<std::string> errors;
    bool hasMain = std::any_of(plan.scripts.begin(), plan.scripts.end(), [&](const PlacedScript& s) {
        return FileKey(s.destination, style) == FileKey(plan.mainScriptPath, style);
    });
    if (!hasMain) {
        errors.push_back(std::string("the product has no main script ") + kMainScript + " in its " +
                         kProductScriptFolder + " folder");
    }
    std::set<std::string> seen;
    for (const std::string& target : plan.TargetFiles()) {
        if (!seen.insert(FileKey(target, style)).second) {
            errors.push_back(target + " would be written by two steps of the installation");
        }
    }
    for (const std::string& target : plan.TargetFiles()) {
        if (FileKey(target, style) == FileKey(plan.templatePath, style)) {
            errors.push_back("the installation would overwrite the product's template " + plan.templatePath);
        }
        for (const PlacedScript& script : plan.scripts) {
            if (FileKey(target, style) == FileKey(script.source, style)) {
                errors.push_back("the installation would overwrite the product's own script " + script.source);
            }
        }
    }
    // The folders' names are held to the platform's rules with the settings; what lands in them
    // is named by the product too (a script "con.pl" would go to the console on Windows), and a
    // file outside them (the web server's) by an option.
    for (const std::string& folder : plan.directories) {
        std::string why = PathNameProblem(folder, style);
        if (!why.empty()) errors.push_back("cannot write into " + folder + ": " + why);
    }
    for (const std::string& target : plan.TargetFiles()) {
        bool inPlannedFolder = std::any_of(plan.directories.begin(), plan.directories.end(), [&](const std::string& d) {
            return FileKey(ParentOf(target, style), style) == FileKey(d, style);
        });
        std::string why = PathNameProblem(inPlannedFolder ? FileNameOf(target, style) : target, style);
        if (!why.empty()) errors.push_back("cannot write " + target + ": " + why);
    }
    if (IsWithin(plan.rootDirectory, plan.installationDirectory, style)) {
        errors.push_back("RootDirectory " + plan.rootDirectory + " is or lies inside InstallationDirectory " +
                         plan.installationDirectory +
                         ", from which the web server runs scripts: the configuration and the webmaster password "
                         "would be within its reach; choose a RootDirectory outside it");
    }
    // The mailer refuses these only once it runs, after the installation: the same rules here,
    // before anything is written.
    if (plan.mail && !mail::IsSingleAddress(plan.mail->address)) {
        errors.push_back("--mail-to '" + plan.mail->address + "' is not exactly one mail address");
    }
    if (plan.mail && !mail::IsSafeHeaderValue(plan.mail->subject)) {
        errors.push_back("--mail-subject holds a line break, which would end the mail's header");
    }
    if (style == PathStyle::Windows) {
        for (std::string& tooLong : WindowsPathLengthProblems(plan)) errors.push_back(std::move(tooLong));
    }
    return errors;
}

}  // namespace kavrel::host
