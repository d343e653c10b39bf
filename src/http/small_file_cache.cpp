#include "http/small_file_cache.hpp"

namespace http {

SmallFileCache& SmallFileCache::ForThisThread() {
  thread_local SmallFileCache cache;
  return cache;
}

const CachedFile* SmallFileCache::Find(const std::string& path) {
  const auto entry = entries_.find(path);
  if (entry == entries_.end()) return nullptr;
  const std::optional<platform::FileStatus> now = platform::Stat(path);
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
  const std::size_t size = contents->size();
  CachedFile file{status, std::move(contents), contentType, lastModified};
  const auto [entry, added] = entries_.try_emplace(path, file);
  if (!added) {
    bytes_ -= entry->second.contents->size();
    entry->second = std::move(file);
  }
  bytes_ += size;
}

}  // namespace http
