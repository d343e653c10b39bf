// The packed archive's directory and entries, read from any bytes: a directory that reads names
// only plain relative paths whose bytes lie inside the archive, and an entry is given only whole
// and matching its checksum.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/compression.hpp"
#include "archive/zip_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  const archive::ReadBytes read = [&file](std::int64_t offset, std::size_t length) {
    if (offset < 0 || static_cast<std::size_t>(offset) > file.size()) return std::string();
    return file.substr(static_cast<std::size_t>(offset), length);
  };
  // The first bytes may stand for the program before the archive.
  const std::int64_t start = size > 0 ? data[0] % 8 : 0;
  const platform::Result<archive::Directory> directory =
      archive::ReadDirectory(read, start, static_cast<std::int64_t>(size));
  if (!directory) return 0;
  for (const archive::Entry& entry : directory->entries) {
    if (entry.name.empty() || entry.name.front() == '/' || entry.name == ".." ||
        entry.name.starts_with("../"))
      std::abort();
    const platform::Result<std::uint64_t> at = archive::DataOffset(read, *directory, entry);
    if (!at) continue;
    if (*at + entry.compressedSize > directory->directory) std::abort();
    const platform::Result<std::string> bytes = archive::ReadEntry(read, entry, *at);
    if (bytes && (bytes->size() != entry.size || archive::Crc32(0, *bytes) != entry.crc))
      std::abort();
  }
  return 0;
}
