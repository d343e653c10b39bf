// What keeps the start page from the window until the page's functions are in place.
#pragma once

namespace windowshell {

// Whoever serves the start page holds its answer back until the window releases it: the page's
// first document then finds every function bound before its first script runs.
class StartPageHold {
 public:
  virtual ~StartPageHold() = default;
  // Lets the start page load. The window calls it once, from any of its threads.
  virtual void Release() = 0;
};

}  // namespace windowshell
