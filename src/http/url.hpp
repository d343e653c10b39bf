// Percent-encoding and the request-target, as the router and the responders read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

// Decodes %XX escapes (either letter case). With plusAsBlank, "+" becomes a blank. Empty when an
// escape is malformed.
std::optional<std::string> PercentDecode(std::string_view text, bool plusAsBlank);

// Escapes a URL path: letters, digits, "-_.~" and "$&+,/:;=@" stay, every other byte becomes %XX
// with upper-case hex digits.
std::string EscapePath(std::string_view path);

// A relative link to a name: escaped as a path, with "./" in front when its first segment holds a
// colon and would otherwise read as a scheme.
std::string RelativeLink(std::string_view name);

// The request-target split into its decoded path and its raw query.
struct Target {
  std::string path;
  std::string rawQuery;
};
// Origin-form ("/p?q") and absolute-form ("http://host/p?q"); empty for anything else or a bad
// escape in the path.
std::optional<Target> ParseTarget(std::string_view target);

}  // namespace http
