#!/usr/bin/env bash
# The Windows program under Wine with singleInstance and a fake browser: a second start opens no
# window, says which process runs and exits 0, and the running one logs the request and brings
# its window to the front through the browser; once the running one has been killed, the next
# start opens its window as the first.
# Usage: single_instance.sh VELMORA_EXE FAKE_BROWSER_EXE
set -euo pipefail
source "$(dirname "$0")/bounded_wait.sh"
program=$(realpath "$1")
export VELMORA_BROWSER=$(winepath -w "$2")
work=$(mktemp -d)
first=""
cleanup() {
  [ -n "$first" ] && kill -9 "$first" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  for f in "$work"/out* "$work"/err*; do
    echo "--- $f" >&2
    cat "$f" >&2 || true
  done
  exit 1
}
await() {
  for _ in $(seq "$(scaled 600)"); do
    [ -e "$1" ] && return 0
    kill -0 "$2" 2>/dev/null || fail "the launcher ended before its window opened ($1)"
    sleep 0.1
  done
  fail "no window within a minute ($1)"
}

mkdir -p "$work/webapp"
printf '{"port": 0, "appid": "single-%s", "singleInstance": true}' "$$" >"$work/webapp/index.json"
printf '<!doctype html>\n' >"$work/webapp/index.html"
cd "$work"
export FAKE_BROWSER_MODE=hold

FAKE_BROWSER_READY=ready1 FAKE_BROWSER_COMMANDS=commands1 wine "$program" >out1 2>err1 &
first=$!
await ready1 "$first"

status=0
FAKE_BROWSER_READY=ready2 timeout "$(scaled 20)" wine "$program" >out2 2>err2 || status=$?
[ "$status" -eq 0 ] || fail "the second start exited with $status, not 0"
[ ! -e ready2 ] || fail "the second start opened a window"
grep -q '^already running as process [0-9]*, which brings its window to the front' out2 ||
  fail "the second start did not say which process runs"
for _ in $(seq "$(scaled 100)"); do
  grep -q 'Page.bringToFront' commands1 2>/dev/null && break
  sleep 0.1
done
grep -q 'another start of this application asked for its window' err1 ||
  fail "the running launcher did not log the request"
grep -q 'Page.bringToFront' commands1 || fail "the running window was not brought to the front"

# A launcher killed outright leaves nothing that stops the next start.
kill -9 "$first"
wait "$first" 2>/dev/null || true
first=""
FAKE_BROWSER_READY=ready3 wine "$program" >out3 2>err3 &
first=$!
await ready3 "$first"
grep -q 'already running' out3 && fail "the start after a killed launcher found it running"
echo "ok: one instance under Wine"
