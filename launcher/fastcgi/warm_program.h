// The Perl program of the warm interpreter, built in from warm_program.pl.
#pragma once

namespace kavrel::fastcgi {

extern const char* const kWarmProgram;

}  // namespace kavrel::fastcgi
