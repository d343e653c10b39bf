// Small files kept in memory, one cache per thread, each entry with the version of the file its
// bytes were read from. A request for a cached file costs one status query: the entry serves only
// while the path names a file of that very version, and only versions that had settled when they
// were read are kept, so bytes that have changed on disk are never served from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http/bounded_entries.hpp"
#include "platform/platform.hpp"

namespace http {

struct CachedFile {
  platform::FileStatus status;
  std::shared_ptr<const std::string> contents;  // shared with the answers that send them
  std::string contentType;
  std::string lastModified;  // the Last-Modified field's value, empty when the time is unknown
};

class SmallFileCache {
 public:
  static constexpr std::int64_t kLargestFile = 16 * 1024;
  static constexpr std::size_t kCapacity = 4 * 1024 * 1024;  // bytes of contents, per thread

  static SmallFileCache& ForThisThread();

  // The entry for the path when the path still names the same, unchanged file; null otherwise.
  const CachedFile* Find(const std::string& path);
  // Keeps a file's whole contents, read after its status was taken, when they may be kept.
  void Keep(const std::string& path, const platform::FileStatus& status,
            std::shared_ptr<const std::string> contents, const std::string& contentType,
            const std::string& lastModified);

 private:
  BoundedEntries<std::string, CachedFile> entries_{kCapacity};
};

}  // namespace http
