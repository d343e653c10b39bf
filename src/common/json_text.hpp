// The system's JSON output for texts: safe to embed in HTML and in script, and total over byte
// strings (a byte that is not part of valid UTF-8 is written as \ufffd).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Appends the text as a JSON string: \" \\ \n \r \t, \u00xx for other control bytes, \u003c,
// \u003e, \u0026, \u2028, \u2029, and \ufffd once per invalid byte; every other byte unchanged.
void AppendJsonString(std::string& out, std::string_view text);
std::string JsonString(std::string_view text);
// The size of the text as a JSON string, without writing it.
std::size_t JsonStringSize(std::string_view text);
std::string JsonStringArray(const std::vector<std::string>& texts);
