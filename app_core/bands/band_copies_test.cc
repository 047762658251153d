// The band copies service's receive-only guard.
#include "bands/band_copies.h"

#include <gtest/gtest.h>

#include "cloud/engine/receive_only.h"
#include "core/task.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_store.h"

namespace qzv::bands {
namespace {

int refusalLines() {
  core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(1)));  // lines of other threads come by the loop
  const auto text = diagnostics::inMemoryLogTail(1 << 20);
  int count = 0;
  for (auto pos = text.find("receive_only: server write refused"); pos != std::string::npos;
       pos = text.find("receive_only: server write refused", pos + 1))
    ++count;
  return count;
}

TEST(BandWriteGuardTest, AReceiveOnlyDeviceSkipsSystemWritesQuietlyAndRefusesTheUsers) {
  diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::basic);  // channel lines are kept
  const int before = refusalLines();
  EXPECT_FALSE(guardReceiveOnlyBandWrite(false, "publishOne", false));
  EXPECT_FALSE(guardReceiveOnlyBandWrite(false, "retryDeferredPublishes", true));
  EXPECT_EQ(refusalLines(), before) << "a device that sends logs nothing";
  EXPECT_TRUE(guardReceiveOnlyBandWrite(true, "retryDeferredPublishes", true));
  EXPECT_EQ(refusalLines(), before + 1);
  try {
    guardReceiveOnlyBandWrite(true, "editBandSongPayload", false);
    ADD_FAILURE() << "the user's edit went through";
  } catch (const cloud::ReceiveOnlyLockedException& e) {
    EXPECT_EQ(e.scope(), "band");
    EXPECT_EQ(e.detail(), "editBandSongPayload");
  }
  EXPECT_EQ(refusalLines(), before + 2);
}

}  // namespace
}  // namespace qzv::bands
