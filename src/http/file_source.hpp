// Where the static responder reads from: a folder on disk, or the archive packed into the
// launcher's own program file. The responder's rules (redirects, index pages, listings,
// conditional and range requests) are written once over this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace http {

// Why a path cannot be served, as the responder answers it.
enum class OpenFailure { NotFound, Denied, BadName, NameTooLong, Damaged, Other };

// A regular file ready to serve: its bytes in memory, or at an offset of an open file.
struct SourceFile {
  platform::FileStatus status;                  // its size and modification time
  std::shared_ptr<const std::string> contents;  // the whole file, when in memory
  platform::FileHandle handle;                  // otherwise: the file its bytes lie in
  std::int64_t offset = 0;                      // and where they begin there
  std::string_view type;     // by the name's extension, else sniffed from the first bytes
  std::string lastModified;  // the Last-Modified field's value, empty when the time is unknown
};

// What a path names: a failure, a directory (its status in file.status), or a regular file.
struct SourceEntry {
  std::optional<OpenFailure> failure;
  bool isDirectory = false;
  SourceFile file;

  static SourceEntry Failing(OpenFailure why) {
    SourceEntry entry;
    entry.failure = why;
    return entry;
  }
};

class FileSource {
 public:
  virtual ~FileSource() = default;
  // The source's path for a request's decoded URL path (which begins with "/").
  virtual std::string PathOf(std::string_view urlPath) const = 0;
  // The path of a name in a directory.
  virtual std::string Child(const std::string& directory, std::string_view name) const = 0;
  // A file the source holds ready and knows unchanged, when it does; nothing more is opened then.
  virtual std::optional<SourceFile> Ready(const std::string& path) const = 0;
  virtual SourceEntry Open(const std::string& path) const = 0;
  // Whether answering the path may take long enough to hold up other connections (a large file
  // still to be worked on); such a request is answered away from the event loops.
  virtual bool MayBlock(const std::string& /*path*/) const { return false; }
  // What the answer to a damaged file says (its status is 500).
  virtual std::string_view DamagedNotice() const { return "500 Internal Server Error"; }
  // A directory's listing page (ListingPage), given the status Open gave it.
  virtual platform::Result<std::shared_ptr<const std::string>> Listing(
      const std::string& path, const platform::FileStatus& status) const = 0;
};

// Files under a directory of the file system; small files are kept in memory per thread while
// they stay unchanged.
class FolderSource final : public FileSource {
 public:
  explicit FolderSource(std::string root = {}) : root_(std::move(root)) {}
  std::string PathOf(std::string_view urlPath) const override;
  std::string Child(const std::string& directory, std::string_view name) const override;
  std::optional<SourceFile> Ready(const std::string& path) const override;
  SourceEntry Open(const std::string& path) const override;
  platform::Result<std::shared_ptr<const std::string>> Listing(
      const std::string& path, const platform::FileStatus& status) const override;

 private:
  std::string root_;
};

// The Last-Modified field's value for a modification time, empty when the time is unknown.
std::string LastModifiedField(std::int64_t modifiedSeconds);

}  // namespace http
