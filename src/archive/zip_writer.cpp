/*
 * Appends a zip archive to an output file in one forward pass. Each added entry writes a local
 * header, then its bytes through the caller's callback, and only then is a matching record
 * gathered in memory. Finishing writes those records and the end record after the last entry's
 * data. Finish therefore comes once, after the last Add, and nothing else may append to the output
 * between an entry's offset being taken and its size being checked.
 */
#include "archive/zip_writer.hpp"

#include "archive/zip_format.hpp"

namespace archive {
namespace {

using namespace zip;

constexpr std::uint16_t kVersionNeeded = 20;        // 2.0: folders and deflate
// The high byte names the system that made the entry (3, Unix), the low byte the version: 3 << 8 |
// 20 is 0x0314.
constexpr std::uint16_t kMadeOnUnix = 3 << 8 | 20;  // file modes in the external attributes
constexpr std::uint32_t kFileMode = 0100644, kFolderMode = 040755;
constexpr std::uint32_t kDosFolder = 0x10;

// Nine bytes whatever the time: a two-byte tag, a two-byte length, then the 5 bytes that length
// counts (one of flags, four of time).
std::string timestampField(std::int64_t modified) {
  std::string field;
  put16(field, kTimestampField);
  put16(field, 5);
  field.push_back(1);  // the modification time follows
  put32(field, static_cast<std::uint32_t>(modified));
  return field;
}
const std::size_t kTimestampFieldSize = timestampField(0).size();

// The fields that the local header and the central record share, from the version needed on.
std::string sharedFields(const Entry& entry, std::size_t nameLength, std::size_t extraLength) {
  std::string fields;
  const DosTime dos = DosTimeOf(entry.modifiedSeconds);
  put16(fields, kVersionNeeded);
  put16(fields, kUtf8Names);
  put16(fields, entry.deflated ? kDeflated : kStored);
  put16(fields, dos.time);
  put16(fields, dos.date);
  put32(fields, entry.crc);
  put32(fields, static_cast<std::uint32_t>(entry.compressedSize));
  put32(fields, static_cast<std::uint32_t>(entry.size));
  put16(fields, static_cast<std::uint16_t>(nameLength));
  put16(fields, static_cast<std::uint16_t>(extraLength));
  return fields;
}

}  // namespace

// The 1 allows for a folder's slash, so a file's figure is two bytes too high.
std::uint64_t ZipWriter::MostBytesOf(std::size_t nameSize, std::uint64_t size) {
  return kLocalHeaderSize + kCentralHeaderSize + 2 * (nameSize + 1 + kTimestampFieldSize) + size;
}

std::uint64_t ZipWriter::EndBytes() {
  return kEndOfDirectorySize;
}

platform::Result<> ZipWriter::Add(const Entry& entry,
                                  const std::function<platform::Result<>()>& writeBytes) {
  const std::string name = entry.isDirectory ? entry.name + "/" : entry.name;
  const std::uint64_t offset = static_cast<std::uint64_t>(out_.Size());
  // Checked before anything is written. The count and the name's length each go into 16-bit
  // fields, which larger values would wrap.
  if (count_ == kMostEntries || name.size() > 0xFFFF ||
      offset + kLocalHeaderSize + name.size() + entry.compressedSize > kLargestFile)
    return platform::Failed("the archive would pass the zip format's limits");
  const std::string extra = timestampField(entry.modifiedSeconds);
  const std::string fields = sharedFields(entry, name.size(), extra.size());

  std::string local;
  put32(local, kLocalHeader);
  local += fields + name + extra;
  if (platform::Result<> written = out_.Append(local); !written) return written;
  if (platform::Result<> written = writeBytes(); !written) return written;
  // The local header already states compressedSize, so a different number of bytes would make it
  // false. Failing here also keeps the entry out of the central directory.
  if (static_cast<std::uint64_t>(out_.Size()) != offset + local.size() + entry.compressedSize)
    return platform::Failed("the bytes of " + entry.name + " changed while they were packed");

  put32(central_, kCentralHeader);
  put16(central_, kMadeOnUnix);
  central_ += fields;
  put16(central_, 0);  // comment
  put16(central_, 0);  // disk
  put16(central_, 0);  // internal attributes
  // The Unix mode sits in the upper 16 bits: a folder gets 0x41ED0010, a file 0x81A40000.
  put32(central_, (entry.isDirectory ? kFolderMode << 16 | kDosFolder : kFileMode << 16));
  put32(central_, static_cast<std::uint32_t>(offset));
  central_ += name + extra;
  ++count_;
  return {};
}

platform::Result<> ZipWriter::Finish() {
  // Taken before the append, this is where the central directory will begin.
  const std::uint64_t offset = static_cast<std::uint64_t>(out_.Size());
  if (offset + central_.size() + kEndOfDirectorySize > kLargestFile)
    return platform::Failed("the archive would pass the zip format's limits");
  std::string end;
  put32(end, kEndOfDirectory);
  put16(end, 0);
  put16(end, 0);
  // The count stands twice: the entries on this disk and those in the whole archive, the same for
  // a single file.
  put16(end, static_cast<std::uint16_t>(count_));
  put16(end, static_cast<std::uint16_t>(count_));
  put32(end, static_cast<std::uint32_t>(central_.size()));
  put32(end, static_cast<std::uint32_t>(offset));
  put16(end, 0);  // comment
  return out_.Append(central_ + end);
}

}  // namespace archive
