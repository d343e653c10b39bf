// What the POSIX files of the platform layer share among themselves.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace platform {

// The one lock for the process environment: reads, writes, listings and copies for new processes.
std::mutex& EnvironmentLock();

// Writes all of the text; false when the descriptor fails first.
bool WriteAll(int fd, std::string_view text);

// Closes a descriptor; nothing for -1.
void CloseHandle(int handle);

// "STEP: message" for the error of the last failed system call.
std::string LastError(std::string_view step);

}  // namespace platform
