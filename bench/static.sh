#!/usr/bin/env bash
# Static-file serving of the launcher against nginx (one and two workers, sendfile on, access log
# off), lighttpd and Go's http.FileServer, all serving the same directory on 127.0.0.1 in one run;
# the launcher also serves it packed into its program (velmora --pack), started from an empty
# directory.
# wrk drives each case for a bounded time; every figure is the median of the rounds, and each ratio
# is the launcher's figure over the peer's. Each case gives its throughput and the requests the
# server answered per second of its own CPU. The launcher's log goes to /dev/null. Given another
# launcher program (the landed one, say), it serves the directory too, as the peer "landed".
#
#   bench/static.sh [rounds] [seconds per measurement] [another launcher]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-2}
seconds=${2:-3}
landed=${3:+$(realpath "$3")}

scripts/setup.sh build
. bench/common.sh
install_missing nginx lighttpd wrk golang-go
build_release_launcher
[ -x build/tests/fake_browser ] || scripts/build.sh fake_browser
mkdir -p build/bench-go
GOCACHE="$root/build/bench-go/cache" GO111MODULE=off \
  go build -o build/bench-go/fileserver bench/static/fileserver.go

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The served tree: /webapp/ with the files of every case.
chmod 755 "$work"  # nginx's and lighttpd's workers may run as another user
mkdir -p "$work/webapp/list" "$work/conf" "$work/packed/empty"
echo '{"port":0}' > "$work/webapp/index.json"
head -c 1536 /dev/urandom | base64 -w 76 | head -c 2048 > "$work/webapp/small.txt"
# The start page: asked for through its directory, as the window asks for it.
{ echo '<!doctype html>'; head -c 1536 /dev/urandom | base64 -w 76; } | head -c 2048 > "$work/webapp/index.html"
head -c 30720 /dev/urandom > "$work/webapp/medium.bin"
head -c 1048576 /dev/urandom > "$work/webapp/mega.bin"
head -c 104857600 /dev/urandom > "$work/webapp/huge.bin"
for i in $(seq 1 60); do echo "$i" > "$work/webapp/list/entry-$i.txt"; done
chmod -R a+rX "$work/webapp"
sleep 2  # a web application's files are older than its server: let every file settle
modified=$(TZ=GMT LC_ALL=C date -r "$work/webapp/small.txt" '+%a, %d %b %Y %H:%M:%S GMT')

port_is_free() { ! (exec 5<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
peer_port=$((20000 + RANDOM % 20000))
next_port() { peer_port=$((peer_port + 1)); while ! port_is_free $peer_port; do peer_port=$((peer_port + 1)); done; }
wait_for() { for _ in $(seq 200); do port_is_free "$1" || return 0; sleep 0.05; done; echo "server on $1 did not start" >&2; exit 1; }

nginx_conf() {  # workers port
  cat > "$work/conf/nginx.conf" <<CONF
worker_processes $1;
pid $work/conf/nginx.pid;
error_log $work/conf/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  include /etc/nginx/mime.types;
  server { listen 127.0.0.1:$2; root $work; autoindex on; }
}
CONF
}
lighttpd_conf() {  # port
  cat > "$work/conf/lighttpd.conf" <<CONF
server.document-root = "$work"
server.bind = "127.0.0.1"
server.port = $1
server.modules = ("mod_indexfile", "mod_dirlisting")
index-file.names = ("index.html")
server.max-fds = 8192
server.errorlog = "$work/conf/lighttpd-error.log"
dir-listing.activate = "enable"
mimetype.assign = (".txt" => "text/plain; charset=utf-8", ".html" => "text/html; charset=utf-8", "" => "application/octet-stream")
CONF
}

# Starts a server by name; sets $server to its process and $port to its port.
start_server() {
  current=$1
  next_port
  port=$peer_port
  case "$1" in
    velmora)
      echo "{\"port\":$port}" > "$work/webapp/index.json"
      (cd "$work" && VELMORA_BROWSER="$root/build/tests/fake_browser" TMPDIR="$work" \
        exec "$root/build/release/velmora" > /dev/null 2>&1) &
      ;;
    landed)
      echo "{\"port\":$port}" > "$work/webapp/index.json"
      (cd "$work" && VELMORA_BROWSER="$root/build/tests/fake_browser" TMPDIR="$work" \
        exec "$landed" > /dev/null 2>&1) &
      ;;
    packed)
      echo "{\"port\":$port}" > "$work/webapp/index.json"
      touch -d "@$(stat -c %Y "$work/webapp/small.txt")" "$work/webapp/index.json"
      build/release/velmora --pack "$work/webapp" "$work/packed/app" > /dev/null
      (cd "$work/packed/empty" && VELMORA_BROWSER="$root/build/tests/fake_browser" TMPDIR="$work" \
        exec "$work/packed/app" > /dev/null 2>&1) &
      ;;
    nginx-1 | nginx-2)
      nginx_conf "${1#nginx-}" "$port"
      nginx -c "$work/conf/nginx.conf" -g 'daemon off;' &
      ;;
    lighttpd)
      lighttpd_conf "$port"
      lighttpd -D -f "$work/conf/lighttpd.conf" &
      ;;
    go) build/bench-go/fileserver "127.0.0.1:$port" "$work" &
      ;;
  esac
  server=$!
  wait_for "$port"
}
stop_server() { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; server=; }

# CPU time, in clock ticks, of a process and its children (nginx's workers).
cpu_ticks() {
  local total=0 pid
  for pid in "$1" $(cat "/proc/$1/task/$1/children" 2>/dev/null); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# Runs one case against the current server: prints "requests/s requests-per-cpu-second MB/s".
measure() {  # connections path [header]
  local connections=$1 path=$2 header=${3:-} report before after
  # A 100 MiB answer shares the cores with wrk and may take past wrk's own 2 s limit, which would
  # count as an error.
  local args=(-t "$((connections < 2 ? connections : 2))" -c "$connections" -d "${seconds}s"
    --timeout 10s)
  [ -n "$header" ] && args+=(-H "$header")
  before=$(cpu_ticks "$server")
  report=$(wrk "${args[@]}" "http://127.0.0.1:$port$path" 2>&1)
  after=$(cpu_ticks "$server")
  if grep -q -e 'Non-2xx' -e 'Socket errors' <<<"$report"; then
    echo "error answers from $current on $path:" >&2
    echo "$report" >&2
    exit 1
  fi
  awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    /Requests\/sec/ { rps = $2 }
    /Transfer\/sec/ { v = $2; unit = substr(v, length(v) - 1); v += 0
                      if (unit == "KB") v /= 1024; else if (unit == "GB") v *= 1024
                      else if (unit != "MB") v /= 1048576; mbs = v }
    /requests in/ { requests = $1 }
    END { cpu = ticks / hz; printf "%.0f %.0f %.1f\n", rps, (cpu > 0 ? requests / cpu : 0), mbs }' <<<"$report"
}

cases=(
  "small64|2 KiB file, 64 connections, req/s|1|64|/webapp/small.txt|"
  "index64|the start page through its directory (2 KiB index.html), 64 connections, req/s|1|64|/webapp/|"
  "medium64|30 KiB file, 64 connections, req/s|1|64|/webapp/medium.bin|"
  "huge4|100 MiB file, 4 connections, MB/s|3|4|/webapp/huge.bin|"
  "range64|one range of a 1 MiB file, 64 connections, req/s|1|64|/webapp/mega.bin|Range: bytes=1000-50999"
  "ims64|If-Modified-Since revalidation (304), 64 connections, req/s|1|64|/webapp/small.txt|If-Modified-Since: $modified"
  "list16|directory listing, 16 connections, req/s|1|16|/webapp/list/|"
  "small1|2 KiB file, 1 connection, req/s|1|1|/webapp/small.txt|"
  "close64|2 KiB file, a new connection per request, 64 connections, req/s|1|64|/webapp/small.txt|Connection: close"
)
servers=(velmora packed nginx-2 nginx-1 lighttpd go)
[ -n "$landed" ] && servers+=(landed)
declare -A samples  # "server case" -> figures of every round, one per line

for round in $(seq "$rounds"); do
  for name in "${servers[@]}"; do
    start_server "$name"
    for entry in "${cases[@]}"; do
      IFS='|' read -r key _ column connections path header <<<"$entry"
      # lighttpd answers most listings under load with errors: not compared there.
      [ "$name/$key" = lighttpd/list16 ] && continue
      figures=$(measure "$connections" "$path" "$header")
      samples["$name $key"]+="$(cut -d' ' -f"$column" <<<"$figures")"$'\n'
      samples["$name $key cpu"]+="$(cut -d' ' -f2 <<<"$figures")"$'\n'
    done
    stop_server
  done
  echo "round $round of $rounds done" >&2
done

median() { { grep -v '^$' || true; } | sort -g | awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : "-"}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b != "-" && b > 0) printf "%.2f", a / b; else printf "-" }'; }

# A table of every case: the figures (suffix "") or the requests per CPU-second (suffix " cpu"),
# then the launcher's ratios to each peer.
tables() {  # suffix title
  echo
  echo "$2"
  echo
  local head="| case | velmora | velmora packed | nginx 2 workers | nginx 1 worker | lighttpd | Go |"
  [ -n "$landed" ] && head+=" landed |"
  echo "$head"
  echo "${head//[^|]/}" | sed 's/|/|---/g; s/---$//'
  for entry in "${cases[@]}"; do
    IFS='|' read -r key label _ <<<"$entry"
    row="| $label"
    for name in "${servers[@]}"; do row+=" | $(median <<<"${samples["$name $key$1"]:-}")"; done
    echo "$row |"
  done
  echo
  head="| case | packed vs folder | vs nginx 2 workers | vs nginx 1 worker | vs lighttpd | vs Go |"
  [ -n "$landed" ] && head+=" vs landed |"
  echo "$head"
  echo "${head//[^|]/}" | sed 's/|/|---/g; s/---$//'
  for entry in "${cases[@]}"; do
    IFS='|' read -r key label _ <<<"$entry"
    ours=$(median <<<"${samples["velmora $key$1"]}")
    row="| $label | $(ratio "$(median <<<"${samples["packed $key$1"]}")" "$ours")"
    for name in "${servers[@]:2}"; do
      row+=" | $(ratio "$ours" "$(median <<<"${samples["$name $key$1"]:-}")")"
    done
    echo "$row |"
  done
}
tables "" "Throughput"
tables " cpu" "Requests per CPU-second of the server"
echo
echo "($rounds rounds of ${seconds} s per case, $(nproc) cores, wrk with 2 threads on the same machine)"
