#!/usr/bin/env bash
# Builds the launcher and its libraries with Clang's thread-safety analysis, whose findings are
# errors: a guarded member touched without its lock, a call without the lock it requires, a lock
# taken twice. Into build/clang, unoptimized: the analysis is what counts, not the program.
#
#   scripts/thread_safety.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror" -DVELMORA_TESTS=OFF \
  -DVELMORA_WERROR=ON >/dev/null
cmake --build build/clang -j "$(nproc)" --target velmora
