/*
 * Exact-output checks hold the two escapers to the characters that are special in their kind of
 * Perl string: $ and @ gain a backslash only for double quotes.
 */
#include "core/perl_literal.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

TEST(PerlLiteral, SingleQuotedEscapesOnlyBackslashAndQuote) {
    EXPECT_EQ(EscapeForSingleQuotes("Ann Smith $x @y \"z\""), "Ann Smith $x @y \"z\"");
    EXPECT_EQ(EscapeForSingleQuotes("O'Brien"), "O\\'Brien");
    EXPECT_EQ(EscapeForSingleQuotes("a\\b"), "a\\\\b");
    // All four quotes gain a backslash, so the text cannot end the literal early.
    EXPECT_EQ(EscapeForSingleQuotes("'; system('x'); '"), "\\'; system(\\'x\\'); \\'");
}

TEST(PerlLiteral, DoubleQuotedEscapesInterpolation) {
    EXPECT_EQ(EscapeForDoubleQuotes("/www/kavrel/main.pl"), "/www/kavrel/main.pl");
    EXPECT_EQ(EscapeForDoubleQuotes("/a$b@c\"d\\e"), "/a\\$b\\@c\\\"d\\\\e");
}

}  // namespace
}  // namespace kavrel
