// Percent-encoding and the request-target, as the router and the responders read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/percent_encoding.hpp"

namespace http {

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

// &, <, >, the double quote and the apostrophe as &amp; &lt; &gt; &#34; &#39;.
std::string HtmlEscape(std::string_view text);

// Without the blanks and tabs at either end.
std::string_view TrimBlanks(std::string_view text);

}  // namespace http
