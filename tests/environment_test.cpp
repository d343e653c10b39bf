// The process environment through the platform layer: texts cross it as UTF-8 on every system.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/platform.hpp"

TEST(Environment, SetGetAndListCarryAnyText) {
  // The name ends in Ä, and the value holds ü, ß, € and an equals sign, which must not be taken
  // for the separator.
  const std::string name = "VELMORA_TEST_\xC3\x84", value = "gr\xC3\xBC\xC3\x9F = \xE2\x82\xAC 1";
  ASSERT_TRUE(platform::SetEnv(name, value));
  EXPECT_EQ(platform::GetEnv(name), value);
  const std::vector<std::string> listed = platform::ListEnv();
  EXPECT_NE(std::find(listed.begin(), listed.end(), name + "=" + value), listed.end());

  // An empty value still counts as set, unlike the nullopt of a name never set.
  ASSERT_TRUE(platform::SetEnv(name, ""));
  EXPECT_EQ(platform::GetEnv(name), "");
  EXPECT_EQ(platform::GetEnv("VELMORA_TEST_NEVER_SET"), std::nullopt);
  EXPECT_EQ(platform::GetEnvOrEmpty("VELMORA_TEST_NEVER_SET"), "");
  // The explicit length keeps the NUL; without it the string would end at "A", a valid name.
  const platform::Result<> refused = platform::SetEnv(std::string("A\0B", 3), "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().operation, "setenv");
  EXPECT_TRUE(refused.error().system.IsBadName());
  EXPECT_EQ(platform::GetEnv(std::string("A\0B", 3)), std::nullopt);
}
