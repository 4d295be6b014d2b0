#!/usr/bin/env bash
# The floor under the FastCGI mode's requests: a fork, exit and reap of a Perl interpreter with
# the modules page's modules loaded (and of a bare one), each way a child can end
# (bench/fork_floor.pl does the work; figures in bench/README.md, FastCGI mode).
#   bench/fork-floor.sh [--count N]
set -euo pipefail
here=$(dirname "$0")
for page in --modules --bare; do
  for ending in perl destructless hard; do
    /usr/bin/perl "$here/fork_floor.pl" $([ "$page" = --bare ] && echo --bare) --exit "$ending" "$@"
  done
done
