// The standard streams, local time and the desktop's dialog and address opener on Windows. A
// program of the GUI subsystem started from the desktop has no standard streams: its lines are
// dropped.
#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>

#include "platform/backend.hpp"
#include "platform/output.hpp"
#include "platform/platform.hpp"
#include "platform/win32_internal.hpp"

namespace platform {

bool WriteAll(void* handle, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 30));
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

bool WriteToStandardError(std::string_view text) {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  return handle && handle != INVALID_HANDLE_VALUE && WriteAll(handle, text);
}

bool WriteToStandardOutput(std::string_view text) {
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return handle && handle != INVALID_HANDLE_VALUE && WriteAll(handle, text);
}

std::vector<std::string> ProgramArguments(int, char**) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; wide && i < count; ++i) arguments.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

namespace {

bool leadsSomewhere(DWORD stream) {
  const HANDLE handle = ::GetStdHandle(stream);
  return handle && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

void UseStartingConsole() {
  const bool output = leadsSomewhere(STD_OUTPUT_HANDLE), errors = leadsSomewhere(STD_ERROR_HANDLE);
  if ((output && errors) || !::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  if (!output) ::SetStdHandle(STD_OUTPUT_HANDLE, console);
  if (!errors) ::SetStdHandle(STD_ERROR_HANDLE, console);
}

std::tm LocalTime(std::time_t seconds) {
  std::tm local{};
  ::localtime_s(&local, &seconds);
  return local;
}

// Whether a pipe's reader has stopped cannot be told here: every text goes through the writer.
bool StandardErrorTakesNow(std::size_t) {
  return false;
}

bool StandardOutputTakesNow(std::size_t) {
  return false;
}

bool AskYesNo(const std::string& caption, const std::string& text) {
  return ::MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(),
                       MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void ShowError(const std::string& caption, const std::string& text) {
  ::MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | MB_ICONERROR);
}

Result<> ShellOpen(const std::string& address) {
  // The handler the shell picks may use COM on the calling thread, which the shell asks to be
  // initialised, single-threaded; this thread is let go as it was found.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring file = Wide(address);
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof request;
  // Done before the call returns (the thread may end next), and no dialog of the shell's own.
  request.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  request.lpVerb = L"open";
  request.lpFile = file.c_str();  // as it stands: no command interpreter reads it
  request.nShow = SW_SHOWNORMAL;
  Result<> opened;
  if (!::ShellExecuteExW(&request)) opened = LastSystemFailure("open " + address);
  if (SUCCEEDED(com)) ::CoUninitialize();
  return opened;
}

void OpenAddress(const std::string& address) {
  if (Result<> opened = ShellOpen(address); !opened) LogLine(opened.error().Message());
}

Result<> OpenWithDesktop(const std::string& target) {
  return ShellOpen(target);
}

}  // namespace platform
