/*
 * Turns the bytes of a packed archive into a checked list of entries, then gives out single
 * entries. ReadDirectory works from the end record back to the central directory and refuses the
 * whole archive at the first record that breaks a rule. DataOffset then finds where an entry's
 * bytes begin, and that offset goes to ReadEntry for the whole contents or to CheckStoredEntry for
 * a checksum taken in pieces. No state is kept between calls: bytes come through the caller's read
 * function, and a short answer counts as a failure.
 */
#include "archive/zip_reader.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "archive/compression.hpp"
#include "archive/zip_format.hpp"

namespace archive {
namespace {

using platform::Failed;
using namespace zip;

// A name the archive may hold: a relative path of plain elements.
bool isPlainPath(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    // For the last element slash is npos, and substr cuts the huge count to what is left. "/a" and
    // "a//b" both give an empty element and are refused.
    const std::string_view element = name.substr(start, slash - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The modification time from the extended timestamp field, when the extra fields hold one.
std::optional<std::int64_t> timestampIn(std::string_view extra) {
  while (extra.size() >= 4) {
    const std::uint16_t id = get16(extra, 0);
    const std::size_t length = get16(extra, 2);
    // The loop's condition keeps size() - 4 from wrapping below zero. A field that claims more
    // than is left ends the search, and the MS-DOS time is used instead.
    if (length > extra.size() - 4) return std::nullopt;
    const std::string_view field = extra.substr(4, length);
    // Bit 0 of the flags byte says the modification time is present. It is a signed 32-bit number,
    // so the cast keeps times before 1970 negative.
    if (id == kTimestampField && field.size() >= 5 && (field[0] & 1))
      return static_cast<std::int32_t>(get32(field, 1));
    extra.remove_prefix(4 + length);
  }
  return std::nullopt;
}

// The central record at the front of `rest`, which then moves past it.
platform::Result<Entry> readCentralRecord(std::string_view& rest) {
  // The size is tested first because get32 and get16 do not check bounds.
  if (rest.size() < kCentralHeaderSize || get32(rest, 0) != kCentralHeader)
    return Failed("an entry of the directory is cut short");
  const std::size_t nameLength = get16(rest, 28), extraLength = get16(rest, 30),
                    commentLength = get16(rest, 32);
  const std::size_t total = kCentralHeaderSize + nameLength + extraLength + commentLength;
  if (rest.size() < total) return Failed("an entry of the directory is cut short");
  Entry entry;
  const std::uint16_t flags = get16(rest, 8), method = get16(rest, 10);
  entry.crc = get32(rest, 16);
  entry.compressedSize = get32(rest, 20);
  entry.size = get32(rest, 24);
  entry.localHeader = get32(rest, 42);
  const DosTime dosTime{get16(rest, 12), get16(rest, 14)};
  std::string_view name = rest.substr(kCentralHeaderSize, nameLength);
  const std::string_view extra = rest.substr(kCentralHeaderSize + nameLength, extraLength);
  // Only the view moves on: name and extra still point into the caller's records.
  rest.remove_prefix(total);

  if (flags & kEncrypted) return Failed("an entry is encrypted");
  if (method != kStored && method != kDeflated) return Failed("an entry's compression is unknown");
  entry.deflated = method == kDeflated;
  entry.isDirectory = !name.empty() && name.back() == '/';
  // Without its slash "sub/" becomes "sub", so isPlainPath sees no empty last element and a file
  // called "sub" counts as a duplicate.
  if (entry.isDirectory) name.remove_suffix(1);
  if (!isPlainPath(name)) return Failed("an entry's name is not a plain relative path");
  entry.name = std::string(name);
  if (entry.isDirectory && (entry.size != 0 || entry.compressedSize != 0))
    return Failed("a folder entry " + entry.name + " holds bytes");
  // CheckStoredEntry counts by size while DataOffset checks bounds by compressedSize, so the two
  // must agree.
  if (!entry.deflated && entry.compressedSize != entry.size)
    return Failed("a stored entry's two sizes differ: " + entry.name);
  // Inflate allocates the full size before it reads any data, so this bounds the memory one record
  // can ask for.
  if (entry.deflated && entry.size > kLargestDeflated)
    return Failed("a compressed entry is too large to serve: " + entry.name);
  entry.modifiedSeconds = timestampIn(extra).value_or(UnixSecondsOf(dosTime));
  return entry;
}

}  // namespace

platform::Result<Directory> ReadDirectory(const ReadBytes& read, std::int64_t start,
                                          std::int64_t end) {
  if (start < 0 || end - start < static_cast<std::int64_t>(kEndOfDirectorySize))
    return Failed("the archive is cut short");
  const std::uint64_t endRecord = static_cast<std::uint64_t>(end) - kEndOfDirectorySize;
  const std::string tail = read(static_cast<std::int64_t>(endRecord), kEndOfDirectorySize);
  if (tail.size() != kEndOfDirectorySize) return Failed("the archive is cut short");
  // The comment length at 20 must be 0, which is why the end record can be read at a fixed place
  // instead of searched for.
  if (get32(tail, 0) != kEndOfDirectory || get16(tail, 20) != 0)
    return Failed("the archive's end record is missing");
  const std::size_t count = get16(tail, 10);
  const std::uint64_t size = get32(tail, 12), offset = get32(tail, 16);
  if (get16(tail, 4) != 0 || get16(tail, 6) != 0 || get16(tail, 8) != count)
    return Failed("the archive spans several disks");
  // Offsets count from the start of the file, not of the archive. With start 1000 and end 5000 the
  // end record is at 4978, so a directory of 478 bytes must begin at 4500.
  if (offset < static_cast<std::uint64_t>(start) || offset + size != endRecord)
    return Failed("the archive's directory is out of place");

  const std::string records = read(static_cast<std::int64_t>(offset), size);
  if (records.size() != size) return Failed("the archive is cut short");
  Directory directory;
  directory.directory = offset;
  directory.entries.reserve(count);
  std::unordered_set<std::string_view> names;
  std::string_view rest = records;
  for (std::size_t i = 0; i < count; ++i) {
    platform::Result<Entry> entry = readCentralRecord(rest);
    if (!entry) return entry.error();
    // This is the least room an entry can take; the local header's extra field is not known yet,
    // so DataOffset checks again with it.
    if (entry->localHeader < static_cast<std::uint64_t>(start) ||
        entry->localHeader + kLocalHeaderSize + entry->name.size() + entry->compressedSize > offset)
      return Failed("an entry's bytes lie outside the archive: " + entry->name);
    directory.entries.push_back(std::move(*entry));
  }
  if (!rest.empty()) return Failed("the archive's directory holds more than its entries");
  // The set holds views of the entries' own names, so it is filled only after the last entry has
  // been moved into place.
  for (const Entry& entry : directory.entries)
    if (!names.insert(entry.name).second)
      return Failed("a name is in the archive twice: " + entry.name);
  // A file above another entry would hide it: neither could be reached as the folder it needs.
  std::unordered_set<std::string_view> files;
  for (const Entry& entry : directory.entries)
    if (!entry.isDirectory) files.insert(entry.name);
  // Each parent path is looked up: "a/b/c" tries "a", then "a/b". A file "a" beside "a/b" fails,
  // while a folder entry "a" does not, as it is not in files.
  for (const Entry& entry : directory.entries) {
    const std::string_view name = entry.name;
    for (std::size_t slash = name.find('/'); slash != std::string_view::npos;
         slash = name.find('/', slash + 1))
      if (files.contains(name.substr(0, slash)))
        return Failed("a file of the archive is also a folder: " +
                      std::string(name.substr(0, slash)));
  }
  return directory;
}

platform::Result<std::uint64_t> DataOffset(const ReadBytes& read, const Directory& directory,
                                           const Entry& entry) {
  // The directory's name lost its slash in readCentralRecord, but the local header still carries
  // it.
  const std::string nameInHeader = entry.isDirectory ? entry.name + "/" : entry.name;
  const std::string head =
      read(static_cast<std::int64_t>(entry.localHeader), kLocalHeaderSize + nameInHeader.size());
  if (head.size() != kLocalHeaderSize + nameInHeader.size() || get32(head, 0) != kLocalHeader ||
      get16(head, 8) != (entry.deflated ? kDeflated : kStored) ||
      std::string_view(head).substr(kLocalHeaderSize) != nameInHeader)
    return Failed("the local header of " + entry.name + " does not match the directory");
  // The local extra field may differ in length from the central one, so its own length is read
  // here. A header at 100 with a 5-byte name and 9 extra bytes puts the data at 144.
  const std::uint64_t data = entry.localHeader + head.size() + get16(head, 28);
  if (data + entry.compressedSize > directory.directory)
    return Failed("the bytes of " + entry.name + " lie outside the archive");
  return data;
}

platform::Result<std::string> ReadEntry(const ReadBytes& read, const Entry& entry,
                                        std::uint64_t dataOffset) {
  const std::string stored = read(static_cast<std::int64_t>(dataOffset), entry.compressedSize);
  if (stored.size() != entry.compressedSize) return Failed(entry.name + " is cut short");
  platform::Result<std::string> bytes = stored;
  if (entry.deflated) {
    // Inflate already refuses a stream that does not give exactly entry.size bytes. The checksum
    // below is of the plain bytes, so it serves both kinds of entry.
    bytes = Inflate(stored, entry.size);
    if (!bytes) return Failed(entry.name + ": " + bytes.error().Message());
  }
  if (Crc32(0, *bytes) != entry.crc) return Failed(entry.name + ": the checksum does not match");
  return bytes;
}

// Meant for stored entries only, since a deflated entry's checksum is not that of its bytes in the
// file. Reading in pieces keeps at most 1 MiB in memory: 2.5 MiB takes reads of 1, 1 and 0.5 MiB.
platform::Result<> CheckStoredEntry(const ReadBytes& read, const Entry& entry,
                                    std::uint64_t dataOffset) {
  constexpr std::uint64_t kPiece = 1024 * 1024;
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < entry.size;) {
    const std::size_t want = std::min(kPiece, entry.size - done);
    const std::string piece = read(static_cast<std::int64_t>(dataOffset + done), want);
    if (piece.size() != want) return Failed(entry.name + " is cut short");
    crc = Crc32(crc, piece);
    done += want;
  }
  // An empty entry skips the loop and leaves crc at 0, which is the CRC-32 of no bytes.
  if (crc != entry.crc) return Failed(entry.name + ": the checksum does not match");
  return {};
}

}  // namespace archive
