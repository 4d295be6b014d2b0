#include "file_list_output.h"

#include "core/exit_status.h"
#include "os/error_text.h"
#include "os/file_system.h"

namespace kavrel::host {

std::string FileListText(const InstallPlan& plan) {
    std::string text;
    for (const PlacedScript& script : plan.scripts) text += "file " + script.destination + "\n";
    text += "file " + plan.bootstrapPath + "\n";
    text += "file " + plan.summaryPath + "\n";
    // The web server's configuration names this installation's programs, and goes with them.
    if (plan.webServer) {
        text += "file " + plan.webServer->configPath + "\n";
        if (!plan.webServer->linkPath.empty()) text += "file " + plan.webServer->linkPath + "\n";
    }
    // Made outermost first, so removed the other way round: a folder goes only once it is empty.
    for (auto folder = plan.foldersToMake.rbegin(); folder != plan.foldersToMake.rend(); ++folder) {
        text += "folder " + *folder + "\n";
    }
    return text;
}

int WriteFileList(const std::string& path, const InstallPlan& plan, std::ostream& err) {
    if (path.empty()) return kInstalled;
    int error = os::ReplaceFileContent(path, FileListText(plan));
    // No journal covers this file: its own folder's flush makes it sure to be there.
    if (error == 0) error = os::FlushFolderOf(path);
    if (error != 0) {
        err << "kavrel-install: installed, but the list of installed files could not be written to " << path << ": "
            << os::ErrorText(error) << '\n';
    }
    return kInstalled;
}

}  // namespace kavrel::host
