// Files, directories and paths on POSIX.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/platform.hpp"
#include "platform/posix_internal.hpp"

namespace platform {

bool SystemError::IsNotFound() const {
  return code == ENOENT || code == ENOTDIR;
}
bool SystemError::IsDenied() const {
  return code == EACCES || code == EPERM;
}

std::string SystemError::Message() const {
  char buffer[256];
  std::string text = ::strerror_r(code, buffer, sizeof buffer);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  return JoinPathAs(PathStyle::Posix, std::vector<std::string_view>(parts));
}

std::string DirectoryPart(std::string_view path) {
  return DirectoryPartAs(PathStyle::Posix, path);
}

std::optional<FileStatus> Stat(const std::string& path, SystemError* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (error) error->code = errno;
    return std::nullopt;
  }
  FileStatus status;
  status.kind = S_ISDIR(st.st_mode)   ? EntryKind::Directory
                : S_ISREG(st.st_mode) ? EntryKind::File
                                      : EntryKind::Other;
  status.size = st.st_size;
  status.modifiedSeconds = st.st_mtim.tv_sec;
  return status;
}

bool Exists(const std::string& path) {
  SystemError error;
  return Stat(path, &error).has_value() || !error.IsNotFound();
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

std::optional<std::string> MakeTemporaryDirectory(std::string_view prefix) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = JoinPath(
        {TemporaryDirectory(), std::string(prefix) + std::to_string(random() % 10000000000)});
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

void CreateDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0777);
  }
}

std::optional<SystemError> RemoveTree(const std::string& path) {
  static thread_local int firstError;
  firstError = 0;
  auto removeOne = [](const char* entry, const struct stat*, int, struct FTW*) {
    if (::remove(entry) != 0 && firstError == 0) firstError = errno;
    return 0;
  };
  if (::nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS) != 0 && firstError == 0)
    firstError = errno;
  if (firstError != 0) return SystemError{firstError};
  return std::nullopt;
}

ReadResult ReadWholeFile(const std::string& path) {
  ReadResult result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return result;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    result.data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  result.ok = true;
  return result;
}

}  // namespace platform
