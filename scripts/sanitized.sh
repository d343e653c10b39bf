#!/usr/bin/env bash
# Builds the launcher, the fake browser and the rule, system and black-box tests with a sanitizer
# into build/<name> and runs those tests (the real-browser tests run in the plain build only).
#
#   scripts/sanitized.sh address   AddressSanitizer with UndefinedBehaviorSanitizer
#   scripts/sanitized.sh thread    ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  address) flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined" dir=build/asan ;;
  thread) flags="-fsanitize=thread" dir=build/tsan ;;
  *) echo "usage: scripts/sanitized.sh address|thread" >&2; exit 2 ;;
esac
# Warnings are not errors here: the instrumentation makes GCC report uninitialized values in
# Boost that are not there. The plain build holds the code to its warnings.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=OFF \
  -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target rule_tests system_tests blackbox_tests velmora fake_browser
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cd "$dir"
ctest --output-on-failure -j "$(nproc)" -L '^(rules|system|blackbox)$'
