// The form API through the built launcher.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "support/http_client.hpp"
#include "support/launcher.hpp"
#include "support/pace.hpp"

namespace {

constexpr const char* kForm = "Content-Type: application/x-www-form-urlencoded\r\n";

// Each test gets a launcher of its own with a fresh folder and a fresh home, so nothing saved by
// one test is seen by another.
class Api : public ::testing::Test {
 protected:
  // The settings have to be on disk before the launcher starts. Port 0 leaves the choice of a free
  // port to the system, so the real one is learned from the running launcher.
  void SetUp() override {
    WriteFile(dir_ / "webapp/index.json", R"({"port":0,"appid":"kit"})");
    launcher_.emplace(VELMORA_BINARY, std::vector<std::string>{}, dir_.path(),
                      WithFakeBrowser({{"HOMEPATH", home_.path()}}));
    port_ = ServerPort(*launcher_);
  }
  // Takes the file's name as it is on disk, already escaped: the name "a\nb" is looked up as
  // "a%0Ab". Reading the file directly checks what a save wrote without relying on load.
  std::string stored(const std::string& encoded) const {
    return ReadFile(home_.path() + "/.velmora/kit/" + encoded);
  }
  // The query is appended as it stands, so callers bring the question mark and their own percent
  // escapes.
  HttpResponse api(const std::string& method, const std::string& query,
                   const std::string& fields = "", const std::string& body = "") {
    return Request(port_, method, "/api" + query, fields, body);
  }

  // Members are destroyed in reverse order, so the launcher goes before the folders it works in.
  // Keep it declared after them.
  TempDir dir_, home_;
  std::optional<ChildProcess> launcher_;
  int port_ = 0;
};

}  // namespace

TEST_F(Api, SaveThenLoad) {
  const HttpResponse saved = api("GET", "?func=save&name=memo&value=hello");
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.Field("content-type"), "application/json; charset=utf8");
  EXPECT_EQ(saved.body, R"({"result":true,"tag":"memo","value":"success"})");
  EXPECT_TRUE(launcher_->WaitForStdout("name=memo, value=hello"));
  EXPECT_EQ(stored("memo"), "hello");
  EXPECT_EQ(api("GET", "?func=load&name=memo").body,
            R"({"result":true,"tag":"memo","value":"hello"})");

  api("GET", "?func=save&name=second&value=x");
  // The second text follows "hello" directly: no line end is written between two saves.
  EXPECT_TRUE(launcher_->WaitForStdout("name=memo, value=helloname=second, value=x"));
}

TEST_F(Api, TheSaveLineWritesControlCharactersAsEscapes) {
  // A colour code, a forged line and DEL; the rest (a tab is control too, UTF-8 is not) as sent.
  api("GET", "?func=save&name=a%0Ab&value=%1b%5b31mred%0a%5BServer%5D%20x%7F%09%C3%A9");
  // The doubled backslashes expect escapes spelled out in the output, so the newline %0a has to
  // appear as the four characters \x0a.
  EXPECT_TRUE(
      launcher_->WaitForStdout("name=a\\x0ab, value=\\x1b[31mred\\x0a[Server] x\\x7f\\x09\xC3\xA9"))
      << launcher_->Stdout();
  // This comes after the wait above, since before the line was printed a missing escape character
  // would prove nothing.
  EXPECT_EQ(launcher_->Stdout().find('\x1b'), std::string::npos);
  // Only the printed line is escaped; the file keeps the raw bytes.
  EXPECT_EQ(stored("a%0Ab"), "\x1b[31mred\n[Server] x\x7f\t\xC3\xA9");
}

// Success is told by the "result" field, not by the status. The func is matched exactly, letter
// case included, and a semicolon does not part fields, so "func=save;name=a" names no func.
TEST_F(Api, EveryAnswerIs200AndFailuresSayWhy) {
  const std::string noFunc = R"({"result":false,"tag":"error","value":"no func"})";
  for (const char* query :
       {"", "?func=LOAD", "?func=Save", "?func=loadx", "?func=", "?func=save;name=a"}) {
    const HttpResponse response = api("GET", query);
    EXPECT_EQ(response.status, 200) << query;
    EXPECT_EQ(response.body, noFunc) << query;
  }
  // The parenthesis after "open " closes the raw string and is not part of the answer, which reads
  // "open", the path and then the reason.
  const std::string missingPath = home_.path() + "/.velmora/kit/never";
  EXPECT_EQ(api("GET", "?func=load&name=never").body,
            R"({"result":false,"tag":"never","value":"open )" + missingPath +
                R"(: no such file or directory"})");
  // A folder already standing under the text's name makes the save fail.
  std::filesystem::create_directories(home_.path() + "/.velmora/kit/sub");
  const HttpResponse directory = api("GET", "?func=save&name=sub&value=x");
  EXPECT_EQ(directory.status, 200);
  EXPECT_EQ(directory.body, R"({"result":false,"tag":"sub","value":"open )" + home_.path() +
                                R"(/.velmora/kit/sub: is a directory"})");
}

TEST_F(Api, FormFromBodyAndQuery) {
  EXPECT_EQ(api("POST", "", kForm, "func=save&name=a&value=b").body,
            R"({"result":true,"tag":"a","value":"success"})");
  EXPECT_EQ(stored("a"), "b");
  // Body fields win over the query's, and those the body lacks come from the query: func is "load"
  // and name is "a", so the stored "b" is returned and "overwritten" is never saved.
  EXPECT_EQ(api("POST", "?func=save&name=a&value=overwritten", kForm, "func=load").body,
            R"({"result":true,"tag":"a","value":"b"})");
  EXPECT_EQ(api("POST", "", "Content-Type: multipart/form-data; boundary=x\r\n", "func=load").body,
            R"({"result":false,"tag":"error","value":"no func"})");
  // The form in a DELETE's body is not used, so the name stays "a" and not "zzz".
  EXPECT_EQ(api("DELETE", "?func=load&name=a", kForm, "name=zzz").body,
            R"({"result":true,"tag":"a","value":"b"})");
  // The first of two equal fields counts, so the text goes to "a". A plus is a blank and %2B a
  // plus, which turns "1+2%2B3" into "1 2+3".
  api("GET", "?func=save&name=a&name=b&value=1+2%2B3");
  EXPECT_EQ(stored("a"), "1 2+3");
  // Angle brackets, the ampersand and U+2028 come back as JSON escapes, and the byte FF, which is
  // not valid UTF-8, comes back as U+FFFD.
  api("GET", "?func=save&name=%3Cb%3E%26%3C%2Fb%3E&value=%3Cb%3E%26%3C%2Fb%3E%E2%80%A8%FF");
  EXPECT_EQ(
      api("GET", "?func=load&name=%3Cb%3E%26%3C%2Fb%3E").body,
      R"({"result":true,"tag":"\u003cb\u003e\u0026\u003c/b\u003e","value":"\u003cb\u003e\u0026\u003c/b\u003e\u2028\ufffd"})");
  // The slash in the name is escaped on disk, so the text is one file and not a file inside a
  // folder; the ampersand is kept as it is.
  EXPECT_TRUE(std::filesystem::exists(home_.path() + "/.velmora/kit/%3Cb%3E&%3C%2Fb%3E"));
}

// The body is held back until the interim answer has been read, and the final answer is a second
// read on the same connection. The announced length, 26, is exactly that of the form sent
// afterwards.
TEST_F(Api, AClientThatWaitsForContinueIsAskedForItsBody) {
  HttpConnection connection(port_);
  connection.Send(
      "POST /api HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 26\r\n\r\n");
  EXPECT_EQ(connection.Read().status, 100);
  connection.Send("func=save&name=w&value=xyz");
  EXPECT_EQ(connection.Read().body, R"({"result":true,"tag":"w","value":"success"})");
}

TEST_F(Api, ABodyOverTheCapIsRefusedAndSavesNothing) {
  api("GET", "?func=save&name=doc&value=kept");
  // With the six characters of "value=" this is 10 MiB and 6 bytes, just over the cap.
  const std::string body = "value=" + std::string(10 * 1024 * 1024, 'x');
  const HttpResponse refused = api("POST", "?func=save&name=doc", kForm, body);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(stored("doc"), "kept");
  // Here the func is in the body and the name in the query, so a form cut off at the cap would
  // still have been a complete save.
  EXPECT_EQ(api("POST", "?name=big", kForm, "func=save&" + body).status, 413);
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/.velmora/kit/big"));
  // The fields before the value take 26 characters, so the body is exactly 10 MiB: the cap itself
  // is still accepted.
  const std::string fits = "func=save&name=fits&value=" + std::string(10 * 1024 * 1024 - 26, 'y');
  ASSERT_EQ(fits.size(), 10u * 1024 * 1024);
  EXPECT_EQ(api("POST", "", kForm, fits).body, R"({"result":true,"tag":"fits","value":"success"})");
}

TEST_F(Api, RequestsNamingAnotherSiteAreRefused) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  const std::string refusedFields[] = {
      "Origin: https://evil.example\r\n", "Origin: null\r\n",
      "Origin: http://127.0.0.1:1\r\n",   "Sec-Fetch-Site: cross-site\r\n",
      "Sec-Fetch-Site: same-site\r\n",  // a page of another port of 127.0.0.1
  };
  for (const std::string& fields : refusedFields) {
    const HttpResponse response = api("POST", "", kForm + fields, "func=save&name=evil&value=x");
    EXPECT_EQ(response.status, 403) << fields;
    EXPECT_EQ(response.Field("content-type"), "text/plain; charset=utf-8");
  }
  // These requests are written out by hand so that the Host line is the test's own. A wrong port
  // is refused just as a wrong name is.
  for (const char* host : {"evil.example", "evil.example:80", "127.0.0.1:1"}) {
    HttpConnection connection(port_);
    connection.Send(std::string("GET /api?func=save&name=evil&value=x HTTP/1.1\r\nHost: ") + host +
                    "\r\n\r\n");
    EXPECT_EQ(connection.Read().status, 403) << host;
  }
  // The status alone would not show that the save was left undone, so the file and the printed
  // line are looked for as well.
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/.velmora/kit/evil"));
  EXPECT_EQ(launcher_->Stdout().find("name=evil"), std::string::npos);

  // The launcher's own page and local clients without an origin work as always.
  EXPECT_EQ(api("POST", "", kForm + ("Origin: " + own + "\r\nSec-Fetch-Site: same-origin\r\n"),
                "func=save&name=ok&value=1")
                .status,
            200);
  EXPECT_EQ(api("GET", "?func=load&name=ok", "Sec-Fetch-Site: none\r\n").status, 200);
  HttpConnection local(port_);
  local.Send("GET /api?func=load&name=ok HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
             "\r\n\r\n");
  EXPECT_EQ(local.Read().body, R"({"result":true,"tag":"ok","value":"1"})");
}

// The two texts differ in letter and in length, so a mixed, shortened or empty answer equals
// neither. The first save comes before the loader starts; otherwise an early load could find no
// text and count as bad.
TEST_F(Api, LoadsRacingSavesOfOneNameAlwaysFindAWholeText) {
  const std::string first(40000, 'a'), second(60000, 'b');
  api("POST", "", kForm, "func=save&name=race&value=" + first);
  std::atomic<bool> saving{true};
  std::atomic<int> loads{0}, bad{0};
  std::thread loader([&] {
    HttpConnection connection(port_);
    while (saving) {
      connection.Send("GET /api?func=load&name=race HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      const std::string body = connection.Read().body;
      ++loads;
      if (body != R"({"result":true,"tag":"race","value":")" + first + "\"}" &&
          body != R"({"result":true,"tag":"race","value":")" + second + "\"}")
        ++bad;
    }
  });
  HttpConnection saver(port_);
  // Each answer is read before the next save is sent, so saves race only with loads, not with each
  // other. Even rounds write the second text, so round 0 already changes what is stored.
  for (int i = 0; i < 200; ++i) {
    const std::string body = "func=save&name=race&value=" + (i % 2 ? first : second);
    saver.Send("POST /api HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(kForm) +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(saver.Read().body, R"({"result":true,"tag":"race","value":"success"})");
  }
  // The loader ends after the request it is in. It has to be joined before the counters are judged
  // and before the locals it holds by reference go away.
  saving = false;
  loader.join();
  // Without this the test would also pass if no load had ever run.
  EXPECT_GT(loads.load(), 0);
  EXPECT_EQ(bad.load(), 0) << "of " << loads << " loads";
}

// An empty HOMEPATH counts as not set, so HOME decides. Both launchers share the home but start in
// different folders, and the second can only find the text if its place does not depend on the
// starting folder.
TEST(ApiStore, WithoutHomePathTextsStayInTheHomeWhereverTheLauncherStarts) {
  TempDir home;
  for (int start = 0; start < 2; ++start) {
    TempDir dir;
    WriteFile(dir / "webapp/index.json", R"({"port":0,"appid":"kit"})");
    ChildProcess launcher(VELMORA_BINARY, {}, dir.path(),
                          WithFakeBrowser({{"HOMEPATH", ""}, {"HOME", home.path()}}));
    const int port = ServerPort(launcher);
    ASSERT_GT(port, 0);
    if (start == 0) {
      EXPECT_EQ(Request(port, "POST", "/api", kForm, "func=save&name=memo&value=kept").body,
                R"({"result":true,"tag":"memo","value":"success"})");
      EXPECT_EQ(ReadFile(home / ".velmora/kit/memo"), "kept");
      EXPECT_FALSE(std::filesystem::exists(dir / ".velmora"));
    } else {
      EXPECT_EQ(Get(port, "/api?func=load&name=memo").body,
                R"({"result":true,"tag":"memo","value":"kept"})");
    }
  }
}

TEST(ApiOffTheLoops, ASaveWhoseLineCannotBePrintedYetHoldsUpNothing) {
  TempDir dir, home;
  WriteFile(dir / "webapp/index.json", R"({"port":0,"appid":"slow"})");
  WriteFile(dir / "webapp/a.txt", "a");
  // Standard output goes to a pipe whose reader stops reading.
  const std::string fifo = dir / "stdout";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Without O_NONBLOCK this open would wait for a writer, and the launcher that will be the writer
  // starts only afterwards. With the reading end open, the shell's redirection does not wait
  // either.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The shell gets the launcher as $0 and the pipe as $1. With exec the launcher takes the shell's
  // place, so the child process held here is the launcher itself.
  ChildProcess launcher("/bin/sh", {"-c", "exec \"$0\" > \"$1\"", VELMORA_BINARY, fifo}, dir.path(),
                        WithFakeBrowser({{"HOMEPATH", home.path()}}));
  std::string printed;
  int port = 0;
  // Gives up after 200 rounds of at most 100 ms each, about twenty seconds of silence.
  for (int i = 0; i < 200 && port == 0; ++i) {
    pollfd wait{reader, POLLIN, 0};
    if (::poll(&wait, 1, 100) == 1) {
      char buffer[256];
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n > 0) printed.append(buffer, static_cast<std::size_t>(n));
    }
    const size_t at = printed.find("http://127.0.0.1:");
    if (at != std::string::npos && printed.find('\n', at) != std::string::npos)
      port = std::stoi(printed.substr(at + 17));
  }
  ASSERT_GT(port, 0) << printed;

  // Its line is far larger than the pipe holds.
  auto save = std::async(std::launch::async, [&] {
    // 4 MiB stays below the cap on bodies, so the save is accepted.
    return Request(port, "POST", "/api", kForm,
                   "func=save&name=big&value=" + std::string(4 << 20, 'v'));
  });
  // Gives the save time to reach the printing of its line before other requests are tried.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Requests on every loop are answered while the line waits.
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 8; ++i) {
    // A thread of its own for each request lets the wait below run out instead of hanging the
    // test.
    answers.push_back(
        std::async(std::launch::async, [&] { return Get(port, "/webapp/a.txt").body; }));
    if (answers.back().wait_for(Scaled(std::chrono::seconds(20))) != std::future_status::ready) {
      ADD_FAILURE() << "request " << i << " waits for the save";
      break;
    }
    EXPECT_EQ(answers.back().get(), "a");
  }
  // Nor does the save itself wait for its line.
  ASSERT_EQ(save.wait_for(Scaled(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_NE(save.get().body.find(R"("result":true)"), std::string::npos);

  // Once the reader reads on, the line arrives whole.
  const std::string line = "name=big, value=" + std::string(4 << 20, 'v');
  char buffer[65536];
  // At up to 65536 bytes a read, the 4 MiB need at least 64 rounds, so the 200 allowed here leave
  // room for short reads and idle polls.
  for (int i = 0; i < 200 && printed.find(line) == std::string::npos; ++i) {
    pollfd wait{reader, POLLIN, 0};
    if (::poll(&wait, 1, 100) != 1) continue;
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n <= 0) break;
    printed.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_NE(printed.find(line), std::string::npos);
  ::close(reader);
}

// Static files are refused as well as the API, so the check is on who connects and not on what is
// asked. The text "mine" read back at the end shows that the other account's save changed nothing.
TEST_F(Api, AnotherUsersConnectionsAreRefusedBeforeTheirRequest) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second account needs the administrator to become it";
  WriteFile(dir_ / "webapp/file.txt", "static");
  ASSERT_EQ(api("GET", "?func=save&name=memo&value=mine").status, 200);
  // Another account of the machine.
  EXPECT_TRUE(AsNobody([this] {
    return Get(port_, "/webapp/file.txt").status == 403 &&
           api("GET", "?func=load&name=memo").status == 403 &&
           api("GET", "?func=save&name=memo&value=theirs").status == 403;
  }));
  // The launcher's own user is served as before.
  EXPECT_EQ(Get(port_, "/webapp/file.txt").body, "static");
  EXPECT_EQ(api("GET", "?func=load&name=memo").body,
            R"({"result":true,"tag":"memo","value":"mine"})");
}
