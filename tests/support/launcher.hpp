// Runs the built launcher (or any program) as a child process with its output in files.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

// Waits until the condition holds, looking every pause; false when it still does not after the
// limit, a plain build's, stretched by Slowdown() in this one.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit,
               std::chrono::milliseconds pause = std::chrono::milliseconds(20));

// Descriptors a child gets as standard output and error in place of files.
struct ChildStreams {
  int out = -1;
  int err = -1;
};

class ChildProcess {
 public:
  // Starts the program in a directory with extra environment variables (an empty value unsets).
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& workingDir, const std::map<std::string, std::string>& env,
               ChildStreams streams = {});
  ~ChildProcess();

  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until standard output or standard error holds the text; false on time-out. Every limit
  // here is a plain build's, stretched by Slowdown() in this one.
  bool WaitForStdout(const std::string& text,
                     std::chrono::seconds limit = std::chrono::seconds(20));
  bool WaitForStderr(const std::string& text,
                     std::chrono::seconds limit = std::chrono::seconds(20));
  // The exit status (128 + signal), or empty when it has not ended within the limit.
  std::optional<int> WaitExit(std::chrono::seconds limit = std::chrono::seconds(20));
  void Kill();
  int pid() const { return pid_; }
  // The id of the process's first child (the launcher's browser), 0 when it has none.
  int FirstChild() const;

 private:
  TempDir outputDir_;
  int pid_ = -1;
  std::optional<int> status_;
};

// The environment with the scripted fake browser as the launcher's browser, unless it names one,
// and a temporary directory and a home of the tests' own.
std::map<std::string, std::string> WithFakeBrowser(std::map<std::string, std::string> env = {});
// The launcher started in a directory with the fake browser.
ChildProcess StartLauncher(const std::string& workingDir,
                           std::map<std::string, std::string> env = {});

// The port from the launcher's "[Server] http://127.0.0.1:PORT" line; 0 when absent in 20 s
// (stretched by Slowdown()).
int ServerPort(ChildProcess& launcher);

// Whether a process (not necessarily a child) has ended, gone or awaiting its reaping, within a
// few seconds. Not stretched: the tests ask it of programs the launcher started, not of a build's
// own, and a check that one goes on running waits the whole time.
bool ProcessEnds(int pid);

// The id of the account nobody, which tests take as a second user of the machine.
constexpr int kNobody = 65534;
// Runs the check in a child process that runs as nobody (ids and group, no other groups), for a
// test run by the administrator; its result, false when the child could not become nobody.
bool AsNobody(const std::function<bool()>& check);

// The most resident memory, in KiB, the launcher may reach under any one batch of calls whose
// results are small, as the README states it.
constexpr long kBatchMemoryBoundKiB = 160 * 1024;
// A process's peak resident memory so far, in KiB; 0 when it cannot be read.
long PeakResidentKiB(int pid);
