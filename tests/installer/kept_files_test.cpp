// KavrelSetup.msi's files of someone else's where it places the site's: which are kept, under
// which numbered name, and which lines of the program folder's list a removal may act on. Whoever
// can write the program folder can change that list, so a line is an entry only in the one shape
// the installation writes.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "kept_files.h"

namespace kavrel::msi {
void PrintTo(const KeptFile& file, std::ostream* out) { *out << "{" << file.original << " -> " << file.copy << "}"; }
}  // namespace kavrel::msi

namespace {

using kavrel::msi::ActionData;
using kavrel::msi::AddKeptFiles;
using kavrel::msi::FilesToKeep;
using kavrel::msi::KeptFile;
using kavrel::msi::KeptFilesOf;
using kavrel::msi::KeptListText;
using kavrel::msi::ParseKeptList;

using Names = std::set<std::string>;

std::vector<KeptFile> KeptOf(const std::vector<std::string>& placed, const std::vector<std::string>& placedBefore,
                             const Names& files, const Names& taken) {
    return FilesToKeep(
        placed, placedBefore, [&](const std::string& path) { return files.count(path) > 0; },
        [&](const std::string& path) { return files.count(path) > 0 || taken.count(path) > 0; });
}

TEST(MsiKeptFiles, AFileOfSomeoneElsesIsKeptUnderTheFirstFreeNumber) {
    const std::string main = "C:\\site\\cgi-bin\\main.pl";
    const std::string admin = "C:\\site\\cgi-bin\\admin.pl";
    struct Case {
        const char* what;
        std::vector<std::string> placedBefore;
        Names files;  // what is there now
        Names taken;  // names in use that are no file (a folder, say)
        std::vector<KeptFile> kept;
    };
    const Case cases[] = {
        {"nothing where the package places its files", {}, {}, {}, {}},
        {"a file of the user's", {}, {main}, {}, {{main, main + ".kavrel-1"}}},
        {"the numbers before taken", {}, {main, main + ".kavrel-1", main + ".kavrel-2"}, {}, {{main, main + ".kavrel-3"}}},
        {"a number taken by a folder", {}, {main}, {main + ".kavrel-1"}, {{main, main + ".kavrel-2"}}},
        {"the first number free, a later one taken", {}, {main, main + ".kavrel-2"}, {}, {{main, main + ".kavrel-1"}}},
        {"two files, each numbered of its own", {}, {main, admin, main + ".kavrel-1"}, {},
         {{main, main + ".kavrel-2"}, {admin, admin + ".kavrel-1"}}},
        // What the installation before placed is Kavrel's own, whichever way its name is spelled.
        {"the installation before placed it", {main}, {main}, {}, {}},
        {"placed before, spelled otherwise", {"c:/SITE/cgi-bin/Main.PL"}, {main}, {}, {}},
        {"placed before through ..", {"C:\\site\\www\\..\\cgi-bin\\main.pl"}, {main}, {}, {}},
        {"another file placed before", {admin}, {main, admin}, {}, {{main, main + ".kavrel-1"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeptOf({main, admin}, c.placedBefore, c.files, c.taken), c.kept) << c.what;
    }
    // A path the plan names twice, spelled two ways, is one file, kept once.
    EXPECT_EQ(KeptOf({main, "C:/site/cgi-bin/MAIN.pl"}, {}, {main, "C:/site/cgi-bin/MAIN.pl"}, {}),
              (std::vector<KeptFile>{{main, main + ".kavrel-1"}}));
}

TEST(MsiKeptFiles, OnlyALineInTheShapeTheInstallationWritesIsAnEntry) {
    const std::string main = "C:\\site\\cgi-bin\\main.pl";
    struct Case {
        const char* what;
        std::string line;
        bool entry;
    };
    const Case cases[] = {
        {"the copy numbered 1", main + "\t" + main + ".kavrel-1", true},
        {"a number of several digits", main + "\t" + main + ".kavrel-120", true},
        {"the largest number a copy gets", main + "\t" + main + ".kavrel-2147483647", true},
        {"a name with blanks", "C:\\my site\\a b.pl\tC:\\my site\\a b.pl.kavrel-3", true},
        // The copy is no NAME.kavrel-N of the original.
        {"another name", main + "\tC:\\site\\cgi-bin\\other.pl.kavrel-1", false},
        {"the name alone", main + "\t" + main, false},
        {"another suffix", main + "\t" + main + ".bak", false},
        {"the suffix in another case", main + "\t" + main + ".KAVREL-1", false},
        {"the original spelled otherwise in the copy", main + "\tC:\\SITE\\cgi-bin\\main.pl.kavrel-1", false},
        {"no number", main + "\t" + main + ".kavrel-", false},
        {"a name after the number", main + "\t" + main + ".kavrel-1.exe", false},
        {"a stream after the number", main + "\t" + main + ".kavrel-1:hidden", false},
        // Numbers the installation never gives.
        {"zero", main + "\t" + main + ".kavrel-0", false},
        {"a leading zero", main + "\t" + main + ".kavrel-01", false},
        {"a sign", main + "\t" + main + ".kavrel--1", false},
        {"a plus", main + "\t" + main + ".kavrel-+1", false},
        {"a blank after the number", main + "\t" + main + ".kavrel-1 ", false},
        {"a letter in the number", main + "\t" + main + ".kavrel-1a", false},
        {"one past the largest number", main + "\t" + main + ".kavrel-2147483648", false},
        {"a number of twenty digits", main + "\t" + main + ".kavrel-99999999999999999999", false},
        // A copy in another folder than the original's.
        {"another folder", main + "\tC:\\Windows\\main.pl.kavrel-1", false},
        {"a folder up through ..", main + "\tC:\\site\\cgi-bin\\..\\main.pl.kavrel-1", false},
        {"a folder below the number", main + "\t" + main + ".kavrel-1\\..\\..\\win.ini", false},
        {"a folder beside the number", main + "\t" + main + ".kavrel-1/x", false},
        // Not a pair.
        {"no tab", main + " " + main + ".kavrel-1", false},
        {"no original", "\t.kavrel-1", false},
        {"a third field", main + "\t" + main + ".kavrel-1\tC:\\Windows\\win.ini", false},
        {"an empty line", "", false},
    };
    for (const Case& c : cases) {
        std::vector<KeptFile> expected;
        if (c.entry) expected.push_back({c.line.substr(0, c.line.find('\t')), c.line.substr(c.line.find('\t') + 1)});
        EXPECT_EQ(ParseKeptList(c.line + "\r\n"), expected) << c.what;
        // The installation hands the same pairs to its deferred actions: the same rule there.
        EXPECT_EQ(KeptFilesOf({{"Kept", c.line}}), expected) << c.what << " (in the action's data)";
    }
}

TEST(MsiKeptFiles, TheListGivesBackWhatItWasWrittenWithAndSkipsTheLinesAddedToIt) {
    const std::vector<KeptFile> kept = {{"C:\\site\\cgi-bin\\main.pl", "C:\\site\\cgi-bin\\main.pl.kavrel-1"},
                                        {"C:\\site\\web.config", "C:\\site\\web.config.kavrel-2"}};
    const std::string text = KeptListText(kept);
    EXPECT_EQ(text, "C:\\site\\cgi-bin\\main.pl\tC:\\site\\cgi-bin\\main.pl.kavrel-1\r\n"
                    "C:\\site\\web.config\tC:\\site\\web.config.kavrel-2\r\n");
    EXPECT_EQ(ParseKeptList(text), kept);
    // Lines added before, between and after, LF alone, and no line end at the last.
    EXPECT_EQ(ParseKeptList("C:\\x\tC:\\Windows\\win.ini\r\n\r\n" + KeptListText({kept[0]}) +
                            "noise\nC:\\x\tC:\\x.kavrel-0\n" + kept[1].original + "\t" + kept[1].copy),
              kept);

    ActionData data = {{"RootDirectory", "C:\\site\\kavrel"}};
    AddKeptFiles(data, kept);
    data.emplace_back("Kept", "C:\\x\tC:\\Windows\\win.ini");
    data.emplace_back("Other", kept[0].original + "\t" + kept[0].copy);
    EXPECT_EQ(KeptFilesOf(data), kept);
}

}  // namespace
