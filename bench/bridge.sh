#!/usr/bin/env bash
# The page bridge and start-up against puppeteer-core's page.exposeFunction and bare Chromium, on
# the same browser binary and flags, in one run (rounds: the first argument, default 3). A second
# argument, the absolute path of another launcher (the landed one), runs it in the same rounds and
# sets this one against it. Needs a display; without one it starts Xvfb. puppeteer-core is installed under build/, never committed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh test
. bench/common.sh
modules=$(puppeteer_modules)
scripts/build.sh velmora
browser=$(command -v chromium || command -v google-chrome-stable)
xvfb=
work=$(mktemp -d)
if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n 1 "$work/display")"
fi
trap '[ -n "$xvfb" ] && kill "$xvfb"; rm -rf "$work"' EXIT
cp bench/bridge/bench.mjs "$modules/bench.mjs"
cp bench/process_tree.mjs "$modules/"
node "$modules/bench.mjs" "$root/build/velmora" "$browser" "$root/bench/bridge" "${1:-3}" ${2:+"$2"}
