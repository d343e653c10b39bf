// The Range field of RFC 7233 for a resource of known size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::string ContentRange(std::int64_t size) const;  // "bytes first-last/size"
};

enum class RangeOutcome { Whole, Ranges, Malformed, Unsatisfiable };

struct RangeRequest {
  RangeOutcome outcome = RangeOutcome::Whole;
  std::vector<ByteRange> ranges;
};

// The most ranges one request may ask for in one answer.
constexpr std::size_t kMaxRanges = 100;

// An empty field asks for the whole resource. So, since the parts would cost more than the whole,
// do ranges that add up to more than the resource, more than kMaxRanges ranges, and ranges that
// overlap or are out of order.
RangeRequest ParseRange(std::string_view field, std::int64_t size);

}  // namespace http
