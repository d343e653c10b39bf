// Entries kept in memory up to a bound on their bytes, for a cache that one thread owns (each
// thread its own, so no lock): an entry that would pass the bound first drops every entry kept,
// since what a thread serves again and again is small and the bound only stops the growth.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <utility>

namespace http {

template <class Key, class Entry>
class BoundedEntries {
 public:
  explicit BoundedEntries(std::size_t capacity) : capacity_(capacity) {}

  // The entry kept under the key; null when there is none.
  const Entry* Find(const Key& key) const {
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second.entry;
  }
  // Keeps the entry, of so many bytes, in place of any under the key.
  void Keep(const Key& key, Entry entry, std::size_t bytes) {
    Drop(key);
    if (bytes_ + bytes > capacity_) {
      entries_.clear();
      bytes_ = 0;
    }
    bytes_ += bytes;
    entries_.insert_or_assign(key, Kept{std::move(entry), bytes});
  }
  void Drop(const Key& key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) return;
    bytes_ -= found->second.bytes;
    entries_.erase(found);
  }

 private:
  struct Kept {
    Entry entry;
    std::size_t bytes;
  };
  std::unordered_map<Key, Kept> entries_;
  const std::size_t capacity_;
  std::size_t bytes_ = 0;
};

}  // namespace http
