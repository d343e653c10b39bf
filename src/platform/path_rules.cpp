/*
 * Cleans, joins, splits and compares paths by their text alone, without asking the file system, so
 * a ".." drops the name before it even where that name is a symbolic link. CleanPathAs is the
 * centre: it sets the volume aside, rebuilds the rest element by element and puts the volume back
 * in front. Joining, taking the directory part and building the extended-length form prepare their
 * text and then go through it. No state is kept between calls.
 */
#include "platform/path_rules.hpp"

namespace platform {
namespace {

bool isSeparator(PathStyle style, char c) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of the drive or share at the front of a Windows path.
size_t volumeLength(PathStyle style, std::string_view path) {
  if (style != PathStyle::Windows) return 0;
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  // \\host\share
  if (path.size() >= 5 && isSeparator(style, path[0]) && isSeparator(style, path[1]) &&
      !isSeparator(style, path[2]) && path[2] != '.') {
    // Index 2 is already known to be part of the host, so the scan starts after it;
    // "\\host\share\x" gives 12, up to but without the separator before x.
    size_t n = 3;
    while (n < path.size() && !isSeparator(style, path[n])) ++n;
    if (n + 1 < path.size() && !isSeparator(style, path[n + 1])) {
      ++n;
      while (n < path.size() && !isSeparator(style, path[n])) ++n;
      return n;
    }
  }
  return 0;
}

char separatorOf(PathStyle style) {
  return style == PathStyle::Windows ? '\\' : '/';
}

std::string withNativeSeparators(PathStyle style, std::string text) {
  if (style == PathStyle::Windows) {
    for (char& c : text)
      if (c == '/') c = '\\';
  }
  return text;
}

}  // namespace

std::string CleanPathAs(PathStyle style, std::string_view original) {
  const size_t volume = volumeLength(style, original);
  std::string_view path = original.substr(volume);
  const std::string volumeText(original.substr(0, volume));
  if (path.empty()) {
    if (volume > 1 && isSeparator(style, original[0]))
      return withNativeSeparators(style, volumeText);
    // A bare drive names that drive's current folder, so "C:" becomes "C:." and not the root
    // "C:\"; a bare share is given back without a dot.
    return withNativeSeparators(style, volumeText + ".");
  }
  const char sep = separatorOf(style);
  const bool rooted = isSeparator(style, path[0]);
  const size_t n = path.size();
  std::string out;
  out.reserve(n + 1);
  // r reads the path; dotdot is the length of out that a later ".." may not cut into: the root, or
  // leading ".." elements already written.
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back(sep);
    r = dotdot = 1;
  }
  // The single-dot branch also takes a dot at the very end, which keeps the next branch's read of
  // path[r + 1] in range.
  while (r < n) {
    if (isSeparator(style, path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSeparator(style, path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' &&
               (r + 2 == n || isSeparator(style, path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        // Cuts the last element with its separator: "a/b" shrinks to "a". With "../a" and dotdot
        // at 2 it stops at "..".
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != sep) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A rooted out of length 1 is the root separator itself, so no second one is added.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(sep);
      for (; r < n && !isSeparator(style, path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out.push_back('.');
  std::string result = withNativeSeparators(style, volumeText);
  result.append(out);
  return result;
}

std::string JoinPathAs(PathStyle style, const std::vector<std::string_view>& parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined.push_back(separatorOf(style));
    joined.append(part);
  }
  // Returned before cleaning, which would turn an empty text into ".".
  if (joined.empty()) return "";
  return CleanPathAs(style, joined);
}

std::string DirectoryPartAs(PathStyle style, std::string_view path) {
  const size_t volume = volumeLength(style, path);
  // Stops after the last separator, so "a/b/" gives "a/b", and never goes into the volume.
  size_t end = path.size();
  while (end > volume && !isSeparator(style, path[end - 1])) --end;
  std::string_view dir = path.substr(0, end);
  if (dir.empty()) return ".";
  return CleanPathAs(style, dir);
}

std::string WindowsNameForm(std::string_view path) {
  std::string out, part;
  const auto endPart = [&] {
    // Trims only at the end of a part: "dir. /a.txt" becomes "dir\a.txt".
    while (!part.empty() && (part.back() == '.' || part.back() == ' ') && part != "." &&
           part != "..")
      part.pop_back();
    out += part;
    part.clear();
  };
  for (const char c : path) {
    if (isSeparator(PathStyle::Windows, c)) {
      endPart();
      out += '\\';
    } else {
      part += c;
    }
  }
  endPart();
  return out;
}

std::string AsciiLowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return lowered;
}

std::string WindowsLongPath(std::string_view path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // Tested first, because such a prefix would also pass the share test below and be prefixed
  // again.
  if (path.substr(0, 4) == "\\\\?\\" || path.substr(0, 4) == "\\\\.\\") return std::string(path);
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && separator(path[2]);
  const bool share =
      path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
  if (drive) return "\\\\?\\" + CleanPathAs(PathStyle::Windows, path);
  // The two leading separators are dropped since the prefix replaces them: "\\host\share\a"
  // becomes "\\?\UNC\host\share\a".
  if (share) return "\\\\?\\UNC\\" + CleanPathAs(PathStyle::Windows, path).substr(2);
  return std::string(path);
}

}  // namespace platform
