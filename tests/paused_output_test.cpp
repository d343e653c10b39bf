// The launcher with standard output and standard error on pipes that nobody reads, as with a
// terminal paused by Ctrl+S: the server, the page's calls and the exit go on, and what the streams
// could not take is reported once they take lines again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "support/http_client.hpp"
#include "support/launcher.hpp"
#include "support/pace.hpp"

namespace {

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read = ends[0];
    write = ends[1];
  }
  ~Pipe() {
    ::close(read);
    ::close(write);
  }
  // Reads what is there until a line that holds the text has come, for up to 20 s (stretched by
  // Slowdown()); everything read up to that line's end.
  std::string ReadUntil(const std::string& text) const {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(20));
    for (;;) {
      if (const size_t at = got.find(text); at != std::string::npos) {
        if (const size_t lineEnd = got.find('\n', at); lineEnd != std::string::npos)
          return got.substr(0, lineEnd + 1);
      }
      if (std::chrono::steady_clock::now() >= end) return got;
      pollfd ready{read, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(read, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
};

// Saves through /api and static files, as many as fill both streams' pipes and their launcher's
// waiting room; every one answered.
void serveALot(int port) {
  const std::string value(4000, 'v');
  for (int i = 0; i < 400; ++i) {
    const HttpResponse saved =
        Request(port, "POST", "/api", "Content-Type: application/x-www-form-urlencoded\r\n",
                "func=save&name=memo&value=" + std::to_string(i) + value);
    ASSERT_EQ(saved.status, 200) << i;
    ASSERT_NE(saved.body.find("success"), std::string::npos) << saved.body;
    for (int j = 0; j < 3; ++j) {
      const HttpResponse file = Get(port, "/webapp/file.txt");
      ASSERT_EQ(file.status, 200);
      ASSERT_EQ(file.body, "static");
    }
  }
  const HttpResponse loaded = Request(port, "GET", "/api?func=load&name=memo");
  EXPECT_NE(loaded.body.find("399" + value), std::string::npos);
}

}  // namespace

TEST(PausedOutput, NothingWaitsOnStreamsNobodyReads) {
  TempDir dir;
  WriteFile(dir / "webapp/index.json", R"({"port":0})");
  WriteFile(dir / "webapp/index.html", "<p>fake</p>");
  WriteFile(dir / "webapp/file.txt", "static");
  const Pipe out, err;
  ChildProcess launcher(VELMORA_BINARY, {}, dir.path(),
                        WithFakeBrowser({{"FAKE_BROWSER_MODE", "flood-then-call"},
                                         {"FAKE_BROWSER_LOG", dir / "browser-log"},
                                         {"FAKE_BROWSER_CLOSE", dir / "close"},
                                         {"FAKE_VALUE", "fake value"},
                                         {"HOMEPATH", dir.path()}}),
                        {out.write, err.write});
  std::smatch match;
  const std::string start = out.ReadUntil("[Server] http://127.0.0.1:");
  ASSERT_TRUE(std::regex_search(start, match, std::regex(R"(127\.0\.0\.1:(\d+)\n)"))) << start;
  const int port = std::stoi(match[1]);

  // The page's console has filled standard error; its call is answered all the same.
  WaitUntil([&] { return ReadFile(dir / "browser-log").find("fake value") != std::string::npos; },
            std::chrono::seconds(30));
  EXPECT_NE(ReadFile(dir / "browser-log").find(R"(s(\"Kiroapi_getenv\",1,\"\",\"fake value\"))"),
            std::string::npos);

  serveALot(port);
  // Read again, the streams say what they had to drop.
  const std::string errRead = err.ReadUntil(" log lines dropped: standard error did not take them");
  EXPECT_TRUE(std::regex_search(
      errRead.substr(errRead.size() - std::min<size_t>(errRead.size(), 200)),
      std::regex(
          R"(\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [1-9]\d* log lines dropped: standard error did not take them\n$)")));
  const std::string outRead = out.ReadUntil(" lines dropped: standard output did not take them");
  EXPECT_TRUE(std::regex_search(
      outRead.substr(outRead.size() - std::min<size_t>(outRead.size(), 200)),
      std::regex(R"(\n[1-9]\d* lines dropped: standard output did not take them\n$)")));

  // Stopped again, the streams hold up neither the server nor the exit at the window's close.
  serveALot(port);
  WriteFile(dir / "close", "");
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(10)), 0);
}
