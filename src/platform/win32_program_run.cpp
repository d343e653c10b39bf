// A page's program runs on Windows: the program started as an exec program is (its quoting, its
// job), its standard streams on named pipes whose launcher ends are overlapped, so that one thread
// can feed the input and read both outputs, waiting on them and on the run's wake-up at once.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <mutex>
#include <optional>

#include "platform/backend.hpp"
#include "platform/program_run.hpp"
#include "platform/win32_internal.hpp"
#include "platform/win32_text.hpp"

namespace platform {

std::string ResolvedProgramPath(const std::string& path) {
  const HANDLE file =
      ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string resolved = PathOfOpenFile(file);
  ::CloseHandle(file);
  return resolved;
}

namespace {

// As a POSIX pipe holds: a program writing more waits until it is read.
constexpr DWORD kPipeBuffer = 65536;

std::wstring_view nameOf(std::wstring_view entry) {
  // The system's own entries for the drives' directories start with "=" ("=C:=C:\work").
  return entry.substr(0, entry.find(L'=', 1));
}

int compareNames(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE);
}

// The launcher's environment with the run's variables laid over it, names compared as the system
// compares them (without regard to case), as the block CreateProcessW takes: its entries sorted
// by name, each ended by a NUL, and one more NUL at the end.
std::wstring environmentFor(const ProgramRunRequest& request) {
  std::vector<std::wstring> entries;
  {
    std::lock_guard guard(EnvironmentLock());
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry && *entry; entry += std::wcslen(entry) + 1)
      entries.emplace_back(entry);
    if (block) ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : request.variables) {
    const std::wstring wideName = Wide(name);
    std::erase_if(entries, [&](const std::wstring& entry) {
      return compareNames(nameOf(entry), wideName) == CSTR_EQUAL;
    });
    entries.push_back(wideName + L"=" + Wide(value));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::wstring& a, const std::wstring& b) {
                     return compareNames(nameOf(a), nameOf(b)) == CSTR_LESS_THAN;
                   });
  std::wstring block;
  for (const std::wstring& entry : entries) block += entry + L'\0';
  if (entries.empty()) block += L'\0';
  return block + L'\0';
}

void closeNative(HANDLE& handle) {
  if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  handle = nullptr;
}

// A pipe between the launcher and the program: the launcher's end, returned in `mine`, is
// overlapped; the program's end, returned in `child`, is an ordinary one, as programs expect.
bool makeRunPipe(bool childReads, HANDLE& child, Pipe& mine) {
  static std::atomic<unsigned> made{0};
  const std::wstring name = L"\\\\.\\pipe\\velmora-run-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++made);
  const HANDLE server = ::CreateNamedPipeW(
      name.c_str(),
      (childReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
          FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer,
      kPipeBuffer, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return false;
  mine = Pipe(server);
  child = ::CreateFileW(
      name.c_str(),
      childReads ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
      nullptr, OPEN_EXISTING, 0, nullptr);
  return child != INVALID_HANDLE_VALUE;
}

}  // namespace

Result<Process> StartProgramRun(const ProgramRunRequest& request) {
  ChildStart start;
  if (!request.workingDirectory.empty()) {
    const std::wstring wide = Wide(request.workingDirectory);
    const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    start.directory.resize(length);
    if (length == 0 ||
        ::GetFullPathNameW(wide.c_str(), length, start.directory.data(), nullptr) >= length)
      return LastSystemFailure("chdir " + request.workingDirectory);
    start.directory.resize(length - 1);
    const DWORD attributes = ::GetFileAttributesW(start.directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return LastSystemFailure("chdir " + request.workingDirectory);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return Failure("chdir " + request.workingDirectory, SystemError{ERROR_DIRECTORY});
  }
  Process child;
  HANDLE input = nullptr, output = nullptr, errors = nullptr;
  const auto closeGiven = [&] {
    for (HANDLE* handle : {&input, &output, &errors}) closeNative(*handle);
  };
  bool piped;
  if (request.feedsInput) {
    piped = makeRunPipe(true, input, child.input);
  } else {
    input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    piped = input != INVALID_HANDLE_VALUE;
  }
  piped =
      piped && makeRunPipe(false, output, child.output) && makeRunPipe(false, errors, child.errors);
  if (!piped) {
    Failure failure = LastSystemFailure("pipe");
    closeGiven();
    return failure;
  }
  start.program = request.program;
  start.argv = request.argv;
  start.inherited = {input, output, errors};
  const std::wstring environment = environmentFor(request);
  start.environment = environment.c_str();
  // As an exec program: in a job of its own, which ends what is left in it when the launcher ends.
  start.ownGroup = true;
  start.endsWithLauncher = true;
  Result<StartedChild> started = StartChild(start);
  closeGiven();
  if (!started) return started.error();
  child.process_ = started->process;
  child.group_ = started->job;
  return child;
}

PumpEnd ProgramPump::AwaitExit(Process& program,
                               std::optional<std::chrono::steady_clock::time_point> deadline,
                               RunControl& control) {
  for (;;) {
    if (control.Stopped()) return PumpEnd::Stopped;
    DWORD wait = INFINITE;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return PumpEnd::TimedOut;
      wait = static_cast<DWORD>(std::min<long long>(left.count() + 1, 1 << 30));
    }
    const HANDLE waited[2] = {program.process_, control.wakeRead_};
    const DWORD count = control.wakeRead_ ? 2 : 1;
    const DWORD woke = ::WaitForMultipleObjects(count, waited, FALSE, wait);
    // Ended, or nothing left to wait for: collecting tells the rest.
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) return PumpEnd::OutputsEnded;
  }
}

ProgramExit CollectExit(Process& program) {
  ProgramExit exit;
  DWORD status = 0;
  if (::WaitForSingleObject(program.process_, INFINITE) == WAIT_OBJECT_0 &&
      ::GetExitCodeProcess(program.process_, &status))
    exit.code = static_cast<int>(status);  // as the command interpreter's ERRORLEVEL shows it
  program.collected_ = true;
  return exit;
}

// The pump waits on the one event, and a wake-up sets it: both ends are the same handle.
RunControl::RunControl() {
  wakeRead_ = wakeWrite_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

RunControl::~RunControl() {
  if (wakeRead_) ::CloseHandle(wakeRead_);
}

void RunControl::Stop() {
  stopped_ = true;
  Wake();
}

void RunControl::Wake() {
  ::SetEvent(wakeWrite_);
}

namespace {

// How long output may sit unread before the pump says things are quiet.
constexpr DWORD kQuietMilliseconds = 40;
constexpr DWORD kChunk = 65536;

// One overlapped transfer on a pipe of the program's, at most one at a time.
struct Transfer {
  HANDLE pipe = nullptr;
  OVERLAPPED overlapped{};
  bool pending = false;
  bool ended = false;

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  explicit Transfer(HANDLE pipe) : pipe(pipe), ended(pipe == nullptr) {
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Transfer() {
    if (pending) {
      ::CancelIoEx(pipe, &overlapped);
      DWORD ignored;
      ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    }
    ::CloseHandle(overlapped.hEvent);
  }
  // Whether the transfer the call began is under way; otherwise the pipe has ended (its other end
  // has gone, or it failed).
  void began(BOOL done) {
    pending = done || ::GetLastError() == ERROR_IO_PENDING;
    ended = !pending;
  }
  // The bytes of a finished transfer, or nothing while it is still under way.
  std::optional<DWORD> finished() {
    DWORD count = 0;
    if (::GetOverlappedResult(pipe, &overlapped, &count, FALSE)) {
      pending = false;
      return count;
    }
    if (::GetLastError() == ERROR_IO_INCOMPLETE) return std::nullopt;
    pending = false;
    ended = true;
    return std::nullopt;
  }
};

// One of the program's outputs, with what its last read brought until the page may take it.
struct OutputReader : Transfer {
  OutputStream stream;
  char buffer[kChunk];
  DWORD held = 0;
  OutputReader(HANDLE pipe, OutputStream stream) : Transfer(pipe), stream(stream) {}
  void read() { began(::ReadFile(pipe, buffer, kChunk, nullptr, &overlapped)); }
};

}  // namespace

PumpEnd ProgramPump::Run(Process& program, std::string_view input,
                         std::optional<std::chrono::steady_clock::time_point> deadline,
                         RunControl& control, const PumpHandlers& handlers) {
  if (program.input && input.empty()) program.input.Close();
  PumpEnd end = PumpEnd::OutputsEnded;
  {
    OutputReader readers[2] = {{program.output.handle_.get(), OutputStream::Output},
                               {program.errors.handle_.get(), OutputStream::Errors}};
    Transfer writer(program.input.handle_.get());
    std::size_t written = 0;
    bool saidQuiet = true;
    for (;;) {
      if (control.Stopped()) {
        end = PumpEnd::Stopped;
        break;
      }
      DWORD wait = INFINITE;
      if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          end = PumpEnd::TimedOut;
          break;
        }
        wait = static_cast<DWORD>(std::min<long long>(left.count() + 1, 1 << 30));
      }
      const bool reading = handlers.mayRead();
      for (OutputReader& reader : readers) {
        if (!reading || reader.pending || reader.ended) continue;
        if (reader.held) {
          handlers.output(reader.stream, std::string_view(reader.buffer, reader.held));
          reader.held = 0;
          saidQuiet = false;
        }
        reader.read();
      }
      if (!writer.ended && !writer.pending) {
        const DWORD size =
            static_cast<DWORD>(std::min<std::size_t>(input.size() - written, kChunk));
        writer.began(
            ::WriteFile(writer.pipe, input.data() + written, size, nullptr, &writer.overlapped));
      }
      // A program that closed its input takes no more: the rest is dropped.
      if (writer.ended && program.input) program.input.Close();
      if (readers[0].ended && readers[1].ended) break;

      HANDLE waited[4] = {control.wakeRead_};
      DWORD count = 1;
      for (Transfer* transfer :
           {static_cast<Transfer*>(&readers[0]), static_cast<Transfer*>(&readers[1]), &writer})
        if (transfer->pending) waited[count++] = transfer->overlapped.hEvent;
      if (!saidQuiet) wait = std::min(wait, kQuietMilliseconds);
      const DWORD woken = ::WaitForMultipleObjects(count, waited, FALSE, wait);
      if (woken == WAIT_FAILED) {
        end = PumpEnd::Failed;
        break;
      }
      if (woken == WAIT_TIMEOUT) {
        if (!saidQuiet) handlers.quiet();
        saidQuiet = true;
        continue;
      }
      for (OutputReader& reader : readers)
        if (reader.pending)
          if (const std::optional<DWORD> brought = reader.finished()) reader.held = *brought;
      if (writer.pending)
        if (const std::optional<DWORD> taken = writer.finished()) {
          written += *taken;
          writer.ended = written == input.size();
        }
    }
  }
  program.input.Close();
  program.output.Close();
  program.errors.Close();
  return end;
}

}  // namespace platform
