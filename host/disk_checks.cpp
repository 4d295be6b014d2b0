/*
 * Looks at the disk before an installation and gathers the problems as messages instead of
 * stopping at the first. CheckDisk tests the product's own files and then calls CheckTargets,
 * which works out the folders to make, looks for targets in the way, aliases, folders others could
 * change, links and a missing mailer. CheckTargets also fills the plan's foldersToMake, so it must
 * run before anything that reads that list. CheckBackupRoom is separate and leaves the plan alone.
 * Apart from the probe for creating a file, the checks only look.
 */
#include "disk_checks.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "install_journal.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_access.h"
#include "os/file_metadata.h"
#include "os/file_system.h"

namespace kavrel::host {
namespace {

// Why someone besides this user and root could change folder, or swap it or a folder above it,
// between the installation's steps; empty when nobody can. The folders above are looked at up
// to the first of root's: a missing one is made by the run, and a folder of root's that others
// may write but not rename in (the sticky bit, as /tmp) is no way in either.
std::string OthersMayChange(const std::string& what, const std::string& folder) {
    // Climbs from the folder itself towards the top. If /srv/kavrel/data is missing, /srv/kavrel
    // is this user's and /srv is root's, the first is skipped, the second is judged and the walk
    // ends at /srv.
    for (std::string at = folder; !at.empty();) {
        const std::string parent = ParentOf(at, os::NativePathStyle());
        if (os::KindOf(at) != os::PathKind::Missing) {
            os::FolderAccess access = os::AccessOf(at);
            const std::string named = what + " " + folder + (at == folder ? "" : " (through " + at + ")");
            // Access that cannot be read counts as a problem, not as a pass.
            if (access.error != 0) return "cannot look at " + at + " for " + named + ": " + os::ErrorText(access.error);
            if (!access.ownedByThisUserOrRoot) {
                return named + " belongs to " + access.owner + ", who could change the installation between its "
                       "steps: run kavrel-install as that user, or give the folder to this one (chown)";
            }
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", access.mode);
            // The sticky bit excuses only a folder above the one asked about. With /tmp owned by
            // root and mode 1777, /tmp/kavrel gets past /tmp, but /tmp as the folder itself is
            // refused, because others could still add files to it.
            if (access.othersMayWrite && !(at != folder && access.sticky && access.ownedByRoot)) {
                return named + " may be written by others (" +
                       (os::NativePathStyle() == PathStyle::Windows ? std::string("its access list") : "mode " + std::string(mode)) +
                       "), who could change the installation between its steps: " + access.remedy;
            }
            // Must come after the write test: a folder of root's that everyone may write to would
            // otherwise end the walk unjudged.
            if (access.ownedByRoot) return {};
        }
        if (parent == at) break;
        at = parent;
    }
    return {};
}

}  // namespace

// Climbs until it meets something that exists, noting each missing folder on the way. With only
// /srv there, /srv/kavrel/data notes data, then kavrel, and the reversal gives kavrel before data,
// the order in which they can be made.
MissingFolders FoldersToMake(const std::string& directory) {
    MissingFolders missing;
    std::string path = directory;
    for (;;) {
        switch (os::KindOf(path)) {
            case os::PathKind::Directory: {
                std::reverse(missing.folders.begin(), missing.folders.end());
                // The probe is made in the deepest folder that exists, since the first new folder,
                // or the files themselves, will go there.
                int error = os::ProbeCreateFileIn(path);
                if (error != 0) missing.error = "cannot write into the folder " + path + ": " + os::ErrorText(error);
                return missing;
            }
            case os::PathKind::Missing: break;
            case os::PathKind::Unknown:
                missing.error = "cannot look at " + path + " (for the folder " + directory + ")";
                return missing;
            default:
                missing.error = "cannot make the folder " + directory + ": " + path + " is a file, not a folder";
                return missing;
        }
        missing.folders.push_back(path);
        std::string parent = ParentOf(path, os::NativePathStyle());
        // The top was reached and is missing too, so there is no folder to start from. Without
        // this test the loop would not end where a path is its own parent.
        if (parent.empty() || parent == path) {
            missing.error = "cannot make the folder " + directory + ": nothing of its path exists";
            return missing;
        }
        path = parent;
    }
}

std::vector<std::string> CheckDisk(InstallPlan& plan) {
    std::vector<std::string> errors;
    if (os::KindOf(plan.templatePath) != os::PathKind::File) {
        errors.push_back("the product's configuration template " + plan.templatePath + " is missing");
    }
    for (const PlacedScript& script : plan.scripts) {
        if (os::KindOf(script.source) != os::PathKind::File) {
            errors.push_back("the product script " + script.source + " is missing");
        }
    }
    // Runs even when product files are missing, so that one run reports both kinds of problem.
    std::vector<std::string> targets = CheckTargets(plan);
    errors.insert(errors.end(), targets.begin(), targets.end());
    return errors;
}

namespace {

// Aliases (a link, another spelling the plan's own checks cannot see) are told by identity.
void CheckAliases(const InstallPlan& plan, std::vector<std::string>& errors) {
    std::optional<os::FileIdentity> installation = os::IdentityOf(plan.installationDirectory);
    if (installation && !plan.scripts.empty()) {
        std::string productScripts = ParentOf(plan.scripts.front().source, os::NativePathStyle());
        // The installation's identity is known at this point, so a script folder without an
        // identity compares as different and raises no error.
        if (os::IdentityOf(productScripts) == installation) {
            errors.push_back("the installation folder " + plan.installationDirectory + " is the product's own " +
                             "script folder " + productScripts + " under another name");
        }
    }
    // Starts at RootDirectory itself, so the same folder under two names counts as inside. If
    // /data/k is a link to the installation folder /srv/cgi, a RootDirectory of /data/k/private is
    // caught one step up, at /data/k.
    for (std::string folder = plan.rootDirectory; installation && !folder.empty();
         folder = ParentOf(folder, os::NativePathStyle())) {
        if (os::IdentityOf(folder) == installation) {
            errors.push_back("RootDirectory " + plan.rootDirectory + " lies inside InstallationDirectory " +
                             plan.installationDirectory + " (through " + folder +
                             "), from which the web server runs scripts: choose a RootDirectory outside it");
            break;
        }
        // Stops at a top folder that is its own parent, where the loop's step would repeat for
        // ever.
        if (ParentOf(folder, os::NativePathStyle()) == folder) break;
    }
}

}  // namespace

std::vector<std::string> CheckTargets(InstallPlan& plan) {
    std::vector<std::string> errors;
    // Emptied first, so that checking the same plan again does not keep folders from an earlier
    // look at the disk.
    plan.foldersToMake.clear();
    for (const std::string& directory : plan.directories) {
        MissingFolders missing = FoldersToMake(directory);
        if (!missing.error.empty()) errors.push_back(missing.error);
        // The two folders may share missing ancestors, which are made once.
        for (const std::string& folder : missing.folders) {
            // For /srv/k/cgi and /srv/k/data with only /srv there, the list becomes k, cgi, data.
            // Parents stay ahead of their children, which the file list needs when it walks
            // backwards to name the folders for removal.
            if (std::find(plan.foldersToMake.begin(), plan.foldersToMake.end(), folder) == plan.foldersToMake.end()) {
                plan.foldersToMake.push_back(folder);
            }
        }
    }
    for (const std::string& target : plan.TargetFiles()) {
        os::PathKind kind = os::KindOf(target);
        // An ordinary file passes, since a target may replace an earlier one.
        if (kind == os::PathKind::Directory || kind == os::PathKind::Other) {
            errors.push_back("cannot write " + target + ": something that is not a file has that name");
        }
    }
    CheckAliases(plan, errors);
    // The pairs hold references to the plan's strings, and the names beside them are the words the
    // messages use.
    for (const auto& [what, folder] : {std::pair<const char*, const std::string&>("InstallationDirectory", plan.installationDirectory),
                                       std::pair<const char*, const std::string&>("RootDirectory", plan.rootDirectory)}) {
        std::string problem = OthersMayChange(what, folder);
        if (!problem.empty()) errors.push_back(problem);
    }
    // Old content is kept, and modes are set, only of files of their own: a link's target is
    // someone else's file.
    for (const std::string& path : {plan.configPath, plan.passwordPath, plan.summaryPath,
                                    JoinPath(plan.rootDirectory, kJournalName, os::NativePathStyle())}) {
        std::optional<os::FileMetadata> metadata = os::MetadataOf(path);
        // A path without metadata passes here.
        if (metadata && metadata->isLink) {
            errors.push_back(path + " is a symbolic link: kavrel-install keeps the configuration, the password, the "
                             "summary and its journal only as files of their own, never through a link; put the file "
                             "it names in its place");
        }
    }
    // A bare name is looked up along the search path when the mailer starts.
    bool mailerHasFolder = plan.mail && ParentOf(plan.mail->mailer, os::NativePathStyle()) != "";
    // The first condition is true only when the plan has a mail part, so it also guards the access
    // to the mailer.
    if (mailerHasFolder && os::KindOf(plan.mail->mailer) != os::PathKind::File) {
        errors.push_back("the mail utility " + plan.mail->mailer + " is missing");
    }
    return errors;
}

Problem CheckBackupRoom(const InstallPlan& plan, bool mayRemoveOld, const std::string& remedy) {
    // With no configuration file there is nothing to back up, and with leave to remove old backups
    // room can be made, so neither case needs a free name.
    if (mayRemoveOld || os::KindOf(plan.configPath) != os::PathKind::File) return {};
    const std::vector<std::string> names = ConfigBackupNames(plan.configPath);
    for (const std::string& name : names) {
        // One free name is enough. A name whose kind cannot be told counts as taken.
        if (os::KindOf(name) == os::PathKind::Missing) return {};
    }
    return "all " + std::to_string(names.size()) + " backup names of the configuration, " + names.front() + " to " +
           names.back() + ", are taken, so the previous configuration could not be kept: " + remedy;
}

}  // namespace kavrel::host
