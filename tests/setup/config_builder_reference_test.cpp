// The builder copies runs of plain lines in one go and holds back only lines that may be variable
// lines; this compares it with the line-at-a-time rules it replaced, over templates fed whole and
// in pieces cut at every kind of awkward place.
#include "core/config_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/path_rules.h"
#include "core/perl_literal.h"
#include "support/settings.h"

namespace kavrel {
namespace {

// One line at a time: the whole line, its line feed included, is compared with each name in turn.
std::string ReferenceBuild(std::string_view text, const Settings& s) {
    const std::pair<std::string_view, std::string> names[] = {
        {"$sm_loc", MailerProgramPath(s.mailerDirectory)},
        {"$your_name", std::string(s.userName)},
        {"$company_name", std::string(s.company)},
        {"$phone_number", std::string(s.phone)},
        {"$contact_email", std::string(s.contactEmail)},
        {"$admin_email", std::string(s.adminEmail)},
        {"$kavrelRoot", NormalizeSlashes(s.rootDirectory)},
        {"$imageURL", std::string(s.imageUrl)},
        {"$admin_notification_sender", std::string(s.adminEmail)},
        {"$admin_notification_recipient", std::string(s.contactEmail)},
    };
    std::string out;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf == std::string_view::npos ? text.size() : lf + 1);
        text.remove_prefix(line.size());
        const std::string* value = nullptr;
        for (const auto& [name, v] : names) {
            if (line.substr(0, name.size()) == name) {
                value = &v;
                break;
            }
        }
        if (value == nullptr) {
            out.append(line);
            continue;
        }
        if (line.back() == '\n') line.remove_suffix(1);
        out.append(line).append(" = '").append(EscapeForSingleQuotes(*value)).append("';\n");
    }
    return out;
}

std::string BuildInPieces(std::string_view text, const std::vector<std::size_t>& cuts, const Settings& s) {
    ConfigBuilder builder(s);
    std::string out;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        cut = std::min(cut, text.size());
        builder.Add(text.substr(at, cut - at), out);
        at = cut;
    }
    builder.Add(text.substr(at), out);
    builder.Finish(out);
    return out;
}

const std::string kLong(100000, 'x');

struct Template {
    const char* what;
    std::string text;
};

const Template kTemplates[] = {
    {"empty", ""},
    {"only a line feed", "\n"},
    {"only $", "$"},
    {"a line that is only $", "a\n$\nb\n"},
    {"$ not at a line start", "my $your_name = 1;\nx$kavrelRoot\n \t$sm_loc\n"},
    {"variables back to back", "$your_name\n$kavrelRoot\n$sm_loc\n"},
    {"no final line feed", "use strict;\n$kavrelRoot"},
    {"no final line feed, plain", "$your_name\nlast"},
    {"CR kept before LF", "$your_name\r\nplain\r\n$kavrelRoot\r\n"},
    {"lone CRs", "$your_name\rstill the same line\n\r$sm_loc\n"},
    {"prefix matches", "$admin_email_copy\n$admin_notification_sender_x\n$admin_\n$admin\n"},
    {"near misses", "$Your_name\n$sm_lo\n$sm_lo\nc\n$kavrelroot\n"},
    {"many $", "$$$\n$$your_name\n$\n$\n$your_name$\n"},
    {"empty lines", "\n\n$your_name\n\n\n$imageURL\n\n"},
    {"very long plain line", kLong + "\n$your_name\n" + kLong},
    {"very long variable line", "$your_name" + kLong + "\n$kavrelRoot " + kLong},
    {"very long $ line", "$" + kLong + "\n$sm_loc\n"},
    {"NUL bytes", std::string("a\0b\n$your_name\0\n\0$sm_loc\n", 25)},
};

TEST(ConfigBuilderReference, BuildsAsTheLineAtATimeRules) {
    InstallSettings record = test::SampleSettings();
    const Settings settings = ReadSettings(record);
    for (const Template& t : kTemplates) {
        SCOPED_TRACE(t.what);
        const std::string expected = ReferenceBuild(t.text, settings);
        EXPECT_EQ(BuildConfig(t.text, settings).text, expected);

        // Cuts just before and after every '$' and line feed and inside each name, where a piece
        // can end in the middle of a name, between a line feed and a '$', or inside a line that
        // is known to be plain.
        std::vector<std::size_t> points;
        for (std::size_t i = 0; i < t.text.size(); ++i) {
            if (t.text[i] == '$' || t.text[i] == '\n' || t.text[i] == '\r') {
                for (std::size_t d : {0, 1, 2, 5, 11, 28, 29, 30}) points.push_back(i + d);
            }
        }
        for (std::size_t a : points) {
            ASSERT_EQ(BuildInPieces(t.text, {a}, settings), expected) << "cut at " << a;
            ASSERT_EQ(BuildInPieces(t.text, {a, a + 1, a + 2}, settings), expected) << "cuts from " << a;
        }
        // Pieces of every small size, as a reader with a tiny buffer delivers them.
        if (t.text.size() < 1000) {
            for (std::size_t size = 1; size <= 8; ++size) {
                std::vector<std::size_t> cuts;
                for (std::size_t c = size; c < t.text.size(); c += size) cuts.push_back(c);
                ASSERT_EQ(BuildInPieces(t.text, cuts, settings), expected) << "pieces of " << size;
            }
        }
    }
}

TEST(ConfigBuilderReference, RootAssignedOnlyByARootLine) {
    InstallSettings record = test::SampleSettings();
    const Settings settings = ReadSettings(record);
    struct Case {
        std::string text;
        bool assignsRoot;
    };
    const Case cases[] = {
        {"a\n$kavrelRoot", true},
        {kLong + "\n$kavrelRoot\n", true},
        {"x$kavrelRoot\n$kavrelroot\n", false},
        {"$" + kLong + "$kavrelRoot\n", false},
    };
    for (const Case& c : cases) {
        for (std::size_t cut = 0; cut <= c.text.size(); cut += c.text.size() > 100 ? 997 : 1) {
            ConfigBuilder builder(settings);
            std::string out;
            builder.Add(std::string_view(c.text).substr(0, cut), out);
            builder.Add(std::string_view(c.text).substr(cut), out);
            builder.Finish(out);
            EXPECT_EQ(builder.assignsRoot(), c.assignsRoot) << c.text.substr(0, 20) << " cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace kavrel
