/*
 * Finds the few header fields that packing and signing touch, and computes the header checksum.
 * The lookups go through one check of the MZ and PE signatures and the optional header's kind, so
 * bytes that fail it yield no offsets. The checksum is summed from pieces given by a reader, so
 * the file need not be in memory.
 */
#include "program_image.hpp"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint16_t kPe32 = 0x10b, kPe32Plus = 0x20b;
constexpr std::size_t kSecurityDirectory = 4;

// Reads up to four bytes, lowest first; the caller makes sure they lie inside.
std::uint32_t readNumber(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// Where the optional header starts, and its kind; nothing when the bytes are no program's.
std::optional<std::pair<std::size_t, std::uint16_t>> optionalHeader(std::string_view bytes) {
  if (bytes.size() < 0x40 || bytes.substr(0, 2) != "MZ") return std::nullopt;
  const std::size_t signature = readNumber(bytes, 0x3c, 4);
  const std::size_t optional = signature + 4 + 20;
  // The first test keeps the subtraction from wrapping. What must remain is the 4-byte signature,
  // the 20-byte file header and the 2-byte kind.
  if (signature > bytes.size() || bytes.size() - signature < 4 + 20 + 2 ||
      bytes.substr(signature, 4) != std::string_view("PE\0\0", 4))
    return std::nullopt;
  const auto kind = static_cast<std::uint16_t>(readNumber(bytes, optional, 2));
  if (kind != kPe32 && kind != kPe32Plus) return std::nullopt;
  return std::pair{optional, kind};
}

// Where the certificate table's entry of the data directories stands, when the headers have one.
std::optional<std::size_t> certificateEntry(std::string_view headers) {
  const auto header = optionalHeader(headers);
  if (!header) return std::nullopt;
  const auto [optional, kind] = *header;
  // The directory count stands 16 bytes later in PE32+, so the certificate entry is at 144 from
  // the optional header there and at 128 in PE32.
  const std::size_t countAt = optional + (kind == kPe32Plus ? 108 : 92);
  const std::size_t entry = countAt + 4 + 8 * kSecurityDirectory;
  if (headers.size() < entry + 8 || readNumber(headers, countAt, 4) <= kSecurityDirectory)
    return std::nullopt;
  return entry;
}

}  // namespace

std::string UnsignedProgram(std::string program) {
  const std::optional<std::size_t> found = certificateEntry(program);
  if (!found) return program;
  const std::size_t entry = *found;
  const std::uint64_t tableAt = readNumber(program, entry, 4);
  const std::uint64_t tableSize = readNumber(program, entry + 4, 4);
  std::memset(program.data() + entry, 0, 8);
  // Cuts only a table that starts after its own entry and reaches the file's end: in 1000 bytes, a
  // table at 900 of size 100 is cut to 900, while one of size 50 stays.
  if (tableSize != 0 && tableAt >= entry + 8 && tableAt < program.size() &&
      tableAt + tableSize >= program.size())
    program.resize(tableAt);
  return program;
}

std::optional<std::size_t> ImageChecksumOffset(std::string_view headers) {
  const auto header = optionalHeader(headers);
  if (!header || headers.size() < header->first + 64 + 4) return std::nullopt;
  // The offset 64 is the same in both kinds, so the kind is not asked.
  return header->first + 64;
}

std::vector<std::pair<std::size_t, std::size_t>> SigningRewrites(std::string_view headers) {
  std::vector<std::pair<std::size_t, std::size_t>> rewritten;
  if (const std::optional<std::size_t> checksum = ImageChecksumOffset(headers))
    rewritten.emplace_back(*checksum, 4);
  if (const std::optional<std::size_t> entry = certificateEntry(headers))
    rewritten.emplace_back(*entry, 8);
  return rewritten;
}

std::uint32_t ImageChecksum(const std::function<std::string(std::uint64_t, std::size_t)>& read,
                            std::uint64_t length, std::size_t checksumOffset) {
  // Pieces of an even size keep every word within one piece.
  constexpr std::size_t kPiece = 1 << 20;
  std::uint64_t sum = 0;
  for (std::uint64_t at = 0; at < length;) {
    std::string piece =
        read(at, static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - at)));
    if (piece.empty()) break;
    const std::size_t got = piece.size();
    if (got % 2) piece.push_back('\0');
    for (std::size_t i = 0; i < piece.size(); i += 2) {
      const std::uint64_t word = at + i;
      // Compared by the word's offset in the file, not in the piece.
      if (word >= checksumOffset && word < checksumOffset + 4) continue;
      sum += readNumber(piece, i, 2);
      // Folding at each step keeps the sum within 16 bits: 0xFFFF + 2 = 0x10001 becomes 2.
      sum = (sum & 0xffff) + (sum >> 16);
    }
    // Moves on by the bytes read, without the padding byte.
    at += got;
  }
  sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + length);
}
