// The checksum and compression of zip entries, by zlib: raw deflate streams, CRC-32.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace archive {

// The CRC-32 of the bytes continued from an earlier value (0 to start).
std::uint32_t Crc32(std::uint32_t crc, std::string_view bytes);

// The bytes as one raw deflate stream, at the best compression.
std::string Deflate(std::string_view bytes);

// The bytes of a raw deflate stream that must give exactly `size` bytes and end where the input
// ends; a failure says why it does not.
platform::Result<std::string> Inflate(std::string_view deflated, std::size_t size);

}  // namespace archive
