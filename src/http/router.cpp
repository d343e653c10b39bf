/*
 * Hands each request to the handler whose pattern fits its path best, or redirects it to the clean
 * form of the path. Register fills the list of routes, which operator() and MayBlock search
 * through the same match; MayBlock only asks the route's test and does not run the handler.
 * Nothing guards the list, so registering must be finished before requests are handled on other
 * threads.
 */
#include "http/router.hpp"

#include "http/url.hpp"
#include "platform/path_rules.hpp"

namespace http {

std::string CleanUrlPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted = path[0] == '/' ? std::string(path) : "/" + std::string(path);
  std::string cleaned = platform::CleanPathAs(platform::PathStyle::Posix, rooted);
  // Cleaning drops a trailing "/", so it is put back: "/a//b/" becomes "/a/b" and then "/a/b/".
  // The root already ends in one.
  if (rooted.back() == '/' && cleaned != "/") cleaned.push_back('/');
  return cleaned;
}

void Redirect(Response& response, const Request& request, std::string_view path,
              std::string_view rawQuery) {
  std::string location = CleanUrlPath(EscapePath(path));
  if (!rawQuery.empty()) {
    location.push_back('?');
    location.append(rawQuery);
  }
  response.status = 301;
  const std::string_view method = request.Method();
  if (method == "GET" || method == "HEAD") response.Set("Content-Type", "text/html; charset=utf-8");
  // The location holds the query as the client sent it, so it is escaped before it goes into the
  // HTML.
  if (method == "GET")
    response.SetText("<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n");
  // Comes last because it moves the location away, which the body above still needs.
  response.Set("Location", std::move(location));
}

void Router::Register(std::string pattern, Handler handler, bool mayBlock) {
  // An empty test stands for a handler that does not block; MayBlock checks for it before calling.
  Register(std::move(pattern), std::move(handler),
           mayBlock ? BlockingTest([](const Request&) { return true; }) : BlockingTest());
}

void Router::Register(std::string pattern, Handler handler, BlockingTest mayBlock) {
  routes_.push_back({std::move(pattern), std::move(handler), std::move(mayBlock)});
}

const Router::Route* Router::match(std::string_view path) const {
  const Route* best = nullptr;
  size_t bestLength = 0;
  for (const Route& route : routes_) {
    const std::string& pattern = route.pattern;
    // back() needs a character, so a pattern must not be empty.
    const bool subtree = pattern.back() == '/';
    const bool matches = subtree ? path.rfind(pattern, 0) == 0 : path == pattern;
    // With "/" and "/img/" registered, "/img/a.png" fits both and goes to "/img/". The >= lets the
    // later of two equal patterns win.
    if (matches && pattern.size() >= bestLength) {
      best = &route;
      bestLength = pattern.size();
    }
  }
  return best;
}

bool Router::MayBlock(const Request& request) const {
  const Route* route = match(request.path);
  return route && route->mayBlock && route->mayBlock(request);
}

// "/tree" when "/tree/" is registered and "/tree" itself is not.
bool Router::movesToSubtree(std::string_view path) const {
  bool subtree = false;
  for (const Route& route : routes_) {
    const std::string& pattern = route.pattern;
    // An exact registration settles it, even when the subtree was found earlier in the list.
    if (pattern == path) return false;
    subtree = subtree || (pattern.size() == path.size() + 1 && pattern.back() == '/' &&
                          pattern.compare(0, path.size(), path) == 0);
  }
  return subtree;
}

void Router::operator()(Response& response, const Request& request) const {
  const std::string cleaned = CleanUrlPath(request.path);
  // Tested before the plain clean-up so that "/x/../tree" reaches "/tree/" in one redirect instead
  // of two.
  if (movesToSubtree(cleaned)) {
    Redirect(response, request, cleaned + "/", request.rawQuery);
    return;
  }
  if (cleaned != request.path) {
    Redirect(response, request, cleaned, request.rawQuery);
    return;
  }
  // Without a matching route the response stays as it was passed in.
  if (const Route* route = match(cleaned)) route->handler(response, request);
}

}  // namespace http
