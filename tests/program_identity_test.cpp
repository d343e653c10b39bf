// The resources a packed Windows program carries: its icon's images and group, and its version.
#include <gtest/gtest.h>

#include "program_identity.hpp"

namespace {

// Low byte first, as Windows files store numbers: 0x0120 gives the bytes 20 01. The value must fit
// 16 bits.
std::string le16(unsigned value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}
std::string le32(unsigned value) {
  return le16(value & 0xFFFF) + le16(value >> 16);
}

// An icon file of two images, each entry naming its bytes by size and offset.
std::string iconFile(unsigned secondOffset = 6 + 32 + 4) {
  // Six bytes of header, ending in the count 2. Two entries of 16 bytes follow, so the first image
  // starts at 6 + 32 = 38.
  std::string icon = le16(0) + le16(1) + le16(2);
  icon += std::string("\x10\x10\x00\x00", 4) + le16(1) + le16(32) + le32(4) + le32(6 + 32);
  // The default offset 42 lies right behind the four bytes of the first image. The file is 45
  // bytes long, so 42 + 3 just reaches its end, while an offset of 43 would run one byte past it.
  icon += std::string("\x20\x20\x00\x00", 4) + le16(1) + le16(32) + le32(3) + le32(secondOffset);
  return icon + "AAAA" + "BBB";
}

// Adds no end mark; callers append le16(0) where a text has to end.
std::string utf16(const std::u16string& text) {
  std::string bytes;
  for (const char16_t c : text) bytes += le16(c);
  return bytes;
}

}  // namespace

TEST(ProgramIdentity, AnIconFileBecomesImagesAndTheGroupThatNamesThem) {
  const auto resources = IconResources(iconFile());
  ASSERT_TRUE(resources);
  ASSERT_EQ(resources->size(), 3u);
  EXPECT_EQ((*resources)[0].type, 3);
  EXPECT_EQ((*resources)[0].id, 1);
  EXPECT_EQ((*resources)[0].data, "AAAA");
  EXPECT_EQ((*resources)[1].id, 2);
  EXPECT_EQ((*resources)[1].data, "BBB");
  const platform::ProgramResource& group = (*resources)[2];
  EXPECT_EQ(group.type, 14);
  // The group keeps the header and the first 12 bytes of each entry, found at 6 and 22. The
  // four-byte file offset that ended an entry gives way to the two-byte id of its image.
  EXPECT_EQ(group.data, iconFile().substr(0, 6) + iconFile().substr(6, 12) + le16(1) +
                            iconFile().substr(22, 12) + le16(2));
  // Refused in turn: nothing at all, a PNG, a header with another type, a count of zero, a file
  // cut inside its second entry (bytes 22 to 37), and an image reaching past the end.
  for (const std::string& bad :
       {std::string(), std::string("\x89PNG\r\n\x1a\n", 8), le16(0) + le16(2) + le16(1),
        le16(0) + le16(1) + le16(0), iconFile().substr(0, 30), iconFile(6 + 32 + 5)})
    EXPECT_FALSE(IconResources(bad)) << bad.size();
}

TEST(ProgramIdentity, TheVersionNamesTheTitleAndTheFile) {
  // The title comes in as UTF-8 and is looked for below as UTF-16: C3 BC is U+00FC.
  const platform::ProgramResource version = VersionResource("Notes \xC3\xBC", "", "notes.exe");
  EXPECT_EQ(version.type, 16);
  const std::string& bytes = version.data;
  ASSERT_GT(bytes.size(), 92u);
  EXPECT_EQ(bytes.substr(0, 2), le16(static_cast<unsigned>(bytes.size())));
  // The key's 15 letters and end take 32 bytes from offset 6, up to 38. Padding to a multiple of
  // four puts the 52-byte value at 40, so it ends at 92, the size asserted above.
  EXPECT_EQ(bytes.substr(2, 4), le16(52) + le16(0));
  EXPECT_EQ(bytes.substr(6, 32), utf16(u"VS_VERSION_INFO") + le16(0));
  EXPECT_EQ(bytes.substr(40, 4), le32(0xFEEF04BD));
  // Searching with the end mark included makes a text that runs on after the expected letters
  // fail.
  for (const std::u16string& text :
       {std::u16string(u"FileDescription"), std::u16string(u"Notes \u00FC"),
        std::u16string(u"OriginalFilename"), std::u16string(u"notes.exe"),
        std::u16string(u"Translation")})
    EXPECT_NE(bytes.find(utf16(text) + le16(0)), std::string::npos);
}

TEST(ProgramIdentity, ALongTitleIsCutSoTheVersionsLengthsHold) {
  const std::string emoji = "\xF0\x9F\x93\x9D";  // a pair of UTF-16 units
  // The pair must stay together: with one unit of room left it is dropped whole, while with two
  // left it fits exactly and the title counts as uncut.
  const struct {
    std::string title;
    std::u16string shown;
    bool whole;
  } cases[] = {
      {std::string(11000, 'a'), std::u16string(kLongestVersionText, u'a'), false},
      {std::string(kLongestVersionText - 1, 'b') + emoji,
       std::u16string(kLongestVersionText - 1, u'b'), false},  // the pair does not fit whole
      {std::string(kLongestVersionText - 2, 'c') + emoji,
       std::u16string(kLongestVersionText - 2, u'c') + u"\U0001F4DD", true},
  };
  for (const auto& c : cases) {
    const std::string bytes = VersionResource(c.title, "", "notes.exe").data;
    // The length is stored in 16 bits, so a block of 65536 bytes or more could not state its own
    // size.
    ASSERT_LT(bytes.size(), 65536u);
    EXPECT_EQ(bytes.substr(0, 2), le16(static_cast<unsigned>(bytes.size())));
    // The key, its end and the padding to the value's 4-byte boundary, then the value and its end.
    EXPECT_NE(bytes.find(utf16(u"FileDescription") + le16(0) + le16(0) + utf16(c.shown) + le16(0)),
              std::string::npos)
        << c.title.size();
    EXPECT_EQ(FitsTheVersion(c.title), c.whole) << c.title.size();
  }
}
