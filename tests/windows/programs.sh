#!/usr/bin/env bash
# What the page's programs become when the window closes, with velmora.exe under Wine, a fake
# browser that runs them through Kiroapi_exec, and stand-in programs: one without a window is
# ended, one showing a window is left running, and one started outside the job is left running;
# and a launcher killed outright still takes the windowless program with it.
# Usage: programs.sh VELMORA_EXE FAKE_BROWSER_EXE STANDIN_EXE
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
# The process id a stand-in wrote into the file, once it is there.
pid_in() {
  for _ in $(seq "$(scaled 300)"); do
    if grep -q $'\n' "$1" 2>/dev/null; then
      tr -d '\r\n' <"$1"
      return
    fi
    kill -0 "$launcher" 2>/dev/null || fail "the launcher ended before $1 was written"
    sleep 0.1
  done
  fail "no $1 within 30 s"
}
mkdir -p "$work/webapp"
printf '{"AppId": "programs-%s"}' "$$" >"$work/webapp/index.json"
printf '<!doctype html>\n' >"$work/webapp/index.html"
cd "$work"
export VELMORA_BROWSER="$browser" FAKE_BROWSER_MODE=close-when-told FAKE_BROWSER_CLOSE=close
json_path() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
exe=$(json_path "$standin_w")
here=$(json_path "$(winepath -w "$work")")

export FAKE_BROWSER_EXEC="[[\"$exe\",\"window\",\"$here\\\\window.pid\"],
  [\"$exe\",\"loop\",\"$here\\\\loop.pid\"],[\"$exe\",\"breakaway\",\"$here\\\\outside.pid\"]]"
wine "$program" >out 2>err &
launcher=$!
for name in window loop outside; do
  pid=$(pid_in "$name.pid")
  pids+=("$pid")
  declare "pid_$name=$pid"
done
touch close
status=0
bounded_wait "$launcher" 60 || status=$?
launcher=""
[ "$status" -eq 0 ] || fail "exit status $status after the window closed, not 0"
wine "$standin" ends "$pid_loop" </dev/null || fail "the program without a window outlived the window"
wine "$standin" runs "$pid_window" </dev/null || fail "the windowed program was ended with the window"
wine "$standin" runs "$pid_outside" </dev/null || fail "the program started outside the job was ended"

# The launcher killed outright: its jobs end what they hold.
rm -f close
export FAKE_BROWSER_EXEC="[[\"$exe\",\"loop\",\"$here\\\\killed.pid\"]]"
wine "$program" >out 2>err &
launcher=$!
pid_killed=$(pid_in killed.pid)
pids+=("$pid_killed")
kill -9 "$launcher"
wait "$launcher" 2>/dev/null || true
launcher=""
wine "$standin" ends "$pid_killed" </dev/null || fail "the program without a window outlived the killed launcher"
echo "ok: at window close the windowless program ended, the windowed one and the one outside the job ran on; a killed launcher took its program with it"
