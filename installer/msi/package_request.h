// The package's settings: the settings file that SETTINGSFILE names, with the public properties
// named after the InstallSettings fields over it, judged by kavrel-install's own rules before the
// installer copies anything, and handed on to the deferred installation as one string.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "action_data.h"
#include "core/settings_record.h"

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

struct PackageRequest {
    host::SettingValues values;        // every folder made absolute
    std::string programFolder;         // where the package puts the programs and the product
    std::string passwordFile;
    std::string webUser;               // may read kavrel.pwd besides the administrators
    std::vector<std::string> problems; // empty when the installation may go ahead
};

// Everything that can be judged before the package's files are in place: the settings (an
// unknown or repeated key, a value too long, a quote in RootDirectory...), the plan, the target
// folders and files, the web server's account and the password file. A relative folder is taken
// from the settings file's folder, or from the program folder when there is no settings file:
// the installer's own current folder is nobody's choice.
PackageRequest CheckPackageRequest(const PropertyReader& property);

// The request as the deferred installation receives it, and back.
ActionData InstallationData(const PackageRequest& request);
PackageRequest RequestFromData(const ActionData& data);

// The product folder inside the program folder.
std::string ProductFolderOf(const std::string& programFolder);
// The settings of the installation, kept in the program folder for the uninstallation.
std::string InstalledSettingsOf(const std::string& programFolder);

}  // namespace kavrel::msi
