// The launcher binary at start-up: settings, bokan path and port selection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <tuple>
#include <vector>

#include "index_info.hpp"
#include "platform/platform.hpp"
#include "server.hpp"
#include "support/http_client.hpp"
#include "support/launcher.hpp"

namespace {

// A listener that holds a port for the test's lifetime.
struct HeldPort {
  // Port 0 lets the system pick an unused port, so tests that run side by side do not ask for the
  // same one.
  platform::Listener listener = platform::ListenTcp("127.0.0.1:0").value();
  int port() const {
    const std::string address = listener.LocalAddress();
    return std::stoi(address.substr(address.find(':') + 1));
  }
};

// The temporary HeldPort ends with the return statement, so the port is released before the caller
// gets its number. Nothing reserves it from then on, so callers should use it at once.
int freePort() {
  return HeldPort().port();
}

struct Outputs {
  std::string out, err;
};

// Runs the launcher on a fresh folder and returns what it printed. Empty settings mean that no
// index.json is written at all, which is a different case from a file without keys. The port is
// asked for before the output is read, and its check is non-fatal, so a failed start still hands
// back the output for the caller's messages.
Outputs startAndCollect(const std::string& settings) {
  TempDir dir;
  WriteFile(dir / "webapp/index.html", "<p>hi</p>");
  if (!settings.empty()) WriteFile(dir / "webapp/index.json", settings);
  ChildProcess launcher = StartLauncher(dir.path());
  EXPECT_GT(ServerPort(launcher), 0);
  return {launcher.Stdout(), launcher.Stderr()};
}

std::string startAndCollectStdout(const std::string& settings) {
  return startAndCollect(settings).out;
}

// The log lines about the settings file, without their time stamps.
std::vector<std::string> settingsComplaints(const std::string& err) {
  // Captures only the text after the path: "2024/01/31 12:00:00 /tmp/x/webapp/index.json: no JSON
  // object" gives "no JSON object". The dot stops at a line end, so each log line is one match,
  // and the temporary path must not contain blanks.
  static const std::regex kLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \S*/webapp/index\.json: (.*)\n)");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(err.begin(), err.end(), kLine); it != std::sregex_iterator();
       ++it)
    found.push_back((*it)[1].str());
  return found;
}

}  // namespace

// A value of the wrong type costs only itself: the quoted width falls back to 800 while height 700
// stands. Text after the closing brace spoils the whole file, so the valid width 1024 is dropped
// too.
TEST(StartupLines, SizeLineOnlyWhenTheSettingsFileWasRead) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"width":1024,"height":768,"port":0})", "size=1024,768\n"},
      {R"({"width":"1024","height":700,"port":0})", "size=800,700\n"},
      {"{\"width\":1024,\"port\":0} trailing", "size=800,600\n"},
      {"", ""},
  };
  for (const auto& [settings, sizeLine] : cases) {
    const std::string out = startAndCollectStdout(settings);
    // No size line needs a branch of its own: an empty string is found at position 0 of any
    // output, so the prefix check below would pass whatever was printed.
    if (sizeLine.empty())
      EXPECT_EQ(out.find("size="), std::string::npos) << out;
    else
      EXPECT_EQ(out.rfind(sizeLine, 0), 0u) << settings << "\n" << out;
  }
}

// A remembered size wins only if remembering is on and the record is usable; with no record, or a
// width of 0, the configured 1024 by 768 applies. The printed size and the one given to the
// browser must agree.
TEST(StartupLines, SizeLineGivesTheSizeTheWindowOpensAt) {
  struct Case {
    bool remember;
    std::string record, size;
  };
  // The state is maximized, yet the expected size is still the recorded 900 by 500.
  const std::string kept = R"({"left":5,"top":6,"width":900,"height":500,"state":"maximized"})";
  const Case cases[] = {
      {true, kept, "900,500"},
      {true, "", "1024,768"},
      {true, R"({"left":5,"top":6,"width":0,"height":500,"state":"normal"})", "1024,768"},
      {false, kept, "1024,768"},
  };
  for (const Case& c : cases) {
    TempDir dir, home;
    WriteFile(dir / "webapp/index.json",
              std::string(R"({"port":0,"appid":"sized","width":1024,"height":768,)") +
                  "\"rememberWindow\":" + (c.remember ? "true" : "false") + "}");
    // The folder under HOME carries the appid from the settings above, so the two must be changed
    // together. An empty record means no file.
    if (!c.record.empty()) WriteFile(home / ".velmora/sized/#window", c.record);
    // HOME is a new directory in each round, so neither the user's own records nor those of an
    // earlier case can be picked up.
    ChildProcess launcher = StartLauncher(
        dir.path(),
        {{"HOME", home.path()}, {"HOMEPATH", ""}, {"FAKE_BROWSER_ARGS", dir / "browser-args"}});
    ASSERT_GT(ServerPort(launcher), 0);
    EXPECT_EQ(launcher.Stdout().rfind("size=" + c.size + "\n", 0), 0u) << c.record << "\n"
                                                                       << launcher.Stdout();
    // The browser's arguments may be written later than the size line, so the file is polled. The
    // line end in the search keeps 900,500 from matching a longer number.
    EXPECT_TRUE(WaitUntil(
        [&] {
          return ReadFile(dir / "browser-args").find("--window-size=" + c.size + "\n") !=
                 std::string::npos;
        },
        std::chrono::seconds(20)))
        << c.record;
  }
}

TEST(StartupLines, MistakesInTheSettingsFileAreToldAndTheRestApplies) {
  const std::tuple<std::string, std::vector<std::string>, std::string> cases[] = {
      {"{\n  \"appid\": \"notes\",\n  \"width\": 1024,\n}\n",
       {"not valid JSON (line 4, column 1: syntax error); the defaults are used"},
       "size=800,600\n"},
      {"\xEF\xBB\xBF{\"width\":1024}",
       {"not valid JSON (line 1, column 1: syntax error); the defaults are used"},
       "size=800,600\n"},
      {"[1]", {"no JSON object; the defaults are used"}, "size=800,600\n"},
      {R"({"port":0,"WIDTH":"1024","height":700,"resize":1,"title":false,"appid":[]})",
       {R"("WIDTH" is a string, not a whole number; it is ignored)",
        R"("resize" is a number, not true or false; it is ignored)",
        R"("title" is false, not a string; it is ignored)",
        R"("appid" is an array, not a string; it is ignored)"},
       "size=800,700\n"},
      {R"({"port":0,"width":null,"mine":[1],"height":700,"singleInstanse":true})",
       {R"(unknown key "mine"; it is ignored)",
        R"(unknown key "singleInstanse" (did you mean "singleInstance"?); it is ignored)"},
       "size=800,700\n"},
  };
  for (const auto& [settings, complaints, sizeLine] : cases) {
    const Outputs outputs = startAndCollect(settings);
    // The whole list is compared, so a missing, additional or reordered complaint fails the test.
    EXPECT_EQ(settingsComplaints(outputs.err), complaints) << settings << "\n" << outputs.err;
    EXPECT_EQ(outputs.out.rfind(sizeLine, 0), 0u) << settings << "\n" << outputs.out;
  }
}

TEST(PortSelection, AFreeConfiguredPortIsKeptAndAnnounced) {
  const int port = freePort();
  const std::string out = startAndCollectStdout("{\"port\":" + std::to_string(port) + "}");
  const std::string p = std::to_string(port);
  // The comparison is exact, so the order of the three lines and the absence of any other output
  // are checked too.
  EXPECT_EQ(
      out, "size=800,600\nServer Addr: 127.0.0.1:" + p + "\n[Server] http://127.0.0.1:" + p + "\n");
}

// Covers a port in use, zero, a negative number, 65536, which is one above the highest TCP port,
// and a far larger number. The missing "Server Addr" line tells a system-chosen port from a
// configured one.
TEST(PortSelection, RefusedPortsGoStraightToASystemChosenOne) {
  HeldPort taken;
  for (const std::string& port :
       std::vector<std::string>{std::to_string(taken.port()), "0", "-5", "65536", "99999999"}) {
    TempDir dir;
    WriteFile(dir / "webapp/index.json", "{\"port\":" + port + "}");
    ChildProcess launcher = StartLauncher(dir.path());
    const int chosen = ServerPort(launcher);
    EXPECT_GT(chosen, 0) << port;
    EXPECT_NE(std::to_string(chosen), port);
    EXPECT_EQ(launcher.Stdout().find("Server Addr"), std::string::npos) << port;
    // No index.html was written, so a 404 is the proper answer and shows that the server is
    // responding.
    EXPECT_EQ(Get(chosen, "/").status, 404);
  }
}

TEST(PortSelection, ATakenPortIsLoggedWithWhatItMeansForAKeptStorage) {
  HeldPort taken;
  const std::string port = std::to_string(taken.port());
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {R"(,"keepBrowserData":true)",
       ": the page's storage belongs to its origin, port included, so what it kept on port " +
           port + " looks empty until a start gets that port again"},
  };
  for (const auto& [keep, meaning] : cases) {
    TempDir dir;
    // The second case's text begins with a comma because it is spliced in after the port, giving
    // {"port":40123,"keepBrowserData":true}.
    WriteFile(dir / "webapp/index.json", "{\"port\":" + port + keep + "}");
    ChildProcess launcher = StartLauncher(dir.path());
    const int chosen = ServerPort(launcher);
    ASSERT_GT(chosen, 0) << keep;
    // The expected text runs to the line end, so the first case also proves that nothing about
    // storage is added when it is not kept.
    EXPECT_TRUE(launcher.WaitForStderr("listen tcp 127.0.0.1:" + port +
                                       ": bind: address already in use; serving on port " +
                                       std::to_string(chosen) + " instead" + meaning + "\n"))
        << launcher.Stderr();
  }
}

TEST(PortSelection, TwoLaunchersStartedAtOnceOnOnePortBothServe) {
  // The port is held from its choice on, so the second launcher chooses another instead of
  // failing at its listen a moment later.
  for (int round = 0; round < 10; ++round) {
    TempDir first, second;
    const std::string settings = "{\"port\":" + std::to_string(freePort()) + "}";
    WriteFile(first / "webapp/index.json", settings);
    WriteFile(second / "webapp/index.json", settings);
    // Both processes are started before either port is read, so that their start-ups overlap.
    // Which of them gets the configured port is left open.
    ChildProcess a = StartLauncher(first.path()), b = StartLauncher(second.path());
    const int portA = ServerPort(a), portB = ServerPort(b);
    ASSERT_GT(portA, 0) << a.Stderr();
    ASSERT_GT(portB, 0) << b.Stderr();
    EXPECT_NE(portA, portB);
    EXPECT_EQ(Get(portA, "/").status, 404);
    EXPECT_EQ(Get(portB, "/").status, 404);
  }
}

TEST(PortSelection, DefaultPortWhenNoSettingsFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "webapp");
  ChildProcess launcher = StartLauncher(dir.path());
  const int port = ServerPort(launcher);
  const std::string out = launcher.Stdout();
  EXPECT_EQ(out.find("size="), std::string::npos);
  // Another test may hold 8888; then a system-chosen port serves and no port line is printed.
  if (out.find("Server Addr: ") != std::string::npos) {
    EXPECT_EQ(out, "Server Addr: 127.0.0.1:8888\n[Server] http://127.0.0.1:8888\n");
    EXPECT_EQ(port, 8888);
  }
}

TEST(BokanPath, ChosenAmongTheCandidatesInOrder) {
  // A plain file named webapp counts: the current directory is the bokan path.
  TempDir withFile;
  WriteFile(withFile / "webapp", "not a directory");
  ChildProcess first = StartLauncher(withFile.path());
  const int firstPort = ServerPort(first);
  EXPECT_EQ(first.Stdout().find("size="), std::string::npos);
  // Asking for a file that does not exist makes the server log the full path it tried, which
  // reveals the bokan path chosen.
  EXPECT_EQ(Get(firstPort, "/webapp/x.js").status, 404);
  EXPECT_TRUE(first.WaitForStderr("[FILE]" + withFile.path() + "/webapp/x.js\n"));
  EXPECT_EQ(first.Stderr().find("no webapp folder"), std::string::npos) << first.Stderr();

  // No webapp anywhere: the executable's own directory, and the log says where it was looked for.
  TempDir empty;
  ChildProcess second = StartLauncher(empty.path());
  const int secondPort = ServerPort(second);
  Get(secondPort, "/webapp/x.js");
  const std::string executableDir = std::filesystem::path(VELMORA_BINARY).parent_path().string();
  EXPECT_TRUE(second.WaitForStderr("[FILE]" + executableDir + "/webapp/x.js\n"));
  EXPECT_TRUE(second.WaitForStderr("no webapp folder: looked in the current directory (" +
                                   empty / "webapp" + ") and beside the program (" + executableDir +
                                   "/webapp)\n"))
      << second.Stderr();
}

TEST(ServerStart, ATakenPortEndsTheProcessWithTheListenError) {
  HeldPort taken;
  IndexInfo info;
  info.Port = taken.port();
  const std::string expected =
      "listen tcp 127.0.0.1:" + std::to_string(taken.port()) + ": bind: address already in use";
  EXPECT_EXIT(StartServer(info), ::testing::ExitedWithCode(1),
              std::regex_replace(expected, std::regex(R"([.])"), "\\."));
}

// Two of the addresses only look local: in the one with an @, localhost is the user name and
// example.com the host, and the other is a longer host name that begins with 127.0.0.1.
TEST(DevMode, ADevelopmentServerElsewhereThanThisMachineIsRefusedBeforeAnythingStarts) {
  TempDir dir;
  WriteFile(dir / "webapp/index.html", "<p>hi</p>");
  for (const char* address :
       {"http://192.168.1.10:5173/", "http://example.com/", "http://localhost@example.com/",
        "http://127.0.0.1.example.com/", "file:///etc/passwd"}) {
    ChildProcess launcher(VELMORA_BINARY, {"--dev", address}, dir.path(), WithFakeBrowser());
    // Waiting for the exit first means the launcher has finished printing before its output is
    // searched.
    EXPECT_EQ(launcher.WaitExit(), 2) << address;
    EXPECT_NE(launcher.Stderr().find(std::string("the development server's address ") + address +
                                     " is refused"),
              std::string::npos)
        << launcher.Stderr();
    EXPECT_EQ(launcher.Stdout().find("[Server]"), std::string::npos) << address;
  }
}
