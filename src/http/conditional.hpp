// Conditional requests of RFC 7232 with the modification time as the only validator: no entity tag
// is ever sent, so every entity-tag condition fails to match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace http {

// IMF-fixdate, GMT.
std::string FormatHttpDate(std::int64_t unixSeconds);
// IMF-fixdate, the obsolete RFC 850 form, or the asctime form.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

enum class Precondition {
  Proceed,             // answer the request
  NotModified,         // 304
  PreconditionFailed,  // 412
};

struct PreconditionResult {
  Precondition outcome = Precondition::Proceed;
  bool rangeApplies = false;  // false when If-Range rules the Range field out
};

// modifiedSeconds 0 means the time is unknown.
PreconditionResult CheckPreconditions(const Request& request, std::int64_t modifiedSeconds);

// A modification time worth sending: not zero and not the Unix epoch.
bool HasModificationTime(std::int64_t modifiedSeconds);

}  // namespace http
