// The settings file, the record filled from it and written back, the password, and the paths the
// host composes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "os/created_file.h"
#include "rules/path_names.h"
#include "rules/path_text.h"
#include "core/install_plan.h"
#include "core/password_text.h"
#include "core/setting_fields.h"
#include "core/settings_ini.h"
#include "core/settings_record.h"

namespace kavrel::host {
namespace {

// The UTF-8 mark stands before a comment, so a reader that left it in place would find a first
// line that is neither a comment nor Key = Value and refuse the file.
TEST(SettingsIni, TakesValuesAsWrittenBetweenTheBlanks) {
    IniFile file = ParseIni("\xEF\xBB\xBF; comment\r\n[Settings]\r\n  UserName =  Ann Smith \r\n"
                            "ImageUrl=http://x/#top;a=1\n# other comment\n\nCompany = \"Quoted\" Ltd\nPhone =\n");
    ASSERT_EQ(file.error, "");
    // Fatal, because the lines below index the entries.
    ASSERT_EQ(file.entries.size(), 4u);
    EXPECT_EQ(file.entries[0].key, "UserName");
    EXPECT_EQ(file.entries[0].value, "Ann Smith");
    EXPECT_EQ(file.entries[0].line, 3);
    // The line is split at its first equals sign, so the one in "a=1" stays in the value.
    EXPECT_EQ(file.entries[1].value, "http://x/#top;a=1") << "no trailing comments inside a value";
    EXPECT_EQ(file.entries[2].value, "\"Quoted\" Ltd") << "quotes are ordinary characters";
    // A key with nothing after the equals sign is still an entry, with an empty value.
    EXPECT_EQ(file.entries[3].value, "");
}

// The blanks outside are trimmed first; then one pair goes if the value has at least two
// characters and both its first and last are double quotes. So """ leaves one quote, a single "
// stays, and "" x "" becomes " x " with its blanks. "Ann" ; note does not end in a quote and is
// kept whole.
TEST(SettingsIni, TakesOffOneEnclosingPairOfDoubleQuotes) {
    struct Case {
        const char* line;
        const char* value;
    } cases[] = {
        {"UserName = \"  Ann  \"", "  Ann  "},
        {"UserName =   \"\t\"  ", "\t"},
        {"UserName = \"\"", ""},
        {"UserName = \"", "\""},
        {"UserName = \"\"\"", "\""},
        {"UserName = \"\"\"\"", "\"\""},
        {"UserName = \"\" x \"\"", "\" x \""},
        {"UserName = \"a\"b\"", "a\"b"},
        {"UserName = \"Ann", "\"Ann"},
        {"UserName = Ann\"", "Ann\""},
        {"UserName = 'Ann'", "'Ann'"},
        {"UserName = \"Ann\" ; note", "\"Ann\" ; note"},
    };
    for (const Case& c : cases) {
        // Each case is a bare line with no section header and no line end, so neither is needed
        // for a setting to be read.
        IniFile file = ParseIni(c.line);
        ASSERT_EQ(file.error, "") << c.line;
        ASSERT_EQ(file.entries.size(), 1u) << c.line;
        EXPECT_EQ(file.entries[0].value, c.value) << c.line;
    }
}

TEST(SettingsIni, RefusesWhatItCannotRead) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"UserName = a\nno equals sign\n", "line 2: expected Key = Value, found \"no equals sign\""},
        {"[Other]\nUserName = a\n", "line 1: unknown section [Other] (only [Settings] is known)"},
        {" = value\n", "line 1: a value without a key"},
    };
    // Kept out of the table, whose char pointers would end at the NUL. The length is given for the
    // same reason: 12 characters up to "a", then the NUL, "b" and the line feed make 15.
    EXPECT_EQ(ParseIni(std::string("UserName = a\0b\n", 15)).error, "line 1: holds a NUL byte");
    for (const Case& c : cases) {
        IniFile file = ParseIni(c.text);
        EXPECT_EQ(file.error, c.error) << c.text;
        EXPECT_TRUE(file.entries.empty());
    }
}

// Holds the two directories FillRecord requires, so that an error in a test comes from the field
// it adds or changes. Each setting is a value with its origin, which messages quote in
// parentheses.
SettingValues Minimal() {
    return {{"InstallationDirectory", {"/srv/www/cgi-bin", "test"}}, {"RootDirectory", {"/srv/kavrel", "test"}}};
}

// Within the file the first value of a key wins and the second is an error that names both places.
// An option replaces the file's value without an error, so UserName adds nothing to the two errors
// expected.
TEST(SettingsRecord, GathersTheFileThenTheOptionsOverIt) {
    IniFile file = ParseIni("UserName = From File\nCompany = Kept\nUsrName = typo\nCompany = Twice\n");
    GatheredSettings gathered = GatherSettings(file, "site.ini", {{"UserName", {"From Option", "--UserName"}}});
    EXPECT_EQ(gathered.values.at("UserName").value, "From Option");
    EXPECT_EQ(gathered.values.at("Company").value, "Kept");
    ASSERT_EQ(gathered.errors.size(), 2u);
    EXPECT_EQ(gathered.errors[0], "site.ini line 3: unknown setting \"UsrName\"");
    EXPECT_EQ(gathered.errors[1], "site.ini line 4: Company is already set at site.ini line 2");
}

// Pins the byte layout of the record: the offsets are written out as numbers and not taken from
// the struct, so moving or resizing a field ahead of them fails here.
TEST(SettingsRecord, FillsEachFieldAtItsOffset) {
    SettingValues values = Minimal();
    for (const SettingField& field : SettingFields()) {
        // Each field gets a text of its own, so a value stored in the wrong place shows.
        // Directories are left out because a relative one would be stored in its absolute form,
        // not as given.
        if (!field.isDirectory) values[std::string(field.name)] = {"v-" + std::string(field.name), "test"};
    }
    FilledRecord filled = FillRecord(values, PathStyle::Posix, "/cwd");
    ASSERT_TRUE(filled.errors.empty());
    // The bytes of any object may be read through a char pointer, and the string comparisons below
    // also require each value to end in a NUL.
    const char* bytes = reinterpret_cast<const char*>(&filled.record);
    EXPECT_STREQ(bytes + 510, "/srv/kavrel");
    EXPECT_STREQ(bytes + 1425, "v-UserName");
    EXPECT_STREQ(bytes + 1875, "v-HostField2");
    EXPECT_STREQ(bytes + 1925, "v-SmtpServer");
    EXPECT_STREQ(bytes + 0, "") << "an absent setting stays empty";
}

// The last byte of a field belongs to the terminating NUL, hence the width less one. The limits
// are taken from SettingFields, so a new field is tested without a change here.
TEST(SettingsRecord, AValueUpToWidthLessOneFitsAndOneMoreIsRefusedNamingFieldAndWidth) {
    for (const SettingField& field : SettingFields()) {
        // A directory is measured after it is made absolute, which the next test covers.
        if (field.isDirectory) continue;
        SettingValues values = Minimal();
        values[std::string(field.name)] = {std::string(field.width - 1, 'x'), "test"};
        FilledRecord fits = FillRecord(values, PathStyle::Posix, "/cwd");
        EXPECT_TRUE(fits.errors.empty()) << field.name;
        EXPECT_EQ(std::string(FieldIn(fits.record, field)), std::string(field.width - 1, 'x'));

        // The origin changes along with the value so that the message can be seen to quote the
        // right one.
        values[std::string(field.name)] = {std::string(field.width, 'x'), "s.ini line 9"};
        FilledRecord tooLong = FillRecord(values, PathStyle::Posix, "/cwd");
        ASSERT_EQ(tooLong.errors.size(), 1u) << field.name;
        EXPECT_EQ(tooLong.errors[0], std::string(field.name) + " (s.ini line 9) is " + std::to_string(field.width) +
                                         " bytes long; the field is " + std::to_string(field.width) +
                                         " bytes wide and holds at most " + std::to_string(field.width - 1));
    }
}

// The length that counts is that of the joined path: /cwd, a slash and 250 letters make 255 bytes,
// which is refused although the value as given would fit.
TEST(SettingsRecord, ChecksTheAbsoluteFormOfADirectory) {
    SettingValues values = Minimal();
    values["RootDirectory"] = {std::string(250, 'r'), "--RootDirectory"};
    FilledRecord filled = FillRecord(values, PathStyle::Posix, "/cwd");
    ASSERT_EQ(filled.errors.size(), 1u);
    EXPECT_NE(filled.errors[0].find("is 255 bytes long as the absolute path /cwd/rrr"), std::string::npos)
        << filled.errors[0];

    values = Minimal();
    values["RootDirectory"] = {"kavrel", "x"};
    values["InstallationDirectory"] = {"www\\cgi-bin", "x"};
    // With the Windows style the current directory is joined by a backslash, whatever platform
    // runs the test.
    filled = FillRecord(values, PathStyle::Windows, "C:\\sites");
    ASSERT_TRUE(filled.errors.empty());
    EXPECT_STREQ(filled.record.RootDirectory, "C:\\sites\\kavrel");
    EXPECT_STREQ(filled.record.InstallationDirectory, "C:\\sites\\www\\cgi-bin");
}

// The header written into the scripts sets the configuration's path inside a single-quoted Perl
// string, so a quote in RootDirectory would end that string early. A backslash is an ordinary
// character in a POSIX name, and turning it into a slash would point to another folder.
TEST(SettingsRecord, RefusesValuesTheInstallationCannotCarry) {
    struct Case {
        const char* field;
        std::string value;
        PathStyle style;
        const char* error;
    } cases[] = {
        {"RootDirectory", "", PathStyle::Posix, "RootDirectory is required"},
        {"InstallationDirectory", "", PathStyle::Posix, "InstallationDirectory is required"},
        {"UserName", "Ann\nSmith", PathStyle::Posix, "UserName (x) holds a control character"},
        {"RootDirectory", "/srv/a\\b", PathStyle::Posix,
         "RootDirectory (x) holds a backslash, which the installation would turn into a slash"},
        {"RootDirectory", "/srv/it's", PathStyle::Posix,
         "RootDirectory (x) holds a single quote, which the scripts cannot load"},
    };
    for (const Case& c : cases) {
        SettingValues values = Minimal();
        // Replaces a good value of Minimal with a bad one, so exactly one error may follow. An
        // empty directory is reported as missing, without an origin.
        values[c.field] = {c.value, "x"};
        FilledRecord filled = FillRecord(values, c.style, "/cwd");
        ASSERT_EQ(filled.errors.size(), 1u) << c.value;
        EXPECT_EQ(filled.errors[0], c.error);
    }
    SettingValues windows = Minimal();
    windows["RootDirectory"] = {"C:\\srv\\kavrel", "x"};
    windows["InstallationDirectory"] = {"C:\\srv\\cgi-bin", "x"};
    EXPECT_TRUE(FillRecord(windows, PathStyle::Windows, "C:\\").errors.empty()) << "backslashes are Windows separators";
}

// The rules are applied to the absolute path, which the message shows: aux.txt is refused as
// C:\sites\aux.txt. An extension does not make a device name ordinary.
TEST(SettingsRecord, HoldsTheFoldersItWritesIntoToThePlatformsNameRules) {
    struct Case {
        const char* field;
        const char* value;
        const char* error;
    } refused[] = {
        {"InstallationDirectory", "C:\\k2\\NUL",
         "InstallationDirectory (x) is C:\\k2\\NUL: the name \"NUL\" is a Windows device name, for which Windows "
         "opens the device, never a folder or file"},
        {"RootDirectory", "aux.txt",
         "RootDirectory (x) is C:\\sites\\aux.txt: the name \"aux.txt\" is a Windows device name, for which "
         "Windows opens the device AUX whatever follows it, never a folder or file"},
        {"RootDirectory", "\\\\?\\C:\\k2",
         "RootDirectory (x) is \\\\?\\C:\\k2: the path starts with \\\\?\\, which has Windows take it without its "
         "checks and conversions; give a plain path such as C:\\Kavrel"},
    };
    for (const Case& c : refused) {
        SettingValues values{{"InstallationDirectory", {"C:\\www", "x"}}, {"RootDirectory", {"C:\\kavrel", "x"}}};
        values[c.field] = {c.value, "x"};
        FilledRecord filled = FillRecord(values, PathStyle::Windows, "C:\\sites");
        // Comparing whole lists also fails on a second error, for example one about the folder
        // that was left valid.
        EXPECT_EQ(filled.errors, std::vector<std::string>{c.error}) << c.value;
    }
    // The base directory is only reported and the mailer's folder only read; on POSIX these
    // are ordinary names.
    SettingValues kept{{"InstallationDirectory", {"C:\\www", "x"}}, {"RootDirectory", {"C:\\kavrel", "x"}},
                       {"BaseDirectory", {"C:\\NUL", "x"}}, {"MailerDirectory", {"C:\\tools.", "x"}}};
    EXPECT_EQ(FillRecord(kept, PathStyle::Windows, "C:\\").errors, std::vector<std::string>{});
    // Neither the colon nor the dot at the end is refused in POSIX style, even in a folder the
    // installation writes into.
    SettingValues posix{{"InstallationDirectory", {"/srv/NUL", "x"}}, {"RootDirectory", {"/srv/a:b.", "x"}}};
    EXPECT_EQ(FillRecord(posix, PathStyle::Posix, "/").errors, std::vector<std::string>{});
}

// The settings file this host writes for the next installation, read as a settings file is read.
FilledRecord ReadBack(const InstallSettings& record) {
    // Takes the same path as a real settings file: text, entries, gathered values, record. No
    // options are passed, so whatever ends up in the record came from the text.
    IniFile file = ParseIni(SettingsFileText(record));
    EXPECT_EQ(file.error, "");
    GatheredSettings gathered = GatherSettings(file, "kept.ini", {});
    EXPECT_EQ(gathered.errors, std::vector<std::string>{});
    // Uses the style and the current directory with which the callers filled the first record, so
    // a directory resolves alike both times.
    return FillRecord(gathered.values, PathStyle::Windows, "C:\\");
}

TEST(SettingsFileText, ReadsBackIntoTheSameRecord) {
    // Characters a settings file might mistake for its own syntax, and every field at its widest.
    SettingValues awkward{
        {"BaseDirectory", {"C:\\Program Files\\Kavrel", "t"}},
        {"InstallationDirectory", {"\\\\server\\share\\cgi-bin", "t"}},
        {"RootDirectory", {"D:/kavrel = root", "t"}},
        {"HostField1", {"; not a comment", "t"}},
        {"HostField2", {"# not a comment either", "t"}},
        {"ImageUrl", {"http://example.com/img?a=b;c#top", "t"}},
        {"UserName", {"\xC3\x85nn Sm\xC3\xAFth", "t"}},
        {"Company", {"\"Quoted\" [Ltd]", "t"}},
        {"Phone", {"[Settings]", "t"}},
    };
    SettingValues widest;
    for (const SettingField& field : SettingFields()) {
        std::string value = field.isDirectory ? "C:\\" : "";
        // Fills each field to its last usable byte. A directory's "C:\" counts towards that: 3 and
        // 251 letters make the 254 that RootDirectory holds.
        widest[std::string(field.name)] = {value + std::string(field.width - 1 - value.size(), 'w'), "t"};
    }
    for (const SettingValues& values : {awkward, widest}) {
        FilledRecord written = FillRecord(values, PathStyle::Windows, "C:\\");
        ASSERT_EQ(written.errors, std::vector<std::string>{});
        FilledRecord read = ReadBack(written.record);
        // Prints the written text on failure, since the fault may lie in the writing as well as in
        // the reading.
        ASSERT_EQ(read.errors, std::vector<std::string>{}) << SettingsFileText(written.record);
        for (const SettingField& field : SettingFields()) {
            EXPECT_EQ(std::string(FieldIn(read.record, field)), FieldIn(written.record, field)) << field.name;
        }
    }
}

// Values that the blanks around them or an enclosing pair of quotes would change, and their
// neighbours that need nothing.
const std::vector<std::string> kEdgeValues{
    "\"", "\"\"", "\"\"\"", "\" x \"", "\"x\"", "\"x", "x\"", "'x'", "'", "''", "\"x'", " ", "   ", " lead",
    "trail ", " both ", "a \"b\" c", "; \"quoted\" #",
};

// Tries each field with each edge value, because the fields differ in width and in the checks they
// apply.
TEST(SettingsFileText, EveryValueAFieldMayHoldReadsBackTheSame) {
    for (const SettingField& field : SettingFields()) {
        std::vector<std::string> values = kEdgeValues;
        // The characters a value may have: the width less the NUL and, for a directory, less the
        // three of its drive.
        std::size_t room = field.width - 1 - (field.isDirectory ? 3 : 0);
        // These two fill the room exactly and need quotes around them in the file, where they are
        // two characters longer than the field holds. The reader therefore has to take the quotes
        // off before the length is checked.
        values.push_back("\"" + std::string(room - 2, 'w') + "\"");
        values.push_back(" " + std::string(room - 2, 'w') + " ");
        for (const std::string& edge : values) {
            if (field.inScriptHeader && edge.find('\'') != std::string::npos) continue;  // refused there
            // A directory must stay absolute, so the awkward part follows its drive.
            std::string value = field.isDirectory ? "C:\\" + edge : edge;
            // A name Windows would change (a trailing blank) or refuse (a quote) is refused in the
            // folders the installation writes into; the other directories carry it.
            if (field.writtenInto && !PathNameProblem(value, PathStyle::Windows).empty()) continue;
            // One field differs from the minimal settings at a time; for the two required
            // directories the given value takes the place of the usual one.
            SettingValues given = Minimal();
            given[std::string(field.name)] = {value, "t"};
            FilledRecord written = FillRecord(given, PathStyle::Windows, "C:\\");
            ASSERT_EQ(written.errors, std::vector<std::string>{}) << field.name << " = [" << value << "]";
            // Makes sure the value went into the record unchanged, so that a difference found
            // below comes from writing it or reading it back.
            ASSERT_EQ(std::string(FieldIn(written.record, field)), value);
            FilledRecord read = ReadBack(written.record);
            ASSERT_EQ(read.errors, std::vector<std::string>{}) << SettingsFileText(written.record);
            // Looks at all the fields and not just the one under test, as a badly written line
            // could also upset its neighbours.
            for (const SettingField& other : SettingFields()) {
                EXPECT_EQ(std::string(FieldIn(read.record, other)), FieldIn(written.record, other))
                    << field.name << " = [" << value << "], read back as written:\n" << SettingsFileText(written.record);
            }
        }
    }
}

#ifdef _WIN32
// The package reads the same file with ReadINIStr, that is GetPrivateProfileString.
TEST(SettingsFileText, WindowsReadsEveryValueBackTheSame) {
    // Windows discards an enclosing pair of single quotes as well as of double ones, whereas
    // ParseIni removes double quotes only. What the writer puts out has to suit both readers.
    char folder[MAX_PATH];
    char path[MAX_PATH];
    ASSERT_NE(::GetTempPathA(MAX_PATH, folder), 0u);
    // With 0 as the number Windows picks an unused name and creates the file, so the file exists
    // from here on and is deleted at the end.
    ASSERT_NE(::GetTempFileNameA(folder, "kav", 0, path), 0u);
    for (const std::string& value : kEdgeValues) {
        SettingValues values = Minimal();
        values["Company"] = {value, "t"};
        FilledRecord filled = FillRecord(values, PathStyle::Windows, "C:\\");
        ASSERT_TRUE(filled.errors.empty()) << value;
        std::string text = SettingsFileText(filled.record);
        // Binary mode keeps the text's own line ends; text mode would turn each CR LF into CR CR
        // LF.
        FILE* file = std::fopen(path, "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        char read[1024];
        // The default "(none)" is not among the edge values, so a key that is not found cannot
        // pass for a match. The path is a full one, as a bare file name would be looked up in the
        // Windows folder.
        DWORD length = ::GetPrivateProfileStringA("Settings", "Company", "(none)", read, sizeof read, path);
        // The returned length leaves out the NUL and keeps blanks at the end in the comparison.
        EXPECT_EQ(std::string(read, length), value) << text;
    }
    ::DeleteFileA(path);
}
#endif

// Quotes are added where a reader would otherwise change the value: a blank at either end, or one
// kind of quote at both. So "" is written as """", and 'x' is wrapped for the sake of Windows,
// while "x and a lone quote stay bare because they enclose nothing.
TEST(SettingsFileText, QuotesOnlyTheValuesThatNeedIt) {
    struct Case {
        const char* value;
        const char* line;
    } cases[] = {
        {"Ann Smith", "UserName = Ann Smith"},
        {"\"", "UserName = \""},
        {"\"Quoted\" Ltd", "UserName = \"Quoted\" Ltd"},
        {"a \"b\" c", "UserName = a \"b\" c"},
        {"\"x", "UserName = \"x"},
        {"\"\"", "UserName = \"\"\"\""},
        {"\" x \"", "UserName = \"\" x \"\""},
        {"'x'", "UserName = \"'x'\""},
        {" x", "UserName = \" x\""},
        {"x ", "UserName = \"x \""},
        {" ", "UserName = \" \""},
    };
    for (const Case& c : cases) {
        SettingValues values = Minimal();
        values["UserName"] = {c.value, "t"};
        FilledRecord filled = FillRecord(values, PathStyle::Posix, "/");
        ASSERT_TRUE(filled.errors.empty()) << c.value;
        // Compares the whole file, which also fixes the section line, the order of the settings
        // and the CR LF ends.
        EXPECT_EQ(SettingsFileText(filled.record),
                  std::string("[Settings]\r\nInstallationDirectory = /srv/www/cgi-bin\r\nRootDirectory = /srv/kavrel\r\n") +
                      c.line + "\r\n")
            << "[" << c.value << "]";
    }
}

// Phone is given but empty, and BaseDirectory is not given at all; the file mentions neither, so
// the two cannot be told apart after reading it back.
TEST(SettingsFileText, NamesOnlyTheFieldsThatHoldSomething) {
    FilledRecord filled = FillRecord(
        {{"InstallationDirectory", {"C:\\www", "t"}}, {"RootDirectory", {"C:\\kavrel", "t"}}, {"Phone", {"", "t"}}},
        PathStyle::Windows, "C:\\");
    ASSERT_TRUE(filled.errors.empty());
    EXPECT_EQ(SettingsFileText(filled.record),
              "[Settings]\r\nInstallationDirectory = C:\\www\r\nRootDirectory = C:\\kavrel\r\n");
}

// CR LF counts as one line end: dropping just the line feed would leave a carriage return in the
// password. Blanks and quotes stay, unlike in the values of a settings file.
TEST(PasswordFromText, DropsOneLineEndAndKeepsEveryOtherByte) {
    struct Case {
        std::string text;
        const char* password;
    } cases[] = {
        {"secret", "secret"},
        {"secret\n", "secret"},
        {"secret\r\n", "secret"},
        {"secret\r", "secret"},
        {"  two words\t", "  two words\t"},
        {"\"quoted\" #1;x=y", "\"quoted\" #1;x=y"},
    };
    for (const Case& c : cases) {
        PasswordText read = PasswordFromText(c.text);
        EXPECT_EQ(read.error, "") << c.text;
        EXPECT_EQ(read.password, c.password);
    }
}

// One line end is dropped before the checks, so a lone line feed leaves an empty password, while
// "secret" with two of them still holds a break. A NUL is refused because a C string ends there:
// "se", NUL, "cret" would become "se".
TEST(PasswordFromText, RefusesTextTheLibraryOrTheProductWouldCutShort) {
    struct Case {
        // The cases with a NUL give their length, 7 for the first (2 + 1 + 4); built from the
        // pointer alone they would stop before the NUL and test nothing.
        std::string text;
        const char* error;
    } cases[] = {
        {"", "the password is empty"},
        {"\n", "the password is empty"},
        {"\r\n", "the password is empty"},
        {std::string("se\0cret", 7), "the password holds a NUL byte"},
        {std::string("\0", 1), "the password holds a NUL byte"},
        {"secret\n\n", "the password holds a line break"},
        {"secret\r\n\r\n", "the password holds a line break"},
        {"se\ncret", "the password holds a line break"},
        {"se\rcret", "the password holds a line break"},
    };
    for (const Case& c : cases) {
        PasswordText read = PasswordFromText(c.text);
        // PrintToString escapes line breaks and NULs, so the failing text can be told from its
        // neighbours in the output.
        EXPECT_EQ(read.error, c.error) << testing::PrintToString(c.text);
        EXPECT_EQ(read.password, "") << "nothing of a refused password is kept";
    }
}

// Fills a record in Windows style whatever the host. Without a mailer MailerDirectory is empty,
// which counts as not set.
InstallSettings RecordFor(const char* installation, const char* root, const char* mailer = "") {
    SettingValues values{{"InstallationDirectory", {installation, "t"}},
                         {"RootDirectory", {root, "t"}},
                         {"MailerDirectory", {mailer, "t"}}};
    FilledRecord filled = FillRecord(values, PathStyle::Windows, "C:\\");
    // Not fatal, as an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(filled.errors.empty());
    return filled.record;
}

// The two folders are on different paths from the product's, so a file composed from the wrong one
// shows in the expected text.
TEST(InstallPlan, PutsScriptsAndBootstrapInTheInstallationDirectoryAndTheRestInTheRoot) {
    InstallSettings record = RecordFor("C:\\www\\cgi-bin", "C:\\kavrel", "C:\\blat");
    InstallPlan plan = MakeInstallPlan(record, "D:\\product", {"admin.pl", "main.pl"},
                                       MailRequest{"", "Done", "a@example.com"}, PathStyle::Windows);
    ASSERT_EQ(plan.scripts.size(), 2u);
    // The plan keeps the scripts in the order given, so index 1 is main.pl.
    EXPECT_EQ(plan.scripts[1].source, "D:\\product\\cgi-bin\\main.pl");
    EXPECT_EQ(plan.scripts[1].destination, "C:\\www\\cgi-bin\\main.pl");
    EXPECT_EQ(plan.bootstrapPath, "C:\\www\\cgi-bin\\KavrelB.pl");
    EXPECT_EQ(plan.mainScriptPath, "C:\\www\\cgi-bin\\main.pl");
    EXPECT_EQ(plan.templatePath, "D:\\product\\kavrel.cfg.in");
    EXPECT_EQ(plan.configPath, "C:\\kavrel\\kavrel.cfg");
    EXPECT_EQ(plan.passwordPath, "C:\\kavrel\\kavrel.pwd");
    EXPECT_EQ(plan.summaryPath, "C:\\kavrel\\install-summary.txt");
    // The scripts learn where the configuration is from this Perl line. The backslashes can stand
    // as they are: in a single-quoted Perl string one is kept unless a quote or another backslash
    // follows.
    EXPECT_EQ(plan.header, "# Installed by kavrel-install: the configuration of this installation.\n"
                           "$main::kavrel_config = 'C:\\kavrel\\kavrel.cfg';\n");
    // The mail program is composed from the record's MailerDirectory, C:\blat, and is there
    // because a mail request was passed in.
    EXPECT_EQ(plan.mail->mailer, "C:\\blat\\blat.exe");
    EXPECT_TRUE(CheckPlan(plan, PathStyle::Windows).empty());
}

TEST(InstallPlan, FindsConflictsWithinThePlan) {
    struct Case {
        const char* installation;
        const char* root;
        std::vector<std::string> scripts;
        const char* product;
        std::string error;
    } cases[] = {
        {"C:\\www", "C:\\kavrel", {"admin.pl"}, "D:\\p", "the product has no main script main.pl in its cgi-bin folder"},
        {"C:\\www", "C:\\kavrel", {"main.pl", "KAVRELB.PL"}, "D:\\p",
         "C:\\www\\KavrelB.pl would be written by two steps of the installation"},
        {"C:\\www", "C:\\www", {"main.pl", "kavrel.cfg"}, "D:\\p",
         "C:\\www\\kavrel.cfg would be written by two steps of the installation"},
        {"D:\\p\\cgi-bin", "C:\\kavrel", {"main.pl"}, "D:\\p",
         "the installation would overwrite the product's own script D:\\p\\cgi-bin\\main.pl"},
        {"C:\\www", "C:\\kavrel", {"main.pl", "con.pl"}, "D:\\p",
         "cannot write C:\\www\\con.pl: the name \"con.pl\" is a Windows device name, for which Windows opens the "
         "device CON whatever follows it, never a folder or file"},
    };
    for (const Case& c : cases) {
        InstallSettings record = RecordFor(c.installation, c.root);
        InstallPlan plan = MakeInstallPlan(record, c.product, c.scripts, std::nullopt, PathStyle::Windows);
        std::vector<std::string> errors = CheckPlan(plan, PathStyle::Windows);
        ASSERT_FALSE(errors.empty()) << c.error;
        // Only the first error is compared; a plan may have further ones.
        EXPECT_EQ(errors[0], c.error);
    }
    // A file outside the two folders is held to the rules along its whole path.
    InstallPlan served = MakeInstallPlan(RecordFor("C:\\www", "C:\\kavrel"), "D:\\p", {"main.pl"}, std::nullopt,
                                         PathStyle::Windows);
    // MakeInstallPlan was not told of a web server, so its file is put into the plan by hand. It
    // did not pass through FillRecord, which holds the two installation folders to the name rules,
    // so CheckPlan has to.
    served.webServer = WebServerFiles{};
    served.webServer->configPath = "C:\\conf\\aux\\kavrel-iis.conf";
    EXPECT_EQ(CheckPlan(served, PathStyle::Windows),
              std::vector<std::string>{"cannot write C:\\conf\\aux\\kavrel-iis.conf: the name \"aux\" is a Windows device "
                                       "name, for which Windows opens the device, never a folder or file"});
}

// On Windows every path a run writes stays below MAX_PATH: a file's, its new content's beside it
// (32 characters at most), the configuration's backups and the journal's copies.
TEST(InstallPlan, RefusesPathsWindowsCannotOpenBeforeAnythingIsWritten) {
    const std::string limit =
        "; Windows takes paths of at most 259 characters (MAX_PATH is 260, with the terminating NUL): the folder ";
    // The length is that of the whole path, drive included: 226 gives "C:\" and 223 letters.
    auto folder = [](char c, std::size_t length) { return "C:\\" + std::string(length - 3, c); };
    // 37 letters and ".pl" make 40 characters, against the 32 allowed for new content.
    const std::string longScript = std::string(37, 's') + ".pl";  // longer than the new content's name
    struct Case {
        const char* what;
        std::string installation;
        std::string root;
        std::string webConfig;  // empty: none
        PathStyle style;
        // The limits follow from 259: a folder of 226, a separator and 32 characters for new
        // content reach it exactly. In the root the journal's copy keep-aside-499 is longer, 38
        // characters, which leaves 220. A web.config in a folder of 230 would fit by itself at
        // 241, but its new content would need 263.
        std::vector<std::string> errors;
    } cases[] = {
        {"the longest folders that work", folder('i', 226), folder('r', 220), folder('w', 226) + "\\web.config",
         PathStyle::Windows, {}},
        {"new content in the installation folder", folder('i', 227), folder('r', 220), "", PathStyle::Windows,
         {"cannot write into " + folder('i', 227) + ": a file's new content is written there first under a name of "
          "up to 32 characters (.kavrel-new-...), a path of 260 characters" + limit + folder('i', 227) +
          " may be at most 226 characters long, not 227"}},
        {"the journal's longest copy in the root", folder('i', 226), folder('r', 221), "", PathStyle::Windows,
         {"cannot write " + folder('r', 221) + "\\.kavrel-install.journal.keep-aside-499: the path is 260 characters "
          "long" + limit + folder('r', 221) + " may be at most 220 characters long, not 221"}},
        {"the web server's file in a folder of its own", folder('i', 226), folder('r', 220),
         folder('w', 230) + "\\web.config", PathStyle::Windows,
         {"cannot write into " + folder('w', 230) + ": a file's new content is written there first under a name of "
          "up to 32 characters (.kavrel-new-...), a path of 263 characters" + limit + folder('w', 230) +
          " may be at most 226 characters long, not 230"}},
        {"each folder its own", folder('i', 230), folder('r', 230), "", PathStyle::Windows,
         {"cannot write into " + folder('i', 230) + ": a file's new content is written there first under a name of "
          "up to 32 characters (.kavrel-new-...), a path of 263 characters" + limit + folder('i', 230) +
          " may be at most 226 characters long, not 230",
          "cannot write " + folder('r', 230) + "\\.kavrel-install.journal.keep-aside-499: the path is 269 characters "
          "long" + limit + folder('r', 230) + " may be at most 220 characters long, not 230"}},
        {"POSIX has no such limit", "/" + std::string(253, 'i'), "/" + std::string(253, 'r'), "", PathStyle::Posix,
         {}},
    };
    for (const Case& c : cases) {
        SettingValues values{{"InstallationDirectory", {c.installation, "t"}}, {"RootDirectory", {c.root, "t"}}};
        FilledRecord filled = FillRecord(values, c.style, c.style == PathStyle::Windows ? "C:\\" : "/");
        // The folders have to pass FillRecord, whose fields hold up to 254 bytes, so that the
        // refusal comes from CheckPlan and its path limit.
        ASSERT_EQ(filled.errors, std::vector<std::string>{}) << c.what;
        InstallPlan plan = MakeInstallPlan(filled.record, c.style == PathStyle::Windows ? "D:\\p" : "/p",
                                           {"main.pl"}, std::nullopt, c.style);
        // A plan without a web server must not be given an empty one, whose path would then be
        // checked.
        if (!c.webConfig.empty()) {
            plan.webServer = WebServerFiles{};
            plan.webServer->configPath = c.webConfig;
        }
        // Whole lists are compared, so each folder is reported once, with its longest need, and
        // the installation folder comes before the root.
        EXPECT_EQ(CheckPlan(plan, c.style), c.errors) << c.what;
    }
    // A script whose name is longer than the new content's decides its folder's room.
    InstallPlan plan = MakeInstallPlan(RecordFor(folder('i', 219).c_str(), "C:\\kavrel"), "D:\\p",
                                       {"main.pl", longScript}, std::nullopt, PathStyle::Windows);
    // 219, a separator and the 40 characters of the script's name make 260. New content would need
    // just 252 here, so the limit drops from 226 to 218.
    EXPECT_EQ(CheckPlan(plan, PathStyle::Windows),
              std::vector<std::string>{"cannot write " + folder('i', 219) + "\\" + longScript +
                                       ": the path is 260 characters long" + limit + folder('i', 219) +
                                       " may be at most 218 characters long, not 219"});
}

// The room the check leaves for new content holds the OS layer's longest name of it: the
// largest process id, the last attempt.
TEST(InstallPlan, TheNewContentsNameFitsTheRoomLeftForIt) {
    // 4294967295 is the largest value of 32 bits, so it has the most digits a process id can have.
    // The folder is cut off first, as the room is reckoned for the name alone.
    std::string name = FileNameOf(os::TemporaryNameFor("C:\\www\\kavrel.cfg", 4294967295ul, 100), PathStyle::Windows);
    // A shorter name merely leaves room unused. A longer one would let CheckPlan accept a folder
    // in which the new content could not be created, so the 32 here and the one in CheckPlan's
    // messages have to change together.
    EXPECT_LE(name.size(), 32u) << name;
}

}  // namespace
}  // namespace kavrel::host
