// The package's settings: the settings file that SETTINGSFILE names, with the public properties
// named after the InstallSettings fields over it, judged by kavrel-install's own rules before the
// installer copies anything, and handed on to the deferred installation as one string.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "action_data.h"
#include "core/install_plan.h"
#include "core/settings_record.h"
#include "core/web_server/web_server_plan.h"
#include "kept_files.h"

namespace kavrel::msi {

// The installer's properties by name ("" when unset).
using PropertyReader = std::function<std::string(const std::string& name)>;

// The property that names the program folder, and the private one with the product's script
// names (as the package carries them, separated by ';').
inline constexpr const char* kProgramFolderProperty = "PROGRAMFOLDER";
inline constexpr const char* kProductScriptsProperty = "KavrelProductScripts";
inline constexpr const char* kSettingsFileProperty = "SETTINGSFILE";
inline constexpr const char* kPasswordFileProperty = "PASSWORDFILE";
inline constexpr const char* kWebUserProperty = "WEBUSER";
// WEBSERVER=iis: IIS's web.config in InstallationDirectory, and the appcmd lines that enable it
// in a file beside the summary (kIisCommandsName).
inline constexpr const char* kWebServerProperty = "WEBSERVER";
inline constexpr const char* kIisCommandsName = "iis-setup.cmd";

struct PackageRequest {
    host::SettingValues values;        // every folder made absolute
    std::string programFolder;         // where the package puts the programs and the product
    std::string passwordFile;
    std::string webUser;               // may read kavrel.pwd besides the administrators
    bool iis = false;                  // WEBSERVER=iis
    std::vector<std::string> sitePaths; // the files the installation places in the site's folders
    std::vector<KeptFile> kept;        // someone else's files there, kept beside them (the deferred data)
    std::vector<std::string> problems; // empty when the installation may go ahead
};

// Everything that can be judged before the package's files are in place: the settings (an
// unknown or repeated key, a value too long, a quote in RootDirectory...), the plan, the target
// folders and files, the web server's account and the password file. A relative folder is taken
// from the settings file's folder, or from the program folder when there is no settings file:
// the installer's own current folder is nobody's choice.
PackageRequest CheckPackageRequest(const PropertyReader& property);

// Whether the administrator gave settings at all (a settings file or a setting's property): run
// again over its own installation, the package applies them, and without them it says what to pass.
bool GivesSettings(const PropertyReader& property);
// Why the package run again over its own installation, without settings, does nothing.
std::string AlreadyInstalledText(const std::string& programFolder);

// IIS's configuration for an installation whose programs are in programFolder: the server
// starts the kavrelrun.exe there.
host::WebServerRequest IisRequestFor(const std::string& programFolder);
// The commands file beside the summary, and its text for the enabling lines kavrel-install
// prints (a line that is not a command is a remark).
std::string IisCommandsPathOf(const std::string& rootDirectory);
std::string IisCommandsText(const std::vector<std::string>& enabling);

// The files an installation with this plan places in the site's folders, where a file of
// someone else's may be: the scripts, the bootstrap, the summary, the web server's file.
std::vector<std::string> SitePathsOf(const host::InstallPlan& plan);

// The request as the deferred installation receives it, and back.
ActionData InstallationData(const PackageRequest& request);
PackageRequest RequestFromData(const ActionData& data);

// The product folder inside the program folder.
std::string ProductFolderOf(const std::string& programFolder);
// The settings of the installation, kept in the program folder for the uninstallation.
std::string InstalledSettingsOf(const std::string& programFolder);

}  // namespace kavrel::msi
