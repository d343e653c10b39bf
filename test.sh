#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the unit, black-box and real-browser
# tests through CTest, each fuzzer for a fixed number of executions, and the unit and black-box
# tests again under AddressSanitizer with UndefinedBehaviorSanitizer and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh test
scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)")
fuzz/run.sh
scripts/sanitized.sh address
scripts/sanitized.sh thread
