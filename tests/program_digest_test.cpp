// The digest a packed program carries of itself: every byte before the archive's end counts but
// the digest's own and those that signing a Windows program rewrites.
#include <gtest/gtest.h>

#include "program_digest.hpp"
#include "program_image.hpp"

namespace {

std::string le(std::uint32_t value, std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

// A program part: a Windows program's headers (PE32+, 16 data directories) or other bytes, then
// the mark, then code; the archive after it, then what a signature would append.
struct Program {
  std::string bytes;
  archive::ArchivePlace place;
  std::size_t mark = 0;
};

Program program(bool windows) {
  Program made;
  std::string& bytes = made.bytes;
  if (windows) {
    bytes = "MZ" + std::string(0x3a, 'm') + le(0x40, 4) + std::string("PE\0\0", 4) +
            std::string(20, 'c') + le(0x20b, 2) + std::string(106, 'o') + le(16, 4) +
            std::string(16 * 8, 'd');
  } else {
    bytes =
        "\x7f"
        "ELF" +
        std::string(60, 'e');
  }
  made.mark = bytes.size();
  bytes += archive::MarkNaming({}) + std::string(100, 'x');
  made.place.start = static_cast<std::int64_t>(bytes.size());
  bytes += "PK\x03\x04 the archive's entries, directory and end record";
  made.place.end = static_cast<std::int64_t>(bytes.size());
  bytes += "a signature appended later";
  return made;
}

std::optional<std::uint32_t> digestOf(const std::string& bytes,
                                      const archive::ArchivePlace& place) {
  return ProgramDigest(
      [&](std::int64_t offset, std::size_t size) {
        return offset >= static_cast<std::int64_t>(bytes.size())
                   ? std::string()
                   : bytes.substr(static_cast<std::size_t>(offset), size);
      },
      place);
}

}  // namespace

TEST(ProgramDigest, EveryByteBeforeTheArchivesEndCountsButThoseRewrittenLater) {
  for (const bool windows : {false, true}) {
    const Program made = program(windows);
    const std::optional<std::uint32_t> digest = digestOf(made.bytes, made.place);
    ASSERT_TRUE(digest);
    std::vector<std::pair<std::size_t, std::size_t>> unread = SigningRewrites(made.bytes);
    EXPECT_EQ(unread.size(), windows ? 2u : 0u);
    unread.emplace_back(made.mark + archive::kMarkDigestAt, archive::kMarkDigestSize);
    for (std::size_t at = 0; at < made.bytes.size(); ++at) {
      std::string flipped = made.bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
      const bool rewritable = std::any_of(unread.begin(), unread.end(), [&](const auto& range) {
        return at >= range.first && at < range.first + range.second;
      });
      const bool counted = at < static_cast<std::size_t>(made.place.end) && !rewritable;
      const std::optional<std::uint32_t> found = digestOf(flipped, made.place);
      // A byte flipped in the mark's tag leaves no mark to read the digest's place from.
      const bool markGone = at >= made.mark && at < made.mark + 16;
      EXPECT_EQ(found == digest, !counted) << windows << " " << at;
      EXPECT_EQ(found.has_value(), !markGone) << windows << " " << at;
    }
  }
}

TEST(ProgramDigest, AProgramCutBeforeItsArchivesEndHasNone) {
  const Program made = program(false);
  for (const std::int64_t cut :
       {std::int64_t{1}, made.place.end - made.place.start, made.place.end - 10, made.place.end})
    EXPECT_FALSE(
        digestOf(made.bytes.substr(0, static_cast<std::size_t>(made.place.end - cut)), made.place))
        << cut;
  EXPECT_TRUE(digestOf(made.bytes.substr(0, static_cast<std::size_t>(made.place.end)), made.place));
}
