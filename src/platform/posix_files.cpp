// Files, directories and paths on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/backend.hpp"
#include "platform/platform.hpp"
#include "platform/posix_internal.hpp"

namespace platform {

namespace {

std::int64_t nanosecondsOf(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStatus statusOf(const struct stat& st) {
  FileStatus status;
  status.kind = S_ISDIR(st.st_mode)   ? EntryKind::Directory
                : S_ISREG(st.st_mode) ? EntryKind::File
                                      : EntryKind::Other;
  status.size = st.st_size;
  status.modifiedSeconds = st.st_mtim.tv_sec;
  status.version = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    nanosecondsOf(st.st_mtim), nanosecondsOf(st.st_ctim)};
  return status;
}

// A NUL byte would cut the path short at the system call, which would then act on another file.
// Every file operation here checks its path with this first: such a path fails as invalid, with
// the error the system gives for a name it cannot take.
bool cutShort(const std::string& path) {
  if (path.find('\0') == std::string::npos) return false;
  errno = EINVAL;
  return true;
}

}  // namespace

Result<FileStatus> Stat(const std::string& path) {
  struct stat st {};
  if (cutShort(path)) return LastFileFailure("stat", path);
  if (::stat(path.c_str(), &st) != 0) return LastFileFailure("stat", path);
  return statusOf(st);
}

std::string CurrentDirectory() {
  std::string buffer(4096, '\0');
  if (!::getcwd(buffer.data(), buffer.size())) return {};
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

std::string ExecutablePath() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return {};
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

std::string TemporaryDirectory() {
  const std::string tmp = GetEnvOrEmpty("TMPDIR");
  return tmp.empty() ? "/tmp" : tmp;
}

DirectoryCreation MakeDirectory(const std::string& path, bool privateToUser) {
  if (cutShort(path)) return DirectoryCreation::Failed;
  if (::mkdir(path.c_str(), privateToUser ? 0700 : 0777) == 0) return DirectoryCreation::Created;
  return errno == EEXIST ? DirectoryCreation::AlreadyThere : DirectoryCreation::Failed;
}

namespace {

// A directory that only its owner, the user this process acts as, may change.
bool ownedPrivately(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The open directories of a tree under removal, from its top down to where the walk stands, each
// with its name in the one above. They live on the heap and are closed when the walk ends.
class OpenLevels {
 public:
  ~OpenLevels() {
    while (!levels_.empty()) Leave();
  }
  bool Empty() const { return levels_.empty(); }
  std::size_t Depth() const { return levels_.size(); }
  DIR* Innermost() const { return levels_.back().first; }
  // False, with the system's error set and the descriptor closed, when no stream can be had.
  bool Enter(int fd, std::string name) {
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
      ::close(fd);
      return false;
    }
    levels_.emplace_back(stream, std::move(name));
    return true;
  }
  // Closes the innermost directory: its name in the one above.
  std::string Leave() {
    ::closedir(levels_.back().first);
    std::string name = std::move(levels_.back().second);
    levels_.pop_back();
    return name;
  }

 private:
  std::vector<std::pair<DIR*, std::string>> levels_;
};

int openDirectoryAt(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

// Whether a failed open without following links met something that is not a directory (a link
// among them), which then goes as a file.
bool notADirectory() {
  return errno == ENOTDIR || errno == ELOOP;
}

// Empties the directory open at top, one entry at a time relative to the directory that holds it.
Result<> removeContents(int top, const std::string& path, const RemovalLimits& limits) {
  Result<> first;
  const auto fail = [&first](Failure failure) {
    if (first) first = std::move(failure);
  };
  OpenLevels levels;
  if (!levels.Enter(top, {})) return LastFileFailure("remove", path);
  std::size_t entries = 0;
  while (!levels.Empty()) {
    const int dir = ::dirfd(levels.Innermost());
    errno = 0;
    const dirent* entry = ::readdir(levels.Innermost());
    if (!entry) {
      if (errno != 0) fail(LastFileFailure("remove", path));
      const std::string name = levels.Leave();
      if (!levels.Empty() &&
          ::unlinkat(::dirfd(levels.Innermost()), name.c_str(), AT_REMOVEDIR) != 0)
        fail(LastFileFailure("remove", path));
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (++entries > limits.mostEntries) {
      return Failure("remove " + path,
                     "more than " + std::to_string(limits.mostEntries) + " entries");
    }
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) {
      if (::unlinkat(dir, entry->d_name, 0) == 0) continue;
      // Swapped for a directory since it was listed.
      if (errno != EISDIR && errno != EPERM) {
        fail(LastFileFailure("remove", path));
        continue;
      }
    }
    const int sub = openDirectoryAt(dir, entry->d_name);
    if (sub < 0) {
      if (!(notADirectory() && ::unlinkat(dir, entry->d_name, 0) == 0))
        fail(LastFileFailure("remove", path));
      continue;
    }
    if (levels.Depth() > limits.deepest) {
      ::close(sub);
      return Failure("remove " + path,
                     "more than " + std::to_string(limits.deepest) + " levels deep");
    }
    if (!levels.Enter(sub, std::string(name))) fail(LastFileFailure("remove", path));
  }
  return first;
}

Result<> removeTree(const std::string& path, const RemovalLimits& limits, bool ownOnly) {
  if (cutShort(path)) return LastFileFailure("remove", path);
  // The top is named relative to its parent as the path gives it; from there down nothing is.
  std::string parentPath = path;
  while (parentPath.size() > 1 && parentPath.back() == '/') parentPath.pop_back();
  const size_t slash = parentPath.rfind('/');
  const std::string name = parentPath.substr(slash == std::string::npos ? 0 : slash + 1);
  parentPath.resize(slash == std::string::npos ? 0 : std::max<size_t>(slash, 1));
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;
    return LastFileFailure("remove", path);
  }
  const FileHandle parent(
      ::open(parentPath.empty() ? "." : parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return LastFileFailure("remove", path);
  const int top = openDirectoryAt(parent.get(), name.c_str());
  if (top < 0) {
    if (notADirectory() && !ownOnly && ::unlinkat(parent.get(), name.c_str(), 0) == 0) return {};
    if (notADirectory() && ownOnly) return Failure("remove " + path, "not the user's own");
    return LastFileFailure("remove", path);
  }
  struct stat st {};
  if (ownOnly && (::fstat(top, &st) != 0 || !ownedPrivately(st))) {
    ::close(top);
    return Failure("remove " + path, "not the user's own");
  }
  Result<> removed = removeContents(top, path, limits);
  if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0 && removed)
    removed = LastFileFailure("remove", path);
  return removed;
}

}  // namespace

Result<> RemoveTree(const std::string& path, const RemovalLimits& limits) {
  return removeTree(path, limits, false);
}

Result<> RemoveOwnTree(const std::string& path, const RemovalLimits& limits) {
  return removeTree(path, limits, true);
}

bool IsOwnDirectory(const std::string& path) {
  struct stat st {};
  return !cutShort(path) && ::lstat(path.c_str(), &st) == 0 && ownedPrivately(st);
}

Result<std::string> ReadFileWhole(const std::string& path) {
  if (cutShort(path)) return LastFileFailure("open", path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastFileFailure("open", path);
  Result<std::string> content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      content = LastFileFailure("read", path);
      break;
    }
    if (n == 0) break;
    content->append(buffer, static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && content) content = LastFileFailure("close", path);
  return content;
}

namespace {

Failure notRegular(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return Failure("open " + path, SystemError{EISDIR});
  return Failure("open " + path, "not a regular file");
}

}  // namespace

namespace {

// Reads a regular file, never waiting to open it; links at its end followed unless told. The check,
// when given, is asked about the file as opened before a byte is read.
Result<std::string> readRegular(const std::string& path, std::size_t maxBytes, bool followLast,
                                const OpenedPathCheck* check) {
  if (cutShort(path)) return LastFileFailure("open", path);
  // The kind is known before anything is opened: opening a FIFO waits for a writer, and opening a
  // device may act on it.
  struct stat st {};
  if ((followLast ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
    return LastFileFailure("open", path);
  if (!S_ISREG(st.st_mode)) return notRegular(path, st);
  // The entry may have been replaced since: the open still never waits, and what it opened is
  // looked at again.
  const FileHandle file(::open(
      path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLast ? 0 : O_NOFOLLOW)));
  if (!file) return LastFileFailure("open", path);
  if (::fstat(file.get(), &st) != 0) return LastFileFailure("open", path);
  if (!S_ISREG(st.st_mode)) return notRegular(path, st);
  if (check)
    if (Result<> allowed = (*check)(PathOfOpenFile(file.get())); !allowed) return allowed.error();
  std::string content(static_cast<std::size_t>(std::min<off_t>(st.st_size, maxBytes)) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (filled > maxBytes) return Failure("read " + path, SystemError{EFBIG});
      content.resize(std::min(content.size() * 2, maxBytes + 1));
    }
    const ssize_t n = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastFileFailure("read", path);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  content.resize(filled);
  return content;
}

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  return readRegular(path, maxBytes, true, nullptr);
}

Result<std::string> ReadCheckedFile(const std::string& path, std::size_t maxBytes,
                                    const OpenedPathCheck& check) {
  return readRegular(path, maxBytes, false, &check);
}

std::string PathOfOpenFile(NativeHandle file) {
  // The kernel names what a descriptor is open on, as it lies now.
  const std::string link = "/proc/self/fd/" + std::to_string(file);
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) == target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return target.starts_with('/') ? target : std::string();
}

Result<std::string> ResolvePath(const std::string& path) {
  if (cutShort(path)) return LastFileFailure("resolve", path);
  const std::string absolute =
      path.starts_with('/') ? path : JoinPathAs(PathStyle::Posix, {CurrentDirectory(), path});
  // The longest start that exists, resolved; what follows it does not exist, so holds no link, and
  // is cleaned onto it.
  std::string start = absolute, rest;
  for (;;) {
    if (char* resolved = ::realpath(start.c_str(), nullptr)) {
      std::string out(resolved);
      ::free(resolved);
      return rest.empty() ? out : JoinPathAs(PathStyle::Posix, {out, rest});
    }
    if (errno != ENOENT && errno != ENOTDIR) return LastFileFailure("resolve", path);
    const std::size_t slash = start.find_last_of('/');
    if (slash == std::string::npos || start == "/") return LastFileFailure("resolve", path);
    const std::string last = start.substr(slash + 1);
    rest = rest.empty() ? last : last + "/" + rest;
    start = slash == 0 ? "/" : start.substr(0, slash);
  }
}

bool MayReplace(const std::string& path) {
  if (cutShort(path)) return false;
  // The target must take a write as it stands; a missing one is simply new.
  const int target = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (target < 0) return errno == ENOENT;
  ::close(target);
  return true;
}

bool TakeAccessOf(NativeHandle file, const std::string& target) {
  struct stat status {};
  if (::stat(target.c_str(), &status) != 0) return errno == ENOENT;
  return ::fchmod(file, status.st_mode & 07777) == 0;
}

NativeHandle CreateNewFile(const std::string& path, Access access) {
  const mode_t mode = access == Access::Executable  ? 0777
                      : access == Access::OwnerOnly ? 0600
                                                    : 0666;
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

bool WriteAllAt(NativeHandle file, std::string_view data, std::int64_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(file, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return true;
}

bool FlushToDisk(NativeHandle file) {
  return ::fsync(file) == 0;
}

bool RenameNewFileOver(FileHandle& file, const std::string& path, const std::string& target) {
  if (::close(file.Release()) != 0) return false;
  return ::rename(path.c_str(), target.c_str()) == 0;
}

Result<FileHandle> DuplicateFile(const FileHandle& file) {
  FileHandle copy(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) return LastSystemFailure("dup");
  return copy;
}

Result<std::vector<DirectoryEntry>> ListDirectory(const std::string& path) {
  if (cutShort(path)) return LastFileFailure("open", path);
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return LastFileFailure("open", path);
  Result<std::vector<DirectoryEntry>> listing;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      EntryKind kind = entry->d_type == DT_DIR   ? EntryKind::Directory
                       : entry->d_type == DT_REG ? EntryKind::File
                                                 : EntryKind::Other;
      if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0) kind = statusOf(st).kind;
      }
      listing->push_back({std::string(name), kind});
    }
    errno = 0;
  }
  if (errno != 0) listing = LastFileFailure("read", path);
  ::closedir(dir);
  return listing;
}

Result<OpenedFile> OpenForReading(const std::string& path) {
  if (cutShort(path)) return LastFileFailure("open", path);
  FileHandle handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!handle) return LastFileFailure("open", path);
  struct stat st {};
  if (::fstat(handle.get(), &st) != 0) return LastFileFailure("open", path);
  return OpenedFile{std::move(handle), statusOf(st)};
}

std::string ReadAt(const FileHandle& file, std::size_t size, std::int64_t offset) {
  std::string data(size, '\0');
  ssize_t n;
  do {
    n = ::pread(file.get(), data.data(), data.size(), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  data.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return data;
}

Result<FileHandle> CreateHeldLock(const std::string& path) {
  if (cutShort(path)) return LastFileFailure("open", path);
  // Locked under a name of its own first, then renamed into place.
  const std::string pending = path + ".new";
  FileHandle handle(::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!handle) return LastFileFailure("open", pending);
  if (::flock(handle.get(), LOCK_EX | LOCK_NB) != 0 || ::link(pending.c_str(), path.c_str()) != 0) {
    Result<FileHandle> failure = LastFileFailure("open", path);
    ::unlink(pending.c_str());
    return failure;
  }
  ::unlink(pending.c_str());
  return handle;
}

Result<FileHandle> HoldLock(const std::string& path) {
  if (cutShort(path)) return LastFileFailure("open", path);
  FileHandle handle(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!handle) return LastFileFailure("open", path);
  if (::flock(handle.get(), LOCK_EX | LOCK_NB) == 0) return handle;
  if (errno == EWOULDBLOCK) return Failure("lock " + path, "held by another process");
  return LastFileFailure("lock", path);
}

bool LockIsAbandoned(const std::string& path) {
  if (cutShort(path)) return false;
  const FileHandle handle(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  return handle && ::flock(handle.get(), LOCK_EX | LOCK_NB) == 0;
}

bool RemoveFile(const std::string& path) {
  return !cutShort(path) && ::unlink(path.c_str()) == 0;
}

}  // namespace platform
