#!/usr/bin/env bash
# Throughput of KaBuildConfigFile on large generated templates, a fresh build and a rebuild over
# an existing configuration (which keeps a backup first), next to cp of the same bytes, cp
# followed by a flush of the copy and its folder (the builder flushes the file before its rename;
# its folder is the host's to flush, once for all the run's files), and an equivalent
# Perl program, at three sizes to show that time grows linearly; then the peak memory of a fresh
# build and of a rebuild over a 128 MiB configuration.
# Usage: bench/config-builder.sh [build-dir]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
bin=$build/bin/bench_build_config
[ -x "$bin" ] || { echo "build the native preset first (missing $bin)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One line in ten is a variable line; the rest is ordinary Perl of typical width. CR LF ends.
generate() {
  perl -e '
    my ($bytes) = @ARGV; my $n = 0; my $size = 0;
    my @vars = qw($your_name $company_name $kavrelRoot $sm_loc $admin_email $imageURL);
    binmode STDOUT;
    while ($size < $bytes) {
      my $line = ($n++ % 10 == 0) ? $vars[$n % @vars] . "\r\n"
                                  : "my \@list_$n = (q{some ordinary perl}, 42, \"text\");\r\n";
      print $line; $size += length $line;
    }' "$1" > "$2"
}

# The same transform in Perl: text-mode read, rewrite, text-mode write.
cat > "$work/equivalent.pl" <<'PERL'
binmode STDIN, ":crlf"; binmode STDOUT, ":crlf";
my %v = ('$your_name' => 'Ann Smith', '$company_name' => 'Example Ltd', '$kavrelRoot' => 'C:/www/kavrel',
         '$sm_loc' => '/blat/blat.exe', '$admin_email' => 'admin@example.com',
         '$imageURL' => 'http://example.com/images');
while (<STDIN>) { $_ = "$1 = '$v{$1}';\n" if /^(\$\w+)\n/ && exists $v{$1}; print }
PERL

echo "MB/s of the template's size; ratios of throughput, rebuild/fresh of time (medians of 10 runs)"
printf '%-8s %7s %7s %7s %7s %7s %9s %11s %9s %9s\n' size fresh rebuild cp cp+sync perl \
  "vs cp" "vs cp+sync" rebuild/ "vs perl"
printf '%-8s %7s %7s %7s %7s %7s %9s %11s %9s %9s\n' "" "" "" "" "" "" "" "" fresh ""
for mib in 16 32 64; do
  tpl=$work/t$mib.tpl
  generate $((mib * 1024 * 1024)) "$tpl"
  # The configuration a rebuild replaces: last build's, flushed before each timed run so that
  # no run pays for the writing of another.
  "$bin" "$tpl" "$work/old$mib" && sync "$work/old$mib"
  hyperfine --warmup 1 --runs 10 --export-json "$work/r$mib.json" \
    -n fresh --prepare "rm -f $work/cfg$mib $work/cfg$mib.0" "$bin $tpl $work/cfg$mib" \
    -n rebuild --prepare "rm -f $work/cfg$mib.0; cp $work/old$mib $work/cfg$mib; sync $work/cfg$mib" \
    "$bin $tpl $work/cfg$mib" \
    -n cp --prepare "rm -f $work/copy$mib" "cp $tpl $work/copy$mib" \
    -n cp+sync --prepare "rm -f $work/copy$mib" "cp $tpl $work/copy$mib && sync $work/copy$mib $work" \
    -n perl --prepare "rm -f $work/perl$mib" "perl $work/equivalent.pl < $tpl > $work/perl$mib" \
    >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
  cmp -s "$work/cfg$mib.0" "$work/old$mib" || echo "warning: the rebuild's backup differs at $mib MiB" >&2
  cmp -s "$work/cfg$mib" "$work/perl$mib" || echo "warning: the Perl equivalent differs at $mib MiB" >&2
  /usr/bin/python3 - "$work/r$mib.json" "$mib" <<'PY'
import json, sys
t = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
mib = int(sys.argv[2])
f, r, c, s, p = (mib * 1.048576 / t[n] for n in ("fresh", "rebuild", "cp", "cp+sync", "perl"))
print(f"{mib:>4} MiB {f:7.0f} {r:7.0f} {c:7.0f} {s:7.0f} {p:7.0f} {f / c:9.2f} {f / s:11.2f}"
      f" {t['rebuild'] / t['fresh']:9.2f} {f / p:9.2f}")
PY
  rm -f "$work"/*"$mib"*
done

# Peak resident memory (the kernel's accounting of the whole process, by /usr/bin/time).
tpl=$work/t128.tpl
generate $((128 * 1024 * 1024)) "$tpl"
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
fresh=$(peak "$bin" "$tpl" "$work/cfg128")
rebuild=$(peak "$bin" "$tpl" "$work/cfg128")
cmp -s "$work/cfg128" "$work/cfg128.0" || echo "warning: the 128 MiB backup differs" >&2
echo "peak RSS at 128 MiB: fresh build ${fresh} KiB, rebuild over a configuration ${rebuild} KiB"
