#!/usr/bin/env bash
# Packing for Windows under Wine: the Windows program packs a web application with an icon, a
# title and a version; the packed program carries that icon and a version resource naming the
# title and version (read back with icoutils' wrestool), tells them with --version, refuses an
# unknown option, says in a message box when a copy of it is damaged (seen in Wine's trace of the
# box's text, WINEDEBUG=trace+msgbox), its archive lists with unzip, and, signed afterwards with a
# throwaway certificate, its signature verifies and it serves its application from an empty folder
# with the same bytes the folder holds. A signed launcher, and the signed packed program, pack into
# programs that carry no signature and whose header checksum is right, and that sign and verify.
# Usage: pack.sh VELMORA_EXE FAKE_BROWSER_EXE
set -euo pipefail
source "$(dirname "$0")/bounded_wait.sh"
program=$(realpath "$1")
browser=$(winepath -w "$2")
work=$(mktemp -d)
launcher=""
cleanup() {
  [ -n "$launcher" ] && kill "$launcher" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do echo "--- $f" >&2; cat "$f" >&2 || true; done
  exit 1
}

mkdir -p "$work/app/sub dir" "$work/empty"
printf '{"title": "Notes \xc3\xbc", "version": "2.1 beta", "port": 0}' >"$work/app/index.json"
printf '<!doctype html><title>packed</title>\n' >"$work/app/index.html"
printf 'body { color: red }\n' >"$work/app/sub dir/café.css"
head -c 3000000 /dev/urandom >"$work/app/large.bin"
# An icon of one 16x16 image that is not the launcher's: a PNG stands as the image's bytes.
python3 - "$work/app/icon.ico" <<'PY'
import struct, sys, zlib
rows = b''.join(b'\x00' + bytes([200, 30, 30, 255]) * 16 for _ in range(16))
chunk = lambda kind, data: struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 16, 16, 8, 6, 0, 0, 0)) + \
      chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(struct.pack('<HHH', 0, 1, 1) +
    struct.pack('<BBBBHHII', 16, 16, 0, 0, 1, 32, len(png), 22) + png)
PY
cd "$work"

timeout "$(scaled 120)" wine "$program" --pack app notes.exe >pack.out 2>pack.err ||
  fail "packing failed"
grep -q '^packed app into notes.exe: 5 files in 1 folders, ' pack.out || fail "no packing report"
[ "$(ls)" = "$(printf 'app\nempty\nnotes.exe\npack.err\npack.out')" ] || fail "stray files: $(ls)"

# The group names the one image by id 1 (the icon file's entry with the id for the offset), and
# that image holds the icon file's bytes.
wrestool -x --raw --type=14 notes.exe >group.back || fail "no icon group in the packed program"
cmp -s group.back <(head -c 18 app/icon.ico; printf '\x01\x00') ||
  fail "the packed program's icon group is not the application's"
wrestool -x --raw --type=3 --name=1 notes.exe >image.back || fail "no icon image"
cmp -s image.back <(tail -c +23 app/icon.ico) || fail "the packed program's icon is not the application's"
wrestool -x --raw --type=16 notes.exe >version.back || fail "no version resource"
python3 - version.back <<'PY' || fail "the version resource does not name the title and version"
import struct, sys
data = open(sys.argv[1], 'rb').read()
for key, value in (('FileDescription', 'Notes \u00fc'), ('OriginalFilename', 'notes.exe'),
                   ('FileVersion', '2.1 beta'), ('ProductVersion', '2.1 beta')):
    for text in (key, value):
        assert (text + '\0').encode('utf-16-le') in data, text
# The fixed part: file and product version 2.1.0.0.
fixed = data.index(struct.pack('<I', 0xFEEF04BD))
assert struct.unpack_from('<4I', data, fixed + 8) == (0x20001, 0, 0x20001, 0), 'fixed numbers'
PY
# Its own name and version on the command line, and the usage for what it does not take.
wine notes.exe --version >version.out 2>version.err || fail "--version failed"
[ "$(tr -d '\r' <version.out)" = "$(printf 'Notes \xc3\xbc 2.1 beta (Velmora 1.0)')" ] ||
  fail "--version printed $(cat version.out)"
status=0
wine notes.exe --bogus >bogus.out 2>bogus.err || status=$?
[ "$status" -eq 2 ] && grep -q '^notes.exe: unknown option --bogus' bogus.err ||
  fail "an unknown option was not refused with status 2 (status $status)"
# A copy with one byte changed, and one cut short, say so in the system's message box (Wine's
# trace of the box's text) and on standard error, and serve nothing.
python3 - notes.exe <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
data[len(data) // 2] ^= 0x55
open('flipped.exe', 'wb').write(data)
open('cut.exe', 'wb').write(data[:len(data) - 100])
PY
for damaged in flipped cut; do
  WINEDEBUG=trace+msgbox wine "$damaged.exe" >"$damaged.out" 2>"$damaged.err" &
  launcher=$!
  notice="This program file is damaged. Get a fresh copy of $damaged.exe."
  for _ in $(seq "$(scaled 300)"); do
    grep -q "MSGBOX_OnInit L\"$notice\"" "$damaged.err" && break
    kill -0 "$launcher" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "MSGBOX_OnInit L\"$notice\"" "$damaged.err" || fail "no message box for $damaged.exe"
  grep -q "^$notice" "$damaged.err" || fail "standard error does not tell $damaged.exe is damaged"
  kill "$launcher"
  wait "$launcher" 2>/dev/null || true
  launcher=""
  grep -q 'Server' "$damaged.out" && fail "$damaged.exe served"
done
unzip -l notes.exe >unzip.out 2>&1 || fail "unzip cannot list the archive"
grep -q 'sub dir/caf' unzip.out || fail "unzip does not list the nested file"

openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=Throwaway -keyout key.pem -out cert.pem \
  -days 2 >openssl.out 2>openssl.err || fail "no throwaway certificate"
sign() {
  osslsigncode sign -certs cert.pem -key key.pem -n "Notes" -in "$1" -out "$2" >sign.out 2>sign.err ||
    fail "signing $1 failed"
  osslsigncode verify -CAfile cert.pem "$2" >verify.out 2>verify.err ||
    fail "the signature of $2 does not verify"
}
# A program with an empty security directory and the header checksum of its bytes (16-bit words
# summed with end-around carry, the checksum field left out, plus the length).
unsigned_and_whole() {
  python3 - "$1" <<'PY' || fail "$1 is signed or its checksum is wrong"
import array, struct, sys
data = open(sys.argv[1], 'rb').read()
header = struct.unpack_from('<I', data, 0x3c)[0] + 24
directories = header + (112 if struct.unpack_from('<H', data, header)[0] == 0x20b else 96)
assert struct.unpack_from('<II', data, directories + 32) == (0, 0), 'a security directory'
field = header + 64
words = array.array('H', (data[:field] + bytes(4) + data[field + 4:]) + bytes(len(data) % 2))
total = sum(words)
while total >> 16:
    total = (total & 0xffff) + (total >> 16)
assert struct.unpack_from('<I', data, field)[0] == total + len(data), 'checksum'
PY
}
unsigned_and_whole notes.exe
sign notes.exe signed.exe
# Packed by a signed launcher, and by the signed packed program.
sign "$program" velmora-signed.exe
for packer in velmora-signed.exe signed.exe; do
  timeout 120 wine "$packer" --pack app "repacked-$packer" >pack.out 2>pack.err ||
    fail "packing with $packer failed"
  unsigned_and_whole "repacked-$packer"
  sign "repacked-$packer" "resigned-$packer"
done
mv signed.exe empty/signed.exe

cd empty
export VELMORA_BROWSER="$browser" FAKE_BROWSER_MODE=close-when-told FAKE_BROWSER_READY=ready \
  FAKE_BROWSER_CLOSE=close
wine signed.exe >../run.out 2>../run.err &
launcher=$!
for _ in $(seq "$(scaled 600)"); do
  grep -q '^\[Server\] http://' ../run.out 2>/dev/null && [ -e ready ] && break
  kill -0 "$launcher" 2>/dev/null || fail "the signed program ended before its window opened"
  sleep 0.1
done
[ -e ready ] || fail "no window within a minute"
address=$(sed -n 's/^\[Server\] http:\/\/\(.*\)$/\1/p' ../run.out | tr -d '\r')
curl -sS -o page "http://$address/webapp/" && cmp -s page ../app/index.html ||
  fail "the start page differs"
curl -sS -o css "http://$address/webapp/sub%20dir/caf%C3%A9.css" &&
  cmp -s css "../app/sub dir/café.css" || fail "the nested file differs"
curl -sS -o large "http://$address/webapp/large.bin" && cmp -s large ../app/large.bin ||
  fail "the large file differs"
range=$(curl -sS -H 'Range: bytes=1000-1009' "http://$address/webapp/large.bin" | od -An -tx1)
[ "$range" = "$(tail -c +1001 ../app/large.bin | head -c 10 | od -An -tx1)" ] || fail "a range differs"
touch close
status=0
bounded_wait "$launcher" 60 || status=$?
launcher=""
[ "$status" -eq 0 ] || fail "exit status $status after the window closed"
echo "ok: packed under Wine, icon and version read back, signed, verified and served"
