/*
 * Works out, without touching the system, where a site's configuration file goes under a Debian
 * web server's directory and which commands enable and test it. PlaceOnDebian hands over to one
 * builder for each server, and the builder fills a DebianPlacement with paths, commands to run and
 * lines to print. The printed command lines come from the same kind of ServerCommand values as
 * those to be run, turned into shell text by CommandLineOf.
 */
#include "core/web_server/debian_layout.h"

#include "rules/path_text.h"

namespace kavrel::host::web {
namespace {

constexpr const char* kToolFolder = "/usr/sbin/";
// a2enmod and a2enconf leave a mark of who enabled what here, and remove any other mark of the
// same name.
constexpr const char* kApacheStateDirectory = "/var/lib/apache2";

std::string Join(const std::string& folder, const std::string& name) { return JoinPath(folder, name, PathStyle::Posix); }

// Takes the tool's short name in argv[0] and makes it absolute, so argv must not be empty.
// CommandLineOf takes the same folder off again for display.
ServerCommand Tool(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> environment = {}) {
    argv.front() = kToolFolder + argv.front();
    return {std::move(argv), std::move(environment)};
}

// Lists all four marks because enabling writes one and may remove the others: for kind "module"
// and name "env" the first is /var/lib/apache2/module/enabled_by_admin/env.
void AddApacheMarks(std::vector<std::string>& touched, const std::string& kind, const std::string& name) {
    for (const char* mark : {"enabled_by_admin", "disabled_by_admin", "enabled_by_maint", "disabled_by_maint"}) {
        touched.push_back(std::string(kApacheStateDirectory) + "/" + kind + "/" + mark + "/" + name);
    }
}

DebianPlacement Apache(const std::string& directory, const std::string& site, bool fastcgi) {
    DebianPlacement placement;
    placement.configPath = Join(Join(directory, "conf-available"), site + ".conf");
    std::vector<std::pair<std::string, std::string>> environment;
    // The tools work on /etc/apache2 by themselves; for another directory each command, the test
    // included, needs the variable.
    if (directory != DebianServerDirectory(WebServer::Apache)) environment.push_back({"APACHE_CONFDIR", directory});
    // mod_env sets the entry's variables; Debian enables it already, and a2enmod leaves an
    // enabled module as it is.
    const std::vector<std::string> modules =
        fastcgi ? std::vector<std::string>{"env", "proxy", "proxy_fcgi"} : std::vector<std::string>{"env", "cgid"};
    std::vector<std::string> enableModules = {"a2enmod", "-q"};
    // Each module adds six paths, two links and four marks. With the five for the site's own file
    // below, that makes 17 for CGI (two modules) and 23 for FastCGI (three). proxy is left out of
    // the command but its paths are still listed, as enabling proxy_fcgi changes them too.
    for (const std::string& module : modules) {
        if (module != "proxy") enableModules.push_back(module);  // proxy comes with proxy_fcgi
        for (const char* suffix : {".load", ".conf"}) {
            placement.touched.push_back(Join(Join(directory, "mods-enabled"), module + suffix));
        }
        AddApacheMarks(placement.touched, "module", module);
    }
    placement.touched.push_back(Join(Join(directory, "conf-enabled"), site + ".conf"));
    // Must run before the next call appends the marks, while touched.back() is still the site's
    // link in conf-enabled.
    placement.owned = {placement.touched.back(), std::string(kApacheStateDirectory) + "/conf/enabled_by_admin/" + site};
    AddApacheMarks(placement.touched, "conf", site);
    // Modules come before the site's file, because that file stops httpd with an Error line when a
    // module it needs is not loaded.
    placement.enable = {Tool(enableModules, environment), Tool({"a2enconf", "-q", site}, environment)};
    placement.test = Tool({"apache2ctl", "-t"}, environment);
    std::vector<ServerCommand> all = placement.enable;
    all.push_back(placement.test);
    placement.enabling = {"Enable it, test the whole configuration and reload Apache httpd:",
                          CommandLineOf(all) + " && systemctl reload apache2"};
    return placement;
}

DebianPlacement Lighttpd(const std::string& directory, const std::string& site) {
    DebianPlacement placement;
    // 50: after Debian's own modules (10-*, 15-*), before the ones that expect every module loaded.
    const std::string name = "50-" + site + ".conf";
    placement.configPath = Join(Join(directory, "conf-available"), name);
    placement.touched.push_back(Join(Join(directory, "conf-enabled"), name));
    // The link is the one path the enabling changes, and it belongs to this site alone, so both
    // lists are the same.
    placement.owned = placement.touched;
    placement.test = Tool({"lighttpd", "-tt", "-f", Join(directory, "lighttpd.conf")});
    if (directory != DebianServerDirectory(WebServer::Lighttpd)) {
        placement.enableRefusal = "lighty-enable-mod enables files in " + DebianServerDirectory(WebServer::Lighttpd) +
                                  " only, not in " + directory;
    } else {
        // The tool is given the bare site name, without the 50- prefix and the .conf ending that
        // the file carries.
        placement.enable = {Tool({"lighty-enable-mod", site})};
    }
    std::vector<ServerCommand> all = {Tool({"lighty-enable-mod", site}), placement.test};
    placement.enabling = {"Enable it, test the whole configuration and restart lighttpd:",
                          CommandLineOf(all) + " && systemctl restart lighttpd"};
    return placement;
}

// A snippet takes effect through an include line the administrator adds by hand, so enable,
// touched and owned stay empty and enableRefusal is set for every directory.
DebianPlacement Nginx(const std::string& directory, const std::string& site) {
    DebianPlacement placement;
    placement.configPath = Join(Join(directory, "snippets"), site + ".conf");
    // Without -c nginx tests its default configuration, which would say nothing about one kept in
    // another directory.
    placement.test = directory == DebianServerDirectory(WebServer::Nginx)
                         ? Tool({"nginx", "-t"})
                         : Tool({"nginx", "-t", "-c", Join(directory, "nginx.conf")});
    const std::string include = "include " + DoubleQuoted(placement.configPath, "\"\\") + ";";
    placement.enableRefusal = "nginx has no command that enables a snippet: add the line " + include +
                              " inside the server { } block of your site, then run " + CommandLineOf({placement.test}) +
                              " and systemctl reload nginx";
    placement.enabling = {"Add this line inside the server { } block of your nginx site (on Debian: "
                          "/etc/nginx/sites-available/default, or a site of your own), then test and reload nginx:",
                          include, CommandLineOf({placement.test}) + " && systemctl reload nginx"};
    return placement;
}

}  // namespace

// The name becomes part of file names and an argument of the enabling tools: a slash would lead
// into another folder, and a leading hyphen would read as an option. The empty test comes first
// because front() needs a character.
std::string CheckSiteName(const std::string& name) {
    const std::string problem = "--site '" + name +
                                "' is not a site name such as kavrel or shop-2 (up to 64 letters, digits, - . _, "
                                "not starting with . or -)";
    if (name.empty() || name.size() > 64 || name.front() == '.' || name.front() == '-') return problem;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_';
        if (!plain) return problem;
    }
    return {};
}

// The builders compare their directory with this text to tell whether the tools' defaults apply.
// IIS has no Debian package, so it gives an empty string.
std::string DebianServerDirectory(WebServer server) {
    switch (server) {
        case WebServer::Apache: return "/etc/apache2";
        case WebServer::Lighttpd: return "/etc/lighttpd";
        case WebServer::Nginx: return "/etc/nginx";
        case WebServer::Iis: break;
    }
    return {};
}

std::string LayoutFolder(WebServer server, const std::string& serverDirectory) {
    return Join(serverDirectory, server == WebServer::Nginx ? "snippets" : "conf-available");
}

// siteName goes into paths and commands as it stands, so it has to pass CheckSiteName first.
// fastcgi changes the Apache placement only, and IIS gets an empty placement.
DebianPlacement PlaceOnDebian(WebServer server, const std::string& serverDirectory, const std::string& siteName,
                              bool fastcgi) {
    switch (server) {
        case WebServer::Apache: return Apache(serverDirectory, siteName, fastcgi);
        case WebServer::Lighttpd: return Lighttpd(serverDirectory, siteName);
        case WebServer::Nginx: return Nginx(serverDirectory, siteName);
        case WebServer::Iis: break;
    }
    return {};
}

std::string CommandLineOf(const std::vector<ServerCommand>& commands) {
    std::string line;
    for (const ServerCommand& command : commands) {
        if (!line.empty()) line += " && ";
        // A shell assignment before a command holds for that command alone, so it is repeated
        // after each &&, as in APACHE_CONFDIR=/srv/a a2enmod -q env cgid && APACHE_CONFDIR=/srv/a
        // a2enconf -q shop.
        for (const auto& [name, value] : command.environment) line += name + "=" + ShellWord(value) + " ";
        for (std::size_t i = 0; i < command.argv.size(); ++i) {
            std::string word = command.argv[i];
            // rfind with position 0 matches only at the start, and only the program's own word is
            // shortened; arguments keep their full paths.
            if (i == 0 && word.rfind(kToolFolder, 0) == 0) word = word.substr(std::string(kToolFolder).size());
            line += (i > 0 ? " " : "") + ShellWord(word);
        }
    }
    return line;
}

}  // namespace kavrel::host::web
