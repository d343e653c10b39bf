// What each backend gives the parts of the layer that are written once for both, by topic: each
// is defined in the backend file of its topic, or once for both where its section says so.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/result.hpp"
#include "platform/system.hpp"

namespace platform {

// ---- Output, in <system>_output.cpp.

// Writes all of the text to the process's standard error or output; false when that fails first.
bool WriteToStandardError(std::string_view text);
bool WriteToStandardOutput(std::string_view text);
// Whether standard error or output takes a write of so many bytes at once, without waiting for its
// reader; false where the system cannot tell.
bool StandardErrorTakesNow(std::size_t bytes);
bool StandardOutputTakesNow(std::size_t bytes);

// The broken-down local time of a moment.
std::tm LocalTime(std::time_t seconds);

// ---- Interrupts, in interrupts.cpp for both.

// Hands an interrupt (Ctrl+C, a stop request, the end of the session) to the handler set by
// OnInterrupt, once: later interrupts are ignored. Without a handler the process ends with
// status 130. Returns when the handler has returned.
void DeliverInterrupt();

// ---- The system's errors, in <system>_system.cpp; LastFileFailure in portable.cpp.

// The system's error of the last call that failed on this thread.
SystemError LastSystemError();
// The failure of a step of a file operation ("open", "read"...) on the path, by the system's
// error of the last call that failed: it names "STEP PATH".
Failure LastFileFailure(std::string_view step, const std::string& path);

// The system's error codes of each kind that SystemError tells apart.
struct SystemErrorCodes {
  std::vector<int> notFound, denied, badName, nameTooLong;
};
const SystemErrorCodes& ErrorCodesOfTheSystem();

// ---- Processes, in <system>_processes.cpp; RunAndWait and RunForAnswer in portable.cpp.

// This process's id.
unsigned long CurrentProcessId();

// Whether a process of this id runs now (one the caller may not touch counts).
bool ProcessIsRunning(unsigned long id);

// Starts a helper program with nothing captured and waits for it: its exit status, -1 when it
// could not be started.
int RunAndWait(const std::string& program, std::vector<std::string> argv);

// A helper program's exit status and what it wrote on standard output (its errors are dropped).
struct HelperAnswer {
  int status = -1;
  std::string output;
};
// Starts a helper program and waits for it, reading its standard output. A failure names
// "fork/exec PROGRAM", or the read (more than outputLimit bytes ends the helper).
Result<HelperAnswer> RunForAnswer(const std::string& program, std::vector<std::string> argv,
                                  std::size_t outputLimit);

// ---- Files, in <system>_files.cpp; UniqueSuffix in portable.cpp.

// Creates one directory (on POSIX with mode 0700 when private, else 0777, less the umask).
enum class DirectoryCreation { Created, AlreadyThere, Failed };
DirectoryCreation MakeDirectory(const std::string& path, bool privateToUser);

// A new file for writing (and reading back) that must not exist yet, with the access given; an
// empty handle on failure, with the system's error set.
NativeHandle CreateNewFile(const std::string& path, Access access);
// Writes all of the data at the offset; false when the file fails first.
bool WriteAllAt(NativeHandle file, std::string_view data, std::int64_t offset);
// Flushes an open file to disk.
bool FlushToDisk(NativeHandle file);
// Renames a new file over the target and closes it; false with the system's error set.
bool RenameNewFileOver(FileHandle& file, const std::string& path, const std::string& target);
// Gives a new file the access the target has now (on POSIX its permission bits; on Windows a new
// file takes its folder's, as the target did); true when the target is missing.
bool TakeAccessOf(NativeHandle file, const std::string& target);
// Whether the target may be replaced: it is missing, or a file that takes a write as it stands.
bool MayReplace(const std::string& path);

// The path the system gives for an open file or directory; empty when it cannot tell.
std::string PathOfOpenFile(NativeHandle file);

// Removes one file; false when that fails.
bool RemoveFile(const std::string& path);

// A unique suffix for a file name: the process id, a random tag drawn once per process, and a
// counter, each ended by "-" but the last. The tag tells this process's names from those of an
// earlier process that had the same id.
std::string UniqueSuffix();

// ---- The network, in <system>_network.cpp; SplitHostAndPort in portable.cpp.

// The IPv4 address and port a socket is bound to, in host order; false on failure.
bool LocalIpv4Address(NativeSocket socket, std::uint32_t& address, std::uint16_t& port);

// An address text "host:port" split at its last colon: the host text, and the port, or -1 when
// the text after the colon is not a number from 0 to 65535.
struct HostAndPort {
  std::string host;
  int port = -1;
};
HostAndPort SplitHostAndPort(const std::string& address);

// ---- The environment, in portable.cpp.

// The one lock for the process environment: reads, writes, listings and copies for new processes.
std::mutex& EnvironmentLock();

}  // namespace platform
