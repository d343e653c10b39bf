#include "http/url.hpp"

namespace http {
namespace {

bool keptInPath(unsigned char c) {
  if (IsAsciiAlphanumeric(c)) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string EscapePath(std::string_view path) {
  return PercentEncode(path, keptInPath);
}

std::string RelativeLink(std::string_view name) {
  std::string link = EscapePath(name);
  const size_t colon = link.find(':');
  if (colon != std::string::npos && link.find('/') > colon) link.insert(0, "./");
  return link;
}

std::optional<Target> ParseTarget(std::string_view target) {
  // An absolute-form target ("http://host/p?q") is read by its path and query.
  if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
    const size_t start = target.find_first_of("/?", target.find("//") + 2);
    target = start == std::string_view::npos ? std::string_view() : target.substr(start);
  } else if (target.empty() || target[0] != '/') {
    return std::nullopt;
  }
  const size_t question = target.find('?');
  auto path = PercentDecode(target.substr(0, question), false);
  if (!path) return std::nullopt;
  Target result;
  result.path = path->empty() ? "/" : std::move(*path);
  if (question != std::string_view::npos)
    result.rawQuery = std::string(target.substr(question + 1));
  return result;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace http
