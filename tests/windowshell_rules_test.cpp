/*
 * Checks the rules that lead from finding a browser to understanding what it answers, without
 * starting one. Lookups of variables, registry entries and files are passed in as functions, so
 * small tables take the place of the system. The list of candidates is the kind of input the
 * choice works on, and the chosen program would be started with the argument list tested next. On
 * the way back, text from the DevTools pipe is first accepted or refused as a message, and a reply
 * is then sorted into a value or a failure.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "support/browser_flags.hpp"
#include "windowshell/browser.hpp"
#include "windowshell/protocol.hpp"

using namespace windowshell;

TEST(BrowserSearch, WindowsCandidatesInTableOrderThenWhereTheRegistrySaysThenTheUsersEdge) {
  const std::map<std::string, std::string> env = {{"LocalAppData", "C:\\L"},
                                                  {"ProgramFiles", "C:\\P"}};
  const std::map<std::string, std::vector<std::string>> registry = {
      {"chrome.exe", {"D:\\Mine\\chrome.exe", "E:\\All\\chrome.exe"}},
      {"msedge.exe", {"D:\\Edge\\msedge.exe"}}};
  const auto candidates = WindowsBrowserCandidates(
      [&](const char* name) {
        // An unset variable is given as an empty string, as if it were set to nothing.
        const auto it = env.find(name);
        return it == env.end() ? std::string() : it->second;
      },
      [&](const std::string& program) {
        const auto it = registry.find(program);
        return it == registry.end() ? std::vector<std::string>() : it->second;
      });
  // Places under an unset variable are not left out: they stay in the list with an empty front, as
  // "/Google/Chrome/Application/chrome.exe" does. Both registry entries for chrome.exe follow the
  // table in the order given, and Edge under LocalAppData comes last.
  EXPECT_EQ(candidates, (std::vector<std::string>{
                            "C:\\L/Google/Chrome/Application/chrome.exe",
                            "C:\\P/Google/Chrome/Application/chrome.exe",
                            "/Google/Chrome/Application/chrome.exe",
                            "C:\\L/Chromium/Application/chrome.exe",
                            "C:\\P/Chromium/Application/chrome.exe",
                            "/Chromium/Application/chrome.exe",
                            "/Microsoft/Edge/Application/msedge.exe",
                            "D:\\Mine\\chrome.exe",
                            "E:\\All\\chrome.exe",
                            "D:\\Edge\\msedge.exe",
                            "C:\\L/Microsoft/Edge/Application/msedge.exe",
                        }));
}

TEST(BrowserSearch, OverrideFirstThenFirstCandidateNotMissing) {
  const std::vector<std::string> candidates = {"chrome", "chromium", "edge"};
  struct Case {
    std::string override;
    std::set<std::string> present;  // status query succeeds
    std::set<std::string> denied;   // status query fails, not with not-found
    std::string chosen;
  };
  // The override must be seen to exist, while a candidate only must not be missing. So the denied
  // "chromium" is still chosen ahead of "edge", but the denied override is passed over, and "edge"
  // follows as the first candidate not missing.
  const Case cases[] = {
      {"/my/browser", {"/my/browser", "chrome"}, {}, "/my/browser"},
      {"/gone", {"chromium"}, {}, "chromium"},
      {"", {"chromium", "edge"}, {}, "chromium"},
      {"", {"edge"}, {"chromium"}, "chromium"},
      {"/denied", {"edge"}, {"/denied"}, "edge"},
      {"", {}, {}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseBrowser(
                  c.override, candidates,
                  [&](const std::string& path) { return c.present.count(path) > 0; },
                  [&](const std::string& path) {
                    // Missing means that the status query fails with not-found; a denied path
                    // fails in another way and does not count.
                    return !c.present.count(path) && !c.denied.count(path);
                  }),
              c.chosen);
  }
}

TEST(BrowserCommandLine, FlagsInOrderThenAppProfileSizeClassAndPipe) {
  std::vector<std::string> expected = kExpectedDefaultFlags;
  for (const char* tail :
       {"--disable-blink-features=AutomationControlled", "--test-type",
        "--disable-back-forward-cache", "--app=http://127.0.0.1:5/webapp/index.html?time=1a",
        "--user-data-dir=/tmp/p 1", "--window-size=0,-20", "--class=My Notes",
        "--remote-debugging-pipe"})
    expected.emplace_back(tail);
  // The zero width and negative height go through unchanged, and the blank in the profile's path
  // is not quoted, as each argument is an element of its own.
  EXPECT_EQ(BrowserArguments("http://127.0.0.1:5/webapp/index.html?time=1a", "/tmp/p 1", 0, -20,
                             "My Notes", false),
            expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), "--enable-automation"), 0);
  const auto asRoot = BrowserArguments("u", "p", 800, 600, "c", true);
  // 24 default flags, the 8 listed above and --no-sandbox make 33. The new flag follows the first
  // three of the 8, at index 24 + 3 = 27, and pushes --app to 28.
  ASSERT_EQ(asRoot.size(), 33u);
  EXPECT_EQ(asRoot[27], "--no-sandbox");
  EXPECT_EQ(asRoot[28], "--app=u");
}

TEST(DevToolsMessages, ASessionMessageIsLoggedAsTheTargetWroteIt) {
  // The comma goes with the member, whether it stands before it, as here, or after it, as in the
  // next case.
  EXPECT_EQ(WithoutSessionId(R"({"method":"m","params":{"a":1},"sessionId":"S1"})", "S1"),
            R"({"method":"m","params":{"a":1}})");
  EXPECT_EQ(WithoutSessionId(R"({"sessionId":"S1","method":"m"})", "S1"), R"({"method":"m"})");
}

TEST(DevToolsReplies, SortedByTheFirstRuleThatFits) {
  struct Case {
    const char* text;
    bool ok;
    std::string said;  // the value's JSON when ok, else the failure's message
  };
  // The order of the rules shows where two could fit. An error counts only if it has a message, so
  // the empty one gives way to the result beside it. Exception details win over the result next to
  // them, and the thrown value is kept as JSON, quotes included, while a description is given
  // bare. An evaluated value is unwrapped, undefined and a missing result become null, and any
  // other result is returned whole.
  const Case cases[] = {
      {R"({"id":3,"error":{"code":-32000,"message":"No session"}})", false, "No session"},
      {R"({"id":3,"error":{"message":""},"result":{"a":1}})", true, R"({"a":1})"},
      {R"({"id":3,"result":{"result":{"type":"object"},"exceptionDetails":{"exception":{"value":"boom"}}}})",
       false, R"("boom")"},
      {R"({"id":3,"result":{"result":{"type":"object","subtype":"error","description":"TypeError: x"}}})",
       false, "TypeError: x"},
      {R"({"id":3,"result":{"result":{"type":"string","value":"<ok>"}}})", true, R"("<ok>")"},
      {R"({"id":3,"result":{"result":{"type":"undefined"}}})", true, "null"},
      {R"({"id":3,"result":{"windowId":7,"bounds":{}}})", true, R"({"windowId":7,"bounds":{}})"},
      {R"({"id":3})", true, "null"},
  };
  for (const Case& c : cases) {
    const Reply reply = ReplyOf(boost::json::parse(c.text).as_object());
    ASSERT_EQ(reply.has_value(), c.ok) << c.text;
    EXPECT_EQ(reply ? boost::json::serialize(*reply) : reply.error().Message(), c.said) << c.text;
  }
}

TEST(DevToolsReplies, MessagesTheReaderStopsAt) {
  EXPECT_TRUE(ReadMessage(R"({"id":1,"result":{}})"));
  EXPECT_TRUE(ReadMessage(R"({"method":"Target.targetCreated","params":{}})"));
  // Valid JSON is not enough: a message must be an object, its id a whole number and its method a
  // string.
  EXPECT_FALSE(ReadMessage(R"([1])"));
  EXPECT_FALSE(ReadMessage(R"({"id":"1"})"));
  EXPECT_FALSE(ReadMessage(R"({"id":1.5})"));
  EXPECT_FALSE(ReadMessage(R"({"method":3})"));
  EXPECT_FALSE(ReadMessage("not json"));
}
