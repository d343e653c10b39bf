#!/bin/sh
# Checks page script against the velmora.d.ts the launcher writes, with TypeScript's checker as an
# editor runs it: the demo's script under the demo's jsconfig.json, and calls.js, whose wrong calls
# must each be refused.
#   check_scripts.sh VELMORA SOURCE_DIR
set -eu
velmora=$1
source=$2
command -v tsc >/dev/null || { echo "tsc is missing: scripts/setup.sh test installs it" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$velmora" --types "$work" >/dev/null
cat >"$work/demo.json" <<JSON
{"extends": "$source/examples/jsconfig.json",
 "include": ["$source/examples/webapp/**/*.js", "velmora.d.ts"]}
JSON
cat >"$work/calls.json" <<JSON
{"extends": "$source/tests/types/jsconfig.json",
 "files": ["$source/tests/types/calls.js", "velmora.d.ts"]}
JSON
tsc -p "$work/demo.json"
tsc -p "$work/calls.json"
