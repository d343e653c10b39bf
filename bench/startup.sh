#!/usr/bin/env bash
# Start-up of the launcher against nginx's: from starting the process to its first answer on
# 127.0.0.1, the median of 15 runs each. Static serving is compared in bench/static.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh test
. bench/common.sh
install_missing nginx
scripts/build.sh velmora fake_browser

work=$(mktemp -d)
cleanup() {
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/webapp" "$work/nginx"
chmod 755 "$work"  # nginx's workers run as another user
echo '{"port":0}' > "$work/webapp/index.json"
head -c 2048 /dev/urandom | base64 > "$work/webapp/small.txt"

port=$((20000 + RANDOM % 20000))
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
# Start-up: from the start of the process to the first successful answer, the median of 15 runs.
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
