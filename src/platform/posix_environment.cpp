// The process environment on POSIX, behind its one lock.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/backend.hpp"
#include "platform/platform.hpp"
#include "platform/posix_internal.hpp"

// Reads, sets and lists the process's variables while holding EnvironmentLock, since the C library
// keeps them in one array that setenv may move. Code elsewhere that touches environ must hold the
// same lock.
extern char** environ;

namespace platform {

std::optional<std::string> GetEnv(std::string_view name) {
  // getenv stops at a NUL, so such a name would silently mean another one.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string key(name);
  std::lock_guard guard(EnvironmentLock());
  const char* value = ::getenv(key.c_str());
  if (!value) return std::nullopt;
  // Copied under the lock, as a later setenv may free the text.
  return std::string(value);
}

Result<> SetEnv(std::string_view name, std::string_view value) {
  if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos)
    return Failure("setenv", SystemError{EINVAL});
  const std::string key(name), text(value);
  std::lock_guard guard(EnvironmentLock());
  if (::setenv(key.c_str(), text.c_str(), 1) != 0) return LastSystemFailure("setenv");
  return {};
}

std::vector<std::string> ListEnv() {
  std::vector<std::string> entries;
  std::lock_guard guard(EnvironmentLock());
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace platform
