#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) into
# build/fuzz and runs each one, starting from its seed corpus in fuzz/corpus/.
#
#   fuzz/run.sh                  a fixed number of executions per fuzzer (what ./test.sh runs)
#   fuzz/run.sh --seconds N      as long as asked: N seconds per fuzzer
#   fuzz/run.sh --runs N         N executions per fuzzer
#   ... NAME...                  only the fuzzers named ("request" for fuzz_request)
# New inputs found while running are kept under build/fuzz/corpus/, never in the repository. A
# crash leaves its input in build/fuzz/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: fuzz/run.sh [--seconds N | --runs N] [NAME...]" >&2
  exit 2
}
limit=(-runs=200000)
case "${1:-}" in
  --seconds) [ $# -ge 2 ] || usage; limit=(-max_total_time="$2"); shift 2 ;;
  --runs) [ $# -ge 2 ] || usage; limit=(-runs="$2"); shift 2 ;;
  -*) usage ;;
esac
programs=() targets=()
for name in "$@"; do
  [ -f "fuzz/fuzz_$name.cpp" ] || { echo "fuzz/run.sh: no fuzzer named $name" >&2; exit 2; }
  programs+=("build/fuzz/fuzz/fuzz_$name")
  targets+=(--target "fuzz_$name")
done

# -fsanitize=function is left out: clang 14 cannot emit its check for split coroutine functions.
CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF \
  -DVELMORA_FUZZERS=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined \
-fno-sanitize=function -fno-sanitize-recover=undefined" >/dev/null
[ ${#targets[@]} -gt 0 ] || targets=(--target fuzzers)
cmake --build build/fuzz -j "$(nproc)" "${targets[@]}"
[ ${#programs[@]} -gt 0 ] || programs=(build/fuzz/fuzz/fuzz_*)

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for program in "${programs[@]}"; do
  name=${program##*/fuzz_}
  found=build/fuzz/corpus/$name
  mkdir -p "$found"
  log=build/fuzz/$name.log
  # The request fuzzer's log lines go to standard error with libFuzzer's report: kept in the log.
  if ! "$program" "${limit[@]}" -rss_limit_mb=4096 -artifact_prefix=build/fuzz/ "$found" \
      "fuzz/corpus/$name" > "$log" 2>&1; then
    grep -v '^\(20[0-9][0-9]/\|INFO\)' "$log" | tail -40 >&2
    echo "fuzz_$name failed; its log: $log" >&2
    exit 1
  fi
  echo "fuzz_$name: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second\(s\)' "$log" || tail -1 "$log")"
done
