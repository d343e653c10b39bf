/*
 * Pins down path handling as work on text: cleaning, joining, taking the directory part and adding
 * the Windows extended-length prefix. The first three take the style as an argument, so Windows
 * and POSIX rules are both checked on whichever platform runs the tests.
 */
#include <gtest/gtest.h>

#include "platform/path_rules.hpp"

using platform::PathStyle;

struct CleanCase {
  PathStyle style;
  const char* input;
  const char* cleaned;
};

TEST(PathCleaning, FollowsEachPlatformsLexicalRules) {
  // A .. at a root is dropped, so /../a/../../b ends as /b; in a relative path with nothing left
  // to remove it stays, and a/../.. becomes "..". Under Windows \\host\share counts as a root too.
  // Under POSIX the backslash is an ordinary character, which makes a\b one element.
  const CleanCase cases[] = {
      {PathStyle::Posix, "", "."},
      {PathStyle::Posix, "a//b/./c/", "a/b/c"},
      {PathStyle::Posix, "/../a/../../b", "/b"},
      {PathStyle::Posix, "a/../..", ".."},
      {PathStyle::Posix, "../../x/..", "../.."},
      {PathStyle::Posix, "/", "/"},
      {PathStyle::Posix, "a\\b/../c", "c"},
      {PathStyle::Posix, "/home/u/.velmora/.", "/home/u/.velmora"},
      {PathStyle::Windows, "C:\\apps\\kit/webapp//js\\app.js", "C:\\apps\\kit\\webapp\\js\\app.js"},
      {PathStyle::Windows, "\\Users\\me\\.velmora\\..", "\\Users\\me"},
      {PathStyle::Windows, "C:\\..\\x", "C:\\x"},
      {PathStyle::Windows, "C:", "C:."},
      {PathStyle::Windows, "/a/b/", "\\a\\b"},
      {PathStyle::Windows, "\\\\host\\share\\..\\x", "\\\\host\\share\\x"},
      {PathStyle::Windows, "a\\..", "."},
  };
  for (const CleanCase& c : cases)
    EXPECT_EQ(platform::CleanPathAs(c.style, c.input), c.cleaned) << c.input;
}

TEST(PathJoining, SkipsEmptyPartsAndCleans) {
  EXPECT_EQ(platform::JoinPathAs(PathStyle::Windows, {"", ".velmora", "my%20app"}),
            ".velmora\\my%20app");
  EXPECT_EQ(platform::JoinPathAs(PathStyle::Windows, {"\\Users\\me", ".velmora", ""}),
            "\\Users\\me\\.velmora");
  EXPECT_EQ(platform::JoinPathAs(PathStyle::Windows, {"C:\\kit", "webapp/js/app.js"}),
            "C:\\kit\\webapp\\js\\app.js");
  EXPECT_EQ(platform::JoinPathAs(PathStyle::Posix, {"/home/me", ".velmora", ".."}), "/home/me");
  EXPECT_EQ(platform::JoinPathAs(PathStyle::Posix, {"/srv", "webapp", "a b.js"}),
            "/srv/webapp/a b.js");
  // Joining nothing but empty parts gives an empty text, not the "." that cleaning an empty path
  // gives.
  EXPECT_EQ(platform::JoinPathAs(PathStyle::Posix, {"", ""}), "");
}

TEST(PathJoining, DirectoryPartOfAPath) {
  EXPECT_EQ(platform::DirectoryPartAs(PathStyle::Posix, "/opt/velmora/velmora"), "/opt/velmora");
  EXPECT_EQ(platform::DirectoryPartAs(PathStyle::Posix, ""), ".");
  EXPECT_EQ(platform::DirectoryPartAs(PathStyle::Posix, "velmora"), ".");
  EXPECT_EQ(platform::DirectoryPartAs(PathStyle::Windows, "C:\\kit\\velmora.exe"), "C:\\kit");
}

TEST(PathCleaning, TheExtendedLengthFormOfWindowsPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Users\\me\\.velmora\\app\\x", "\\\\?\\C:\\Users\\me\\.velmora\\app\\x"},
      {"c:/a/./b/../c", "\\\\?\\c:\\a\\c"},
      {"\\\\host\\share\\dir", "\\\\?\\UNC\\host\\share\\dir"},
      {"\\\\?\\C:\\already", "\\\\?\\C:\\already"},
      {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
      {"relative\\x", "relative\\x"},
      {"C:relative", "C:relative"},
  };
  for (const auto& [path, extended] : cases)
    EXPECT_EQ(platform::WindowsLongPath(path), extended) << path;
}
