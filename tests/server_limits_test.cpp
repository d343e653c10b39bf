// The server's time-outs, run in-process with limits short enough for a test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "http/server.hpp"
#include "platform/platform.hpp"
#include "support/http_client.hpp"

namespace {

using namespace std::chrono_literals;

// A plain socket to the server, for clients that misbehave.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~RawClient() { ::close(fd_); }
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Everything the server sends until it closes the connection; false if it has not closed it
  // within the patience.
  bool ReadUntilClosed(std::string& received, std::chrono::milliseconds patience = 10s) {
    const auto end = std::chrono::steady_clock::now() + patience;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd wait{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) != 1) return false;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  bool Closed() {
    std::string ignored;
    return ReadUntilClosed(ignored);
  }

 private:
  int fd_;
};

class ServerLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::Result<platform::Listener> opened = platform::ListenTcp("127.0.0.1:0");
    ASSERT_TRUE(opened) << opened.error().Message();
    platform::Listener listener = std::move(*opened);
    const std::string address = listener.LocalAddress();
    port_ = std::stoi(address.substr(address.find(':') + 1));
    const http::Limits limits{300ms, 300ms, 300ms};
    // Serves for the rest of the test program.
    std::thread([listener = std::move(listener), limits]() mutable {
      http::Serve(
          std::move(listener),
          [](http::Response& response, const http::Request&) { response.SetText("ok"); }, 2,
          limits);
    }).detach();
  }
  static int port_;
};
int ServerLimits::port_ = 0;

TEST_F(ServerLimits, SilentAndSlowClientsAreClosedWhileOthersAreServed) {
  RawClient silent(port_);
  RawClient trickling(port_);
  RawClient keptAlive(port_);
  ASSERT_TRUE(keptAlive.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  RawClient stalledBody(port_);
  ASSERT_TRUE(stalledBody.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345"));

  // A head sent a byte at a time, each in good time, is still cut off: the head as a whole has a
  // limit. Meanwhile a well-behaved client is answered.
  const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(64, 'a') + "\r\n";
  bool cutOff = false;
  for (const char byte : head) {
    if (!trickling.Send(std::string(1, byte))) {
      cutOff = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(Get(port_, "/").body, "ok");
  EXPECT_TRUE(cutOff || trickling.Closed());

  EXPECT_TRUE(silent.Closed());
  std::string answer;
  EXPECT_TRUE(keptAlive.ReadUntilClosed(answer));
  EXPECT_NE(answer.find("\r\n\r\nok"), std::string::npos);
  EXPECT_TRUE(stalledBody.Closed());
}

TEST_F(ServerLimits, ABodyTrickledInGoodTimeIsStillCutOff) {
  RawClient trickling(port_);
  ASSERT_TRUE(trickling.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n"));
  // Each byte comes well within the stall limit, but the body as a whole falls below the
  // minimum rate.
  bool cutOff = false;
  for (int i = 0; i < 50 && !cutOff; ++i) {
    cutOff = !trickling.Send("x");
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(cutOff || trickling.Closed());
}

}  // namespace
