// The Windows rules for finding and starting programs. Pure functions, tested on every system; on
// Windows the quoting is also checked against the system's own parser.
#include <gtest/gtest.h>

#include <set>

#include "platform/instance.hpp"
#include "platform/program_rules.hpp"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

using platform::FindProgramWindows;

TEST(WindowsProgramSearch, ExtensionsFromPathext) {
  // An empty PATHEXT falls back to these four, in this order.
  EXPECT_EQ(platform::ProgramExtensions(""),
            (std::vector<std::string>{".com", ".exe", ".bat", ".cmd"}));
  // Entries are put in lower case, the empty one is dropped and "cmd" gets its missing dot.
  EXPECT_EQ(platform::ProgramExtensions(".EXE;;cmd;.Py"),
            (std::vector<std::string>{".exe", ".cmd", ".py"}));
  // Quotes keep the semicolon inside them from splitting the entry and are then removed. Unlike an
  // empty extension, an empty directory stays in the list.
  EXPECT_EQ(platform::SplitWindowsPathList(R"(C:\a;"C:\b;c";;D:\d)"),
            (std::vector<std::string>{"C:\\a", "C:\\b;c", "", "D:\\d"}));
}

TEST(WindowsProgramSearch, CurrentDirectoryFirstThenPath) {
  // Looked up by exact spelling, so each case also fixes the path the search builds, down to the
  // lower-case extension. Names without a drive stand for files relative to the current directory.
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
  // With the default extensions "tool" is tried as tool.com, tool.exe and tool.bat in the current
  // directory, and the last is there, ahead of C:\bin\tool.exe. With .EXE alone the current
  // directory has no match and C:\bin gives tool.exe. "plain" is not found although C:\bin\plain
  // exists, since a name without an extension needs one added. "sub/s.exe" finds nothing because
  // its slash is not turned into the backslash of the listed file.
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
  // Blanks, tabs and emptiness call for surrounding quotes; a quote inside is only escaped.
  // Backslashes count only in front of a quote: a\b stays as it is, while in a\"b the backslash is
  // doubled and the quote gets one of its own, three in all. In "dir with\" the closing quote
  // follows the backslash, so that one is doubled too.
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
  // The empty argument has to show as a pair of quotes, or the program would receive one argument
  // fewer.
  EXPECT_EQ(platform::WindowsCommandLine({"prog", "a b", ""}), "prog \"a b\" \"\"");
}

#ifdef _WIN32
std::wstring utf16(const std::string& text) {
  // UTF-16 never needs more units than UTF-8 needs bytes, so the text's own size is room enough.
  // For empty text the call returns 0, which leaves the result empty as well.
  std::wstring wide(text.size(), L'\0');
  wide.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            static_cast<int>(wide.size()))));
  return wide;
}

std::string utf8(const std::wstring& wide) {
  // Three bytes for each unit are enough: a single unit takes at most three, and a surrogate pair
  // takes four for its two. An empty argument comes through here with a result of 0 and stays
  // empty.
  std::string text(wide.size() * 3, '\0');
  text.resize(static_cast<std::size_t>(
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                            static_cast<int>(text.size()), nullptr, nullptr)));
  return text;
}

TEST(WindowsCommandLine, TheSystemsParserGivesEveryArgumentBack) {
  // The system's parser reads the first piece by simpler rules, as a program's name without
  // backslash escapes, so a plain name stands there and the awkward arguments follow it. The last
  // is not ASCII and also tests the conversions.
  const std::vector<std::string> arguments = {"prog.exe",
                                              "",
                                              "plain",
                                              "two words",
                                              "tab\there",
                                              "say \"hi\"",
                                              R"(a\b)",
                                              R"(a\"b)",
                                              R"(dir with\)",
                                              R"(q"x)",
                                              R"(\\server\share\)",
                                              "\xC3\xA9t\xC3\xA9"};
  int count = 0;
  wchar_t** parsed =
      ::CommandLineToArgvW(utf16(platform::WindowsCommandLine(arguments)).c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  std::vector<std::string> back;
  // Copied out before the block is freed: the array and its strings are one allocation.
  for (int i = 0; i < count; ++i) back.push_back(utf8(parsed[i]));
  ::LocalFree(parsed);
  EXPECT_EQ(back, arguments);
}
#endif

TEST(WindowsBatchFiles, RecognisedByTheirExtension) {
  EXPECT_TRUE(platform::IsBatchFile("C:\\bin\\npm.cmd"));
  EXPECT_TRUE(platform::IsBatchFile("tool.BAT"));
  // Windows drops trailing dots and blanks from a file name: these run the batch file.
  EXPECT_TRUE(platform::IsBatchFile("C:\\bin\\tool.cmd."));
  EXPECT_TRUE(platform::IsBatchFile("tool.bat "));
  // Dots and blanks are dropped in any mixture, not just one of them: "tool.Cmd. .." is read as
  // "tool.Cmd".
  EXPECT_TRUE(platform::IsBatchFile("tool.Cmd. .."));
  EXPECT_FALSE(platform::IsBatchFile("tool.exe."));
  // Once the dot and the blank are dropped no extension is left.
  EXPECT_FALSE(platform::IsBatchFile("tool. "));
  EXPECT_FALSE(platform::IsBatchFile("C:\\bin\\tool.exe"));
  // Only the last part of the path counts; here the extension belongs to a folder.
  EXPECT_FALSE(platform::IsBatchFile("C:\\x.cmd\\tool"));
  EXPECT_FALSE(platform::IsBatchFile("tool"));
}

TEST(WindowsBatchFiles, EveryArgumentReachesTheInterpreterAsOneQuotedPiece) {
  // The first quote after /c opens the whole command and its partner is added at the very end; the
  // interpreter strips that outer pair and keeps the script's own. /v:OFF leaves "!" as text, /d
  // skips the AutoRun commands, and /e:ON provides the substring form used for percent signs
  // below.
  const std::string head = R"(cmd.exe /e:ON /v:OFF /d /c ""C:\t\tool.cmd")";
  // A quote inside is doubled, so that "&" stays within quotes for the interpreter. Each percent
  // sign becomes %%cd:~,% of which %cd:~,% expands to nothing and one percent sign remains, so
  // PATH is never read as a variable's name. In a\"b the backslash is doubled because a quote
  // follows, and then the quote is doubled.
  const std::pair<std::string, std::string> cases[] = {
      {"plain-arg_1.txt", "plain-arg_1.txt"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {R"(x" & calc & ")", R"("x"" & calc & """)"},
      {"a|b<c>d^e", R"("a|b<c>d^e")"},
      {"%PATH%", R"("%%cd:~,%PATH%%cd:~,%")"},
      {"!PATH!", R"("!PATH!")"},
      {R"(dir\)", R"("dir\\")"},
      {R"(a\"b)", R"("a\\""b")"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  // "tool" in the arguments does not appear in the result; the script's path stands in its place.
  for (const auto& [argument, quoted] : cases)
    EXPECT_EQ(platform::BatchCommandLine("C:\\t\\tool.cmd", {"tool", argument}),
              head + " " + quoted + "\"")
        << argument;
  // What the interpreter would cut short, or a name no file has, starts nothing.
  for (const std::string& refused :
       {std::string("line\nend"), std::string("line\rend"), std::string("nul\0byte", 8)})
    EXPECT_FALSE(platform::BatchCommandLine("C:\\t\\tool.cmd", {"tool", "ok", refused}));
  EXPECT_FALSE(platform::BatchCommandLine("C:\\t\\to\"ol.cmd", {"tool"}));
  // A variable's name in the script's own path stays text as well.
  EXPECT_EQ(platform::BatchCommandLine("C:\\%OS%\\tool.cmd", {"tool"}),
            R"(cmd.exe /e:ON /v:OFF /d /c ""C:\%%cd:~,%OS%%cd:~,%\tool.cmd"")");
  EXPECT_FALSE(platform::BatchCommandLine("C:\\t\\", {"tool"}));
}

// A job as a launcher leaves it: 1 started 2 (windowed) and 5 (windowless, exited into nothing);
// 2 started its helpers 3 and 4; 6 is an orphan whose window appeared; 7 was started by 6; 8
// stands alone; 9 and 10 name each other as parents (an id given again).
TEST(WindowsCloseRule, KeepsEveryProcessOfATreeThatShowsAWindow) {
  // Each pair is a process and its parent. 100, 42 and 0 are not in the job, so the way up ends
  // there; 9 and 10 lead to each other, so the way up must also end at a process already seen.
  const std::vector<platform::JobMember> job{{1, 100}, {2, 1}, {3, 2}, {4, 3},  {5, 1},
                                             {6, 42},  {7, 6}, {8, 0}, {9, 10}, {10, 9}};
  const struct {
    std::set<unsigned long> windowed, kept;
  } cases[] = {
      {{}, {}},
      {{2}, {1, 2, 3, 4}},  // its starter above, its helpers below; not its sibling 5
      {{4}, {1, 2, 3, 4}},  // a helper's window keeps its whole line up, not across
      {{7}, {6, 7}},
      {{8}, {8}},
      {{9}, {9, 10}},
      {{77}, {}},  // a window outside the job keeps nothing in it
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::ProcessesToKeep(job, c.windowed), c.kept)
        << testing::PrintToString(c.windowed);
}

TEST(WindowsCloseRule, WindowsTheSystemMakesForEveryProgramDoNotCount) {
  for (const char* systems :
       {"ConsoleWindowClass", "IME", "MSCTFIME UI", "PseudoConsoleWindow", "WineConsoleClass"})
    EXPECT_FALSE(platform::CountsAsProgramWindow(systems)) << systems;
  // The empty name counts as a program's window too, so a window is not left out merely for
  // lacking a name.
  for (const char* programs : {"VelmoraStandIn", "Chrome_WidgetWin_1", "tray", ""})
    EXPECT_TRUE(platform::CountsAsProgramWindow(programs) && !platform::IsConsoleWindow(programs))
        << programs;
  for (const char* consoles : {"ConsoleWindowClass", "PseudoConsoleWindow", "WineConsoleClass"})
    EXPECT_TRUE(platform::IsConsoleWindow(consoles)) << consoles;
  // Left out of the count above, yet no console: the two questions have separate answers.
  EXPECT_FALSE(platform::IsConsoleWindow("IME"));
}

TEST(WindowsInstance, EachSessionOfAUserHasAPipeOfItsOwn) {
  const std::string first = platform::InstancePipeName("app", "S-1-5-21-1", 1);
  // The name starts with the system's prefix for local pipes and the instance's name; what tells
  // users and sessions apart comes after it.
  EXPECT_TRUE(first.starts_with("\\\\.\\pipe\\" + platform::InstanceName("app"))) << first;
  for (const std::string& other : {platform::InstancePipeName("app", "S-1-5-21-1", 2),
                                   platform::InstancePipeName("app", "S-1-5-21-2", 1),
                                   platform::InstancePipeName("other", "S-1-5-21-1", 1)})
    EXPECT_NE(other, first);
  // The same application, user and session must give the same name each time, or a later start
  // could not work out which pipe to look for.
  EXPECT_EQ(platform::InstancePipeName("app", "S-1-5-21-1", 1), first);
}

TEST(WindowsInstance, OnlyALauncherIsTakenForThePipesHolder) {
  const std::string own = R"(C:\Apps\velmora.exe)";
  // Knows a single other program. Cases with {} have no test at all, and there only the launcher's
  // own path can match.
  const platform::LauncherTest packedNotes = [](const std::string& program) {
    return program == R"(D:\notes.exe)";
  };
  const struct {
    std::string holder;
    platform::LauncherTest test;
    bool launcher;
  } cases[] = {
      {own, {}, true},
      {R"(c:\apps\VELMORA.EXE)", {}, true},  // the same file, spelled otherwise
      {R"(D:\notes.exe)", packedNotes, true},
      {R"(D:\notes.exe)", {}, false},
      {R"(C:\Users\me\squatter.exe)", packedNotes, false},
      {"", packedNotes, false},  // a holder whose program cannot be read
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::HolderIsLauncher(c.holder, own, c.test), c.launcher) << c.holder;
}

TEST(WindowsForeground, TheLauncherLetsWhatItStartedComeForward) {
  // 30 was started by 20, not by 10, so it is left out: only direct children count. The last entry
  // names itself as its parent and must not be listed as its own child.
  const std::vector<platform::JobMember> processes{{10, 1}, {20, 10}, {21, 10}, {30, 20}, {10, 10}};
  EXPECT_EQ(platform::ChildrenOf(processes, 10), (std::vector<unsigned long>{20, 21}));
  EXPECT_TRUE(platform::ChildrenOf(processes, 30).empty());
}
