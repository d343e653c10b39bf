// Holding back the answer to one request: the launcher keeps its start page from the window until
// the page's functions are in place.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "common/thread_annotations.hpp"
#include "http/message.hpp"

namespace http {

// Holds the answer to the first GET of one address until released. Every other request, every
// other connection, and any later request for the same address is answered as always. Its
// operations may be called from any thread.
class RequestHold {
 public:
  // From now on holds the first GET whose Host and target are those of the address
  // ("http://host:port/path?query"). Once released, nothing is held any more.
  void Arm(std::string_view address);
  // Lets the held answer go, or the one still to come be answered at once. Only the first call
  // counts.
  void Release();

  // For the server: whether the request is the one to hold; true at most once.
  bool Claim(const Request& request);
  // Calls wake once released: at once when the hold is released already, else on the releasing
  // thread.
  void OnRelease(std::function<void()> wake);

 private:
  std::atomic<bool> awaited_{false};  // armed, and the request not yet claimed nor released
  common::Mutex lock_;
  std::string host_ GUARDED_BY(lock_), target_ GUARDED_BY(lock_);
  bool released_ GUARDED_BY(lock_) = false;
  std::function<void()> wake_ GUARDED_BY(lock_);
};

}  // namespace http
