/*
 * Holds back the answer to one awaited request. Arm stores the host and target to wait for, Claim
 * picks the first matching GET, and OnRelease leaves a callback that Release later runs. The lock
 * guards this state, with awaited_ also readable without it as a quick test. Nothing sets
 * released_ back, so an object serves for one hold only.
 */
#include "http/request_hold.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>

namespace http {

void RequestHold::Arm(std::string_view address) {
  const size_t scheme = address.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t path = std::min(address.find_first_of("/?#", start), address.size());
  const size_t fragment = std::min(address.find('#', path), address.size());
  common::MutexLock guard(lock_);
  if (released_) return;
  host_ = address.substr(start, path - start);
  target_ = path == fragment ? "/" : std::string(address.substr(path, fragment - path));
  if (target_.front() == '?') target_.insert(0, "/");
  awaited_ = true;
}

void RequestHold::Release() {
  std::function<void()> wake;
  {
    common::MutexLock guard(lock_);
    if (released_) return;
    released_ = true;
    awaited_ = false;
    // Taken out under the lock but run after it is dropped, so the callback may call this object
    // again without a deadlock.
    wake.swap(wake_);
  }
  if (wake) wake();
}

bool RequestHold::Claim(const Request& request) {
  // Every request but one passes here: once the hold is done, without taking the lock.
  if (!awaited_.load(std::memory_order_acquire)) return false;
  common::MutexLock guard(lock_);
  // awaited_ is tested again because another thread may have claimed or released between the quick
  // test and the lock.
  if (!awaited_ || request.message.method() != boost::beast::http::verb::get ||
      request.Target() != target_ || !boost::beast::iequals(request.Field("Host"), host_))
    return false;
  awaited_ = false;
  return true;
}

void RequestHold::OnRelease(std::function<void()> wake) {
  {
    common::MutexLock guard(lock_);
    if (!released_) {
      // There is room for one callback: a second call before the release replaces the first.
      wake_ = std::move(wake);
      return;
    }
  }
  wake();
}

}  // namespace http
