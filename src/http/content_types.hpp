// Content types by file extension and by content.
#pragma once

#include <string>
#include <string_view>

namespace http {

// The type for a file name's extension (from its last "." on), looked up as written and then with
// its ASCII letters lowered; empty when the table has no entry.
std::string_view ContentTypeByExtension(std::string_view fileName);

// The type of content from its first bytes (at most 512 are examined), after the WHATWG MIME
// Sniffing standard: "text/plain; charset=utf-8" for text, "application/octet-stream" when nothing
// matches.
std::string_view SniffContentType(std::string_view head);

}  // namespace http
