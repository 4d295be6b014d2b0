#!/usr/bin/env bash
# Per-request cost of kavrelrun: a CGI request served through the launcher against the same
# request served by starting the interpreter directly on the same KavrelB.pl, as a ratio of the
# mean times. Natively with /usr/bin/perl, for a bare page and for a page that loads the modules
# a typical product script uses; under Wine (win64 build) with the tests' stand-in perl.exe,
# since there is no Windows Perl here.
#   bench/launcher.sh [runs]      needs build/native and build/win64 built
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ratio() {  # hyperfine JSON export, label
  /usr/bin/python3 -c '
import json, sys
launcher, direct = json.load(open(sys.argv[1]))["results"]
print("%s: launcher %.2f ms, direct %.2f ms, ratio %.3f"
      % (sys.argv[2], launcher["mean"] * 1000, direct["mean"] * 1000, launcher["mean"] / direct["mean"]))' "$1" "$2" \
    | tee -a "$work/summary"
}

# The CGI folder: a bootstrap script that runs the main script by its path, as installed.
mkdir -p "$work/cgi" "$work/scripts"
cat > "$work/scripts/bare.pl" <<'PERL'
binmode STDOUT;
my %q = map { split /=/, $_, 2 } split /&/, ($ENV{QUERY_STRING} // '');
print "Content-Type: text/html\r\n\r\n<html><body><p>page $q{page}</p></body></html>\n";
PERL
cat > "$work/scripts/typical.pl" <<'PERL'
use strict;
use warnings;
use POSIX qw(strftime);
use File::Basename;
use Time::Local;
use Data::Dumper;
use Digest::MD5 qw(md5_hex);
binmode STDOUT;
my %q = map { split /=/, $_, 2 } split /&/, ($ENV{QUERY_STRING} // '');
my $session = md5_hex($ENV{REMOTE_ADDR} // '', $q{page});
print "Content-Type: text/html\r\n\r\n";
print "<html><body><p>page $q{page}, session $session, ", strftime('%Y-%m-%d', gmtime), "</p></body></html>\n";
PERL

native=$root/build/native/bin/kavrelrun
[ -x "$native" ] || { echo "build the native preset first" >&2; exit 1; }
for page in bare typical; do
  echo "== native, $page page (kavrelrun replaces itself; perl on PATH after one missing directory)"
  printf 'do "%s";\n' "$work/scripts/$page.pl" > "$work/cgi/KavrelB.pl"
  (
    cd "$work/cgi"
    export PATH=/nonexistent:/usr/bin:/bin REQUEST_METHOD=GET QUERY_STRING='page=home' REMOTE_ADDR=192.0.2.1
    hyperfine -N --warmup 30 --runs "$runs" --export-json "$work/native-$page.json" \
      -n kavrelrun "$native" -n 'perl KavrelB.pl' '/usr/bin/perl KavrelB.pl'
  )
  ratio "$work/native-$page.json" "native, $page page"
done

echo "== Wine, win64 (stand-in perl.exe on the Windows PATH)"
win=$root/build/win64/bin
if [ -x "$win/kavrelrun.exe" ] && [ -f "$win/standin_perl.exe" ] && command -v wine >/dev/null; then
  mkdir -p "$work/perl"
  cp "$win/standin_perl.exe" "$work/perl/perl.exe"
  (
    cd "$work/cgi"
    export WINEPREFIX=$root/build/win64/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    [ -f "$WINEPREFIX/.kavrel-ready" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; touch "$WINEPREFIX/.kavrel-ready"; }
    WINEPATH="$(winepath -w "$work/perl")"
    export WINEPATH STANDIN_RECORD_DIR="$work/cgi" REQUEST_METHOD=GET QUERY_STRING='page=home'
    wineserver -p 60 || true  # one server for all runs, as on a machine that is up (2: already running)
    hyperfine -N --warmup 10 --runs "$((runs / 3))" --export-json "$work/wine.json" \
      -n kavrelrun.exe "wine $win/kavrelrun.exe" -n 'perl.exe KavrelB.pl' "wine $work/perl/perl.exe KavrelB.pl"
  )
  ratio "$work/wine.json" "Wine win64, stand-in interpreter"
else
  echo "skipped: build the win64 preset first"
fi

echo "== summary"
cat "$work/summary"
