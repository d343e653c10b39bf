#!/usr/bin/env bash
# Installs what is missing, builds the launcher, and starts it on the demo web application in
# examples/. Without a display it runs on a virtual X display and saves a screenshot of the window
# to build/demo.png. It ends when the window is closed or on Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
scripts/setup.sh run
scripts/build.sh velmora
cd examples

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/velmora"
fi

work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
launcher=
stop() {
  [ -n "$launcher" ] && kill -TERM "$launcher" 2>/dev/null && wait "$launcher" 2>/dev/null
  kill -TERM "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
echo "No display found: running on a virtual X display ($DISPLAY); the screenshot goes to build/demo.png."

# The window's class is the application's: its appid (the demo has one).
class=$(sed -n 's/^ *"appid": *"\([^"]*\)".*/\1/p' webapp/index.json)
"$root/build/velmora" &
launcher=$!
window=
for _ in $(seq 200); do
  window=$(xdotool search --onlyvisible --class "^$class\$" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$launcher" 2>/dev/null || break
  sleep 0.1
done
if [ -n "$window" ]; then
  sleep 2  # let the page finish drawing
  import -window "$window" "$root/build/demo.png" && echo "Screenshot saved: build/demo.png"
fi
echo "The launcher is running; close its window or press Ctrl+C to stop."
wait "$launcher"
status=$?
launcher=
exit "$status"
