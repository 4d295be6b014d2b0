#include "settings_file_output.h"

#include <algorithm>
#include <vector>

#include "core/exit_status.h"
#include "core/file_key.h"
#include "core/settings_record.h"
#include "install_journal.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_system.h"
#include "rules/path_names.h"

namespace kavrel::host {
namespace {

// FileKey with "." and ".." taken as the system takes them, since the user names the settings
// file relative to anything: "..\\kavrel\\kavrel.pwd" may well be the password.
std::string ResolvedKey(const std::string& path, PathStyle style) {
    const char separator = style == PathStyle::Windows ? '\\' : '/';
    std::string key = FileKey(path, style);
    std::size_t start = key.find_first_not_of(separator);
    if (start == std::string::npos) return key;
    // The part that ".." never climbs above: "/", "c:\\" or the "\\\\" of a UNC name.
    if (style == PathStyle::Windows && key.size() >= 2 && key[1] == ':') start = key.size() > 2 ? 3 : 2;
    std::string resolved = key.substr(0, start);
    std::vector<std::string> parts;
    for (std::size_t begin = start; begin <= key.size();) {
        std::size_t end = std::min(key.find(separator, begin), key.size());
        std::string part = key.substr(begin, end - begin);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (part != "." && !part.empty()) {
            parts.push_back(part);
        }
        begin = end + 1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) resolved += (i == 0 ? "" : std::string(1, separator)) + parts[i];
    return resolved;
}

}  // namespace

Problem CheckSettingsOutput(const std::string& path, const InstallPlan& plan, PathStyle style,
                                const std::string& currentDirectory, const char* option, const char* purpose) {
    if (path.empty()) return {};
    std::string absolute = MakeAbsolute(path, currentDirectory, style);
    std::string key = ResolvedKey(absolute, style);
    auto refuse = [&](const std::string& what) {
        return std::string(option) + " " + path + " names " + what + "; choose another file for " + purpose;
    };
    // Written once the installation is done, where a refused or changed name would cost the file.
    std::string why = PathNameProblem(absolute, style);
    if (!why.empty()) return refuse("a file Windows would not write under that name (" + why + ")");
    for (const std::string& target : plan.TargetFiles()) {
        if (key == ResolvedKey(target, style)) return refuse("the installation's own file " + target);
    }
    for (const std::string& folder : plan.directories) {
        if (key == ResolvedKey(folder, style)) return refuse("the installation's folder " + folder);
    }
    for (const std::string& backup : ConfigBackupNames(plan.configPath)) {
        if (key == ResolvedKey(backup, style)) return refuse("a backup of the configuration, " + backup);
    }
    if (key == ResolvedKey(plan.templatePath, style)) return refuse("the product's template " + plan.templatePath);
    for (const PlacedScript& script : plan.scripts) {
        if (key == ResolvedKey(script.source, style)) return refuse("the product's script " + script.source);
    }
    return {};
}

int WriteSettingsFile(const std::string& path, const InstallSettings& record, std::ostream& err) {
    if (path.empty()) return kInstalled;
    int error = kavrel::os::ReplaceFileContent(path, SettingsFileText(record));
    // No journal covers this file: its own folder's flush makes it sure to be there.
    if (error == 0) error = os::FlushFolderOf(path);
    if (error != 0) {
        err << "kavrel-install: installed, but the settings could not be written to " << path << ": "
            << os::ErrorText(error) << '\n';
    }
    return kInstalled;
}

}  // namespace kavrel::host
