// A small least-recently-used map for the process-wide caches of decoded song data.
//
// `find` moves a hit to the newest end; `insert` puts an entry at the newest end and removes the
// oldest ones beyond the capacity. Keys are hashed with std::hash<Key> (or `Hash`). Not
// thread-safe: the caches live on the event loop.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace qzv::chordpro {

template <class Key, class Value, class Hash = std::hash<Key>>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity) {}

  // The value stored under `key`, made the most recent; nullptr when absent.
  const Value* find(const Key& key) {
    const auto it = index_.find(std::cref(key));
    if (it == index_.end()) return nullptr;
    entries_.splice(entries_.end(), entries_, it->second);
    return &it->second->second;
  }

  // Stores `value` under `key` as the most recent entry (replacing an older one).
  void insert(Key key, Value value) {
    if (const auto it = index_.find(std::cref(key)); it != index_.end()) {
      entries_.erase(it->second);
      index_.erase(it);
    }
    entries_.emplace_back(std::move(key), std::move(value));
    index_.emplace(std::cref(entries_.back().first), std::prev(entries_.end()));
    while (entries_.size() > capacity_) {
      index_.erase(std::cref(entries_.front().first));
      entries_.pop_front();
    }
  }

  bool contains(const Key& key) const { return index_.count(std::cref(key)) != 0; }
  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  using Entries = std::list<std::pair<Key, Value>>;
  using KeyRef = std::reference_wrapper<const Key>;  // the key is stored once, in its entry
  struct RefHash {
    std::size_t operator()(KeyRef k) const { return Hash{}(k.get()); }
  };
  struct RefEqual {
    bool operator()(KeyRef a, KeyRef b) const { return a.get() == b.get(); }
  };
  std::size_t capacity_;
  Entries entries_;  // oldest first
  std::unordered_map<KeyRef, typename Entries::iterator, RefHash, RefEqual> index_;
};

}  // namespace qzv::chordpro
