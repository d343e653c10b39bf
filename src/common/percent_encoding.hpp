// Percent-encoding of byte strings, as the URL paths and the stored names use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Writes every byte that keep() rejects as %XX with upper-case hex digits.
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char));

// Decodes %XX escapes (either letter case); with plusAsBlank, "+" becomes a blank. Empty when an
// escape is malformed.
std::optional<std::string> PercentDecode(std::string_view text, bool plusAsBlank);

// Letters and digits.
bool IsAsciiAlphanumeric(unsigned char c);
