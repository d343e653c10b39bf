// The static-file responder: answers a request from a file-system path with conditional and
// range requests, content types, index.html for directories and directory listings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"
#include "platform/platform.hpp"

namespace http {

// True when the decoded URL path, split at "/" and "\", has an element that is exactly "..".
bool ContainsDotDot(std::string_view path);

// The listing page: entries in byte order of their names, directories with "/" appended, each a
// link escaped as a relative URL path and a text escaped for HTML.
std::string ListingPage(std::vector<platform::DirectoryEntry> entries);

void ServeFile(Response& response, const Request& request, const std::string& filePath);

}  // namespace http
