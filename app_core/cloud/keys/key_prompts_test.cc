// Tests of shared state that the key flows raise for the root screen: the key-mismatch prompt and
// the session-only key flag.
#include "cloud/keys/key_prompts.h"

#include <gtest/gtest.h>

namespace qzv::cloud {
namespace {

TEST(KeyPrompts, MismatchPromptTellsOnlyTheChangeToRaised) {
  auto& prompt = keyMismatchPrompt();
  EXPECT_FALSE(prompt.state().has_value());
  int told = 0;
  prompt.watch([&](const auto&) { ++told; });
  EXPECT_EQ(prompt.raise(), KeyMismatchRaised{false});
  EXPECT_EQ(prompt.raise(), KeyMismatchRaised{false});
  EXPECT_EQ(told, 1);  // raising again while raised changes nothing
  prompt.set(std::nullopt);
  prompt.raise();
  EXPECT_EQ(told, 3);
}

TEST(KeyPrompts, SetFlagTrueIsIdempotent) {
  auto& flag = sessionOnlyKeyFlag();
  EXPECT_FALSE(flag.state());
  EXPECT_TRUE(setFlagTrue(flag));
  EXPECT_TRUE(setFlagTrue(flag));
  EXPECT_TRUE(flag.state());
}

}  // namespace
}  // namespace qzv::cloud
