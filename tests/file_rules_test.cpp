/*
 * Checks the rules that decide whether a path lies in a folder or matches a pattern, using tables
 * of inputs and expected answers. A flag in each call selects Windows or POSIX rules, so both are
 * exercised by the same run. Patterns are matched as absolute paths, which is why a leading tilde
 * has to be expanded before a pattern can match. The start of a pattern before its wildcards is
 * worked out separately, as a plain path prefix.
 */
#include <gtest/gtest.h>

#include "platform/file_rules.hpp"

namespace {

// The flag chooses how path and folder are read: separators, letter case, drives and shares depend
// on it.
struct WithinCase {
  bool windows;
  const char* path;
  const char* folder;
  bool within;
};

struct PatternCase {
  bool windows;
  const char* pattern;
  const char* path;
  bool matches;
};

}  // namespace

TEST(FileRules, APathLiesWithinAChosenFolderOnlyAsTheSystemReachesIt) {
  // Comparison goes by whole components, so notes-old is not inside notes, and a folder lies
  // within itself. Dot parts are resolved first: notes/./a/../b becomes notes/b and stays inside,
  // while notes/../secret leaves. Relative paths are refused even when the text fits. On Windows
  // ".." cannot climb above a share, so \\server\share\..\other\a.md still lies in \\server\share.
  const WithinCase cases[] = {
      {false, "/home/me/notes", "/home/me/notes", true},
      {false, "/home/me/notes/a/b.md", "/home/me/notes", true},
      {false, "/home/me/notes/", "/home/me/notes", true},
      {false, "/home/me/notes-old/a.md", "/home/me/notes", false},
      {false, "/home/me/notes/../secret", "/home/me/notes", false},
      {false, "/home/me/notes/./a/../b", "/home/me/notes", true},
      {false, "/home/me/Notes/a", "/home/me/notes", false},
      {false, "/etc/passwd", "/", true},
      {false, "notes/a.md", "notes", false},
      {false, "/home/me", "/home/me/notes", false},
      // Windows: case, separators, drive letters, trailing dots and blanks, prefixes, shares.
      {true, "C:\\Users\\Me\\Notes\\a.md", "c:\\users\\me\\notes", true},
      {true, "c:/users/me/notes/a.md", "C:\\Users\\me\\Notes", true},
      {true, "D:\\Users\\me\\Notes\\a.md", "C:\\Users\\me\\Notes", false},
      {true, "C:\\Users\\me\\Notes. \\a.md", "C:\\Users\\me\\Notes", true},
      {true, "C:\\Users\\me\\Notes\\a.md...", "C:\\Users\\me\\Notes\\a.md", true},
      {true, "C:\\Users\\me\\Notes\\..\\secret.txt", "C:\\Users\\me\\Notes", false},
      {true, "C:\\Users\\me\\NotesOld\\a.md", "C:\\Users\\me\\Notes", false},
      {true, "\\\\?\\C:\\Users\\me\\Notes\\a.md", "C:\\Users\\me\\Notes", true},
      {true, "C:\\Users\\me\\Notes\\a.md", "\\\\?\\C:\\Users\\me\\Notes", true},
      {true, "\\\\server\\share\\team\\a.md", "\\\\server\\share\\team", true},
      {true, "\\\\?\\UNC\\server\\share\\team\\a.md", "\\\\Server\\Share\\team", true},
      {true, "\\\\server\\share\\..\\other\\a.md", "\\\\server\\share", true},
      {true, "\\\\server\\other\\a.md", "\\\\server\\share", false},
      {true, "C:\\anything", "C:\\", true},
      // A short name is another name to the rule: the platform gives the long one first.
      {true, "C:\\PROGRA~1\\App\\a.txt", "C:\\Program Files\\App", false},
      {true, "Notes\\a.md", "Notes", false},
  };
  for (const WithinCase& c : cases)
    EXPECT_EQ(platform::PathIsWithin(c.path, c.folder, c.windows), c.within)
        << c.path << " in " << c.folder << (c.windows ? " (Windows)" : "");
}

TEST(FileRules, PatternsOfTheFilesList) {
  const PatternCase cases[] = {
      {false, "/home/me/Documents/reports/**", "/home/me/Documents/reports/q1.md", true},
      {false, "/home/me/Documents/reports/**", "/home/me/Documents/reports/2024/q1/a.md", true},
      {false, "/home/me/Documents/reports/**", "/home/me/Documents/reports", true},
      {false, "/home/me/Documents/reports/**", "/home/me/Documents/other/q1.md", false},
      {false, "/home/me/Documents/reports/**", "/home/me/Documents/reports/../secret", false},
      {false, "/home/me/*.md", "/home/me/a.md", true},
      {false, "/home/me/*.md", "/home/me/sub/a.md", false},
      {false, "/home/me/**/*.md", "/home/me/a.md", true},
      {false, "/home/me/**/*.md", "/home/me/x/y/a.md", true},
      {false, "/home/me/**/*.md", "/home/me/x/y/a.txt", false},
      {false, "/home/me/note?.txt", "/home/me/note1.txt", true},
      {false, "/home/me/note?.txt", "/home/me/note12.txt", false},
      {false, "/home/me/*", "/home/me/a/b", false},
      {false, "/home/me/A.md", "/home/me/a.md", false},
      {false, "reports/**", "/home/me/reports/a", false},
      {false, "~/reports/**", "/home/me/reports/a", false},
      {true, "C:\\Users\\me\\Documents\\reports\\**", "c:\\users\\ME\\documents\\Reports\\q.md",
       true},
      {true, "C:/Users/me/Documents/*.txt", "C:\\Users\\me\\Documents\\a.TXT", true},
      {true, "C:\\Users\\me\\Documents\\*.txt", "C:\\Users\\me\\Documents\\a.txt. ", true},
      {true, "C:\\Users\\me\\Documents\\*.txt", "\\\\?\\C:\\Users\\me\\Documents\\a.txt", true},
      {true, "C:\\Users\\me\\Documents\\*.txt", "D:\\Users\\me\\Documents\\a.txt", false},
      {true, "\\\\server\\share\\**", "\\\\?\\UNC\\server\\share\\x\\y.txt", true},
      {true, "\\\\server\\share\\*", "\\\\server\\other\\y.txt", false},
      {true, "C:\\Users\\me\\*", "C:\\Users\\me\\sub\\a", false},
  };
  for (const PatternCase& c : cases)
    EXPECT_EQ(platform::FilePatternMatch(c.pattern, c.path, c.windows), c.matches)
        << c.pattern << " ~ " << c.path << (c.windows ? " (Windows)" : "");
}

// The tilde counts when it stands alone or right before a separator at the start. Thus ~other/x,
// which names something else, and a tilde further inside stay as they are.
TEST(FileRules, TheHomeStandsForATilde) {
  EXPECT_EQ(platform::ExpandHome("~/Documents/**", "/home/me", false), "/home/me/Documents/**");
  EXPECT_EQ(platform::ExpandHome("~", "/home/me", false), "/home/me");
  EXPECT_EQ(platform::ExpandHome("~other/x", "/home/me", false), "~other/x");
  EXPECT_EQ(platform::ExpandHome("/srv/~/x", "/home/me", false), "/srv/~/x");
  EXPECT_EQ(platform::ExpandHome("~\\Documents\\*", "C:\\Users\\me", true),
            "C:\\Users\\me\\Documents\\*");
  // Under POSIX rules a backslash is an ordinary character, so no separator follows the tilde and
  // the text is unchanged.
  EXPECT_EQ(platform::ExpandHome("~\\Documents", "/home/me", false), "~\\Documents");
}

TEST(FileRules, ThePartOfAPatternBeforeItsWildcards) {
  EXPECT_EQ(platform::FixedStartOf("/home/me/Documents/**/*.md", false), "/home/me/Documents/");
  EXPECT_EQ(platform::FixedStartOf("/home/me/a*/b", false), "/home/me/");
  EXPECT_EQ(platform::FixedStartOf("/home/me/file.md", false), "/home/me/file.md");
  EXPECT_EQ(platform::FixedStartOf("C:\\Users\\me\\*.txt", true), "C:\\Users\\me\\");
  // With backslashes read as ordinary characters there is no separator before the star, so nothing
  // remains as a fixed start.
  EXPECT_EQ(platform::FixedStartOf("C:\\Users\\me\\*.txt", false), "");
}
