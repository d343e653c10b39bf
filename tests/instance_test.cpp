#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/platform.hpp"
#include "support/pace.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr const char* kKey = "/home/someone/.velmora/instance test";

// Counts the requests a channel hands on, and waits for them.
struct Requests {
  std::mutex lock;
  std::condition_variable arrived;
  int count = 0;
  void Handle(platform::InstanceChannel& channel) {
    channel.OnRequest([this] {
      std::lock_guard guard(lock);
      ++count;
      arrived.notify_all();
    });
  }
  bool AwaitOne() {
    std::unique_lock guard(lock);
    return arrived.wait_for(guard, Scaled(std::chrono::seconds(10)), [this] { return count >= 1; });
  }
};

// A child process that claims the instance, says so on a pipe, and then does what it is told.
pid_t childHolding(void (*then)()) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    platform::Result<platform::InstanceClaim> claim = platform::ClaimInstance(kKey);
    const char held = claim && claim->channel ? '1' : '0';
    (void)::write(ready[1], &held, 1);
    then();
    ::_exit(0);
  }
  ::close(ready[1]);
  char held = '0';
  (void)::read(ready[0], &held, 1);
  ::close(ready[0]);
  return held == '1' ? child : -1;
}

class InstanceChannel : public ::testing::Test {
 protected:
  void SetUp() override { EXPECT_TRUE(platform::SetEnv("XDG_RUNTIME_DIR", runtime_.path())); }
  void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
  std::string socketPath() const {
    return runtime_.path() + "/velmora/" + platform::InstanceName(kKey) + ".socket";
  }
  TempDir runtime_;
};

TEST_F(InstanceChannel, ALaterStartIsAnsweredAndTheRunningOneHearsIt) {
  platform::Result<platform::InstanceClaim> first = platform::ClaimInstance(kKey);
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(first->channel);
  EXPECT_EQ(std::filesystem::status(runtime_.path() + "/velmora").permissions(),
            std::filesystem::perms::owner_all);
  Requests requests;
  requests.Handle(*first->channel);

  const platform::Result<platform::InstanceClaim> second = platform::ClaimInstance(kKey);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_FALSE(second->channel);
  EXPECT_EQ(second->answeredBy, static_cast<unsigned long>(::getpid()));
  EXPECT_TRUE(requests.AwaitOne());

  // Another application's key is another instance.
  const platform::Result<platform::InstanceClaim> other = platform::ClaimInstance("another app");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->channel);

  // A channel that closes takes its socket along: the next start is the running one.
  first->channel.reset();
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
  const platform::Result<platform::InstanceClaim> third = platform::ClaimInstance(kKey);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->channel);
}

TEST_F(InstanceChannel, AKilledOrHungHolderNeverBlocksTheNextStart) {
  for (const int signal : {SIGKILL, SIGSTOP}) {
    const pid_t holder = childHolding([] { ::pause(); });
    ASSERT_GT(holder, 0);
    ::kill(holder, signal);
    ::waitpid(holder, nullptr, signal == SIGSTOP ? WUNTRACED : 0);
    // The killed one left its socket behind; the stopped one keeps it but cannot answer.
    EXPECT_TRUE(std::filesystem::exists(socketPath()));
    platform::Result<platform::InstanceClaim> next = platform::ClaimInstance(kKey);
    ASSERT_TRUE(next) << next.error().Message();
    EXPECT_TRUE(next->channel) << "signal " << signal;
    EXPECT_EQ(next->answeredBy, 0u);
    // The taken-over channel answers later starts.
    const platform::Result<platform::InstanceClaim> later = platform::ClaimInstance(kKey);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->answeredBy, static_cast<unsigned long>(::getpid()));
    if (signal == SIGSTOP) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
  }
}

// A listener that accepts no one, its queue full: a start that connects waits its answer time and
// takes the channel over, as from a holder that hangs.
TEST_F(InstanceChannel, AListenerThatAcceptsNoOneIsTakenForHung) {
  ASSERT_EQ(::mkdir((runtime_.path() + "/velmora").c_str(), 0700), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketPath().c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> queued;
  for (int i = 0; i < 64; ++i) {
    queued.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    if (::connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
  }
  ASSERT_EQ(errno, EAGAIN) << "the listener's queue never filled";

  platform::Result<platform::InstanceClaim> next = platform::ClaimInstance(kKey);
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_TRUE(next->channel);
  const platform::Result<platform::InstanceClaim> later = platform::ClaimInstance(kKey);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->answeredBy, static_cast<unsigned long>(::getpid()));
  for (const int fd : queued) ::close(fd);
  ::close(listener);
}

// Without a runtime directory the channel lies under the user's home: a folder another account
// made first in the temporary directory, or a temporary directory too long for a socket's name,
// changes nothing.
TEST(InstanceWithoutRuntimeDirectory, LiesUnderTheHomeWhateverTheTemporaryDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs the administrator";
  TempDir home, shared;
  ::chmod(shared.path().c_str(), 01777);
  const std::string taken = shared.path() + "/velmora-" + std::to_string(::geteuid());
  ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
  ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
  const std::string longOne = home.path() + "/" + std::string(120, 't');
  ASSERT_EQ(::mkdir(longOne.c_str(), 0700), 0);
  const std::optional<std::string> temporaryBefore = platform::GetEnv("TMPDIR");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("HOMEDRIVE");
  EXPECT_TRUE(platform::SetEnv("HOMEPATH", home.path()));
  for (const std::string& temporary : {shared.path(), longOne}) {
    EXPECT_TRUE(platform::SetEnv("TMPDIR", temporary));
    platform::Result<platform::InstanceClaim> first = platform::ClaimInstance(kKey);
    ASSERT_TRUE(first) << temporary << ": " << first.error().Message();
    EXPECT_TRUE(first->channel);
    const platform::Result<platform::InstanceClaim> second = platform::ClaimInstance(kKey);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->answeredBy, static_cast<unsigned long>(::getpid())) << temporary;
    EXPECT_EQ(std::filesystem::status(home.path() + "/.velmora/#instance").permissions(),
              std::filesystem::perms::owner_all);
  }
  if (temporaryBefore)
    EXPECT_TRUE(platform::SetEnv("TMPDIR", *temporaryBefore));
  else
    ::unsetenv("TMPDIR");
  ::unsetenv("HOMEPATH");
}

// Runs the function as the unprivileged account "nobody" in a child process: its exit status.
int asNobody(const std::function<int()>& run) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(100);
    ::_exit(run());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(InstanceChannel, AnotherAccountCanNeitherReachNorStopIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs the administrator";
  platform::Result<platform::InstanceClaim> running = platform::ClaimInstance(kKey);
  ASSERT_TRUE(running && running->channel);
  Requests requests;
  requests.Handle(*running->channel);
  const std::string socket = socketPath();
  const auto connectAndAsk = [&socket] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return errno == EACCES ? 10 : 11;
    (void)::send(fd, "come forward\n", 13, MSG_NOSIGNAL);
    char answer[64];
    return ::recv(fd, answer, sizeof answer, 0) > 0 ? 12 : 13;
  };
  // The directory keeps the account out.
  EXPECT_EQ(asNobody(connectAndAsk), 10);
  // Opened up by mistake, the channel still drops the account unanswered, by its credentials.
  ::chmod(runtime_.path().c_str(), 0755);
  ::chmod((runtime_.path() + "/velmora").c_str(), 0755);
  ::chmod(socket.c_str(), 0777);
  EXPECT_EQ(asNobody(connectAndAsk), 13);
  EXPECT_EQ(requests.count, 0);
  // The account's own start, pointed at this user's directory, refuses it and claims an instance
  // of its own under its own home: nothing of this user stops it. The channel's thread ends first,
  // so the child is forked from one thread and may start its own (ThreadSanitizer allows no less).
  running->channel.reset();
  TempDir home;
  ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
  EXPECT_TRUE(platform::SetEnv("HOMEPATH", home.path()));
  EXPECT_EQ(asNobody([] {
              platform::Result<platform::InstanceClaim> own = platform::ClaimInstance(kKey);
              return own && own->channel ? 20 : 21;
            }),
            20);
  ::unsetenv("HOMEPATH");
  EXPECT_EQ(requests.count, 0);
}

}  // namespace
