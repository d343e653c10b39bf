// Development mode's rules: the development server's address, what a burst of changes asks for,
// and the lines a page's errors are logged as.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "command_line.hpp"
#include "dev_mode.hpp"
#include "platform/folder_watch.hpp"
#include "windowshell/page_errors.hpp"

using namespace windowshell;

// Checks the rules of development mode on plain values, with no browser, server or folder watch
// running. Most tests are tables of an input and the exact text or verdict expected. The page
// error functions work in a chain: ApplicationBase cuts a page's address down to its folder,
// AuthorsName shortens script addresses by that base, ExceptionLine builds a log line from such
// names, and ErrorOverlayScript wraps a finished line into a script. The last test covers the
// optional operand that an option such as --dev takes.
TEST(DevServerAddress, OnlyThisMachinesOwnAddressesAreTakenAsTheBrowserWritesThem) {
  const struct {
    const char* given;
    const char* taken;  // empty: refused
  } cases[] = {
      {"http://localhost:5173/", "http://localhost:5173/"},
      {"http://LocalHost:5173", "http://localhost:5173/"},
      {"HTTP://127.0.0.1:8080/app/?x=1", "http://127.0.0.1:8080/app/?x=1"},
      {"http://127.45.6.7:3000/", "http://127.45.6.7:3000/"},
      {"https://[::1]:4443/", "https://[::1]:4443/"},
      {"http://127.0.0.1:80/", "http://127.0.0.1/"},
      {"https://localhost:443/a", "https://localhost/a"},
      {"http://localhost:05173/", "http://localhost:5173/"},
      {"http://192.168.1.10:5173/", ""},
      {"http://10.0.0.1/", ""},
      {"http://128.0.0.1/", ""},
      {"http://0.0.0.0:5173/", ""},
      {"http://example.com/", ""},
      {"http://localhost.example.com/", ""},
      {"http://127.0.0.1.nip.io/", ""},
      {"http://127.000.000.001/", ""},
      {"http://0177.0.0.1/", ""},
      {"http://2130706433/", ""},
      {"http://127.0.0.256/", ""},
      {"http://127.1/", ""},
      {"http://[::2]/", ""},
      {"http://[::ffff:127.0.0.1]/", ""},
      {"http://[::1/", ""},
      {"http://localhost@example.com/", ""},
      {"http://example.com@localhost/", ""},
      {"http://localhost:/", ""},
      {"http://localhost:0/", ""},
      {"http://localhost:65536/", ""},
      {"http://localhost:5x/", ""},
      {"file:///tmp/index.html", ""},
      {"ftp://localhost/", ""},
      {"localhost:5173", ""},
  };
  for (const auto& c : cases) {
    const platform::Result<std::string> taken = DevServerAddress(c.given);
    // Reads the first character: for an empty string that is the terminating zero, which marks a
    // refused row.
    if (*c.taken) {
      // Stops the test on a refusal, since the next line reads a value that would not be there.
      ASSERT_TRUE(taken) << c.given << ": " << taken.error().Message();
      EXPECT_EQ(*taken, c.taken) << c.given;
    } else {
      ASSERT_FALSE(taken) << c.given << " taken as " << *taken;
      // The message has to quote the address as it was given, so that the user recognizes it.
      EXPECT_NE(taken.error().Message().find(c.given), std::string::npos);
    }
  }
}

TEST(LiveReload, ABurstReloadsForTheApplicationsFilesAndAsksARestartForItsSettings) {
  const struct {
    std::vector<std::string> changed;
    // Changes counted but not named in the list; they add to the "more" of the files text, so one
    // name with 10 beyond reads "a and 10 more".
    std::size_t beyond;
    // The two are independent: index.json at the top asks for a restart only, together with app.js
    // for both, and an index.json in a subfolder is a file like any other. Hidden files, files in
    // hidden folders and editors' backups ask for neither.
    bool reload, restart;
    // At most three names are listed and the rest counted, so five files give "a, b, c and 2
    // more". Settings and ignored files are not named.
    const char* files;
  } cases[] = {
      {{"app.js"}, 0, true, false, "app.js"},
      {{"css/site.css", "index.html"}, 0, true, false, "css/site.css, index.html"},
      {{"index.json"}, 0, false, true, ""},
      {{"index.json", "app.js"}, 0, true, true, "app.js"},
      {{"sub/index.json"}, 0, true, false, "sub/index.json"},
      {{".git/index", ".app.js.swp", "app.js~", "sub/.hidden/x.js"}, 0, false, false, ""},
      {{"a", "b", "c", "d", "e"}, 0, true, false, "a, b, c and 2 more"},
      {{"a"}, 10, true, false, "a and 10 more"},
      {{platform::kEverythingChanged}, 0, true, false, "many files"},
  };
  for (const auto& c : cases) {
    const BurstVerdict verdict = JudgeBurst(c.changed, c.beyond);
    // The first changed name labels a failure, so each row needs at least one.
    EXPECT_EQ(verdict.reload, c.reload) << c.changed.front();
    EXPECT_EQ(verdict.settingsChanged, c.restart) << c.changed.front();
    EXPECT_EQ(verdict.files, c.files) << c.changed.front();
  }
}

TEST(PageErrors, NamesAreTheApplicationsFilesAndOtherAddressesStayWhole) {
  // The query is cut off before the last slash is looked for; otherwise the "/b" in the third
  // address below would become part of the base.
  const std::string base = ApplicationBase("http://127.0.0.1:4000/webapp/index.html?time=1&t=x");
  EXPECT_EQ(base, "http://127.0.0.1:4000/webapp/");
  EXPECT_EQ(ApplicationBase("http://localhost:5173"), "http://localhost:5173/");
  EXPECT_EQ(ApplicationBase("http://localhost:5173/?a=/b"), "http://localhost:5173/");
  EXPECT_EQ(AuthorsName("http://127.0.0.1:4000/webapp/js/app.js?v=2#x", base), "js/app.js");
  // The folder's own address is told as index.html, and nothing of the query, token included,
  // reaches the name.
  EXPECT_EQ(AuthorsName("http://127.0.0.1:4000/webapp/?time=1&token=secret", base), "index.html");
  // The same server is not enough: an address outside the application's folder stays whole.
  EXPECT_EQ(AuthorsName("http://127.0.0.1:4000/api", base), "http://127.0.0.1:4000/api");
  EXPECT_EQ(AuthorsName("https://cdn.example/lib.js", base), "https://cdn.example/lib.js");
}

TEST(PageErrors, AnExceptionOrRejectionIsOneLineWithTheEditorsLineAndColumnAndTheFirstFrames) {
  const std::string base = "http://127.0.0.1:4000/webapp/";
  // The browser counts lines and columns from 0 and editors from 1, so lineNumber 22 and
  // columnNumber 36 become 23:37. Of a description only the first line is used, as the frames are
  // told separately. "(in promise)" moves behind the message. The raw strings need the delimiter j
  // because a description may itself contain a closing parenthesis followed by a quote.
  const struct {
    const char* params;
    const char* line;
  } cases[] = {
      // An uncaught exception, thrown four frames deep: three are named.
      {R"j({"exceptionDetails":{"text":"Uncaught","lineNumber":22,"columnNumber":36,
           "url":"http://127.0.0.1:4000/webapp/app.js",
           "exception":{"type":"object","subtype":"error","className":"ReferenceError",
             "description":"ReferenceError: x is not defined\n    at show (app.js:23:37)"},
           "stackTrace":{"callFrames":[
             {"functionName":"show","url":"http://127.0.0.1:4000/webapp/app.js","lineNumber":22,"columnNumber":36},
             {"functionName":"","url":"http://127.0.0.1:4000/webapp/lib/util.js","lineNumber":4,"columnNumber":0},
             {"functionName":"start","url":"http://127.0.0.1:4000/webapp/?time=1","lineNumber":9,"columnNumber":2},
             {"functionName":"deeper","url":"http://127.0.0.1:4000/webapp/app.js","lineNumber":1,"columnNumber":1}]}}})j",
       "app.js:23:37 ReferenceError: x is not defined; at show (app.js:23:37), at lib/util.js:5:1, "
       "at start (index.html:10:3)"},
      // A rejection nobody handled, of an error.
      {R"j({"exceptionDetails":{"text":"Uncaught (in promise)","lineNumber":4,"columnNumber":10,
           "url":"http://127.0.0.1:4000/webapp/app.js",
           "exception":{"type":"object","subtype":"error","description":"Error: boom\n    at x"}}})j",
       "app.js:5:11 Error: boom (in promise)"},
      // A rejection with a plain value; its place known from its stack alone.
      {R"j({"exceptionDetails":{"text":"Uncaught (in promise)","lineNumber":0,"columnNumber":0,
           "exception":{"type":"string","value":"no luck"},
           "stackTrace":{"callFrames":[{"functionName":"","url":"http://127.0.0.1:4000/webapp/m.js",
             "lineNumber":0,"columnNumber":0}]}}})j",
       "m.js:1:1 no luck (in promise); at m.js:1:1"},
      // A script that does not parse.
      {R"j({"exceptionDetails":{"text":"Uncaught SyntaxError: Unexpected token '}'","lineNumber":2,
           "columnNumber":4,"url":"http://127.0.0.1:4000/webapp/broken.js",
           "exception":{"type":"object","subtype":"error","className":"SyntaxError",
             "description":"SyntaxError: Unexpected token '}'"}}})j",
       "broken.js:3:5 SyntaxError: Unexpected token '}'"},
      // A number thrown by a script of another address.
      {R"j({"exceptionDetails":{"text":"Uncaught","lineNumber":0,"columnNumber":7,
           "url":"https://cdn.example/lib.js","exception":{"type":"number","value":42}}})j",
       "https://cdn.example/lib.js:1:8 42"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExceptionLine(boost::json::parse(c.params).as_object(), base), c.line);
}

TEST(PageErrors, AFailedDocumentScriptOrStylesheetIsToldWithItsAddress) {
  const struct {
    const char* type;
    int status;
    const char* statusText;
    // Empty where nothing is to be told: for answers that are no failure, such as 200 or 304, and
    // for images and fetches even when they fail.
    const char* line;
  } cases[] = {
      {"Script", 404, "Not Found", "cannot load http://h/webapp/m.js: 404 Not Found"},
      {"Stylesheet", 500, "", "cannot load http://h/webapp/m.js: 500"},
      {"Document", 403, "Forbidden", "cannot load http://h/webapp/m.js: 403 Forbidden"},
      {"Script", 304, "Not Modified", ""},
      {"Script", 200, "OK", ""},
      {"Image", 404, "Not Found", ""},
      {"Fetch", 404, "Not Found", ""},
  };
  for (const auto& c : cases) {
    // Boost.JSON turns a list made up of pairs that begin with a string into an object, so
    // "response" becomes an object with three members.
    boost::json::object params{
        {"type", c.type},
        {"response",
         {{"url", "http://h/webapp/m.js"}, {"status", c.status}, {"statusText", c.statusText}}}};
    // With an empty statusText the line ends right after the number, without a trailing space.
    EXPECT_EQ(FailedLoadLine(params), c.line) << c.type << " " << c.status;
  }
}

TEST(PageErrors, TheOverlayCarriesTheLineAsAScriptString) {
  const std::string script = ErrorOverlayScript("a.js:1:1 Error: </script> \"quoted\"\nnext");
  EXPECT_NE(script.find(R"("a.js:1:1 Error: \u003c/script\u003e \"quoted\"\nnext")"),
            std::string::npos);
  EXPECT_NE(script.find("velmora-error-overlay"), std::string::npos);
}

TEST(CommandLine, AnOptionalOperandIsTakenUnlessNothingOrAnOptionFollows) {
  // Declared before the options because their actions hold it by reference; it is shared by all
  // cases.
  std::vector<std::string> seen;
  // Square brackets in the operand text mark the operand as optional.
  const CommandOption options[] = {
      {"--dev", "[ADDRESS]", "",
       [&](std::span<const std::string> operands) -> std::optional<int> {
         // The action has to allow for an empty span, which is what it gets when no address
         // follows.
         seen.push_back(operands.empty() ? "--dev" : "--dev " + operands[0]);
         return std::nullopt;
       }},
      {"--help", "", "", [&](std::span<const std::string>) -> std::optional<int> {
         seen.push_back("--help");
         return std::nullopt;
       }}};
  // In the third row --help is not taken as the address but acts as an option. In the last, "a" is
  // the address and "b" is left over, so the whole line is refused with 2 and nothing acts.
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> seen;
    std::optional<int> status;
  } cases[] = {
      {{"--dev"}, {"--dev"}, std::nullopt},
      {{"--dev", "http://localhost:5173/"}, {"--dev http://localhost:5173/"}, std::nullopt},
      {{"--dev", "--help"}, {"--dev", "--help"}, std::nullopt},
      {{"--dev", "a", "b"}, {}, 2},
  };
  for (const auto& c : cases) {
    // Otherwise what the previous case recorded would count for this one.
    seen.clear();
    // The refusal's text is ignored here; status 2 is enough to tell that it happened.
    EXPECT_EQ(ActOnArguments(c.arguments, options, [](std::string_view) {}), c.status);
    EXPECT_EQ(seen, c.seen) << c.arguments.size();
  }
  EXPECT_NE(UsageText("velmora", "run", options).find("velmora --dev [ADDRESS]"),
            std::string::npos);
}
