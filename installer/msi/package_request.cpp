/*
 * Turns the installer's properties into a checked PackageRequest and carries it to the deferred
 * installation as name and value entries. CheckPackageRequest lays the properties over the
 * settings file, checks field by field, builds the plan from the result and holds that plan
 * against the disk, gathering what is wrong in problems. InstallationData then flattens the
 * request and RequestFromData rebuilds it without checking again, so the two must agree on every
 * entry name. The plan itself does not travel, nor do sitePaths and problems.
 */
#include "package_request.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "core/install_plan.h"
#include "core/setting_fields.h"
#include "core/settings_ini.h"
#include "core/web_server/web_server_plan.h"
#include "disk_checks.h"
#include "input_file.h"
#include "os/error_text.h"
#include "os/file_access.h"
#include "os/file_system.h"
#include "password_file.h"
#include "rules/path_text.h"
#include "web_server/web_install.h"

namespace kavrel::msi {
namespace {

constexpr PathStyle kStyle = PathStyle::Windows;
constexpr const char* kOriginSuffix = ".origin";

// Empty names are dropped: "a.pl;;b.pl;" gives a.pl and b.pl.
std::vector<std::string> SplitScripts(const std::string& list) {
    std::vector<std::string> names;
    std::string::size_type start = 0;
    // The last name ends at list.size(), which puts start one past it and ends the loop: for "a;b"
    // start goes 0, 2, 4, and 4 is beyond the size of 3.
    while (start <= list.size()) {
        std::string::size_type end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// A required setting that neither a property nor the settings file gives.
std::string MissingSettingText(std::string_view key, const std::string& settingsFile) {
    return PropertyNameOf(key) + " is required (the property, or " + std::string(key) + " in " +
           (settingsFile.empty() ? std::string("the settings file ") + kSettingsFileProperty + " names" : settingsFile) +
           ")";
}

// The property's value in any case, as Windows names go.
bool IsIis(const std::string& name) {
    std::string lower;
    // tolower is undefined for a negative char, which a byte above 127 can be.
    for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
    return lower == "iis";
}

}  // namespace

bool GivesSettings(const PropertyReader& property) {
    if (!property(kSettingsFileProperty).empty()) return true;
    for (const host::SettingField& field : host::SettingFields()) {
        // An empty property counts as not given, as it does in CheckPackageRequest.
        if (!property(PropertyNameOf(field.name)).empty()) return true;
    }
    return false;
}

std::string AlreadyInstalledText(const std::string& programFolder) {
    return "this version of Kavrel is already installed in " + programFolder +
           ", and no settings were given: to install it again with other settings, give " + kSettingsFileProperty +
           "=FILE (or the settings' properties, ROOTDIRECTORY=... and the rest) and " + kPasswordFileProperty +
           "=FILE; to put back its scripts and bootstrap from the settings it keeps, repair it (msiexec /fa "
           "KavrelSetup.msi); to remove it, msiexec /x KavrelSetup.msi";
}

host::WebServerRequest IisRequestFor(const std::string& programFolder) {
    host::WebServerRequest request;
    request.server = host::web::WebServer::Iis;
    request.launcher = JoinPath(programFolder, host::kLauncherProgramName, kStyle);
    return request;
}

std::string IisCommandsPathOf(const std::string& rootDirectory) {
    return JoinPath(rootDirectory, kIisCommandsName, kStyle);
}

std::string IisCommandsText(const std::vector<std::string>& enabling) {
    std::string text = "@rem Kavrel for IIS: what enables the web.config of the installation folder.\r\n";
    for (const std::string& line : enabling) {
        // Only a line that starts with %windir% is left for cmd to run; the others become remarks,
        // so that running the file does not try to execute prose.
        text += (line.rfind("%windir%", 0) == 0 ? line : "@rem " + line) + "\r\n";
    }
    return text;
}

std::vector<std::string> SitePathsOf(const host::InstallPlan& plan) {
    std::vector<std::string> paths;
    for (const host::PlacedScript& script : plan.scripts) paths.push_back(script.destination);
    paths.push_back(plan.bootstrapPath);
    paths.push_back(plan.summaryPath);
    // The configuration file is listed only if plan.webServer is already filled in, so the web
    // server has to be planned before this is called.
    if (plan.webServer) paths.push_back(plan.webServer->configPath);
    return paths;
}

std::string ProductFolderOf(const std::string& programFolder) {
    return JoinPath(programFolder, "product", kStyle);
}

std::string InstalledSettingsOf(const std::string& programFolder) {
    return JoinPath(programFolder, "installed.ini", kStyle);
}

// Up to the plan, each group of errors ends the check, since the next step needs its result; a
// request returned that early has no sitePaths. Once the plan stands, problems from several checks
// can add up. The caller has to look at problems before it uses the rest.
PackageRequest CheckPackageRequest(const PropertyReader& property) {
    PackageRequest request;
    request.programFolder = property(kProgramFolderProperty);
    request.passwordFile = property(kPasswordFileProperty);
    request.webUser = property(kWebUserProperty);
    std::vector<std::string>& problems = request.problems;
    std::string webServer = property(kWebServerProperty);
    if (!webServer.empty() && !IsIis(webServer)) {
        problems.push_back(std::string(kWebServerProperty) + "=" + webServer +
                           ": this package writes the configuration of IIS alone (" + kWebServerProperty + "=iis)");
        return request;
    }
    request.iis = !webServer.empty();

    std::string settingsFile = property(kSettingsFileProperty);
    host::IniFile ini;
    if (!settingsFile.empty()) {
        host::InputFile read = host::ReadInputFile(settingsFile, "the settings file");
        if (!read.error.empty()) {
            problems.push_back(read.error);
            return request;
        }
        ini = host::ParseIni(read.bytes);
        if (!ini.error.empty()) {
            problems.push_back(settingsFile + " " + ini.error);
            return request;
        }
    }
    // The installer cannot tell an empty property from an unset one: only a value overrides.
    host::SettingValues given;
    for (const host::SettingField& field : host::SettingFields()) {
        std::string name = PropertyNameOf(field.name);
        std::string value = property(name);
        // The origin names the property, so that it can be told later where a value came from; it
        // travels with the value through InstallationData.
        if (!value.empty()) given[std::string(field.name)] = {value, "the property " + name};
    }
    host::GatheredSettings gathered = host::GatherSettings(ini, settingsFile, given);
    if (!gathered.errors.empty()) {
        problems = std::move(gathered.errors);
        return request;
    }

    std::string base = settingsFile.empty() ? request.programFolder : ParentOf(settingsFile, kStyle);
    // Field by field, as FillRecord checks them, so that a missing setting is asked for by the
    // property the administrator types on the msiexec line rather than by its settings key.
    host::FilledRecord filled;
    for (const host::SettingField& field : host::SettingFields()) {
        auto it = gathered.values.find(std::string(field.name));
        host::SettingValue given = it == gathered.values.end() ? host::SettingValue{} : it->second;
        // Only a required field is stopped here when it is empty; an optional one goes on to
        // CheckSetting as an empty value.
        if (given.value.empty() && field.required) {
            filled.errors.push_back(MissingSettingText(field.name, settingsFile));
            continue;
        }
        host::CheckedSetting checked = host::CheckSetting(field, given, kStyle, base);
        // The loop goes on after an error, so that one run reports every bad field and not just
        // the first.
        if (!checked.error.empty()) {
            filled.errors.push_back(checked.error);
            continue;
        }
        // Only the value's bytes are copied, with no terminator, so a value may fill its field
        // completely. Its length must already fit field.width here, because nothing on this line
        // limits it.
        std::memcpy(host::FieldIn(filled.record, field), checked.value.data(), checked.value.size());
    }
    if (!filled.errors.empty()) {
        problems = std::move(filled.errors);
        return request;
    }
    // The values are taken back from the record rather than from gathered, so that the request
    // carries them in their checked form. A field that nobody gave is left out instead of being
    // carried as empty.
    for (const host::SettingField& field : host::SettingFields()) {
        auto it = gathered.values.find(std::string(field.name));
        if (it == gathered.values.end()) continue;
        const char* text = host::FieldIn(filled.record, field);
        // A value that fills its field has no null after it; the bound keeps the search inside the
        // field.
        request.values[it->first] = {std::string(text, ::strnlen(text, field.width)), it->second.origin};
    }

    host::InstallPlan plan = host::MakeInstallPlan(filled.record, ProductFolderOf(request.programFolder),
                                                   SplitScripts(property(kProductScriptsProperty)), std::nullopt,
                                                   kStyle);
    plan.webReader = request.webUser;
    if (request.iis) {
        // As the deferred installation plans it, so that a folder IIS's syntax cannot hold is
        // refused before the first write.
        host::WebServerRequest iis = IisRequestFor(request.programFolder);
        host::PlannedWebServer web = host::PlanWebServer(iis, plan, iis.launcher, kStyle, request.programFolder, false);
        if (!web.problem.empty()) {
            problems.push_back(web.problem);
            return request;
        }
        plan.webServer = std::move(web.files);
    }
    // From here to the web server's folders, each check runs only when the ones before it found
    // nothing, so a faulty plan is not tried against the disk.
    Append(problems, host::CheckPlan(plan, kStyle));
    if (problems.empty()) Append(problems, host::CheckTargets(plan));
    if (problems.empty()) {
        // Refused here, before Windows Installer copies anything, not by the installation itself.
        if (host::Problem full = host::CheckBackupRoom(plan, false, "move old backups away and run the package again")) {
            problems.push_back(full.Reason());
        }
    }
    if (problems.empty() && plan.webServer) {
        if (host::Problem missing = host::CheckWebServerFolders(*plan.webServer, plan)) {
            problems.push_back(missing.Reason());
        }
    }
    // Taken after plan.webServer is set, so that the web server's configuration file is among the
    // paths.
    request.sitePaths = SitePathsOf(plan);
    // The account and the password file do not depend on the plan, so they are checked even when
    // problems were found above and are reported together with them.
    if (!request.webUser.empty()) {
        std::string unknown = os::CheckReader(request.webUser);
        if (!unknown.empty()) problems.push_back(unknown);
    }

    if (request.passwordFile.empty()) {
        problems.push_back(std::string("no password: give ") + kPasswordFileProperty + "=FILE (the password on its one line)");
    } else {
        // Read only to learn whether the file is usable: the password is dropped at the end of
        // this block, and the request carries just the path.
        host::PasswordText password = host::ReadPasswordFile(request.passwordFile);
        if (!password.error.empty()) problems.push_back(password.error);
    }
    return request;
}

// The pairs in request.kept are not written here. RequestFromData finds them only when
// AddKeptFiles has put them into the same data.
ActionData InstallationData(const PackageRequest& request) {
    ActionData data = {{kProgramFolderProperty, request.programFolder},
                       {kPasswordFileProperty, request.passwordFile},
                       {kWebUserProperty, request.webUser},
                       {kWebServerProperty, request.iis ? "iis" : ""}};
    for (const auto& [name, value] : request.values) {
        data.emplace_back(name, value.value);
        // Each setting becomes two entries, such as RootDirectory and RootDirectory.origin.
        data.emplace_back(name + kOriginSuffix, value.origin);
    }
    return data;
}

PackageRequest RequestFromData(const ActionData& data) {
    PackageRequest request;
    request.programFolder = ValueOf(data, kProgramFolderProperty);
    request.passwordFile = ValueOf(data, kPasswordFileProperty);
    request.webUser = ValueOf(data, kWebUserProperty);
    request.iis = ValueOf(data, kWebServerProperty) == "iis";
    request.kept = KeptFilesOf(data);
    for (const host::SettingField& field : host::SettingFields()) {
        std::string name(field.name);
        for (const auto& entry : data) {
            // Matching entries directly keeps an absent setting apart from an empty one: without
            // an entry the field stays out of values, while an empty entry puts it in. If a name
            // came twice, the later entry would win.
            if (entry.first == name) request.values[name] = {entry.second, ValueOf(data, name + kOriginSuffix)};
        }
    }
    return request;
}

}  // namespace kavrel::msi
