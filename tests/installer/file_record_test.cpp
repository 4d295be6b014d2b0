// The record KavrelSetup.exe's uninstaller removes by: a file goes only while it is as placed,
// lies in the installation's folders and is not the site's data; the folders go innermost first.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "file_record.h"

namespace {

using namespace kavrel::installer;

TEST(FileRecord, Sha256OfKnownTexts) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the block, a second one is needed
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [text, hex] : cases) EXPECT_EQ(Sha256Hex(text), hex) << text.size() << " bytes";
}

TEST(FileRecord, TextComesBackAndAnAlteredLineIsRefused) {
    FileRecord record;
    record.AddWithin("C:\\Program Files\\Kavrel");
    record.AddWithin("C:\\site\\www/cgi-bin");
    record.Add({EntryKind::File, "C:\\site\\www/cgi-bin\\main.pl", std::string(64, 'a'), {}});
    record.Add({EntryKind::Folder, "C:\\site\\www\\cgi-bin", {}, {}});
    record.Add({EntryKind::Kept, "C:\\Program Files\\Kavrel\\my file.dll.kavrel-2", std::string(64, 'b'),
                "C:\\Program Files\\Kavrel\\my file.dll"});
    ParsedRecord back = ParseRecord(RecordText(record));
    ASSERT_EQ(back.error, "");
    EXPECT_EQ(back.record.within, record.within);
    EXPECT_EQ(back.record.entries, record.entries);

    const std::string good = RecordText(record);
    for (const std::string& bad : {std::string("file C:\\x\n"), "file " + std::string(63, 'a') + " C:\\x\n",
                                   "file " + std::string(64, 'A') + " C:\\x\n", std::string("delete C:\\x\n"),
                                   "kept " + std::string(64, 'a') + " C:\\x.kavrel-1\n"}) {
        ParsedRecord parsed = ParseRecord(good + bad);
        EXPECT_EQ(parsed.error, "line 7 is not a within, file, kept or folder line") << bad;
        EXPECT_TRUE(parsed.record.entries.empty());
    }
    EXPECT_NE(ParseRecord("file C:\\x\n").error, "");  // no header: not a record at all
}

TEST(FileRecord, ALaterEntryForAPathReplacesTheEarlierWhateverItsSpelling) {
    FileRecord record;
    record.Add({EntryKind::File, "C:\\Kavrel\\kavrelrun.exe", "old", {}});
    record.Add({EntryKind::Folder, "C:\\Kavrel", {}, {}});
    record.Add({EntryKind::File, "c:/KAVREL//kavrelrun.exe", "new", {}});
    record.Add({EntryKind::Folder, "C:\\kavrel\\", {}, {}});
    record.AddWithin("C:\\Kavrel");
    record.AddWithin("c:\\kavrel\\.");
    ASSERT_EQ(record.entries.size(), 2u);
    EXPECT_EQ(record.entries[1].hash, "new");
    EXPECT_EQ(record.within.size(), 1u);
}

TEST(FileRecord, PathsAreComparedAsWindowsNamesThem) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"C:\\Site\\www\\main.pl", "c:\\site", true},
        {"C:/site/www/./x/../main.pl", "C:\\Site\\WWW\\", true},
        {"C:\\site", "C:\\site", true},
        {"C:\\site2\\main.pl", "C:\\site", false},        // a name that merely begins alike
        {"C:\\site\\..\\Windows\\win.ini", "C:\\site", false},
        {"C:\\..\\..\\site\\a", "C:\\site", true},      // never above the drive
        {"\\\\server\\share\\a", "\\\\server\\share", true},
        {"\\\\server\\share\\a", "\\server\\share", false},
        {"C:\\anything", "", false},
    };
    for (const auto& [path, folder, within] : cases) EXPECT_EQ(LiesWithin(path, folder), within) << path << " in " << folder;
}

TEST(FileRecord, TheSitesDataIsNeverToGo) {
    for (const char* path : {"C:\\k\\kavrel.cfg", "C:\\k\\KAVREL.CFG", "C:\\k\\kavrel.cfg.0", "C:\\k\\kavrel.cfg.499",
                             "C:\\k\\kavrel.pwd", "C:\\k\\kavrel.pwd.", "C:/k/kavrel.cfg ", "C:\\k\\kavrel.cfg."}) {
        EXPECT_TRUE(IsSiteData(path)) << path;
    }
    for (const char* path : {"C:\\k\\kavrel.cfg.in", "C:\\k\\kavrel.cfg.1a", "C:\\k\\my-kavrel.cfg",
                             "C:\\kavrel.cfg\\main.pl"}) {
        EXPECT_FALSE(IsSiteData(path)) << path;
    }
}

TEST(FileRecord, AFileGoesOnlyWhileItIsAsPlacedAndInTheInstallationsFolders) {
    const std::string placed = Sha256Hex("as placed");
    FileRecord record;
    record.AddWithin("C:\\Program Files\\Kavrel");
    record.AddWithin("C:\\site\\kavrel");
    // (path, how it is now, removed, why it is left)
    struct Case {
        const char* path;
        FileState now;
        bool removed;
        const char* why;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Kavrel\\kavrelrun.exe", {FileState::File, placed}, true, ""},
        {"C:\\site\\kavrel\\install-summary.txt", {FileState::File, Sha256Hex("the user's edit")}, false,
         "it has changed since it was installed"},
        {"C:\\site\\kavrel\\gone.txt", {FileState::Missing, {}}, false, ""},
        {"C:\\site\\kavrel\\a-folder-now", {FileState::NotAFile, {}}, false, "it is not a file"},
        {"C:\\site\\kavrel\\locked", {FileState::Unreadable, {}}, false,
         "it cannot be read to compare it with what was placed"},
        {"C:\\Windows\\win.ini", {FileState::File, placed}, false, "it lies outside the installation's folders"},
        {"C:\\Program Files\\Kavrel\\..\\..\\boot.ini", {FileState::File, placed}, false,
         "it lies outside the installation's folders"},
        {"C:\\site\\kavrel\\kavrel.cfg", {FileState::File, placed}, false,
         "it is the site's configuration, a backup of it or its password"},
        {"C:\\site\\kavrel\\kavrel.cfg.3", {FileState::File, placed}, false,
         "it is the site's configuration, a backup of it or its password"},
    };
    std::map<std::string, FileState> disk;
    for (const Case& c : cases) {
        record.Add({EntryKind::File, c.path, placed, {}});
        disk[c.path] = c.now;
    }
    std::vector<RemovalDecision> decisions = DecideRemoval(record, [&](const std::string& path) { return disk.at(path); });
    ASSERT_EQ(decisions.size(), std::size(cases));
    for (std::size_t n = 0; n < decisions.size(); ++n) {
        EXPECT_EQ(decisions[n].entry.path, cases[n].path);
        EXPECT_EQ(decisions[n].remove, cases[n].removed) << cases[n].path;
        EXPECT_EQ(decisions[n].why, cases[n].why) << cases[n].path;
    }
}

TEST(FileRecord, FoldersGoAfterTheFilesInnermostFirst) {
    FileRecord record;
    record.AddWithin("C:\\site");
    // an earlier run's folders, then a later run's deeper ones
    record.Add({EntryKind::Folder, "C:\\site\\www", {}, {}});
    record.Add({EntryKind::Folder, "C:\\site", {}, {}});
    record.Add({EntryKind::Folder, "C:\\site\\www\\cgi-bin\\lib", {}, {}});
    record.Add({EntryKind::File, "C:\\site\\www\\cgi-bin\\lib\\a.pm", "h", {}});
    record.Add({EntryKind::Folder, "C:\\site\\www\\cgi-bin", {}, {}});
    record.Add({EntryKind::Folder, "C:\\elsewhere", {}, {}});
    std::vector<std::string> order;
    for (const RemovalDecision& step : DecideRemoval(record, [](const std::string&) { return FileState{FileState::File, "h"}; })) {
        order.push_back(step.entry.path + (step.remove ? "" : " (left)"));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"C:\\site\\www\\cgi-bin\\lib\\a.pm", "C:\\site\\www\\cgi-bin\\lib",
                                               "C:\\site\\www\\cgi-bin", "C:\\site\\www", "C:\\site",
                                               "C:\\elsewhere (left)"}));
    EXPECT_EQ(FileListText(record), "file C:\\site\\www\\cgi-bin\\lib\\a.pm\r\nfolder C:\\site\\www\\cgi-bin\\lib\r\n"
                                    "folder C:\\site\\www\\cgi-bin\r\nfolder C:\\site\\www\r\nfolder C:\\site\r\n"
                                    "folder C:\\elsewhere\r\n");
}

TEST(FileRecord, ThePackagesListIsReadLineByLine) {
    std::vector<RecordedEntry> entries = ParseFileList(
        "file C:\\a b\\c.pl\r\nfolder C:\\a b\r\n\r\nfile \nnoise\nreplaced C:\\T\\previous\\3\tC:\\a b\\x.dll\r\n"
        "replaced \tC:\\y\nreplaced C:\\T\\4\nfile C:\\d");
    EXPECT_EQ(entries, (std::vector<RecordedEntry>{{EntryKind::File, "C:\\a b\\c.pl", {}, {}},
                                                   {EntryKind::Folder, "C:\\a b", {}, {}},
                                                   {EntryKind::File, "C:\\a b\\x.dll", {}, "C:\\T\\previous\\3"},
                                                   {EntryKind::File, "C:\\d", {}, {}}}));
}

TEST(FileRecord, AReplacedFileIsKeptUnderTheFirstFreeNumberAndGoesBackOnlyAsKept) {
    std::set<std::string> taken = {"C:\\p\\main.pl.kavrel-1", "C:\\p\\main.pl.kavrel-2"};
    EXPECT_EQ(KeptName("C:\\p\\main.pl", [&](const std::string& name) { return taken.count(name) > 0; }),
              "C:\\p\\main.pl.kavrel-3");
    EXPECT_EQ(KeptName("C:\\p\\a.dll", [](const std::string&) { return false; }), "C:\\p\\a.dll.kavrel-1");

    const std::string mine = Sha256Hex("the user's own");
    FileRecord record;
    record.AddWithin("C:\\p");
    struct Case {
        const char* kept;
        const char* original;
        FileState now;
        bool back;
        const char* why;
    };
    const Case cases[] = {
        {"C:\\p\\a.dll.kavrel-1", "C:\\p\\a.dll", {FileState::File, mine}, true, ""},
        {"C:\\p\\b.dll.kavrel-1", "C:\\p\\b.dll", {FileState::File, Sha256Hex("edited")}, false,
         "it has changed since it was kept"},
        {"C:\\p\\c.dll.kavrel-1", "C:\\Windows\\c.dll", {FileState::File, mine}, false,
         "it lies outside the installation's folders"},
        {"C:\\p\\kavrel.cfg.kavrel-1", "C:\\p\\kavrel.cfg", {FileState::File, mine}, false,
         "it is the site's configuration, a backup of it or its password"},
    };
    std::map<std::string, FileState> disk;
    for (const Case& c : cases) {
        record.Add({EntryKind::Kept, c.kept, mine, c.original});
        disk[c.kept] = c.now;
    }
    record.Add({EntryKind::Folder, "C:\\p", {}, {}});
    record.Add({EntryKind::File, "C:\\p\\a.dll", "h", {}});
    disk["C:\\p\\a.dll"] = {FileState::File, "h"};
    std::vector<RemovalDecision> decisions = DecideRemoval(record, [&](const std::string& path) { return disk.at(path); });
    ASSERT_EQ(decisions.size(), std::size(cases) + 2);
    // the package's file goes before its kept predecessor comes back, and both before the folder
    EXPECT_EQ(decisions.front().entry.path, "C:\\p\\a.dll");
    EXPECT_EQ(decisions.back().entry.kind, EntryKind::Folder);
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        EXPECT_EQ(decisions[n + 1].entry.path, cases[n].kept);
        EXPECT_EQ(decisions[n + 1].remove, cases[n].back) << cases[n].kept;
        EXPECT_EQ(decisions[n + 1].why, cases[n].why) << cases[n].kept;
    }
}

}  // namespace
