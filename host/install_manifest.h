// The manifest: what every installation into a RootDirectory placed there and elsewhere, kept in
// the root so that kavrel-install --uninstall removes exactly that, and --write-file-list lists
// it, whatever the run that placed it. Each successful run adds to it as one of its journalled
// steps; a failed run leaves it as it was. Like the journal, it is trusted only as this program
// wrote it: a regular file of the running user's that nobody else may write, its checksum
// matching its lines, and naming nothing an installation into its root does not place.
// POSIX only: on Windows the packages' own uninstallers keep the record.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/install_plan.h"
#include "core/problem.h"
#include "rules/path_text.h"

namespace kavrel::host {

inline constexpr const char* kManifestName = ".kavrel-manifest";

// Whether this platform's installations keep a manifest.
#ifdef _WIN32
inline constexpr bool kKeepsManifest = false;
#else
inline constexpr bool kKeepsManifest = true;
#endif

enum class ManifestKind {
    File,       // a script, the bootstrap or the summary, in the installation folder or the root
    WebConfig,  // a web server's configuration, wherever --web-config put it
    Unit,       // a file a step wrote to enable the site (a unit, a server's snippet), anywhere
    Link,       // the launcher's link, in the installation folder
    Enabled,    // a link a step made to enable the site (sites-enabled, a unit's wants), anywhere
    Folder,     // a folder a run made
};

// The word a manifest line starts with, and back.
std::string_view NameOf(ManifestKind kind);
bool IsLinkKind(ManifestKind kind);

struct ManifestEntry {
    ManifestKind kind = ManifestKind::File;
    std::string path;
    // Files: the checksum of their bytes as placed (16 hex digits); links: what they name; folders:
    // nothing. What an uninstallation finds otherwise is not what the run placed, and stays.
    std::string placed;
    bool operator==(const ManifestEntry& other) const {
        return kind == other.kind && path == other.path && placed == other.placed;
    }
};

struct Manifest {
    std::string rootDirectory;
    std::vector<std::string> installationDirectories;  // every one a run into this root used
    std::vector<ManifestEntry> entries;                 // in the order placed; folders outermost first

    // A later run's entry for a path replaces an earlier one's (and moves to the end).
    void Add(ManifestEntry entry);
    void AddInstallationDirectory(const std::string& folder);
};

// The manifest's text: a header line, the folders, one entry a line with its path in hex (a
// path may hold any byte but NUL), a checksum of the lines before it and an end line. Pure.
std::string ManifestText(const Manifest& manifest);
struct ParsedManifest {
    Manifest manifest;
    std::string error;  // empty, or which line is not as ManifestText writes it, and why
};
ParsedManifest ParseManifest(std::string_view text);

// Empty when every path lies where an installation into the manifest's root places it: files
// and the launcher's link in one of its installation folders or the root (never the site's data,
// the journal or the manifest itself), folders that are those folders or lie above them; a web
// server's files anywhere, by an absolute path. Otherwise what names what. Pure.
std::string ManifestProblem(const Manifest& manifest, PathStyle style);

// The folders the runs made, each before any folder it lies in. Pure.
std::vector<std::string> FoldersInnermostFirst(const Manifest& manifest, PathStyle style);

// "file PATH" for every file and link, in the order placed, then "folder PATH" for every folder,
// innermost first: the form --write-file-list has always written. Pure.
std::string ManifestFileList(const Manifest& manifest);

std::string ManifestPath(const std::string& rootDirectory);

// The manifest in rootDirectory: found is false when there is none (then manifest is empty but
// for its root). error says why it is not trusted.
struct LoadedManifest {
    Manifest manifest;
    bool found = false;
    std::string error;
};
LoadedManifest LoadManifest(const std::string& rootDirectory);

// How path is on disk now, as an entry of kind: a file's checksum, a link's target. Empty, or
// why it is not of that kind or cannot be read.
Problem DescribePlaced(ManifestKind kind, const std::string& path, ManifestEntry& entry);

// An installation's part in the manifest. Begin, under the run's locks and before the journal
// looks at the targets: reads what the earlier runs recorded (refusing a manifest it may not
// trust) and adds the manifest to the targets, so that the journal keeps it. Add: a file or link a
// step placed beyond the plan's own. Finish, once everything is placed and before the run is
// committed: the plan's files, Add's, the folders made, written over the manifest; steps gets
// what was done. Both return empty or why not. Nothing on platforms without a manifest.
// Before the first write: empty, or why the manifest in the plan's root may not be added to (one
// not to trust, or a file of the plan's in its place).
Problem CheckManifest(const InstallPlan& plan);

class ManifestUpdate {
public:
    Problem Begin(const InstallPlan& plan, std::vector<std::string>& targets);
    void Add(ManifestKind kind, const std::string& path) { added_.push_back({kind, path, {}}); }
    Problem Finish(const InstallPlan& plan, std::vector<std::string>& steps);

private:
    bool begun_ = false;
    Manifest manifest_;
    std::vector<ManifestEntry> added_;
};

// --write-file-list: the manifest's list, or, where there is none (Windows), this run's.
int WriteInstalledFileList(const std::string& path, const InstallPlan& plan, std::ostream& err);

// The registry of sites that the package's prerm reads: a line for each RootDirectory that an
// installation went into (one path a line). KAVREL_SITES_REGISTRY names it; otherwise only root
// running the package's own kavrel-install keeps one, in /var/lib/kavrel/sites. Empty when
// nothing is to be kept.
std::string SitesRegistryPath();
// Adds rootDirectory to the registry once; empty, or why it could not.
Problem NoteSite(const std::string& registry, const std::string& rootDirectory);

}  // namespace kavrel::host
