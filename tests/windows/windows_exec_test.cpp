// Running a program for the page on Windows: the program search by PATHEXT, the exit status, and
// the bound on its output, past which the program and its job are ended.
#include <gtest/gtest.h>

#include "kiroapi.hpp"
#include "platform/platform.hpp"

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

}  // namespace
