// What the Windows files of the platform layer share among themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/win32_text.hpp"

namespace platform {

// Writes all of the text to a file or pipe; false when it fails first.
bool WriteAll(void* handle, std::string_view text);

// The path of a program in the system's own directory, never one found in the current directory.
std::wstring SystemProgram(const wchar_t* name);

// Opens an address in the desktop's default handler through the shell; the system's reason when it
// cannot.
Result<> ShellOpen(const std::string& address);

// How a child starts: the handles it inherits, its standard input, output and error first.
struct ChildStart {
  std::string program;            // the path to start
  std::vector<std::string> argv;  // argv[0] included, quoted for the C runtime or a batch file
  std::vector<void*> inherited;
  // The inherited handles also become the C runtime's descriptors 0, 1, 2, ... in the child.
  bool runtimeDescriptors = false;
  // A block of NUL-ended "NAME=value" entries ended by one more NUL; null: the launcher's own.
  const wchar_t* environment = nullptr;
  std::wstring directory;  // empty: the launcher's
  bool ownGroup = false;   // as SpawnOptions
  bool endsWithLauncher = false;
};
// The started child's process handle and, with ownGroup, its job (null when none could be made).
struct StartedChild {
  void* process = nullptr;
  void* job = nullptr;
};
// Starts the child (a batch file through the command interpreter), in a job of its own with
// ownGroup. A failure names "fork/exec PROGRAM" and the system's reason.
Result<StartedChild> StartChild(const ChildStart& start);

// The jobs of finished programs that left processes running in them: held, with their kill on
// close, until the window's close decides what of them lives on. Each job handle is handed over.
void KeepLeftoverJob(void* job);
std::vector<void*> TakeLeftoverJobs();

// A job's limits: whether it ends what it holds when its last handle closes (with this process,
// however this process ends). A program in it may always ask to start another outside it.
void SetJobLimits(void* job, bool killOnClose);
bool JobKillsOnClose(void* job);
// Closes a job's handle, forgetting its limits.
void CloseJob(void* job);
// The ids of the processes a job holds.
std::vector<unsigned long> ProcessesOfJob(void* job);

}  // namespace platform
