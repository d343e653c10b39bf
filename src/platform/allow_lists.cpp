/*
 * Decides whether a name or path is covered by a list of wildcard entries. The program and
 * variable checks each try the entries in order, stop at the first match and refuse when none
 * matches, so an empty list allows nothing. Both rest on the one wildcard matcher, and no state is
 * kept between calls.
 */
#include "platform/allow_lists.hpp"

#include "platform/path_rules.hpp"

namespace platform {
namespace {

char folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool isSeparator(char c, bool windowsRules) {
  return c == '/' || (windowsRules && c == '\\');
}

bool hasFolder(std::string_view name, bool windowsRules) {
  // Under Windows rules a colon counts too, so "C:tool.exe" is not taken for a bare name.
  for (const char c : name)
    if (isSeparator(c, windowsRules) || (windowsRules && c == ':')) return true;
  return false;
}

bool isAbsolute(std::string_view path, bool windowsRules) {
  if (!windowsRules) return !path.empty() && path.front() == '/';
  const bool drive = path.size() >= 3 && path[1] == ':' && isSeparator(path[2], true);
  const bool share = path.size() >= 2 && isSeparator(path[0], true) && isSeparator(path[1], true);
  return drive || share;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view text, bool foldCase, bool pathRules,
                   bool windowsRules) {
  const auto same = [&](char a, char b) { return foldCase ? folded(a) == folded(b) : a == b; };
  const auto wild = [&](char c) { return !(pathRules && isSeparator(c, windowsRules)); };
  // The last star seen and where in the text its run would end next, for going back to it.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && ((pattern[p] == '?' && wild(text[t])) ||
                                      (pattern[p] != '?' && same(pattern[p], text[t])))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos && wild(text[resume])) {
      // Lets the last star take one more character and retries from there. "a*bc" on "abbc" first
      // pairs "b" with index 1, fails at "c", then restarts at index 2 and matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool ProgramAllowed(const std::vector<std::string>& entries, std::string_view given,
                    std::string_view resolved, bool windowsRules) {
  const bool bare = !hasFolder(given, windowsRules);
  const std::string path = windowsRules ? WindowsNameForm(resolved) : std::string(resolved);
  for (const std::string& entry : entries) {
    if (!hasFolder(entry, windowsRules)) {
      // The name as given is compared, not the path found, so an entry "git" does not admit
      // "./git". Without the empty check, an empty entry would match an empty name.
      if (bare && !entry.empty() && WildcardMatch(entry, given, windowsRules)) return true;
    } else if (isAbsolute(entry, windowsRules) && isAbsolute(path, windowsRules)) {
      // Entry and path must go through the same form, or a difference in separators alone would
      // prevent a match.
      const std::string pattern = windowsRules ? WindowsNameForm(entry) : entry;
      if (WildcardMatch(pattern, path, windowsRules, true, windowsRules)) return true;
    }
  }
  return false;
}

bool VariableAllowed(const std::vector<std::string>& entries, std::string_view name,
                     bool windowsRules) {
  for (const std::string& entry : entries)
    if (WildcardMatch(entry, name, windowsRules)) return true;
  return false;
}

}  // namespace platform
