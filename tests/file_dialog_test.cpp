// The desktop's file dialog on POSIX, with stand-ins for zenity, kdialog and the desktop portal:
// each records what it was given and answers as the user would.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

#include "platform/file_dialog.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

#ifndef PORTAL_STANDIN_BINARY
#error "PORTAL_STANDIN_BINARY names the portal stand-in"
#endif

using platform::DialogMode;
using platform::FileDialogRequest;

namespace {

// The process environment that picks the desktop's dialog, set for one test and put back after.
class DesktopDialog : public ::testing::Test {
 protected:
  // With PATH reduced to the test's own directory, a zenity or kdialog installed on the machine
  // can't be found, and the emptied bus address keeps a real portal out of reach.
  void SetUp() override {
    ASSERT_TRUE(platform::SetEnv("PATH", bin.path()));
    ASSERT_TRUE(platform::SetEnv("DBUS_SESSION_BUS_ADDRESS", ""));
  }
  // Works through the values captured at construction. A variable that had none is passed to
  // SetEnv as an empty string.
  void TearDown() override {
    for (const auto& [name, value] : saved) EXPECT_TRUE(platform::SetEnv(name, value.value_or("")));
  }

  // A stand-in helper on PATH that records its arguments (each ended by a NUL) and prints the
  // answer, ending with the status.
  void standIn(const std::string& name, const std::string& answer, int status) {
    // The answer sits in its own file, so newlines and other bytes need no shell quoting. The
    // script finds its files through $0, the path it was started by, and names cat in full because
    // PATH no longer leads to /bin.
    WriteFile(bin / (name + ".answer"), answer);
    WriteFile(bin / name,
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\000' \"$a\"; done > \"$0.args\"\n"
              "/bin/cat \"$0.answer\"\n"
              "exit " +
                  std::to_string(status) + "\n");
    // Without the execute bits the script could not be started as a program.
    ASSERT_EQ(::chmod((bin / name).c_str(), 0755), 0);
  }

  // The arguments the stand-in was given; nothing when it did not run.
  std::optional<std::vector<std::string>> argumentsOf(const std::string& name) {
    // Checking for the file first separates a helper that ran without arguments, whose record is
    // empty, from one that never ran.
    struct stat st {};
    if (::stat((bin / (name + ".args")).c_str(), &st) != 0) return std::nullopt;
    const std::string recorded = ReadFile(bin / (name + ".args"));
    std::vector<std::string> args;
    // Splitting at each NUL keeps empty arguments. A record of "--", NUL, NUL gives "--" from 0 to
    // 2, then an empty string at 3, and stops at 4. The kdialog cases depend on that empty string.
    for (std::size_t start = 0; start < recorded.size();) {
      const std::size_t end = recorded.find('\0', start);
      args.push_back(recorded.substr(start, end - start));
      start = end + 1;
    }
    return args;
  }

  TempDir bin;
  // Initialised when the fixture is constructed, which is before SetUp changes either variable, so
  // these are the values from outside the test.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved = {
      {"PATH", platform::GetEnv("PATH")},
      {"DBUS_SESSION_BUS_ADDRESS", platform::GetEnv("DBUS_SESSION_BUS_ADDRESS")}};
};

// The title starts with dashes to show that it stays a title and isn't taken for options. Multiple
// is set for every mode, so the Save and Folder cases also show that it is dropped there.
FileDialogRequest notesRequest(DialogMode mode) {
  FileDialogRequest request;
  request.mode = mode;
  request.title = "--debug -x";
  request.multiple = true;
  request.filters = {{"Notes", {"*.md", "*.txt"}}, {"All", {"*"}}};
  request.suggestedName = "notes.md";
  return request;
}

struct HelperCase {
  const char* helper;
  FileDialogRequest request;
  std::vector<std::string> arguments;
  std::string answer;
  std::vector<std::string> paths;
};

}  // namespace

TEST_F(DesktopDialog, ZenityOrKdialogIsGivenTheRequestAsArgumentsAndItsLinesAreThePaths) {
  const std::string twoPaths = "/home/u/a b.md\n/home/u/\xC3\xA9t\xC3\xA9 -x.txt\n";
  const std::vector<std::string> twoChosen = {"/home/u/a b.md", "/home/u/\xC3\xA9t\xC3\xA9 -x.txt"};
  // A default request adds no title, filter or multiple argument. The title travels in one
  // argument with its option, while kdialog's start name and filters are positional and follow
  // "--", with an empty start name outside Save. Zenity is told to separate paths by newlines and
  // kdialog to print them separately, so both answers can be split by line.
  const std::vector<HelperCase> cases = {
      {"zenity", FileDialogRequest{}, {"--file-selection"}, "/home/u/a.md\n", {"/home/u/a.md"}},
      {"zenity",
       notesRequest(DialogMode::Open),
       {"--file-selection", "--title=--debug -x", "--multiple", "--separator=\n",
        "--file-filter=Notes | *.md *.txt", "--file-filter=All | *"},
       twoPaths,
       twoChosen},
      {"zenity",
       notesRequest(DialogMode::Save),
       {"--file-selection", "--title=--debug -x", "--save", "--confirm-overwrite",
        "--filename=notes.md", "--file-filter=Notes | *.md *.txt", "--file-filter=All | *"},
       "/home/u/notes.md\n",
       {"/home/u/notes.md"}},
      {"zenity",
       notesRequest(DialogMode::Folder),
       {"--file-selection", "--title=--debug -x", "--directory"},
       "/home/u/dir\n",
       {"/home/u/dir"}},
      {"kdialog", FileDialogRequest{}, {"--getopenfilename", "--", ""}, "/a\n", {"/a"}},
      {"kdialog",
       notesRequest(DialogMode::Open),
       {"--title=--debug -x", "--getopenfilename", "--multiple", "--separate-output", "--", "",
        "Notes (*.md *.txt)\nAll (*)"},
       twoPaths,
       twoChosen},
      {"kdialog",
       notesRequest(DialogMode::Save),
       {"--title=--debug -x", "--getsavefilename", "--", "notes.md", "Notes (*.md *.txt)\nAll (*)"},
       "/home/u/notes.md\n",
       {"/home/u/notes.md"}},
      {"kdialog",
       notesRequest(DialogMode::Folder),
       {"--title=--debug -x", "--getexistingdirectory", "--", ""},
       "/home/u/dir\n",
       {"/home/u/dir"}},
  };
  // Each pass ends by removing the helper and its record. A zenity left behind would answer the
  // kdialog rows, since it is tried first, and an old record could pass for a new run.
  for (const HelperCase& c : cases) {
    SCOPED_TRACE(std::string(c.helper) + " " + c.arguments.front());
    standIn(c.helper, c.answer, 0);
    const auto chosen = platform::ChooseFiles(c.request);
    // The result must hold a value before it is dereferenced below, so a failure stops the test
    // here with its message.
    ASSERT_TRUE(chosen) << chosen.error().Message();
    EXPECT_EQ(*chosen, c.paths);
    EXPECT_EQ(argumentsOf(c.helper), c.arguments);
    ::unlink((bin / c.helper).c_str());
    ::unlink((bin / (std::string(c.helper) + ".args")).c_str());
  }
}

// Both helpers would succeed with different paths, so the result shows which one was used, and the
// missing record shows that kdialog was not even started.
TEST_F(DesktopDialog, ZenityComesBeforeKdialog) {
  standIn("zenity", "/z\n", 0);
  standIn("kdialog", "/k\n", 0);
  const auto chosen = platform::ChooseFiles({});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::vector<std::string>{"/z"});
  EXPECT_EQ(argumentsOf("kdialog"), std::nullopt);
}

TEST_F(DesktopDialog, ACancelledHelperChoosesNothingAndAFailedOneSaysHowItEnded) {
  for (const char* helper : {"zenity", "kdialog"}) {
    SCOPED_TRACE(helper);
    // Status 1 with no output stands for the user's cancel: the call succeeds with an empty list,
    // so callers must tell that apart from an error.
    standIn(helper, "", 1);
    const auto cancelled = platform::ChooseFiles({});
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->empty());

    // Any path printed before a failing status is dropped. Here "/ignored" is discarded and status
    // 5 is named in the message.
    standIn(helper, "/ignored\n", 5);
    const auto failed = platform::ChooseFiles({});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message(),
              "choose: " + std::string(helper) + " ended with exit status 5");
    ::unlink((bin / helper).c_str());
  }
}

TEST_F(DesktopDialog, WithNoDialogAtAllTheCallSaysWhatToInstall) {
  // The fixture's directory holds no helper and the bus address is empty, so every way to a dialog
  // is exhausted.
  const auto none = platform::ChooseFiles(notesRequest(DialogMode::Save));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "choose: no file dialog on this desktop (install zenity)");
}

namespace {

// A line the program wrote on the pipe, without its end.
std::string lineFrom(const platform::Pipe& pipe) {
  // Reading one byte at a time takes nothing beyond the newline from the pipe. End of stream or a
  // read error also ends the loop, so a program that quits early gives an empty or partial line,
  // which callers check.
  std::string line;
  char c = 0;
  while (pipe.Read(&c, 1) == 1 && c != '\n') line += c;
  return line;
}

// A session bus of the test's own, where nothing is started on demand: a name is there only when
// a test's stand-in takes it.
class PrivateBus {
 public:
  // A constructor has no result to return, so a failed start leaves the address empty, and the
  // fixture's SetUp asserts on that.
  PrivateBus(const std::string& daemon, const TempDir& dir) {
    WriteFile(dir / "bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:path=" +
                  (dir / "bus") +
                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                  "<allow own=\"*\"/></policy></busconfig>\n");
    // With --nofork the spawned process is the daemon itself, so terminating it later ends the
    // bus. The address goes to descriptor 1, where it is read back below.
    platform::SpawnOptions options{
        daemon,
        {"dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + (dir / "bus.conf")},
        true};
    auto started = platform::Spawn(options);
    if (!started) return;
    daemon_ = std::move(*started);
    // Blocks until the daemon has printed its address, so clients aren't given one before it
    // exists.
    address_ = lineFrom(daemon_.output);
  }
  // Terminates first and then collects, so the wait has an end. A daemon that did not start is
  // skipped.
  ~PrivateBus() {
    if (!daemon_) return;
    daemon_.Terminate();
    daemon_.Collect();
  }
  const std::string& address() const { return address_; }

 private:
  platform::Process daemon_;
  std::string address_;
};

// The desktop's dialog with a session bus of the test's own.
class DesktopDialogWithBus : public DesktopDialog {
 protected:
  // The order matters: the base SetUp clears the bus address, so the private one must be set after
  // it.
  void SetUp() override {
    ASSERT_FALSE(daemon.empty()) << "dbus-daemon is not installed";
    bus.emplace(daemon, busDir);
    ASSERT_FALSE(bus->address().empty());
    DesktopDialog::SetUp();
    ASSERT_TRUE(platform::SetEnv("DBUS_SESSION_BUS_ADDRESS", bus->address()));
  }

  // Starts the portal stand-in with its behaviour and waits until it holds the portal's name.
  void startPortal(std::vector<std::string> behaviour) {
    std::vector<std::string> argv = {"portal_standin", bus->address(), busDir / "record"};
    argv.insert(argv.end(), behaviour.begin(), behaviour.end());
    auto started = platform::Spawn({PORTAL_STANDIN_BINARY, argv, true});
    ASSERT_TRUE(started) << started.error().Message();
    portal = std::move(*started);
    // Without this wait ChooseFiles could reach the bus before the name is taken and fall through
    // to the helpers.
    ASSERT_EQ(lineFrom(portal.output), "ready");
  }

  std::string recorded() { return ReadFile(busDir / "record"); }

  // Ends the stand-in, which has ended by itself once it answered.
  void stopPortal() {
    if (!portal) return;
    portal.Terminate();
    portal.Collect();
    // Going back to an empty process makes a second call return at once, as happens when TearDown
    // follows a test that already stopped the portal.
    portal = platform::Process();
  }

  void TearDown() override {
    stopPortal();
    DesktopDialog::TearDown();
  }

  // Looked up during construction, while PATH is still the outer one. After SetUp the search would
  // see the test's directory alone.
  const std::string daemon = platform::FindProgram("dbus-daemon");
  // Declared before the bus, so it is destroyed after it and the daemon has ended by then.
  TempDir busDir;
  std::optional<PrivateBus> bus;
  platform::Process portal;
};

struct PortalCase {
  FileDialogRequest request;
  std::vector<std::string> behaviour;
  std::string record;
  std::vector<std::string> paths;
};

}  // namespace

TEST_F(DesktopDialogWithBus, ThePortalIsAskedFirstAndItsAddressesAreThePaths) {
  // This path matches no expected row, so a call that went to the helper would show up at once.
  standIn("zenity", "/not/this\n", 0);
  FileDialogRequest single;
  single.title = "Pick";
  // Options appear in the record when the request sets them: the plain request has neither
  // multiple nor filters, Save adds current_name, and Folder sends directory=true without filters.
  // Returned addresses are percent-decoded, so a%20b.md becomes "a b.md", and a cancel gives an
  // empty list.
  const std::vector<PortalCase> cases = {
      {single,
       {"answer", "file:///home/u/a%20b.md"},
       "OpenFile\nparent=\ntitle=Pick\nhandle_token\n",
       {"/home/u/a b.md"}},
      {notesRequest(DialogMode::Open),
       {"answer", "file:///home/u/%C3%A9t%C3%A9.md", "file:///home/u/b.txt"},
       "OpenFile\nparent=\ntitle=--debug -x\nhandle_token\nmultiple=true\n"
       "filters=Notes:0 *.md,0 *.txt;All:0 *\n",
       {"/home/u/\xC3\xA9t\xC3\xA9.md", "/home/u/b.txt"}},
      {notesRequest(DialogMode::Save),
       {"answer", "file:///home/u/notes.md"},
       "SaveFile\nparent=\ntitle=--debug -x\nhandle_token\n"
       "filters=Notes:0 *.md,0 *.txt;All:0 *\ncurrent_name=notes.md\n",
       {"/home/u/notes.md"}},
      {notesRequest(DialogMode::Folder),
       {"answer", "file:///home/u/dir"},
       "OpenFile\nparent=\ntitle=--debug -x\nhandle_token\ndirectory=true\n",
       {"/home/u/dir"}},
      {single, {"cancel"}, "OpenFile\nparent=\ntitle=Pick\nhandle_token\n", {}},
  };
  for (const PortalCase& c : cases) {
    SCOPED_TRACE(c.record);
    startPortal(c.behaviour);
    const auto chosen = platform::ChooseFiles(c.request);
    ASSERT_TRUE(chosen) << chosen.error().Message();
    EXPECT_EQ(*chosen, c.paths);
    EXPECT_EQ(recorded(), c.record);
    stopPortal();
  }
  EXPECT_EQ(argumentsOf("zenity"), std::nullopt);
}

// A portal that was reached and then failed is reported as such. No helper stands in PATH here, so
// falling through to one could not produce these messages.
TEST_F(DesktopDialogWithBus, APortalThatFailsOrEndsWithoutAnAnswerFailsTheCall) {
  const std::pair<const char*, const char*> cases[] = {
      {"other", "choose: the desktop portal's dialog failed"},
      {"vanish", "choose: the desktop portal ended before the dialog answered"},
  };
  for (const auto& [behaviour, message] : cases) {
    startPortal({behaviour});
    const auto failed = platform::ChooseFiles({});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message(), message);
    stopPortal();
  }
}

TEST_F(DesktopDialogWithBus, ABusWithoutThePortalOrNoBusAtAllFallsThroughToTheHelpers) {
  standIn("zenity", "/home/u/a.md\n", 0);
  // The first address is a live bus on which no one holds the portal's name, the second a socket
  // path where nothing listens. Both must lead to the helper without an error.
  for (const std::string& address : {bus->address(), "unix:path=" + (busDir / "nothing")}) {
    SCOPED_TRACE(address);
    ASSERT_TRUE(platform::SetEnv("DBUS_SESSION_BUS_ADDRESS", address));
    const auto chosen = platform::ChooseFiles({});
    ASSERT_TRUE(chosen) << chosen.error().Message();
    EXPECT_EQ(*chosen, std::vector<std::string>{"/home/u/a.md"});
    // The record is deleted after each pass, so the second match proves that zenity ran again.
    EXPECT_EQ(argumentsOf("zenity"), std::vector<std::string>{"--file-selection"});
    ::unlink((bin / "zenity.args").c_str());
  }
}
