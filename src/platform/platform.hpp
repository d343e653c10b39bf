// Everything that differs between operating systems, behind one header. The pure text rules of
// both path conventions live in path_rules.hpp and program_rules.hpp so they can be tested
// anywhere.
//
// Every text that crosses this header (paths, file names, environment names and values, program
// arguments, messages) is UTF-8; a backend that speaks another encoding to its system (UTF-16 on
// Windows) converts at its own edge. Handles are owned by move-only types and closed by them; the
// few places that must reach the system's own handle (the HTTP layer's socket) use the native
// types below.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/path_rules.hpp"

namespace platform {

// The system's own handles: descriptors on POSIX; HANDLE (a pointer) and SOCKET on Windows.
#ifdef _WIN32
using NativeHandle = void*;
using NativeSocket = std::uintptr_t;
inline constexpr NativeHandle kNoHandle = nullptr;
inline constexpr NativeSocket kNoSocket = ~std::uintptr_t(0);
#else
using NativeHandle = int;
using NativeSocket = int;
inline constexpr NativeHandle kNoHandle = -1;
inline constexpr NativeSocket kNoSocket = -1;
#endif

// Whether file names follow the Windows rules: letter case folds, trailing dots are dropped,
// device names (CON, NUL, COM1...) and streams ("name:stream") are reached through names, and
// short names ("SHOPPI~1") stand for long ones.
#ifdef _WIN32
inline constexpr bool kWindowsFileNames = true;
#else
inline constexpr bool kWindowsFileNames = false;
#endif

// An operating-system error: its code and the call that failed.
struct SystemError {
  int code = 0;
  bool IsNotFound() const;      // the platform's not-found codes, including "not a directory"
  bool IsDenied() const;        // access refused
  bool IsBadName() const;       // a path the system cannot take as a name (a NUL byte in it)
  bool IsNameTooLong() const;   // a path, or an element of it, longer than the system allows
  std::string Message() const;  // the system's text, first letter lowered
};

// Paths by the native rules of this platform.
std::string JoinPath(std::initializer_list<std::string_view> parts);
std::string DirectoryPart(std::string_view path);

enum class EntryKind { File, Directory, Other };

// What tells one state of a file from another: any change to its bytes, its metadata or the
// file a path names gives a different version.
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedNanoseconds = 0;
  bool operator==(const FileVersion&) const = default;
};

struct FileStatus {
  EntryKind kind = EntryKind::Other;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;  // since the Unix epoch; 0 when unknown
  FileVersion version;
};

// True when the version's last change lies far enough in the past that any later change to the
// file is sure to give it a different version (the system stamps changes with a coarse clock).
bool IsSettled(const FileVersion& version);

// Status of a path, links followed.
std::optional<FileStatus> Stat(const std::string& path, SystemError* error = nullptr);

// False only when the status query fails with a not-found error; every other outcome counts as
// present (an entry of any kind, access denied, an invalid name).
bool Exists(const std::string& path);

std::string CurrentDirectory();  // empty when the query fails
std::string ExecutablePath();    // empty when the query fails
std::string TemporaryDirectory();
// A new, empty directory in the temporary directory named by the prefix and random digits.
std::optional<std::string> MakeTemporaryDirectory(std::string_view prefix);

// Creates a directory and its missing parents (mode 0777 less the umask on POSIX).
void CreateDirectories(const std::string& path);

// Removes a directory tree; the error of the first failure, if any.
std::optional<SystemError> RemoveTree(const std::string& path);

// A log line on standard error: local date and time, a blank, the text, a line end. Lines are
// written whole and in the order they were logged. Control characters in the text are written as
// \xHH.
void LogLine(std::string_view text);
// Log lines of one moment, each stamped as LogLine stamps it, kept together.
void LogLines(std::initializer_list<std::string_view> texts);
// From now on, lines logged on this thread are queued rather than written at once; the first line
// that finds the queue empty calls the function, which arranges for WriteQueuedLogLines to run on
// this thread soon (an event loop posts it behind the work it already has, so that every line of
// that work leaves in one write). A full queue is written at once; a line logged on any thread
// that does not queue writes the queue first.
void QueueLogLinesOnThisThread(std::function<void()> scheduleWrite);
void WriteQueuedLogLines();

// Ends the process with the status and no clean-up, once queued log lines are written.
[[noreturn]] void EndProcess(int status);
// One log line with the message, then the process ends with status 1.
[[noreturn]] void FatalStop(std::string_view message);

// Plain text on standard output, dropped when it cannot be written.
void PrintOut(std::string_view text);

// The process environment. Every read, write, listing and copy for a new process goes through one
// lock.
std::optional<std::string> GetEnv(std::string_view name);
std::optional<SystemError> SetEnv(std::string_view name, std::string_view value);
std::vector<std::string> ListEnv();
std::string GetEnvOrEmpty(std::string_view name);

// Takes over the interrupt and termination signals (Ctrl+C, a stop request; on Windows also the
// console's closing and the end of the user's session) for the rest of the process, and makes a
// write to a peer that has gone fail instead of ending the process; call before any other thread
// starts. Until a handler is set they end the process with
// status 130; then the first one calls the handler and later ones are ignored.
void WatchInterrupts();
void OnInterrupt(std::function<void()> handler);

// Whether the browser's sandbox refuses to run as this user: the effective user is root on POSIX.
// Never on Windows, where Chromium runs sandboxed for administrators as well.
bool RunningAsAdministrator();

// The content types the system registers for file name extensions: each extension as registered
// (with its leading full stop) and its type, as the system gives it. Empty where the system keeps
// no such registry.
std::vector<std::pair<std::string, std::string>> RegisteredContentTypes();

// A listening TCP socket, closed when its owner lets it go; or, when opening failed, why.
class Listener {
 public:
  Listener() = default;
  explicit Listener(NativeSocket handle) : handle_(handle) {}
  Listener(Listener&& other) noexcept
      : error(std::move(other.error)), handle_(std::exchange(other.handle_, kNoSocket)) {}
  Listener& operator=(Listener&& other) noexcept;
  ~Listener();
  explicit operator bool() const { return handle_ != kNoSocket; }
  std::string LocalAddress() const;  // "a.b.c.d:port", empty on failure
  // Hands the socket to a new owner, which closes it.
  NativeSocket Release() { return std::exchange(handle_, kNoSocket); }

  std::string error;  // set when opening failed

 private:
  NativeSocket handle_ = kNoSocket;
};
// A listener on an IPv4 address text "a.b.c.d:port", opened as a server socket is on the system:
// with address reuse on POSIX, without it on Windows (where it would let others bind over it). The
// error text names the operation: "listen tcp ADDR: bind: reason".
Listener ListenTcp(const std::string& address);

// A failed file-system step: its operation word ("open", "read", "write" or "close") and the
// system's error.
struct FileFailure {
  std::string operation;
  SystemError error;
};

// Reads a whole file.
struct FileContent {
  std::string data;  // empty on failure
  std::optional<FileFailure> failure;
};
FileContent ReadFileWhole(const std::string& path);

// Replaces a file's content whole, so a failure never leaves it partly written: the data goes to a
// new file beside the target, named by the prefix and a unique suffix, which is flushed to disk and
// renamed over the target. A target that cannot be opened for writing (a directory, a read-only
// file) fails at "open" and is left alone; on any failure the new file is removed again.
std::optional<FileFailure> ReplaceFile(const std::string& path, std::string_view data,
                                       std::string_view temporaryPrefix);

// The entries of a directory, without "." and "..", in the order the system gives them.
struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;
};
struct DirectoryListing {
  std::vector<DirectoryEntry> entries;
  std::optional<FileFailure> failure;
};
DirectoryListing ListDirectory(const std::string& path);

// An open file, closed when the handle goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(NativeHandle handle) : handle_(handle) {}
  FileHandle(FileHandle&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle();
  NativeHandle get() const { return handle_; }

 private:
  NativeHandle handle_ = kNoHandle;
};

// A file or directory opened for reading, with its status.
struct OpenedFile {
  FileHandle handle;
  FileStatus status;
  std::optional<SystemError> error;
};
OpenedFile OpenForReading(const std::string& path);

// Up to size bytes from an offset of an open file; fewer at its end, none on failure.
std::string ReadAt(const FileHandle& file, std::size_t size, std::int64_t offset);

// Sending on a connected, non-blocking socket of a listener's connection, for the HTTP layer.
// The send flag that tells the system more bytes follow at once, so that small pieces can share a
// segment; 0 where the system has none.
int SendFlagMoreFollows();
// Sends up to `length` bytes of a file from `offset`, straight from the file where the system can.
struct FileSend {
  std::int64_t sent = 0;
  bool wouldBlock = false;  // the socket takes nothing more now; wait until it is writable
  bool failed = false;      // the connection failed, or the file ended early
};
FileSend SendFileBytes(NativeSocket socket, const FileHandle& file, std::int64_t offset,
                       std::int64_t length);

// Child processes.

// One end of a pipe to or from a started program, closed when it goes.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(NativeHandle handle) : handle_(handle) {}
  Pipe(Pipe&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  Pipe& operator=(Pipe&& other) noexcept;
  ~Pipe();
  explicit operator bool() const { return handle_ != kNoHandle; }
  // What the pipe holds, waiting for at least one byte, into the caller's buffer: the number of
  // bytes read, 0 at the pipe's end or on a failure.
  std::size_t Read(char* buffer, std::size_t size) const;
  // Writes all of the data; false when the pipe fails first (its reader has gone).
  bool Write(std::string_view data) const;
  void Close();

 private:
  friend class Process;
  NativeHandle handle_ = kNoHandle;
};

struct SpawnOptions {
  std::string program;            // the path to start
  std::vector<std::string> argv;  // argv[0] included
  bool captureStdout = false;     // otherwise the null device
  bool captureStderr = false;     // otherwise the null device
  // The program and everything it starts can be ended together (a process group of its own on
  // POSIX, a job object on Windows).
  bool ownGroup = false;
  // A private message channel: the program reads what is written to `commands` on its descriptor
  // 3 and writes what is read from `events` on its descriptor 4 (on Windows, the C runtime's
  // descriptors, handed over in the block its runtime reads at start).
  bool devToolsPipe = false;
  // With devToolsPipe, on Windows: an argument of this text followed by the values of the two
  // inherited handles, "READ,WRITE" (the one the program reads, then the one it writes), so that a
  // program started through a wrapper that keeps inherited handles but not the C runtime's
  // descriptor block still finds its channel. Not used on other systems.
  std::string pipeHandlesArgument = {};
};

// What reading a program's output to its end gave.
struct DrainResult {
  bool ok = true;
  bool overflowed = false;  // more than the limit came; reading stopped there
  std::string out;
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

  Pipe output;        // with captureStdout
  Pipe errors;        // with captureStderr
  Pipe commands;      // with devToolsPipe: the launcher's writing end
  Pipe events;        // with devToolsPipe: the launcher's reading end
  std::string error;  // why the start failed

  // Reads standard output and error at once, so neither can fill up and stall the program, until
  // both end; error bytes are dropped. Stops early, not ok and overflowed, once output has brought
  // more than outputLimit bytes. Closes both.
  DrainResult ReadOutputToEnd(std::size_t outputLimit);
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

 private:
  friend Process Spawn(const SpawnOptions& options);
  void closeHandles();                // the process and job handles where the system has them
  NativeHandle process_ = kNoHandle;  // the process id on POSIX, its handle on Windows
  NativeHandle group_ = kNoHandle;    // the job object on Windows; POSIX uses the process id
  bool collected_ = false;
};

// Starts a program with standard input from the null device and the current environment.
Process Spawn(const SpawnOptions& options);

// Makes this process the one that inherits what its programs leave behind (a program that starts a
// session of its own and lets its parent exit), so that EndAdoptedPrograms can reach it. On
// Windows the job objects already hold such programs, and this does nothing.
void AdoptOrphanedPrograms();
// Ends at once every program this process has adopted, with everything each one started, and
// collects them; the programs it started itself are left alone. Nothing on Windows.
void EndAdoptedPrograms();

// Finds a program as the process would run it: a name holding a separator is the only candidate;
// any other is looked for in the current directory, then in each directory of PATH. Only files
// that may be executed count. Empty when not found.
std::string FindProgram(const std::string& name);

// Opens the missing-browser question; true for Yes.
bool AskYesNo(const std::string& caption, const std::string& text);
// Opens an address in the desktop's default handler and waits for the opener to end.
void OpenAddress(const std::string& address);

}  // namespace platform
