// Where another app window opens: down and to the right of the window it came from, as desktop
// programs cascade their windows, at its opener's size or at the size its page asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "windowshell/window_place.hpp"

namespace windowshell {

// How far each new window lies right of and below its opener.
constexpr std::int64_t kCascadeStep = 30;
// The smallest side a page may ask for.
constexpr std::int64_t kSmallestAskedSide = 100;

// The size a page asked for in window.open's features; a side it did not name is absent.
struct AskedSize {
  std::optional<std::int64_t> width, height;
  bool operator==(const AskedSize&) const = default;
};

// The size in the features as the browser announces them ("width=400", "height=300", each a
// feature of its own); a side named more than once counts as its last, one that is not a whole
// number as not named.
AskedSize AskedSizeOf(const std::vector<std::string>& features);

// The new window's area, on the work area (the opener's screen without its task bars): each side
// as asked, at least kSmallestAskedSide, else the opener's, and neither more than the work area's;
// kCascadeStep right of and below the opener, or at the work area's top left corner when the
// window would not lie wholly on the work area there (past its right or bottom edge, or an opener
// partly off it).
WindowArea CascadeFrom(const WindowArea& opener, const WindowArea& workArea,
                       const AskedSize& asked);

}  // namespace windowshell
