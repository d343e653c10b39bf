// The rules of which files a page may reach, as pure functions so they are tested on any platform:
// paths the system has resolved already, compared and matched against the folders the user chose
// and the patterns of the application's "files" list.
//
// Under Windows rules "/" and "\" are one separator, the long-path prefixes "\\?\" and
// "\\?\UNC\" are taken off, each part loses the trailing dots and blanks the system drops, and
// ASCII letter case folds. Short (8.3) names are not expanded here: the platform's resolution
// gives every existing part its long name first.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The resolved path as it is compared: cleaned of "." and "..", separators as the system writes
// them, no trailing separator but for a root, and under Windows rules as described above.
std::string ComparablePath(std::string_view resolved, bool windowsRules);

// Whether the path is the folder or lies inside it; both already resolved. A relative path lies
// inside nothing.
bool PathIsWithin(std::string_view path, std::string_view folder, bool windowsRules);

// A pattern of the "files" list with "~" standing for the home: "~" alone and "~/..." (also
// "~\..." under Windows rules) take the home's place; any other pattern is given back as it is.
std::string ExpandHome(std::string_view pattern, std::string_view home, bool windowsRules);

// Whether a resolved path matches a pattern of the "files" list: "*" stands for any run of
// characters within one part and "?" for one character, a part "**" for any number of parts,
// none included. A pattern that is not absolute matches nothing.
bool FilePatternMatch(std::string_view pattern, std::string_view path, bool windowsRules);

// The part of a pattern before its first part with a wildcard, which the platform may resolve like
// a path: "/home/me/Documents" of "/home/me/Documents/**/*.md".
std::string_view FixedStartOf(std::string_view pattern, bool windowsRules);

}  // namespace platform
