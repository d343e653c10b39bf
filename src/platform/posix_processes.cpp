// Child processes on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "platform/backend.hpp"
#include "platform/platform.hpp"
#include "platform/posix_internal.hpp"

// Starts child programs, exchanges data with them over pipes, waits for them and ends them, and
// also looks up programs and process ids. Spawn puts pipe ends in place as the child's low
// descriptors and returns a Process that holds the process id and the parent's ends. The waits and
// signals work from that id; the group calls use it as a group id too, which fits only a child
// spawned with ownGroup. Collect reaps the child, and from then on Terminate leaves the id alone.
// Group membership is read from /proc, as a group can outlive its first process.
extern char** environ;

namespace platform {

namespace {

// A directory can pass the X_OK test too, hence the check for a regular file; stat follows
// symbolic links, so a link to a program counts.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The child's descriptors of the private channel: the one it reads, the one it writes.
constexpr int kChannelInInChild = 3;
constexpr int kChannelOutInChild = 4;

}  // namespace

// Duplicates each raw end to the lowest free descriptor from 10 up and closes the raw one. If
// either duplicate fails, both are closed and set to -1; if the pipe itself fails, ends is left
// untouched, so Spawn sets its pairs to -1 beforehand.
bool HighPipe(int ends[2]) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    ends[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
    ::close(raw[i]);
  }
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  CloseHandle(ends[0]);
  CloseHandle(ends[1]);
  ends[0] = ends[1] = -1;
  return false;
}

// An exec keeps the signal mask and ignored signals. WatchInterrupts blocks SIGTERM and ignores
// SIGPIPE, so without these resets a child could inherit both and Terminate would not reach it.
void InitSpawnAttributes(posix_spawnattr_t& attributes, bool ownGroup) {
  ::posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Group 0 means a new group whose id is the child's own process id; EndGroup and HangUp rely on
  // that when they signal the negated id.
  if (ownGroup) {
    ::posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  ::posix_spawnattr_setflags(&attributes, flags);
}

// The program is run by its path without a PATH search, and options.argv is passed whole, so its
// first element is the name the child sees as its own.
Result<Process> Spawn(const SpawnOptions& options) {
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, channelInPipe[2] = {-1, -1},
      channelOutPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* ends : {outPipe, errPipe, channelInPipe, channelOutPipe}) {
      CloseHandle(ends[0]);
      CloseHandle(ends[1]);
    }
  };
  if ((options.captureStdout && !HighPipe(outPipe)) ||
      (options.captureStderr && !HighPipe(errPipe)) ||
      (options.channelPipes && (!HighPipe(channelInPipe) || !HighPipe(channelOutPipe)))) {
    Failure failure = LastSystemFailure("pipe");
    closeAll();
    return failure;
  }
  // The child carries these out in the order added. dup2 clears close-on-exec on the copy, so the
  // low descriptors survive the exec while the high originals close.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.captureStdout)
    ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  else
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (options.captureStderr)
    ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  else
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (options.channelPipes) {
    ::posix_spawn_file_actions_adddup2(&actions, channelInPipe[0], kChannelInInChild);
    ::posix_spawn_file_actions_adddup2(&actions, channelOutPipe[1], kChannelOutInChild);
  }

  // The pointers refer to the strings in options, which must stay unchanged until the spawn
  // returns; the list ends with a null.
  std::vector<char*> argv;
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  InitSpawnAttributes(attributes, options.ownGroup);
  pid_t pid = -1;
  int rc;
  {
    // The spawn reads environ, so a change made under the same lock cannot happen halfway through.
    std::lock_guard guard(EnvironmentLock());
    rc = ::posix_spawn(&pid, options.program.c_str(), &actions, &attributes, argv.data(), environ);
  }
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  // The child's ends belong to the child alone.
  for (int* childEnd : {&outPipe[1], &errPipe[1], &channelInPipe[0], &channelOutPipe[1]}) {
    // A write end kept open here would stop ReadOutputToEnd from ever seeing the end of the
    // output. The -1 keeps closeAll from closing the same number twice.
    CloseHandle(*childEnd);
    *childEnd = -1;
  }
  if (rc != 0) {
    closeAll();
    // posix_spawn returns its error number instead of setting errno.
    return Failure("fork/exec " + options.program, SystemError{rc});
  }
  Process child;
  child.process_ = pid;
  child.output = Pipe(outPipe[0]);
  child.errors = Pipe(errPipe[0]);
  child.channelIn = Pipe(channelInPipe[1]);
  child.channelOut = Pipe(channelOutPipe[0]);
  return child;
}

// Gives 0 both at the end of the stream and on a read error; the caller cannot tell them apart.
std::size_t Pipe::Read(char* buffer, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::read(handle_.get(), buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

bool Pipe::Write(std::string_view data) const {
  return WriteAll(handle_.get(), data);
}

void Process::closeHandles() {
  // A process id holds nothing to close.
}

// WNOWAIT leaves the ended child unreaped, so its id stays reserved and Collect can still fetch
// the status.
void Process::WaitForExit() const {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(process_), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
}

// Gives the exit code, or 128 plus the signal number: a child ended by SIGKILL (9) gives 137. A
// failed wait gives -1.
int Process::Collect() {
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(process_, &status, 0);
  } while (rc < 0 && errno == EINTR);
  collected_ = true;
  if (rc < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

namespace {

struct ProcessEntry {
  pid_t parent = 0;
  pid_t group = 0;
  bool ended = false;  // a zombie awaiting its reaping
};

// Every process of the machine, read from /proc.
std::map<pid_t, ProcessEntry> processTable() {
  std::map<pid_t, ProcessEntry> table;
  DIR* proc = ::opendir("/proc");
  if (!proc) return table;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const Result<std::string> stat = ReadFileWhole(std::string("/proc/") + entry->d_name + "/stat");
    if (!stat) continue;  // the process has gone since the listing
    // pid (comm) state ppid pgrp ...: the name may hold blanks, so read after its last ')'.
    const size_t close = stat->rfind(')');
    char state = 0;
    ProcessEntry process;
    if (close != std::string::npos && std::sscanf(stat->c_str() + close + 1, " %c %d %d", &state,
                                                  &process.parent, &process.group) == 3) {
      process.ended = state == 'Z' || state == 'X';
      table[std::atoi(entry->d_name)] = process;
    }
  }
  ::closedir(proc);
  return table;
}

// Whether a live (not yet ended) process belongs to the process group.
bool groupHasLiveProcess(int group) {
  for (const auto& [id, process] : processTable())
    if (process.group == group && !process.ended) return true;
  return false;
}

}  // namespace

// Looks every 50 ms, so it can overrun the limit by about one sleep. If /proc cannot be opened the
// table is empty and the wait ends at once.
void Process::WaitForGroupToEnd(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (process_ > 0 && groupHasLiveProcess(process_) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Signals the one process, not its group. Once collected, its id may belong to another process; an
// id of 0 would signal the caller's own group.
void Process::Terminate() const {
  if (process_ > 0 && !collected_) ::kill(process_, SIGTERM);
}

// Does not look at collected_, because members of the group may still run after the first process
// was reaped.
void Process::EndGroup() const {
  if (process_ > 0) ::kill(-process_, SIGKILL);
}

// All groups are signalled first and share one deadline: with a grace of 2000 ms, if the first
// takes 1500, the second has 500 left. Whatever remains is then killed.
void HangUp(const std::vector<const Process*>& programs, std::chrono::milliseconds grace) {
  for (const Process* program : programs)
    if (program->process_ > 0) ::kill(-program->process_, SIGHUP);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (const Process* program : programs)
    program->WaitForGroupToEnd(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now()),
                                        std::chrono::milliseconds(0)));
  for (const Process* program : programs) program->EndGroup();
}

// Drains both pipes together, since a child blocked on a full error pipe would never finish its
// output. Error text is discarded. Both pipes are closed at the end, so this works once per
// process; it does not reap the child.
Result<std::string> Process::ReadOutputToEnd(std::size_t outputLimit) {
  std::string out;
  Result<> read;
  bool overflowed = false;
  const int stdoutFd = output.handle_.get(), stderrFd = errors.handle_.get();
  pollfd fds[2] = {{stdoutFd, POLLIN, 0}, {stderrFd, POLLIN, 0}};
  int open = (stdoutFd >= 0) + (stderrFd >= 0);
  if (stdoutFd < 0) fds[0].fd = -1;
  if (stderrFd < 0) fds[1].fd = -1;
  char buffer[65536];
  while (open > 0 && !overflowed) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      read = LastSystemFailure("read output: poll");
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Tested before appending, so exactly outputLimit bytes still pass: with a limit of 100000
      // and 65536 held, a read of 40000 fails.
      if (n > 0 && i == 0 && out.size() + static_cast<size_t>(n) > outputLimit) {
        read = Failure("read output", "more than " + std::to_string(outputLimit) + " bytes");
        overflowed = true;
        break;
      }
      if (n > 0) {
        if (i == 0) out.append(buffer, static_cast<size_t>(n));
        continue;
      }
      // Keeps the first error, and goes on draining the other stream.
      if (n < 0 && read) read = LastSystemFailure("read output");
      // poll skips a negative descriptor, so a finished stream no longer wakes the loop.
      fds[i].fd = -1;
      --open;
    }
  }
  output.Close();
  errors.Close();
  if (!read) return read.error();
  return out;
}

// A name with a slash is checked as it stands. Otherwise the current directory comes before PATH,
// marked by a leading "./" that findOnPath uses to reject such a result.
std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
  const std::string local = "./" + name;
  if (isExecutableFile(local)) return local;
  const std::string path = GetEnvOrEmpty("PATH");
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(':', start);
    const std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    // An empty PATH entry means the current directory: "/a::/b" tries /a/name, ./name, then
    // /b/name.
    const std::string candidate = dir.empty() ? local : dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

bool RunningAsAdministrator() {
  return ::geteuid() == 0;
}

unsigned long CurrentProcessId() {
  return static_cast<unsigned long>(::getpid());
}

bool ProcessIsRunning(unsigned long id) {
  // An id past what the system gives names no process; cast, it would name a group.
  if (id > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
  // Signal 0 only tests for existence; EPERM means the process exists but belongs to another user.
  // A zombie still counts as running.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

std::int64_t Process::Id() const {
  return process_ == kNoHandle ? 0 : static_cast<std::int64_t>(process_);
}

}  // namespace platform
