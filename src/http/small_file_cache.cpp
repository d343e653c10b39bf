#include "http/small_file_cache.hpp"

namespace http {

SmallFileCache& SmallFileCache::ForThisThread() {
  thread_local SmallFileCache cache;
  return cache;
}

const CachedFile* SmallFileCache::Find(const std::string& path) {
  const CachedFile* entry = entries_.Find(path);
  if (!entry) return nullptr;
  const platform::Result<platform::FileStatus> now = platform::Stat(path);
  if (now && now->kind == platform::EntryKind::File && now->version == entry->status.version &&
      now->size == entry->status.size)
    return entry;
  entries_.Drop(path);
  return nullptr;
}

void SmallFileCache::Keep(const std::string& path, const platform::FileStatus& status,
                          std::shared_ptr<const std::string> contents,
                          const std::string& contentType, const std::string& lastModified) {
  if (status.kind != platform::EntryKind::File || status.size > kLargestFile ||
      contents->size() != static_cast<std::size_t>(status.size) ||
      !platform::IsSettled(status.version))
    return;
  const std::size_t bytes = contents->size();
  entries_.Keep(path, CachedFile{status, std::move(contents), contentType, lastModified}, bytes);
}

}  // namespace http
