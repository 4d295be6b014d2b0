// The configuration builder on any template and any record. Oracle: every line that is not an
// installation variable comes out unchanged; every variable line comes out as a single-quoted
// Perl assignment whose content a Perl reader decodes back to exactly the field's value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/config_builder.h"
#include "core/install_settings.h"
#include "core/text_mode.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "oracle failed: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// Reads a '...' literal body as Perl does, from text[at] up to its closing quote, which must be
// followed by ";\n". Returns false when there is no such end.
bool ReadSingleQuoted(std::string_view text, std::size_t& at, std::string& value) {
    value.clear();
    for (; at < text.size(); ++at) {
        char c = text[at];
        if (c == '\'') {
            ++at;
            if (text.substr(at, 2) != ";\n") return false;
            at += 2;
            return true;
        }
        if (c == '\\' && at + 1 < text.size() && (text[at + 1] == '\\' || text[at + 1] == '\'')) c = text[++at];
        value.push_back(c);
    }
    return false;
}

struct Expected {
    std::string_view name;
    std::string value;
};

std::string_view NextLine(std::string_view text, std::size_t& at) {
    std::size_t lf = text.find('\n', at);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view line = text.substr(at, end - at);
    at = end;
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InstallSettings record{};
    std::size_t recordBytes = size < sizeof record ? size : sizeof record;
    std::memcpy(&record, data, recordBytes);
    record.SmtpServer[sizeof record.SmtpServer - 1] = '\0';
    std::string_view templateBytes(reinterpret_cast<const char*>(data) + recordBytes, size - recordBytes);

    kavrel::Settings s = kavrel::ReadSettings(record);
    std::string root(s.rootDirectory);
    for (char& c : root) c = c == '\\' ? '/' : c;
    const Expected variables[] = {
        {"$sm_loc", kavrel::MailerProgramPath(s.mailerDirectory)},
        {"$your_name", std::string(s.userName)},
        {"$company_name", std::string(s.company)},
        {"$phone_number", std::string(s.phone)},
        {"$contact_email", std::string(s.contactEmail)},
        {"$admin_email", std::string(s.adminEmail)},
        {"$kavrelRoot", root},
        {"$imageURL", std::string(s.imageUrl)},
        {"$admin_notification_sender", std::string(s.adminEmail)},
        {"$admin_notification_recipient", std::string(s.contactEmail)},
    };

    std::string input = kavrel::DecodeTextMode(templateBytes);
    std::string output = kavrel::BuildConfig(input, s).text;

    std::size_t in = 0, out = 0;
    std::string decoded;
    while (in < input.size()) {
        std::string_view line = NextLine(input, in);
        const Expected* match = nullptr;
        for (const Expected& v : variables) {
            if (line.substr(0, v.name.size()) == v.name) {
                match = &v;
                break;
            }
        }
        if (match == nullptr) {
            Check(output.compare(out, line.size(), line) == 0, "an ordinary line changed");
            out += line.size();
            continue;
        }
        // The value may hold line breaks of its own: read the literal as Perl would.
        std::string_view head = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
        std::string assignment = std::string(head) + " = '";
        Check(output.compare(out, assignment.size(), assignment) == 0, "not an assignment of the variable");
        out += assignment.size();
        Check(ReadSingleQuoted(output, out, decoded), "the value can end its string");
        Check(decoded == match->value, "the value does not read back");
    }
    Check(out == output.size(), "output has extra lines");
    Check(kavrel::EncodeTextMode(output).size() >= output.size(), "text-mode encoding lost bytes");
    return 0;
}
