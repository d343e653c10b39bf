// Ctrl+C, the console's closing, and the end of the user's session on Windows. Each is handled
// like a stop request on POSIX; for the last two the system ends the process once the
// notification returns, so it is held until the clean-up has ended the process.
#include <windows.h>

#include "platform/backend.hpp"
#include "platform/platform.hpp"

namespace platform {

namespace {

// How long the clean-up may take when the session or console is going; the system's own
// patience is about as long.
constexpr DWORD kCleanUpPatience = 20'000;

BOOL WINAPI onConsoleEvent(DWORD event) {
  DeliverInterrupt();
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(kCleanUpPatience);
  return TRUE;
}

LRESULT CALLBACK onSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION) {
    if (wParam) {
      DeliverInterrupt();
      ::Sleep(kCleanUpPatience);
    }
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// A hidden top-level window, the one kind that hears of the session's end (a message-only
// window does not).
void watchSession() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = onSessionMessage;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"VelmoraSessionWatch";
  if (!::RegisterClassW(&windowClass)) return;
  if (!::CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                         nullptr, instance, nullptr))
    return;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
}

}  // namespace

void WatchInterrupts() {
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  // The hidden window's message loop lives as long as the process: the session may end at any
  // moment until then. It owns nothing that others use.
  StartThread(watchSession);
}

}  // namespace platform
