// The Range field against a resource size, and the conditional-request fields and dates. Every
// range given back lies inside the resource.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/conditional.hpp"
#include "http/ranges.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first four bytes set the resource's size and the request's shape, so a shorter input
  // cannot fill them.
  if (size < 4) return 0;
  std::uint32_t small = 0;
  std::memcpy(&small, data, sizeof small);
  // The size runs from 0 to 99999. At 0 the check below accepts no range at all, since a positive
  // length cannot fit.
  const std::int64_t resource = small % 100000;
  const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);

  const http::RangeRequest ranges = http::ParseRange(text, resource);
  for (const http::ByteRange& range : ranges.ranges)
    if (range.start < 0 || range.length <= 0 || range.start + range.length > resource) std::abort();

  http::ParseHttpDate(text);
  http::Request request;
  // The two low bits choose the request: 3 gives GET with If-Range, 0 gives HEAD with
  // If-Unmodified-Since.
  request.message.method_string(small & 1 ? "GET" : "HEAD");
  const std::size_t half = text.size() / 2;
  request.message.set("If-Modified-Since", text.substr(0, half));
  request.message.set(small & 2 ? "If-Range" : "If-Unmodified-Since", text.substr(half));
  request.message.set("Range", text);
  http::CheckPreconditions(request, resource);
  return 0;
}
