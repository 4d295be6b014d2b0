#include "settings_file_output.h"

#include "exit_status.h"
#include "os/error_text.h"
#include "os/file_system.h"
#include "os/environment.h"
#include "settings_record.h"

namespace kavrel::host {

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
