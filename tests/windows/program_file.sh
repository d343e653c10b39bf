#!/usr/bin/env bash
# The Windows program as a file: a 64-bit PE of the GUI subsystem (no console window) that needs
# no DLL beyond the system's own, with an icon group and its images in its resources.
# Usage: program_file.sh VELMORA_EXE
set -euo pipefail
headers=$(x86_64-w64-mingw32-objdump -p "$1")
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
grep -q '^Magic.*020b.*PE32+' <<<"$headers" || fail "not a PE32+ program"
grep -q '^Subsystem.*(Windows GUI)' <<<"$headers" || fail "not of the GUI subsystem"
dlls=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
for dll in $dlls; do
  case "$dll" in
    kernel32.dll | user32.dll | advapi32.dll | shell32.dll | ws2_32.dll | mswsock.dll | iphlpapi.dll \
      | msvcrt.dll | ole32.dll | bcrypt.dll) ;;
    *) fail "needs $dll (imports: $dlls)" ;;
  esac
done
resources=$(sed -n '/^The .rsrc Resource Directory section:/,$p' <<<"$headers")
grep -q 'Entry: ID: 0x000003,' <<<"$resources" || fail "no icon images in the resources"
grep -q 'Entry: ID: 0x00000e,' <<<"$resources" || fail "no icon group in the resources"
echo "ok: PE32+, GUI subsystem, imports ${dlls% }, icon in the resources"
