// The device roster's rules (last-seen labels, short ids, order, the generation compared with) and
// its screens on a display; the sync direction's question when leaving receive-only with
// temporary changes, and "Switch to bidirectional" from an edit the receive-only library refused.
#include <gtest/gtest.h>

#include "cloud/backend/backend_bootstrap.h"
#include "cloud/sync_schedule/sync_direction.h"
#include "cloud/ui/device_roster.h"
#include "cloud/ui/sync_direction_dialogs.h"
#include "cloud/ui/testing/sync_screen_test.h"
#include "cloud/engine/sync_row_codec.h"
#include "core/container.h"
#include "database/app_meta.h"
#include "database/change_log.h"
#include "database/library_database.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "library/ui/receive_only_notice.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/question_dialog.h"
#include "widgets/ui/screen_pixels.h"

namespace qzv::cloud::ui {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

const TimePoint kNow = TimePoint(std::chrono::seconds(1'780'000'000));

std::string iso(TimePoint t) {
  return isoUtcText(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

DeviceRecord device(std::string id, std::string name, TimePoint seen, std::int64_t generation,
                    settings::SyncDirection direction = settings::SyncDirection::bidirectional) {
  DeviceRecord d;
  d.deviceId = std::move(id);
  d.platform = "linux";
  d.deviceName = std::move(name);
  d.appVersion = "9.1.0";
  d.lastSeenAt = iso(seen);
  d.acknowledgedGeneration = generation;
  d.syncDirection = direction;
  return d;
}

TEST(DeviceRosterRules, LastSeenLabelsShortIdsAndTheOrder) {
  const std::vector<std::pair<TimePoint, std::string>> labels{
      {kNow - seconds(90), "just now"}, {kNow + hours(1), "just now"}, {kNow - minutes(59), "59m ago"},
      {kNow - hours(23), "23h ago"},    {kNow - days(29), "29d ago"},  {kNow - days(65), "2mo ago"}};
  for (const auto& [seen, label] : labels) EXPECT_EQ(lastSeenLabel(seen, kNow), label);

  EXPECT_EQ(shortDeviceId("3f2a9c1e-0000-4000-8000-000000000000"), "3F2A\u00B79C1E");
  EXPECT_EQ(shortDeviceId("local-this-device"), "LOCA\u00B7LTHI");
  EXPECT_EQ(shortDeviceId("ab"), "AB00\u00B70000");

  auto blank = device("d", "  ", kNow, 1);
  EXPECT_EQ(shownDeviceName(blank), "linux");
  EXPECT_TRUE(isInactiveDevice(device("d", "x", kNow - days(31), 1), kNow));
  EXPECT_FALSE(isInactiveDevice(device("d", "x", kNow - days(1), 1), kNow));

  // This device first even when another was seen later; the others newest first.
  const auto order = rosterOrder({device("old", "Old", kNow - days(3), 1), device("me", "Me", kNow - days(9), 1),
                                  device("new", "New", kNow - hours(1), 1)},
                                 std::string("me"));
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0].deviceId, "me");
  EXPECT_EQ(order[1].deviceId, "new");
  EXPECT_EQ(order[2].deviceId, "old");
  EXPECT_EQ(rosterGeneration(order, std::nullopt), 1);
  EXPECT_EQ(rosterGeneration({device("a", "A", kNow, 4), device("b", "B", kNow, 2)}, std::nullopt), 4);
  EXPECT_EQ(rosterGeneration({}, 7), 7);
}

class DeviceRosterScreensTest : public testing::SyncScreenTest {
 protected:
  void SetUp() override {
    SyncScreenTest::SetUp();
    if (IsSkipped()) return;
    openLibrary(true);
    openWindow({.spacing = 12, .border = 16});
    window_->show_all();
  }
  void shoot(Gtk::Widget& what, const std::string& name) {
    settleFrames(300);
    widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(what), name);
  }
  Gtk::Dialog* topDialog() { return top<Gtk::Dialog>(); }
  // The sync state of a receive-only device in force.
  void receiveOnlyInForce() {
    auto& engine = core::Container::global().get<cloud::SyncEngineState>();
    engine.state.update([](settings::SyncState s) {
      s.direction = settings::SyncDirection::receiveOnly;
      s.receiveOnlyEffect = settings::ReceiveOnlyEffect::active;
      s.loaded = true;
      return s;
    });
    engine.accountSyncFlag.set(true);
    installReceiveOnlyLinks(core::Container::global());
    syncDirectionControl(core::Container::global());
  }
  settings::SyncDirection direction() {
    return core::Container::global().get<cloud::SyncEngineState>().state.state().direction;
  }
  void temporaryChange() {
    auto& db = core::Container::global().get<database::LibraryDatabase>();
    core::runUntilComplete(db.run([](database::Connection& c) {
      c.execute("INSERT INTO tags (id, name, sync_status) VALUES ('t1', 'Gig', 'pending')");
      database::ChangeLogDao::recordChangeOn(c, {"tags", "t1", "insert", "{}", std::nullopt, "user"});
    }));
  }
  std::int64_t pending() {
    auto& db = core::Container::global().get<database::LibraryDatabase>();
    return core::runUntilComplete(
        db.run([](database::Connection& c) { return c.queryValue("SELECT COUNT(*) FROM sync_change_logs")->integer(); }));
  }
};

TEST_F(DeviceRosterScreensTest, TheListRowsAndCompactList) {
  const auto now = std::chrono::system_clock::now();
  std::vector<DeviceRecord> devices{device("3f2a9c1e-aaaa-4bbb-8ccc-dddddddddddd", "Stage laptop", now - minutes(5), 3),
                                    device("me", "Home desk", now - days(2), 3),
                                    device("b7c4d2e0-1111-4222-8333-444444444444", "Rehearsal PC", now - days(31), 2,
                                           settings::SyncDirection::receiveOnly)};
  std::vector<std::string> removed;
  auto* list = Gtk::make_managed<DeviceRosterList>(devices, std::string("me"), std::nullopt,
                                                   [&](const DeviceRecord& d) { removed.push_back(d.deviceId); }, now);
  column_->pack_start(*list, Gtk::PACK_SHRINK);
  auto* compact = Gtk::make_managed<DeviceRosterCompactList>(devices, std::string("me"), now);
  column_->pack_start(*compact, Gtk::PACK_SHRINK);
  column_->show_all();
  settleFrames(200);

  EXPECT_EQ(list->header().get_text(), "2 of 3 devices followed the latest repair");
  ASSERT_EQ(list->rows().size(), 3u);
  EXPECT_EQ(list->rows()[0]->nameLabel().get_text(), "Home desk");
  EXPECT_EQ(list->rows()[0]->removeButton(), nullptr);
  EXPECT_EQ(list->rows()[1]->statusLabel().get_text(), "9.1.0 \u2022 Up to date");
  EXPECT_EQ(list->rows()[2]->statusLabel().get_text(), "9.1.0 \u2022 Last seen 1mo ago — will catch up when next online");
  ASSERT_NE(list->rows()[2]->removeButton(), nullptr);
  EXPECT_EQ(list->rows()[2]->removeButton()->get_tooltip_text(), "Remove this device");
  list->rows()[2]->removeButton()->clicked();
  EXPECT_EQ(removed, std::vector<std::string>{"b7c4d2e0-1111-4222-8333-444444444444"});
  widgets::testing::expectEveryControlNamed(*window_);
  shoot(*window_, "device-roster");

  // The remove control of the screen asks first; cancelling removes nothing.
  bool done = false;
  auto ask = [&]() -> core::Task<void> {
    co_await confirmAndRemoveDevice(core::Container::global(), *column_, devices[2]);
    done = true;
  };
  core::spawn(ask(), "remove", "ui");
  ASSERT_TRUE(widgets::testing::waitFor([&] { return topDialog() != nullptr; }, 3000));
  auto* confirm = dynamic_cast<widgets::ConfirmDialog*>(topDialog());
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->get_title(), "Remove this device?");
  EXPECT_EQ(confirm->confirmButton()->get_label(), "Remove this device");
  confirm->cancelButton()->clicked();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return done; }, 3000));

  // All caught up.
  auto* caughtUp = Gtk::make_managed<DeviceRosterList>(std::vector{devices[0], devices[1]}, std::string("me"),
                                                       std::nullopt, RemoveDevice{}, now);
  EXPECT_EQ(caughtUp->header().get_text(), "All your devices have followed the latest repair.");
  delete caughtUp;
  // Before any repair the roster claims nothing.
  auto* unrepaired = Gtk::make_managed<DeviceRosterList>(std::vector{device("me", "Home desk", now, 1)}, std::string("me"),
                                                         std::nullopt, RemoveDevice{}, now);
  EXPECT_EQ(unrepaired->header().get_text(), "");
  delete unrepaired;
}

// The devices section by what it has: nobody signed in, the no-devices text; signed in without a
// backend, this device alone; a roster that cannot be read, its error (the server refuses the
// connection on loopback).
TEST_F(DeviceRosterScreensTest, TheDevicesSectionShowsTheNoteThisDeviceOrTheError) {
  auto& container = core::Container::global();
  core::runUntilComplete(database::writeAppMeta(container.get<database::LibraryDatabase>(), "device_id", "me"));
  auto* section = Gtk::make_managed<DevicesSection>(container);
  column_->pack_start(*section, Gtk::PACK_SHRINK);
  column_->show_all();
  settleFrames(20);
  EXPECT_EQ(section->list(), nullptr);
  ASSERT_NE(section->note(), nullptr);
  EXPECT_EQ(section->note()->get_text(), "No devices reported yet.");

  currentUserProvider().set(AuthUser{"u1", "ann@example.org"});
  ASSERT_TRUE(widgets::testing::waitFor([&] { return section->list() != nullptr; }, 5000));
  ASSERT_EQ(section->list()->rows().size(), 1u);
  EXPECT_EQ(section->note(), nullptr);
  EXPECT_EQ(section->spinner(), nullptr);
  widgets::testing::expectEveryControlNamed(*window_);

  auto setup = std::make_shared<BackendSetup>();
  setup->config = BackendConfig{"http://127.0.0.1:9", "sb_publishable_0123456789abcdefghijklmnopqrstuv"};
  container.override(setup);
  core::runUntilComplete(backendBootstrap().ensure());
  currentUserProvider().set(AuthUser{"u2", "bob@example.org"});
  ASSERT_TRUE(widgets::testing::waitFor([&] { return section->error() != nullptr; }, 10000));
  EXPECT_EQ(section->list(), nullptr);
  EXPECT_FALSE(section->error()->get_text().empty());
  shoot(*window_, "devices-section-error");
  currentUserProvider().set(std::nullopt);
}

TEST_F(DeviceRosterScreensTest, LeavingReceiveOnlyAsksFirstAndCancelKeepsEverything) {
  receiveOnlyInForce();
  temporaryChange();
  auto* controls = Gtk::make_managed<AccountPageSyncControls>(core::Container::global());
  column_->pack_start(*controls, Gtk::PACK_SHRINK);
  column_->show_all();
  settleFrames(200);
  // The rows in the page's order: interval, then direction.
  auto rows = controls->get_children();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(controls->intervalControl().is_ancestor(*rows[0]));
  EXPECT_TRUE(controls->directionControl().is_ancestor(*rows[1]));
  EXPECT_EQ(controls->intervalControl().get_model()->children().size(), 7u);
  EXPECT_EQ(controls->directionControl().get_active_row_number(), 2);

  controls->directionControl().set_active(0);  // bidirectional
  ASSERT_TRUE(widgets::testing::waitFor([&] { return topDialog() != nullptr; }, 3000));
  auto* question = dynamic_cast<widgets::QuestionDialog*>(topDialog());
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->get_title(), "Temporary changes on this device");
  EXPECT_NE(question->message().find("1 change made here is temporary."), std::string::npos);
  widgets::testing::expectEveryControlNamed(*question);
  shoot(*question, "receive-only-leave-dialog");
  question->response(0);  // cancel
  ASSERT_TRUE(widgets::testing::waitFor([&] { return topDialog() == nullptr; }, 3000));
  settleFrames(100);
  EXPECT_EQ(direction(), settings::SyncDirection::receiveOnly);
  EXPECT_EQ(controls->directionControl().get_active_row_number(), 2);
  EXPECT_EQ(pending(), 1);

  // Discard while signed out cannot reach the server: the device stays receive only.
  controls->directionControl().set_active(0);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return topDialog() != nullptr; }, 3000));
  topDialog()->response(2);  // discard
  ASSERT_TRUE(widgets::testing::waitFor([&] { return topDialog() == nullptr; }, 3000));
  settleFrames(100);
  EXPECT_EQ(direction(), settings::SyncDirection::receiveOnly);
  EXPECT_TRUE(core::Container::global().get<cloud::SyncEngineState>().receiveOnlyResetDeferred.state());
  EXPECT_EQ(pending(), 1);

  // Keep and send: the direction changes and the change stays queued for the sync it requests.
  controls->directionControl().set_active(0);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return topDialog() != nullptr; }, 3000));
  topDialog()->response(1);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return direction() == settings::SyncDirection::bidirectional; }, 3000));
  EXPECT_EQ(pending(), 1);
  auto& db = core::Container::global().get<database::LibraryDatabase>();
  EXPECT_EQ(core::runUntilComplete(database::AppMetaDao(db).getValue("sync_direction")), "bidirectional");
}

TEST_F(DeviceRosterScreensTest, TurningReceiveOnlyWithUnsentChangesAsksFirst) {
  auto& engine = core::Container::global().get<cloud::SyncEngineState>();
  engine.state.update([](settings::SyncState s) {
    s.loaded = true;
    return s;
  });
  temporaryChange();
  auto choose = [&](int answer, std::size_t buttons) {
    core::spawn(onSyncDirectionChosen(syncDirectionControl(core::Container::global()), column_.get(), settings::SyncDirection::receiveOnly), "choose", "ui");
    ASSERT_TRUE(widgets::testing::waitFor([&] { return topDialog() != nullptr; }, 3000));
    auto* question = dynamic_cast<widgets::QuestionDialog*>(topDialog());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->get_title(), "Unsent changes on this device");
    EXPECT_EQ(question->get_action_area()->get_children().size(), buttons);
    if (answer == 1 && buttons == 3) shoot(*question, "receive-only-unsent-changes-dialog");
    question->response(answer);
    ASSERT_TRUE(widgets::testing::waitFor([&] { return topDialog() == nullptr; }, 3000));
    settleFrames(100);
  };
  // Cancel changes nothing.
  choose(0, 3);
  EXPECT_EQ(direction(), settings::SyncDirection::bidirectional);
  EXPECT_EQ(pending(), 1);

  // Send first: the switch waits for the changes to go out, and happens once none is left.
  int sends = 0;
  syncDirectionControl(core::Container::global()).links().sendPendingChanges = [&]() -> core::Task<void> {
    ++sends;
    auto& db = core::Container::global().get<database::LibraryDatabase>();
    co_await db.run([](database::Connection& c) { c.execute("UPDATE sync_change_logs SET synced_at = 1"); });
  };
  choose(1, 3);
  EXPECT_EQ(sends, 1);
  EXPECT_TRUE(widgets::testing::waitFor([&] { return direction() == settings::SyncDirection::receiveOnly; }, 3000));
}

TEST_F(DeviceRosterScreensTest, SwitchToBidirectionalFromARefusedEdit) {
  receiveOnlyInForce();
  EXPECT_FALSE(library::ui::ensureLibraryEditable(column_.get(), cloud::ReceiveOnlyLock::createSong));
  ASSERT_TRUE(widgets::testing::waitFor([&] { return topDialog() != nullptr; }, 3000));
  auto* notice = dynamic_cast<library::ui::ReceiveOnlyNoticeDialog*>(topDialog());
  ASSERT_NE(notice, nullptr);
  ASSERT_NE(notice->switchButton(), nullptr);
  shoot(*notice, "receive-only-refused-edit");
  notice->switchButton()->clicked();
  // No temporary changes: nothing is asked and the device is two-way at once.
  ASSERT_TRUE(widgets::testing::waitFor([&] { return direction() == settings::SyncDirection::bidirectional; }, 3000));
  EXPECT_EQ(topDialog(), nullptr);
  EXPECT_TRUE(library::ui::ensureLibraryEditable(column_.get(), cloud::ReceiveOnlyLock::createSong));
}

}  // namespace
}  // namespace qzv::cloud::ui
