#!/usr/bin/env bash
# The page bridge and start-up against puppeteer-core's page.exposeFunction and bare Chromium, on
# the same browser binary and flags, in one run (rounds: the first argument, default 3). Needs a
# display; without one it starts Xvfb. puppeteer-core is installed under build/, never committed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh test
command -v npm >/dev/null || {
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm
}
scripts/build.sh velmora
modules="$root/build/bench-node"
[ -d "$modules/node_modules/puppeteer-core" ] ||
  npm install --silent --prefix "$modules" puppeteer-core >/dev/null
browser=$(command -v chromium || command -v google-chrome-stable)
xvfb=
if [ -z "${DISPLAY:-}" ]; then
  exec 3< <(Xvfb -displayfd 1 -nolisten tcp 2>/dev/null)
  read -r display <&3
  export DISPLAY=":$display"
  xvfb=$(pgrep -n Xvfb)
fi
trap '[ -n "$xvfb" ] && kill "$xvfb"' EXIT
cp bench/bridge/bench.mjs "$modules/bench.mjs"
node "$modules/bench.mjs" "$root/build/velmora" "$browser" "$root/bench/bridge" "${1:-3}"
