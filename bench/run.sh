#!/usr/bin/env bash
# Static-file throughput of the launcher's server against nginx serving the same files, measured in
# one run with wrk on 127.0.0.1 (bounded: a few seconds per case). Prints requests per second and
# the ratio launcher / nginx.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh test
missing=()
for p in nginx wrk; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p"); done
if ((${#missing[@]})); then
  # Installed without starting the system's nginx service.
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  rm -f /usr/sbin/policy-rc.d
fi
scripts/build.sh velmora fake_browser

work=$(mktemp -d)
launcher=
nginx_pid=
cleanup() {
  [ -n "$launcher" ] && kill "$launcher" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/webapp" "$work/nginx"
chmod 755 "$work"  # nginx's workers run as another user
echo '{"port":0}' > "$work/webapp/index.json"
head -c 2048 /dev/urandom | base64 > "$work/webapp/small.txt"
head -c 1048576 /dev/urandom > "$work/webapp/large.bin"

(cd "$work" && VELMORA_BROWSER="$root/build/tests/fake_browser" TMPDIR="$work" \
  exec "$root/build/velmora" > "$work/launcher.out" 2> /dev/null) &
launcher=$!
for _ in $(seq 100); do grep -q '^\[Server\]' "$work/launcher.out" 2>/dev/null && break; sleep 0.05; done
port=$(sed -n 's/^\[Server\] http:\/\/127.0.0.1:\([0-9]*\)$/\1/p' "$work/launcher.out")

nginx_port=$((port + 1))
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $(nproc);
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  server { listen 127.0.0.1:$nginx_port; root $work; }
}
CONF
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
sleep 0.5

measure() {  # URL -> requests per second; fails when any answer was not a success
  local report
  report=$(wrk -t2 -c32 -d4s "$1" 2>/dev/null)
  if grep -q 'Non-2xx' <<<"$report"; then echo "error answers from $1" >&2; exit 1; fi
  awk '/Requests\/sec/ {print $2}' <<<"$report"
}
printf '%-12s %14s %14s %8s\n' file "velmora req/s" "nginx req/s" ratio
for file in small.txt large.bin; do
  ours=$(measure "http://127.0.0.1:$port/webapp/$file")
  theirs=$(measure "http://127.0.0.1:$nginx_port/webapp/$file")
  awk -v f="$file" -v a="$ours" -v b="$theirs" 'BEGIN { printf "%-12s %14s %14s %8.2f\n", f, a, b, a / b }'
done
echo "(the launcher logs two lines per static request to standard error, here to /dev/null)"

# Start-up: from the start of the process to the first successful answer, the median of 15 runs.
kill "$launcher" "$nginx_pid" 2>/dev/null; wait 2>/dev/null || true
launcher= nginx_pid=
answers() {  # port -> true once GET /webapp/small.txt answers 200
  (
    exec 5<>"/dev/tcp/127.0.0.1/$1" || exit 1
    printf 'GET /webapp/small.txt HTTP/1.0\r\n\r\n' >&5
    read -r _ status _ <&5 && [ "$status" = 200 ]
  ) 2>/dev/null
}
startup_ms() {  # port command... -> milliseconds until the port answers; ends the process
  local port=$1 start pid
  shift
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1 &
  pid=$!
  until answers "$port"; do :; done
  echo $((($(date +%s%N) - start) / 1000000))
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
launcher_port=$((nginx_port + 1))
echo "{\"port\":$launcher_port}" > "$work/webapp/index.json"
start_launcher() { cd "$work" && VELMORA_BROWSER="$root/build/tests/fake_browser" TMPDIR="$work" exec "$root/build/velmora"; }
ours=$(for _ in $(seq 15); do startup_ms "$launcher_port" start_launcher; done | median)
theirs=$(for _ in $(seq 15); do startup_ms "$nginx_port" nginx -c "$work/nginx/nginx.conf" -g 'daemon off;'; done | median)
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "start-up to first answer: velmora %d ms, nginx %d ms, ratio %.2f\n", a, b, a / b }'
