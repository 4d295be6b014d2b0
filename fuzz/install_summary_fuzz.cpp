// The installation summary on any record and any date. Oracle: the calendar arithmetic agrees
// with the C library's gmtime, and a summary of values without line breaks is eighteen lines
// with each value after its 25-character label, in the documented order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "rules/civil_date.h"
#include "core/install_settings.h"
#include "core/install_summary.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "oracle failed: %s\n", what);
        std::abort();
    }
}

std::string Padded(const char* label) {
    std::string line(label);
    line.resize(25, ' ');
    return line + ": ";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int64_t seconds = 0;
    std::memcpy(&seconds, data, size < sizeof seconds ? size : sizeof seconds);
    std::size_t used = size < sizeof seconds ? size : sizeof seconds;
    seconds %= 400LL * 366 * 86400 * 100;  // within forty thousand years of 1970

    std::time_t asTime = static_cast<std::time_t>(seconds);
    std::tm expected{};
    if (gmtime_r(&asTime, &expected) != nullptr) {
        kavrel::CivilDate date = kavrel::UtcDateOf(seconds);
        Check(date.year == expected.tm_year + 1900 && date.month == static_cast<unsigned>(expected.tm_mon + 1) &&
                  date.day == static_cast<unsigned>(expected.tm_mday),
              "the UTC date differs from gmtime");
    }

    InstallSettings record{};
    std::memcpy(&record, data + used, size - used < sizeof record ? size - used : sizeof record);
    record.SmtpServer[sizeof record.SmtpServer - 1] = '\0';
    kavrel::Settings s = kavrel::ReadSettings(record);
    kavrel::CivilDate date = kavrel::UtcDateOf(seconds);
    std::string summary = kavrel::InstallSummary(s, date);

    const std::string rule(60, '-');
    std::string expectedText = rule + "\n-------------- Kavrel Installation Summary -------------\n" + rule + "\n\n";
    expectedText += Padded("Installation Date") + std::to_string(date.month) + "/" + std::to_string(date.day) + "/" +
                    std::to_string(date.year) + "\n";
    const std::pair<const char*, std::string_view> lines[] = {
        {"Base Directory", s.baseDirectory},     {"Installation Directory", s.installationDirectory},
        {"Image URL", s.imageUrl},               {"Kavrel Root Directory", s.rootDirectory},
        {"BLAT (mail utility dir)", s.mailerDirectory}, {"SMTP Server Address", s.smtpServer},
        {nullptr, {}},
        {"User Name", s.userName},               {"Company", s.company},
        {"Phone", s.phone},                      {"Contact Email", s.contactEmail},
        {"Admin Email", s.adminEmail},
    };
    for (const auto& [label, value] : lines) {
        expectedText += label == nullptr ? std::string("\n") : Padded(label) + std::string(value) + "\n";
    }
    expectedText += "\n";
    Check(summary == expectedText, "the summary differs from its layout");
    return 0;
}
