// Base64 (RFC 4648, the standard alphabet with "=" padding), as page script's btoa and atob use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::string Base64Encode(std::string_view bytes);

// The bytes, or none when the text is not base64: a length that is not a multiple of four, a
// character outside the alphabet, or padding anywhere but at the end.
std::optional<std::string> Base64Decode(std::string_view text);
