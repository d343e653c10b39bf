// Lexical path rules of both platform conventions, as pure functions.
//
// POSIX: the forward slash is the only separator; a backslash is an ordinary character.
// Windows: the backslash is the separator, a forward slash is read as one and written as a
// backslash, and a drive ("C:") or share ("\\host\share") at the front stays in front.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class PathStyle { Posix, Windows };

// The text with its ASCII capitals lowered and every other byte as it is: how names and their
// extensions compare where letter case does not count.
std::string AsciiLowered(std::string_view text);

// A Windows path as the system reads its names: "\" alone as separator, and each part without
// its trailing dots and blanks ("." and ".." kept).
std::string WindowsNameForm(std::string_view path);

// Lexical cleaning: runs of separators become one, "." elements go, ".." removes the element before
// it (and is dropped right after the root), no trailing separator but for a bare root, and a path
// that cleans down to nothing becomes ".".
std::string CleanPathAs(PathStyle style, std::string_view path);

// Joins the non-empty parts with the separator and cleans the result.
std::string JoinPathAs(PathStyle style, const std::vector<std::string_view>& parts);

// The path without its last element, cleaned; "." for a path without a directory part.
std::string DirectoryPartAs(PathStyle style, std::string_view path);

// The extended-length form of an absolute Windows path, which the system takes past 260
// characters: "\\?\C:\..." for a drive, "\\?\UNC\host\share\..." for a share, cleaned first
// (the system takes that form as it stands). Any other path, and one in that form already, is
// given back as it is.
std::string WindowsLongPath(std::string_view path);

}  // namespace platform
