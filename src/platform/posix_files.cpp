// Files, directories and paths on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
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

Result<> RemoveTree(const std::string& path) {
  static thread_local int firstError;
  firstError = 0;
  if (cutShort(path)) return LastFileFailure("remove", path);
  auto removeOne = [](const char* entry, const struct stat*, int, struct FTW*) {
    if (::remove(entry) != 0 && firstError == 0) firstError = errno;
    return 0;
  };
  if (::nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS) != 0 && firstError == 0)
    firstError = errno;
  if (firstError != 0) return Failure("remove " + path, SystemError{firstError});
  return {};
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

Result<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  if (cutShort(path)) return LastFileFailure("open", path);
  // The kind is known before anything is opened: opening a FIFO waits for a writer, and opening a
  // device may act on it.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LastFileFailure("open", path);
  if (!S_ISREG(st.st_mode)) return notRegular(path, st);
  // The entry may have been replaced since: the open still never waits, and what it opened is
  // looked at again.
  const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return LastFileFailure("open", path);
  if (::fstat(file.get(), &st) != 0) return LastFileFailure("open", path);
  if (!S_ISREG(st.st_mode)) return notRegular(path, st);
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

bool MayReplace(const std::string& path) {
  if (cutShort(path)) return false;
  // The target must take a write as it stands; a missing one is simply new.
  const int target = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (target < 0) return errno == ENOENT;
  ::close(target);
  return true;
}

NativeHandle CreateNewFile(const std::string& path, bool executable) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0777 : 0666);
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

bool LockIsAbandoned(const std::string& path) {
  if (cutShort(path)) return false;
  const FileHandle handle(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  return handle && ::flock(handle.get(), LOCK_EX | LOCK_NB) == 0;
}

bool RemoveFile(const std::string& path) {
  return !cutShort(path) && ::unlink(path.c_str()) == 0;
}

}  // namespace platform
