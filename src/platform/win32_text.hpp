// The Windows backend's edge: UTF-8 above the contract, UTF-16 for the system's W functions.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-16 of a UTF-8 text; each invalid byte becomes U+FFFD.
std::wstring Wide(std::string_view utf8);
// UTF-8 of a UTF-16 text; each unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);

}  // namespace platform
