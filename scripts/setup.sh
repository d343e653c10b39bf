#!/usr/bin/env bash
# Installs the Debian packages the given role needs ("build", "run", "test" or "windows"), skipping apt-get
# when everything is there already.
set -euo pipefail
packages=(g++ make cmake libboost1.81-dev zlib1g-dev libdbus-1-dev pkg-config)
case "${1:-build}" in
  run) packages+=(chromium xvfb xauth xdotool imagemagick) ;;
  test) packages+=(libgtest-dev dbus-daemon chromium xvfb xauth xdotool openbox clang libclang-rt-14-dev unzip) ;;
  windows) packages+=(libgtest-dev g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 curl osslsigncode icoutils openssl unzip python3) ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
