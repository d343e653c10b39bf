#!/usr/bin/env bash
# How fast Kiroapi_run's onOutput delivers a program's lines to the page, against the same program's
# output read by a shell pipe to /dev/null, in the same run: lines per second for both, and the
# launcher's and the browser's CPU time per line delivered. Arguments: the number of lines (default
# 2000000) and the launcher (default build/velmora, built first). Needs a display; without one it
# starts Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
lines=${1:-2000000}
launcher=${2:-}
if [ -z "$launcher" ]; then
  scripts/build.sh velmora >/dev/null
  launcher=$root/build/velmora
fi
work=$(mktemp -d)
xvfb= app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb"
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n 1 "$work/display")"
fi

# CPU ticks (user and system) of the process and of all its descendants, printed as "OWN ALL".
cpu_ticks() {
  local top=$1
  awk -v top="$top" '
    FNR == 1 {
      line = $0; sub(/^[^)]*\) /, "", line); split(line, f, " ")
      pid = FILENAME; sub("/proc/", "", pid); sub("/stat", "", pid)
      parent[pid] = f[2]; ticks[pid] = f[12] + f[13]
    }
    END {
      for (pid in parent) {
        p = pid
        while (p != "" && p != top && p in parent && p != 1) p = parent[p]
        if (p == top) all += ticks[pid]
      }
      print ticks[top], all
    }' /proc/[0-9]*/stat 2>/dev/null
}

# The shell pipe first, in the same run.
start=$(date +%s.%N)
seq 1 "$lines" | cat >/dev/null
end=$(date +%s.%N)
pipe_rate=$(awk -v n="$lines" -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", n / (b - a) }')

mkdir -p "$work/app/webapp" "$work/home"
sed "s/LINES/$lines/" bench/run_output/index.html >"$work/app/webapp/index.html"
echo '{"port":0,"appid":"run-output-bench"}' >"$work/app/webapp/index.json"
(cd "$work/app" && HOME="$work/home" HOMEPATH="$work/home" exec "$launcher") 2>"$work/log" &
app=$!
for _ in $(seq 600); do grep -q 'bench begin' "$work/log" && break; sleep 0.1; done
before=$(cpu_ticks "$app")
for _ in $(seq 6000); do grep -q 'bench end' "$work/log" && break; sleep 0.1; done
after=$(cpu_ticks "$app")
result=$(grep -o 'bench end[^"]*' "$work/log") || { cat "$work/log"; exit 1; }
hz=$(getconf CLK_TCK)
read -r own0 all0 <<<"$before"
read -r own1 all1 <<<"$after"
echo "lines: $lines"
echo "shell pipe to /dev/null: $pipe_rate lines/s"
echo "$result" | awk -v hz="$hz" -v own=$((own1 - own0)) -v all=$((all1 - all0)) '{
  for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
  printf "onOutput: %.0f lines/s (%d lines in %d pieces, %.2f s)\n", v["lines"] / (v["ms"] / 1000), v["lines"], v["pieces"], v["ms"] / 1000
  printf "launcher CPU: %.2f us/line; browser CPU: %.2f us/line (%.2f s and %.2f s in all)\n", own / hz / v["lines"] * 1e6, (all - own) / hz / v["lines"] * 1e6, own / hz, (all - own) / hz
}'
