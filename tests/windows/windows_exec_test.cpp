// Running a program for the page on Windows: the program search by PATHEXT, the exit status, and
// the bound on its output, past which the program and its job are ended.
#include <gtest/gtest.h>

#include "kiroapi.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/wine.hpp"

namespace {

TEST(WindowsExec, ProgramsAreFoundByPathextAndOnlyASuccessGivesTheirOutput) {
  EXPECT_EQ(Kiroapi_exec({"cmd", "/c", "echo", "hello"}), "hello\r\n");
  EXPECT_EQ(Kiroapi_exec({"cmd", "/c", "exit 2"}), "");
  EXPECT_EQ(Kiroapi_exec({"no-such-program-anywhere"}), "");
}

TEST(WindowsExec, OutputIsReadUpToSixteenMebibytesAndAProgramWritingMoreFails) {
  // This test program, as a helper, writes as many bytes as asked (no line ends, so the C
  // runtime's text mode changes none).
  const std::string self = platform::ExecutablePath();
  EXPECT_EQ(Kiroapi_exec({self, "--write", "16777216"}).size(), 16777216u);
  EXPECT_EQ(Kiroapi_exec({self, "--write", "16777217"}), "");
  EXPECT_EQ(Kiroapi_exec({self, "--write", "forever"}), "");
}

TEST(WindowsExec, ABatchFilesArgumentsNeverRunASecondCommand) {
  TempDir dir;
  const std::string script = platform::JoinPath({dir.path(), "tool.cmd"});
  const std::string written = platform::JoinPath({dir.path(), "args.txt"});
  const std::string injected = platform::JoinPath({dir.path(), "injected.txt"});
  // The script writes its first argument as the interpreter gave it, quotes included.
  ASSERT_TRUE(platform::ReplaceFile(script, "@echo off\r\necho %1>>\"%~dp0args.txt\"\r\n", "#"));
  const std::string hostile[] = {
      "x\" & echo INJECTED>\"" + injected + "\" & \"",
      "x & echo INJECTED>\"" + injected + "\"",
      "x\" | echo INJECTED>\"" + injected + "\" | \"",
      "x^\" & echo INJECTED>\"" + injected + "\"",
      "%OS%",
      "!OS!",
  };
  for (const std::string& argument : hostile) {
    Kiroapi_exec({script, argument});
    EXPECT_FALSE(platform::Exists(injected)) << argument;
  }
  const std::string lines = platform::ReadFileWhole(written).value();
  // Wine's interpreter knows no substrings of variables, so there the % rule cannot work; the rule
  // itself is tested on its own.
  if (!RunningUnderWine()) {
    EXPECT_EQ(lines.find("Windows_NT"), std::string::npos) << lines;
  }
  EXPECT_NE(lines.find("!OS!"), std::string::npos) << lines;
  // A line end would cut the command line short: nothing starts.
  ASSERT_TRUE(platform::ReplaceFile(written, "", "#"));
  EXPECT_EQ(Kiroapi_exec({script, "a\nb"}), "");
  EXPECT_EQ(platform::ReadFileWhole(written).value(), "");
  EXPECT_EQ(Kiroapi_exec({script, "two words"}), "");
  EXPECT_EQ(platform::ReadFileWhole(written).value(), "\"two words\"\r\n");
}

}  // namespace
