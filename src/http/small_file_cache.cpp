#include "http/small_file_cache.hpp"

namespace http {

SmallFileCache& SmallFileCache::ForThisThread() {
  thread_local SmallFileCache cache;
  return cache;
}

const CachedFile* SmallFileCache::Find(const std::string& path) {
  const auto entry = entries_.find(path);
  if (entry == entries_.end()) return nullptr;
  const platform::Result<platform::FileStatus> now = platform::Stat(path);
  if (now && now->kind == platform::EntryKind::File &&
      now->version == entry->second.status.version && now->size == entry->second.status.size)
    return &entry->second;
  bytes_ -= entry->second.contents->size();
  entries_.erase(entry);
  return nullptr;
}

void SmallFileCache::Keep(const std::string& path, const platform::FileStatus& status,
                          std::shared_ptr<const std::string> contents,
                          const std::string& contentType, const std::string& lastModified) {
  if (status.kind != platform::EntryKind::File || status.size > kLargestFile ||
      contents->size() != static_cast<std::size_t>(status.size) ||
      !platform::IsSettled(status.version))
    return;
  if (bytes_ + contents->size() > kCapacity) {
    entries_.clear();
    bytes_ = 0;
  }
  if (const auto old = entries_.find(path); old != entries_.end())
    bytes_ -= old->second.contents->size();
  bytes_ += contents->size();
  entries_.insert_or_assign(path,
                            CachedFile{status, std::move(contents), contentType, lastModified});
}

}  // namespace http
