// Tests of settings that follow the account from device to device: rows of the synced user_settings
// table.
#include "settings/user_settings.h"

#include <gtest/gtest.h>

#include "database/rows.h"
#include "settings/backup_name.h"

namespace qzv::settings {
namespace {

TEST(UserSettingsTest, RowIdsAreVersionFiveUuidsOfOwnerAndKey) {
  // Expected ids computed independently with another RFC 4122 implementation.
  EXPECT_EQ(userSettingRowId("user-1", "chord_notation"), "432788d3-dc41-58cb-b39b-130733ba24b5");
  EXPECT_EQ(userSettingRowId("Ünïcode-ø", "chord_custom_tunings_v1"), "ea7a6d79-2613-5a67-9a04-327cf5d7f59e");
  // The separator is not escaped.
  EXPECT_EQ(userSettingRowId("acct:", "key"), "c7703b1c-a839-58c0-a58d-047e741a50d1");
  EXPECT_EQ(userSettingRowId("acct", ":key"), "c7703b1c-a839-58c0-a58d-047e741a50d1");
  EXPECT_NE(userSettingRowId("user-2", "chord_notation"), userSettingRowId("user-1", "chord_notation"));
}

TEST(UserSettingsTest, RemotePayloadHoldsWhatTheValueSetHolds) {
  database::UserSettingsCompanion full;
  full.id = std::string("row-1");
  full.key = std::string("show_verse_label");
  full.value = std::nullopt;
  full.ownerId = std::string("user-1");
  full.syncStatus = std::string("pending");
  EXPECT_EQ(UserSettingRow::toRemoteJson(full),
            R"({"id":"row-1","key":"show_verse_label","value":null,"owner_id":"user-1","deleted_at":null})");

  database::UserSettingsCompanion noId;
  noId.key = std::string("loop_setlist");
  noId.value = std::string("true");
  EXPECT_EQ(UserSettingRow::toRemoteJson(noId), R"({"key":"loop_setlist","value":"true","deleted_at":null})");
}

TEST(BackupNameTest, VersionIsMadeSafeAndTheTimeWrittenInFull) {
  // 9:05 on 3 March 2026, as a UTC time so that the test does not depend on the machine's zone.
  const auto t = database::DateTime::fromUnixSeconds(1772528700, /*utc=*/true);
  EXPECT_EQ(autoBackupName("2.4.1+7", t), "tamberlo_v2.4.1_7_20260303T0905.db");
  EXPECT_EQ(autoBackupName("1.0.0 beta", t), "tamberlo_v1.0.0_beta_20260303T0905.db");
  EXPECT_EQ(autoBackupName("../x", t), "tamberlo_v.._x_20260303T0905.db");
}

}  // namespace
}  // namespace qzv::settings
