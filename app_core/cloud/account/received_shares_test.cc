// Tests of the received shares' watcher: subscribed once, disposed once.
#include "cloud/account/received_shares.h"

#include <gtest/gtest.h>

#include "cloud/backend/backend_client.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"

namespace qzv::cloud {
namespace {

// A watcher that never subscribed: its disposal marks it and leaves nothing; a second does nothing.
TEST(ReceivedSharesWatcher, ADisposalWithoutAChannelRemovesNothingAndASecondDoesNothing) {
  auto& home = core::installTempHome();
  auto client = std::make_shared<BackendClient>(BackendConfig{"http://127.0.0.1:9", "sb_publishable_test"},
                                                std::make_shared<TimeoutHttpClient>(),
                                                core::PreferenceStore::open(home.root() / "prefs.json"));
  int changes = 0;
  ReceivedSharesWatcher watcher(client, "u1", [&] { ++changes; });
  EXPECT_EQ(ReceivedSharesWatcher::topicName("u1"), "shares:recipient:u1");
  EXPECT_FALSE(watcher.hasChannel());
  core::runUntilComplete(watcher.dispose());
  EXPECT_TRUE(watcher.disposed());
  core::runUntilComplete(watcher.dispose());
  // A start after the disposal subscribes nothing.
  core::runUntilComplete(watcher.start());
  EXPECT_FALSE(watcher.hasChannel());
  EXPECT_FALSE(client->realtime().connected());
  EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace qzv::cloud
