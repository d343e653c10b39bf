#!/usr/bin/env bash
# The Windows program under Wine, driven from Linux: in a directory with a web application and a
# fake browser named by the override variable, it serves files on 127.0.0.1, saves and loads a
# text through /api under HOMEPATH, opens its window over the private pipe, and exits 0 when the
# window closes; with a browser that exits at once it exits 1 with "cannot open browser"; and when
# the user's session ends, it ends the browser, removes its profile and exits 0; started from a
# folder on Z:, it keeps its texts on the home drive.
# Usage: smoke.sh VELMORA_EXE FAKE_BROWSER_EXE END_SESSION_EXE
set -euo pipefail
source "$(dirname "$0")/bounded_wait.sh"
program=$(realpath "$1")
browser=$(winepath -w "$2")
end_session=$(realpath "$3")
# The work directory lies on drive C: of the Wine prefix, so that the HOMEPATH Wine sets (it
# overrides the one given from Linux) names a directory inside the prefix too.
prefix=${WINEPREFIX:-$HOME/.wine}
work=$(mktemp -d -p "$prefix/drive_c")
home="$prefix/drive_c$(wine cmd /c 'echo %HOMEPATH%' </dev/null | tr -d '\r' | tr '\\' /)"
app="smoke-$$"
saved_file="$home/.velmora/$app/memo"
launcher=""
zwork=$(mktemp -d)
cleanup() {
  [ -n "$launcher" ] && kill "$launcher" 2>/dev/null || true
  rm -rf "$work" "${saved_file%/memo}" "$zwork" "$home/.velmora/$app-z" \
    "${home#"$prefix/drive_c"}/.velmora/$app-z"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  echo "--- standard output" >&2
  cat "$work/out" >&2 || true
  echo "--- standard error" >&2
  cat "$work/err" >&2 || true
  exit 1
}

mkdir -p "$work/webapp"
printf '{"Width": 640, "Height": 480, "AppId": "%s"}' "$app" >"$work/webapp/index.json"
printf '<!doctype html><title>smoke</title>\n' >"$work/webapp/index.html"
head -c 3000000 /dev/urandom >"$work/webapp/large.bin"
cd "$work"

export VELMORA_BROWSER="$browser"
export FAKE_BROWSER_MODE=close-when-told FAKE_BROWSER_READY=ready FAKE_BROWSER_CLOSE=close
wine "$program" >out 2>err &
launcher=$!

for _ in $(seq "$(scaled 600)"); do
  grep -q '^\[Server\] http://' out 2>/dev/null && [ -e ready ] && break
  kill -0 "$launcher" 2>/dev/null || fail "the launcher ended before its window opened"
  sleep 0.1
done
[ -e ready ] || fail "no window within a minute"
address=$(sed -n 's/^\[Server\] http:\/\/\(.*\)$/\1/p' out | tr -d '\r')

page=$(curl -sS "http://$address/webapp/")
[ "$page" = "<!doctype html><title>smoke</title>" ] || fail "start page: got '$page'"
curl -sS -o large.copy "http://$address/webapp/large.bin"
cmp -s large.copy webapp/large.bin || fail "a large file came back different"
saved=$(curl -sS "http://$address/api?func=save&name=memo&value=hello%20windows")
loaded=$(curl -sS "http://$address/api?func=load&name=memo")
[ -f "$saved_file" ] || fail "nothing saved under HOMEPATH ($saved)"
[ "$(cat "$saved_file")" = "hello windows" ] || fail "saved text differs"
case "$loaded" in *'"hello windows"'*) ;; *) fail "load gave '$loaded'" ;; esac

# Names that NTFS (and Wine) would fold together, drop a dot from, or send to a device or a
# stream: each keeps a text of its own.
names=(Memo memo x. x a:b nul NUL.txt com1 AUX shoppi~1 SHOPPI~1)
for i in "${!names[@]}"; do
  curl -sS -G "http://$address/api" --data-urlencode func=save \
    --data-urlencode "name=${names[$i]}" --data-urlencode "value=text $i" >/dev/null
done
for i in "${!names[@]}"; do
  loaded=$(curl -sS -G "http://$address/api" --data-urlencode func=load \
    --data-urlencode "name=${names[$i]}")
  case "$loaded" in *"\"value\":\"text $i\""*) ;; *) fail "${names[$i]} loaded '$loaded'" ;; esac
done
# A text kept under the form names had before still loads and lists.
printf 'kept before' >"${saved_file%/memo}/Earlier"
loaded=$(curl -sS "http://$address/api?func=load&name=Earlier")
case "$loaded" in *'"kept before"'*) ;; *) fail "the earlier form gave '$loaded'" ;; esac

touch close
status=0
bounded_wait "$launcher" 60 || status=$?
launcher=""
[ "$status" -eq 0 ] || fail "exit status $status after the window closed, not 0"

FAKE_BROWSER_MODE=exit-early timeout "$(scaled 60)" wine "$program" >out 2>err && status=0 ||
  status=$?
[ "$status" -eq 1 ] || fail "exit status $status with a browser that exits at once, not 1"
grep -q "cannot open browser" err || fail "no \"cannot open browser\" line"
# The session ends while the window is open.
rm -f ready
FAKE_BROWSER_MODE=hold FAKE_BROWSER_ARGS=arguments FAKE_BROWSER_PID=browser.pid \
  wine "$program" >out 2>err &
launcher=$!
for _ in $(seq "$(scaled 600)"); do
  [ -e ready ] && break
  kill -0 "$launcher" 2>/dev/null || fail "the launcher ended before its window opened"
  sleep 0.1
done
profile=$(sed -n 's/^--user-data-dir=\(.*\)$/\1/p' arguments | tr -d '\r')
[ -n "$profile" ] && [ -d "$(winepath -u "$profile")" ] || fail "no profile directory ($profile)"
# The session's end goes to this launcher alone, found as the parent of its browser: other tests'
# launchers on the same Wine server are left running.
timeout "$(scaled 60)" wine "$end_session" "$(tr -d '\r\n' <browser.pid)" ||
  fail "no window of the launcher heard of the session's end"
status=0
bounded_wait "$launcher" 60 || status=$?
launcher=""
[ "$status" -eq 0 ] || fail "exit status $status at the session's end, not 0"
[ ! -e "$(winepath -u "$profile")" ] || fail "the profile outlived the launcher"

# Started from a folder on Z: (the Linux root), the launcher still keeps the texts on the home
# drive, not in a folder of the same path on Z:.
mkdir -p "$zwork/webapp"
printf '{"AppId": "%s-z"}' "$app" >"$zwork/webapp/index.json"
printf '<!doctype html>\n' >"$zwork/webapp/index.html"
(cd "$zwork" && FAKE_BROWSER_MODE=close-when-told exec wine "$program" >"$work/out" 2>"$work/err") &
launcher=$!
for _ in $(seq "$(scaled 600)"); do
  grep -q '^\[Server\] http://' "$work/out" 2>/dev/null && [ -e "$zwork/ready" ] && break
  kill -0 "$launcher" 2>/dev/null || fail "the launcher started from Z: ended before its window opened"
  sleep 0.1
done
address=$(sed -n 's/^\[Server\] http:\/\/\(.*\)$/\1/p' "$work/out" | tr -d '\r')
saved=$(curl -sS "http://$address/api?func=save&name=memo&value=on%20the%20home%20drive")
[ "$(cat "$home/.velmora/$app-z/memo" 2>/dev/null)" = "on the home drive" ] ||
  fail "started from Z:, the text is not on the home drive ($saved)"
# A text that an earlier version kept under HOMEPATH on the current drive (here Z:) still loads.
earlier_dir="${home#"$prefix/drive_c"}/.velmora/$app-z"
mkdir -p "$earlier_dir"
printf 'on the current drive' >"$earlier_dir/earlier"
loaded=$(curl -sS "http://$address/api?func=load&name=earlier")
case "$loaded" in *'"on the current drive"'*) ;; *) fail "the earlier place gave '$loaded'" ;; esac
touch "$zwork/close"
bounded_wait "$launcher" 60 || true
launcher=""

echo "ok: served, saved, loaded, opened and closed on $address"
