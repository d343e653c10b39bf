// Content types by file extension and by content.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Content types by extension, the extension with its leading ".".
using ContentTypeTable = std::map<std::string, std::string, std::less<>>;

// What a media type text ("type/subtype; name=value ...") tells, when it parses as one.
struct MediaType {
  std::string_view essence;  // the type and subtype as written
  bool hasCharset = false;
};
std::optional<MediaType> ParseMediaType(std::string_view text);

// Lays the system's registered types over the table: every extension of two or more characters
// that begins with "." and whose type parses takes that type, with "; charset=utf-8" added to a
// "text/" type that names no charset; but the types a page needs to load (.html, .htm, .js, .mjs,
// .css, .json, .wasm, .svg, in any letter case) are never taken from the system.
void LayRegisteredTypes(ContentTypeTable& table,
                        const std::vector<std::pair<std::string, std::string>>& registered);

// The type for a file name's extension (from its last "." on), looked up as written and then with
// its ASCII letters lowered, in the built-in table with the system's registered types laid over it
// at the first call; empty when there is no entry.
std::string_view ContentTypeByExtension(std::string_view fileName);

// The type of content from its first bytes (at most 512 are examined), after the WHATWG MIME
// Sniffing standard: "text/plain; charset=utf-8" for text, "application/octet-stream" when nothing
// matches.
std::string_view SniffContentType(std::string_view head);

}  // namespace http
