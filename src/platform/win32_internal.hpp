// What the Windows files of the platform layer share among themselves.
#pragma once

#include <string_view>

#include "platform/win32_text.hpp"

namespace platform {

// Writes all of the text to a file or pipe; false when it fails first.
bool WriteAll(void* handle, std::string_view text);

}  // namespace platform
