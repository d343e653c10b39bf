// Tells the launcher that the user's session is ending, as Windows does at logoff: its hidden
// window gets WM_QUERYENDSESSION and then WM_ENDSESSION. Exits 0 when a window was told.
#include <windows.h>

int main() {
  int told = 0;
  for (HWND window = nullptr;
       (window = ::FindWindowExW(nullptr, window, L"VelmoraSessionWatch", nullptr));) {
    if (!::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF)) continue;
    // The launcher holds the message while it cleans up, and is gone when it returns.
    ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30'000,
                          nullptr);
    ++told;
  }
  return told ? 0 : 1;
}
