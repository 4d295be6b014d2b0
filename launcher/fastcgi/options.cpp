/*
 * Turns the argument list into an Options value or one line saying what was wrong, with no I/O. A
 * single pass takes an option's name, checks that it is known, fetches the next argument as its
 * value and passes that through the number or address reader where one applies. The first bad
 * argument ends the pass, so a partly filled Options is not returned. A repeated option overwrites
 * what the earlier one set.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>

namespace kavrel::fastcgi {
namespace {

// The whole text must be the number. from_chars skips no spaces and takes no plus sign, and for an
// unsigned type no minus sign; it stops at the first character it cannot use, so "12x" fails the
// end test, and a value too large for the type comes back as an error rather than wrapped.
template <typename Value = unsigned>
std::optional<Value> Number(std::string_view text, Value low, Value high) {
    Value value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::optional<ListenOn> Address(std::string_view text) {
    constexpr std::string_view kUnix = "unix:", kLoopback = "127.0.0.1:";
    if (text.substr(0, kUnix.size()) == kUnix) {
        // A bare "unix:" has no path to listen on.
        if (text.size() == kUnix.size()) return std::nullopt;
        return ListenUnix{std::string(text.substr(kUnix.size()))};
    }
    // Only the loopback address: a FastCGI responder trusts whoever connects with the whole
    // CGI environment, so it is never reachable from another machine.
    if (text.substr(0, kLoopback.size()) == kLoopback) {
        // A port that is not a number from 1 to 65535 falls through to the nullopt below, so port
        // 0, which would let the system choose, is refused.
        if (auto port = Number(text.substr(kLoopback.size()), 1u, 65535u)) return ListenLoopback{*port};
    }
    return std::nullopt;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& arguments, unsigned defaultPool) {
    Options options;
    options.poolSize = defaultPool;
    options.timeLimitSeconds = kDefaultTimeLimitSeconds;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--compile-ahead") {
            options.compileAhead = true;
            continue;
        }
        static constexpr std::string_view kNames[] = {"--listen",       "--pool",         "--time-limit",
                                                       "--directory",    "--read-timeout", "--idle-timeout",
                                                       "--max-params",   "--socket-group", "--user"};
        // Checked before the value is fetched, so that a mistyped last option is reported as
        // unknown and not as lacking a value.
        if (std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames)) {
            return {std::nullopt, "unknown argument: " + name};
        }
        if (i + 1 == arguments.size()) return {std::nullopt, name + " needs a value"};
        // The next argument is the value whatever it looks like: `--user --pool` sets the user to
        // "--pool". The increment keeps the loop from reading it again as a name.
        const std::string& value = arguments[++i];
        if (name == "--listen") {
            auto address = Address(value);
            if (!address) return {std::nullopt, "--listen takes unix:PATH or 127.0.0.1:PORT, not " + value};
            options.listen = *address;
        } else if (name == "--pool") {
            auto size = Number(value, 1u, kMaxPoolSize);
            if (!size) return {std::nullopt, "--pool takes a number from 1 to 1024, not " + value};
            options.poolSize = *size;
        } else if (name == "--time-limit") {
            auto seconds = Number(value, 1u, 86400u);
            if (!seconds) return {std::nullopt, "--time-limit takes seconds from 1 to 86400, not " + value};
            options.timeLimitSeconds = *seconds;
        } else if (name == "--read-timeout" || name == "--idle-timeout") {
            auto seconds = Number(value, 1u, 3600u);
            if (!seconds) return {std::nullopt, name + " takes seconds from 1 to 3600, not " + value};
            (name == "--read-timeout" ? options.readTimeoutSeconds : options.idleTimeoutSeconds) = *seconds;
        } else if (name == "--max-params") {
            // Below a page's usual few kilobytes of variables nothing would run; past 64 MiB a
            // client could make each connection hold that much.
            auto bytes = Number<std::size_t>(value, 1024, 64 * 1024 * 1024);
            if (!bytes) return {std::nullopt, "--max-params takes bytes from 1024 to 67108864, not " + value};
            options.maxParamsBytes = *bytes;
        } else if (value.empty()) {
            // Reached by --socket-group, --user and --directory alone, since the readers above
            // already refuse an empty value.
            return {std::nullopt, name + " needs a name"};
        } else if (name == "--socket-group") {
            options.socketGroup = value;
        } else if (name == "--user") {
            options.user = value;
        } else {
            // The name list leaves --directory as the one option that can get here; a name added
            // to that list without a branch of its own would land here too.
            options.directory = value;
        }
    }
    return {options, {}};
}

}  // namespace kavrel::fastcgi
