#!/usr/bin/env bash
# What outlives a call and the window, with velmora.exe under Wine, a fake browser that runs
# stand-in programs through Kiroapi_exec: what a finished call left running runs on while the
# window is open; at the window's close every process of a tree that shows a window (shown late,
# or hidden as a tray program's) is kept, a console program is ended by the close of its console
# (so its handlers and exit routines run: its exit code is not the one of a process ended
# outright), and a windowless leftover ends; a launcher killed outright takes a windowless leftover
# along.
# Usage: close_rule.sh VELMORA_EXE FAKE_BROWSER_EXE STANDIN_EXE
set -euo pipefail
source "$(dirname "$0")/bounded_wait.sh"
program=$(realpath "$1")
browser=$(winepath -w "$2")
standin=$(realpath "$3")
standin_w=$(winepath -w "$3")
work=$(mktemp -d)
launcher=""
pids=()
cleanup() {
  [ -n "$launcher" ] && kill -9 "$launcher" 2>/dev/null || true
  for pid in "${pids[@]}"; do wine "$standin" end "$pid" </dev/null >/dev/null 2>&1 || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  echo "--- standard error" >&2
  cat "$work/err" >&2 || true
  exit 1
}
pid_in() {
  for _ in $(seq 300); do
    if grep -q $'\n' "$1" 2>/dev/null; then
      tr -d '\r\n' <"$1"
      return
    fi
    kill -0 "$launcher" 2>/dev/null || fail "the launcher ended before $1 was written"
    sleep 0.1
  done
  fail "no $1 within 30 s"
}
runs() { wine "$standin" runs "$1" </dev/null; }
ends() { wine "$standin" ends "$1" </dev/null; }
mkdir -p "$work/webapp"
printf '{"AppId": "close-rule-%s"}' "$$" >"$work/webapp/index.json"
printf '<!doctype html>\n' >"$work/webapp/index.html"
cd "$work"
export VELMORA_BROWSER="$browser" FAKE_BROWSER_MODE=close-when-told FAKE_BROWSER_CLOSE=close
json_path() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
exe=$(json_path "$standin_w")
here_w=$(winepath -w "$work")
here=$(json_path "$here_w")
call() {
  local list="\"$exe\"" arg
  for arg in "$@"; do
    case "$arg" in *.pid | close) arg="$here\\\\$arg" ;; esac
    list+=",\"$arg\""
  done
  printf '[%s]' "$list"
}

export FAKE_BROWSER_EXEC="[$(call launch window launched.pid),$(call launch loop leftover.pid),
  $(call helped helped.pid helper.pid),$(call late close late.pid),$(call tray tray.pid),
  $(call loop console.pid)]"
wine "$program" >out 2>err &
launcher=$!
for name in launched leftover helped helper late tray console; do
  pid=$(pid_in "$name.pid")
  pids+=("$pid")
  declare "pid_$name=$pid"
done
# The stubs ended at once, and with them their calls.
sleep 10
runs "$pid_launched" || fail "the windowed program a finished call left was ended with the call"
runs "$pid_leftover" || fail "the windowless program a finished call left was ended with the call"

wine "$standin" watch "$pid_console" "$here_w\\watching.pid" "$here_w\\console.code" </dev/null &
watcher=$!
pid_in watching.pid >/dev/null
touch close
status=0
bounded_wait "$launcher" 60 || status=$?
launcher=""
[ "$status" -eq 0 ] || fail "exit status $status after the window closed, not 0"
runs "$pid_launched" || fail "the windowed leftover was ended with the window"
runs "$pid_helped" || fail "the windowed program was ended with the window"
runs "$pid_helper" || fail "the windowed program's windowless helper was ended with the window"
runs "$pid_late" || fail "the program whose window came within the grace was ended"
runs "$pid_tray" || fail "the program with a hidden window only was ended"
ends "$pid_console" || fail "the console program outlived the window"
wait "$watcher" || fail "the console program's exit code could not be read"
# 1 is the code the launcher ends a process with outright.
[ "$(tr -d '\r\n' <console.code)" != 1 ] || fail "the console program was ended outright, not by its console's close"
ends "$pid_leftover" || fail "the windowless leftover outlived the window"

# The launcher killed outright: the job of a finished call still ends what it holds.
rm -f close
export FAKE_BROWSER_EXEC="[$(call launch loop killed.pid)]"
wine "$program" >out 2>err &
launcher=$!
pid_killed=$(pid_in killed.pid)
pids+=("$pid_killed")
sleep 2
kill -9 "$launcher"
wait "$launcher" 2>/dev/null || true
launcher=""
ends "$pid_killed" || fail "the windowless leftover outlived the killed launcher"
echo "ok: leftovers ran on with the window; at its close windowed trees, late and hidden windows were kept, the console program ended by its console's close, the windowless leftover ended; a killed launcher took its leftover"
