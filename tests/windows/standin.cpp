// Stand-in programs for what a page starts, and checks of them from outside:
//   standin window PIDFILE     shows a window until it is ended
//   standin loop PIDFILE       runs without a window until it is ended
//   standin breakaway PIDFILE  starts "loop PIDFILE" outside its job, then runs as loop does
//   standin launch MODE PIDFILE  starts "MODE PIDFILE" and exits at once, as a launcher stub does
//   standin helped PIDFILE HELPERPIDFILE  starts "loop HELPERPIDFILE", then runs as window does
//   standin late TRIGGER PIDFILE  runs without a window until 1 s after the file TRIGGER exists,
//                              then shows one (its PIDFILE is written at its start)
//   standin tray PIDFILE       runs with a hidden window only, as a tray program does
//   standin watch PID READY FILE  writes its own process id into READY once it holds the process,
//                              then the process's exit code into FILE once it has ended
//   standin ends PID           exits 0 once the process has ended (within 10 s), else 1
//   standin runs PID           exits 0 while the process runs, else 1
//   standin end PID            ends the process
// and programs a page runs, on their standard streams:
//   standin echo               copies its standard input to its standard output until it ends
//   standin streams CODE       writes "to output" and "to errors" on the two, exits with CODE
//   standin where              writes its current directory
//   standin variable NAME      writes each variable named NAME, in any letter case, as NAME=VALUE
//                              and a line end
//   standin chatter            writes "ready" and a line end, then runs until it is ended
// Each program writes its process id and a line end into PIDFILE once it runs as described.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

namespace {

void writeNumber(const char* file, DWORD pid) {
  if (FILE* out = std::fopen(file, "w")) {
    std::fprintf(out, "%lu\n", pid);
    std::fclose(out);
  }
}

// Starts this program again with the arguments, in its job, and lets it go.
bool startAgain(const std::string& arguments, DWORD flags) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" ";
  for (const char c : arguments) line += static_cast<wchar_t>(c);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                        &startup, &started))
    return false;
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return true;
}

std::string quoted(const char* text) {
  return "\"" + std::string(text) + "\"";
}

bool exists(const char* file) {
  return ::GetFileAttributesA(file) != INVALID_FILE_ATTRIBUTES;
}

int showWindow(const char* pidFile, bool shown = true) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = ::DefWindowProcW;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"VelmoraStandIn";
  ::RegisterClassW(&windowClass);
  HWND window = ::CreateWindowW(L"VelmoraStandIn", L"stand-in editor", WS_OVERLAPPEDWINDOW, 0, 0,
                                200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!window) return 2;
  if (shown) ::ShowWindow(window, SW_SHOW);
  if (pidFile) writeNumber(pidFile, ::GetCurrentProcessId());
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}

void writeOut(DWORD stream, std::string_view text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

int echoInput() {
  char buffer[65536];
  DWORD read = 0, written = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) &&
         read > 0)
    if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), buffer, read, &written, nullptr)) return 1;
  return 0;
}

int writeVariables(const char* name) {
  wchar_t wideName[256];
  if (!::MultiByteToWideChar(CP_UTF8, 0, name, -1, wideName, 256)) return 2;
  const std::size_t length = std::wcslen(wideName);
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    if (std::wcslen(entry) <= length || entry[length] != L'=' ||
        ::_wcsnicmp(entry, wideName, length) != 0)
      continue;
    char text[32768];
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, entry, -1, text, sizeof text, nullptr, nullptr);
    if (size > 0) writeOut(STD_OUTPUT_HANDLE, std::string(text, size - 1) + "\n");
  }
  ::FreeEnvironmentStringsW(block);
  return 0;
}

// The exit code of a run mode, or nothing when the arguments name none.
std::optional<int> runMode(int argc, char** argv) {
  const std::string mode = argv[1];
  if (mode == "echo") return echoInput();
  if (mode == "streams" && argc == 3) {
    writeOut(STD_OUTPUT_HANDLE, "to output");
    writeOut(STD_ERROR_HANDLE, "to errors");
    return std::atoi(argv[2]);
  }
  if (mode == "where") {
    char directory[MAX_PATH];
    const DWORD length = ::GetCurrentDirectoryA(MAX_PATH, directory);
    writeOut(STD_OUTPUT_HANDLE, std::string_view(directory, length));
    return 0;
  }
  if (mode == "variable" && argc == 3) return writeVariables(argv[2]);
  if (mode == "chatter") {
    writeOut(STD_OUTPUT_HANDLE, "ready\n");
    ::Sleep(INFINITE);
  }
  return std::nullopt;
}

HANDLE openProcess(const char* pid, DWORD access) {
  return ::OpenProcess(access, FALSE, static_cast<DWORD>(std::strtoul(pid, nullptr, 10)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    if (const std::optional<int> ran = runMode(argc, argv)) return *ran;
  }
  if (argc < 3 || argc > 5) return 2;
  const std::string mode = argv[1];
  if (mode == "window") return showWindow(argv[2]);
  if (mode == "tray") return showWindow(argv[2], false);
  if (mode == "breakaway") {
    if (!startAgain("loop " + quoted(argv[2]), CREATE_BREAKAWAY_FROM_JOB)) return 2;
    ::Sleep(INFINITE);
  }
  if (mode == "launch" && argc == 4)
    // A console of its own, as "start" gives: the child holds none of this call's pipes, so the
    // call ends with the stub.
    return startAgain(std::string(argv[2]) + " " + quoted(argv[3]), CREATE_NEW_CONSOLE) ? 0 : 2;
  if (mode == "helped" && argc == 4)
    return startAgain("loop " + quoted(argv[3]), 0) ? showWindow(argv[2]) : 2;
  if (mode == "late" && argc == 4) {
    // A windowed program has no console to be closed through: neither has this one.
    ::FreeConsole();
    writeNumber(argv[3], ::GetCurrentProcessId());
    while (!exists(argv[2])) ::Sleep(50);
    ::Sleep(1000);
    return showWindow(nullptr);
  }
  if (mode == "watch" && argc == 5) {
    HANDLE process = openProcess(argv[2], SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
    if (!process) return 2;
    writeNumber(argv[3], ::GetCurrentProcessId());
    DWORD code = 0;
    if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process, &code))
      return 2;
    writeNumber(argv[4], code);
    return 0;
  }
  if (mode == "loop") {
    writeNumber(argv[2], ::GetCurrentProcessId());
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
