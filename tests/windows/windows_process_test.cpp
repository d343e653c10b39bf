// The Windows backend where it meets the system: programs started with the C runtime's quoting,
// their standard streams and the DevTools pipe on the C runtime's descriptors 3 and 4, job
// objects, and the content types of the registry.
#include <windows.h>
// After windows.h.
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "http/content_types.hpp"
#include "platform/platform.hpp"
#include "platform/win32_internal.hpp"
#include "support/temp_dir.hpp"
#include "windowshell/browser.hpp"

namespace {

// The fake is looked up beside the test program itself, so the tests do not depend on the
// directory they are started in.
std::string fakeBrowser() {
  return platform::JoinPath(
      {platform::DirectoryPart(platform::ExecutablePath()), "fake_browser.exe"});
}

// One message from the pipe, up to its NUL; empty when the pipe ends first.
std::string readMessage(const platform::Pipe& pipe) {
  // Bytes collected before the pipe ends are dropped unless their NUL came. A message of no bytes,
  // a lone NUL, also gives an empty string, so callers take empty as the end.
  std::string message;
  char c;
  // One byte at a time: a larger read could take the start of the next message, and nothing here
  // would keep it for the next call.
  while (pipe.Read(&c, 1) == 1) {
    if (c == '\0') return message;
    message += c;
  }
  return {};
}

// A blank line stays as an empty entry, which is how an empty argument shows in the list; the line
// end after the last line adds no entry.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // written in text mode
    lines.push_back(line);
  }
  return lines;
}

TEST(WindowsProcess, TheDevToolsPipeIsDescriptorsThreeAndFourAndArgumentsArriveWhole) {
  TempDir dir;
  const std::string arguments = platform::JoinPath({dir.path(), "arguments"});
  // Set before the start, because a child gets its environment when it is created.
  ASSERT_TRUE(platform::SetEnv("FAKE_BROWSER_ARGS", arguments));
  ASSERT_TRUE(platform::SetEnv("FAKE_BROWSER_MODE", "hold"));
  const std::vector<std::string> argv{fakeBrowser(),          "plain", "with blank",
                                      "quote\"inside",        "",      "trailing\\",
                                      "tab\tand \\\"both\\\\"};
  platform::SpawnOptions options{fakeBrowser(), argv};
  options.captureStderr = true;
  options.ownGroup = true;
  options.channelPipes = true;
  platform::Result<platform::Process> browserStarted = platform::Spawn(options);
  ASSERT_TRUE(browserStarted) << browserStarted.error().Message();
  platform::Process& browser = *browserStarted;

  // Messages end with a NUL in both directions. It is appended as a character, because a string
  // built from a literal leaves the literal's own terminator out.
  ASSERT_TRUE(browser.channelIn.Write(std::string(R"({"id":5,"method":"Target.setDiscoverTargets",)"
                                                  R"("params":{"discover":true}})") +
                                      '\0'));
  std::vector<std::string> events;
  // Events may come ahead of the reply, so messages are gathered until the one that carries id 5.
  // The test for an empty list keeps back() from being called before the first read.
  while (events.empty() || events.back().find(R"("id":5)") == std::string::npos) {
    events.push_back(readMessage(browser.channelOut));
    // Without this stop a closed pipe would give empty messages for ever and the loop would not
    // end.
    ASSERT_FALSE(events.back().empty()) << "the pipe ended early";
  }
  EXPECT_NE(events.front().find("Target.targetCreated"), std::string::npos);

  // Closed before the wait: in this mode the fake stays up as long as its pipe does, and the wait
  // has no time limit.
  browser.channelIn.Close();  // the fake ends with its pipe
  browser.WaitForExit();
  EXPECT_EQ(browser.Collect(), 0);
  // The first element is the program itself, which the fake does not record.
  EXPECT_EQ(linesOf(ReadFile(arguments)), std::vector<std::string>(argv.begin() + 1, argv.end()));
}

TEST(WindowsProcess, TheDevToolsPipeIsAlsoNamedByItsHandlesOnTheCommandLine) {
  ASSERT_TRUE(platform::SetEnv("FAKE_BROWSER_MODE", "hold"));
  ASSERT_TRUE(platform::SetEnv("FAKE_BROWSER_PIPE", "handles"));
  platform::SpawnOptions options{fakeBrowser(), {fakeBrowser()}};
  options.ownGroup = true;
  options.channelPipes = true;
  // Only the prefix is given here. The handles' values do not exist until the pipes are made, so
  // the start has to complete the argument.
  options.channelHandlesArgument = "--remote-debugging-io-pipes=";
  platform::Result<platform::Process> browserStarted = platform::Spawn(options);
  // Cleared right after the start and ahead of the check on it, so that a failed start does not
  // leave the setting to later tests in this process. The child already has its own copy.
  ASSERT_TRUE(platform::SetEnv("FAKE_BROWSER_PIPE", ""));
  ASSERT_TRUE(browserStarted) << browserStarted.error().Message();
  platform::Process& browser = *browserStarted;
  ASSERT_TRUE(browser.channelIn.Write(std::string(R"({"id":5,"method":"Target.setDiscoverTargets",)"
                                                  R"("params":{"discover":true}})") +
                                      '\0'));
  EXPECT_NE(readMessage(browser.channelOut).find("Target.targetCreated"), std::string::npos);
  browser.channelIn.Close();
  browser.WaitForExit();
  EXPECT_EQ(browser.Collect(), 0);
}

TEST(WindowsProcess, OutputIsCapturedAndTheExitStatusKept) {
  const std::string cmd = platform::FindProgram("cmd");
  ASSERT_FALSE(cmd.empty());
  // No blank stands before the first "&", since echo would print it too. "exit 3" runs whatever
  // the echoes gave and sets the status of cmd itself.
  platform::SpawnOptions options{cmd, {"cmd", "/c", "echo hello& echo oops 1>&2& exit 3"}};
  options.captureStdout = options.captureStderr = true;
  platform::Result<platform::Process> programStarted = platform::Spawn(options);
  ASSERT_TRUE(programStarted) << programStarted.error().Message();
  platform::Process& program = *programStarted;
  const platform::Result<std::string> drained = program.ReadOutputToEnd(1 << 20);
  ASSERT_TRUE(drained) << drained.error().Message();
  // Equality, not a search: "oops" went to the other captured stream and must not turn up here.
  // The line end is the one cmd writes.
  EXPECT_EQ(*drained, "hello\r\n");
  EXPECT_EQ(program.Collect(), 3);
}

TEST(WindowsProcess, EndingTheGroupEndsTheProgram) {
  ASSERT_TRUE(platform::SetEnv("FAKE_BROWSER_MODE", "hold"));
  platform::SpawnOptions options{fakeBrowser(), {fakeBrowser()}};
  options.ownGroup = true;
  options.channelPipes = true;
  platform::Result<platform::Process> browserStarted = platform::Spawn(options);
  ASSERT_TRUE(browserStarted) << browserStarted.error().Message();
  platform::Process& browser = *browserStarted;
  // The pipe is still open, so the fake has no reason of its own to end.
  browser.EndGroup();
  browser.WaitForExit();
  browser.WaitForGroupToEnd(std::chrono::seconds(5));
  // A fake that ends with its pipe gives 0, as in the tests above; 1 shows that it was ended from
  // outside.
  EXPECT_EQ(browser.Collect(), 1);
}

TEST(WindowsProcess, AMissingProgramFailsToStartWithTheSystemsReason) {
  // The folders are missing too, for which Windows has an error code other than the one for a
  // missing file; both have to count as not found.
  const platform::Result<platform::Process> missing =
      platform::Spawn({"Z:\\no\\such\\program.exe", {"program"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().operation, "fork/exec Z:\\no\\such\\program.exe");
  EXPECT_TRUE(missing.error().system.IsNotFound()) << missing.error().Message();
}

TEST(WindowsShell, AnAddressNoHandlerTakesFailsWithTheSystemsReasonAndLeavesTheThreadsComAsFound) {
  // COM is initialised per thread, so a new thread starts with a known state. CoInitializeEx gives
  // S_OK only for a thread's first initialisation; one left behind would give S_FALSE or a
  // changed-mode error.
  std::thread([] {
    const platform::Result<> opened = platform::ShellOpen("no-such-scheme-of-velmora:x");
    ASSERT_FALSE(opened);
    // Only the start of the message is compared, as the system's reason after it depends on the
    // language of Windows.
    EXPECT_EQ(opened.error().Message().rfind("open no-such-scheme-of-velmora:x: ", 0), 0u)
        << opened.error().Message();
    // Initialised for the call and let go after it: this thread's first initialisation is new.
    EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ::CoUninitialize();
  }).join();
}

TEST(WindowsRegistry, AScriptTypeLeftInTheRegistryDoesNotStopThePage) {
  // Editors leave ".js" as text/plain, with which the browser runs no module script.
  wchar_t before[256];
  // Counted in bytes, not characters. The call replaces it with the size of the value read, which
  // is the size handed back when the value is restored.
  DWORD beforeBytes = sizeof before;
  const bool had = ::RegGetValueW(HKEY_CLASSES_ROOT, L".js", L"Content Type", RRF_RT_REG_SZ,
                                  nullptr, before, &beforeBytes) == ERROR_SUCCESS;
  // The size of a REG_SZ value includes its terminator, as sizeof a literal does: 11 characters of
  // 2 bytes make 22.
  if (::RegSetKeyValueW(HKEY_CLASSES_ROOT, L".js", L"Content Type", REG_SZ, L"text/plain",
                        sizeof L"text/plain") != ERROR_SUCCESS)
    GTEST_SKIP() << "the machine's file types cannot be changed by this user";
  // Taken while the registry says text/plain, and checked only after the earlier state is back.
  const std::string type(http::ContentTypeByExtension("app.js"));
  if (had)
    ::RegSetKeyValueW(HKEY_CLASSES_ROOT, L".js", L"Content Type", REG_SZ, before, beforeBytes);
  else
    ::RegDeleteKeyValueW(HKEY_CLASSES_ROOT, L".js", L"Content Type");
  EXPECT_EQ(type, "text/javascript; charset=utf-8");
}

TEST(WindowsRegistry, ABrowserInAFolderOfItsOwnIsFoundWhereItsInstallerRegisteredIt) {
  TempDir dir;
  const std::string browser = platform::JoinPath({dir.path(), "my chrome.exe"});
  // The search only has to find the file; nothing here starts it.
  WriteFile(browser, "MZ");
  // The fixed places hold nothing; the override is unset.
  ASSERT_TRUE(platform::SetEnv("LocalAppData", dir.path()));
  ASSERT_TRUE(platform::SetEnv("ProgramFiles", dir.path()));
  ASSERT_TRUE(platform::SetEnv("ProgramFiles(x86)", dir.path()));
  ASSERT_TRUE(platform::SetEnv("VELMORA_BROWSER", ""));
  ASSERT_TRUE(platform::SetEnv("VELMORA_TEST_DIR", dir.path()));
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
  // Both layers must come off before the path fits: the variable is expanded, then the quotes
  // around the blank are dropped. An array, not a pointer, so that sizeof gives the bytes of the
  // text with its terminator.
  const wchar_t value[] = L"\"%VELMORA_TEST_DIR%\\my chrome.exe\"";
  // The null name sets the key's default value, where App Paths keeps the program's path. The key
  // is made if it is missing, and under the current user this takes no administrator.
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key, nullptr, REG_EXPAND_SZ, value, sizeof value),
            ERROR_SUCCESS);
  const std::string found = windowshell::LocateBrowser();
  ::RegDeleteKeyW(HKEY_CURRENT_USER, key);
  EXPECT_EQ(found, browser);
}

TEST(WindowsRegistry, ContentTypesRegisteredUnderTheClassesRootAreRead) {
  // A new key under HKEY_CLASSES_ROOT goes to the machine's classes, which takes an administrator
  // on Windows (Wine runs as one).
  const wchar_t* key = L".velmoratest";
  if (::RegSetKeyValueW(HKEY_CLASSES_ROOT, key, L"Content Type", REG_SZ, L"text/x-velmora",
                        sizeof L"text/x-velmora") != ERROR_SUCCESS)
    GTEST_SKIP() << "the machine's file types cannot be changed by this user";
  // Read while the key exists; the key is deleted before the check, so a failure leaves nothing
  // behind.
  const auto types = platform::RegisteredContentTypes();
  ::RegDeleteKeyW(HKEY_CLASSES_ROOT, key);
  EXPECT_NE(std::find(types.begin(), types.end(),
                      std::pair<std::string, std::string>(".velmoratest", "text/x-velmora")),
            types.end());
}

}  // namespace
