#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/platform.hpp"
#include "platform/program_rules.hpp"
#include "support/temp_dir.hpp"

using platform::FindProgramWindows;

TEST(WindowsProgramSearch, ExtensionsFromPathext) {
  EXPECT_EQ(platform::ProgramExtensions(""),
            (std::vector<std::string>{".com", ".exe", ".bat", ".cmd"}));
  EXPECT_EQ(platform::ProgramExtensions(".EXE;;cmd;.Py"),
            (std::vector<std::string>{".exe", ".cmd", ".py"}));
  EXPECT_EQ(platform::SplitWindowsPathList(R"(C:\a;"C:\b;c";;D:\d)"),
            (std::vector<std::string>{"C:\\a", "C:\\b;c", "", "D:\\d"}));
}

TEST(WindowsProgramSearch, CurrentDirectoryFirstThenPath) {
  const std::set<std::string> files = {
      "tool.bat",       "C:\\bin\\tool.exe", "C:\\bin\\run.cmd",   "D:\\x\\run.exe",
      "C:\\bin\\plain", "sub\\s.exe",        "C:\\q d\\quoted.exe"};
  const auto isFile = [&](const std::string& path) { return files.count(path) > 0; };
  const char* path = R"(C:\bin;D:\x;"C:\q d")";
  struct Case {
    const char* name;
    const char* pathext;
    const char* found;
  };
  const Case cases[] = {
      {"tool", "", "tool.bat"},
      {"tool", ".EXE", "C:\\bin\\tool.exe"},
      {"run", ".exe;.cmd", "C:\\bin\\run.cmd"},  // directory order before extension order
      {"run", ".cmd;.exe", "C:\\bin\\run.cmd"},
      {"run.cmd", "", "C:\\bin\\run.cmd"},
      {"plain", "", ""},
      {"sub\\s", "", "sub\\s.exe"},
      {"sub/s.exe", "", ""},
      {"quoted", "", "C:\\q d\\quoted.exe"},
      {"missing", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindProgramWindows(c.name, c.pathext, path, isFile), c.found) << c.name;
}

TEST(WindowsCommandLine, QuotesAsTheCRuntimeParses) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "\"\""},
      {"plain", "plain"},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(a\b)", R"(a\b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(dir with\)", R"("dir with\\")"},
      {R"(q"x)", R"(q\"x)"},
  };
  for (const auto& [argument, quoted] : cases)
    EXPECT_EQ(platform::QuoteWindowsArgument(argument), quoted) << argument;
  EXPECT_EQ(platform::WindowsCommandLine({"prog", "a b", ""}), "prog \"a b\" \"\"");
}

TEST(PosixProgramSearch, CurrentDirectoryFirstThenPathAndOnlyExecutableFiles) {
  TempDir cwd, first, second;
  const auto program = [](const std::string& path, bool executable) {
    WriteFile(path, "#!/bin/sh\n");
    std::filesystem::permissions(
        path, executable ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
  };
  program(cwd / "here", true);
  program(first / "here", true);
  program(first / "plain", false);
  program(second / "plain", true);
  program(second / "tool", true);
  std::filesystem::create_directories(first / "tool");  // a directory of that name is skipped
  program(cwd / "sub/run", true);

  const std::string previous = std::filesystem::current_path();
  const std::string previousPath = platform::GetEnvOrEmpty("PATH");
  std::filesystem::current_path(cwd.path());
  platform::SetEnv("PATH", first.path() + ":" + second.path());
  std::vector<std::string> found;
  for (const char* name : {"here", "plain", "tool", "sub/run", "run", "missing"})
    found.push_back(platform::FindProgram(name));
  platform::SetEnv("PATH", previousPath);
  std::filesystem::current_path(previous);

  EXPECT_EQ(found, (std::vector<std::string>{"./here", second / "plain", second / "tool", "sub/run",
                                             "", ""}));
}
