/*
 * Starts one Xvfb for the test program and runs xdotool against it to find and close windows.
 * SetUp stores the display name that TestDisplay hands out, and RunOnDisplay puts it in front of
 * each command. The name is empty until SetUp has run, so call these functions from within tests.
 */
#include "e2e/virtual_display.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>

#include "support/launcher.hpp"

namespace {

class VirtualDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_.emplace("/usr/bin/Xvfb",
                  std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-screen", "0",
                                           "1280x1024x24", "-nolisten", "tcp"},
                  "/", std::map<std::string, std::string>{});
    ::close(fds[1]);
    // The parent's write end is closed by now, so if Xvfb exits early the read ends and number
    // stays empty instead of blocking.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display = ":" + number;
  }
  void TearDown() override {
    ::kill(xvfb_->pid(), SIGTERM);
    xvfb_->WaitExit(std::chrono::seconds(5));
  }
  static inline std::string display;

 private:
  std::optional<ChildProcess> xvfb_;
};

// GoogleTest takes ownership of the object and calls SetUp before the first test.
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new VirtualDisplay);

}  // namespace

const std::string& TestDisplay() {
  return VirtualDisplay::display;
}

std::string RunOnDisplay(const std::string& command) {
  std::string output;
  // The assignment reaches only the first program of a pipeline.
  FILE* pipe = ::popen(("DISPLAY=" + TestDisplay() + " " + command).c_str(), "r");
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  if (pipe) ::pclose(pipe);
  return output;
}

std::string AppWindow() {
  std::string id;
  // Each search starts a shell and two programs: a pause between searches leaves the machine to
  // the browser.
  WaitUntil(
      [&] {
        id = RunOnDisplay("xdotool search --onlyvisible --classname . 2>/dev/null | head -n 1");
        return !id.empty();
      },
      std::chrono::seconds(60), std::chrono::milliseconds(100));
  return id.substr(0, id.find('\n'));
}

void CloseLikeAUser(const std::string& window) {
  // --sync waits for the focus to arrive; without it the keys could go to another window.
  RunOnDisplay("xdotool windowfocus --sync " + window + " key --clearmodifiers ctrl+w");
}
