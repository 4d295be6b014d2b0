#include "web_server/web_install.h"

#include <algorithm>

#include "file_key.h"
#include "install_plan.h"
#include "web_server/systemd_unit_name.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_access.h"
#include "os/file_metadata.h"
#include "os/file_system.h"
#ifndef _WIN32
#include "os/run_command.h"
#endif

namespace kavrel::host {

namespace {

// What the administrator does besides enabling the file: start what serves the site behind it.
std::vector<std::string> ServingLines(web::WebServer server, const web::WebSite& site) {
    if (site.fastcgi && server != web::WebServer::Lighttpd) {
        return {"Serve the site with kavrelrun's FastCGI mode on " + site.fastcgiSocket +
                    " as the web server's user (on Debian: www-data):",
                web::FastcgiCommand(site)};
    }
    if (server == web::WebServer::Nginx && !site.fastcgi) {
        return {"Have fcgiwrap listen on " + site.fcgiwrapSocket + " (on Debian: systemctl enable --now fcgiwrap.socket)."};
    }
    return {};
}

}  // namespace

bool UsesDebianLayout(const WebServerRequest& request) {
    if (!request.configPath.empty() || web::RunsOnWindows(request.server)) return false;
    return os::KindOf(web::LayoutFolder(request.server, web::DebianServerDirectory(request.server))) == os::PathKind::Directory;
}

PlannedWebServer PlanWebServer(const WebServerRequest& request, const InstallPlan& plan, const std::string& launcher,
                               PathStyle style, const std::string& currentDirectory, bool debianLayout) {
    PlannedWebServer planned;
    WebServerFiles& files = planned.files;
    files.server = request.server;
    std::optional<web::DebianPlacement> debian;
    if (debianLayout) {
        planned.problem = web::CheckSiteName(request.site);
        if (!planned.problem.empty()) return planned;
        debian = web::PlaceOnDebian(request.server, web::DebianServerDirectory(request.server), request.site, request.fastcgi);
    } else if (request.enable) {
        planned.problem = request.configPath.empty()
                              ? "--enable: " + web::LayoutFolder(request.server, web::DebianServerDirectory(request.server)) +
                                    " is not a folder, so this system does not have Debian's layout of " +
                                    std::string(web::TitleOf(request.server)) + " that --enable works on"
                              : "--enable works on the file in Debian's layout of the web server, not on one "
                                "placed by --web-config";
        return planned;
    }
    if (debian) {
        files.configPath = debian->configPath;
    } else {
        files.configPath = request.configPath.empty()
                               ? JoinPath(request.server == web::WebServer::Iis ? plan.installationDirectory
                                                                                : plan.rootDirectory,
                                          web::DefaultConfigName(request.server), style)
                               : MakeAbsolute(request.configPath, currentDirectory, style);
    }
    web::WebSite site;
    site.urlPath = request.urlPath;
    site.installationDirectory = plan.installationDirectory;
    site.rootDirectory = plan.rootDirectory;
    site.launcher = launcher;
    site.fcgiwrapSocket = request.fcgiwrapSocket;
    site.fastcgi = request.fastcgi;
    site.fastcgiSocket = request.fastcgiSocket.empty() ? kDefaultFastcgiSocket : request.fastcgiSocket;
    // Served from the package's systemd units: their socket, and the line that enables them.
    std::optional<web::SystemdUnitNames> units;
    if (debian && request.fastcgi && request.fastcgiSocket.empty()) {
        if (request.server == web::WebServer::Lighttpd) {
            // lighttpd starts kavrelrun itself, on a socket in the folder Debian's package makes
            // for its own at every boot, one for each site.
            site.fastcgiSocket = "/run/lighttpd/" + request.site + ".socket";
        } else {
            units = web::SystemdUnitNamesFor(plan.installationDirectory);
            if (units) site.fastcgiSocket = units->socketPath;
        }
    }
    site.configPath = files.configPath;
    web::WebConfig config = web::ConfigFor(request.server, site);
    if (!config.error.empty()) {
        planned.problem = config.error;
        return planned;
    }
    files.configText = std::move(config.text);
    if (debian) {
        files.enabling = units ? std::vector<std::string>{"Start kavrelrun's FastCGI mode for the site from its systemd "
                                                          "units (on the first request, as www-data):",
                                                          units->enableLine}
                               : ServingLines(request.server, site);
        files.enabling.insert(files.enabling.end(), debian->enabling.begin(), debian->enabling.end());
        if (request.enable) {
            if (!debian->enableRefusal.empty()) {
                planned.problem = "--enable: " + debian->enableRefusal;
                return planned;
            }
            files.enable = debian->enable;
            files.test = debian->test;
            files.touched = debian->touched;
            files.owned = debian->owned;
        }
    } else {
        files.enabling = web::EnablingFor(request.server, site);
    }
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

#ifndef _WIN32
std::string EnableWebServerFiles(const WebServerFiles& files, std::vector<std::string>& steps) {
    std::vector<web::ServerCommand> commands = files.enable;
    if (files.test) commands.push_back(*files.test);
    for (const web::ServerCommand& command : commands) {
        const std::string line = web::CommandLineOf({command});
        os::CommandResult ran = os::RunCommand(command.argv, command.environment);
        if (ran.error != 0) return "run " + line + ": " + os::ErrorText(ran.error);
        std::string said = ran.output;
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
        if (ran.exitStatus != 0) {
            return line + " failed (exit status " + std::to_string(ran.exitStatus) + ")" +
                   (said.empty() ? std::string() : ": " + said);
        }
        steps.push_back("ran " + line);
    }
    return {};
}
#endif

}  // namespace kavrel::host
