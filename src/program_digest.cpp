/*
 * Computes one CRC-32 in two stages: the program part is read whole, so that its changing places
 * can be found and zeroed, and the archive follows in 1 MiB pieces that continue the same sum.
 */
#include "program_digest.hpp"

#include <algorithm>

#include "archive/compression.hpp"
#include "program_image.hpp"

std::optional<std::uint32_t> ProgramDigest(
    const std::function<std::string(std::int64_t, std::size_t)>& read,
    const archive::ArchivePlace& place) {
  constexpr std::int64_t kPiece = 1 << 20;
  // A negative start would become a huge size in the cast below.
  if (place.start < 0 || place.end < place.start) return std::nullopt;
  std::string program = read(0, static_cast<std::size_t>(place.start));
  const std::optional<std::size_t> mark = archive::FindMark(program);
  if (program.size() != static_cast<std::size_t>(place.start) || !mark) return std::nullopt;
  std::vector<std::pair<std::size_t, std::size_t>> unread = SigningRewrites(program);
  unread.emplace_back(*mark + archive::kMarkDigestAt, archive::kMarkDigestSize);
  // Zeroed rather than left out, so the sum still covers every position.
  for (const auto& [at, size] : unread)
    std::fill_n(program.begin() + static_cast<std::ptrdiff_t>(at), size, '\0');
  std::uint32_t crc = archive::Crc32(0, program);
  for (std::int64_t at = place.start; at < place.end; at += kPiece) {
    const std::size_t size = static_cast<std::size_t>(std::min(kPiece, place.end - at));
    const std::string piece = read(at, size);
    if (piece.size() != size) return std::nullopt;
    crc = archive::Crc32(crc, piece);
  }
  return crc;
}
