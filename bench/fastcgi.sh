#!/usr/bin/env bash
# kavrelrun's FastCGI mode against its CGI mode and a plain persistent Perl FastCGI loop, behind
# lighttpd, with wrk (bench/fastcgi.py does the work; figures in bench/README.md).
#   bench/fastcgi.sh [bin-dir] [--seconds S] [--pool N] [--before BIN_DIR] ...  needs build/native built
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/fastcgi.py" "$@"
