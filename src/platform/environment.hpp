// The process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// Every read, write, listing and copy for a new process goes through one
// lock.
std::optional<std::string> GetEnv(std::string_view name);
// A failure names the operation "setenv".
Result<> SetEnv(std::string_view name, std::string_view value);
std::vector<std::string> ListEnv();
std::string GetEnvOrEmpty(std::string_view name);

// The user's home as HOMEDRIVE and HOMEPATH name it, read afresh at each call (a page may move
// HOMEPATH). HOMEPATH is Windows' name; on POSIX, where it is unset or empty, the home is HOME.
// Empty when nothing names one.
std::string HomePath();

}  // namespace platform
