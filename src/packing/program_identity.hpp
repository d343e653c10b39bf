// What a packed Windows program shows of itself: the application's icon and a version resource
// that names it, built as the resources of a Windows program hold them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resources.hpp"

// The resources of an icon file (.ico): one icon image each and the group that names them by id
// from 1 on; nothing when the file is not an icon file whose images lie inside it.
std::optional<std::vector<platform::ProgramResource>> IconResources(std::string_view icon);

// The most UTF-16 units a text of the version resource holds: the block's lengths are 16 bits,
// and the title stands in it three times beside the file's name.
inline constexpr std::size_t kLongestVersionText = 8000;
// Whether the text stands whole in the version resource.
bool FitsTheVersion(std::string_view text);

// A version resource, in US English, whose file description and product name are the title, and
// whose original file name is the program's; each text cut to kLongestVersionText units.
platform::ProgramResource VersionResource(std::string_view title, std::string_view fileName);
