// The lists of programs and environment variables a page may use, as pure rules.
#include <gtest/gtest.h>

#include "platform/allow_lists.hpp"

namespace {

using Entries = std::vector<std::string>;

TEST(AllowLists, ProgramRules) {
  struct Case {
    Entries entries;
    const char* given;
    // For bare entries this has no say: "python?" admits "python3" although the file found is
    // python3.11.
    const char* resolved;
    // The rules are chosen by this argument, not by the system the test runs on, so both sets are
    // checked on one machine.
    bool windows, allowed;
  };
  // Rows given as "x" rest on the resolved path alone, since "x" itself fits none of their
  // entries.
  const Case cases[] = {
      // Bare names match only a bare name, wherever the search found it, the current directory
      // (searched first) included.
      {{"git"}, "git", "/usr/bin/git", false, true},
      {{"git"}, "git", "/home/me/app/git", false, true},
      {{"git"}, "./git", "/home/me/app/git", false, false},
      {{"git"}, "/usr/bin/git", "/usr/bin/git", false, false},
      {{"git"}, "gitk", "/usr/bin/gitk", false, false},
      {{"python*"}, "python3", "/usr/bin/python3.11", false, true},
      {{"python?"}, "python3", "/usr/bin/python3.11", false, true},
      {{"python?"}, "python", "/usr/bin/python", false, false},
      {{"GIT"}, "git", "/usr/bin/git", false, false},
      // Paths match the path the search found, as the system resolved it.
      {{"/opt/tools/*"}, "/opt/tools/build", "/opt/tools/build", false, true},
      {{"/opt/tools/*"}, "/opt/tools/../../bin/sh", "/bin/sh", false, false},
      {{"/opt/tools/*"}, "/opt/tools/sub/build", "/opt/tools/sub/build", false, false},
      {{"/opt/tools/*"}, "build", "/opt/tools/build", false, true},
      {{"/opt/tools/*"}, "build", "/home/me/app/build", false, false},
      {{"/opt/tools/build"}, "/opt/tools/link", "/usr/bin/rm", false, false},
      {{"/opt/tools/build"}, "/OPT/tools/build", "/OPT/tools/build", false, false},
      {{"tools/*"}, "tools/build", "/home/me/app/tools/build", false, false},
      {{"/opt/*/build"}, "x", "/opt/a/b/build", false, false},
      // An empty list, or an empty entry, lets nothing run.
      {{}, "git", "/usr/bin/git", false, false},
      {{""}, "git", "/usr/bin/git", false, false},
      {{"", "*"}, "git", "/usr/bin/git", false, true},
      // Under Windows rules, letter case folds and trailing dots and blanks are dropped.
      {{"git"}, "GIT", "C:\\Program Files\\Git\\cmd\\git.exe", true, true},
      {{"git"}, "C:git", "C:\\app\\git.exe", true, false},
      {{"git"}, ".\\git", "C:\\app\\git.exe", true, false},
      {{"C:\\Tools\\*.exe"}, "c:/tools/build.exe", "C:\\Tools\\build.exe", true, true},
      {{"C:\\Tools\\*.exe"}, "x", "c:\\TOOLS\\Build.EXE", true, true},
      {{"C:\\Tools\\*.exe"}, "x", "C:\\Tools\\build.exe. .", true, true},
      {{"C:\\Tools\\*.exe"}, "x", "C:\\Tools.\\build.exe", true, true},
      {{"C:\\Tools\\*.exe"}, "x", "C:\\Tools\\build.bat", true, false},
      {{"C:\\Tools\\*.exe"}, "x", "C:\\Tools\\sub\\build.exe", true, false},
      {{"C:\\Tools\\build.exe"}, "x", "D:\\Tools\\build.exe", true, false},
      {{"\\\\server\\share\\*"}, "x", "\\\\server\\share\\tool.exe", true, true},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a wrong one, and the message
  // prints the row because rows have no names.
  for (const Case& c : cases)
    EXPECT_EQ(platform::ProgramAllowed(c.entries, c.given, c.resolved, c.windows), c.allowed)
        << c.given << " at " << c.resolved << (c.windows ? " (Windows)" : "") << " among "
        << ::testing::PrintToString(c.entries);
}

// An entry has to cover the whole name: "HOME" does not admit HOMEDRIVE, nor "APP_*" MY_APP_MODE.
// A star may stand for nothing, so "APP_" passes, while a question mark takes exactly one
// character, so "A?C" refuses "AC".
TEST(AllowLists, VariableRules) {
  struct Case {
    Entries entries;
    const char* name;
    bool windows, allowed;
  };
  const Case cases[] = {
      {{"HOME"}, "HOME", false, true},
      {{"HOME"}, "home", false, false},
      {{"HOME"}, "home", true, true},
      {{"HOME"}, "HOMEDRIVE", false, false},
      {{"APP_*"}, "APP_", false, true},
      {{"APP_*"}, "APP_MODE", false, true},
      {{"APP_*"}, "MY_APP_MODE", false, false},
      {{"A?C"}, "ABC", false, true},
      {{"A?C"}, "AC", false, false},
      {{"*"}, "ANY", false, true},
      {{}, "HOME", false, false},
      {{"PATH", "LANG"}, "LANG", false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::VariableAllowed(c.entries, c.name, c.windows), c.allowed)
        << c.name << (c.windows ? " (Windows)" : "") << " among "
        << ::testing::PrintToString(c.entries);
}

TEST(AllowLists, WildcardsBackTrackAndKeepToOnePathPart) {
  struct Case {
    const char* pattern;
    const char* text;
    bool pathRules, matches;
  };
  const Case cases[] = {
      {"*a*b", "xaxxab", false, true}, {"*a*b", "xaxxa", false, false}, {"a*", "a/b", false, true},
      {"a*", "a/b", true, false},      {"*/b", "a/b", true, true},      {"?", "/", true, false},
      {"**", "", false, true},         {"", "x", false, false},
  };
  // The third argument stays false in every row, so only the path rules vary here.
  for (const Case& c : cases)
    EXPECT_EQ(platform::WildcardMatch(c.pattern, c.text, false, c.pathRules), c.matches)
        << c.pattern << " on " << c.text;
}

}  // namespace
