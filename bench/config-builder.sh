#!/usr/bin/env bash
# Throughput of KaBuildConfigFile on large generated templates, next to cp of the same bytes
# and an equivalent Perl one-liner, at three sizes to show that time grows linearly.
# Usage: bench/config-builder.sh [build-dir]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
bin=$build/bin/bench_build_config
[ -x "$bin" ] || { echo "build the native preset first (missing $bin)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)" >&2; exit 1; }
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

printf '%-8s %14s %14s %14s %10s %10s\n' size "kavrel MB/s" "cp MB/s" "perl MB/s" "vs cp" "vs perl"
for mib in 16 32 64; do
  tpl=$work/t$mib.tpl
  generate $((mib * 1024 * 1024)) "$tpl"
  hyperfine --warmup 1 --runs 5 --export-json "$work/r$mib.json" \
    --prepare "rm -f $work/cfg$mib $work/cfg$mib.0" \
    -n kavrel "$bin $tpl $work/cfg$mib" \
    -n cp "cp $tpl $work/copy$mib" \
    -n perl "perl $work/equivalent.pl < $tpl > $work/perl$mib" >/dev/null
  rm -f "$work/cfg$mib" && "$bin" "$tpl" "$work/cfg$mib"  # --prepare removed the timed runs' output
  cmp -s "$work/cfg$mib" "$work/perl$mib" || echo "warning: the Perl equivalent differs at $mib MiB" >&2
  /usr/bin/python3 - "$work/r$mib.json" "$mib" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
mib = int(sys.argv[2])
k, c, p = (mib * 1.048576 / results[n] for n in ("kavrel", "cp", "perl"))
print(f"{mib:>4} MiB {k:14.0f} {c:14.0f} {p:14.0f} {k / c:10.2f} {k / p:10.2f}")
PY
done
