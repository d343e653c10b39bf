#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the unit, black-box and real-browser
# tests through CTest, each fuzzer for a fixed number of executions, the unit and black-box tests
# again under AddressSanitizer with UndefinedBehaviorSanitizer and under ThreadSanitizer, and the
# Windows build's tests, cross-built with MinGW-w64, under Wine.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh test
scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)")
fuzz/run.sh
scripts/sanitized.sh address
scripts/sanitized.sh thread
scripts/windows.sh
