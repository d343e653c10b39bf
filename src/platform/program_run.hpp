// Running a program as a page's run does: its input fed from a text, both outputs read as they
// come, its own directory and variables, and an end that can come early (a stop or a deadline).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/processes.hpp"
#include "platform/result.hpp"

namespace platform {

struct ProgramRunRequest {
  std::string program;            // the path found
  std::vector<std::string> argv;  // argv[0] included
  bool feedsInput = false;        // a pipe to standard input; otherwise the null device
  std::string workingDirectory;   // empty: the launcher's
  // Added to the launcher's environment, or replacing a variable of the same name, for this
  // program only.
  std::vector<std::pair<std::string, std::string>> variables;
};

// Starts the program in a group of its own that ends with the launcher, its outputs on pipes. A
// failure names the step ("chdir DIR", "fork/exec PROGRAM") and the system's reason.
Result<Process> StartProgramRun(const ProgramRunRequest& request);

// The path a found program has for the system: absolute, without "." or "..", links followed (on
// Windows, also its letter case as stored and without trailing dots or blanks). Empty when it
// cannot be resolved.
std::string ResolvedProgramPath(const std::string& path);

enum class OutputStream { Output, Errors };

// How a run ended, as the system tells it: an exit status, or the name of the signal that ended it
// ("SIGKILL"; never on Windows).
struct ProgramExit {
  std::optional<int> code;
  std::string signal;
};
// Waits for the program and collects it.
ProgramExit CollectExit(Process& program);

// A run's ways of being told to stop pumping, from any thread.
class RunControl {
 public:
  RunControl();
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;
  // Ends the pump as soon as it sees it.
  void Stop();
  bool Stopped() const { return stopped_; }
  // Has the pump look again at whether it may read (room for more output has been made).
  void Wake();

 private:
  friend class ProgramPump;
  std::atomic<bool> stopped_{false};
  // What the pump waits on and what a wake-up signals: a pipe's two ends on POSIX, the one event
  // on Windows.
  NativeHandle wakeRead_ = kNoHandle, wakeWrite_ = kNoHandle;
};

struct PumpHandlers {
  // Each piece of output as it arrives.
  std::function<void(OutputStream, std::string_view)> output;
  // Nothing arrived for a moment.
  std::function<void()> quiet;
  // While false, the outputs are not read: the program's writes wait, and only its own.
  std::function<bool()> mayRead;
};

enum class PumpEnd { OutputsEnded, Stopped, TimedOut, Failed };

// Writes the input to the program, closing its standard input once all is written (or the program
// stopped reading), and reads both outputs, until both have ended, the control stops it or the
// deadline passes. Closes the pipes before returning.
class ProgramPump {
 public:
  static PumpEnd Run(Process& program, std::string_view input,
                     std::optional<std::chrono::steady_clock::time_point> deadline,
                     RunControl& control, const PumpHandlers& handlers);
  // Waits, after its outputs have ended, until the program has ended too (OutputsEnded), the
  // control stops it or the deadline passes: a program that closes its outputs and goes on is
  // still held to the run's limits. Leaves the program to be collected.
  static PumpEnd AwaitExit(Process& program,
                           std::optional<std::chrono::steady_clock::time_point> deadline,
                           RunControl& control);
};

}  // namespace platform
