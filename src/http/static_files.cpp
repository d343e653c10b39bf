#include "http/static_files.hpp"

#include <algorithm>
#include <memory>
#include <random>

#include "http/conditional.hpp"
#include "http/ranges.hpp"
#include "http/url.hpp"
#include "platform/platform.hpp"

namespace http {
namespace {

constexpr std::string_view kIndexPage = "/index.html";

bool isNoControl(unsigned char c) {
  return c >= 0x20 && c != 0x7F;
}

// The target is a decoded name: a control character in it (a line end in a directory's name)
// would split the header, so it goes as %XX.
void localRedirect(Response& response, const Request& request, std::string_view target) {
  std::string location = PercentEncode(target, isNoControl);
  if (!request.rawQuery.empty()) location += "?" + request.rawQuery;
  response.status = 301;
  response.Set("Location", std::move(location));
}

void openFailure(Response& response, OpenFailure failure, const FileSource& source) {
  switch (failure) {
    case OpenFailure::NotFound:
      SetError(response, 404, "404 page not found");
      return;
    case OpenFailure::Denied:
      SetError(response, 403, "403 Forbidden");
      return;
    case OpenFailure::BadName:
      SetError(response, 400, "400 Bad Request");
      return;
    case OpenFailure::NameTooLong:
      SetError(response, 414, "414 URI Too Long");
      return;
    case OpenFailure::Damaged:
      SetError(response, 500, source.DamagedNotice());
      return;
    case OpenFailure::Other:
      SetError(response, 500, "500 Internal Server Error");
      return;
  }
}

// Answers 304 or 412 when a precondition decides, and says so.
bool answeredByPreconditions(Response& response, const PreconditionResult& check) {
  if (check.outcome == Precondition::NotModified) {
    response.status = 304;
    response.Remove("Content-Type");
    response.body.clear();
    return true;
  }
  if (check.outcome == Precondition::PreconditionFailed) {
    response.status = 412;
    response.body.clear();
    return true;
  }
  return false;
}

std::string newBoundary() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  for (int i = 0; i < 30; ++i) boundary.push_back(kHex[random() & 15]);
  return boundary;
}

void listDirectory(Response& response, const Request& request, const FileSource& source,
                   const std::string& path, const platform::FileStatus& status) {
  if (answeredByPreconditions(response, CheckPreconditions(request, status.modifiedSeconds)))
    return;
  platform::Result<std::shared_ptr<const std::string>> page = source.Listing(path, status);
  if (!page) {
    // "readdirent" is the step as the launcher has always named it, in the style of the runtime
    // it first ran on: whoever watches its log for this failure keeps finding it.
    platform::LogLine("http: error reading directory: readdirent: " +
                      page.error().system.Message());
    SetError(response, 500, "Error reading directory");
    return;
  }
  if (std::string field = LastModifiedField(status.modifiedSeconds); !field.empty())
    response.Set("Last-Modified", std::move(field));
  response.Set("Content-Type", "text/html; charset=utf-8");
  response.body.clear();
  response.body.push_back({{}, -1, 0, std::move(*page)});
}

void serveRegularFile(Response& response, const Request& request, SourceFile file) {
  const platform::FileStatus& status = file.status;
  const std::int64_t size = status.size;
  if (!file.lastModified.empty()) response.Set("Last-Modified", std::move(file.lastModified));
  const PreconditionResult check = CheckPreconditions(request, status.modifiedSeconds);
  if (answeredByPreconditions(response, check)) return;

  const std::string_view type = file.type;
  // A body piece of the file's bytes.
  const auto bytes = [&](std::int64_t start, std::int64_t length) -> BodyPiece {
    if (!file.contents) return {{}, file.offset + start, length};
    return {{},
            -1,
            0,
            file.contents,
            static_cast<std::size_t>(start),
            static_cast<std::size_t>(length)};
  };

  const RangeRequest ranges =
      ParseRange(check.rangeApplies ? request.Field("Range") : std::string_view(), size);
  if (ranges.outcome == RangeOutcome::Malformed) {
    SetError(response, 416, "invalid range");
    return;
  }
  if (ranges.outcome == RangeOutcome::Unsatisfiable) {
    SetError(response, 416, "invalid range: failed to overlap");
    response.Set("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  response.body.clear();
  if (ranges.outcome == RangeOutcome::Whole) {
    response.Set("Content-Type", std::string(type));
    response.body.push_back(file.contents ? BodyPiece{{}, -1, 0, file.contents} : bytes(0, size));
  } else if (ranges.ranges.size() == 1) {
    const ByteRange& range = ranges.ranges.front();
    response.status = 206;
    response.Set("Content-Type", std::string(type));
    response.Set("Content-Range", range.ContentRange(size));
    response.body.push_back(bytes(range.start, range.length));
  } else {
    const std::string boundary = newBoundary();
    response.status = 206;
    response.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    bool first = true;
    for (const ByteRange& range : ranges.ranges) {
      std::string partHead = first ? "" : "\r\n";
      partHead += "--" + boundary + "\r\nContent-Range: " + range.ContentRange(size) +
                  "\r\nContent-Type: " + std::string(type) + "\r\n\r\n";
      response.body.push_back({std::move(partHead)});
      response.body.push_back(bytes(range.start, range.length));
      first = false;
    }
    response.body.push_back({"\r\n--" + boundary + "--\r\n"});
  }
  response.Set("Accept-Ranges", "bytes");
  if (!file.contents) response.file = std::move(file.handle);
}

// Serves the file the source holds ready, when it does.
bool servedReady(Response& response, const Request& request, const FileSource& source,
                 const std::string& path) {
  std::optional<SourceFile> ready = source.Ready(path);
  if (!ready) return false;
  serveRegularFile(response, request, std::move(*ready));
  return true;
}

}  // namespace

bool ContainsDotDot(std::string_view path) {
  size_t start = 0;
  for (;;) {
    const size_t end = path.find_first_of("/\\", start);
    if (path.substr(start, end == std::string_view::npos ? end : end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

std::string ListingPage(std::vector<platform::DirectoryEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const platform::DirectoryEntry& a, const platform::DirectoryEntry& b) {
              return a.name < b.name;
            });
  std::string page = "<pre>\n";
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string name =
        entry.kind == platform::EntryKind::Directory ? entry.name + "/" : entry.name;
    page += "<a href=\"" + RelativeLink(name) + "\">" + HtmlEscape(name) + "</a>\n";
  }
  page += "</pre>\n";
  return page;
}

void ServeFile(Response& response, const Request& request, const FileSource& source,
               const std::string& filePath) {
  const std::string_view urlPath = request.path;
  if (ContainsDotDot(urlPath)) {
    SetError(response, 400, "invalid URL path");
    return;
  }
  if (urlPath.size() >= kIndexPage.size() &&
      urlPath.substr(urlPath.size() - kIndexPage.size()) == kIndexPage) {
    localRedirect(response, request, "./");
    return;
  }
  // A directory's index page is looked up first as the file it is: a path that names an index
  // page names a directory.
  const bool directoryAsked = !urlPath.empty() && urlPath.back() == '/';
  const std::string indexPath =
      directoryAsked ? source.Child(filePath, "index.html") : std::string();
  if (servedReady(response, request, source, directoryAsked ? indexPath : filePath)) return;
  SourceEntry opened = source.Open(filePath);
  if (opened.failure) {
    openFailure(response, *opened.failure, source);
    return;
  }
  if (!opened.isDirectory) {
    serveRegularFile(response, request, std::move(opened.file));
    return;
  }
  if (urlPath.empty() || urlPath.back() != '/') {
    const size_t slash = urlPath.rfind('/');
    localRedirect(response, request, std::string(urlPath.substr(slash + 1)) + "/");
    return;
  }
  SourceEntry index = source.Open(indexPath);
  if (!index.failure && !index.isDirectory) {
    serveRegularFile(response, request, std::move(index.file));
    return;
  }
  // An index page that is there but damaged is not replaced by a listing.
  if (index.failure == OpenFailure::Damaged) {
    openFailure(response, *index.failure, source);
    return;
  }
  listDirectory(response, request, source, filePath, opened.file.status);
}

void ServeFile(Response& response, const Request& request, const std::string& filePath) {
  ServeFile(response, request, FolderSource(), filePath);
}

}  // namespace http
