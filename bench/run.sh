#!/usr/bin/env bash
# Builds the native preset and runs every benchmark script in bench/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" >/dev/null
for script in "$root"/bench/*.sh; do
  [ "$(basename "$script")" = run.sh ] && continue
  echo "=== $(basename "$script" .sh) ==="
  "$script"
done
