// The app window against a scripted fake browser, for protocol paths a real browser will not take
// on demand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <boost/json/parse.hpp>

#include "support/browser_flags.hpp"
#include "support/hostile_trees.hpp"
#include "support/http_client.hpp"
#include "support/launcher.hpp"
#include "support/pace.hpp"

namespace {

struct FakeRun {
  TempDir dir, tmp;
  std::optional<ChildProcess> launcher;

  // The browser's profile goes into the temporary directory given, else into one of the run's own.
  explicit FakeRun(const std::string& mode, const std::string& settings = R"({"port":0})",
                   const std::string& temporary = "", std::map<std::string, std::string> env = {}) {
    WriteFile(dir / "webapp/index.json", settings);
    WriteFile(dir / "webapp/index.html", "<p>fake</p>");
    env.insert({{"FAKE_BROWSER_MODE", mode},
                {"FAKE_BROWSER_ARGS", dir / "browser-args"},
                {"FAKE_BROWSER_READY", dir / "browser-ready"},
                {"FAKE_BROWSER_LOG", dir / "browser-log"},
                {"FAKE_BROWSER_COMMANDS", dir / "browser-commands"},
                {"FAKE_VALUE", "fake <value>"},
                {"TMPDIR", temporary.empty() ? tmp.path() : temporary}});
    launcher.emplace(VELMORA_BINARY, std::vector<std::string>{}, dir.path(),
                     WithFakeBrowser(std::move(env)));
  }
  std::vector<std::string> lines(const std::string& file) const {
    std::vector<std::string> found;
    std::istringstream in(ReadFile(dir / file));
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
  }
  std::vector<std::string> browserArgs() const { return lines("browser-args"); }
  // The methods of the commands the browser received, in order.
  std::vector<std::string> browserCommands() const { return lines("browser-commands"); }
  std::vector<std::string> profilesLeft() const { return ProfilesIn(tmp.path()); }
  // The scripts that settled calls, with the unique id of the context each went to.
  std::vector<std::pair<std::string, std::string>> replies() const {
    std::vector<std::pair<std::string, std::string>> found;
    std::istringstream in(ReadFile(dir / "browser-log"));
    for (std::string line; std::getline(in, line);) {
      const boost::json::object params = boost::json::parse(line).as_object();
      found.emplace_back(std::string(params.at("uniqueContextId").as_string()),
                         std::string(params.at("expression").as_string()));
    }
    return found;
  }
  // Waits until the launcher has opened its window; the browser's process id, 0 if none.
  int openBrowser() const {
    WaitUntil([this] { return std::filesystem::exists(dir / "browser-ready"); },
              std::chrono::seconds(10));
    return launcher->FirstChild();
  }
};

const std::regex kFatalLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n)");

}  // namespace

TEST(FakeBrowser, CommandLineInOrderAndTheWindowClosesCleanly) {
  FakeRun run("close-window", R"({"port":0,"width":1024,"height":0,"title":"Kit"})");
  const int port = ServerPort(*run.launcher);
  EXPECT_EQ(run.launcher->WaitExit(), 0) << run.launcher->Stderr();
  EXPECT_EQ(run.profilesLeft(), std::vector<std::string>{});

  const std::vector<std::string> args = run.browserArgs();
  std::vector<std::string> expected = kExpectedDefaultFlags;
  expected.insert(expected.end(), {"--disable-blink-features=AutomationControlled", "--test-type",
                                   "--disable-back-forward-cache"});
  if (::geteuid() == 0) expected.emplace_back("--no-sandbox");
  ASSERT_EQ(args.size(), expected.size() + 5);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(args[i], expected[i]);
  // The window opens on the start page itself.
  const std::regex startPage("--app=http://127\\.0\\.0\\.1:" + std::to_string(port) +
                             "/webapp/index\\.html\\?time=[1-9a-f][0-9a-f]*&token=[0-9a-f]{32}");
  EXPECT_TRUE(std::regex_match(args[expected.size()], startPage)) << args[expected.size()];
  const std::regex profile("--user-data-dir=" + run.tmp.path() + "/velmora-profile-[0-9]+");
  EXPECT_TRUE(std::regex_match(args[expected.size() + 1], profile)) << args[expected.size() + 1];
  EXPECT_EQ(args[expected.size() + 2], "--window-size=1024,0");
  // Without an application id, the title names the window's class.
  EXPECT_EQ(args[expected.size() + 3], "--class=Kit");
  EXPECT_EQ(args[expected.size() + 4], "--remote-debugging-pipe");

  // The page is never navigated: it loads in place once released, and its history is its own.
  for (const std::string& command : run.browserCommands())
    EXPECT_TRUE(command != "Page.navigate" && command != "Page.resetNavigationHistory") << command;

  // The page's console message arrives as one log line holding the protocol message.
  EXPECT_NE(
      run.launcher->Stderr().find(
          R"( {"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":"fake page"}]}})"
          "\n"),
      std::string::npos)
      << run.launcher->Stderr();
}

TEST(FakeBrowser, APageGoneBeforeItIsSetUpIsToldAndTheFirstWindowGoesOn) {
  TempDir told;
  FakeRun run("vanishing-page", R"({"port":0})", "", {{"FAKE_BROWSER_CLOSE", told / "close"}});
  // The browser's answer for the page it no longer knows reaches the launcher while it runs.
  EXPECT_TRUE(run.launcher->WaitForStderr("open window: Session with given id not found.",
                                          std::chrono::seconds(20)))
      << run.launcher->Stderr();
  WriteFile(told / "close", "");
  EXPECT_EQ(run.launcher->WaitExit(), 0) << run.launcher->Stderr();
  EXPECT_EQ(run.profilesLeft(), std::vector<std::string>{});
}

TEST(FakeBrowser, AWindowLeavesTheApplicationOnlyForAWebAddressOnAClickInItsOwnPage) {
  TempDir told, bin;
  // The desktop's opener, standing in: it writes down what it was given.
  WriteFile(bin / "xdg-open",
            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (told / "opened") + "\"\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  FakeRun run(
      "asked-windows", R"({"port":0})", "",
      {{"FAKE_BROWSER_CLOSE", told / "close"}, {"PATH", bin.path() + ":" + std::getenv("PATH")}});
  // Each refused window is told in one line.
  for (const char* refusal :
       {"a window asked for file:///etc/passwd: only http and https addresses open outside the "
        "application\n",
        "a window asked for https://example.com/unasked is refused: windows open only on a user's "
        "click or key\n",
        "a window asked for https://example.com/framed by a frame of http://localhost:1 is "
        "refused: only the application's own pages open windows\n",
        "a window asked for about:blank: only http and https addresses open outside the "
        "application\n",
        "a window opened by a frame of another origin is refused: only the application's own "
        "pages open windows\n"})
    EXPECT_TRUE(run.launcher->WaitForStderr(refusal, std::chrono::seconds(20)))
        << refusal << run.launcher->Stderr();
  WaitUntil([&] { return std::filesystem::exists(told / "opened"); }, std::chrono::seconds(10));
  // Taken as it stands, as one argument: no interpreter reads it.
  EXPECT_EQ(ReadFile(told / "opened"), "https://example.com/a|b\n");
  WriteFile(told / "close", "");
  EXPECT_EQ(run.launcher->WaitExit(), 0) << run.launcher->Stderr();
  // Every window is closed; no request goes on.
  const std::vector<std::string> commands = run.browserCommands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "Target.closeTarget"), 6);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "Fetch.continueRequest"), 0);
}

TEST(FakeBrowser, EveryFailedOpenEndsWithCannotOpenBrowser) {
  for (const char* mode : {"exit-early", "close-pipe", "attach-error", "command-error"}) {
    FakeRun run(mode);
    EXPECT_EQ(run.launcher->WaitExit(), 1) << mode;
    const std::string err = run.launcher->Stderr();
    std::vector<std::string> lines, browserWords;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), kFatalLine);
         it != std::sregex_iterator(); ++it)
      (it->str(1).starts_with("browser: ") ? browserWords : lines).push_back(it->str(1));
    // What the browser said before it went is told, as its own words.
    if (mode == std::string("exit-early")) {
      ASSERT_FALSE(browserWords.empty()) << err;
      EXPECT_EQ(browserWords.back(), "browser: [fake] cannot start") << err;
    }
    // The last line says the window could not be opened; the one before it says why.
    ASSERT_EQ(lines.size(), 2u) << mode << err;
    EXPECT_EQ(lines.back(), "cannot open browser") << mode;
    EXPECT_EQ(lines.front().rfind("open window: ", 0), 0u) << mode << err;
    EXPECT_EQ(run.profilesLeft(), std::vector<std::string>{}) << mode;
  }
}

TEST(FakeBrowser, NoBrowserAnywhereIsToldWithWhereTheLauncherLookedThenCannotFindChromeApp) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding the installed browsers needs the administrator";
  // In a mount namespace of its own, empty directories hide every browser candidate and every
  // dialog program, so the question is answered No.
  const std::string hideBrowsers =
      "[ -d /snap ] && mount -t tmpfs none /snap; mount -t tmpfs none /usr/bin && exec \"$0\"";
  const std::string looked =
      "no browser found; looked in /usr/bin/google-chrome-stable, /usr/bin/google-chrome, "
      "/usr/bin/chromium, /usr/bin/chromium-browser, /snap/bin/chromium, "
      "/usr/bin/microsoft-edge-stable, /usr/bin/microsoft-edge; VELMORA_BROWSER=/path/to/browser "
      "names the one to use";
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {looked, "cannot find chrome app"}},
      {"/nowhere/browser",
       {"VELMORA_BROWSER names no browser that can be run (stat /nowhere/browser: no such file or "
        "directory); the usual places are searched",
        looked, "cannot find chrome app"}},
  };
  for (const auto& [browser, expected] : cases) {
    TempDir dir;
    WriteFile(dir / "webapp/index.json", R"({"port":0})");
    ChildProcess launcher("/usr/bin/unshare",
                          {"--mount", "/bin/sh", "-c", hideBrowsers, VELMORA_BINARY}, dir.path(),
                          WithFakeBrowser({{"VELMORA_BROWSER", browser}}));
    EXPECT_EQ(launcher.WaitExit(), 1) << launcher.Stderr();
    const std::string err = launcher.Stderr();
    std::vector<std::string> lines;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), kFatalLine);
         it != std::sregex_iterator(); ++it)
      lines.push_back((*it)[1].str());
    EXPECT_EQ(lines, expected) << err;
  }
}

TEST(FakeBrowser, TheStartPageWaitsForTheFunctionsAndEveryWayOutReleasesIt) {
  enum class Then { OpenTheGate, RequestAStop, Wait };
  struct Case {
    const char* what;
    // The fake stops at its gate: before its 14th answer, or at the first binding.
    const char* mode;
    Then then;
    bool launcherEnds;
    bool byTheCap;
  };
  for (const Case& c :
       {Case{"the 14th answer", "hold", Then::OpenTheGate, false, false},
        Case{"a refused binding", "refuse-binding", Then::OpenTheGate, false, false},
        Case{"a browser that exits", "exit-at-binding", Then::OpenTheGate, true, false},
        Case{"a stop request", "refuse-binding", Then::RequestAStop, true, false},
        Case{"the cap", "refuse-binding", Then::Wait, false, true}}) {
    SCOPED_TRACE(c.what);
    TempDir gate;
    FakeRun run(c.mode, R"({"port":0})", "", {{"FAKE_BROWSER_GATE", gate / "open"}});
    const int port = ServerPort(*run.launcher);
    WaitUntil([&] { return std::filesystem::exists(gate / "open.reached"); },
              std::chrono::seconds(10));
    ASSERT_TRUE(std::filesystem::exists(gate / "open.reached")) << run.launcher->Stderr();

    // The window's own request, as the browser makes it once the window opens.
    std::string address;
    for (const std::string& argument : run.browserArgs())
      if (argument.rfind("--app=", 0) == 0) address = argument.substr(6);
    const std::string target = address.substr(address.find('/', address.find("://") + 3));
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    auto page = RequestInBackground(port, request);
    EXPECT_EQ(page.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // A second request for the start page is answered at once: the index page's redirect.
    auto again = RequestInBackground(port, request);
    ASSERT_EQ(again.wait_for(Scaled(std::chrono::seconds(10))), std::future_status::ready);
    EXPECT_EQ(again.get().status, 301);

    if (c.then == Then::OpenTheGate) WriteFile(gate / "open", "");
    if (c.then == Then::RequestAStop) ::kill(run.launcher->pid(), SIGTERM);
    ASSERT_EQ(page.wait_for(Scaled(std::chrono::seconds(30))), std::future_status::ready);
    EXPECT_EQ(page.get().status, 301);
    const bool logged =
        run.launcher->Stderr().find("start page released after 10 s") != std::string::npos;
    EXPECT_EQ(logged, c.byTheCap) << run.launcher->Stderr();

    if (!c.launcherEnds) ::kill(run.launcher->pid(), SIGTERM);
    EXPECT_EQ(run.launcher->WaitExit(), 0) << run.launcher->Stderr();
    EXPECT_EQ(run.launcher->Stderr().find("cannot open browser"), std::string::npos);
    EXPECT_EQ(run.profilesLeft(), std::vector<std::string>{});
  }
}

TEST(FakeBrowser, AStartRemovesTheProfileOfAKilledLauncherAndNoRunningOnes) {
  TempDir temporary;
  FakeRun killed("hold", R"({"port":0})", temporary.path());
  ASSERT_GT(killed.openBrowser(), 0);
  const std::vector<std::string> leftOver = ProfilesIn(temporary.path());
  ASSERT_EQ(leftOver.size(), 1u);
  killed.launcher->Kill();
  ASSERT_TRUE(killed.launcher->WaitExit());

  FakeRun running("hold", R"({"port":0})", temporary.path());
  ASSERT_GT(running.openBrowser(), 0);
  const std::vector<std::string> afterRestart = ProfilesIn(temporary.path());
  ASSERT_EQ(afterRestart.size(), 1u);
  EXPECT_NE(afterRestart.front(), leftOver.front());

  FakeRun another("hold", R"({"port":0})", temporary.path());
  ASSERT_GT(another.openBrowser(), 0);
  const std::vector<std::string> both = ProfilesIn(temporary.path());
  EXPECT_NE(std::find(both.begin(), both.end(), afterRestart.front()), both.end());
  EXPECT_EQ(both.size(), 2u);
}

// Another account plants profiles with unheld locks in the shared temporary directory: one whose
// subfolder it keeps swapping for a link to a directory only the administrator may change, and
// one a hundred thousand levels deep. A start as the administrator leaves both alone, reaches
// nothing behind the link, and runs as usual.
TEST(FakeBrowser, AStartLeavesTheProfilesAnotherAccountPlantedAlone) {
  TempDir temporary(FastTemporaryParent()), guarded;
  ASSERT_EQ(::chmod(temporary.path().c_str(), 01777), 0);
  WriteCanaries(guarded.path());
  const std::string deep = temporary / "velmora-profile-1";
  ASSERT_TRUE(AsNobody([&deep] {
    if (::mkdir(deep.c_str(), 0755) != 0) return false;
    WriteFile(deep + "/velmora.lock", "");
    return MakeDeepChain(deep, 100'000);
  }));
  struct RemovedAfter {
    std::string top;
    ~RemovedAfter() { RemoveDeepChain(top); }
  } removedAfter{deep};
  SwappingPlanter planter(temporary / "velmora-profile-2", guarded.path(), true);
  ASSERT_TRUE(planter.Running());

  FakeRun run("close-window", R"({"port":0})", temporary.path());
  EXPECT_EQ(run.launcher->WaitExit(), 0) << run.launcher->Stderr();
  EXPECT_EQ(CanariesIn(guarded.path()), kCanaries);
  std::vector<std::string> left = ProfilesIn(temporary.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"velmora-profile-1", "velmora-profile-2"}));
  EXPECT_TRUE(std::filesystem::exists(temporary / "velmora-profile-2/velmora.lock"));
}

TEST(FakeBrowser, AKilledBrowserCountsAsAClosedWindow) {
  FakeRun run("hold");
  const int browser = run.openBrowser();
  ASSERT_GT(browser, 0);
  ::kill(browser, SIGKILL);
  EXPECT_EQ(run.launcher->WaitExit(), 0) << run.launcher->Stderr();
  EXPECT_EQ(run.profilesLeft(), std::vector<std::string>{});
}

TEST(FakeBrowser, AStopRequestClosesTheWindowLikeTheUser) {
  for (const int signal : {SIGINT, SIGTERM}) {
    FakeRun run("hold");
    const int browser = run.openBrowser();
    ASSERT_GT(browser, 0);
    ::kill(run.launcher->pid(), signal);
    EXPECT_EQ(run.launcher->WaitExit(), 0) << signal;
    EXPECT_EQ(run.profilesLeft(), std::vector<std::string>{}) << signal;
    EXPECT_NE(::kill(browser, 0), 0) << "the browser outlived the launcher";
  }
}

TEST(FakeBrowser, EachReplyGoesToTheContextThatCalledAndNoOther) {
  for (const char* mode : {"calls", "oversized", "malformed"}) {
    FakeRun run(mode);
    // Generous: the oversized messages take a while.
    EXPECT_EQ(run.launcher->WaitExit(std::chrono::seconds(90)), 0)
        << mode << run.launcher->Stderr();
    // U1 is the first document, which goes while a call runs; U3 takes its numeric id after it.
    std::string first, own, other;
    for (const auto& [context, script] : run.replies()) {
      EXPECT_TRUE(context == "U1" || context == "U2" || context == "U3")
          << mode << ": a reply went to " << context;
      (context == "U2" ? other : context == "U3" ? own : first) += script;
    }
    // Allowed: the value, HTML-safe. Refused: the other origin's call.
    EXPECT_NE(own.find(R"(s("Kiroapi_getenv",3,"","fake \u003cvalue\u003e");)"), std::string::npos)
        << mode << own;
    EXPECT_NE(other.find(R"(s("Kiroapi_getenv",1,"not allowed from this origin");)"),
              std::string::npos)
        << mode << other;
    EXPECT_EQ(other.find("fake"), std::string::npos) << mode;
    // The program's reply was for a document that has gone: dropped, not sent to its successor.
    // A record naming the program's function settles the call of the binding that carried it.
    EXPECT_EQ((first + own).find("Kiroapi_exec"), std::string::npos) << mode;
    EXPECT_NE(own.find(R"(s("Kiroapi_getenv",4,"","fake \u003cvalue\u003e");)"), std::string::npos)
        << mode << own;
    // A lone surrogate reads as U+FFFD; arguments nested too deep reject, and the record batched
    // with them is answered all the same.
    EXPECT_NE(own.find(R"(s("Kiroapi_getenv",1,"","");)"), std::string::npos) << mode << own;
    EXPECT_NE(own.find("s(\"Kiroapi_getenv\",2,\"the call's arguments cannot be read: "),
              std::string::npos)
        << mode << own;
    EXPECT_EQ(run.profilesLeft(), std::vector<std::string>{}) << mode;
  }
}

TEST(FakeBrowser, HugeMessagesAreLoggedOrSkippedAndTheBridgeGoesOn) {
  FakeRun run("oversized");
  EXPECT_EQ(run.launcher->WaitExit(std::chrono::seconds(90)), 0);
  const std::string err = run.launcher->Stderr();
  EXPECT_NE(err.find(std::string(40 * 1000 * 1000, 'x')), std::string::npos);
  EXPECT_EQ(err.find(std::string(100, 'y')), std::string::npos);
  EXPECT_TRUE(std::regex_search(err, std::regex("DevTools message of 700[0-9]{5} bytes skipped")))
      << err.substr(0, 2000);
  EXPECT_FALSE(run.replies().empty());
}

TEST(FakeBrowser, AStopRequestWhileTheWindowOpensEndsTheBrowserAndItsProfile) {
  FakeRun run("stall");
  WaitUntil([&] { return std::filesystem::exists(run.dir / "browser-args"); },
            std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int browser = run.launcher->FirstChild();
  ASSERT_GT(browser, 0);
  ::kill(run.launcher->pid(), SIGTERM);
  EXPECT_EQ(run.launcher->WaitExit(), 0) << run.launcher->Stderr();
  EXPECT_EQ(run.profilesLeft(), std::vector<std::string>{});
  EXPECT_NE(::kill(browser, 0), 0) << "the browser outlived the launcher";
}

TEST(FakeBrowser, ProgramsStartedFromThePageEndWithTheWindowButNotWhatLeftTheirSession) {
  FakeRun run("programs");
  EXPECT_EQ(run.launcher->WaitExit(), 0);
  const auto pidIn = [&run](const char* which) {
    const std::string written = ReadFile(run.dir / "browser-args" + which);
    return written.empty() ? 0 : std::stoi(written);
  };
  const int escaped = pidIn(".escaped");
  ASSERT_GT(escaped, 0);
  EXPECT_FALSE(ProcessEnds(escaped)) << "the program in a session of its own was ended";
  ::kill(escaped, SIGKILL);
  // Each program and the one it started in turn.
  for (const char* which : {".child", ".grandchild"}) {
    ASSERT_GT(pidIn(which), 0) << which;
    EXPECT_TRUE(ProcessEnds(pidIn(which))) << which;
  }
}

TEST(FakeBrowser, ABatchOfMillionsOfEmptyRecordsIsAnsweredCallByCallWithinTheMemoryBound) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  constexpr std::size_t kBatchBytes = 8 * 1024 * 1024;
#else
  // Sanitized builds check the threads and memory accesses of the same hand-offs, not the memory
  // bound: an eighth of the batch still holds hundreds of times the calls the pools take at once,
  // so every record waits for room and is handed on by an ended call just the same.
  constexpr std::size_t kBatchBytes = 1024 * 1024;
#endif
  // A batch of "{}" records through a function answered at once, one run on the file pool, and
  // one run on the programs' pool; then a call of each of two other functions.
  for (const std::string binding : {"Kiroapi_getenv", "Kiroapi_load", "Kiroapi_exec"}) {
    TempDir signals;
    FakeRun run("flood", R"({"port":0})", "",
                {{"FAKE_BROWSER_FLOOD", binding},
                 {"FAKE_BROWSER_FLOOD_BYTES", std::to_string(kBatchBytes)},
                 {"FAKE_BROWSER_TALLY", signals / "tally"},
                 {"FAKE_BROWSER_CLOSE", signals / "close"}});
    WaitUntil([&] { return std::filesystem::exists(signals / "tally"); },
              std::chrono::seconds(350));
    const long peak = PeakResidentKiB(run.launcher->pid());
    WriteFile(signals / "close", "");
    EXPECT_EQ(run.launcher->WaitExit(std::chrono::seconds(60)), 0) << binding;
    // Every record is a call, refused for its missing arguments; the calls after it are answered.
    std::set<std::string> settled;
    std::istringstream tally(ReadFile(signals / "tally"));
    for (std::string line; std::getline(tally, line);) settled.insert(line);
    EXPECT_EQ(settled,
              (std::set<std::string>{std::to_string(kBatchBytes / 3) + " s(\"" + binding +
                                         "\",0,\"function arguments mismatch\");",
                                     R"(1 s("Kiroapi_getenv",1,"","fake \u003cvalue\u003e");)",
                                     R"(1 s("Kiroapi_load",1,"","");)"}))
        << binding;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sanitized builds hold freed memory back on purpose.
    EXPECT_GT(peak, 0) << binding;
    EXPECT_LT(peak, kBatchMemoryBoundKiB) << binding;
#endif
  }
}
