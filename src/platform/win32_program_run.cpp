// A page's program runs on Windows: not built yet. Every run fails to start and says so; the lists
// of what a page may run are resolved as the system resolves paths.
#include <windows.h>

#include "platform/program_run.hpp"
#include "platform/win32_text.hpp"

namespace platform {

std::string ResolvedProgramPath(const std::string& path) {
  const HANDLE file =
      ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::wstring resolved(32768, L'\0');
  const DWORD length =
      ::GetFinalPathNameByHandleW(file, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
  ::CloseHandle(file);
  if (length == 0 || length >= resolved.size()) return {};
  resolved.resize(length);
  // The long form's prefix: \\?\C:\... and \\?\UNC\server\share\...
  if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0)
    resolved = L"\\" + resolved.substr(7);
  else if (resolved.rfind(L"\\\\?\\", 0) == 0)
    resolved = resolved.substr(4);
  return Narrow(resolved);
}

Result<Process> StartProgramRun(const ProgramRunRequest& request) {
  return Failure("fork/exec " + request.program, "runs are not available on Windows in this build");
}

ProgramExit CollectExit(Process&) {
  return {};
}

RunControl::RunControl() = default;
RunControl::~RunControl() = default;

void RunControl::Stop() {
  stopped_ = true;
}

void RunControl::Wake() {}

PumpEnd ProgramPump::Run(Process&, std::string_view,
                         std::optional<std::chrono::steady_clock::time_point>, RunControl&,
                         const PumpHandlers&) {
  return PumpEnd::Failed;
}

}  // namespace platform
