// How the Windows FastCGI server starts perl.exe ahead of the request it will serve:
//
//     perl.exe "-M5.006;BEGIN{...}" KavrelB.pl
//
// Perl opens KavrelB.pl as its main program (a perl that cannot says so itself, with status 2),
// then runs the BEGIN block ahead of the script's first line: it waits for the request on
// standard input (a length line, then that many bytes of NAME=VALUE entries ended by NULs),
// makes them the whole environment, dates $^T to the request's start, leaves the body on
// standard input in the text mode a Windows perl gives it, and returns. Perl then compiles and
// runs KavrelB.pl as `perl KavrelB.pl` would: a top-level die is perl's own ($^S false, perl's
// exit status), __FILE__ and $0 are KavrelB.pl, %INC and caller are empty. `use 5.006` only
// carries the block (a version check that changes nothing in the script's scope).
//
// The work is compiled from a string, so that its names (those of main:: it makes, and
// BEGIN) can be taken out again before the script sees main::. The length line is read with
// read(), not readline, which would leave $. counting the script's lines of input from 2. No
// double quote anywhere, so that the command line carries the text inside one pair of quotes.
// An input that ends before the request is whole is a server that ended before the request
// came: the interpreter exits at once, and nothing runs.
#pragma once

#include <string>

#include "rules/windows_command_line.h"

namespace kavrel::fastcgi {

inline constexpr const char* kPrestartScript = "KavrelB.pl";

inline constexpr const char* kPrestartPreamble =
    "-M5.006;BEGIN{my %perls = map { ($_, 1) } keys %main::; eval q{"
    "binmode STDIN; my ($length, $c) = (q{}); "
    "while (1) { exit 0 unless read(STDIN, $c, 1); last if $c eq qq{\\n}; $length .= $c } "
    "my $block = q{}; exit 0 unless read(STDIN, $block, $length) == $length; %ENV = (); "
    "for (split /\\0/, $block) { my ($name, $value) = split /=/, $_, 2; "
    "$ENV{$name} = defined $value ? $value : q{} if defined $name && length $name } "
    "binmode STDIN, q{:crlf}; $^T = time; ($!, $?) = (0, 0); 1"
    "} or die $@; delete $main::{$_} for grep { !$perls{$_} } keys %main::; delete $main::{BEGIN}; delete $main::{__ANON__}; $@ = q{}}";

// The whole command line, as perl.exe's C runtime splits it back into the three arguments.
inline std::string PrestartCommandLine() {
    return "perl.exe " + QuoteArgument(kPrestartPreamble) + " " + QuoteArgument(kPrestartScript);
}

}  // namespace kavrel::fastcgi
