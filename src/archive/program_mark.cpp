#include "archive/program_mark.hpp"

#include <algorithm>
#include <cstring>

namespace archive {
namespace {

constexpr std::size_t kTagSize = 16;
constexpr std::size_t kMarkSize = kMarkDigestAt + kMarkDigestSize;
static_assert(kMarkDigestAt == kTagSize + 16);

// The tag, then the start and end as little-endian 64-bit numbers and the digest as a 32-bit one.
// Volatile: the packer changes these bytes in the file, so they are read from the program as it was
// loaded, never folded in. The tag is spelt out only here, so it stands once in the program file.
extern const volatile unsigned char kMark[kMarkSize];
const volatile unsigned char kMark[kMarkSize] = {'V', 'e', 'l', 'm', 'o', 'r', 'a',    '\x01',
                                                 'p', 'a', 'c', 'k', 'e', 'd', '\x02', '\x03'};

std::string markBytes() {
  std::string bytes(kMarkSize, '\0');
  for (std::size_t i = 0; i < kMarkSize; ++i) bytes[i] = static_cast<char>(kMark[i]);
  return bytes;
}

std::uint64_t numberAt(std::string_view bytes, std::size_t at, std::size_t size = 8) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

void putNumber(std::string& bytes, std::uint64_t number, std::size_t size = 8) {
  for (std::size_t i = 0; i < size; ++i)
    bytes.push_back(static_cast<char>(number >> (8 * i) & 0xFF));
}

}  // namespace

ArchivePlace ThisProgramsArchive() {
  const std::string mark = markBytes();
  return {static_cast<std::int64_t>(numberAt(mark, kTagSize)),
          static_cast<std::int64_t>(numberAt(mark, kTagSize + 8)),
          static_cast<std::uint32_t>(numberAt(mark, kMarkDigestAt, kMarkDigestSize))};
}

std::optional<std::size_t> FindMark(std::string_view program) {
  const std::string tag = markBytes().substr(0, kTagSize);
  const std::size_t found = program.find(tag);
  if (found == std::string_view::npos || program.size() - found < kMarkSize ||
      program.find(tag, found + 1) != std::string_view::npos)
    return std::nullopt;
  return found;
}

std::string MarkNaming(ArchivePlace place) {
  std::string mark = markBytes().substr(0, kTagSize);
  putNumber(mark, static_cast<std::uint64_t>(place.start));
  putNumber(mark, static_cast<std::uint64_t>(place.end));
  putNumber(mark, place.digest, kMarkDigestSize);
  return mark;
}

}  // namespace archive
