// What an installation writes where, worked out from the settings before anything is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/installed_names.h"
#include "core/web_server/web_server_plan.h"
#include "kavrelsetup.h"
#include "rules/path_text.h"

namespace kavrel::host {

// The header in front of every placed script: this line, then the configuration's path.
inline constexpr const char* kScriptHeaderFirstLine =
    "# Installed by kavrel-install: the configuration of this installation.";
// The library turns the backslashes of a Windows path into slashes, which Perl reads on either
// platform; the path sits inside '...', so it must hold no quote (the settings are checked for one).
std::string ScriptHeader(const std::string& configPath);

struct MailRequest {
    std::string mailer;  // empty: blat.exe in the mailer directory
    std::string subject;
    std::string address;
};

struct PlacedScript {
    std::string source;
    std::string destination;
};

struct InstallPlan {
    std::string installationDirectory;     // the scripts and the bootstrap: what the web server runs
    std::string rootDirectory;             // the configuration, the password and the summary
    std::vector<std::string> directories;  // where the files go: the installation folder, the root
    std::vector<std::string> foldersToMake;  // what of them is missing, outermost first (by CheckDisk)
    std::vector<PlacedScript> scripts;
    std::string header;                    // in front of every placed script
    std::string bootstrapPath;
    std::string mainScriptPath;
    std::string templatePath;
    std::string configPath;
    std::string passwordPath;
    std::string summaryPath;
    std::optional<MailRequest> mail;       // with the mailer filled in
    std::string webReader;                 // the web server's group (POSIX) or account (Windows); may be empty
    std::optional<WebServerFiles> webServer;  // the web server's configuration (and launcher link), when asked for

    // Every file that a step writes, in the order of the steps (the configuration's numbered
    // backups are the library's and not listed).
    std::vector<std::string> TargetFiles() const;
};

// scriptNames are the file names in the product's script folder.
InstallPlan MakeInstallPlan(const InstallSettings& record, const std::string& productDirectory,
                            const std::vector<std::string>& scriptNames, const std::optional<MailRequest>& mail,
                            PathStyle style);

// Conflicts within the plan itself: a missing main script, a product script that would be
// overwritten by another step, the template written over by the configuration, a root that lies
// in the folder the web server runs scripts from (it would serve the password), a folder or file
// name the platform would not keep as written (rules/path_names.h).
std::vector<std::string> CheckPlan(const InstallPlan& plan, PathStyle style);

}  // namespace kavrel::host
