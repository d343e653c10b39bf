// Writing a zip archive at the end of a new file, after whatever the file holds already: offsets
// count from the file's start, so the file is a zip archive as it stands (what `unzip -l` lists).
#pragma once

#include <functional>
#include <string>

#include "archive/zip_reader.hpp"
#include "platform/files.hpp"
#include "platform/result.hpp"

namespace archive {

class ZipWriter {
 public:
  // Up to kMostEntries entries; every offset and size below 4 GiB.
  static constexpr std::size_t kMostEntries = 0xFFFF;
  static constexpr std::uint64_t kLargestFile = 0xFFFFFFFE;
  // What an entry of a name and a size adds to the archive at most (its two headers, its name
  // twice, a folder's with its slash, its time twice and its bytes), and what the end adds.
  static std::uint64_t MostBytesOf(std::size_t nameSize, std::uint64_t size);
  static std::uint64_t EndBytes();

  explicit ZipWriter(platform::FileReplacement& out) : out_(out) {}

  // An entry with its name, time, sizes, checksum and compression; its bytes as stored (deflated
  // or not) are appended to the output by `writeBytes`, which must append exactly
  // entry.compressedSize bytes. A folder's entry has no bytes.
  platform::Result<> Add(const Entry& entry, const std::function<platform::Result<>()>& writeBytes);
  // The central directory and the end record; the archive ends where the file then ends.
  platform::Result<> Finish();

 private:
  platform::FileReplacement& out_;
  std::string central_;
  std::size_t count_ = 0;
};

}  // namespace archive
