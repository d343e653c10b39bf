// Stand-in programs for what a page starts, and checks of them from outside:
//   standin window PIDFILE     shows a window until it is ended
//   standin loop PIDFILE       runs without a window until it is ended
//   standin breakaway PIDFILE  starts "loop PIDFILE" outside its job, then runs as loop does
//   standin ends PID           exits 0 once the process has ended (within 10 s), else 1
//   standin runs PID           exits 0 while the process runs, else 1
//   standin end PID            ends the process
// Each program writes its process id and a line end into PIDFILE once it runs as described.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void writePid(const char* file, DWORD pid) {
  if (FILE* out = std::fopen(file, "w")) {
    std::fprintf(out, "%lu\n", pid);
    std::fclose(out);
  }
}

int showWindow(const char* pidFile) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = ::DefWindowProcW;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"VelmoraStandIn";
  ::RegisterClassW(&windowClass);
  HWND window = ::CreateWindowW(L"VelmoraStandIn", L"stand-in editor", WS_OVERLAPPEDWINDOW, 0, 0,
                                200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!window) return 2;
  ::ShowWindow(window, SW_SHOW);
  writePid(pidFile, ::GetCurrentProcessId());
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}

int startOutsideTheJob(const char* pidFile) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" loop \"";
  for (const char* c = pidFile; *c; ++c) line += static_cast<wchar_t>(*c);
  line += L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_BREAKAWAY_FROM_JOB,
                        nullptr, nullptr, &startup, &started))
    return 2;
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  ::Sleep(INFINITE);
  return 0;
}

HANDLE openProcess(const char* pid, DWORD access) {
  return ::OpenProcess(access, FALSE, static_cast<DWORD>(std::strtoul(pid, nullptr, 10)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  if (mode == "window") return showWindow(argv[2]);
  if (mode == "breakaway") return startOutsideTheJob(argv[2]);
  if (mode == "loop") {
    writePid(argv[2], ::GetCurrentProcessId());
    ::Sleep(INFINITE);
  }
  if (mode == "ends") {
    HANDLE process = openProcess(argv[2], SYNCHRONIZE);
    return process && ::WaitForSingleObject(process, 10'000) == WAIT_TIMEOUT ? 1 : 0;
  }
  if (mode == "runs") {
    HANDLE process = openProcess(argv[2], SYNCHRONIZE);
    return process && ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT ? 0 : 1;
  }
  if (mode == "end") {
    HANDLE process = openProcess(argv[2], PROCESS_TERMINATE);
    return process && ::TerminateProcess(process, 1) ? 0 : 1;
  }
  return 2;
}
