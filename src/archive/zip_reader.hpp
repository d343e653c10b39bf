// Reading a zip archive that lies inside a larger file: its central directory, checked whole
// before anything is served from it, and each entry's bytes, checked against the entry's CRC-32.
// Only what the packer writes is taken: no zip64, no encryption, stored or deflated entries, and
// a deflated entry of at most kLargestDeflated bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace archive {

// Up to `size` bytes of the file from an offset; fewer at its end.
using ReadBytes = std::function<std::string(std::int64_t offset, std::size_t size)>;

// A deflated entry is inflated whole to be served, so it is kept to this size.
constexpr std::uint64_t kLargestDeflated = 8 * 1024 * 1024;

struct Entry {
  std::string name;  // "a/b.txt"; a directory's without its final "/"
  bool isDirectory = false;
  bool deflated = false;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localHeader = 0;  // the offset of its local header in the file
  std::int64_t modifiedSeconds = 0;
};

struct Directory {
  std::vector<Entry> entries;   // in the order of the central directory
  std::uint64_t directory = 0;  // where the central directory begins: entries' data ends here
};

// The directory of the archive that occupies the bytes from `start` to `end` of the file and ends
// with its end-of-directory record, without a comment. A failure says what is wrong: cut short, a
// record out of place, an entry's name that is not a plain relative path, a name twice, a file's
// name that another entry has as a folder above it.
platform::Result<Directory> ReadDirectory(const ReadBytes& read, std::int64_t start,
                                          std::int64_t end);

// Where the entry's bytes begin, read from its local header, which must agree with the directory.
platform::Result<std::uint64_t> DataOffset(const ReadBytes& read, const Directory& directory,
                                           const Entry& entry);

// The whole bytes of an entry, inflated where they are deflated, checked against its CRC-32.
platform::Result<std::string> ReadEntry(const ReadBytes& read, const Entry& entry,
                                        std::uint64_t dataOffset);

// Reads a stored entry's bytes through once, a piece at a time, and checks them against its CRC-32.
platform::Result<> CheckStoredEntry(const ReadBytes& read, const Entry& entry,
                                    std::uint64_t dataOffset);

}  // namespace archive
