// Storage for texts that must outlive the buffer they were written in: each text is copied once
// into blocks that never move, so a view of a kept text stays valid as long as the arena (or
// whatever it was moved into) lives.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <string_view>
#include <utility>

namespace qzv::chordpro {

class TextArena {
 public:
  TextArena() = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  TextArena(TextArena&& other) noexcept
      : last_(std::exchange(other.last_, nullptr)), next_(std::exchange(other.next_, nullptr)),
        left_(std::exchange(other.left_, 0)) {}
  TextArena& operator=(TextArena&& other) noexcept {
    if (this != &other) {
      release();
      last_ = std::exchange(other.last_, nullptr);
      next_ = std::exchange(other.next_, nullptr);
      left_ = std::exchange(other.left_, 0);
    }
    return *this;
  }
  ~TextArena() { release(); }

  // A copy of `text` held by the arena.
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > left_) addBlock(text.size());
    char* at = next_;
    std::copy(text.begin(), text.end(), at);
    next_ += text.size();
    left_ -= text.size();
    return {at, text.size()};
  }

 private:
  // Each block begins with its size and the block before it. Most arenas keep a few short texts (a
  // song's lower-cased names and labels): the first block is small enough for the allocator's
  // per-thread cache, and those after it are large.
  struct Block {
    Block* before;
    std::size_t size;
  };
  static constexpr std::size_t kFirstBlock = 256 - sizeof(Block);
  static constexpr std::size_t kBlock = 4096;

  [[gnu::noinline]] void addBlock(std::size_t atLeast) {
    const std::size_t size = std::max(last_ ? kBlock : kFirstBlock, atLeast);
    auto* block = static_cast<Block*>(::operator new(sizeof(Block) + size));
    block->before = last_;
    block->size = size;
    last_ = block;
    next_ = reinterpret_cast<char*>(block + 1);
    left_ = size;
  }

  void release() {
    while (last_) ::operator delete(std::exchange(last_, last_->before));
  }

  Block* last_ = nullptr;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace qzv::chordpro
