#!/usr/bin/env bash
# Installs the Debian packages that a make target needs. As root it installs what is missing;
# otherwise it names what is missing and fails.
#   install-deps.sh [SET...]   SET: demo, test (the default: everything), bench, load, fuzz, package
set -euo pipefail

# The native preset's build: mingw's windres and headers compile the dialog templates for the
# POSIX library too; help2man writes the man pages.
native=(
  cmake g++ make googletest perl python3 libcli11-dev libcurl4-openssl-dev
  gcc-mingw-w64-x86-64-posix help2man
)
# The demo serves the sample product with lighttpd.
demo=(lighttpd)
# The Windows presets and their tests under Wine, the package and the wizard's pictures.
windows=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  wine wine32:i386 wine64 python3-pefile
  xvfb xdotool imagemagick
  nsis msitools wixl
)
# What the tests use besides: the SMTP sink, certificates, the .deb's tools and lintian, pkill, strace
# (the order of an installation's flushes).
checks=(curl python3-aiosmtpd openssl dpkg-dev file lintian procps strace)
# The FastCGI mode: its warm interpreter takes descriptors with IO::FDPass; its tests put nginx
# in front and run CGI.pm pages, and check its systemd units with systemd's own tools
# (systemd-analyze, systemd-socket-activate, systemd-escape); its benchmark's plain loop is FCGI.pm.
fastcgi=(libio-fdpass-perl nginx libcgi-pm-perl systemd)
# The real Perl applications that the FastCGI mode must run as CGI mode does (gitweb on a git
# repository of the test's own; CGI.pm's cookie example fills a Template Toolkit page).
applications=(gitweb git usemod-wiki awstats libtemplate-perl)
# The web server tests: each POSIX server from Debian's package, through the file kavrel-install writes.
web=(apache2 nginx fcgiwrap)
fuzz=(clang)
bench=(hyperfine wrk time)

packages=()
[ $# -eq 0 ] && set -- test
for set in "$@"; do
  case "$set" in
    demo) packages+=("${native[@]}" "${demo[@]}") ;;
    test) packages+=("${native[@]}" "${demo[@]}" "${windows[@]}" "${checks[@]}" "${fuzz[@]}" "${bench[@]}" "${fastcgi[@]}" "${applications[@]}" "${web[@]}" libfcgi-perl) ;;
    bench) packages+=("${native[@]}" "${demo[@]}" g++-mingw-w64-x86-64-posix wine wine64 "${bench[@]}" "${fastcgi[@]}" libfcgi-perl) ;;
    load) packages+=("${native[@]}" "${demo[@]}" wrk) ;;
    fuzz) packages+=("${native[@]}" "${fuzz[@]}") ;;
    package) packages+=("${native[@]}" dpkg-dev file) ;;
    *) echo "unknown dependency set '$set' (demo, test, bench, load, fuzz, package)" >&2; exit 2 ;;
  esac
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages (run as root to install them): ${missing[*]}" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive

# Another package manager (an unattended upgrade, a second make) may hold dpkg's or apt's lock:
# apt gives up at once, so the command is tried again for up to ten minutes, saying so once.
lock_seconds=600
apt_waiting() {
  local started=$SECONDS said= output
  while :; do
    if output=$(apt-get "$@" 2>&1); then return 0; fi
    if ! grep -qiE 'could not get lock|unable to acquire the dpkg frontend lock|unable to lock' <<<"$output"; then
      printf '%s\n' "$output" >&2
      return 1
    fi
    if [ $((SECONDS - started)) -ge $lock_seconds ]; then
      printf '%s\n' "$output" >&2
      echo "gave up after ${lock_seconds} s waiting for the package lock; run 'make test' again once the other package manager has finished" >&2
      return 1
    fi
    [ -n "$said" ] || { echo "another package manager holds the package lock; waiting for it (up to ${lock_seconds} s)"; said=1; }
    sleep 5
  done
}

# The package lists are read again only when a package is not found in them (a fresh machine's
# lists are empty or old).
install=(install -y -qq --no-install-recommends "${missing[@]}")
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! apt_waiting "${install[@]}" 2>"$log"; then
  if grep -qiE 'unable to locate package|has no installation candidate|failed to fetch' "$log"; then
    echo "reading the package lists again (apt-get update)"
    apt_waiting update -qq
    apt_waiting "${install[@]}"
  else
    cat "$log" >&2
    exit 1
  fi
fi
