#!/usr/bin/env bash
# Runs ctest in each preset's build tree and fails if any preset failed.
set -uo pipefail
failed=()
for preset in "$@"; do
  echo "=== tests: $preset ==="
  ctest --preset "$preset" || failed+=("$preset")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED presets: ${failed[*]}" >&2
  exit 1
fi
echo "all presets passed: $*"
