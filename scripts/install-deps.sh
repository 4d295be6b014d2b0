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
# What the tests use besides: the SMTP sink, certificates, the .deb's tools and lintian.
checks=(curl python3-aiosmtpd openssl dpkg-dev file lintian)
# The FastCGI mode: its warm interpreter takes descriptors with IO::FDPass; its tests put nginx
# in front and run CGI.pm pages; its benchmark's plain loop is FCGI.pm.
fastcgi=(libio-fdpass-perl nginx libcgi-pm-perl)
# The web server tests: each POSIX server from Debian's package, through the file kavrel-install writes.
web=(apache2 nginx fcgiwrap)
fuzz=(clang)
bench=(hyperfine wrk time)

packages=()
[ $# -eq 0 ] && set -- test
for set in "$@"; do
  case "$set" in
    demo) packages+=("${native[@]}" "${demo[@]}") ;;
    test) packages+=("${native[@]}" "${demo[@]}" "${windows[@]}" "${checks[@]}" "${fuzz[@]}" "${bench[@]}" "${fastcgi[@]}" "${web[@]}" libfcgi-perl) ;;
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
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
