// Tells one launcher that the user's session is ending, as Windows does at logoff: its hidden
// window gets WM_QUERYENDSESSION and then WM_ENDSESSION. The launcher is named by its browser's
// process id, since the launcher started that browser: other launchers on the same Wine server are
// left alone. Exits 0 when the launcher's window was told.
// Usage: end_session BROWSER_PROCESS_ID
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <cstdlib>

namespace {

DWORD parentOf(DWORD processId) {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !parent;
       more = ::Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == processId) parent = entry.th32ParentProcessID;
  ::CloseHandle(snapshot);
  return parent;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const DWORD launcher = parentOf(std::strtoul(argv[1], nullptr, 10));
  if (!launcher) return 1;
  for (HWND window = nullptr;
       (window = ::FindWindowExW(nullptr, window, L"VelmoraSessionWatch", nullptr));) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner != launcher) continue;
    if (!::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF)) return 1;
    // The launcher holds the message while it cleans up, and is gone when it returns.
    ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30'000,
                          nullptr);
    return 0;
  }
  return 1;
}
