#include "settings_file_output.h"

#include "exit_status.h"
#include "file_key.h"
#include "install_journal.h"
#include "os/error_text.h"
#include "os/file_system.h"
#include "os/environment.h"
#include "settings_record.h"

namespace kavrel::host {

std::string CheckSettingsOutput(const std::string& path, const InstallPlan& plan, PathStyle style,
                                const std::string& currentDirectory) {
    if (path.empty()) return {};
    std::string absolute = MakeAbsolute(path, currentDirectory, style);
    std::string key = FileKey(absolute, style);
    auto refuse = [&](const std::string& what) {
        return "--write-settings " + path + " names " + what + "; choose another file for the settings";
    };
    for (const std::string& target : plan.TargetFiles()) {
        if (key == FileKey(target, style)) return refuse("the installation's own file " + target);
    }
    for (const std::string& folder : plan.directories) {
        if (key == FileKey(folder, style)) return refuse("the installation's folder " + folder);
    }
    for (const std::string& backup : ConfigBackupNames(plan.configPath)) {
        if (key == FileKey(backup, style)) return refuse("a backup of the configuration, " + backup);
    }
    if (key == FileKey(plan.templatePath, style)) return refuse("the product's template " + plan.templatePath);
    for (const PlacedScript& script : plan.scripts) {
        if (key == FileKey(script.source, style)) return refuse("the product's script " + script.source);
    }
    return {};
}

int WriteSettingsFile(const std::string& path, const InstallSettings& record, std::ostream& err) {
    if (path.empty()) return kInstalled;
    int error = kavrel::os::ReplaceFileContent(path, SettingsFileText(record));
    if (error != 0) {
        err << "kavrel-install: installed, but the settings could not be written to " << path << ": "
            << os::ErrorText(error) << '\n';
    }
    return kInstalled;
}

}  // namespace kavrel::host
