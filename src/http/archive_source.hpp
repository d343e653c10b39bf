// The web application packed into the launcher's program file, served as its folder would be.
// Entries are read where they lie: a deflated one is inflated whole (they are kept small) into
// memory that every thread shares, a stored one is sent straight from the program file. Every
// entry's bytes are checked against its checksum before they are first served; a damaged entry
// is answered with an error and a log line, never with its bytes, and is not read again.
#pragma once

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

#include "archive/zip_reader.hpp"
#include "http/file_source.hpp"
#include "http/shared_bytes_cache.hpp"

namespace http {

class ArchiveSource final : public FileSource {
 public:
  // The archive's entries are the paths below the web application's folder, which is served
  // under "/webapp/". The file is the one the directory was read from; a damaged entry is
  // answered with the notice.
  ArchiveSource(platform::FileHandle file, archive::Directory directory,
                std::string damagedNotice = "500 Internal Server Error");

  std::string PathOf(std::string_view urlPath) const override;
  std::string Child(const std::string& directory, std::string_view name) const override;
  std::optional<SourceFile> Ready(const std::string& path) const override;
  SourceEntry Open(const std::string& path) const override;
  platform::Result<std::shared_ptr<const std::string>> Listing(
      const std::string& path, const platform::FileStatus& status) const override;

  // Whether answering the path (a folder's: its index page) takes more than a moment: a large
  // entry not yet inflated, or not yet checked. Such requests are answered off the event loops.
  bool MayBlock(const std::string& path) const override;
  std::string_view DamagedNotice() const override { return damagedNotice_; }

  // A file's whole, checked bytes (index.json, say); a failure names the file and what is wrong.
  platform::Result<std::string> ReadFile(const std::string& name) const;

 private:
  struct Folder {
    std::int64_t modifiedSeconds = 0;
    std::vector<platform::DirectoryEntry> children;
  };
  std::string read(std::int64_t offset, std::size_t size) const;
  platform::Result<std::string> entryBytes(std::size_t index) const;
  platform::Result<std::shared_ptr<const std::string>> entryInMemory(std::size_t index) const;
  platform::Result<std::uint64_t> checkedDataOffset(std::size_t index) const;
  SourceFile fileOf(std::size_t index, std::shared_ptr<const std::string> contents) const;
  bool isDamaged(std::size_t index) const;
  platform::Failure damaged(std::size_t index, const platform::Failure& why) const;

  platform::FileHandle file_;
  archive::Directory directory_;
  std::unordered_map<std::string, std::size_t> files_;  // by name, the entry's index
  std::unordered_map<std::string, Folder> folders_;     // by name, "" for the application's own
  // Per entry: 0 until its bytes are checked; then, for one sent from the program file, where they
  // begin + 1; kDamaged once they were found damaged.
  std::unique_ptr<std::atomic<std::uint64_t>[]> checked_;
  mutable SharedBytesCache inflated_;
  std::string damagedNotice_;
  std::uint64_t id_;  // tells this source's entries in the per-thread memory from another's
};

}  // namespace http
