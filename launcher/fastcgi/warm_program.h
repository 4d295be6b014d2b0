// The Perl program of the warm interpreter, built in from warm_program.pl.
#pragma once

#include <string>

namespace kavrel::fastcgi {

extern const char* const kWarmProgram;

// The program as a warm interpreter is started with: with compileAhead, it compiles the script
// KavrelB.pl runs before its first request (whatever kavrel-preload.txt says).
std::string WarmProgramText(bool compileAhead);

}  // namespace kavrel::fastcgi
