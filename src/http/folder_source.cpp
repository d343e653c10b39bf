/*
 * Opens files and directories under one root and renders directory listings. PathOf turns a URL
 * path into a platform path; Ready then answers from this thread's small-file cache, while Open
 * goes to the disk, reads small files whole and puts them into that same cache. Listing builds a
 * directory's page and shares it with answers that still hold it. The cache and the table of
 * listings are kept per thread, so no lock is taken for them here.
 */
#include <unordered_map>

#include "http/conditional.hpp"
#include "http/content_types.hpp"
#include "http/file_source.hpp"
#include "http/small_file_cache.hpp"
#include "http/static_files.hpp"

namespace http {
namespace {

// The tests run in order and the first that holds decides; an error that fits none of them becomes
// Other.
OpenFailure failureOf(const platform::SystemError& error) {
  if (error.IsNotFound()) return OpenFailure::NotFound;
  if (error.IsDenied()) return OpenFailure::Denied;
  if (error.IsBadName()) return OpenFailure::BadName;
  if (error.IsNameTooLong()) return OpenFailure::NameTooLong;
  return OpenFailure::Other;
}

// The listing pages that answers on this thread still hold, by directory: clients that read
// slowly, or not at all, share one page instead of holding a copy each.
struct SharedListing {
  platform::FileVersion version;
  // Weak, so that the table keeps no page alive: a page goes with the last answer that holds it.
  std::weak_ptr<const std::string> page;
};

}  // namespace

std::string LastModifiedField(std::int64_t modifiedSeconds) {
  return HasModificationTime(modifiedSeconds) ? FormatHttpDate(modifiedSeconds) : std::string();
}

std::string FolderSource::PathOf(std::string_view urlPath) const {
  // Drops the first character, the leading "/", so "/a/b.txt" joins root_ with "a/b.txt". The path
  // must not be empty, since substr(1) of an empty view throws.
  return platform::JoinPath({root_, urlPath.substr(1)});
}

std::string FolderSource::Child(const std::string& directory, std::string_view name) const {
  return platform::JoinPath({directory, name});
}

std::optional<SourceFile> FolderSource::Ready(const std::string& path) const {
  const CachedFile* cached = SmallFileCache::ForThisThread().Find(path);
  // A miss says nothing about whether the file exists; only Open can tell.
  if (!cached) return std::nullopt;
  return SourceFile{cached->status,      cached->contents,    {}, 0,
                    cached->contentType, cached->lastModified};
}

// A small file is read whole, and kept for later requests when it may be.
SourceEntry FolderSource::Open(const std::string& path) const {
  platform::Result<platform::OpenedFile> opened = platform::OpenForReading(path);
  if (!opened) return SourceEntry::Failing(failureOf(opened.error().system));
  SourceEntry entry;
  entry.file.status = opened->status;
  // A directory leaves with its status alone: no handle is passed on, and neither contents nor
  // type is worked out.
  if (opened->status.kind == platform::EntryKind::Directory) {
    entry.isDirectory = true;
    return entry;
  }
  SourceFile& file = entry.file;
  file.handle = std::move(opened->handle);
  if (opened->status.size <= SmallFileCache::kLargestFile) {
    std::string contents =
        platform::ReadAt(file.handle, static_cast<std::size_t>(opened->status.size), 0);
    // A short read, as when the file shrank after its status was taken, leaves contents null. The
    // entry then carries only the handle and is not cached.
    if (contents.size() == static_cast<std::size_t>(opened->status.size))
      file.contents = std::make_shared<const std::string>(std::move(contents));
  }
  file.type = ContentTypeByExtension(path);
  // Only when the extension gives no type are the first 512 bytes looked at, from memory if the
  // file was read whole, else from disk.
  if (file.type.empty())
    file.type = SniffContentType(file.contents ? std::string_view(*file.contents).substr(0, 512)
                                               : platform::ReadAt(file.handle, 512, 0));
  file.lastModified = LastModifiedField(opened->status.modifiedSeconds);
  if (file.contents)
    SmallFileCache::ForThisThread().Keep(path, opened->status, file.contents,
                                         std::string(file.type), file.lastModified);
  return entry;
}

platform::Result<std::shared_ptr<const std::string>> FolderSource::Listing(
    const std::string& path, const platform::FileStatus& status) const {
  thread_local std::unordered_map<std::string, SharedListing> held;
  // Sweeping out dead entries on each call keeps the table no larger than the set of pages still
  // in use.
  std::erase_if(held, [](const auto& entry) { return entry.second.page.expired(); });
  // Only a settled version tells surely that the directory has not changed since.
  const bool settled = platform::IsSettled(status.version);
  // The lock() is tested again after the sweep because the last holder may let go of the page in
  // between; the listing is then built anew.
  if (const auto found = held.find(path);
      settled && found != held.end() && found->second.version == status.version)
    if (auto page = found->second.page.lock()) return page;
  platform::Result<std::vector<platform::DirectoryEntry>> listing = platform::ListDirectory(path);
  if (!listing) return listing.error();
  auto page = std::make_shared<const std::string>(ListingPage(std::move(*listing)));
  // Replaces the entry of an older version. Answers holding the older page keep it through their
  // own pointers.
  if (settled) held[path] = {status.version, page};
  return page;
}

}  // namespace http
