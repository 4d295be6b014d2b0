#!/usr/bin/env bash
# Builds the native and win64 presets and runs every benchmark script in bench/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
for preset in native win64; do  # the launcher is measured under Wine too
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
done
for script in "$root"/bench/*.sh; do
  [ "$(basename "$script")" = run.sh ] && continue
  echo "=== $(basename "$script" .sh) ==="
  "$script"
done
