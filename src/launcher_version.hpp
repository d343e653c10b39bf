// The launcher's own version, as --version and a packed program's version line name it.
#pragma once

#include <string_view>

inline constexpr std::string_view kLauncherVersion = "1.0";
