// The zip format's records as the reader and the writer both see them: signatures, fixed sizes,
// little-endian fields, and MS-DOS times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace archive::zip {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndOfDirectorySize = 22;

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kEncrypted = 1;      // general purpose flag
constexpr std::uint16_t kUtf8Names = 0x800;  // general purpose flag
// The extended timestamp extra field: a flags byte, then the modification time in Unix seconds.
constexpr std::uint16_t kTimestampField = 0x5455;

inline void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}
inline void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}
inline std::uint16_t get16(std::string_view in, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(in[at]) |
                                    static_cast<unsigned char>(in[at + 1]) << 8);
}
inline std::uint32_t get32(std::string_view in, std::size_t at) {
  return get16(in, at) | static_cast<std::uint32_t>(get16(in, at + 2)) << 16;
}

// An MS-DOS date and time (two-second steps, 1980 to 2107) for Unix seconds, read as UTC.
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};
DosTime DosTimeOf(std::int64_t unixSeconds);
std::int64_t UnixSecondsOf(DosTime dos);

}  // namespace archive::zip
