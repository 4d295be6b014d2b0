/*
 * Keeps the list of placed files and folders, turns it into text and back, and decides for each
 * entry whether an uninstallation may take it away. Paths are matched through ComparablePath and
 * contents through Sha256Hex, so a change to either alters which entries count as the same or as
 * unchanged. RecordText and ParseRecord are a pair and must change together, while ParseFileList
 * reads a looser list that has no hashes. DecideRemoval learns the present state of a file from
 * its look callback; FileListText calls it too, just to borrow its order. No state is kept between
 * calls.
 */
#include "file_record.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kavrel::installer {

namespace {

// One constant for each round of Compress. A changed value changes the hashes, and entries
// recorded before would no longer match their files.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie between 1 and 31: a shift by 32, which n = 0 would cause, is undefined for a 32-bit
// value.
std::uint32_t Rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes one block of exactly 64 bytes into state. Each call builds on the state the previous one
// left, so blocks must come in message order. The sums rely on unsigned arithmetic wrapping at 32
// bits.
void Compress(std::array<std::uint32_t, 8>& state, const unsigned char* block) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        // The first byte is the highest: 61 62 63 80 (hex) becomes 0x61626380. The casts come
        // before the shifts because a byte would otherwise be promoted to signed int, which a
        // shift by 24 can overflow.
        w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
               std::uint32_t(block[4 * i + 2]) << 8 | std::uint32_t(block[4 * i + 3]);
    }
    // Each further word is made from words 2, 7, 15 and 16 places back, so the first 16 must be
    // filled before this loop.
    for (int i = 16; i < 64; ++i) {
        std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::array<std::uint32_t, 8> v = state;
    for (int i = 0; i < 64; ++i) {
        std::uint32_t s1 = Rotate(v[4], 6) ^ Rotate(v[4], 11) ^ Rotate(v[4], 25);
        std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        std::uint32_t t1 = v[7] + s1 + choice + kRound[i] + w[i];
        std::uint32_t s0 = Rotate(v[0], 2) ^ Rotate(v[0], 13) ^ Rotate(v[0], 22);
        std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        std::uint32_t t2 = s0 + majority;
        // The right side is built completely from the old v before it is assigned, so the shift by
        // one place needs no temporaries.
        v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (int i = 0; i < 8; ++i) state[i] += v[i];
}

// Changes just A to Z, whatever the locale; other bytes, including those of accented letters, pass
// through as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SamePath(std::string_view a, std::string_view b) { return ComparablePath(a) == ComparablePath(b); }

// Upper-case digits are refused, because hashes are later compared as plain strings with the
// lower-case output of Sha256Hex.
bool IsHex64(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The lines of text without their CR LF or LF.
std::vector<std::string_view> Lines(std::string_view text) {
    // The views point into text, which must outlive them. A blank line gives an empty view, but a
    // line break at the very end adds none: "a\r\nb\n" gives "a" and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Without this break end + 1 would wrap to 0, nothing would be removed from text and the
        // loop would not end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Counts separators in the comparable form, so spelling does not matter: C:/App//bin gives 2 and
// C:\App gives 1. A folder therefore has a smaller depth than what lies in it.
std::size_t Depth(const std::string& path) {
    std::string comparable = ComparablePath(path);
    return std::size_t(std::count(comparable.begin(), comparable.end(), '\\'));
}

// Written by RecordText and demanded by ParseRecord; changing it makes records already stored
// unreadable.
constexpr std::string_view kHeader = "kavrel-installed-files 1";

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
    std::array<std::uint32_t, 8> state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // Rounds down to full blocks: 150 bytes give 128 here and leave 22 for the tail.
    std::size_t whole = bytes.size() / 64 * 64;
    for (std::size_t at = 0; at < whole; at += 64) Compress(state, reinterpret_cast<const unsigned char*>(bytes.data() + at));
    // The rest, 0x80, zeros and the length in bits: one block or two.
    unsigned char tail[128] = {};
    std::size_t rest = bytes.size() - whole;
    std::copy(bytes.begin() + whole, bytes.end(), tail);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8 length bytes must fit behind the rest: 55 + 1 + 8 is exactly 64,
    // while a rest of 56 needs a second block. Empty input still makes one block.
    std::size_t tailSize = rest < 56 ? 64 : 128;
    std::uint64_t bits = std::uint64_t(bytes.size()) * 8;
    // Stores the length with its highest byte first, at the very end of the last block; for 3
    // bytes that is 24 in the last place.
    for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = (unsigned char)(bits >> (8 * i));
    for (std::size_t at = 0; at < tailSize; at += 64) Compress(state, tail + at);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint32_t word : state) {
        // Takes the top four bits first and keeps leading zeros, so eight words give 64 digits
        // every time.
        for (int shift = 28; shift >= 0; shift -= 4) hex += digits[(word >> shift) & 0xF];
    }
    return hex;
}

void FileRecord::Add(RecordedEntry entry) {
    // The kind is part of the match, so a File and a Kept entry may share a path. The lambda
    // refers to entry, which is why entry is moved from only at the end.
    auto same = [&](const RecordedEntry& other) { return other.kind == entry.kind && SamePath(other.path, entry.path); };
    if (entry.kind == EntryKind::Folder) {
        if (std::any_of(entries.begin(), entries.end(), same)) return;
    } else {
        // The old entry must go because its hash describes bytes that have since been replaced.
        entries.erase(std::remove_if(entries.begin(), entries.end(), same), entries.end());
    }
    entries.push_back(std::move(entry));
}

void FileRecord::AddWithin(const std::string& folder) {
    // An empty folder would be written as "within " with nothing after it, and ParseRecord would
    // then refuse the whole record.
    if (folder.empty()) return;
    for (const std::string& known : within) {
        if (SamePath(known, folder)) return;
    }
    within.push_back(folder);
}

// Entries are written in their stored order, which DecideRemoval later follows for files. The hash
// has a fixed length and stands before the path, so paths with blanks need no quoting.
std::string RecordText(const FileRecord& record) {
    std::string text = std::string(kHeader) + "\n";
    for (const std::string& folder : record.within) text += "within " + folder + "\n";
    for (const RecordedEntry& entry : record.entries) {
        if (entry.kind == EntryKind::File) {
            text += "file " + entry.hash + " " + entry.path + "\n";
        } else if (entry.kind == EntryKind::Kept) {
            // A tab parts the two names since either may hold blanks, and a Windows file name
            // cannot hold a tab.
            text += "kept " + entry.hash + " " + entry.path + "\t" + entry.original + "\n";
        } else {
            text += "folder " + entry.path + "\n";
        }
    }
    return text;
}

// All or nothing: the result is either the complete record or an empty one with error set. Unlike
// in ParseFileList, even a blank line is an error.
ParsedRecord ParseRecord(std::string_view text) {
    ParsedRecord parsed;
    std::vector<std::string_view> lines = Lines(text);
    if (lines.empty() || lines[0] != kHeader) {
        parsed.error = "line 1 is not \"" + std::string(kHeader) + "\"";
        return parsed;
    }
    for (std::size_t n = 1; n < lines.size(); ++n) {
        std::string_view line = lines[n];
        // Gives what follows word, or nothing when the line starts otherwise or ends right after
        // it.
        auto after = [&](std::string_view word) -> std::optional<std::string_view> {
            if (line.substr(0, word.size()) != word || line.size() == word.size()) return std::nullopt;
            return line.substr(word.size());
        };
        if (auto folder = after("within ")) {
            parsed.record.within.emplace_back(*folder);
        } else if (auto folder = after("folder ")) {
            // The size test asks for 64 digits, a blank and at least one character of path, and it
            // comes first so that index 64 exists.
            parsed.record.entries.push_back({EntryKind::Folder, std::string(*folder), {}, {}});
        } else if (auto rest = after("file "); rest && rest->size() > 65 && IsHex64(rest->substr(0, 64)) &&
                                                (*rest)[64] == ' ') {
            parsed.record.entries.push_back({EntryKind::File, std::string(rest->substr(65)), std::string(rest->substr(0, 64)), {}});
        } else if (auto rest = after("kept "); rest && rest->size() > 65 && IsHex64(rest->substr(0, 64)) &&
                                                (*rest)[64] == ' ' && rest->find('\t', 65) != std::string_view::npos) {
            std::string_view names = rest->substr(65);
            std::size_t tab = names.find('\t');
            parsed.record.entries.push_back({EntryKind::Kept, std::string(names.substr(0, tab)),
                                             std::string(rest->substr(0, 64)), std::string(names.substr(tab + 1))});
        } else {
            // Drops the lines already read, so that a caller cannot act on half a record.
            parsed.record = {};
            parsed.error = "line " + std::to_string(n + 1) + " is not a within, file, kept or folder line";
            return parsed;
        }
    }
    return parsed;
}

std::vector<RecordedEntry> ParseFileList(std::string_view text) {
    std::vector<RecordedEntry> entries;
    for (std::string_view line : Lines(text)) {
        if (line.size() > 5 && line.substr(0, 5) == "file ") {
            entries.push_back({EntryKind::File, std::string(line.substr(5)), {}, {}});
        } else if (line.size() > 7 && line.substr(0, 7) == "folder ") {
            entries.push_back({EntryKind::Folder, std::string(line.substr(7)), {}, {}});
        } else if (line.size() > 9 && line.substr(0, 9) == "replaced ") {
            // The backup comes first here and the path second, the reverse of a "kept" line, where
            // the entry's own path leads.
            std::string_view names = line.substr(9);
            std::size_t tab = names.find('\t');
            // Skips the line when the tab is missing or either name is empty.
            if (tab == 0 || tab == std::string_view::npos || tab + 1 == names.size()) continue;
            entries.push_back({EntryKind::File, std::string(names.substr(tab + 1)), {}, std::string(names.substr(0, tab))});
        }
    }
    return entries;
}

std::string FileListText(const FileRecord& record) {
    std::string text;
    // The callback reports each file as Missing, so no file is read; the decisions are ignored and
    // the order alone is used.
    std::vector<RemovalDecision> order = DecideRemoval(record, [](const std::string&) { return FileState{}; });
    for (const RemovalDecision& step : order) {
        if (step.entry.kind == EntryKind::Kept) {
            text += "kept " + step.entry.path + " (was " + step.entry.original + ")\r\n";
        } else {
            text += (step.entry.kind == EntryKind::File ? "file " : "folder ") + step.entry.path + "\r\n";
        }
    }
    return text;
}

// Works on the text alone, without asking the disk. "C:/App//bin/../Data/" yields the parts c:,
// app and bin, drops bin at "..", adds data and gives "c:\app\data".
std::string ComparablePath(std::string_view path) {
    std::string prefix;
    std::size_t at = 0;
    // A share keeps its two leading separators, a drive its letter.
    if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
        prefix = "\\\\";
        at = 2;
    }
    std::vector<std::string> parts;
    while (at <= path.size()) {
        std::size_t end = path.find_first_of("\\/", at);
        if (end == std::string_view::npos) end = path.size();
        std::string part(path.substr(at, end - at));
        std::transform(part.begin(), part.end(), part.begin(), Lower);
        if (part == "..") {
            // never above the drive or the share's first name
            if (parts.size() > 1) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string text = prefix;
    for (std::size_t n = 0; n < parts.size(); ++n) text += (n ? "\\" : "") + parts[n];
    return text;
}

bool LiesWithin(std::string_view path, std::string_view folder) {
    std::string inner = ComparablePath(path);
    std::string outer = ComparablePath(folder);
    // Without this an empty folder would contain every share path, since those begin with a
    // separator.
    if (outer.empty()) return false;
    if (inner == outer) return true;
    // The separator after the prefix matters: c:\app2 starts with c:\app but does not lie in it.
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '\\';
}

bool IsSiteData(std::string_view path) {
    std::string comparable = ComparablePath(path);
    std::size_t slash = comparable.rfind('\\');
    std::string name = slash == std::string::npos ? comparable : comparable.substr(slash + 1);
    // Windows ignores trailing dots and blanks in a name: "kavrel.cfg." is kavrel.cfg.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name == "kavrel.cfg" || name == "kavrel.pwd") return true;
    std::string_view backup = "kavrel.cfg.";
    // At least one digit must follow and nothing else: kavrel.cfg.12 counts, kavrel.cfg.old does
    // not.
    return name.size() > backup.size() && name.compare(0, backup.size(), backup) == 0 &&
           std::all_of(name.begin() + backup.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// There is no upper limit, so taken must at some point answer false. If x.kavrel-1 is taken, the
// answer is x.kavrel-2.
std::string KeptName(const std::string& path, const std::function<bool(const std::string&)>& taken) {
    for (int n = 1;; ++n) {
        std::string name = path + ".kavrel-" + std::to_string(n);
        if (!taken(name)) return name;
    }
}

std::vector<RemovalDecision> DecideRemoval(const FileRecord& record,
                                           const std::function<FileState(const std::string&)>& look) {
    // With no recorded folders every path counts as outside, so nothing is marked for removal.
    auto outside = [&](const std::string& path) {
        return std::none_of(record.within.begin(), record.within.end(),
                            [&](const std::string& folder) { return LiesWithin(path, folder); });
    };
    std::vector<RemovalDecision> files;
    std::vector<RemovalDecision> kept;
    std::vector<RemovalDecision> folders;
    for (const RecordedEntry& entry : record.entries) {
        // Starts as "leave it"; a branch below has to allow removal explicitly. The checks on the
        // path come first, so look is never called for an entry that they already rule out.
        RemovalDecision decision{entry, false, {}};
        if (outside(entry.path) || (entry.kind == EntryKind::Kept && outside(entry.original))) {
            decision.why = "it lies outside the installation's folders";
        } else if (entry.kind == EntryKind::Folder) {
            // The folder's contents are not examined here.
            decision.remove = true;
        } else if (IsSiteData(entry.path) || (entry.kind == EntryKind::Kept && IsSiteData(entry.original))) {
            decision.why = "it is the site's configuration, a backup of it or its password";
        } else {
            FileState state = look(entry.path);
            switch (state.kind) {
            case FileState::Missing: break;
            case FileState::NotAFile: decision.why = "it is not a file"; break;
            case FileState::Unreadable: decision.why = "it cannot be read to compare it with what was placed"; break;
            case FileState::File:
                decision.remove = state.hash == entry.hash;
                if (!decision.remove) {
                    decision.why = entry.kind == EntryKind::Kept ? "it has changed since it was kept"
                                                                 : "it has changed since it was installed";
                }
                break;
            }
        }
        (entry.kind == EntryKind::File ? files : entry.kind == EntryKind::Kept ? kept : folders)
            .push_back(std::move(decision));
    }
    // Deeper folders come first, c:\app\bin (2) before c:\app (1), because a parent can be empty
    // only once its subfolders are gone. Equal depths keep their recorded order.
    std::stable_sort(folders.begin(), folders.end(), [](const RemovalDecision& a, const RemovalDecision& b) {
        return Depth(a.entry.path) > Depth(b.entry.path);
    });
    // Kept copies follow the files because a package file may still hold the original name until
    // it is removed.
    files.insert(files.end(), kept.begin(), kept.end());
    files.insert(files.end(), folders.begin(), folders.end());
    return files;
}

}  // namespace kavrel::installer
