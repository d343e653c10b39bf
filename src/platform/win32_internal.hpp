// What the Windows files of the platform layer share among themselves.
#pragma once

#include <mutex>
#include <string_view>

#include "platform/win32_text.hpp"

namespace platform {

// The one lock for the process environment: reads, writes, listings and copies for new processes.
std::mutex& EnvironmentLock();

// Writes all of the text to a file or pipe; false when it fails first.
bool WriteAll(void* handle, std::string_view text);

}  // namespace platform
