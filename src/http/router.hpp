// The path router: cleans the request path, redirects to the clean form, and matches exact and
// subtree patterns with letter case significant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace http {

// An empty path becomes "/", a leading "/" is added, repeated "/" collapse, "." elements go, ".."
// removes the element before it (never above the root), and a trailing "/" stays.
std::string CleanUrlPath(std::string_view path);

// Answers 301 to a path (escaped, cleaned again, trailing "/" kept) with the raw query after it.
// GET and HEAD get an HTML content type, GET a short body linking the target.
void Redirect(Response& response, const Request& request, std::string_view path,
              std::string_view rawQuery);

class Router {
 public:
  // A pattern ending in "/" is a subtree and claims every path under it; any other is exact.
  // The longest matching pattern wins. A handler that may block (writes files, prints, reads
  // large forms) says so, for every request or for those the test picks, and runs away from the
  // event loops.
  void Register(std::string pattern, Handler handler, bool mayBlock = false);
  void Register(std::string pattern, Handler handler, BlockingTest mayBlock);
  void operator()(Response& response, const Request& request) const;
  // Whether the request goes to a handler that may block.
  bool MayBlock(const Request& request) const;

 private:
  struct Route {
    std::string pattern;
    Handler handler;
    BlockingTest mayBlock;  // none: never
  };
  const Route* match(std::string_view path) const;
  bool movesToSubtree(std::string_view path) const;

  std::vector<Route> routes_;
};

}  // namespace http
