// The single-instance channel on POSIX: a Unix socket in a directory that only the user can reach,
// each peer's user checked by the kernel's credentials of the connection.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/backend.hpp"
#include "platform/instance.hpp"
#include "platform/platform.hpp"
#include "platform/posix_internal.hpp"

namespace platform {
namespace {

using Socket = OwnedHandle<SocketTraits>;
using Clock = std::chrono::steady_clock;

// A request that does not arrive whole within this time is dropped.
constexpr std::chrono::milliseconds kRequestTime{1000};
// How long a start waits for another start's claim to finish.
constexpr std::chrono::milliseconds kClaimTime{3000};

// A directory, not a link, of the user's own that no one else may enter or list.
bool isPrivateDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// The session's runtime directory where the system gives the user one (removed at log-out, never
// on a disk), else one of the launcher's own under the user's home, where no other account can
// take the name first as it could in the shared temporary directory. One that others may enter is
// refused.
Result<std::string> instanceDirectory() {
  const std::string runtime = GetEnvOrEmpty("XDG_RUNTIME_DIR");
  const bool inRuntime = !runtime.empty() && isPrivateDirectory(runtime);
  const std::string home = HomePath();
  if (!inRuntime && home.empty())
    return Failure("instance directory", "no runtime directory and no home");
  // "#" keeps the name apart from every application's store beside it.
  const std::string dir =
      inRuntime ? JoinPath({runtime, "velmora"}) : JoinPath({home, ".velmora", "#instance"});
  if (Result<> made = CreateDirectories(dir, Access::OwnerOnly); !made) return made.error();
  if (!isPrivateDirectory(dir)) return Failure("instance directory " + dir, "not the user's alone");
  return dir;
}

bool peerIsThisUser(int socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
         peer.uid == ::geteuid();
}

Result<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return Failure("instance socket " + path, "path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Reads up to a line end, within the time; what came, empty when nothing whole did.
std::string readLine(int socket, std::chrono::milliseconds within) {
  const Clock::time_point deadline = Clock::now() + within;
  std::string line;
  while (line.size() < 64) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{socket, POLLIN, 0};
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return {};
    char c = 0;
    const ssize_t got = ::recv(socket, &c, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};
    line.push_back(c);
    if (c == '\n') return line;
  }
  return {};
}

bool sendAll(int socket, std::string_view text) {
  return ::send(socket, text.data(), text.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(text.size());
}

enum class Holder { Answered, None, Silent };

std::chrono::milliseconds leftUntil(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Connects without ever waiting past the deadline: a listener that accepts no one leaves its queue
// full, where a blocking connect would wait for good. Nothing once connected, else what the holder
// is taken for.
std::optional<Holder> connectBy(int socket, const sockaddr_un& address,
                                Clock::time_point deadline) {
  for (;;) {
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      return std::nullopt;
    if (errno == EINPROGRESS) {
      pollfd ready{socket, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      if (::poll(&ready, 1, static_cast<int>(leftUntil(deadline).count())) <= 0)
        return Holder::Silent;
      ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error == 0) return std::nullopt;
      return Holder::None;
    }
    if (errno != EAGAIN && errno != EINTR) return Holder::None;  // no socket, or no listener
    if (Clock::now() >= deadline) return Holder::Silent;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Asks the launcher that listens at the address to come forward; connecting and its answer take
// kInstanceAnswerTime at most together.
Holder askToComeForward(const sockaddr_un& address, unsigned long& answeredBy) {
  const Clock::time_point deadline = Clock::now() + kInstanceAnswerTime;
  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return Holder::None;
  if (const std::optional<Holder> refused = connectBy(socket.get(), address, deadline))
    return *refused;
  if (!peerIsThisUser(socket.get()) || !sendAll(socket.get(), kInstanceRequest))
    return Holder::Silent;
  const std::string answer = readLine(socket.get(), leftUntil(deadline));
  if (!answer.starts_with(kInstanceAnswer)) return Holder::Silent;
  answeredBy = std::strtoul(answer.c_str() + kInstanceAnswer.size(), nullptr, 10);
  return Holder::Answered;
}

// Holds the claim lock beside the socket; another start waits for it while it claims.
class ClaimLock {
 public:
  explicit ClaimLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {}
  ~ClaimLock() { CloseHandle(fd_); }
  ClaimLock(const ClaimLock&) = delete;
  ClaimLock& operator=(const ClaimLock&) = delete;
  // False when it cannot be had within the time: a start stopped in the middle of its claim holds
  // it.
  bool Take() {
    const Clock::time_point deadline = Clock::now() + kClaimTime;
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK || Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fd_ >= 0;
  }

 private:
  int fd_;
};

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

struct InstanceChannel::Listening {
  Socket listener;
  std::string socketPath, lockPath;
  ino_t socketInode = 0;
  int wake[2] = {-1, -1};
  std::mutex lock;
  std::function<void()> handler;
  std::thread thread;

  ~Listening() {
    if (thread.joinable()) {
      (void)::write(wake[1], "x", 1);
      thread.join();
    }
    CloseHandle(wake[0]);
    CloseHandle(wake[1]);
    if (socketInode == 0) return;  // a claim that failed: its lock is still held
    // A start that took the channel over meanwhile has a socket of its own there.
    ClaimLock claim(lockPath);
    if (claim.Take() && inodeOf(socketPath) == socketInode) ::unlink(socketPath.c_str());
  }

  void serve() {
    for (;;) {
      pollfd ready[2] = {{listener.get(), POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[1].revents != 0) return;
      Socket peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer || !peerIsThisUser(peer.get())) continue;
      if (readLine(peer.get(), kRequestTime) != kInstanceRequest) continue;
      sendAll(peer.get(), std::string(kInstanceAnswer) + std::to_string(::getpid()) + "\n");
      peer.Reset();
      std::lock_guard guard(lock);
      if (handler) handler();
    }
  }
};

InstanceChannel::InstanceChannel(std::unique_ptr<Listening> listening)
    : listening_(std::move(listening)) {}
InstanceChannel::~InstanceChannel() = default;

void InstanceChannel::OnRequest(std::function<void()> handler) {
  std::lock_guard guard(listening_->lock);
  listening_->handler = std::move(handler);
}

Result<InstanceClaim> ClaimInstance(std::string_view key, const LauncherTest&) {
  const Result<std::string> dir = instanceDirectory();
  if (!dir) return dir.error();
  const std::string name = InstanceName(key);
  auto listening = std::make_unique<InstanceChannel::Listening>();
  listening->socketPath = JoinPath({*dir, name + ".socket"});
  listening->lockPath = JoinPath({*dir, name + ".lock"});
  const Result<sockaddr_un> address = socketAddress(listening->socketPath);
  if (!address) return address.error();

  ClaimLock claim(listening->lockPath);
  if (!claim.Take()) return LastFileFailure("lock", listening->lockPath);
  InstanceClaim claimed;
  if (askToComeForward(*address, claimed.answeredBy) == Holder::Answered) return claimed;

  // Nobody answers: a socket left behind by a launcher that was killed, or one that hangs.
  if (::pipe2(listening->wake, O_CLOEXEC) != 0) return LastSystemFailure("pipe");
  ::unlink(listening->socketPath.c_str());
  listening->listener.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listening->listener) return LastSystemFailure("instance socket");
  if (::bind(listening->listener.get(), reinterpret_cast<const sockaddr*>(&*address),
             sizeof *address) != 0)
    return LastSystemFailure("bind " + listening->socketPath);
  if (::listen(listening->listener.get(), 8) != 0)
    return LastSystemFailure("listen " + listening->socketPath);
  InstanceChannel::Listening& serving = *listening;
  listening->thread = std::thread([&serving] { serving.serve(); });
  listening->socketInode = inodeOf(listening->socketPath);
  claimed.channel = std::make_unique<InstanceChannel>(std::move(listening));
  return claimed;
}

}  // namespace platform
