/*
 * Answers requests from an archive's entries through name maps built once in the constructor. Open
 * looks for a folder first, then in the thread's own memory through Ready, and then either loads
 * the entry whole with entryInMemory or checks a larger stored one and hands out a file handle
 * with an offset. The threads share checked_, which remembers where checked stored entries begin
 * and which entries are damaged. MayBlock reads that state to foresee slow answers, while ReadFile
 * uses neither it nor the caches.
 */
#include "http/archive_source.hpp"

#include <algorithm>
#include <unordered_set>

#include "http/content_types.hpp"
#include "http/small_file_cache.hpp"
#include "http/static_files.hpp"

namespace http {
namespace {

constexpr std::string_view kRoute = "/webapp/";
// Entries up to this size are read whole and kept in memory per thread, up to kMemory bytes.
constexpr std::uint64_t kKeptEntry = 64 * 1024;
constexpr std::size_t kMemory = 4 * 1024 * 1024;
// Inflated entries of any size are shared by every thread, up to this many bytes.
constexpr std::size_t kSharedMemory = 32 * 1024 * 1024;
// Entries up to this size are inflated or checked on the event loop; larger ones away from it, so
// that the loop's other connections are not held meanwhile.
constexpr std::uint64_t kLightWork = 1024 * 1024;
// The state of an entry whose bytes were found damaged.
constexpr std::uint64_t kDamaged = ~std::uint64_t{0};

// Inflated and checked entries of every source, on this thread, by source and entry.
struct KeptEntries {
  // The contents are shared, so emptying the map does not take bytes away from an answer still
  // being sent.
  std::unordered_map<std::uint64_t, std::shared_ptr<const std::string>> entries;
  std::size_t bytes = 0;

  static KeptEntries& ForThisThread() {
    thread_local KeptEntries kept;
    return kept;
  }
  std::shared_ptr<const std::string> Find(std::uint64_t key) const {
    const auto found = entries.find(key);
    return found == entries.end() ? nullptr : found->second;
  }
  // The key must not be present already, or its size would be counted twice. Open meets this by
  // calling only after Ready found nothing on the same thread.
  void Keep(std::uint64_t key, std::shared_ptr<const std::string> contents) {
    if (bytes + contents->size() > kMemory) {
      entries.clear();
      bytes = 0;
    }
    bytes += contents->size();
    entries[key] = std::move(contents);
  }
};

std::uint64_t keyOf(std::uint64_t source, std::size_t index) {
  // The index takes the low 16 bits and must stay below 65536 for keys to be distinct: source 3,
  // entry 5 gives 3 * 65536 + 5 = 196613.
  return source << 16 | index;
}

std::string parentOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

}  // namespace

ArchiveSource::ArchiveSource(platform::FileHandle file, archive::Directory directory,
                             std::string damagedNotice)
    : file_(std::move(file)),
      directory_(std::move(directory)),
      checked_(std::make_unique<std::atomic<std::uint64_t>[]>(directory_.entries.size())),
      inflated_(kSharedMemory),
      damagedNotice_(std::move(damagedNotice)) {
  // Numbers are not reused within the process, because a thread's memory can outlive a source and
  // its leftovers must not answer for a later one.
  static std::atomic<std::uint64_t> sources{0};
  id_ = ++sources;
  // The top folder exists even for an empty archive, and it is where the climb below ends.
  folders_[""];
  for (std::size_t i = 0; i < directory_.entries.size(); ++i) {
    const archive::Entry& entry = directory_.entries[i];
    if (entry.isDirectory)
      folders_[entry.name].modifiedSeconds = entry.modifiedSeconds;
    else
      files_[entry.name] = i;
  }
  // Every folder above an entry is listed in its own parent, named or not, once.
  std::unordered_set<std::string> listed;
  // With "a/b/c.js" as the only entry, the climb lists "c.js" in "a/b", "b" in "a" and "a" in the
  // top folder, creating each folder on the way.
  for (std::size_t i = 0; i < directory_.entries.size(); ++i) {
    std::string name = directory_.entries[i].name;
    bool isDirectory = directory_.entries[i].isDirectory;
    for (;;) {
      const std::string parent = parentOf(name);
      // This must be read before folders_[parent] below creates the parent. A known parent ends
      // the climb: either it was climbed from before, or it is an entry whose own turn lists it.
      const bool known = folders_.contains(parent);
      const std::string leaf = parent.empty() ? name : name.substr(parent.size() + 1);
      if (listed.insert(name).second)
        folders_[parent].children.push_back(
            {leaf, isDirectory ? platform::EntryKind::Directory : platform::EntryKind::File});
      if (parent.empty() || known) break;
      name = parent;
      isDirectory = true;
    }
  }
}

std::string ArchiveSource::read(std::int64_t offset, std::size_t size) const {
  return platform::ReadAt(file_, size, offset);
}

// As a folder's path is joined: without a final "/", so "a.js/" names the file "a.js".
std::string ArchiveSource::PathOf(std::string_view urlPath) const {
  // The route is cut off by length without being compared, so callers must pass paths under it.
  // The minimum keeps a shorter one such as "/webapp" from throwing and makes it the top folder.
  std::string path(urlPath.substr(std::min(urlPath.size(), kRoute.size())));
  if constexpr (platform::kWindowsFileNames) std::replace(path.begin(), path.end(), '\\', '/');
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string ArchiveSource::Child(const std::string& directory, std::string_view name) const {
  return directory.empty() ? std::string(name) : directory + "/" + std::string(name);
}

platform::Result<std::string> ArchiveSource::entryBytes(std::size_t index) const {
  const archive::Entry& entry = directory_.entries[index];
  const auto reader = [this](std::int64_t offset, std::size_t size) { return read(offset, size); };
  // In a ZIP file the data follows a local header of varying length, so where it starts has to be
  // worked out from the file first.
  const platform::Result<std::uint64_t> data = archive::DataOffset(reader, directory_, entry);
  if (!data) return data.error();
  return archive::ReadEntry(reader, entry, *data);
}

bool ArchiveSource::isDamaged(std::size_t index) const {
  return checked_[index].load(std::memory_order_acquire) == kDamaged;
}

platform::Failure ArchiveSource::damaged(std::size_t index, const platform::Failure& why) const {
  // The mark is set whether the data could not be located or failed its check, and later calls
  // then fail without reading.
  checked_[index].store(kDamaged, std::memory_order_release);
  return why;
}

platform::Result<std::shared_ptr<const std::string>> ArchiveSource::entryInMemory(
    std::size_t index) const {
  if (isDamaged(index))
    return platform::Failed(directory_.entries[index].name + ": found damaged before");
  // Two threads may both miss here and load the same entry; that repeats work but gives equal
  // contents.
  if (std::shared_ptr<const std::string> shared = inflated_.Find(index)) return shared;
  platform::Result<std::string> bytes = entryBytes(index);
  if (!bytes) return damaged(index, bytes.error());
  auto contents = std::make_shared<const std::string>(std::move(*bytes));
  // Only inflating is worth saving here, so a stored entry does not take up the shared memory.
  if (directory_.entries[index].deflated) inflated_.Keep(index, contents);
  return contents;
}

// The first call reads through the entry to check it; later ones take the remembered offset. It is
// kept one higher so that 0 can mean unchecked: data at 512 is remembered as 513 and returned as
// 512.
platform::Result<std::uint64_t> ArchiveSource::checkedDataOffset(std::size_t index) const {
  const std::uint64_t known = checked_[index].load(std::memory_order_acquire);
  if (known == kDamaged)
    return platform::Failed(directory_.entries[index].name + ": found damaged before");
  if (known) return known - 1;
  const archive::Entry& entry = directory_.entries[index];
  const auto reader = [this](std::int64_t offset, std::size_t size) { return read(offset, size); };
  const platform::Result<std::uint64_t> data = archive::DataOffset(reader, directory_, entry);
  if (!data) return damaged(index, data.error());
  if (platform::Result<> sound = archive::CheckStoredEntry(reader, entry, *data); !sound)
    return damaged(index, sound.error());
  checked_[index].store(*data + 1, std::memory_order_release);
  return *data;
}

bool ArchiveSource::MayBlock(const std::string& path) const {
  auto found = files_.find(path);
  // A folder is judged by its index page, since that is what will be sent for it.
  if (found == files_.end() && folders_.contains(path))
    found = files_.find(Child(path, "index.html"));
  if (found == files_.end()) return false;
  const std::size_t index = found->second;
  const archive::Entry& entry = directory_.entries[index];
  const std::uint64_t state = checked_[index].load(std::memory_order_acquire);
  // A damaged entry counts as quick because it fails from its mark alone.
  if (entry.size <= kLightWork || state == kDamaged) return false;
  // A stored entry is slow only until its check is done, whereas an inflated one is quick only
  // while the shared memory still holds it.
  return entry.deflated ? !inflated_.Find(index) : state == 0;
}

// Null contents mean the caller must supply a handle and offset. The type may come out empty, and
// callers then judge it from the first 512 bytes.
SourceFile ArchiveSource::fileOf(std::size_t index,
                                 std::shared_ptr<const std::string> contents) const {
  const archive::Entry& entry = directory_.entries[index];
  SourceFile file;
  file.status.kind = platform::EntryKind::File;
  file.status.size = static_cast<std::int64_t>(entry.size);
  file.status.modifiedSeconds = entry.modifiedSeconds;
  file.contents = std::move(contents);
  file.type = ContentTypeByExtension(entry.name);
  file.lastModified = LastModifiedField(entry.modifiedSeconds);
  return file;
}

std::optional<SourceFile> ArchiveSource::Ready(const std::string& path) const {
  const auto found = files_.find(path);
  if (found == files_.end()) return std::nullopt;
  // Only this thread's memory is consulted, with no file access or lock, so an empty result may
  // also mean that the file exists but is not kept yet.
  std::shared_ptr<const std::string> kept =
      KeptEntries::ForThisThread().Find(keyOf(id_, found->second));
  if (!kept) return std::nullopt;
  SourceFile file = fileOf(found->second, kept);
  if (file.type.empty()) file.type = SniffContentType(std::string_view(*kept).substr(0, 512));
  return file;
}

SourceEntry ArchiveSource::Open(const std::string& name) const {
  if (const auto folder = folders_.find(name); folder != folders_.end()) {
    SourceEntry entry;
    entry.isDirectory = true;
    entry.file.status.kind = platform::EntryKind::Directory;
    entry.file.status.modifiedSeconds = folder->second.modifiedSeconds;
    return entry;
  }
  const auto found = files_.find(name);
  if (found == files_.end()) return SourceEntry::Failing(OpenFailure::NotFound);
  SourceEntry opened;
  if (std::optional<SourceFile> ready = Ready(name)) {
    opened.file = std::move(*ready);
    return opened;
  }

  const std::size_t index = found->second;
  const archive::Entry& entry = directory_.entries[index];
  // A deflated entry has to be inflated whatever its size, as its bytes in the file are not those
  // to be sent. A stored one is loaded whole only when small.
  if (entry.deflated || entry.size <= SmallFileCache::kLargestFile) {
    platform::Result<std::shared_ptr<const std::string>> bytes = entryInMemory(index);
    if (!bytes) {
      platform::LogLine("archive: damaged entry: " + bytes.error().Message());
      return SourceEntry::Failing(OpenFailure::Damaged);
    }
    std::shared_ptr<const std::string> contents = std::move(*bytes);
    // With this limit at least 64 entries fit in a thread's 4 MiB before Keep empties it.
    if (contents->size() <= kKeptEntry)
      KeptEntries::ForThisThread().Keep(keyOf(id_, index), contents);
    opened.file = fileOf(index, contents);
    if (opened.file.type.empty())
      opened.file.type = SniffContentType(std::string_view(*contents).substr(0, 512));
    return opened;
  }
  const platform::Result<std::uint64_t> data = checkedDataOffset(index);
  if (!data) {
    platform::LogLine("archive: damaged entry: " + data.error().Message());
    return SourceEntry::Failing(OpenFailure::Damaged);
  }
  // Each answer owns a handle of its own, so closing it leaves file_ open for the others.
  platform::Result<platform::FileHandle> handle = platform::DuplicateFile(file_);
  if (!handle) {
    platform::LogLine("archive: " + handle.error().Message());
    return SourceEntry::Failing(OpenFailure::Other);
  }
  opened.file = fileOf(index, nullptr);
  opened.file.handle = std::move(*handle);
  opened.file.offset = static_cast<std::int64_t>(*data);
  if (opened.file.type.empty()) opened.file.type = SniffContentType(read(opened.file.offset, 512));
  return opened;
}

platform::Result<std::shared_ptr<const std::string>> ArchiveSource::Listing(
    const std::string& name, const platform::FileStatus&) const {
  const auto folder = folders_.find(name);
  // An unknown folder gives a page with no entries rather than a failure.
  if (folder == folders_.end()) return std::make_shared<const std::string>(ListingPage({}));
  return std::make_shared<const std::string>(ListingPage(folder->second.children));
}

platform::Result<std::string> ArchiveSource::ReadFile(const std::string& name) const {
  const auto found = files_.find(name);
  if (found == files_.end()) return platform::Failure("open " + name, "not in the archive");
  return entryBytes(found->second);
}

}  // namespace http
