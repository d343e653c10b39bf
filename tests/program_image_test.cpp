// A Windows program's headers as packing rewrites them.
#include "packing/program_image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Overwrites bytes in place, lowest first. The index is not checked, so at + size must lie within
// the string.
void put(std::string& bytes, std::size_t at, std::uint32_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The optional header starts at 88: the PE header's offset 0x40, its 4-byte signature and the
// 20-byte file header.
constexpr std::size_t kOptional = 0x40 + 4 + 20;

// The headers of a program of the kind (PE32 or PE32+) and `size` bytes whose security directory
// names the table at `tableAt` of `tableSize` bytes.
std::string program(std::uint16_t kind, std::size_t size, std::uint32_t tableAt,
                    std::uint32_t tableSize) {
  // The filler is not zero, so a byte cleared outside the directory shows up in the comparison.
  // The size has to cover the headers, up to 328 bytes for PE32+.
  std::string bytes(size, 'x');
  bytes.replace(0, 2, "MZ");
  put(bytes, 0x3c, 0x40, 4);
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  put(bytes, kOptional, kind, 2);
  // The directories start 112 bytes into a PE32+ optional header and 96 into a PE32 one; their
  // count is the field just before them.
  const std::size_t directories = kOptional + (kind == 0x20b ? 112 : 96);
  put(bytes, directories - 4, 16, 4);
  // Clears the filler, which would otherwise read as the places of tables.
  for (std::size_t at = directories; at < directories + 16 * 8; at += 4) put(bytes, at, 0, 4);
  // Entry 4 of 8 bytes each: for PE32+ it lies at 88 + 112 + 32 = 232.
  put(bytes, directories + 32, tableAt, 4);
  put(bytes, directories + 36, tableSize, 4);
  return bytes;
}

std::string securityDirectory(const std::string& bytes, std::uint16_t kind) {
  return bytes.substr(kOptional + (kind == 0x20b ? 112 : 96) + 32, 8);
}

// A table of 1000 bytes at 3000 ends a file of 4000, so 3000 bytes remain. One said to start at
// 5000 lies beyond the file: nothing is cut, but the directory is still cleared.
TEST(ProgramImage, TheSignatureIsTakenOutAndItsTableCutWhereItEndsTheFile) {
  const struct {
    const char* what;
    std::uint16_t kind;
    std::uint32_t tableAt, tableSize;
    std::size_t size, unsignedSize;
  } cases[] = {
      {"a signed launcher", 0x20b, 3000, 1000, 4000, 3000},
      {"a signed 32-bit program", 0x10b, 3000, 1000, 4000, 3000},
      {"a signed packed program, cut before its application", 0x20b, 5000, 1000, 4000, 4000},
      {"an unsigned program", 0x20b, 0, 0, 4000, 4000},
  };
  for (const auto& c : cases) {
    const std::string signedProgram = program(c.kind, c.size, c.tableAt, c.tableSize);
    const std::string cleared = UnsignedProgram(signedProgram);
    EXPECT_EQ(cleared.size(), c.unsignedSize) << c.what;
    EXPECT_EQ(securityDirectory(cleared, c.kind), std::string(8, '\0')) << c.what;
    EXPECT_EQ(cleared, signedProgram.substr(0, cleared.size())
                           .replace(kOptional + (c.kind == 0x20b ? 112 : 96) + 32, 8, 8, '\0'))
        << c.what << ": bytes besides the directory changed";
  }
  // Neither is a Windows program: the second starts with "MZ" but has zeros where the PE header's
  // offset belongs. Both must come back untouched.
  for (const std::string& other : {std::string("\x7f"
                                               "ELF"
                                               "rest of a Linux program"),
                                   std::string("MZ") + std::string(100, '\0')})
    EXPECT_EQ(UnsignedProgram(other), other);
}

// With the field at 4, the bytes ff ff 05 00 are left out: 1 + 2 plus the length 8 is 11. A field
// at 100 lies outside the data, so nothing is skipped.
TEST(ProgramImage, TheChecksumFoldsCarriesSkipsItsFieldAndAddsTheLength) {
  const struct {
    std::string bytes;
    std::size_t field;
    std::uint32_t sum;
  } cases[] = {
      // 1 + 2 + 0xffff + 5 = 0x10007, folded 8, plus 8 bytes
      {std::string("\x01\x00\x02\x00\xff\xff\x05\x00", 8), 100, 16},
      {std::string("\x01\x00\x02\x00\xff\xff\x05\x00", 8), 4, 11},
      {std::string("\x01\x00\x02", 3), 100, 6},  // the odd byte as a word of its own
  };
  for (const auto& c : cases) {
    const auto read = [&](std::uint64_t offset, std::size_t size) {
      return c.bytes.substr(static_cast<std::size_t>(offset), size);
    };
    EXPECT_EQ(ImageChecksum(read, c.bytes.size(), c.field), c.sum) << c.field;
  }
  const std::string headers = program(0x20b, 1024, 0, 0);
  // 88 + 64 = 152, the same in PE32 and PE32+.
  EXPECT_EQ(ImageChecksumOffset(headers), kOptional + 64);
  // Too short to hold the PE header's offset at 0x3c.
  EXPECT_EQ(ImageChecksumOffset("MZ not a program"), std::nullopt);
}

}  // namespace
