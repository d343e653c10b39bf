// The static-file responder: answers a request from a path of a file source (a folder, or the
// packed archive) with conditional and range requests, content types, index.html for directories
// and directory listings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/file_source.hpp"
#include "http/message.hpp"
#include "platform/platform.hpp"

namespace http {

// True when the decoded URL path, split at "/" and "\", has an element that is exactly "..".
bool ContainsDotDot(std::string_view path);

// The listing page: entries in byte order of their names, directories with "/" appended, each a
// link escaped as a relative URL path and a text escaped for HTML.
std::string ListingPage(std::vector<platform::DirectoryEntry> entries);

// Answers a request for a path of the source (FileSource::PathOf gives it for the request).
void ServeFile(Response& response, const Request& request, const FileSource& source,
               const std::string& filePath);
// The same for a path of the file system.
void ServeFile(Response& response, const Request& request, const std::string& filePath);

}  // namespace http
