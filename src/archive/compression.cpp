#include "archive/compression.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace archive {
namespace {

// zlib counts in unsigned int: longer inputs go in pieces of at most this many bytes.
constexpr std::size_t kLargestPiece = std::numeric_limits<uInt>::max();

Bytef* bytesOf(const char* data) {
  return reinterpret_cast<Bytef*>(const_cast<char*>(data));
}

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, std::string_view bytes) {
  uLong value = crc;
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kLargestPiece);
    value = ::crc32(value, bytesOf(bytes.data()), static_cast<uInt>(piece));
    bytes.remove_prefix(piece);
  }
  return static_cast<std::uint32_t>(value);
}

std::string Deflate(std::string_view bytes) {
  z_stream stream{};
  // A negative window size asks for a raw stream, as zip entries hold it.
  ::deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string deflated(::deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = bytesOf(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
  stream.avail_out = static_cast<uInt>(deflated.size());
  ::deflate(&stream, Z_FINISH);
  deflated.resize(stream.total_out);
  ::deflateEnd(&stream);
  return deflated;
}

platform::Result<std::string> Inflate(std::string_view deflated, std::size_t size) {
  if (deflated.size() > kLargestPiece || size > kLargestPiece)
    return platform::Failed("the entry is too large to inflate");
  z_stream stream{};
  if (::inflateInit2(&stream, -MAX_WBITS) != Z_OK)
    return platform::Failed("the inflater cannot start");
  std::string bytes(size, '\0');
  stream.next_in = bytesOf(deflated.data());
  stream.avail_in = static_cast<uInt>(deflated.size());
  // One spare byte shows a stream that would give more than it should.
  char spare = 0;
  stream.next_out =
      size ? reinterpret_cast<Bytef*>(bytes.data()) : reinterpret_cast<Bytef*>(&spare);
  stream.avail_out = size ? static_cast<uInt>(size) : 1;
  int status = ::inflate(&stream, Z_FINISH);
  if (status == Z_BUF_ERROR && stream.avail_out == 0 && size != 0) {
    stream.next_out = reinterpret_cast<Bytef*>(&spare);
    stream.avail_out = 1;
    status = ::inflate(&stream, Z_FINISH);
  }
  const bool whole = status == Z_STREAM_END && stream.total_out == size && stream.avail_in == 0;
  ::inflateEnd(&stream);
  if (!whole) return platform::Failed("the compressed data is damaged");
  return bytes;
}

}  // namespace archive
