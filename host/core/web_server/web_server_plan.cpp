#include "core/web_server/web_server_plan.h"

#include <algorithm>

#include "core/file_key.h"
#include "core/install_plan.h"
#include "core/web_server/systemd_unit_name.h"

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

// The placement in the server's Debian layout, when it is used; empty, or why the request
// cannot be met (a bad site name, --enable without that layout).
std::string PlaceInLayout(const WebServerRequest& request, bool debianLayout,
                          std::optional<web::DebianPlacement>& debian) {
    if (debianLayout) {
        std::string problem = web::CheckSiteName(request.site);
        if (!problem.empty()) return problem;
        debian = web::PlaceOnDebian(request.server, web::DebianServerDirectory(request.server), request.site, request.fastcgi);
    } else if (request.enable) {
        return request.configPath.empty()
                   ? "--enable: " + web::LayoutFolder(request.server, web::DebianServerDirectory(request.server)) +
                         " is not a folder, so this system does not have Debian's layout of " +
                         std::string(web::TitleOf(request.server)) + " that --enable works on"
                   : "--enable works on the file in Debian's layout of the web server, not on one "
                     "placed by --web-config";
    }
    return {};
}

std::string ConfigPathFor(const WebServerRequest& request, const InstallPlan& plan, PathStyle style,
                          const std::string& currentDirectory, const std::optional<web::DebianPlacement>& debian) {
    if (debian) return debian->configPath;
    if (!request.configPath.empty()) return MakeAbsolute(request.configPath, currentDirectory, style);
    return JoinPath(request.server == web::WebServer::Iis ? plan.installationDirectory : plan.rootDirectory,
                    web::DefaultConfigName(request.server), style);
}

// The site the configuration is written for; units gets the package's systemd units when they
// serve it.
web::WebSite SiteFor(const WebServerRequest& request, const InstallPlan& plan, const std::string& launcher,
                     const std::string& configPath, bool debian, std::optional<web::SystemdUnitNames>& units) {
    web::WebSite site;
    site.urlPath = request.urlPath;
    site.installationDirectory = plan.installationDirectory;
    site.rootDirectory = plan.rootDirectory;
    site.launcher = launcher;
    site.fcgiwrapSocket = request.fcgiwrapSocket;
    site.fastcgi = request.fastcgi;
    site.fastcgiSocket = request.fastcgiSocket.empty() ? kDefaultFastcgiSocket : request.fastcgiSocket;
    // Served from the package's systemd units: their socket, and the line that enables them.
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
    site.configPath = configPath;
    return site;
}

// What the administrator is told to do, and with --enable what is run; empty, or why --enable
// cannot be done in this layout.
std::string PlanEnabling(const WebServerRequest& request, const web::WebSite& site,
                         const std::optional<web::DebianPlacement>& debian,
                         const std::optional<web::SystemdUnitNames>& units, WebServerFiles& files) {
    if (!debian) {
        files.enabling = web::EnablingFor(request.server, site);
        return {};
    }
    files.enabling = units ? std::vector<std::string>{"Start kavrelrun's FastCGI mode for the site from its systemd "
                                                      "units (on the first request, as www-data):",
                                                      units->enableLine}
                           : ServingLines(request.server, site);
    files.enabling.insert(files.enabling.end(), debian->enabling.begin(), debian->enabling.end());
    if (!request.enable) return {};
    if (!debian->enableRefusal.empty()) return "--enable: " + debian->enableRefusal;
    files.enable = debian->enable;
    files.test = debian->test;
    files.touched = debian->touched;
    files.owned = debian->owned;
    return {};
}

// The launcher's link, when the server starts the launcher by one; empty, or what the product
// lacks for the server to start the launcher by the entry file.
std::string PlanLauncher(const WebServerRequest& request, const InstallPlan& plan, const std::string& launcher,
                         PathStyle style, WebServerFiles& files) {
    if (request.fastcgi && request.server != web::WebServer::Lighttpd) {
        // Served by kavrelrun on its socket, by address alone: neither link nor entry file is looked for.
        return {};
    }
    if (web::NeedsLauncherLink(request.server) && !request.fastcgi) {
        files.linkPath = JoinPath(plan.installationDirectory, web::kLauncherLinkName, style);
        files.linkTarget = launcher;
        return {};
    }
    // The server starts kavrelrun for the product's entry file, which must be placed.
    std::string entry = JoinPath(plan.installationDirectory, web::kEntryName, style);
    bool placed = std::any_of(plan.scripts.begin(), plan.scripts.end(), [&](const PlacedScript& script) {
        return FileKey(script.destination, style) == FileKey(entry, style);
    });
    if (placed) return {};
    return std::string("the product has no ") + web::kEntryName + " in its " + kProductScriptFolder + " folder, which " +
           std::string(web::TitleOf(request.server)) + " runs kavrelrun for";
}

}  // namespace

PlannedWebServer PlanWebServer(const WebServerRequest& request, const InstallPlan& plan, const std::string& launcher,
                               PathStyle style, const std::string& currentDirectory, bool debianLayout) {
    PlannedWebServer planned;
    WebServerFiles& files = planned.files;
    files.server = request.server;
    std::optional<web::DebianPlacement> debian;
    planned.problem = PlaceInLayout(request, debianLayout, debian);
    if (!planned.problem.empty()) return planned;
    files.configPath = ConfigPathFor(request, plan, style, currentDirectory, debian);
    std::optional<web::SystemdUnitNames> units;
    const web::WebSite site = SiteFor(request, plan, launcher, files.configPath, debian.has_value(), units);
    web::WebConfig config = web::ConfigFor(request.server, site);
    if (!config.error.empty()) {
        planned.problem = config.error;
        return planned;
    }
    files.configText = std::move(config.text);
    planned.problem = PlanEnabling(request, site, debian, units, files);
    if (!planned.problem.empty()) return planned;
    planned.problem = PlanLauncher(request, plan, launcher, style, files);
    return planned;
}

}  // namespace kavrel::host
