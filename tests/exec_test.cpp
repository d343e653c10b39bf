#include <gtest/gtest.h>

#include "kiroapi.hpp"

TEST(Exec, OutputIsReadUpToSixteenMebibytesAndAProgramWritingMoreFails) {
  EXPECT_EQ(Kiroapi_exec({"head", "-c", "16777216", "/dev/zero"}).size(), 16777216u);
  // Past the bound the program is ended and the run counts as failed, even for one that would
  // never end by itself.
  EXPECT_EQ(Kiroapi_exec({"head", "-c", "16777217", "/dev/zero"}), "");
  EXPECT_EQ(Kiroapi_exec({"yes"}), "");
}
