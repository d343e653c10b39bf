// The launcher's and a packed program's command line: --version, --help, refused arguments, and
// packing's check of the application's settings.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/launcher.hpp"

namespace {

namespace fs = std::filesystem;

// Starts the launcher, and programs it has packed, as child processes and compares their exit
// status and output with what a user should see. One helper runs a program to its end and collects
// both streams; the other writes a small web folder and has the launcher pack it, so the tests can
// run the result like any program. Each test works in a temporary folder. The last test runs
// nothing and searches the bytes of the launcher's own file instead.
struct Ran {
  // An empty optional equals no number, so a run that yields no status fails each check against 0,
  // 1 or 2.
  std::optional<int> status;
  std::string out, err;
};

Ran run(const std::string& program, const std::vector<std::string>& arguments,
        const std::string& cwd) {
  ChildProcess child(program, arguments, cwd, WithFakeBrowser());
  // The exit is waited for before either stream is read, so the texts are those of a finished run.
  Ran ran{child.WaitExit(), "", ""};
  ran.out = child.Stdout();
  ran.err = child.Stderr();
  return ran;
}

// The name serves twice: "notes" gives the folder notes-web and the program notes beside it. A
// failed packing is reported but does not stop the test, and the path is returned all the same.
std::string packed(const TempDir& dir, const std::string& name, const std::string& settings) {
  WriteFile(dir / (name + "-web/index.html"), "<p>x</p>");
  WriteFile(dir / (name + "-web/index.json"), settings);
  const Ran packing =
      run(VELMORA_BINARY, {"--pack", dir / (name + "-web"), dir / name}, dir.path());
  EXPECT_EQ(packing.status, 0) << packing.err;
  return dir / name;
}

}  // namespace

TEST(CommandLine, VersionHelpAndRefusedArgumentsOfTheLauncherAndAPackedProgram) {
  TempDir dir;
  WriteFile(dir / "webapp/index.html", "<p>x</p>");
  WriteFile(dir / "webapp/index.json", R"({"port":0})");
  const std::string notes =
      packed(dir, "notes", R"({"title":"Team Notes","version":"2.1 beta","port":0})");
  const std::string plain = packed(dir, "plain", R"({"port":0})");
  const struct {
    std::string program;
    std::vector<std::string> arguments;
    int status;
    // The output is compared whole, the error text only by its beginning, because the usage text
    // that follows a refusal is longer than what the rows spell out.
    std::string out, errStart;
  } cases[] = {
      {VELMORA_BINARY, {"--version"}, 0, "Velmora 1.0\n", ""},
      {notes, {"--version"}, 0, "Team Notes 2.1 beta (Velmora 1.0)\n", ""},
      {plain, {"--version"}, 0, "Velmora (Velmora 1.0)\n", ""},
      {VELMORA_BINARY, {"--bogus"}, 2, "", "velmora: unknown option --bogus\nUsage: velmora  "},
      {VELMORA_BINARY, {"webapp"}, 2, "", "velmora: unexpected argument webapp\nUsage: velmora  "},
      {notes, {"-v"}, 2, "", "notes: unknown option -v\nUsage: notes  "},
      {notes, {"--pack", "x"}, 2, "", "notes: --pack takes FOLDER PROGRAM\nUsage: notes  "},
  };
  for (const auto& c : cases) {
    const Ran ran = run(c.program, c.arguments, dir.path());
    EXPECT_EQ(ran.status, c.status) << c.program << " " << c.arguments[0];
    EXPECT_EQ(ran.out, c.out) << c.program << " " << c.arguments[0];
    // A search backwards from position 0 can match only at the very start, so this asks whether
    // the text begins with errStart. An empty errStart matches any text.
    EXPECT_EQ(ran.err.rfind(c.errStart, 0), 0u) << ran.err;
  }
  const Ran launcherHelp = run(VELMORA_BINARY, {"--help"}, dir.path());
  EXPECT_EQ(launcherHelp.status, 0);
  EXPECT_EQ(launcherHelp.out.rfind("Usage: velmora                        serve the webapp folder "
                                   "in an app window\n       velmora --pack FOLDER PROGRAM  ",
                                   0),
            0u)
      << launcherHelp.out;
  const Ran notesHelp = run(notes, {"--help"}, dir.path());
  EXPECT_EQ(notesHelp.status, 0);
  EXPECT_EQ(notesHelp.out.rfind("Usage: notes                        start Team Notes\n", 0), 0u)
      << notesHelp.out;
  // This line stands somewhere below the first, so it is looked for anywhere in the text.
  EXPECT_NE(notesHelp.out.find("       notes --version              the application's version\n"),
            std::string::npos)
      << notesHelp.out;
}

TEST(Packing, SettingsThatAreNoJsonObjectOrOfTheWrongKindAreRefusedUnknownKeysTold) {
  TempDir dir;
  fs::create_directories(dir / "out");
  const struct {
    std::string settings;
    int status;
    std::string err;  // each line, after "velmora --pack: " and the file's path
  } cases[] = {
      {"{\n  \"title\": \"Notes\",\n  \"width\": 1024,\n}\n", 1,
       ": not valid JSON (line 4, column 1: syntax error)"},
      {R"({"width":"1024"})", 1, ": line 1, column 2: \"width\" is a string, not a whole number"},
      {"{\"resize\":1,\n \"version\":2.5}", 1,
       ": line 1, column 2: \"resize\" is a number, not true or false\n"
       ": line 2, column 2: \"version\" is a number that is no whole number in the 64-bit signed "
       "range, not a string"},
      {"[]", 1, ": line 1, column 1: no JSON object"},
      {R"({"title":"Notes","singleInstanse":true})", 0,
       ": line 1, column 18: unknown key \"singleInstanse\" (did you mean \"singleInstance\"?); it "
       "is ignored"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir / "web");
    WriteFile(dir / "web/index.html", "<p>x</p>");
    WriteFile(dir / "web/index.json", c.settings);
    const Ran ran = run(VELMORA_BINARY, {"--pack", dir / "web", dir / "out/app"}, dir.path());
    EXPECT_EQ(ran.status, c.status) << c.settings;
    std::string expected;
    // Gives each line of the case its prefix and file path. For the "resize" row the first round
    // ends at the line break and the second at the end of the text.
    for (std::size_t at = 0; at <= c.err.size();) {
      // With no further line break, find returns npos, which min turns into the text's length; the
      // step past it then ends the loop.
      const std::size_t end = std::min(c.err.find('\n', at), c.err.size());
      expected += std::string("velmora --pack: ") + (c.status ? "" : "warning: ") +
                  (dir / "web/index.json") + c.err.substr(at, end - at) + "\n";
      at = end + 1;
    }
    EXPECT_EQ(ran.err, expected) << c.settings;
    EXPECT_EQ(fs::exists(dir / "out/app"), c.status == 0) << c.settings;
    EXPECT_EQ(ran.out.rfind("packed ", 0) == 0, c.status == 0) << ran.out;
    // A program left by a successful case would make the next refused one seem to have written its
    // own. Removing a file that is not there is no error.
    fs::remove(dir / "out/app");
  }
}

TEST(LauncherProgram, CarriesNoDebugSectionsButALinkToThem) {
  // Section names stand as plain text in the program file, so searching its bytes is enough to
  // tell which sections it has.
  const std::string program = ReadFile(VELMORA_BINARY);
  EXPECT_EQ(program.find(".debug_info"), std::string::npos);
  EXPECT_EQ(program.find(".debug_line"), std::string::npos);
  EXPECT_NE(program.find(".gnu_debuglink"), std::string::npos);
  EXPECT_TRUE(fs::exists(std::string(VELMORA_BINARY) + ".debug"));
}
