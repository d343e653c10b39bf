// The POSIX implementation of the platform layer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "platform/platform.hpp"

// Carries out the platform layer's work through POSIX calls: files, log output, the environment,
// interrupts, listening sockets, child processes and desktop helpers. Reading, changing and
// listing the environment share one lock with Spawn, which hands environ to the new program. A
// started child passes its pipe ends to the caller; ReadBothToEnd drains and closes them, and
// CollectExit then releases the process. WatchInterrupts gives SIGINT and SIGTERM to a thread of
// its own, which runs the handler left by OnInterrupt.
extern char** environ;

namespace platform {
namespace {

std::mutex& environmentLock() {
  static std::mutex lock;
  return lock;
}

std::mutex& logLock() {
  static std::mutex lock;
  return lock;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    // An interrupted write is repeated, and a short one goes on with what is left of the text.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a line that cannot be written is dropped
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  // A directory can pass the X_OK test too, hence the demand for a regular file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string lastError(std::string_view step) {
  return std::string(step) + ": " + SystemError{errno}.Message();
}

// The program found on PATH, for helpers such as the desktop's question dialog.
std::string findOnPath(const std::string& name) {
  const std::string found = FindProgram(name);
  // A result that starts with "./" comes from the current directory. It counts as not found, so a
  // file that happens to lie there is not started as a helper.
  return found.rfind("./", 0) == 0 ? std::string() : found;
}

int runAndWait(const std::string& program, std::vector<std::string> argv) {
  Child child = Spawn({program, std::move(argv)});
  if (!child) return -1;
  WaitForExitWithoutCollecting(child.pid);
  return CollectExit(child.pid);
}

}  // namespace

bool SystemError::IsNotFound() const {
  // ENOTDIR means that a parent in the path is no directory, so nothing can exist below it.
  return code == ENOENT || code == ENOTDIR;
}
bool SystemError::IsDenied() const {
  return code == EACCES || code == EPERM;
}

std::string SystemError::Message() const {
  char buffer[256];
  // This is the GNU strerror_r, which returns the text and may leave buffer untouched; the POSIX
  // one returns an int and would not compile here.
  std::string text = ::strerror_r(code, buffer, sizeof buffer);
  // The text follows a step and a colon, so an ASCII capital is lowered: 'N' is 78, and 78 + 32 is
  // 'n'.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  return JoinPathAs(PathStyle::Posix, std::vector<std::string_view>(parts));
}

std::string DirectoryPart(std::string_view path) {
  return DirectoryPartAs(PathStyle::Posix, path);
}

std::optional<FileStatus> Stat(const std::string& path, SystemError* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (error) error->code = errno;
    return std::nullopt;
  }
  FileStatus status;
  status.kind = S_ISDIR(st.st_mode)   ? EntryKind::Directory
                : S_ISREG(st.st_mode) ? EntryKind::File
                                      : EntryKind::Other;
  status.size = st.st_size;
  status.modifiedSeconds = st.st_mtim.tv_sec;
  return status;
}

bool Exists(const std::string& path) {
  SystemError error;
  return Stat(path, &error).has_value() || !error.IsNotFound();
}

std::string CurrentDirectory() {
  std::string buffer(4096, '\0');
  if (!::getcwd(buffer.data(), buffer.size())) return {};
  // Cuts the buffer at the NUL that getcwd wrote. A path too long for 4096 bytes makes getcwd fail
  // and gives an empty result.
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

std::string ExecutablePath() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return {};
  // readlink writes no closing NUL, so its count is the only sign of where the path ends.
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

std::string TemporaryDirectory() {
  const std::string tmp = GetEnvOrEmpty("TMPDIR");
  return tmp.empty() ? "/tmp" : tmp;
}

std::optional<std::string> MakeTemporaryDirectory(std::string_view prefix) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = JoinPath(
        {TemporaryDirectory(), std::string(prefix) + std::to_string(random() % 10000000000)});
    // Mode 0700 keeps the directory to its owner. Only a name already taken leads to another draw;
    // a different error ends the search.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

void CreateDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    // "/a/b" creates "/a" and then "/a/b". Parts that exist already fail with EEXIST, and the loop
    // goes on.
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0777);
  }
}

std::optional<SystemError> RemoveTree(const std::string& path) {
  // nftw gives its callback no parameter for the caller's data, so the first error travels through
  // this variable, one per thread and reset for each call.
  static thread_local int firstError;
  firstError = 0;
  auto removeOne = [](const char* entry, const struct stat*, int, struct FTW*) {
    if (::remove(entry) != 0 && firstError == 0) firstError = errno;
    // Returning 0 keeps the walk going, so one entry that cannot be removed does not spare the
    // others.
    return 0;
  };
  // FTW_DEPTH visits a directory after its contents, since remove works only on an empty one.
  // FTW_PHYS does not follow symbolic links, so a link is removed and what it points to stays.
  if (::nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS) != 0 && firstError == 0)
    firstError = errno;
  if (firstError != 0) return SystemError{firstError};
  return std::nullopt;
}

std::string FormatLogLine(std::string_view text, std::int64_t unixSeconds) {
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(stamp);
  line.append(text);
  line.push_back('\n');
  return line;
}

void LogLine(std::string_view text) {
  const std::string line = FormatLogLine(text, std::time(nullptr));
  // writeAll may need several writes, and the lock keeps lines from different threads from mixing.
  std::lock_guard guard(logLock());
  writeAll(STDERR_FILENO, line);
}

void FatalStop(std::string_view message) {
  LogLine(message);
  // _Exit runs no destructors of static objects, which other threads may still be using.
  std::_Exit(1);
}

void PrintOut(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
}

std::optional<std::string> GetEnv(std::string_view name) {
  // getenv would stop at the NUL and look up a different, shorter name.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string key(name);
  std::lock_guard guard(environmentLock());
  const char* value = ::getenv(key.c_str());
  if (!value) return std::nullopt;
  // Copied while the lock is held, since a later setenv may change or free the text.
  return std::string(value);
}

std::string GetEnvOrEmpty(std::string_view name) {
  return GetEnv(name).value_or("");
}

std::optional<SystemError> SetEnv(std::string_view name, std::string_view value) {
  if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos)
    return SystemError{EINVAL};
  const std::string key(name), text(value);
  std::lock_guard guard(environmentLock());
  if (::setenv(key.c_str(), text.c_str(), 1) != 0) return SystemError{errno};
  return std::nullopt;
}

std::vector<std::string> ListEnv() {
  std::vector<std::string> entries;
  std::lock_guard guard(environmentLock());
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

namespace {
std::mutex& interruptLock() {
  static std::mutex lock;
  return lock;
}
std::function<void()>& interruptHandler() {
  static std::function<void()> handler;
  return handler;
}
bool interruptHandled = false;  // guarded by interruptLock
}  // namespace

// sigwait needs both signals blocked in every thread, and a new thread inherits the mask of the
// one that starts it. Call this before other threads are started.
void WatchInterrupts() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    for (;;) {
      int received = 0;
      if (::sigwait(&signals, &received) != 0) continue;
      std::function<void()> handler;
      {
        std::lock_guard guard(interruptLock());
        if (interruptHandled) continue;  // the clean-up under way finishes undisturbed
        // The handler is taken out, so it runs once, and it runs outside the lock, so it may call
        // OnInterrupt itself. Once one was taken, later signals are skipped.
        handler = std::exchange(interruptHandler(), nullptr);
        interruptHandled = static_cast<bool>(handler);
      }
      // With no handler set the process ends at once; 130 is 128 plus 2, the number of SIGINT, and
      // SIGTERM gets the same code.
      if (!handler) std::_Exit(130);
      handler();
    }
  }).detach();
}

void OnInterrupt(std::function<void()> handler) {
  std::lock_guard guard(interruptLock());
  interruptHandler() = std::move(handler);
}

bool RunningAsAdministrator() {
  return ::geteuid() == 0;
}

Listener ListenTcp(const std::string& address) {
  Listener listener;
  const std::string prefix = "listen tcp " + address + ": ";
  const size_t colon = address.rfind(':');
  int port = -1;
  if (colon != std::string::npos) {
    const char* first = address.data() + colon + 1;
    const char* last = address.data() + address.size();
    auto [end, ec] = std::from_chars(first, last, port);
    if (ec != std::errc() || end != last || first == last) port = -1;
  }
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  if (port < 0 || port > 65535) {
    listener.error = prefix + "invalid port";
    return listener;
  }
  // inet_pton takes only a dotted IPv4 address, so "localhost:80" and ":80" are refused as invalid
  // addresses.
  if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &socketAddress.sin_addr) != 1) {
    listener.error = prefix + "invalid address";
    return listener;
  }
  socketAddress.sin_port = htons(static_cast<uint16_t>(port));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    listener.error = prefix + lastError("socket");
    return listener;
  }
  // SO_REUSEADDR lets a restarted program bind while old connections on the port are still in
  // TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0) {
    // The message is built before close, which could change errno.
    listener.error = prefix + lastError("bind");
    ::close(fd);
    return listener;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    listener.error = prefix + lastError("listen");
    ::close(fd);
    return listener;
  }
  listener.handle = fd;
  return listener;
}

std::string LocalAddress(int handle) {
  sockaddr_in socketAddress{};
  socklen_t length = sizeof socketAddress;
  // After listening on port 0, this is how the caller learns which port the system chose.
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&socketAddress), &length) != 0) return {};
  char text[INET_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET, &socketAddress.sin_addr, text, sizeof text)) return {};
  return std::string(text) + ":" + std::to_string(ntohs(socketAddress.sin_port));
}

void CloseHandle(int handle) {
  if (handle >= 0) ::close(handle);
}

ReadResult ReadWholeFile(const std::string& path) {
  ReadResult result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return result;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    result.data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // Reached only at the end of the file. After a failed read data may hold a part of it, so
  // callers must look at ok first.
  result.ok = true;
  return result;
}

Child Spawn(const SpawnOptions& options) {
  Child child;
  // -1 marks an end that was not opened. CloseHandle skips it, so closeAll works however far the
  // set-up came.
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) CloseHandle(fd);
  };
  // O_CLOEXEC keeps the pipe ends out of programs that other threads start meanwhile. The copies
  // made by adddup2 do not carry the flag, so the child keeps them.
  if ((options.captureStdout && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
      (options.captureStderr && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
    child.error = lastError("pipe");
    closeAll();
    return child;
  }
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

  std::vector<char*> argv;
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // A new program starts with no signal blocked and the default action for the broken-pipe signal,
  // whatever this process does with them.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc;
  {
    // posix_spawn reads environ, so a SetEnv in another thread has to wait until it returns.
    std::lock_guard guard(environmentLock());
    rc = ::posix_spawn(&pid, options.program.c_str(), &actions, &attributes, argv.data(), environ);
  }
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the write ends must go, or a reader would never see the end of the
  // output.
  CloseHandle(outPipe[1]);
  CloseHandle(errPipe[1]);
  // posix_spawn returns its error code, so the message is made from rc and not from errno.
  if (rc != 0) {
    child.error = "fork/exec " + options.program + ": " + SystemError{rc}.Message();
    CloseHandle(outPipe[0]);
    CloseHandle(errPipe[0]);
    return child;
  }
  child.pid = pid;
  // The caller now owns both read ends; an end that was not captured is -1.
  child.stdoutFd = outPipe[0];
  child.stderrFd = errPipe[0];
  return child;
}

void WaitForExitWithoutCollecting(int pid) {
  siginfo_t info{};
  // WNOWAIT leaves the ended process uncollected, so its id cannot pass to another process before
  // CollectExit, and a Terminate in between hits no stranger.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

int CollectExit(int pid) {
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a program ended by SIGTERM, number 15, gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void Terminate(int pid) {
  // kill treats 0 and negative numbers as groups of processes, so only a real id gets through.
  if (pid > 0) ::kill(pid, SIGTERM);
}

DrainResult ReadBothToEnd(int stdoutFd, int stderrFd) {
  DrainResult result;
  // Both pipes are polled together: a child blocked on a full stderr would never finish the stdout
  // being read.
  pollfd fds[2] = {{stdoutFd, POLLIN, 0}, {stderrFd, POLLIN, 0}};
  int open = (stdoutFd >= 0) + (stderrFd >= 0);
  if (stdoutFd < 0) fds[0].fd = -1;
  if (stderrFd < 0) fds[1].fd = -1;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      result.ok = false;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0) {
        // Text from stderr is read only to keep that pipe from filling, and then dropped.
        if (i == 0) result.out.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0) result.ok = false;
      // poll ignores negative descriptors, so a finished pipe drops out here. The parameters keep
      // the real descriptors for closing.
      fds[i].fd = -1;
      --open;
    }
  }
  CloseHandle(stdoutFd);
  CloseHandle(stderrFd);
  return result;
}

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  // A name with a slash is a path already and is not searched for.
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
  const std::string local = "./" + name;
  if (isExecutableFile(local)) return local;
  const std::string path = GetEnvOrEmpty("PATH");
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(':', start);
    const std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    // An empty entry in PATH stands for the current directory: "/bin::/opt" tries /bin, then "./",
    // then /opt.
    const std::string candidate = dir.empty() ? local : dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

// Both dialog programs exit with 0 for yes. Other results count as no, including -1 from a program
// that did not start, and so does having neither program.
bool AskYesNo(const std::string& caption, const std::string& text) {
  if (std::string zenity = findOnPath("zenity"); !zenity.empty())
    return runAndWait(zenity, {"zenity", "--question", "--title=" + caption, "--text=" + text}) ==
           0;
  if (std::string kdialog = findOnPath("kdialog"); !kdialog.empty())
    return runAndWait(kdialog, {"kdialog", "--title", caption, "--yesno", text}) == 0;
  return false;
}

void OpenAddress(const std::string& address) {
  if (std::string opener = findOnPath("xdg-open"); !opener.empty())
    runAndWait(opener, {"xdg-open", address});
}

}  // namespace platform
