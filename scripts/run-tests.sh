#!/usr/bin/env bash
# Builds each preset, then runs each preset's CTest suite; at the end prints every stage's time
# and the five slowest cases of each suite. Fails if any build or any suite failed.
#   run-tests.sh [-j JOBS] PRESET...
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [ "${1:-}" = -j ]; then jobs=$2; shift 2; fi
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
stages=()
failed=()
slowest=()

# timed NAME COMMAND...: runs the command, keeping its time for the table.
timed() {
  local name=$1 start=$SECONDS status
  shift
  "$@"
  status=$?
  stages+=("$(printf '%-14s %6d s%s' "$name" $((SECONDS - start)) "$([ $status -eq 0 ] || echo '   FAILED')")")
  return $status
}

build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"; }

suite() {
  ctest --preset "$1" 2>&1 | tee "$logs/$1"
  return "${PIPESTATUS[0]}"
}

# Wine's servers and whatever a test left running in the preset's prefixes end with its suite.
end_wine() {
  local prefix
  for prefix in "build/$1/wineprefix" "build/$1"/*-wineprefix "build/$1/wineprefixes"/*; do
    [ -f "$prefix/system.reg" ] || continue
    WINEPREFIX=$PWD/$prefix timeout 60 wineserver -k >/dev/null 2>&1 || true
  done
}

report() {
  echo
  echo "=== stage times ==="
  printf '%s\n' "${stages[@]}"
  printf '%s\n' "${slowest[@]}"
}

for preset in "$@"; do
  echo "=== build: $preset ==="
  if ! timed "build $preset" build "$preset"; then
    report
    echo "FAILED build: $preset" >&2
    exit 1
  fi
done

for preset in "$@"; do
  echo "=== tests: $preset ==="
  timed "tests $preset" suite "$preset" || failed+=("$preset")
  end_wine "$preset"
  # "  12/40 Test  #7: name ......   Passed   12.34 sec"
  slowest+=("slowest of $preset:$(sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/p' "$logs/$preset" |
    sort -rn | head -n 5 | awk '{ printf "  %s %.1f s", $2, $1 }')")
done

report
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED presets: ${failed[*]}" >&2
  exit 1
fi
echo "all presets passed: $*"
