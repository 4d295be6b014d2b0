// kavrel-files: KavrelSetup.exe's record of what it placed, kept beside its uninstall entry.
//   kavrel-files record KEY LIST COPY [FOLDER...]
//       adds the files and folders of LIST ("file PATH" / "folder PATH" lines) to the record in
//       HKLM\KEY, each file with the SHA-256 of its bytes now, and the FOLDERs (the program
//       folder, InstallationDirectory, RootDirectory) to the folders its entries may lie in;
//       a "replaced BACKUP<TAB>PATH" line whose old bytes (in BACKUP) were not a file an earlier
//       installation placed is a file of someone else's: it is kept as PATH.kavrel-N, which the
//       uninstaller gives its name back; writes the readable copy COPY
//   kavrel-files remove KEY [COPY]
//       removes the readable copy COPY (when it lies in the recorded folders) and every recorded file that is still as placed and lies in the recorded folders,
//       then the recorded folders that are empty; names each one it leaves, and why
// Exit status: 0 done (remove: files it left are named, not failures); 1 the record could not
// be written, or a file not removed; 2 no record to trust.
// The package and its uninstaller carry their own copy and run it from their temporary folder:
// it is never one of the files the program folder holds, which others may be able to replace.
#include <windows.h>

#include <iostream>
#include <string>

#include "file_record.h"
#include "os/error_text.h"
#include "os/file_system.h"

namespace {

using namespace kavrel::installer;
namespace os = kavrel::os;

constexpr const char* kValue = "InstalledFiles";

// The 32-bit view, as the 32-bit package writes its uninstall entry.
constexpr REGSAM kView = KEY_WOW64_32KEY;

std::optional<std::string> ReadRecordValue(const std::string& key, std::string& why) {
    HKEY handle;
    LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | kView, &handle);
    if (opened != ERROR_SUCCESS) {
        why = os::ErrorText(int(opened));
        return std::nullopt;
    }
    DWORD type = 0;
    DWORD size = 0;
    LONG queried = RegQueryValueExA(handle, kValue, nullptr, &type, nullptr, &size);
    std::string text(size, '\0');
    if (queried == ERROR_SUCCESS) {
        queried = RegQueryValueExA(handle, kValue, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
    }
    RegCloseKey(handle);
    if (queried != ERROR_SUCCESS) {
        why = os::ErrorText(int(queried));
        return std::nullopt;
    }
    if (type != REG_SZ) {
        why = "it is not a string value";
        return std::nullopt;
    }
    text.resize(size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

int WriteRecordValue(const std::string& key, const std::string& text) {
    HKEY handle;
    LONG made = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | kView, nullptr,
                                &handle, nullptr);
    if (made != ERROR_SUCCESS) return int(made);
    LONG set = RegSetValueExA(handle, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              DWORD(text.size() + 1));
    RegCloseKey(handle);
    return int(set);
}

FileState Look(const std::string& path) {
    switch (os::KindOf(path)) {
    case os::PathKind::Missing: return {FileState::Missing, {}};
    case os::PathKind::File: break;
    case os::PathKind::Directory:
    case os::PathKind::Other: return {FileState::NotAFile, {}};
    case os::PathKind::Unknown: return {FileState::Unreadable, {}};
    }
    os::ReadResult read = os::ReadWholeFile(path);
    if (read.error != 0) return {FileState::Unreadable, {}};
    return {FileState::File, Sha256Hex(read.bytes)};
}

// The old bytes of path (in backup), unless an earlier installation placed them: kept beside it.
void KeepReplaced(const FileRecord& earlier, const std::string& path, const std::string& backup, FileRecord& record) {
    os::ReadResult old = os::ReadWholeFile(backup);
    if (old.error != 0) {
        std::cerr << "kavrel-files: cannot read the copy " << backup << " of the file that was at " << path << ": "
                  << os::ErrorText(old.error) << '\n';
        return;
    }
    std::string hash = Sha256Hex(old.bytes);
    for (const RecordedEntry& entry : earlier.entries) {
        if (entry.kind == EntryKind::File && entry.hash == hash && ComparablePath(entry.path) == ComparablePath(path)) return;
    }
    std::string kept = KeptName(path, [](const std::string& name) { return os::KindOf(name) != os::PathKind::Missing; });
    int error = os::ReplaceFileContent(kept, old.bytes);
    if (error != 0) {
        std::cerr << "kavrel-files: cannot keep the file that was at " << path << " as " << kept << ": "
                  << os::ErrorText(error) << '\n';
        return;
    }
    std::cout << "kept the file that was at " << path << " before as " << kept << '\n';
    record.Add({EntryKind::Kept, kept, hash, path});
}

int Record(const std::string& key, const std::string& listPath, const std::string& copyPath, int folderCount,
           char** folders) {
    os::ReadResult list = os::ReadWholeFile(listPath);
    if (list.error != 0) {
        std::cerr << "kavrel-files: cannot read " << listPath << ": " << os::ErrorText(list.error) << '\n';
        return 1;
    }
    // What the earlier installations recorded stays recorded as they placed it; a record that
    // cannot be trusted is started afresh rather than carried on.
    FileRecord record;
    std::string why;
    if (std::optional<std::string> earlier = ReadRecordValue(key, why)) {
        ParsedRecord parsed = ParseRecord(*earlier);
        if (parsed.error.empty()) {
            record = parsed.record;
        } else {
            std::cerr << "kavrel-files: the earlier record of installed files is not as written (" << parsed.error
                      << "); it is replaced by this installation's\n";
        }
    }
    const FileRecord earlier = record;
    for (int n = 0; n < folderCount; ++n) record.AddWithin(folders[n]);
    for (RecordedEntry entry : ParseFileList(list.bytes)) {
        if (!entry.original.empty()) {
            KeepReplaced(earlier, entry.path, entry.original, record);
            entry.original.clear();
        }
        if (entry.kind == EntryKind::File) {
            FileState state = Look(entry.path);
            // A file listed but not there (or not readable) is not recorded: nothing of it to remove.
            if (state.kind != FileState::File) continue;
            entry.hash = state.hash;
        }
        record.Add(entry);
    }
    int error = WriteRecordValue(key, RecordText(record));
    if (error != 0) {
        std::cerr << "kavrel-files: cannot record the installed files in HKLM\\" << key << ": " << os::ErrorText(error)
                  << '\n';
        return 1;
    }
    error = os::ReplaceFileContent(copyPath, FileListText(record));
    if (error != 0) {
        std::cerr << "kavrel-files: cannot write the list of installed files " << copyPath << ": "
                  << os::ErrorText(error) << '\n';
    }
    return 0;
}

int Remove(const std::string& key, const std::string& copyPath) {
    std::string why;
    std::optional<std::string> text = ReadRecordValue(key, why);
    if (!text) {
        std::cerr << "kavrel-files: no record of the installed files in HKLM\\" << key << " (" << why
                  << "); nothing was removed\n";
        return 2;
    }
    ParsedRecord parsed = ParseRecord(*text);
    if (!parsed.error.empty()) {
        std::cerr << "kavrel-files: the record of the installed files in HKLM\\" << key << " is not as written ("
                  << parsed.error << "); nothing was removed\n";
        return 2;
    }
    int status = 0;
    int removed = 0;
    // The copy was never as placed for long (each installation rewrites it): it goes whatever it
    // holds, but only from where the record says the installation is.
    if (!copyPath.empty()) {
        bool inside = false;
        for (const std::string& folder : parsed.record.within) inside = inside || LiesWithin(copyPath, folder);
        // The list is a readable copy of the record only: one that cannot be removed misleads no
        // later removal, which goes by the record, so its failure is not reported.
        if (inside && !IsSiteData(copyPath) && os::KindOf(copyPath) == os::PathKind::File) {
            static_cast<void>(os::RemoveFile(copyPath));
        }
    }
    for (const RemovalDecision& step : DecideRemoval(parsed.record, Look)) {
        const std::string& path = step.entry.path;
        if (step.entry.kind == EntryKind::Kept) {
            const std::string& original = step.entry.original;
            if (!step.remove) {
                if (!step.why.empty()) std::cout << "left " << path << ": " << step.why << '\n';
            } else if (os::KindOf(original) != os::PathKind::Missing) {
                std::cout << "left " << path << ": " << original << " is there again\n";
            } else if (int error = os::MoveToFreeName(path, original); error != 0) {
                std::cerr << "kavrel-files: cannot put back " << original << " from " << path << ": "
                          << os::ErrorText(error) << '\n';
                status = 1;
            } else {
                std::cout << "put back " << original << " (kept as " << path << ")\n";
            }
            continue;
        }
        if (step.entry.kind == EntryKind::Folder) {
            // a folder that still holds something (the site's data, the user's files) stays, quietly
            if (step.remove) static_cast<void>(os::RemoveEmptyDirectory(path));
            else std::cout << "left the folder " << path << ": " << step.why << '\n';
            continue;
        }
        if (!step.remove) {
            if (!step.why.empty()) std::cout << "left " << path << ": " << step.why << '\n';
            continue;
        }
        int error = os::RemoveFile(path);
        if (error == 0) {
            ++removed;
        } else {
            std::cerr << "kavrel-files: cannot remove " << path << ": " << os::ErrorText(error) << '\n';
            status = 1;
        }
    }
    std::cout << "removed " << removed << " installed files\n";
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "record" && argc >= 5) return Record(argv[2], argv[3], argv[4], argc - 5, argv + 5);
    if (command == "remove" && (argc == 3 || argc == 4)) return Remove(argv[2], argc == 4 ? argv[3] : "");
    std::cerr << "usage: kavrel-files record KEY LIST COPY [FOLDER...] | kavrel-files remove KEY [COPY]\n";
    return 2;
}
