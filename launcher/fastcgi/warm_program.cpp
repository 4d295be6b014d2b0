#include "warm_program.h"

#include <string_view>

namespace kavrel::fastcgi {

std::string WarmProgramText(bool compileAhead) {
    std::string text = kWarmProgram;
    if (!compileAhead) return text;
    // The program's one switch, set where it is declared so that the program's lines keep
    // their numbers.
    constexpr std::string_view kOff = "my $compile_ahead = 0;", kOn = "my $compile_ahead = 1;";
    if (const auto at = text.find(kOff); at != std::string::npos) text.replace(at, kOff.size(), kOn);
    return text;
}

}  // namespace kavrel::fastcgi
