// IIS: the web.config of the installation folder, with a CGI handler mapping that starts
// kavrelrun.exe for the entry (IIS's CGI module starts it in the folder of the requested file,
// where KavrelB.pl is) and request filtering of the installation's own files; and the appcmd
// lines with which an administrator allows the CGI program and maps the URL to the folder.
#include "core/installed_names.h"
#include "core/journal_names.h"
#include "core/web_server/web_server_config.h"

namespace kavrel::host::web {
namespace {

// Paths go inside '...' in appcmd's lines, and cmd reads % as the start of a variable and
// & | < > ^ (outside its quotes, which the lines' inner \" toggle) as its own.
constexpr std::string_view kRefused = "'\"%&|<>^";

std::string XmlAttribute(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// The command line IIS starts: quoted, so that a folder with blanks names one program. The
// CGI restriction must name exactly the same text.
std::string ScriptProcessor(const WebSite& site) { return "\"" + site.launcher + "\""; }

constexpr const char* kAppcmd = "%windir%\\system32\\inetsrv\\appcmd.exe";

// The FastCGI application's arguments, the same text in the handler and in its registration.
std::string FastcgiArguments(const WebSite& site) {
    return "--fastcgi --directory \"" + site.installationDirectory + "\"";
}

}  // namespace

WebConfig IisConfig(const WebSite& site) {
    std::string problem = CheckSite(site, WebServer::Iis, kRefused);
    if (!problem.empty()) return {problem, {}};
    std::string text;
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += "<!-- Kavrel for IIS: the web.config of the installation folder. " + site.urlPath + "/" + kEntryName +
            " runs kavrelrun.exe as a CGI program in this folder, where " KAVREL_BOOTSTRAP_NAME
            " is; the installation's own files are never served. -->\n";
    text += "<configuration>\n";
    text += "  <system.webServer>\n";
    if (site.fastcgi) {
        // IIS's FastCGI module starts kavrelrun --fastcgi with its listening pipe as standard
        // input; the handler names the FastCGI application the enabling lines register.
        text += "    <handlers accessPolicy=\"Read, Script\">\n";
        text += std::string("      <add name=\"Kavrel\" path=\"") + kEntryName +
                "\" verb=\"*\" modules=\"FastCgiModule\" scriptProcessor=\"" +
                XmlAttribute(site.launcher + "|" + FastcgiArguments(site)) +
                "\" resourceType=\"File\" requireAccess=\"Script\" />\n";
    } else {
        text += "    <handlers accessPolicy=\"Read, Script, Execute\">\n";
        text += std::string("      <add name=\"Kavrel\" path=\"") + kEntryName +
                "\" verb=\"*\" modules=\"CgiModule\" scriptProcessor=\"" + XmlAttribute(ScriptProcessor(site)) +
                "\" resourceType=\"File\" requireAccess=\"Execute\" />\n";
    }
    text += "    </handlers>\n";
    text += "    <security>\n";
    text += "      <requestFiltering>\n";
    text += "        <fileExtensions>\n";
    for (const char* extension : {".pl", ".cfg", ".pwd", ".journal"}) {
        text += std::string("          <add fileExtension=\"") + extension + "\" allowed=\"false\" />\n";
    }
    text += "        </fileExtensions>\n";
    text += "        <hiddenSegments>\n";
    for (const char* segment : {kSummaryName, kJournalName, "kavrelrun.exe"}) {
        text += std::string("          <add segment=\"") + segment + "\" />\n";
    }
    text += "        </hiddenSegments>\n";
    // The numbered backups kavrel.cfg.0 to .499, and the journal's copies.
    text += "        <denyUrlSequences>\n";
    text += std::string("          <add sequence=\"") + kConfigName + ".\" />\n";
    text += std::string("          <add sequence=\"") + kJournalName + "\" />\n";
    text += "        </denyUrlSequences>\n";
    text += "      </requestFiltering>\n";
    text += "    </security>\n";
    text += "  </system.webServer>\n";
    text += "</configuration>\n";
    return {{}, text};
}

std::vector<std::string> IisEnabling(const WebSite& site) {
    const std::string appcmd = kAppcmd;
    if (site.fastcgi) {
        std::string arguments = FastcgiArguments(site);
        std::string quotedArguments;
        for (char c : arguments) quotedArguments += c == '"' ? std::string("\\\"") : std::string(1, c);
        return {"As an administrator, with IIS's CGI feature (it brings the FastCGI module) installed and perl on "
                "the system PATH, run:",
                appcmd + " unlock config /section:system.webServer/handlers",
                appcmd + " set config /section:system.webServer/fastCgi /+\"[fullPath='" + site.launcher +
                    "',arguments='" + quotedArguments + "']\"",
                appcmd + " add vdir /app.name:\"Default Web Site/\" /path:" + site.urlPath + " /physicalPath:\"" +
                    site.installationDirectory + "\""};
    }
    return {"As an administrator, with IIS's CGI feature installed and perl on the system PATH, run:",
            appcmd + " unlock config /section:system.webServer/handlers",
            appcmd + " set config /section:isapiCgiRestriction /+\"[path='\\\"" + site.launcher +
                "\\\"',description='Kavrel',allowed='True']\"",
            appcmd + " add vdir /app.name:\"Default Web Site/\" /path:" + site.urlPath + " /physicalPath:\"" +
                site.installationDirectory + "\""};
}

}  // namespace kavrel::host::web
