#include "http/static_files.hpp"

#include <algorithm>
#include <memory>
#include <random>
#include <unordered_map>

#include "http/conditional.hpp"
#include "http/content_types.hpp"
#include "http/ranges.hpp"
#include "http/small_file_cache.hpp"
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

// The Last-Modified field's value, empty when the time is unknown.
std::string lastModifiedField(std::int64_t modified) {
  return HasModificationTime(modified) ? FormatHttpDate(modified) : std::string();
}

void openFailure(Response& response, const platform::SystemError& failure) {
  if (failure.IsNotFound())
    SetError(response, 404, "404 page not found");
  else if (failure.IsDenied())
    SetError(response, 403, "403 Forbidden");
  else if (failure.IsBadName())
    SetError(response, 400, "400 Bad Request");
  else if (failure.IsNameTooLong())
    SetError(response, 414, "414 URI Too Long");
  else
    SetError(response, 500, "500 Internal Server Error");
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

// The listing pages that answers on this thread still hold, by directory: clients that read
// slowly, or not at all, share one page instead of holding a copy each.
struct SharedListing {
  platform::FileVersion version;
  std::weak_ptr<const std::string> page;
};

platform::Result<std::shared_ptr<const std::string>> listingPage(
    const std::string& path, const platform::FileStatus& status) {
  thread_local std::unordered_map<std::string, SharedListing> held;
  std::erase_if(held, [](const auto& entry) { return entry.second.page.expired(); });
  // Only a settled version tells surely that the directory has not changed since.
  const bool settled = platform::IsSettled(status.version);
  if (const auto found = held.find(path);
      settled && found != held.end() && found->second.version == status.version)
    if (auto page = found->second.page.lock()) return page;
  platform::Result<std::vector<platform::DirectoryEntry>> listing = platform::ListDirectory(path);
  if (!listing) return listing.error();
  auto page = std::make_shared<const std::string>(ListingPage(std::move(*listing)));
  if (settled) held[path] = {status.version, page};
  return page;
}

void listDirectory(Response& response, const Request& request, const std::string& path,
                   const platform::FileStatus& status) {
  if (answeredByPreconditions(response, CheckPreconditions(request, status.modifiedSeconds)))
    return;
  platform::Result<std::shared_ptr<const std::string>> page = listingPage(path, status);
  if (!page) {
    // "readdirent" is the step as the launcher has always named it, in the style of the runtime
    // it first ran on: whoever watches its log for this failure keeps finding it.
    platform::LogLine("http: error reading directory: readdirent: " +
                      page.error().system.Message());
    SetError(response, 500, "Error reading directory");
    return;
  }
  if (std::string field = lastModifiedField(status.modifiedSeconds); !field.empty())
    response.Set("Last-Modified", std::move(field));
  response.Set("Content-Type", "text/html; charset=utf-8");
  response.body.clear();
  response.body.push_back({{}, -1, 0, std::move(*page)});
}

// A regular file being served: its bytes in memory, or still in the open file.
struct FileBytes {
  std::shared_ptr<const std::string> contents;  // the whole file, when in memory
  platform::FileHandle handle;
  std::string_view type;     // by the name's extension, else sniffed from the first bytes
  std::string lastModified;  // the field's value, empty when the time is unknown
};

void serveRegularFile(Response& response, const Request& request,
                      const platform::FileStatus& status, FileBytes file) {
  const std::int64_t size = status.size;
  if (!file.lastModified.empty()) response.Set("Last-Modified", std::move(file.lastModified));
  const PreconditionResult check = CheckPreconditions(request, status.modifiedSeconds);
  if (answeredByPreconditions(response, check)) return;

  const std::string_view type = file.type;
  // A body piece of the file's bytes.
  const auto bytes = [&](std::int64_t start, std::int64_t length) -> BodyPiece {
    if (!file.contents) return {{}, start, length};
    return {
        file.contents->substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length))};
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

// Serves an opened regular file; a small one is read whole, kept for later requests when it may
// be, and sent from memory.
void serveOpenedFile(Response& response, const Request& request, platform::OpenedFile opened,
                     const std::string& path) {
  FileBytes file;
  file.handle = std::move(opened.handle);
  if (opened.status.size <= SmallFileCache::kLargestFile) {
    std::string contents =
        platform::ReadAt(file.handle, static_cast<std::size_t>(opened.status.size), 0);
    if (contents.size() == static_cast<std::size_t>(opened.status.size))
      file.contents = std::make_shared<const std::string>(std::move(contents));
  }
  file.type = ContentTypeByExtension(path);
  if (file.type.empty())
    file.type = SniffContentType(file.contents ? std::string_view(*file.contents).substr(0, 512)
                                               : platform::ReadAt(file.handle, 512, 0));
  file.lastModified = lastModifiedField(opened.status.modifiedSeconds);
  if (file.contents)
    SmallFileCache::ForThisThread().Keep(path, opened.status, file.contents, std::string(file.type),
                                         file.lastModified);
  serveRegularFile(response, request, opened.status, std::move(file));
}

// Serves a file the cache holds, when it does.
bool servedFromCache(Response& response, const Request& request, const std::string& path) {
  const CachedFile* cached = SmallFileCache::ForThisThread().Find(path);
  if (!cached) return false;
  serveRegularFile(response, request, cached->status,
                   {cached->contents, {}, cached->contentType, cached->lastModified});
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

void ServeFile(Response& response, const Request& request, const std::string& filePath) {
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
      directoryAsked ? platform::JoinPath({filePath, "index.html"}) : std::string();
  if (servedFromCache(response, request, directoryAsked ? indexPath : filePath)) return;
  platform::Result<platform::OpenedFile> opened = platform::OpenForReading(filePath);
  if (!opened) {
    openFailure(response, opened.error().system);
    return;
  }
  if (opened->status.kind != platform::EntryKind::Directory) {
    serveOpenedFile(response, request, std::move(*opened), filePath);
    return;
  }
  if (urlPath.empty() || urlPath.back() != '/') {
    const size_t slash = urlPath.rfind('/');
    localRedirect(response, request, std::string(urlPath.substr(slash + 1)) + "/");
    return;
  }
  platform::Result<platform::OpenedFile> index = platform::OpenForReading(indexPath);
  if (index && index->status.kind != platform::EntryKind::Directory) {
    serveOpenedFile(response, request, std::move(*index), indexPath);
    return;
  }
  listDirectory(response, request, filePath, opened->status);
}

}  // namespace http
