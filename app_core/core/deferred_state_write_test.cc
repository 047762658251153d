// Deferred state writes: at once outside a frame; after the frame, in order and once per key,
// inside one.
#include "core/deferred_state_write.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qzv::core {
namespace {

TEST(ApplyOutsideBuildTest, RunsAtOnceOutsideAFrameAndAfterTheFrameInsideOne) {
  std::vector<std::string> ran;
  EXPECT_TRUE(applyOutsideBuild([&] { ran.push_back("now"); }));
  EXPECT_EQ(ran, std::vector<std::string>{"now"});

  int owner = 0;
  FramePhase::instance().enter();
  EXPECT_FALSE(applyOutsideBuild([&] { ran.push_back("keyed 1"); }, StateWriteKey{&owner, "k"}));
  EXPECT_FALSE(applyOutsideBuild([&] { ran.push_back("keyed 2"); }, StateWriteKey{&owner, "k"}));
  EXPECT_FALSE(applyOutsideBuild([&] { ran.push_back("plain 1"); }));
  EXPECT_FALSE(applyOutsideBuild([&] { throw std::runtime_error("broken write"); }));
  EXPECT_FALSE(applyOutsideBuild([&] { ran.push_back("plain 2"); }));
  EXPECT_EQ(pendingDeferredStateWrites(), 4u);
  EXPECT_EQ(ran.size(), 1u);
  FramePhase::instance().leave();

  // The keyed write once, the unkeyed ones both, in order; the failing one does not stop the rest.
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "keyed 1", "plain 1", "plain 2"}));
  EXPECT_EQ(pendingDeferredStateWrites(), 0u);
}

}  // namespace
}  // namespace qzv::core
