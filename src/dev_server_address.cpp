/*
 * Splits the given address by hand into scheme, authority and path, judges them in turn, and joins
 * the accepted parts into one spelling. The host is judged purely as text, and the first rule
 * broken decides the message returned. Scheme and host are lowered before they are compared, while
 * the path keeps its case.
 */
#include <algorithm>
#include <cctype>

#include "dev_mode.hpp"

namespace {

std::string lower(std::string text) {
  // The characters pass as unsigned char because std::tolower is undefined for the negative values
  // a plain char may hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool allDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Four parts in plain decimal (no leading zeros, which some read as octal), each up to 255, the
// first 127.
bool isLoopbackIPv4(const std::string& host) {
  std::vector<std::string> parts{""};
  for (const char c : host) {
    if (c == '.')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  // Empty parts are kept by the split, so "127..0.1" has four and fails allDigits below, while
  // "127.1" has two and fails here.
  if (parts.size() != 4) return false;
  // The digit and length tests come before std::stoi, which therefore sees one to three digits and
  // cannot throw.
  for (const std::string& part : parts)
    if (!allDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
        std::stoi(part) > 255)
      return false;
  return parts[0] == "127";
}

}  // namespace

platform::Result<std::string> DevServerAddress(const std::string& given) {
  const auto refused = [&given](const std::string& why) {
    return platform::Failed("the development server's address " + given + " is refused: " + why);
  };
  const std::size_t schemeEnd = given.find("://");
  if (schemeEnd == std::string::npos) return refused("it names no scheme (http://...)");
  const std::string scheme = lower(given.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return refused("only http and https are served");
  const std::size_t authorityEnd = given.find_first_of("/?#", schemeEnd + 3);
  const std::string authority =
      given.substr(schemeEnd + 3, authorityEnd == std::string::npos ? std::string::npos
                                                                    : authorityEnd - schemeEnd - 3);
  std::string path = authorityEnd == std::string::npos ? "/" : given.substr(authorityEnd);
  if (!path.starts_with('/')) path = "/" + path;
  if (authority.find('@') != std::string::npos) return refused("it carries a user name");
  std::string host, port;
  // An IPv6 host has colons of its own, so the port is looked for only after the closing bracket.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return refused("its host is not closed by ]");
    host = lower(authority.substr(0, close + 1));
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return refused("it is malformed after its host");
    if (!rest.empty()) port = rest.substr(1);
    if (!rest.empty() && port.empty()) return refused("its port is empty");
  } else {
    const std::size_t colon = authority.find(':');
    host = lower(authority.substr(0, colon));
    if (colon != std::string::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return refused("its port is empty");
    }
  }
  if (host != "localhost" && host != "[::1]" && !isLoopbackIPv4(host))
    return refused("only localhost, 127.0.0.0/8 and [::1] are this machine's own");
  if (!port.empty()) {
    if (!allDigits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535)
      return refused("its port is not one from 1 to 65535");
    // Writing the number anew drops leading zeros, so "0080" becomes "80" and is recognised as
    // http's default.
    port = std::to_string(std::stoi(port));
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
  }
  return scheme + "://" + host + (port.empty() ? "" : ":" + port) + path;
}
