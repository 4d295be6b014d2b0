#!/usr/bin/env bash
# Peak resident memory and wall time of kavrel-install over an existing installation whose
# configuration is 128 MiB: a reinstall (which keeps a copy of every file it replaces in its
# journal, and whose library keeps a backup of the configuration), and a reinstall that fails at
# its last step and is rolled back (which compares every kept file with what is there and puts
# the old bytes back), and --recover after a run that was killed once it had replaced the
# configuration (the journal read back, the copy put back). A fresh installation is the floor. Last,
# where strace is installed, the flushes of one reinstall with the web server's file. Each build
# directory given is measured in turn, so that an older build can be set beside today's.
# Usage: bench/install-journal.sh [build-dir ...]   (default build/native; KAVREL_BENCH_MIB=128)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || set -- "$root/build/native"
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)" >&2; exit 1; }
for build in "$@"; do
  [ -x "$build/bin/kavrel-install" ] || { echo "no $build/bin/kavrel-install: build it first" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-bench-journal.XXXXXX")
trap 'rm -rf "$work"' EXIT
mib=${KAVREL_BENCH_MIB:-128}

site=$work/site
printf 'BaseDirectory = %s\nInstallationDirectory = %s\nRootDirectory = %s\nUserName = Ann Smith\n' \
  "$site/www" "$site/www/cgi-bin" "$site/kavrel" > "$work/settings.ini"
echo "s3cret webmaster" > "$work/password.txt"

# The administrator's configuration, grown large with lines of ordinary Perl.
perl -e '
  my ($bytes) = @ARGV; my $n = 0; my $size = 0; binmode STDOUT;
  while ($size < $bytes) { my $line = "my \@list_" . $n++ . " = (q{some ordinary perl}, 42, \"text\");\n";
                           print $line; $size += length $line; }' $((mib * 1024 * 1024)) > "$work/large.cfg"

# The peak RSS and wall time of one run that is to end with the status given (1 for the failed run).
measure() {
  local expect=$1; shift
  local status=0
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1 || status=$?
  if [ "$status" != "$expect" ]; then
    echo "kavrel-install ended with $status, not $expect:" >&2; cat "$work/out.txt" >&2; exit 1
  fi
  local rss wall
  rss=$(sed -n 's/^.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  wall=$(sed -n 's/^.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
  awk -v rss="$rss" -v wall="$wall" 'BEGIN { printf "  %8.1f MiB %11s", rss / 1024, wall }'
}

# The disk as a run killed after replacing the configuration leaves it: the journal, the copy
# of the old configuration beside it, the new one in its place.
interrupted() {
  local root=$site/kavrel config=$site/kavrel/kavrel.cfg copy=$site/kavrel/.kavrel-install.journal.keep-0
  cp "$work/large.cfg" "$copy"
  echo "the new, half-installed configuration" > "$config"
  # As kavrel-install writes it: hex paths, then the checksum of the lines (64-bit FNV-1a).
  perl -e 'my ($installation, $root, $config, $copy, $mode, $owner, $group) = @ARGV;
           my $lines = sprintf "kavrel-install journal 2\nprocess 1\ninstallation %s\nroot %s\nconfig %s\nfile %s %s %d %s %s\n",
                  map({ unpack("H*", $_) } $installation, $root, $config, $config, $copy), oct($mode), $owner, $group;
           use integer; my $h = 0xcbf29ce484222325;
           for my $c (unpack "C*", $lines) { $h ^= $c; $h *= 0x100000001b3; }
           no integer; printf "%ssum %016x\nend\n", $lines, $h' \
    "$site/www/cgi-bin" "$root" "$config" "$copy" "$(stat -c %a "$config")" "$(id -u)" "$(id -g)" \
    > "$root/.kavrel-install.journal"
  chmod 600 "$root/.kavrel-install.journal" "$copy"
  sync
}

printf '%-24s  %-24s  %-24s  %-24s  %-24s\n' build "fresh install" "reinstall" "rolled back" "recovered"
printf '%-24s  %-24s  %-24s  %-24s  %-24s\n' "" "peak RSS, wall" "over a ${mib} MiB cfg" "over a ${mib} MiB cfg" "a ${mib} MiB cfg"
for build in "$@"; do
  install=("$build/bin/kavrel-install" --product "$root/product" --settings "$work/settings.ini"
           --password-file "$work/password.txt")
  rm -rf "$site"
  line=$(printf '%-24s' "$(basename "$build")")
  line+=$(measure 0 "${install[@]}")
  # Over an installation whose configuration is the large one, no earlier backups beside it.
  rm -f "$site"/kavrel/kavrel.cfg.*; cp "$work/large.cfg" "$site/kavrel/kavrel.cfg"; sync
  line+=$(measure 0 "${install[@]}")
  cmp -s "$site/kavrel/kavrel.cfg.0" "$work/large.cfg" || echo "warning: the backup differs" >&2
  # A mailer that is nowhere: the last step fails, after the configuration was replaced.
  rm -f "$site"/kavrel/kavrel.cfg.*; cp "$work/large.cfg" "$site/kavrel/kavrel.cfg"; sync
  line+=$(measure 1 "${install[@]}" --mail-to admin@example.com --mailer no-such-mailer-kavrel)
  cmp -s "$site/kavrel/kavrel.cfg" "$work/large.cfg" || echo "warning: the rollback did not put the configuration back" >&2
  [ ! -e "$site/kavrel/.kavrel-install.journal" ] || echo "warning: the journal was left" >&2
  interrupted
  line+=$(measure 0 "${install[@]}" --recover)
  cmp -s "$site/kavrel/kavrel.cfg" "$work/large.cfg" || echo "warning: --recover did not put the configuration back" >&2
  [ ! -e "$site/kavrel/.kavrel-install.journal" ] || echo "warning: the journal was left" >&2
  echo "$line"
done

# The flushes (fsync, fdatasync, syncfs) of one reinstall with the web server's file over a fresh
# installation of the same (9 files replaced, a configuration backup made), counted by strace.
if command -v strace >/dev/null; then
  echo
  printf '%-24s  %s\n' build "flushes of a reinstall with --web-server"
  for build in "$@"; do
    install=("$build/bin/kavrel-install" --product "$root/product" --settings "$work/settings.ini"
             --password-file "$work/password.txt" --web-server apache --web-config "$site/kavrel/kavrel-apache.conf")
    rm -rf "$site"
    "${install[@]}" >/dev/null 2>&1
    strace -f -c -e trace=fsync,fdatasync,syncfs -o "$work/strace.txt" "${install[@]}" >/dev/null 2>&1
    printf '%-24s  %s\n' "$build" "$(awk '$NF == "total" { print $(NF - 1) }' "$work/strace.txt")"
  done
fi
