// A page's program runs on POSIX.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/backend.hpp"
#include "platform/posix_internal.hpp"
#include "platform/program_run.hpp"

// Starts a program with its standard streams on pipes, carries data between it and the caller, and
// collects how it ended. StartProgramRun returns a Process owning the launcher's pipe ends;
// ProgramPump::Run polls those ends together with the control's wake-up pipe until both outputs
// end, a stop, the deadline or a failure. AwaitExit watches for the exit without reaping, so
// CollectExit has to come after it and is what frees the process id. Stop and Wake reach a blocked
// pump by writing a byte to the wake-up pipe.
extern char** environ;

namespace platform {

namespace {

// The launcher's environment with the run's variables laid over it, as "NAME=value" entries.
std::vector<std::string> environmentFor(const ProgramRunRequest& request) {
  // Names the run sets are skipped in the launcher's copy: if the run sets PATH, the inherited
  // PATH entry is left out and the run's own is appended at the end.
  std::set<std::string> replaced;
  for (const auto& [name, value] : request.variables) replaced.insert(name);
  std::vector<std::string> entries;
  {
    // Held while walking environ, which a setenv on another thread could move; the entries are
    // copied, so nothing points into it afterwards.
    std::lock_guard guard(EnvironmentLock());
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string_view text(*entry);
      if (!replaced.count(std::string(text.substr(0, text.find('='))))) entries.emplace_back(text);
    }
  }
  for (const auto& [name, value] : request.variables) entries.push_back(name + "=" + value);
  return entries;
}

void setNonBlocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

Result<Process> StartProgramRun(const ProgramRunRequest& request) {
  // Checked ahead of the spawn, which answers with one error number for everything: a missing
  // directory would otherwise look like a missing program.
  if (!request.workingDirectory.empty()) {
    struct stat st {};
    if (::stat(request.workingDirectory.c_str(), &st) != 0)
      return LastSystemFailure("chdir " + request.workingDirectory);
    if (!S_ISDIR(st.st_mode))
      return Failure("chdir " + request.workingDirectory, SystemError{ENOTDIR});
  }
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  const auto closeAll = [&] {
    for (int* ends : {inPipe, outPipe, errPipe}) {
      CloseHandle(ends[0]);
      CloseHandle(ends[1]);
    }
  };
  if ((request.feedsInput && !HighPipe(inPipe)) || !HighPipe(outPipe) || !HighPipe(errPipe)) {
    // Taken before closing, since close can overwrite errno.
    Failure failure = LastSystemFailure("pipe");
    closeAll();
    return failure;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (request.feedsInput)
    ::posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  else
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!request.workingDirectory.empty())
    ::posix_spawn_file_actions_addchdir_np(&actions, request.workingDirectory.c_str());

  std::vector<char*> argv;
  for (const std::string& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = environmentFor(request);
  std::vector<char*> envp;
  // These pointers borrow from the strings in environment, which must not change or grow until
  // posix_spawn has returned.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attributes;
  InitSpawnAttributes(attributes, true);
  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  // The launcher must drop its copies of the child's ends: while it held a write end itself, the
  // outputs would never reach their end. The -1 keeps closeAll from closing the same number twice.
  for (int* childEnd : {&inPipe[0], &outPipe[1], &errPipe[1]}) {
    CloseHandle(*childEnd);
    *childEnd = -1;
  }
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) {
    closeAll();
    return Failure("fork/exec " + request.program, SystemError{rc});
  }
  // The pump must not block in a read or write, so a large input goes out in partial writes. The
  // program's own ends stay blocking, and an absent input (-1) is skipped.
  for (const int fd : {inPipe[1], outPipe[0], errPipe[0]}) setNonBlocking(fd);
  Process child;
  child.process_ = pid;
  child.input = Pipe(inPipe[1]);
  child.output = Pipe(outPipe[0]);
  child.errors = Pipe(errPipe[0]);
  return child;
}

std::string ResolvedProgramPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result, which is freed after the copy. A path that
  // cannot be resolved gives an empty string.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out(resolved);
  ::free(resolved);
  return out;
}

PumpEnd ProgramPump::AwaitExit(Process& program,
                               std::optional<std::chrono::steady_clock::time_point> deadline,
                               RunControl& control) {
  // The control's wake-up is a pipe and the program's end is not, so its end is looked for at
  // short intervals; the look leaves it to be collected.
  constexpr int kExitLookMilliseconds = 50;
  for (;;) {
    // With WNOHANG a program still running leaves si_pid at 0; WNOWAIT leaves an exited one for
    // CollectExit.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(program.process_), &info, WEXITED | WNOHANG | WNOWAIT) !=
        0) {
      if (errno == EINTR) continue;
      return PumpEnd::OutputsEnded;  // nothing left to wait for: collecting tells the rest
    }
    // Tested before the stop and the deadline, so a program that has already exited counts as
    // ended even when one of those has come too.
    if (info.si_pid == program.process_) return PumpEnd::OutputsEnded;
    if (control.Stopped()) return PumpEnd::Stopped;
    int wait = kExitLookMilliseconds;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return PumpEnd::TimedOut;
      // With 500 ms left the wait is 50; with 20 left it is 21, the extra one making up for the
      // cast's rounding down.
      wait = static_cast<int>(std::min<long long>(left.count() + 1, wait));
    }
    pollfd woken{control.wakeRead_, POLLIN, 0};
    if (::poll(&woken, 1, wait) > 0) {
      char drained[64];
      while (::read(control.wakeRead_, drained, sizeof drained) > 0) {
      }
    }
  }
}

ProgramExit CollectExit(Process& program) {
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(program.process_, &status, 0);
  } while (rc < 0 && errno == EINTR);
  // From here the id may pass to another process, so it must no longer be signalled.
  program.collected_ = true;
  ProgramExit exit;
  if (rc < 0) return exit;
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    // SIGKILL's abbreviation is "KILL", giving "SIGKILL"; a signal without one, such as 40, gives
    // "SIG40".
    exit.signal = name ? std::string("SIG") + name : "SIG" + std::to_string(WTERMSIG(status));
  }
  return exit;
}

RunControl::RunControl() {
  int ends[2];
  // Non-blocking, so that Wake never stalls on a full pipe and the draining loops end once it is
  // empty; close-on-exec keeps it out of started programs.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_ = ends[0];
    wakeWrite_ = ends[1];
  }
}

RunControl::~RunControl() {
  CloseHandle(wakeRead_);
  CloseHandle(wakeWrite_);
}

void RunControl::Stop() {
  // Set before the wake-up, so that a pump roused by the byte finds the flag.
  stopped_ = true;
  Wake();
}

void RunControl::Wake() {
  // A full pipe has a wake-up waiting already.
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
}

namespace {

// How long output may sit unread before the pump says things are quiet.
constexpr int kQuietMilliseconds = 40;

}  // namespace

PumpEnd ProgramPump::Run(Process& program, std::string_view input,
                         std::optional<std::chrono::steady_clock::time_point> deadline,
                         RunControl& control, const PumpHandlers& handlers) {
  int fds[2] = {program.output.handle_.get(), program.errors.handle_.get()};
  std::size_t written = 0;
  // With nothing to send, closing at once lets the program see the end of its input.
  if (program.input && input.empty()) program.input.Close();
  char buffer[65536];
  // True at the start, so quiet is not called before the first output; each chunk then arms one
  // call.
  bool saidQuiet = true;
  PumpEnd end = PumpEnd::OutputsEnded;
  // A stream that ends is set to -1 here, which poll ignores, while its handle stays open until
  // the end. Input not yet written when both outputs end is dropped.
  while (fds[0] >= 0 || fds[1] >= 0) {
    if (control.Stopped()) {
      end = PumpEnd::Stopped;
      break;
    }
    int wait = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        end = PumpEnd::TimedOut;
        break;
      }
      // The cap keeps the value within an int; a longer deadline just goes round the loop again.
      wait = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    }
    if (!saidQuiet && (wait < 0 || wait > kQuietMilliseconds)) wait = kQuietMilliseconds;
    // Asked on each round. While it says no, the outputs are not polled and the program stalls
    // once its pipes fill; a Wake makes the loop ask again.
    const bool reading = handlers.mayRead();
    pollfd polled[4] = {{control.wakeRead_, POLLIN, 0},
                        {reading ? fds[0] : -1, POLLIN, 0},
                        {reading ? fds[1] : -1, POLLIN, 0},
                        {program.input.handle_.get(), POLLOUT, 0}};
    const int ready = ::poll(polled, 4, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      end = PumpEnd::Failed;
      break;
    }
    if (ready == 0) {
      if (!saidQuiet) handlers.quiet();
      saidQuiet = true;
      continue;
    }
    if (polled[0].revents) {
      char drained[64];
      while (::read(control.wakeRead_, drained, sizeof drained) > 0) {
      }
    }
    if (polled[3].revents) {
      const ssize_t n =
          (polled[3].revents & POLLOUT)
              ? ::write(program.input.handle_.get(), input.data() + written, input.size() - written)
              : -1;
      if (n > 0) written += static_cast<std::size_t>(n);
      // A program that closed its input takes no more: the rest is dropped.
      if (written == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR))
        program.input.Close();
    }
    for (int i = 0; i < 2; ++i) {
      if (!polled[i + 1].revents) continue;
      // One read for each ready stream per round, so a busy stream cannot starve the other.
      const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fds[i] = -1;
        continue;
      }
      // The view points into buffer, which the next read overwrites, so a handler has to copy what
      // it keeps.
      handlers.output(i == 0 ? OutputStream::Output : OutputStream::Errors,
                      std::string_view(buffer, static_cast<std::size_t>(n)));
      saidQuiet = false;
    }
  }
  // Reached on each way out of the loop. The program may still be running, and AwaitExit looks for
  // its exit.
  program.input.Close();
  program.output.Close();
  program.errors.Close();
  return end;
}

}  // namespace platform
