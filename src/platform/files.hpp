// Files and directories: paths by the native rules, status and versions, whole-file reads and
// replacements, listings and open files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/path_rules.hpp"
#include "platform/result.hpp"
#include "platform/system.hpp"

namespace platform {

// Paths by the native rules of this platform.
std::string JoinPath(std::initializer_list<std::string_view> parts);
std::string DirectoryPart(std::string_view path);
// The last element of a path: a file's name without the folders it lies in.
std::string FileNamePart(std::string_view path);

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

// Status of a path, links followed; a failure names the operation "stat PATH".
Result<FileStatus> Stat(const std::string& path);

// False only when the status query fails with a not-found error; every other outcome counts as
// present (an entry of any kind, access denied, an invalid name).
bool Exists(const std::string& path);

std::string CurrentDirectory();  // empty when the query fails
std::string ExecutablePath();    // empty when the query fails
std::string TemporaryDirectory();
// A new, empty directory in the temporary directory named by the prefix and random digits: its
// path.
Result<std::string> MakeTemporaryDirectory(std::string_view prefix);

// Who may reach a new file or directory on POSIX, less the umask: every account (files 0666,
// directories 0777), every account to run it (0777), or its owner alone (files 0600, directories
// 0700). On Windows a new entry takes the rights of the directory it is made in.
enum class Access { Everyone, Executable, OwnerOnly };

// Creates a directory and its missing parents, each with the access given; the first failure to
// create one that was missing.
Result<> CreateDirectories(const std::string& path, Access access = Access::Everyone);

// How far the removal of a tree goes before it gives up: the levels below its top, and the
// entries in all. A profile of the browser's own is a few levels deep; a tree beyond these is not
// one, and what lies past them is left as it is.
inline constexpr std::size_t kDeepestRemovedTree = 64;
inline constexpr std::size_t kMostRemovedEntries = 1'000'000;
struct RemovalLimits {
  std::size_t deepest = kDeepestRemovedTree;
  std::size_t mostEntries = kMostRemovedEntries;
};

// Removes a directory tree (a path that names a file or a link: that alone), each entry relative to
// its directory as opened, never following a link: a link inside goes itself, and what it leads to
// stays, even when a directory is swapped for a link while the removal runs. The walk keeps its
// place off the call stack, so no tree can exhaust it; past a limit it stops with the failure
// "remove PATH: more than N levels deep" or "remove PATH: more than N entries". The first failure,
// if any, though removal goes on past a failure of the system's.
Result<> RemoveTree(const std::string& path, const RemovalLimits& limits = {});

// Whether the path names a directory of the user's own: a directory itself, not a link to one,
// owned by the user the process acts as (on POSIX the effective user) and not writable by any
// other. On Windows, whose temporary directory is the user's own, any directory that is not a
// junction or a link.
bool IsOwnDirectory(const std::string& path);

// RemoveTree for a tree that must be the user's own: one whose top, as opened, is not an own
// directory (IsOwnDirectory) is left alone with the failure "remove PATH: not the user's own".
Result<> RemoveOwnTree(const std::string& path, const RemovalLimits& limits = {});

// The file operations below name a failure by its step and the path: "open PATH", "read PATH",
// "write PATH" or "close PATH".

// Reads a whole file.
Result<std::string> ReadFileWhole(const std::string& path);

// Reads a whole regular file (links followed) of at most maxBytes, without ever waiting to open
// it: an entry of another kind (a FIFO, a device) is refused before it is opened, a directory with
// the system's error for a directory opened as a file, any other with "open PATH: not a regular
// file"; a longer file fails at "read" with the system's "file too large".
Result<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes);

// The path as the system reaches it: absolute (a relative one taken from the current directory),
// without "." and "..", every link followed, and on Windows each part under its long name as the
// disk spells it, without trailing dots and blanks. Of a path whose end does not exist yet (a file
// about to be made), the longest start that exists is resolved and the rest appended, cleaned. A
// part that cannot be looked at fails with the system's reason ("resolve PATH: permission denied").
Result<std::string> ResolvePath(const std::string& path);

// Whether an opened file may be used, told the path the system gives for it as opened, which no
// link or rename made since the path was checked can change.
using OpenedPathCheck = std::function<Result<>(const std::string& openedPath)>;

// ReadRegularFile, never following a link at the path's end (POSIX), and with the check asked
// about the file as opened before a byte is read: its refusal is the failure.
Result<std::string> ReadCheckedFile(const std::string& path, std::size_t maxBytes,
                                    const OpenedPathCheck& check);

// Replaces a file's content whole, so a failure never leaves it partly written: the data goes to a
// new file beside the target, named by the prefix and a unique suffix, which is flushed to disk and
// renamed over the target; the new file has the access given. A target that cannot be opened for
// writing (a directory, a read-only file) fails at "open" and is left alone; on any failure the new
// file is removed again.
Result<> ReplaceFile(const std::string& path, std::string_view data,
                     std::string_view temporaryPrefix, Access access = Access::Everyone);

// ReplaceFile for a file of the user's, with the check asked, before a byte is written, about the
// target as the new file beside it lies: the path the system gives for the new file's folder,
// joined with the target's name. Its refusal is the failure. The new file keeps the target's
// access; a new target gets the system's default.
Result<> ReplaceCheckedFile(const std::string& path, std::string_view data,
                            std::string_view temporaryPrefix, const OpenedPathCheck& check);

// Removes the new files that replacements under the prefix left in a directory because the process
// writing them ended first (stopped, killed, the machine went down); never one that a process
// still running may be writing. A file whose removal fails stays for a later call.
void RemoveAbandonedReplacements(const std::string& directory, std::string_view temporaryPrefix);

// The entries of a directory, without "." and "..", in the order the system gives them.
// Each entry's kind is that of what it leads to, links followed.
struct DirectoryEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;
};
Result<std::vector<DirectoryEntry>> ListDirectory(const std::string& path);

// An open file, closed when the handle goes.
using FileHandle = OwnedHandle<FileHandleTraits>;

// A file or directory opened for reading, with its status; a failure names "open PATH".
struct OpenedFile {
  FileHandle handle;
  FileStatus status;
};
Result<OpenedFile> OpenForReading(const std::string& path);

// Up to size bytes from an offset of an open file; fewer at its end, none on failure.
std::string ReadAt(const FileHandle& file, std::size_t size, std::int64_t offset);

// A new lock file that marks something as in use for as long as this process holds the handle:
// the system lets go of it when the process ends, however it ends. It is never seen unheld while
// the handle lives, not even as it comes into being. Fails ("open PATH") when the path is taken.
Result<FileHandle> CreateHeldLock(const std::string& path);
// Holds the lock file at the path, made when missing and kept when there, for as long as the handle
// lives; the system lets go of it when the process ends, however it ends. Fails with "lock PATH:
// held by another process" while another holds it, else at "open".
Result<FileHandle> HoldLock(const std::string& path);
// Whether the lock file at the path is there and no process holds it any more: whatever held it
// has ended. False while it is held, and when it is missing or cannot be opened (another user's).
bool LockIsAbandoned(const std::string& path);

// A second handle to the same open file, closed on its own; positional reads through either are
// independent. A failure names "dup".
Result<FileHandle> DuplicateFile(const FileHandle& file);

// A new file written a piece at a time under a temporary name beside its target, which takes the
// target's name only at Commit: a replacement dropped before then is removed again, so the target
// is never left half-written. Failures name the step and the target ("open PATH", "write PATH").
class FileReplacement {
 public:
  // Starts the new file with the access given. A target that cannot take a write as it stands (a
  // directory) fails at "open".
  static Result<FileReplacement> Begin(const std::string& path, std::string_view temporaryPrefix,
                                       Access access);
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  ~FileReplacement();

  Result<> Append(std::string_view data);
  // Writes over bytes appended before.
  Result<> WriteAt(std::string_view data, std::int64_t offset);
  std::int64_t Size() const { return size_; }
  // Up to `size` bytes written before, from an offset: what was written, read back to be checked.
  std::string ReadBack(std::int64_t offset, std::size_t size) const;
  // Gives the new file the access the target has, when there is one: a rewritten file is as
  // private, or as runnable, as it was.
  Result<> TakeAccessOfTarget();
  // Flushes the file to disk and renames it over the target.
  Result<> Commit();
  // The path the system gives for the new file as it is open now; empty when it cannot tell.
  std::string OpenedPath() const;

 private:
  FileReplacement(FileHandle file, std::string temporary, std::string target);
  FileHandle file_;
  std::string temporary_, target_;
  std::int64_t size_ = 0;
};

}  // namespace platform
