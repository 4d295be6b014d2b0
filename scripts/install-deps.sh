#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. As root it installs what is
# missing; otherwise it names what is missing and fails.
set -euo pipefail

packages=(
  cmake g++ make googletest perl python3
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  wine wine32:i386 wine64 python3-pefile
  xvfb xdotool imagemagick
  lighttpd curl libcli11-dev
  nsis
  libcurl4-openssl-dev python3-aiosmtpd openssl
  clang
  hyperfine wrk
  libio-fdpass-perl nginx libcgi-pm-perl libfcgi-perl
)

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
