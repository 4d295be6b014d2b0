// The FastCGI mode's command line: `kavrelrun --fastcgi [options]`, read as pure text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kavrel::fastcgi {

struct ListenOnStandardInput {};  // the FastCGI convention: the server's socket is descriptor 0
struct ListenUnix {
    std::string path;
};
struct ListenLoopback {
    unsigned port;
};
using ListenOn = std::variant<ListenOnStandardInput, ListenUnix, ListenLoopback>;

struct Options {
    ListenOn listen;
    unsigned poolSize = 0;
    unsigned timeLimitSeconds = 0;
    std::optional<std::string> directory;  // where KavrelB.pl is; the working directory when unset
    unsigned readTimeoutSeconds = 30;      // to complete a request's params
    unsigned idleTimeoutSeconds = 60;      // a kept connection between requests
    std::size_t maxParamsBytes = 1024 * 1024;
    std::optional<std::string> socketGroup;  // the Unix socket's group; its folder's when unset
    std::optional<std::string> user;         // whom a run as root drops to before any interpreter
    bool compileAhead = false;  // the warm interpreters compile the script KavrelB.pl runs (POSIX)
};

struct ParsedOptions {
    std::optional<Options> options;
    std::string error;  // why not, when options is unset
};

inline constexpr unsigned kDefaultTimeLimitSeconds = 120;
inline constexpr unsigned kMaxPoolSize = 1024;

// The arguments after --fastcgi. defaultPool is the pool size when --pool is not given.
ParsedOptions ParseOptions(const std::vector<std::string>& arguments, unsigned defaultPool);

inline constexpr const char* kUsage =
    "usage: kavrelrun --fastcgi [--listen unix:PATH | --listen 127.0.0.1:PORT] [--pool N]\n"
    "                           [--time-limit SECONDS] [--directory FOLDER]\n"
    "                           [--read-timeout SECONDS] [--idle-timeout SECONDS] [--max-params BYTES]\n"
    "                           [--socket-group GROUP] [--user USER]\n"
#ifndef _WIN32
    "                           [--compile-ahead]\n"
    "Started by systemd's socket activation (LISTEN_PID its own, LISTEN_FDS=1) it serves on descriptor 3.\n"
#endif
    ;

}  // namespace kavrel::fastcgi
