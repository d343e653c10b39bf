#include "archive/program_mark.hpp"

#include <algorithm>
#include <cstring>

namespace archive {
namespace {

constexpr std::size_t kTagSize = 16;
constexpr std::size_t kMarkSize = kTagSize + 16;

// The tag, then the start and end as little-endian 64-bit numbers. Volatile: the packer changes
// these bytes in the file, so they are read from the program as it was loaded, never folded in.
// The tag is spelt out only here, so it stands once in the program file.
extern const volatile unsigned char kMark[kMarkSize];
const volatile unsigned char kMark[kMarkSize] = {'V', 'e', 'l', 'm', 'o', 'r', 'a',    '\x01',
                                                 'p', 'a', 'c', 'k', 'e', 'd', '\x02', '\x03'};

std::string markBytes() {
  std::string bytes(kMarkSize, '\0');
  for (std::size_t i = 0; i < kMarkSize; ++i) bytes[i] = static_cast<char>(kMark[i]);
  return bytes;
}

std::int64_t numberAt(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return static_cast<std::int64_t>(value);
}

void putNumber(std::string& bytes, std::int64_t number) {
  for (std::size_t i = 0; i < 8; ++i)
    bytes.push_back(static_cast<char>(static_cast<std::uint64_t>(number) >> (8 * i) & 0xFF));
}

}  // namespace

ArchivePlace ThisProgramsArchive() {
  const std::string mark = markBytes();
  return {numberAt(mark, kTagSize), numberAt(mark, kTagSize + 8)};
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
  putNumber(mark, place.start);
  putNumber(mark, place.end);
  return mark;
}

}  // namespace archive
