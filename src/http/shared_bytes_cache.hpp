// Bytes that took work to make (an inflated entry), kept once for every thread up to a total
// size, so that many answers of one entry share a single copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/thread_annotations.hpp"

namespace http {

class SharedBytesCache {
 public:
  explicit SharedBytesCache(std::size_t capacity) : capacity_(capacity) {}

  // The bytes kept under the key; null when there are none.
  std::shared_ptr<const std::string> Find(std::uint64_t key) const;
  // Keeps the bytes under the key, dropping those kept longest until they fit; bytes larger than
  // the whole capacity are not kept. Answers that hold dropped bytes go on sharing them.
  void Keep(std::uint64_t key, std::shared_ptr<const std::string> bytes);

 private:
  const std::size_t capacity_;
  mutable common::Mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<const std::string>> kept_ GUARDED_BY(mutex_);
  std::deque<std::uint64_t> order_ GUARDED_BY(mutex_);  // the keys, those kept longest first
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
};

}  // namespace http
