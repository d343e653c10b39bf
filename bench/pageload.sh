#!/usr/bin/env bash
# Page load of an unbundled application (400 ES modules in a two-level import tree, 12 images, a
# stylesheet; bench/pageload/make_app.mjs) served on 127.0.0.1 by the launcher from its folder, by
# the launcher packed with it (velmora --pack, started from an empty directory), by lighttpd and by
# nginx (two workers), the peers sending the launcher's "Cache-Control: no-cache" too. One
# headless Chromium (the system's) loads it over DevTools: cold (fresh context: empty cache, new
# connections) and reloaded (every answer revalidated: 304s), servers taking turns in each round;
# prints the medians and the ratios (bench/pageload/bench.mjs). Given another launcher program (the
# landed one, say), it serves the folder too, as "landed". With DETAIL=1 it prints instead, per
# server, the browser's network timing of one cold load and one reload.
#
#   bench/pageload.sh [rounds] [another launcher]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-5}
landed=${2:+$(realpath "$2")}

scripts/setup.sh build
. bench/common.sh
install_missing nginx lighttpd chromium
build_release_launcher
modules=$(puppeteer_modules)
cp bench/pageload/bench.mjs "$modules/pageload.mjs"
cp bench/process_tree.mjs "$modules/"

work=$(mktemp -d)
pids=()
cleanup() {
  local children=()
  # The launchers' stand-in browsers first, then the servers.
  for pid in "${pids[@]}"; do children+=($(cat /proc/"$pid"/task/*/children 2>/dev/null || true)); done
  for pid in "${children[@]}" "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

chmod 755 "$work"  # nginx's and lighttpd's workers may run as another user
mkdir -p "$work/conf" "$work/packed/empty"
node bench/pageload/make_app.mjs "$work/webapp"
chmod -R a+rX "$work/webapp"

port_is_free() { ! (exec 5<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
next_port=$((20000 + RANDOM % 20000))
take_port() {  # variable: sets it to the next free port
  next_port=$((next_port + 1))
  while ! port_is_free $next_port; do next_port=$((next_port + 1)); done
  printf -v "$1" '%s' "$next_port"
}
wait_for() { for _ in $(seq 200); do port_is_free "$1" || return 0; sleep 0.05; done; echo "server on $1 did not start" >&2; exit 1; }

targets=()
for name in velmora packed lighttpd nginx landed; do take_port "${name}_port"; done

# The packed program carries its own port; the folder's index.json is written after packing.
echo "{\"port\":$packed_port}" > "$work/webapp/index.json"
build/release/velmora --pack "$work/webapp" "$work/packed/app" > /dev/null
echo "{\"port\":$velmora_port}" > "$work/webapp/index.json"
sleep 2  # a web application's files are older than its server: let every file settle

# The launcher is run just as a server: its browser is a stand-in that never answers, so no window
# opens and the server serves on. Its log goes to /dev/null.
printf '#!/bin/sh\nexec sleep 86400\n' > "$work/no-browser"
chmod +x "$work/no-browser"
launch() {  # program directory
  (cd "$2" && VELMORA_BROWSER="$work/no-browser" TMPDIR="$work" exec "$1" > /dev/null 2>&1) &
  pids+=($!)
}
launch "$root/build/release/velmora" "$work"
targets+=("velmora=${pids[-1]}=http://127.0.0.1:$velmora_port/webapp/")
cat > "$work/conf/lighttpd.conf" <<CONF
server.document-root = "$work"
server.bind = "127.0.0.1"
server.port = $lighttpd_port
server.modules = ("mod_indexfile", "mod_setenv")
index-file.names = ("index.html")
server.errorlog = "$work/conf/lighttpd-error.log"
setenv.add-response-header = ("Cache-Control" => "no-cache")
mimetype.assign = (".html" => "text/html; charset=utf-8", ".js" => "text/javascript; charset=utf-8", ".css" => "text/css; charset=utf-8", ".png" => "image/png", ".json" => "application/json")
CONF
lighttpd -D -f "$work/conf/lighttpd.conf" &
pids+=($!)
targets+=("lighttpd=${pids[-1]}=http://127.0.0.1:$lighttpd_port/webapp/")
cat > "$work/conf/nginx.conf" <<CONF
worker_processes 2;
pid $work/conf/nginx.pid;
error_log $work/conf/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  include /etc/nginx/mime.types;
  add_header Cache-Control no-cache;
  server { listen 127.0.0.1:$nginx_port; root $work; }
}
CONF
nginx -c "$work/conf/nginx.conf" -g 'daemon off;' &
pids+=($!)
targets+=("nginx=${pids[-1]}=http://127.0.0.1:$nginx_port/webapp/")
launch "$work/packed/app" "$work/packed/empty"
targets+=("packed=${pids[-1]}=http://127.0.0.1:$packed_port/webapp/")
if [ -n "$landed" ]; then
  mkdir -p "$work/landed"
  cp -rp "$work/webapp" "$work/landed/webapp"
  echo "{\"port\":$landed_port}" > "$work/landed/webapp/index.json"
  launch "$landed" "$work/landed"
  targets+=("landed=${pids[-1]}=http://127.0.0.1:$landed_port/webapp/")
fi
for port in $velmora_port $lighttpd_port $nginx_port $packed_port; do wait_for "$port"; done
[ -z "$landed" ] || wait_for "$landed_port"

load=$(cut -d' ' -f1-3 /proc/loadavg)
node "$modules/pageload.mjs" "$(command -v chromium)" "$rounds" "${targets[@]}"
echo "($(nproc) cores; load average before the run: $load, after: $(cut -d' ' -f1-3 /proc/loadavg))"
