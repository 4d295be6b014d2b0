// The manifest's text, read back as written and refused when it is anything else, and the rules
// for what it may name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install_journal.h"
#include "install_manifest.h"

namespace kavrel::host {
namespace {

// Lines as a manifest holds them, with the checksum that makes them whole.
std::string Signed(const std::string& lines) { return lines + "sum " + JournalChecksum(lines) + "\nend\n"; }

const std::string kHeader = "kavrel-install manifest 1\n";
// Paths are written as two hex digits a byte: 2f is the slash, 73 is s and 6b is k.
const std::string kRoot = "root 2f732f6b\n";          // /s/k
const std::string kInstallation = "installation 2f732f77\n";  // /s/w
// Sixteen lower-case hex digits, the form a checksum field must have. These tests have no files
// behind the paths, so only its shape matters.
const std::string kSum = "0123456789abcdef";

// A manifest without problems, which the tests below copy and then change. The third field depends
// on the kind: empty for a folder, a checksum for a file, web configuration or unit, and the
// target for a link or an enabled entry.
Manifest Sample() {
    Manifest manifest;
    manifest.rootDirectory = "/srv/site/kavrel";
    manifest.installationDirectories = {"/srv/site/www/cgi-bin"};
    manifest.entries = {
        {ManifestKind::Folder, "/srv/site/www", {}},
        {ManifestKind::Folder, "/srv/site/www/cgi-bin", {}},
        {ManifestKind::File, "/srv/site/www/cgi-bin/main.pl", kSum},
        {ManifestKind::Link, "/srv/site/www/cgi-bin/kavrelrun", "/usr/bin/kavrelrun"},
        {ManifestKind::WebConfig, "/etc/apache2/conf-available/kavrel.conf", kSum},
        {ManifestKind::Unit, "/etc/systemd/system/kavrel.service", kSum},
        {ManifestKind::Enabled, "/etc/apache2/conf-enabled/kavrel.conf", "../conf-available/kavrel.conf"},
    };
    return manifest;
}

// Goes from structure to text, back to structure and to text again. Comparing the second text with
// the first also shows that parsing loses nothing that writing would need.
TEST(ManifestText, IsReadBackAsWrittenWhateverBytesItsPathsHold) {
    Manifest manifest = Sample();
    manifest.installationDirectories.push_back("/srv/other cgi-bin");
    // Newline, space and tab would split a line or a field if written raw, and the byte ff is not
    // valid UTF-8. The space right after the ff escape also ends it, as a hex escape takes in
    // every hex digit that follows.
    manifest.entries.push_back({ManifestKind::File, std::string("/srv/other cgi-bin/a\nb\xff \t.pl"), kSum});
    const std::string text = ManifestText(manifest);
    ParsedManifest parsed = ParseManifest(text);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.manifest.rootDirectory, manifest.rootDirectory);
    EXPECT_EQ(parsed.manifest.installationDirectories, manifest.installationDirectories);
    EXPECT_EQ(parsed.manifest.entries, manifest.entries);
    EXPECT_EQ(ManifestText(parsed.manifest), text);
    // Every path is one word of hex: no byte of it can start a line or a field of its own.
    EXPECT_EQ(text.find("main.pl"), std::string::npos);
}

// The checksum is judged before the lines are, so a case meant to reach a line's own error has to
// go through Signed. The cases that expect a checksum error are unsigned, edited after signing, or
// extended past the end.
TEST(ManifestText, AMalformedManifestIsRefusedWithTheLineAtFault) {
    const std::string entry = "file 2f732f772f612e706c " + kSum + "\n";  // /s/w/a.pl
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    } cases[] = {
        {"cut short", (kHeader + kRoot + kInstallation + entry), "its checksum does not match"},
        {"a line edited after it was signed",
         [&] {
             std::string text = Signed(kHeader + kRoot + kInstallation + entry);
             // Turns the slash 2f before a.pl into 3f, a question mark. The line is still well
             // formed, so only the checksum can tell that it changed.
             text[text.find("2f612e")] = '3';
             return text;
         }(),
         "its checksum does not match"},
        {"text after its end", Signed(kHeader + kRoot + kInstallation) + "file 2f 0123\n", "its checksum does not match"},
        {"another header", Signed("kavrel-install manifest 2\n" + kRoot + kInstallation), "line 1 is not"},
        {"an unknown kind", Signed(kHeader + kRoot + kInstallation + "script 2f61 " + kSum + "\n"), "line 4: not a line"},
        {"a file without its checksum", Signed(kHeader + kRoot + kInstallation + "file 2f61\n"), "line 4: not a line"},
        {"a checksum that is not 16 hex digits", Signed(kHeader + kRoot + kInstallation + "file 2f61 " +
                                                        std::string("0123456789ABCDEF") + "\n"),
         "line 4: not a line"},
        {"a folder with a second field", Signed(kHeader + kRoot + kInstallation + "folder 2f61 2f62\n"), "line 4: not a line"},
        {"hex of an odd length", Signed(kHeader + kRoot + kInstallation + "folder 2f6\n"), "line 4: not a line"},
        {"an empty path", Signed(kHeader + kRoot + kInstallation + "folder -\n"), "line 4: not a line"},
        {"a NUL in a path", Signed(kHeader + kRoot + kInstallation + "folder 2f0061\n"), "line 4: not a line"},
        {"a link without a target", Signed(kHeader + kRoot + kInstallation + "link 2f61 -\n"), "line 4: not a line"},
        {"a second root", Signed(kHeader + kRoot + kRoot + kInstallation), "line 3: not a line"},
        {"a path twice", Signed(kHeader + kRoot + kInstallation + entry + "link 2f732f772f612e706c 2f\n"),
         "line 5: names /s/w/a.pl a second time"},
        {"no installation folder", Signed(kHeader + kRoot + entry), "it names no root or no installation folder"},
        {"no root", Signed(kHeader + kInstallation + entry), "it names no root or no installation folder"},
    };
    for (const Case& c : cases) {
        ParsedManifest parsed = ParseManifest(c.text);
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.what << ": " << parsed.error;
    }
}

// An empty string means no problem. What may be named depends on the kind as well as the place:
// the link accepted in the installation folder is refused in the root.
TEST(ManifestProblem, NamesOnlyWhatAnInstallationIntoItsRootPlaces) {
    EXPECT_EQ(ManifestProblem(Sample(), PathStyle::Posix), "");
    // Folders made on the way to the root are the runs' too.
    Manifest above = Sample();
    // /srv is allowed because the root lies below it; /srv/other in the table below is refused, as
    // it leads to neither the root nor the installation folder.
    above.entries.push_back({ManifestKind::Folder, "/srv", {}});
    above.entries.push_back({ManifestKind::File, "/srv/site/kavrel/install-summary.txt", kSum});
    EXPECT_EQ(ManifestProblem(above, PathStyle::Posix), "");

    // The rows fall into three groups: places no installation into this root uses, such as a
    // script in a subfolder of the installation folder; names refused even inside the root,
    // whatever the entry's kind, such as the configuration, its numbered backup, the password, the
    // manifest and the journal; and paths that are relative or contain a dot-dot step.
    struct Case {
        ManifestEntry entry;
        const char* problem;
    } cases[] = {
        {{ManifestKind::File, "/home/ann/notes.txt", kSum}, "which no installation into /srv/site/kavrel places there"},
        {{ManifestKind::File, "/srv/site/www/cgi-bin/lib/x.pl", kSum}, "places there"},
        {{ManifestKind::Link, "/srv/site/kavrel/kavrelrun", "/usr/bin/kavrelrun"}, "places there"},
        {{ManifestKind::Folder, "/srv/other", {}}, "places there"},
        {{ManifestKind::File, "/srv/site/kavrel/kavrel.cfg", kSum}, "which no installation places"},
        {{ManifestKind::WebConfig, "/srv/site/kavrel/kavrel.pwd", kSum}, "which no installation places"},
        {{ManifestKind::Unit, "/srv/site/kavrel/kavrel.cfg.499", kSum}, "which no installation places"},
        {{ManifestKind::File, "/srv/site/kavrel/.kavrel-manifest", kSum}, "which no installation places"},
        {{ManifestKind::File, "/srv/site/kavrel/.kavrel-install.journal", kSum}, "which no installation places"},
        {{ManifestKind::File, "/srv/site/kavrel/../kavrel/x", kSum}, "not an absolute path without . or .."},
        {{ManifestKind::WebConfig, "kavrel.conf", kSum}, "not an absolute path"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, so the appended entry is the only thing that can be at fault.
        Manifest manifest = Sample();
        manifest.entries.push_back(c.entry);
        std::string problem = ManifestProblem(manifest, PathStyle::Posix);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.entry.path << ": " << problem;
        // The message must also name the offending path, not just the rule it breaks.
        EXPECT_NE(problem.find(c.entry.path), std::string::npos) << problem;
    }
    // Installation folders are checked as well as entries, with their own wording.
    Manifest relative = Sample();
    relative.installationDirectories = {"www/cgi-bin"};
    EXPECT_NE(ManifestProblem(relative, PathStyle::Posix).find("the folder www/cgi-bin is not an absolute path"),
              std::string::npos);
}

TEST(ManifestFileList, ListsEveryRunsFilesThenTheFoldersEachBeforeThoseItLiesIn) {
    Manifest manifest = Sample();
    // A later run: the same script again (one line), and folders made inside the first run's.
    manifest.AddInstallationDirectory("/srv/site/www/cgi-bin");
    manifest.AddInstallationDirectory("/srv/site/www/cgi-bin/v2");
    // Adding a known path again moves it to the end instead of repeating it: main.pl comes before
    // kavrelrun in Sample but is the last file in the expected list.
    manifest.Add({ManifestKind::File, "/srv/site/www/cgi-bin/main.pl", "fedcba9876543210"});
    manifest.Add({ManifestKind::Folder, "/srv/site/kavrel", {}});
    manifest.Add({ManifestKind::Folder, "/srv/site/www/cgi-bin/v2", {}});
    // And one that a run made around the earlier ones (after they had been removed by hand).
    manifest.Add({ManifestKind::Folder, "/srv/site", {}});
    // The repeated folder is kept once, in its first position.
    EXPECT_EQ(manifest.installationDirectories,
              (std::vector<std::string>{"/srv/site/www/cgi-bin", "/srv/site/www/cgi-bin/v2"}));
    // Folders come out latest first, except that a folder waits for those inside it. Plain reverse
    // order would start with /srv/site, which was added last; it has to come at the end, since a
    // folder can be removed only once it is empty.
    EXPECT_EQ(ManifestFileList(manifest),
              "file /srv/site/www/cgi-bin/kavrelrun\n"
              "file /etc/apache2/conf-available/kavrel.conf\n"
              "file /etc/systemd/system/kavrel.service\n"
              "file /etc/apache2/conf-enabled/kavrel.conf\n"
              "file /srv/site/www/cgi-bin/main.pl\n"
              "folder /srv/site/www/cgi-bin/v2\n"
              "folder /srv/site/kavrel\n"
              "folder /srv/site/www/cgi-bin\n"
              "folder /srv/site/www\n"
              "folder /srv/site\n");
}

}  // namespace
}  // namespace kavrel::host
