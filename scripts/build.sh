#!/usr/bin/env bash
# Configures and builds into build/; warnings are errors when CI is set. With --quick first, builds
# into build/quick without optimization or debug information instead: the developer's loop, which
# compiles in a little over half the time.
#
#   scripts/build.sh [--quick] [target...]   the targets named, or everything
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = --quick ]; then
  shift
  dir=build/quick
  options=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0)
fi
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B "$dir" "${options[@]}" -DVELMORA_WERROR="$werror" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
