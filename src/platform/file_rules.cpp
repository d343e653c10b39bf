/*
 * Compares resolved paths with folders and with wildcard patterns. Both checks first demand
 * absolute input, then bring the two sides into one comparable form, so that spelling differences
 * do not affect the answer. Folder containment is a prefix test on whole parts, while patterns are
 * split at separators and matched part by part with the matcher of the allow lists. Everything
 * works on the text alone and never touches the disk.
 */
#include "platform/file_rules.hpp"

#include <vector>

#include "platform/allow_lists.hpp"
#include "platform/path_rules.hpp"

namespace platform {
namespace {

bool isSeparator(char c, bool windowsRules) {
  return c == '/' || (windowsRules && c == '\\');
}

bool isAbsolute(std::string_view path, bool windowsRules) {
  if (!windowsRules) return !path.empty() && path.front() == '/';
  const bool drive = path.size() >= 3 && path[1] == ':' && isSeparator(path[2], true);
  const bool share = path.size() >= 2 && isSeparator(path[0], true) && isSeparator(path[1], true);
  return drive || share;
}

// The Windows path without a long-path prefix, with "\" alone as separator and without the
// trailing dots and blanks of its parts.
std::string windowsForm(std::string_view path) {
  std::string unprefixed;
  // The UNC prefix must be tested before the shorter one, which it also begins with.
  // "\\?\UNC\server\share" becomes "\\server\share"; cutting only four characters would leave
  // "UNC\server\share", which is not absolute.
  if (path.starts_with("\\\\?\\UNC\\") || path.starts_with("//?/UNC/"))
    unprefixed = "\\\\" + std::string(path.substr(8));
  else if (path.starts_with("\\\\?\\") || path.starts_with("//?/"))
    unprefixed = std::string(path.substr(4));
  else
    unprefixed = std::string(path);
  return WindowsNameForm(unprefixed);
}

std::vector<std::string_view> partsOf(std::string_view path, char separator) {
  // An absolute path yields an empty first part: "/a/b" gives "", "a" and "b". Pattern and path
  // are split alike, so these line up.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(separator, start);
    parts.push_back(path.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Whether the parts of a path match those of a pattern from the given places on.
bool partsMatch(const std::vector<std::string_view>& pattern, std::size_t p,
                const std::vector<std::string_view>& path, std::size_t t, bool foldCase) {
  for (; p < pattern.size(); ++p, ++t) {
    if (pattern[p] == "**") {
      for (std::size_t skipped = t; skipped <= path.size(); ++skipped)
        if (partsMatch(pattern, p + 1, path, skipped, foldCase)) return true;
      return false;
    }
    // The parts hold no separators, so "*" cannot reach beyond its own part. The end test must
    // come first, as it guards the index.
    if (t == path.size() || !WildcardMatch(pattern[p], path[t], foldCase)) return false;
  }
  return t == path.size();
}

}  // namespace

std::string ComparablePath(std::string_view resolved, bool windowsRules) {
  if (!windowsRules) return CleanPathAs(PathStyle::Posix, resolved);
  return CleanPathAs(PathStyle::Windows, windowsForm(resolved));
}

bool PathIsWithin(std::string_view path, std::string_view folder, bool windowsRules) {
  if (!isAbsolute(path, windowsRules) || !isAbsolute(folder, windowsRules)) return false;
  std::string inner = ComparablePath(path, windowsRules);
  std::string outer = ComparablePath(folder, windowsRules);
  if (windowsRules) {
    inner = AsciiLowered(inner);
    outer = AsciiLowered(outer);
  }
  // A shared prefix is not enough: "/home/me2" starts with "/home/me" but lies outside it, which
  // the character after the prefix shows.
  if (!inner.starts_with(outer)) return false;
  // A root ends in its separator already ("/", "C:\").
  return inner.size() == outer.size() || isSeparator(outer.back(), windowsRules) ||
         isSeparator(inner[outer.size()], windowsRules);
}

std::string ExpandHome(std::string_view pattern, std::string_view home, bool windowsRules) {
  if (pattern == "~") return std::string(home);
  // The separator after "~" is kept and joins the two: "~/docs" with home "/home/me" gives
  // "/home/me/docs". A pattern such as "~bob/docs" is left unchanged.
  if (pattern.size() >= 2 && pattern[0] == '~' && isSeparator(pattern[1], windowsRules))
    return std::string(home) + std::string(pattern.substr(1));
  return std::string(pattern);
}

bool FilePatternMatch(std::string_view pattern, std::string_view path, bool windowsRules) {
  if (!isAbsolute(pattern, windowsRules) || !isAbsolute(path, windowsRules)) return false;
  const char separator = windowsRules ? '\\' : '/';
  // The pattern is cleaned as a path is: its wildcards are ordinary characters to the cleaning.
  const std::string cleanPattern = ComparablePath(pattern, windowsRules);
  const std::string cleanPath = ComparablePath(path, windowsRules);
  return partsMatch(partsOf(cleanPattern, separator), 0, partsOf(cleanPath, separator), 0,
                    windowsRules);
}

std::string_view FixedStartOf(std::string_view pattern, bool windowsRules) {
  const std::size_t wildcard = pattern.find_first_of("*?");
  if (wildcard == std::string_view::npos) return pattern;
  // Backs up to just after the previous separator, so a part with a wildcard is left out whole:
  // "/home/me/no*es/x" gives "/home/me/". The result is empty when the first part already holds
  // the wildcard.
  std::size_t fixed = wildcard;
  while (fixed > 0 && !isSeparator(pattern[fixed - 1], windowsRules)) --fixed;
  return pattern.substr(0, fixed);
}

}  // namespace platform
