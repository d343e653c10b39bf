#!/usr/bin/env bash
# Cross-builds the Windows part of the launcher with MinGW-w64 into build/windows and runs its
# tests under Wine, in a Wine prefix of its own under build/windows.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh windows
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake --no-warn-unused-cli -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVELMORA_WERROR="$werror" >/dev/null
cmake --build build/windows -j "$(nproc)"

export WINEPREFIX="$PWD/build/windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine writes Windows file names to Linux in the locale's encoding: without a UTF-8 locale, names
# beyond ASCII cannot be created.
export LC_ALL=C.UTF-8
# The prefix takes Wine's null display driver, so that windows (the launcher's hidden one for the
# session's end) exist without an X server; Wine reads the driver when its server starts.
mkdir -p "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true' EXIT
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w
# A persistent Wine server, started before CTest: Wine's helper processes would otherwise inherit
# CTest's output pipe and hold it open. One warm-up run takes the seconds a cold start costs.
wineserver -p
wine build/windows/tests/windows/windows_unit_tests.exe --gtest_list_tests </dev/null >/dev/null
cd build/windows
ctest --output-on-failure -j "$(nproc)"
