/*
 * Builds the installation report in one string, line by line, from the settings views and a date.
 * A local helper lays out each labelled line, so the values stay aligned, while the rules, title
 * and blank lines are appended directly. An empty setting still gets its line, which keeps the
 * line count fixed as long as no value holds a line feed.
 */
#include "core/install_summary.h"

#include <string_view>

namespace kavrel {
namespace {

constexpr std::string_view kRule = "------------------------------------------------------------\n";

void AddLine(std::string& text, std::string_view label, std::string_view value) {
    // Labels are padded to 25 characters so that every value starts in column 28.
    text.append(label);
    // "Phone" has 5 characters and gets 20 blanks; the colon and blank then fill columns 26 and
    // 27. The test also keeps the unsigned subtraction from wrapping for a label over 25.
    if (label.size() < 25) text.append(25 - label.size(), ' ');
    text.append(": ");
    text.append(value);
    text.push_back('\n');
}

}  // namespace

std::string InstallSummary(const Settings& s, const CivilDate& date) {
    std::string text;
    text.append(kRule);
    text.append("-------------- Kavrel Installation Summary -------------\n");
    text.append(kRule);
    text.push_back('\n');
    // The joined date is a temporary that lives until the call returns, long enough for the view
    // that AddLine takes.
    AddLine(text, "Installation Date",
            std::to_string(date.month) + "/" + std::to_string(date.day) + "/" + std::to_string(date.year));
    AddLine(text, "Base Directory", s.baseDirectory);
    AddLine(text, "Installation Directory", s.installationDirectory);
    AddLine(text, "Image URL", s.imageUrl);
    AddLine(text, "Kavrel Root Directory", s.rootDirectory);
    AddLine(text, "BLAT (mail utility dir)", s.mailerDirectory);
    AddLine(text, "SMTP Server Address", s.smtpServer);
    text.push_back('\n');
    AddLine(text, "User Name", s.userName);
    AddLine(text, "Company", s.company);
    AddLine(text, "Phone", s.phone);
    AddLine(text, "Contact Email", s.contactEmail);
    AddLine(text, "Admin Email", s.adminEmail);
    text.push_back('\n');
    return text;
}

}  // namespace kavrel
