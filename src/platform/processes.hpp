// Starting programs, reading their output, ending them and everything they start, and finding
// them as the process would run them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/result.hpp"
#include "platform/system.hpp"

namespace platform {

struct ProgramRunRequest;  // program_run.hpp
struct ProgramExit;

// One end of a pipe to or from a started program, closed when it goes.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(NativeHandle handle) : handle_(handle) {}
  explicit operator bool() const { return static_cast<bool>(handle_); }
  // What the pipe holds, waiting for at least one byte, into the caller's buffer: the number of
  // bytes read, 0 at the pipe's end or on a failure.
  std::size_t Read(char* buffer, std::size_t size) const;
  // Writes all of the data; false when the pipe fails first (its reader has gone).
  bool Write(std::string_view data) const;
  void Close() { handle_.Reset(); }

 private:
  friend class Process;
  friend class ProgramPump;
  FileHandle handle_;
};

struct SpawnOptions {
  std::string program;            // the path to start
  std::vector<std::string> argv;  // argv[0] included
  bool captureStdout = false;     // otherwise the null device
  bool captureStderr = false;     // otherwise the null device
  // The program and everything it starts can be ended together (a process group of its own on
  // POSIX, a job object on Windows).
  bool ownGroup = false;
  // With ownGroup, on Windows: whatever is still in the job when this process ends, however it
  // ends, is ended with it (a job that kills on close). What the program leaves running when it
  // exits stays in its job, held until HangUp decides. POSIX has no such thing.
  bool endsWithLauncher = false;
  // Two more pipes, a private channel: the program reads what is written to `channelIn` on its
  // descriptor 3 and writes what is read from `channelOut` on its descriptor 4 (on Windows, the C
  // runtime's descriptors, handed over in the block its runtime reads at start).
  bool channelPipes = false;
  // With channelPipes, on Windows: an argument of this text followed by the values of the two
  // inherited handles, "READ,WRITE" (the one the program reads, then the one it writes), so that a
  // program started through a wrapper that keeps inherited handles but not the C runtime's
  // descriptor block still finds its channel. Not used on other systems.
  std::string channelHandlesArgument = {};
};

// A started program and the launcher's ends of its pipes. Letting it go neither waits for it nor
// ends it.
class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process() { closeHandles(); }
  explicit operator bool() const { return process_ != kNoHandle; }

  Pipe input;       // a run's standard input, when it is fed
  Pipe output;      // with captureStdout
  Pipe errors;      // with captureStderr
  Pipe channelIn;   // with channelPipes: the launcher's writing end
  Pipe channelOut;  // with channelPipes: the launcher's reading end

  // Reads standard output and error at once, so neither can fill up and stall the program, until
  // both end: what output brought; error bytes are dropped. Fails when a read fails, and stops
  // early and fails once output has brought more than outputLimit bytes; after a failure the
  // program may still be writing, and only ending its group ends it. Closes both.
  Result<std::string> ReadOutputToEnd(std::size_t outputLimit);
  // Waits until the program has exited, keeping its id reserved until Collect, so that ending
  // its group can never reach another process. Safe beside Terminate and EndGroup.
  void WaitForExit() const;
  // The exit status of a program that has exited (128 + signal when a signal ended it); its id
  // is then free for the system to give again. Not at the same time as Terminate.
  int Collect();
  // Asks the program to end, unless it has been collected (SIGTERM on POSIX; Windows has no such
  // request for a program without a window of its own, so it is ended at once there).
  void Terminate() const;
  // Ends at once the program and everything of its group (with ownGroup).
  void EndGroup() const;
  // Waits, at most for the limit, until nothing of its group (with ownGroup) is left running.
  void WaitForGroupToEnd(std::chrono::milliseconds limit) const;
  // The system's id of the program; 0 for none.
  std::int64_t Id() const;

 private:
  friend Result<Process> Spawn(const SpawnOptions& options);
  friend void HangUp(const std::vector<const Process*>& programs, std::chrono::milliseconds grace);
  friend Result<Process> StartProgramRun(const ProgramRunRequest& request);
  friend ProgramExit CollectExit(Process& program);
  friend class ProgramPump;
  void closeHandles();                // the process and job handles where the system has them
  NativeHandle process_ = kNoHandle;  // the process id on POSIX, its handle on Windows
  NativeHandle group_ = kNoHandle;    // the job object on Windows; POSIX uses the process id
  bool collected_ = false;
};

// Starts a program with standard input from the null device and the current environment. A
// failure names "fork/exec PROGRAM", or "pipe" when the pipes could not be made.
Result<Process> Spawn(const SpawnOptions& options);

// Treats programs started with ownGroup as a closed terminal or console treats what it ran. On
// POSIX each group gets SIGHUP, and whatever of the groups still runs after the grace is ended at
// once. On Windows every process of a job that shows a window, shown or hidden, is kept with its
// ancestors and descendants in the job; a program whose window appears within the grace is kept
// the same way. The consoles of the rest are closed, as their user would close them (each program
// in them gets the console's close event), and whatever of it still runs after the grace is ended
// at once. What was kept outlives the job. The jobs of finished programs that left processes
// running (endsWithLauncher) are treated alike. What left its group or job (a session of its own,
// a program started outside the job) is never touched. None of the programs may be collected
// meanwhile, so that their groups' ids stay theirs.
void HangUp(const std::vector<const Process*>& programs, std::chrono::milliseconds grace);

// Finds a program as the process would run it: a name holding a separator is the only candidate;
// any other is looked for in the current directory, then in each directory of PATH. Only files
// that may be executed count. Empty when not found.
std::string FindProgram(const std::string& name);

// Whether the browser's sandbox refuses to run as this user: the effective user is root on POSIX.
// Never on Windows, where Chromium runs sandboxed for administrators as well.
bool RunningAsAdministrator();

}  // namespace platform
