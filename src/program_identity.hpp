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
// and the title stands in it three times beside the file's name and the version twice.
inline constexpr std::size_t kLongestVersionText = 8000;
inline constexpr std::size_t kLongestVersionNumber = 64;
// Whether the text stands whole in the version resource, in a field of at most `limit` units.
bool FitsTheVersion(std::string_view text, std::size_t limit = kLongestVersionText);

// A version resource, in US English, whose file description and product name are the title, whose
// file and product version are the application's version (1.0.0.0 when it names none; the fixed
// part's numbers are those it begins with), and whose original file name is the program's; the
// version cut to kLongestVersionNumber units, each other text to kLongestVersionText.
platform::ProgramResource VersionResource(std::string_view title, std::string_view version,
                                          std::string_view fileName);
