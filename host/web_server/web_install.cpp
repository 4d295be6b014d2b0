#include "web_server/web_install.h"

#include <algorithm>

#include "file_key.h"
#include "install_plan.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_metadata.h"
#include "os/file_system.h"

namespace kavrel::host {

PlannedWebServer PlanWebServer(const WebServerRequest& request, const InstallPlan& plan, const std::string& launcher,
                               PathStyle style, const std::string& currentDirectory) {
    PlannedWebServer planned;
    WebServerFiles& files = planned.files;
    files.server = request.server;
    files.configPath = request.configPath.empty()
                           ? JoinPath(request.server == web::WebServer::Iis ? plan.installationDirectory
                                                                            : plan.rootDirectory,
                                      web::DefaultConfigName(request.server), style)
                           : MakeAbsolute(request.configPath, currentDirectory, style);
    web::WebSite site;
    site.urlPath = request.urlPath;
    site.installationDirectory = plan.installationDirectory;
    site.rootDirectory = plan.rootDirectory;
    site.launcher = launcher;
    site.fcgiwrapSocket = request.fcgiwrapSocket;
    site.fastcgi = request.fastcgi;
    site.fastcgiSocket = request.fastcgiSocket;
    site.configPath = files.configPath;
    web::WebConfig config = web::ConfigFor(request.server, site);
    if (!config.error.empty()) {
        planned.problem = config.error;
        return planned;
    }
    files.configText = std::move(config.text);
    files.enabling = web::EnablingFor(request.server, site);
    if (request.fastcgi && request.server != web::WebServer::Lighttpd) {
        // Served by kavrelrun on its socket, by address alone: neither link nor entry file is looked for.
    } else if (web::NeedsLauncherLink(request.server) && !request.fastcgi) {
        files.linkPath = JoinPath(plan.installationDirectory, web::kLauncherLinkName, style);
        files.linkTarget = launcher;
    } else {
        // The server starts kavrelrun for the product's entry file, which must be placed.
        std::string entry = JoinPath(plan.installationDirectory, web::kEntryName, style);
        bool placed = std::any_of(plan.scripts.begin(), plan.scripts.end(), [&](const PlacedScript& script) {
            return FileKey(script.destination, style) == FileKey(entry, style);
        });
        if (!placed) {
            planned.problem = std::string("the product has no ") + web::kEntryName + " in its " + kProductScriptFolder +
                              " folder, which " + std::string(web::TitleOf(request.server)) +
                              " runs kavrelrun for";
        }
    }
    return planned;
}

std::string CheckWebServerFolders(const WebServerFiles& files, const InstallPlan& plan) {
    std::string folder = ParentOf(files.configPath, os::NativePathStyle());
    for (const std::string& made : plan.directories) {
        if (FileKey(made, os::NativePathStyle()) == FileKey(folder, os::NativePathStyle())) return {};
    }
    if (os::KindOf(folder) == os::PathKind::Directory) return {};
    return "the folder " + folder + " of the web server configuration " + files.configPath + " does not exist";
}

std::string WriteWebServerFiles(const WebServerFiles& files) {
    if (int error = os::ReplaceFileContent(files.configPath, files.configText)) {
        return "write the web server configuration " + files.configPath + ": " + os::ErrorText(error);
    }
    if (files.linkPath.empty()) return {};
    // Whatever was there (an older link, a copy of the program) is in the journal.
    if (os::MetadataOf(files.linkPath)) {
        if (int error = os::RemoveFile(files.linkPath)) {
            return "replace " + files.linkPath + ": " + os::ErrorText(error);
        }
    }
    if (int error = os::MakeLink(files.linkPath, files.linkTarget)) {
        return "link " + files.linkPath + " to " + files.linkTarget + ": " + os::ErrorText(error);
    }
    return {};
}

}  // namespace kavrel::host
