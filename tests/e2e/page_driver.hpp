// Drives a page of a running app window as a user would, over a DevTools connection of its own:
// real mouse clicks on elements and typed text.
#pragma once

#include <boost/json/value.hpp>

#include <memory>
#include <string>

#include "e2e/devtools_websocket.hpp"

// A browser for the launcher that a PageDriver can reach as well: a script in the directory that
// starts the installed browser with a DevTools port beside the launcher's private pipe. Its path,
// for the browser override variable.
std::string DriveableBrowser(const std::string& dir);

class PageDriver {
 public:
  // Connects to the browser that keeps its profile in the directory.
  explicit PageDriver(const std::string& profileDir);

  // The value of a script expression (promises awaited).
  boost::json::value Evaluate(const std::string& expression);
  // Clicks the middle of the element the CSS selector names.
  void Click(const std::string& selector);
  // Clicks the element, selects what it holds, and types the text over it.
  void Type(const std::string& selector, const std::string& text);
  // Waits until the expression is true (a script error counts as false); false after the limit.
  bool WaitUntil(const std::string& expression, int seconds = 15);

  // Opens the address in a page of its own in the same browser, and drives that page from now on.
  void DriveNewPage(const std::string& address);

  // Sends a command through the page's session: its result; throws on an error.
  boost::json::value Command(const std::string& method, boost::json::object params);

 private:
  std::unique_ptr<windowshell::DevToolsConnection> connection_;
  std::string session_;
  std::int64_t nextId_ = 1;
};
