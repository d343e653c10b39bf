// Child processes on Windows: CreateProcessW with the C runtime's quoting, pipes for the standard
// streams and the private channel, and a job object for everything a program starts.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "platform/backend.hpp"
#include "platform/platform.hpp"
#include "platform/program_rules.hpp"
#include "platform/win32_internal.hpp"

namespace platform {

namespace {

// The flags of the C runtime's descriptor table that its children read back.
constexpr BYTE kOpen = 0x01, kPipe = 0x08, kDevice = 0x40;

// The block in which the C runtime hands descriptors to a child (STARTUPINFO's lpReserved2): the
// number of descriptors, a flag byte for each, then each one's handle, packed without padding.
std::vector<BYTE> descriptorBlock(const std::vector<HANDLE>& handles) {
  const int count = static_cast<int>(handles.size());
  std::vector<BYTE> block(sizeof count + handles.size() * (1 + sizeof(HANDLE)));
  std::memcpy(block.data(), &count, sizeof count);
  BYTE* flags = block.data() + sizeof count;
  BYTE* slots = flags + handles.size();
  for (std::size_t i = 0; i < handles.size(); ++i) {
    const DWORD type = ::GetFileType(handles[i]);
    flags[i] = kOpen | (type == FILE_TYPE_PIPE ? kPipe : type == FILE_TYPE_CHAR ? kDevice : 0);
    std::memcpy(slots + i * sizeof(HANDLE), &handles[i], sizeof(HANDLE));
  }
  return block;
}

void closeNative(HANDLE& handle) {
  if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  handle = nullptr;
}

// The null device, for reading or writing.
HANDLE openNull(DWORD access) {
  return ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

// Handles become inheritable only inside this lock, and every start names the handles its child
// takes, so no start can hand a child another's pipe end.
std::mutex& startLock() {
  static std::mutex lock;
  return lock;
}

// The handles a child is given, closed here once it has them.
struct ChildHandles {
  HANDLE input = nullptr, output = nullptr, errors = nullptr, channelIn = nullptr,
         channelOut = nullptr;
  ~ChildHandles() {
    for (HANDLE* handle : {&input, &output, &errors, &channelIn, &channelOut}) closeNative(*handle);
  }
};

// A pipe whose child end is returned in `child` and whose launcher end becomes `mine`.
bool makePipe(bool childReads, HANDLE& child, Pipe& mine) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  // A buffer of a useful size: the default 4 KiB makes a writer wait on every few lines.
  constexpr DWORD kPipeBuffer = 1 << 20;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, kPipeBuffer)) return false;
  child = childReads ? readEnd : writeEnd;
  mine = Pipe(childReads ? writeEnd : readEnd);
  return true;
}

// The child's end of its standard output or error: a pipe whose other end becomes `mine`, or the
// null device.
bool makeOutputStream(bool capture, HANDLE& child, Pipe& mine) {
  if (capture) return makePipe(false, child, mine);
  child = openNull(GENERIC_WRITE);
  return child != INVALID_HANDLE_VALUE;
}

}  // namespace

std::wstring SystemProgram(const wchar_t* name) {
  wchar_t directory[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(directory, MAX_PATH);
  return std::wstring(directory, length < MAX_PATH ? length : 0) + L"\\" + name;
}

namespace {

// The jobs this process set to kill on close: the system's own answer cannot be had everywhere
// (Wine does not give a job's limits back).
struct KillingJobs {
  std::mutex lock;
  std::set<HANDLE> jobs;
};
KillingJobs& killingJobs() {
  static KillingJobs killing;
  return killing;
}

}  // namespace

void SetJobLimits(void* job, bool killOnClose) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_BREAKAWAY_OK | (killOnClose ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0);
  const bool set =
      ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  KillingJobs& killing = killingJobs();
  std::lock_guard guard(killing.lock);
  if (set && killOnClose)
    killing.jobs.insert(job);
  else if (set)
    killing.jobs.erase(job);
}

bool JobKillsOnClose(void* job) {
  KillingJobs& killing = killingJobs();
  std::lock_guard guard(killing.lock);
  return killing.jobs.contains(job);
}

void CloseJob(void* job) {
  {
    KillingJobs& killing = killingJobs();
    std::lock_guard guard(killing.lock);
    killing.jobs.erase(job);
  }
  ::CloseHandle(job);
}

std::vector<unsigned long> ProcessesOfJob(void* job) {
  for (DWORD room = 64; room <= 65536; room *= 4) {
    std::vector<BYTE> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + room * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    const BOOL listed = ::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                                    static_cast<DWORD>(buffer.size()), nullptr);
    if (listed && list->NumberOfProcessIdsInList == list->NumberOfAssignedProcesses)
      return std::vector<unsigned long>(list->ProcessIdList,
                                        list->ProcessIdList + list->NumberOfProcessIdsInList);
    if (!listed && ::GetLastError() != ERROR_MORE_DATA) break;
  }
  return {};
}

namespace {

bool jobIsEmpty(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  return !::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                      sizeof accounting, nullptr) ||
         accounting.ActiveProcesses == 0;
}

struct LeftoverJobs {
  std::mutex lock;
  std::vector<HANDLE> jobs;
};
LeftoverJobs& leftoverJobs() {
  static LeftoverJobs leftovers;
  return leftovers;
}

}  // namespace

void KeepLeftoverJob(void* job) {
  LeftoverJobs& leftovers = leftoverJobs();
  std::lock_guard guard(leftovers.lock);
  // Those emptied since need holding no longer.
  std::erase_if(leftovers.jobs, [](HANDLE kept) {
    if (!jobIsEmpty(kept)) return false;
    CloseJob(kept);
    return true;
  });
  leftovers.jobs.push_back(job);
}

std::vector<void*> TakeLeftoverJobs() {
  LeftoverJobs& leftovers = leftoverJobs();
  std::lock_guard guard(leftovers.lock);
  return std::exchange(leftovers.jobs, {});
}

Result<StartedChild> StartChild(const ChildStart& start) {
  const std::vector<BYTE> descriptors =
      start.runtimeDescriptors ? descriptorBlock(start.inherited) : std::vector<BYTE>();
  // Without the list of the child's handles, every inheritable handle of this process (the
  // server's sockets among them) would go to the child: no start then.
  SIZE_T attributesSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributesSize);
  std::vector<BYTE> attributes(attributesSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (attributesSize == 0 || !::InitializeProcThreadAttributeList(list, 1, 0, &attributesSize))
    return LastSystemFailure("fork/exec " + start.program);
  std::vector<HANDLE> inherited = start.inherited;
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    Failure failure = LastSystemFailure("fork/exec " + start.program);
    ::DeleteProcThreadAttributeList(list);
    return failure;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited.at(0);
  startup.StartupInfo.hStdOutput = inherited.at(1);
  startup.StartupInfo.hStdError = inherited.at(2);
  if (start.runtimeDescriptors) {
    startup.StartupInfo.cbReserved2 = static_cast<WORD>(descriptors.size());
    startup.StartupInfo.lpReserved2 = const_cast<BYTE*>(descriptors.data());
  }
  startup.lpAttributeList = list;

  // The system runs a batch file through its command interpreter, which reads the command line by
  // rules of its own: the line is written for it, or nothing starts.
  std::wstring program = Wide(start.program);
  std::wstring commandLine;
  if (IsBatchFile(start.program)) {
    const std::optional<std::string> line = BatchCommandLine(start.program, start.argv);
    if (!line) {
      ::DeleteProcThreadAttributeList(list);
      return Failure("fork/exec " + start.program, "batch file arguments are invalid");
    }
    program = SystemProgram(L"cmd.exe");
    commandLine = Wide(*line);
  } else {
    commandLine = Wide(WindowsCommandLine(start.argv));
  }
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | (start.ownGroup ? CREATE_SUSPENDED : 0) |
                      (start.environment ? CREATE_UNICODE_ENVIRONMENT : 0);
  PROCESS_INFORMATION started{};
  BOOL ok;
  DWORD startError;
  {
    std::scoped_lock guard(startLock(), EnvironmentLock());
    for (HANDLE handle : inherited)
      ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // Suspended until it is in its job, so that nothing it starts can escape the job.
    ok = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                          const_cast<wchar_t*>(start.environment),
                          start.directory.empty() ? nullptr : start.directory.c_str(),
                          &startup.StartupInfo, &started);
    startError = ::GetLastError();
    for (HANDLE handle : inherited) ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  }
  ::DeleteProcThreadAttributeList(list);
  if (!ok) return Failure("fork/exec " + start.program, SystemError{static_cast<int>(startError)});
  StartedChild child;
  if (start.ownGroup) {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job && start.endsWithLauncher) SetJobLimits(job, true);
    if (job && !::AssignProcessToJobObject(job, started.hProcess))
      CloseJob(std::exchange(job, nullptr));
    child.job = job;
    ::ResumeThread(started.hThread);
  }
  ::CloseHandle(started.hThread);
  child.process = started.hProcess;
  return child;
}

Result<Process> Spawn(const SpawnOptions& options) {
  Process child;
  ChildHandles given;
  given.input = openNull(GENERIC_READ);
  const bool piped =
      makeOutputStream(options.captureStdout, given.output, child.output) &&
      makeOutputStream(options.captureStderr, given.errors, child.errors) &&
      (!options.channelPipes || (makePipe(true, given.channelIn, child.channelIn) &&
                                 makePipe(false, given.channelOut, child.channelOut)));
  if (given.input == INVALID_HANDLE_VALUE || !piped) {
    return LastSystemFailure("pipe");
  }
  ChildStart start;
  start.program = options.program;
  start.argv = options.argv;
  start.inherited = {given.input, given.output, given.errors};
  if (options.channelPipes) {
    start.inherited.insert(start.inherited.end(), {given.channelIn, given.channelOut});
    start.runtimeDescriptors = true;
    if (!options.channelHandlesArgument.empty())
      start.argv.push_back(options.channelHandlesArgument +
                           std::to_string(reinterpret_cast<std::uintptr_t>(given.channelIn)) + "," +
                           std::to_string(reinterpret_cast<std::uintptr_t>(given.channelOut)));
  }
  start.ownGroup = options.ownGroup;
  start.endsWithLauncher = options.endsWithLauncher;
  // On failure the launcher's pipe ends close with `child`.
  Result<StartedChild> started = StartChild(start);
  if (!started) return started.error();
  child.process_ = started->process;
  child.group_ = started->job;
  return child;
}

void Process::closeHandles() {
  closeNative(process_);
  // What the program started and left running is not ended with its call: as after a program
  // run in a terminal, it is the user's, until the window closes.
  if (group_ && JobKillsOnClose(group_) && !jobIsEmpty(group_))
    KeepLeftoverJob(std::exchange(group_, nullptr));
  if (group_) CloseJob(std::exchange(group_, nullptr));
}

std::size_t Pipe::Read(char* buffer, std::size_t size) const {
  DWORD read = 0;
  if (!::ReadFile(handle_.get(), buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30)),
                  &read, nullptr))
    return 0;  // the writer has gone (a broken pipe) or the read failed
  return read;
}

bool Pipe::Write(std::string_view data) const {
  return WriteAll(handle_.get(), data);
}

void Process::WaitForExit() const {
  ::WaitForSingleObject(process_, INFINITE);
}

int Process::Collect() {
  WaitForExit();
  DWORD status = 0;
  collected_ = true;
  return ::GetExitCodeProcess(process_, &status) ? static_cast<int>(status) : -1;
}

void Process::Terminate() const {
  if (process_ && !collected_) ::TerminateProcess(process_, 1);
}

void Process::EndGroup() const {
  if (group_)
    ::TerminateJobObject(group_, 1);
  else if (process_ && !collected_)
    ::TerminateProcess(process_, 1);
}

void Process::WaitForGroupToEnd(std::chrono::milliseconds limit) const {
  if (!group_) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!::QueryInformationJobObject(group_, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0 || std::chrono::steady_clock::now() >= deadline)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Result<std::string> Process::ReadOutputToEnd(std::size_t outputLimit) {
  // Windows pipes cannot be waited on together: standard error is drained by a thread of its own.
  // It owns the pipe's end alone; after a failure it is let go, and ends once the caller has
  // ended the program's group.
  std::thread errorDrain([errors = std::move(errors)] {
    char buffer[4096];
    while (errors && errors.Read(buffer, sizeof buffer) > 0) {
    }
  });
  Result<std::string> out;
  char buffer[65536];
  while (output) {
    DWORD n = 0;
    if (!::ReadFile(output.handle_.get(), buffer, sizeof buffer, &n, nullptr)) {
      // Every writer has closed the pipe: its end.
      if (::GetLastError() != ERROR_BROKEN_PIPE) out = LastSystemFailure("read output");
      break;
    }
    if (n == 0) continue;
    if (out->size() + n > outputLimit) {
      out = Failure("read output", "more than " + std::to_string(outputLimit) + " bytes");
      break;
    }
    out->append(buffer, n);
  }
  output.Close();
  // After a failure the caller ends the program's group, which ends the drain too.
  if (out)
    errorDrain.join();
  else
    errorDrain.detach();
  return out;
}

std::string FindProgram(const std::string& name) {
  return FindProgramWindows(name, GetEnvOrEmpty("PATHEXT"), GetEnvOrEmpty("PATH"),
                            [](const std::string& path) {
                              const Result<FileStatus> status = Stat(path);
                              if (status) return status->kind != EntryKind::Directory;
                              // An app execution alias (python.exe, winget.exe in WindowsApps)
                              // cannot be opened, yet it starts.
                              return status.error().system.code == ERROR_CANT_ACCESS_FILE;
                            });
}

bool RunningAsAdministrator() {
  return false;
}

unsigned long CurrentProcessId() {
  return ::GetCurrentProcessId();
}

bool ProcessIsRunning(unsigned long id) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

std::int64_t Process::Id() const {
  return process_ == kNoHandle ? 0 : static_cast<std::int64_t>(::GetProcessId(process_));
}

}  // namespace platform
