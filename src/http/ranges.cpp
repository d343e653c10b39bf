/*
 * Parses a Range field into byte ranges that lie inside a resource of known size, and writes a
 * range as a Content-Range value. ParseRange takes the comma-separated parts one by one, cutting
 * each to the size or noting that it lies outside, and stops at once on a malformed part. It then
 * judges the collected list as a whole, falling back to the whole resource when the list is not
 * worth serving in parts.
 */
#include "http/ranges.hpp"

#include <charconv>

#include "http/url.hpp"

namespace http {
namespace {

// The digits are checked first because from_chars alone would accept a leading "-". A number too
// large for 64 bits comes back as an error and gives false.
bool parseDigits(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// The last position is inclusive, hence the - 1: start 0 and length 500 of 1234 bytes give "bytes
// 0-499/1234". The length must be at least 1.
std::string ByteRange::ContentRange(std::int64_t size) const {
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
         std::to_string(size);
}

RangeRequest ParseRange(std::string_view field, std::int64_t size) {
  RangeRequest request;
  if (field.empty()) return request;
  constexpr std::string_view kUnit = "bytes=";
  if (field.rfind(kUnit, 0) != 0) return {RangeOutcome::Malformed, {}};
  bool noOverlap = false;
  std::string_view rest = field.substr(kUnit.size());
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view rangeSpec = TrimBlanks(rest.substr(0, comma));
    if (!rangeSpec.empty()) {
      const size_t dash = rangeSpec.find('-');
      if (dash == std::string_view::npos) return {RangeOutcome::Malformed, {}};
      const std::string_view first = TrimBlanks(rangeSpec.substr(0, dash)),
                             last = TrimBlanks(rangeSpec.substr(dash + 1));
      ByteRange range;
      std::int64_t value = 0;
      if (first.empty()) {
        // The final bytes of the resource.
        if (!parseDigits(last, value)) return {RangeOutcome::Malformed, {}};
        if (value == 0) {
          noOverlap = true;
        } else {
          // For a size of 1000, "-200" gives start 800 and length 200, and "-5000" is cut to the
          // full 1000 bytes. An empty resource leaves length 0, which counts as no overlap.
          if (value > size) value = size;
          range.start = size - value;
          range.length = value;
          if (range.length == 0)
            noOverlap = true;
          else
            request.ranges.push_back(range);
        }
      } else {
        if (!parseDigits(first, value)) return {RangeOutcome::Malformed, {}};
        // Positions count from 0, so a start equal to the size is already outside; in an empty
        // resource every start is.
        if (value >= size) {
          noOverlap = true;
        } else {
          range.start = value;
          if (last.empty()) {
            range.length = size - range.start;
          } else {
            // The order is checked on the number as sent, before it is cut to the size.
            if (!parseDigits(last, value) || range.start > value)
              return {RangeOutcome::Malformed, {}};
            // For a size of 1000, "900-1500" ends at 999 and so has length 100.
            if (value >= size) value = size - 1;
            range.length = value - range.start + 1;
          }
          request.ranges.push_back(range);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (request.ranges.empty()) {
    // Unsatisfiable needs a part that lay outside. "bytes=" or "bytes=," names no part at all and
    // gets the whole resource.
    request.outcome = noOverlap ? RangeOutcome::Unsatisfiable : RangeOutcome::Whole;
    return request;
  }
  // An empty RangeRequest has the outcome Whole and no ranges.
  if (request.ranges.size() > kMaxRanges) return {};
  std::int64_t total = 0, end = 0;
  for (const ByteRange& range : request.ranges) {
    // Ranges that touch are kept: "0-99,100-199" passes, since 100 is not below the end 100, while
    // "0-99,50-149" gets the whole.
    if (range.start < end) return {};
    end = range.start + range.length;
    total += range.length;
  }
  if (total > size) return {};
  request.outcome = RangeOutcome::Ranges;
  return request;
}

}  // namespace http
