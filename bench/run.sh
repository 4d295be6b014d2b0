#!/usr/bin/env bash
# Runs every benchmark; their figures are recorded in bench/README.md.
set -euo pipefail
cd "$(dirname "$0")"
./launcher.sh "$@"
