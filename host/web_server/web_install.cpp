/*
 * Puts the web server's files on disk for an installation: it checks the folder of the
 * configuration, writes the configuration and an optional link, and, except on Windows, runs the
 * enabling commands. The functions that return a Problem stop at the first failure and undo
 * nothing themselves. An empty Problem means success.
 */
#include "web_server/web_install.h"

#include "core/file_key.h"
#include "core/install_plan.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_access.h"
#include "os/file_metadata.h"
#include "os/file_system.h"
#ifndef _WIN32
#include "os/posix/run_command.h"
#endif

namespace kavrel::host {

// An explicit configuration path wins over the layout, so the disk is looked at only without one.
bool UsesDebianLayout(const WebServerRequest& request) {
    if (!request.configPath.empty() || web::RunsOnWindows(request.server)) return false;
    return os::KindOf(web::LayoutFolder(request.server, web::DebianServerDirectory(request.server))) == os::PathKind::Directory;
}

Problem CheckWebServerFolders(const WebServerFiles& files, const InstallPlan& plan) {
    std::string folder = ParentOf(files.configPath, os::NativePathStyle());
    // A folder the plan will make may not exist yet, so it passes before the disk checks below,
    // which would refuse it.
    for (const std::string& made : plan.directories) {
        if (FileKey(made, os::NativePathStyle()) == FileKey(folder, os::NativePathStyle())) return {};
    }
    if (os::KindOf(folder) != os::PathKind::Directory) {
        return "the folder " + folder + " of the web server configuration " + files.configPath + " does not exist";
    }
    // A server's own folder (Debian's layout) is root's: found out here, not half-way.
    if (!os::MayWriteIn(folder)) {
        return "this user may not write the web server configuration " + files.configPath +
               " into " + folder + ": run as root, or choose another file with --web-config";
    }
    return {};
}

// The link comes after the configuration, so a failed write leaves the old link untouched.
Problem WriteWebServerFiles(const WebServerFiles& files) {
    if (int error = os::ReplaceFileContent(files.configPath, files.configText)) {
        return "write the web server configuration " + files.configPath + ": " + os::ErrorText(error);
    }
    if (files.linkPath.empty()) return {};
    // Whatever was there (an older link, a copy of the program) is in the journal.
    if (os::MetadataOf(files.linkPath)) {
        // Making a link does not replace an existing name, so the old entry has to go first.
        if (int error = os::RemoveFile(files.linkPath)) {
            return "replace " + files.linkPath + ": " + os::ErrorText(error);
        }
    }
    if (int error = os::MakeLink(files.linkPath, files.linkTarget)) {
        return "link " + files.linkPath + " to " + files.linkTarget + ": " + os::ErrorText(error);
    }
    return {};
}

#ifndef _WIN32
Problem EnableWebServerFiles(const WebServerFiles& files, std::vector<std::string>& steps) {
    std::vector<web::ServerCommand> commands = files.enable;
    // The test goes last, so it sees the configuration with the enabling commands already applied;
    // if one of those fails, it is not run.
    if (files.test) commands.push_back(*files.test);
    for (const web::ServerCommand& command : commands) {
        const std::string line = web::CommandLineOf({command});
        os::CommandResult ran = os::RunCommand(command.argv, command.environment);
        // An error here means the command could not be run at all; a command that ran and failed
        // is told by its exit status below.
        if (ran.error != 0) return "run " + line + ": " + os::ErrorText(ran.error);
        std::string said = ran.output;
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
        if (ran.exitStatus != 0) {
            return line + " failed (exit status " + std::to_string(ran.exitStatus) + ")" +
                   (said.empty() ? std::string() : ": " + said);
        }
        // Reached only after exit status 0: on failure, steps holds the commands that succeeded
        // before, and the failed one is named in the returned text.
        steps.push_back("ran " + line);
    }
    return {};
}
#endif

}  // namespace kavrel::host
