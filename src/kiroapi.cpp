// The user file store.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>

#include "index_info.hpp"
#include "kiroapi.hpp"
#include "percent_encoding.hpp"
#include "platform/platform.hpp"

namespace {

// Temporary files of a save start with a byte the name encoding always escapes, so they can never
// be taken for a stored name.
constexpr std::string_view kTemporaryPrefix = "#save-";

bool keptInName(unsigned char c) {
  if (IsAsciiAlphanumeric(c)) return true;
  return std::string_view("-._~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

Failure failure(std::string_view operation, const std::string& path, int error) {
  return {std::string(operation) + " " + path + ": " + platform::SystemError{error}.Message()};
}

std::string temporaryName() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  return std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(counter++) + "-" + std::to_string(random());
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The target must be replaceable by a plain file we may write: not a directory, not read-only.
Outcome checkTarget(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (errno == ENOENT) return std::nullopt;  // a new name; a missing directory shows up next
  return failure("open", path, errno);
}

}  // namespace

std::string EncodeName(std::string_view name) {
  return PercentEncode(name, keptInName);
}

std::optional<std::string> DecodeName(std::string_view encoded) {
  return PercentDecode(encoded, false);
}

std::string GetUserDir() {
  const std::string home = platform::GetEnvOrEmpty("HOMEPATH");
  const std::string appId = EncodeName(GlobalInfo ? GlobalInfo->AppId : std::string());
  return platform::JoinPath({home, ".velmora", appId});
}

std::string GetUserFilename(std::string_view name) {
  return platform::JoinPath({GetUserDir(), EncodeName(name)});
}

Outcome SaveUserFile(std::string_view name, std::string_view value) {
  const std::string dir = GetUserDir();
  if (!platform::Exists(dir)) platform::CreateDirectories(dir);
  const std::string path = GetUserFilename(name);
  if (Outcome refused = checkTarget(path)) return refused;

  const std::string temporary =
      platform::JoinPath({platform::DirectoryPart(path), temporaryName()});
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return failure("open", path, errno);
  Outcome result;
  if (!writeAll(fd, value) || ::fsync(fd) != 0) result = failure("write", path, errno);
  if (::close(fd) != 0 && !result) result = failure("close", path, errno);
  if (!result && ::rename(temporary.c_str(), path.c_str()) != 0)
    result = failure("open", path, errno);
  if (result) ::unlink(temporary.c_str());
  return result;
}

LoadResult LoadUserFile(std::string_view name) {
  const std::string path = GetUserFilename(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, failure("open", path, errno)};
  LoadResult result;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = {{}, failure("read", path, errno)};
      break;
    }
    if (n == 0) break;
    result.text.append(buffer, static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && !result.error) result = {{}, failure("close", path, errno)};
  return result;
}

ListResult EnumUserFiles() {
  const std::string dir = GetUserDir();
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return {std::nullopt, failure("open", dir, errno)};
  std::vector<std::string> onDisk;
  errno = 0;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && name.rfind(kTemporaryPrefix, 0) != 0)
      onDisk.emplace_back(name);
    errno = 0;
  }
  const int readError = errno;
  ::closedir(handle);
  if (readError != 0) return {std::nullopt, failure("read", dir, readError)};
  std::sort(onDisk.begin(), onDisk.end());
  std::vector<std::string> names;
  names.reserve(onDisk.size());
  for (const std::string& name : onDisk) names.push_back(DecodeName(name).value_or(""));
  return {std::move(names), std::nullopt};
}
