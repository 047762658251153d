// Tests of the storage for kept texts: every view stays valid and unchanged however many texts
// follow it and wherever the arena is moved.
#include "chordpro/text_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qzv::chordpro {
namespace {

TEST(TextArenaTest, KeptTextsOutliveTheirBuffersAndMoves) {
  // Short texts, texts around the first block's room and past the large blocks' size.
  const std::vector<std::size_t> sizes = {0, 1, 7, 200, 40, 239, 240, 241, 3000, 5000, 1, 4096, 17};
  TextArena arena;
  std::vector<std::pair<std::string, std::string_view>> kept;
  for (int round = 0; round < 20; ++round) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::string text(sizes[i], static_cast<char>('a' + (round + i) % 26));
      const std::string_view view = arena.keep(text);
      ASSERT_EQ(view, text);
      if (!text.empty()) EXPECT_NE(view.data(), text.data());
      kept.emplace_back(std::move(text), view);
    }
  }
  TextArena moved(std::move(arena));
  TextArena assigned;
  assigned.keep("dropped with the arena it was kept in");
  assigned = std::move(moved);
  for (const auto& [text, view] : kept) ASSERT_EQ(view, text);
  // A moved-from arena starts over on its own blocks.
  EXPECT_EQ(arena.keep("again"), "again");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.keep("more"), "more");    // NOLINT(bugprone-use-after-move)
  for (const auto& [text, view] : kept) ASSERT_EQ(view, text);
}

}  // namespace
}  // namespace qzv::chordpro
