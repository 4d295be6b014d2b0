/*
 * Keeps a checksummed record, in the root directory, of what installations placed there: files and
 * web server configurations with their checksums, links with their targets, and folders.
 * ManifestUpdate::Begin loads the record and adds its path to the targets; Finish, which does
 * nothing unless Begin got that far, looks at each placed thing on disk, merges it into the loaded
 * record and writes the whole back. ManifestProblem judges the paths both on loading and before
 * writing, so that a run does not leave paths the next one would refuse. Finish then notes the
 * site in a registry that several roots share.
 */
#include "install_manifest.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <thread>

#include "core/exit_status.h"
#include "core/file_key.h"
#include "core/hex_text.h"
#include "file_list_output.h"
#include "install_journal.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_access.h"
#include "os/file_metadata.h"
#include "os/file_system.h"
#include "os/target_lock.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kavrel::host {
namespace {

// ParseManifest compares this line whole, so changing the number makes it refuse the manifests
// already on disk, and Begin then returns an error instead of starting a fresh one.
constexpr const char* kManifestHeader = "kavrel-install manifest 1";
// Lower case only: StreamedChecksum::Text writes these digits, and IsChecksum refuses a sum with A
// to F in it.
const char kHexDigits[] = "0123456789abcdef";

struct KindName {
    ManifestKind kind;
    const char* name;
};
// Read in both directions, by NameOf when writing and KindNamed when parsing. A kind without a row
// here would be written as "file" and come back as the wrong kind, so a new kind needs its row.
constexpr KindName kKindNames[] = {
    {ManifestKind::File, "file"},     {ManifestKind::WebConfig, "web-config"}, {ManifestKind::Unit, "unit"},
    {ManifestKind::Link, "link"},     {ManifestKind::Enabled, "enabled"},      {ManifestKind::Folder, "folder"},
};


// A path field: hex of a path that is not empty and holds no NUL.
bool UnhexPath(const std::string& hex, std::string& path) {
    // A NUL would end the path early wherever it is handed on as a C string, and the path that was
    // checked would then differ from the path that is used.
    return Unhex(hex, path) && !path.empty() && path.find('\0') == std::string::npos;
}

// Sixteen digits exactly, four bits each for a 64-bit sum; a shorter text with its leading zeros
// dropped is refused.
bool IsChecksum(std::string_view text) {
    return text.size() == 16 && text.find_first_not_of(kHexDigits) == std::string_view::npos;
}

// Splits at white space, a run of it counting once. Paths with blanks survive because they are
// written in hex, and an empty field simply vanishes, so ParseManifest notices it by the number of
// words.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Sets kind only on a match; ParseManifest relies on the result, not on kind, to tell an unknown
// word.
bool KindNamed(const std::string& name, ManifestKind& kind) {
    for (const KindName& entry : kKindNames) {
        if (name == entry.name) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

// Tests whole steps between separators: "/a/../b" is split into "", "a" and "..", and is caught at
// the third, while "/a..b" passes. Empty steps, as from a leading separator, are let through. The
// key must use the given separator.
bool HasUpStep(const std::string& key, char separator) {
    for (std::size_t start = 0; start <= key.size();) {
        std::size_t end = key.find(separator, start);
        if (end == std::string::npos) end = key.size();
        const std::string_view step(key.data() + start, end - start);
        if (step == "." || step == "..") return true;
        start = end + 1;
    }
    return false;
}

// inner is outer or lies below it, by spelling.
bool IsWithin(const std::string& inner, const std::string& outer, PathStyle style) {
    const char separator = style == PathStyle::Windows ? '\\' : '/';
    const std::string innerKey = FileKey(inner, style), outerKey = FileKey(outer, style);
    // The equal case comes first because the prefix test below asks for a separator after outer,
    // which inner lacks when both are the same folder.
    if (innerKey == outerKey) return true;
    // The added separator keeps "/srv/app2" from counting as inside "/srv/app". An outer that
    // already ends in one, such as "/", is used as it is, or the prefix would become "//" and
    // match nothing. The outer key must not be empty, since its last character is read.
    return innerKey.rfind(outerKey.back() == separator ? outerKey : outerKey + separator, 0) == 0;
}

bool SameFile(const std::string& a, const std::string& b, PathStyle style) { return FileKey(a, style) == FileKey(b, style); }

// 64-bit FNV-1a, as the journal's checksum, over a file read in pieces.
class StreamedChecksum {
public:
    // May be called any number of times: the hash carries over, so how the file is cut into pieces
    // does not change the result. Bytes are taken as unsigned, or those from 0x80 up would be
    // sign-extended before the XOR.
    void Add(std::string_view bytes) {
        for (unsigned char c : bytes) {
            hash_ ^= c;
            hash_ *= 0x100000001b3ull;
        }
    }
    // Goes from the top four bits (shift 60) down to the lowest (shift 0), which gives 16 digits
    // with leading zeros kept, the form IsChecksum asks for.
    std::string Text() const {
        std::string hex;
        for (int shift = 60; shift >= 0; shift -= 4) hex.push_back(kHexDigits[(hash_ >> shift) & 15]);
        return hex;
    }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

}  // namespace

std::string_view NameOf(ManifestKind kind) {
    for (const KindName& entry : kKindNames) {
        if (entry.kind == kind) return entry.name;
    }
    return "file";
}

bool IsLinkKind(ManifestKind kind) { return kind == ManifestKind::Link || kind == ManifestKind::Enabled; }

// Keeps at most one entry for a path, which ParseManifest demands on the next load. The replaced
// entry moves to the end, so a folder recorded again can stand after folders inside it;
// FoldersInnermostFirst copes with that order.
void Manifest::Add(ManifestEntry entry) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const ManifestEntry& old) { return old.path == entry.path; }),
                  entries.end());
    entries.push_back(std::move(entry));
}

// Compared by exact spelling; the order in which folders were first used is kept.
void Manifest::AddInstallationDirectory(const std::string& folder) {
    if (std::find(installationDirectories.begin(), installationDirectories.end(), folder) ==
        installationDirectories.end()) {
        installationDirectories.push_back(folder);
    }
}

// Writes the header, the root, the installation folders and the entries, then a sum over all of
// these. ParseManifest takes exactly this form, so the two have to change together.
std::string ManifestText(const Manifest& manifest) {
    std::string text = std::string(kManifestHeader) + "\nroot " + Hex(manifest.rootDirectory) + "\n";
    for (const std::string& folder : manifest.installationDirectories) text += "installation " + Hex(folder) + "\n";
    for (const ManifestEntry& entry : manifest.entries) {
        text += std::string(NameOf(entry.kind)) + " " + Hex(entry.path);
        // A link's target is free text and goes in hex like a path; a file's checksum is already a
        // single plain word. A folder has no third word, and the parser tells the forms apart by
        // that count.
        if (entry.kind != ManifestKind::Folder) text += " " + (IsLinkKind(entry.kind) ? Hex(entry.placed) : entry.placed);
        text += "\n";
    }
    // The sum covers everything up to and including the line break before "sum"; the closing "end"
    // line shows that the text was not cut short after it.
    return text + "sum " + JournalChecksum(text) + "\nend\n";
}

// Checks the sum before reading any line, then accepts each line only in a form ManifestText
// writes. It judges the text alone; whether the paths are acceptable is left to ManifestProblem.
ParsedManifest ParseManifest(std::string_view text) {
    ParsedManifest parsed;
    Manifest& manifest = parsed.manifest;
    // The last such line is taken, and the whole rest of the text must equal the expected ending,
    // so extra bytes after "end" are refused too. The part that is hashed keeps its final line
    // break, as in ManifestText.
    const std::size_t sumAt = text.rfind("\nsum ");
    if (sumAt == std::string_view::npos ||
        text.substr(sumAt + 1) != "sum " + JournalChecksum(text.substr(0, sumAt + 1)) + "\nend\n") {
        parsed.error = "its checksum does not match its lines (cut short, or edited)";
        return parsed;
    }
    std::istringstream lines{std::string(text.substr(0, sumAt + 1))};
    std::string line;
    if (!std::getline(lines, line) || line != kManifestHeader) {
        parsed.error = "line 1 is not \"" + std::string(kManifestHeader) + "\"";
        return parsed;
    }
    bool hasRoot = false;
    for (int number = 2; std::getline(lines, line); ++number) {
        const std::vector<std::string> w = Words(line);
        const std::string at = "line " + std::to_string(number) + ": ";
        ManifestKind kind{};
        std::string path, placed;
        if (w.size() == 2 && w[0] == "root" && !hasRoot && UnhexPath(w[1], path)) {
            manifest.rootDirectory = path;
            hasRoot = true;
        } else if (w.size() == 2 && w[0] == "installation" && UnhexPath(w[1], path)) {
            manifest.installationDirectories.push_back(path);
        } else if (w.size() == 2 && KindNamed(w[0], kind) && kind == ManifestKind::Folder && UnhexPath(w[1], path)) {
            manifest.entries.push_back({kind, path, {}});
        } else if (w.size() == 3 && KindNamed(w[0], kind) && kind != ManifestKind::Folder && UnhexPath(w[1], path) &&
                   (IsLinkKind(kind) ? UnhexPath(w[2], placed) : IsChecksum(placed = w[2]))) {
            manifest.entries.push_back({kind, path, placed});
        } else {
            parsed.error = at + "not a line of a manifest";
            return parsed;
        }
        // Each path once: a later run's entry replaces the earlier one's as it is added.
        const std::size_t same = std::count_if(manifest.entries.begin(), manifest.entries.end(),
                                               [&](const ManifestEntry& e) { return e.path == path; });
        // The entry just added counts itself, so 1 is normal and 2 means a repeat. A root or
        // installation line may share its path with one folder entry without tripping this.
        if (same > 1) {
            parsed.error = at + "names " + path + " a second time";
            return parsed;
        }
    }
    if (!hasRoot || manifest.installationDirectories.empty()) {
        // The manifest stays filled in beside this error, so a caller has to look at error before
        // using it.
        parsed.error = "it names no root or no installation folder";
    }
    return parsed;
}

// Decides whether each path is one an installation could have placed, given the manifest's own
// root and installation folders. Returns an empty text, or the first objection. The folders are
// checked first because the entries are then measured against them.
std::string ManifestProblem(const Manifest& manifest, PathStyle style) {
    const char separator = style == PathStyle::Windows ? '\\' : '/';
    std::vector<std::string> folders = manifest.installationDirectories;
    folders.push_back(manifest.rootDirectory);
    for (const std::string& folder : folders) {
        if (!IsAbsolutePath(folder, style) || HasUpStep(FileKey(folder, style), separator)) {
            return "the folder " + folder + " is not an absolute path without . or ..";
        }
    }
    // The site's data, the journal and the manifest itself are never an entry: a purge or nothing
    // removes the first, and the run itself the others.
    std::vector<std::string> never = ConfigBackupNames(JoinPath(manifest.rootDirectory, kConfigName, style));
    for (const char* name : {kConfigName, kPasswordName, kJournalName, kManifestName}) {
        never.push_back(JoinPath(manifest.rootDirectory, name, style));
    }
    // Only direct children count: with the folder "/srv/app", "/srv/app/x" passes and
    // "/srv/app/lib/x" does not, unless "/srv/app/lib" is itself in the list.
    auto inOneOf = [&](const std::string& path, const std::vector<std::string>& candidates) {
        const std::string parent = ParentOf(path, style);
        return std::any_of(candidates.begin(), candidates.end(),
                           [&](const std::string& folder) { return SameFile(parent, folder, style); });
    };
    for (const ManifestEntry& entry : manifest.entries) {
        const std::string& path = entry.path;
        const std::string names = "it names " + path + " as " + std::string(NameOf(entry.kind)) + ", ";
        if (!IsAbsolutePath(path, style) || HasUpStep(FileKey(path, style), separator)) {
            return names + "which is not an absolute path without . or ..";
        }
        // Compared by file key rather than by raw text, the same way the places are compared
        // below.
        if (std::any_of(never.begin(), never.end(), [&](const std::string& n) { return SameFile(n, path, style); })) {
            return names + "which no installation places";
        }
        bool where = true;
        switch (entry.kind) {
            case ManifestKind::File: where = inOneOf(path, folders); break;
            case ManifestKind::Link: where = inOneOf(path, manifest.installationDirectories); break;
            // The test runs upwards: the entry must be one of the folders or lie above one, as
            // folders made on the way to them do. For the root "/srv/app", "/srv" passes and
            // "/srv/app/cache" does not.
            case ManifestKind::Folder:
                where = std::any_of(folders.begin(), folders.end(),
                                    [&](const std::string& folder) { return IsWithin(folder, path, style); });
                break;
            // No folder of the manifest bounds these kinds, so the checks before the switch are
            // the ones that apply to them.
            case ManifestKind::WebConfig:
            case ManifestKind::Unit:
            case ManifestKind::Enabled: break;
        }
        if (!where) return names + "which no installation into " + manifest.rootDirectory + " places there";
    }
    return {};
}

// Gives an order in which each folder comes before those that contain it, so that it can be
// removed before them.
std::vector<std::string> FoldersInnermostFirst(const Manifest& manifest, PathStyle style) {
    std::vector<std::string> folders;
    // Made outermost first, so taken the other way round; a folder a later run made inside an
    // earlier run's goes before it all the same.
    for (auto entry = manifest.entries.rbegin(); entry != manifest.entries.rend(); ++entry) {
        if (entry->kind != ManifestKind::Folder) continue;
        // Inserting before the first listed folder that contains this one keeps the order whatever
        // the entries' sequence. With entries "/a/b", "/a" (the second recorded again later), "/a"
        // is listed first and "/a/b" then goes in front of it.
        auto outer = std::find_if(folders.begin(), folders.end(),
                                  [&](const std::string& folder) { return IsWithin(entry->path, folder, style); });
        folders.insert(outer, entry->path);
    }
    return folders;
}

// Files and links come first, both as "file", then the folders innermost first, so someone
// removing from top to bottom meets a folder after the listed things inside it.
std::string ManifestFileList(const Manifest& manifest) {
    std::string text;
    for (const ManifestEntry& entry : manifest.entries) {
        if (entry.kind != ManifestKind::Folder) text += "file " + entry.path + "\n";
    }
    for (const std::string& folder : FoldersInnermostFirst(manifest, os::NativePathStyle())) {
        text += "folder " + folder + "\n";
    }
    return text;
}

std::string ManifestPath(const std::string& rootDirectory) {
    return JoinPath(rootDirectory, kManifestName, os::NativePathStyle());
}

// No manifest is no error: found stays false and the result holds just the root, ready for a first
// installation. On a refusal, error is set and the manifest read is not handed over, so the caller
// still sees only the root.
LoadedManifest LoadManifest(const std::string& rootDirectory) {
    LoadedManifest loaded;
    loaded.manifest.rootDirectory = rootDirectory;
    const std::string path = ManifestPath(rootDirectory);
    // Both answers are needed: a path that yields no metadata but is not plainly missing goes on
    // to the checks below instead of passing for a first installation, whose new manifest would
    // replace the old.
    if (!os::MetadataOf(path) && os::KindOf(path) == os::PathKind::Missing) return loaded;
    loaded.found = true;
    const std::string leftAlone = "; it is left as it is: move it away if no installation of this user's wrote it";
    // Asked before the content is read, so that nothing another user wrote is parsed.
    if (std::string untrusted = os::NotWrittenByThisUser(path); !untrusted.empty()) {
        loaded.error = "the manifest " + path + " is not one this user wrote (" + untrusted + ")" + leftAlone;
        return loaded;
    }
    os::ReadResult read = os::ReadWholeFile(path);
    if (read.error != 0) {
        loaded.error = "cannot read the manifest " + path + ": " + os::ErrorText(read.error);
        return loaded;
    }
    ParsedManifest parsed = ParseManifest(read.bytes);
    if (!parsed.error.empty()) {
        loaded.error = "the manifest " + path + " is not as this program writes it: " + parsed.error + leftAlone;
        return loaded;
    }
    // Its root is where it lies: a manifest copied from another installation is not this one's.
    if (!SameFile(parsed.manifest.rootDirectory, rootDirectory, os::NativePathStyle())) {
        loaded.error = "the manifest " + path + " is that of an installation into " + parsed.manifest.rootDirectory +
                       leftAlone;
        return loaded;
    }
    if (std::string problem = ManifestProblem(parsed.manifest, os::NativePathStyle()); !problem.empty()) {
        loaded.error = "the manifest " + path + " is not one to obey: " + problem + leftAlone;
        return loaded;
    }
    loaded.manifest = std::move(parsed.manifest);
    return loaded;
}

// Records what is on disk now, not what the plan meant to place, and returns why when the thing
// there is not of the expected kind. On a problem, entry holds the kind and path but must not be
// recorded.
Problem DescribePlaced(ManifestKind kind, const std::string& path, ManifestEntry& entry) {
    entry = {kind, path, {}};
    std::optional<os::FileMetadata> metadata = os::MetadataOf(path);
    if (!metadata) {
        return os::KindOf(path) == os::PathKind::Missing ? "it is not there" : "it cannot be looked at";
    }
    if (kind == ManifestKind::Folder) {
        return !metadata->isLink && os::KindOf(path) == os::PathKind::Directory ? std::string() : "it is no folder now";
    }
    if (IsLinkKind(kind)) {
        if (!metadata->isLink) return "it is no link now";
        // The target is kept as text; whether it leads anywhere is not looked at.
        entry.placed = metadata->linkTarget;
        return {};
    }
    // A link in the file's place is refused even if it leads to a regular file, since the checksum
    // would be that of another file.
    if (metadata->isLink) return "it is a link now";
    if (os::KindOf(path) != os::PathKind::File) return "it is no file now";
    os::FileReader reader(path);
    if (reader.error() != 0) return "cannot read it: " + os::ErrorText(reader.error());
    StreamedChecksum sum;
    for (std::string piece;;) {
        // Pieces of at most 64 KiB (1 << 16 bytes) keep the memory needed independent of the
        // file's size; an empty piece without an error is the end.
        if (int error = reader.ReadPiece(piece, 1 << 16)) return "cannot read it: " + os::ErrorText(error);
        if (piece.empty()) break;
        sum.Add(piece);
    }
    entry.placed = sum.Text();
    return {};
}

// Refuses a plan that would write one of its own files over the manifest, and a manifest that is
// there but cannot be used. A missing one passes.
Problem CheckManifest(const InstallPlan& plan) {
    if (!kKeepsManifest) return {};
    const std::string path = ManifestPath(plan.rootDirectory);
    for (const std::string& target : plan.TargetFiles()) {
        if (SameFile(target, path, os::NativePathStyle())) {
            return target + " is where kavrel-install keeps what the installations placed: choose another name";
        }
    }
    return LoadManifest(plan.rootDirectory).error;
}

Problem ManifestUpdate::Begin(const InstallPlan& plan, std::vector<std::string>& targets) {
    if (!kKeepsManifest) return {};
    LoadedManifest loaded = LoadManifest(plan.rootDirectory);
    if (!loaded.error.empty()) return loaded.error;
    manifest_ = std::move(loaded.manifest);
    targets.push_back(ManifestPath(plan.rootDirectory));
    // Set last, so that after a failed load, or where no manifest is kept, Finish leaves the disk
    // alone.
    begun_ = true;
    return {};
}

// Call it once everything planned is in place, since a planned file, link or folder that is
// missing is an error. Entries of earlier runs that this plan does not name stay as they were
// loaded.
Problem ManifestUpdate::Finish(const InstallPlan& plan, std::vector<std::string>& steps) {
    if (!begun_) return {};
    std::vector<ManifestEntry> placed;
    for (const PlacedScript& script : plan.scripts) placed.push_back({ManifestKind::File, script.destination, {}});
    placed.push_back({ManifestKind::File, plan.bootstrapPath, {}});
    placed.push_back({ManifestKind::File, plan.summaryPath, {}});
    if (plan.webServer) {
        placed.push_back({ManifestKind::WebConfig, plan.webServer->configPath, {}});
        if (!plan.webServer->linkPath.empty()) placed.push_back({ManifestKind::Link, plan.webServer->linkPath, {}});
    }
    placed.insert(placed.end(), added_.begin(), added_.end());
    for (const std::string& folder : plan.foldersToMake) placed.push_back({ManifestKind::Folder, folder, {}});
    manifest_.AddInstallationDirectory(plan.installationDirectory);
    const std::string path = ManifestPath(plan.rootDirectory);
    for (const ManifestEntry& wanted : placed) {
        ManifestEntry entry;
        // Returning here leaves the manifest on disk untouched: entries are gathered in memory,
        // and the file is written after all have been described.
        if (Problem why = DescribePlaced(wanted.kind, wanted.path, entry)) {
            return "record " + wanted.path + " in the manifest " + path + ": " + why.Reason();
        }
        manifest_.Add(std::move(entry));
    }
    if (std::string problem = ManifestProblem(manifest_, os::NativePathStyle()); !problem.empty()) {
        return "record what was placed in the manifest " + path + ": " + problem;
    }
    {
        // What it names is nobody else's business, and nobody else's to change.
        os::PrivateCreation privately;
        if (int error = os::ReplaceFileContent(path, ManifestText(manifest_))) {
            return "write the manifest " + path + ": " + os::ErrorText(error);
        }
    }
    // Sets the mode outright, whatever the replacement left; a failure here fails the step
    // although the content is already written.
    if (int error = os::SetFileMode(path, 0600)) return "give the manifest " + path + " its mode: " + os::ErrorText(error);
    steps.push_back("recorded what the installations into " + plan.rootDirectory + " placed in " + path);
    const std::string registry = SitesRegistryPath();
    if (!registry.empty()) {
        // Not noting the site is said, not undone: the registry only helps the package's removal.
        Problem why = NoteSite(registry, plan.rootDirectory);
        steps.push_back(!why ? "noted the site " + plan.rootDirectory + " in " + registry
                             : "could not note the site in " + registry + " (removing the package will not "
                               "name it): " + why.Reason());
    }
    return {};
}

// With a manifest, the list covers what all recorded installations into this root placed, not just
// this plan. A failure on that way is printed and the result is still kInstalled; without a path
// or a manifest to keep, WriteFileList decides the result.
int WriteInstalledFileList(const std::string& path, const InstallPlan& plan, std::ostream& err) {
    if (path.empty() || !kKeepsManifest) return WriteFileList(path, plan, err);
    LoadedManifest loaded = LoadManifest(plan.rootDirectory);
    std::string failure = !loaded.error.empty() ? loaded.error
                          : !loaded.found       ? "there is no manifest " + ManifestPath(plan.rootDirectory)
                                                : std::string();
    if (failure.empty()) {
        if (int error = os::ReplaceFileContent(path, ManifestFileList(loaded.manifest))) {
            failure = os::ErrorText(error);
        } else {
            // On the disk when the run ends; a folder that cannot be flushed loses nothing yet (the
            // list is whole once written), so its failure is not reported.
            static_cast<void>(os::FlushFolderOf(path));
        }
    }
    // Installed either way: the list is a by-product, and its failure is said, not undone.
    if (!failure.empty()) {
        err << "kavrel-install: installed, but the list of installed files could not be written to " << path << ": "
            << failure << '\n';
    }
    return kInstalled;
}

namespace {

// The Debian package's kavrel-install, and where it keeps its registry.
constexpr const char* kPackageProgramDirectory = "/usr/bin/";
constexpr const char* kPackageRegistry = "/var/lib/kavrel/sites";

}  // namespace

// A path given in the environment wins before the platform, user or program folder is looked at.
// An empty result means that no registry is kept, and Finish then skips the note.
std::string SitesRegistryPath() {
    if (std::optional<std::string> given = os::EnvironmentVariable("KAVREL_SITES_REGISTRY")) return *given;
#ifdef _WIN32
    return {};
#else
    // An installation by a user, or by a copy of the program elsewhere, is not the package's.
    if (::geteuid() != 0 || os::ProgramDirectory() != kPackageProgramDirectory) return {};
    return kPackageRegistry;
#endif
}

// Adds the root as one line of the registry, making its folder when missing. The lock lasts until
// the function returns and so spans both the read and the rewrite; otherwise two runs could read
// the same list and the later write would drop the other's site.
Problem NoteSite(const std::string& registry, const std::string& rootDirectory) {
    if (rootDirectory.find('\n') != std::string::npos) return "its RootDirectory holds a line break";
    const std::string folder = ParentOf(registry, os::NativePathStyle());
    if (os::KindOf(folder) == os::PathKind::Missing) {
        if (int error = os::MakeDirectory(folder)) return "cannot make " + folder + ": " + os::ErrorText(error);
    }
    // Runs into other roots note theirs too: one at a time rewrites the list.
    os::TargetLock lock;
    int error = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Only a lock held elsewhere is waited for, any other error ends the loop at once. With 20 ms
    // between tries and a 10 s limit, that is about 500 attempts at most, and at least one.
    while (!(lock = os::TargetLock::Acquire(folder, error)) && error == os::TargetLock::kHeldElsewhere &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!lock) return "cannot lock " + folder + (error == os::TargetLock::kHeldElsewhere ? std::string(": held by another run")
                                                                                          : ": " + os::ErrorText(error));
    os::ReadResult read = os::ReadWholeFile(registry);
    // A missing registry is an empty list, but one that is there and unreadable must stop here:
    // going on would replace it with this site alone.
    if (read.error != 0 && os::KindOf(registry) != os::PathKind::Missing) {
        return "cannot read it: " + os::ErrorText(read.error);
    }
    std::string text = read.error == 0 ? read.bytes : std::string();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Already noted, so nothing is rewritten. The match is by exact spelling.
        if (line == rootDirectory) return {};
    }
    // Without this, a last line lacking its line break would run into the new one: "/srv/a" and
    // "/srv/b" would become "/srv/a/srv/b".
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += rootDirectory + "\n";
    if (int written = os::ReplaceFileContent(registry, text)) return "cannot write it: " + os::ErrorText(written);
    // No journal covers the registry: it reaches the disk here, or the package's removal may not
    // name the site. A flush that fails leaves it to the system's own write-back: the site is
    // noted either way, and the registry only helps the package's removal.
    static_cast<void>(os::FlushFolderOf(registry));
    return {};
}

}  // namespace kavrel::host
