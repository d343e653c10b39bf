// What the Windows files of the platform layer share among themselves.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32_text.hpp"

namespace platform {

// Writes all of the text to a file or pipe; false when it fails first.
bool WriteAll(void* handle, std::string_view text);

// The path of a program in the system's own directory, never one found in the current directory.
std::wstring SystemProgram(const wchar_t* name);

}  // namespace platform
