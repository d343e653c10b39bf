/*
 * Works out where a new window goes: offset from its opener, in the size asked for or else the
 * opener's, and at the work area's corner if it would stick out. AskedSizeOf reads the size that
 * CascadeFrom takes.
 */
#include "windowshell/window_cascade.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace windowshell {
namespace {

// The number after the name and "=", when the feature is that and a whole number.
std::optional<std::int64_t> numberNamed(std::string_view feature, std::string_view name) {
  // The size check comes before the index, and "=" must follow directly, so "widths=5" is no
  // width.
  if (!feature.starts_with(name) || feature.size() <= name.size() || feature[name.size()] != '=')
    return std::nullopt;
  const std::string_view digits = feature.substr(name.size() + 1);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Digits must fill the rest: "width=300" gives 300, while "width=300px", "width=" and an
  // overflowing number give nothing.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

std::int64_t side(std::optional<std::int64_t> asked, std::int64_t opener, std::int64_t room) {
  // The lower bound applies to asked sizes alone; the room is applied last and wins over it.
  const std::int64_t wanted = asked ? std::max(*asked, kSmallestAskedSide) : opener;
  return std::min(wanted, room);
}

}  // namespace

AskedSize AskedSizeOf(const std::vector<std::string>& features) {
  AskedSize asked;
  for (const std::string& feature : features) {
    // The last readable width wins; an unreadable one leaves an earlier one standing.
    if (const auto width = numberNamed(feature, "width")) asked.width = width;
    if (const auto height = numberNamed(feature, "height")) asked.height = height;
  }
  return asked;
}

WindowArea CascadeFrom(const WindowArea& opener, const WindowArea& workArea,
                       const AskedSize& asked) {
  WindowArea area{opener.left + kCascadeStep, opener.top + kCascadeStep,
                  side(asked.width, opener.width, workArea.width),
                  side(asked.height, opener.height, workArea.height)};
  const bool inside = area.left >= workArea.left && area.top >= workArea.top &&
                      area.left + area.width <= workArea.left + workArea.width &&
                      area.top + area.height <= workArea.top + workArea.height;
  // Both coordinates go back even if one edge is over: in an area from 0 to 1000, left 300 with
  // width 800 ends at 1100, so left becomes 0. The capped sides fit there.
  if (!inside) {
    area.left = workArea.left;
    area.top = workArea.top;
  }
  return area;
}

}  // namespace windowshell
