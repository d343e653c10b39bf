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
cmake --build build/windows -j "$(nproc)" --target windows_unit_tests

export WINEPREFIX="$PWD/build/windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine writes Windows file names to Linux in the locale's encoding: without a UTF-8 locale, names
# beyond ASCII cannot be created.
export LC_ALL=C.UTF-8
# A persistent Wine server, started before CTest: Wine's helper processes would otherwise inherit
# CTest's output pipe and hold it open. One warm-up run creates the prefix, which takes seconds.
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine build/windows/windows_unit_tests.exe --gtest_list_tests >/dev/null
cd build/windows
ctest --output-on-failure -j "$(nproc)"
