#include "http/shared_bytes_cache.hpp"

namespace http {

std::shared_ptr<const std::string> SharedBytesCache::Find(std::uint64_t key) const {
  common::MutexLock lock(mutex_);
  const auto found = kept_.find(key);
  return found == kept_.end() ? nullptr : found->second;
}

void SharedBytesCache::Keep(std::uint64_t key, std::shared_ptr<const std::string> bytes) {
  if (bytes->size() > capacity_) return;
  common::MutexLock lock(mutex_);
  if (kept_.contains(key)) return;
  while (bytes_ + bytes->size() > capacity_) {
    const auto oldest = kept_.find(order_.front());
    bytes_ -= oldest->second->size();
    kept_.erase(oldest);
    order_.pop_front();
  }
  bytes_ += bytes->size();
  order_.push_back(key);
  kept_.emplace(key, std::move(bytes));
}

}  // namespace http
