// A file of someone else's where the package places one of the site's (a main.pl of the user's
// in InstallationDirectory, say) is kept beside it as NAME.kavrel-N, as KavrelSetup.exe keeps
// one, and gets its name back when the package is removed. The pairs are listed in the program
// folder; a removal trusts a line only where it names a file the installation places and a copy
// of that very name with a number, so that a changed list can move nothing else.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "action_data.h"

namespace kavrel::msi {

struct KeptFile {
    std::string original;  // where the package places its file
    std::string copy;      // original.kavrel-N, the bytes that were there before
    bool operator==(const KeptFile& other) const { return original == other.original && copy == other.copy; }
};

// The list in the program folder.
std::string KeptListPathOf(const std::string& programFolder);

// What the installation keeps: each of placed that is a file now (exists) and that the
// installation before (placedBefore, empty when there was none) did not place, with the first
// free numbered name (taken). Names are compared as Windows compares them.
std::vector<KeptFile> FilesToKeep(const std::vector<std::string>& placed, const std::vector<std::string>& placedBefore,
                                  const std::function<bool(const std::string&)>& exists,
                                  const std::function<bool(const std::string&)>& taken);

// The list's text, "ORIGINAL<TAB>COPY" a line, and back: a line that is not such a pair, or
// whose copy is not the original's name with ".kavrel-N", is no entry.
std::string KeptListText(const std::vector<KeptFile>& kept);
std::vector<KeptFile> ParseKeptList(std::string_view text);

// The pairs among the entries of a deferred action's data ("Kept" entries), and back.
void AddKeptFiles(ActionData& data, const std::vector<KeptFile>& kept);
std::vector<KeptFile> KeptFilesOf(const ActionData& data);

}  // namespace kavrel::msi
