#!/usr/bin/env bash
# Installs what the tests need, builds, checks the locking with Clang's thread-safety analysis, and
# runs every test: the rule, system, black-box and real-browser tests through CTest, each fuzzer for
# a fixed number of executions, the rule, system and black-box tests again under AddressSanitizer
# with UndefinedBehaviorSanitizer and under ThreadSanitizer, and the Windows build's tests,
# cross-built with MinGW-w64, under Wine.
#
#   ./test.sh           everything, as CI runs it
#   ./test.sh --quick   the developer's loop: one unoptimized build, then the rule, system and
#                       black-box tests
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-}" in
  --quick)
    scripts/setup.sh test
    scripts/build.sh --quick rule_tests system_tests blackbox_tests velmora fake_browser
    cd build/quick && exec ctest --output-on-failure -j "$(nproc)" -L '^(rules|system|blackbox)$'
    ;;
  "") ;;
  *) echo "usage: ./test.sh [--quick]" >&2; exit 2 ;;
esac
scripts/setup.sh test
scripts/build.sh
scripts/thread_safety.sh
(cd build && ctest --output-on-failure -j "$(nproc)")
fuzz/run.sh
scripts/sanitized.sh address
scripts/sanitized.sh thread
scripts/windows.sh
