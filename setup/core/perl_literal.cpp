/*
 * Escapes text for Perl literals through one shared helper that is given the characters special to
 * each kind of quote.
 */
#include "core/perl_literal.h"

namespace kavrel {
namespace {

std::string EscapeChars(std::string_view value, std::string_view special) {
    std::string result;
    result.reserve(value.size());
    for (char c : value) {
        // A single pass over the input never sees the backslashes it adds, so a'b becomes a\'b and
        // nothing is escaped twice.
        if (special.find(c) != std::string_view::npos) result.push_back('\\');
        result.push_back(c);
    }
    return result;
}

}  // namespace

std::string EscapeForSingleQuotes(std::string_view value) { return EscapeChars(value, "\\'"); }

std::string EscapeForDoubleQuotes(std::string_view value) { return EscapeChars(value, "\\\"$@"); }

}  // namespace kavrel
