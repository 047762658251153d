// Display tests of the live screens over a real library: the card of each role (a viewer has no
// start, request or take-over; a member requests the lead; an admin takes over a silent session; the
// leader ends it, removes the other participants and answers the lead requests), the live badge
// (its labels, the alert red only after a silent leader was confirmed gone, a tap that shows the
// band and joins), and the panel (its sessions box, the focus band's card). The session rows come
// from the band's session notifier as the table-change stream would set them. Real pointer and
// keys; screenshots under <build>/screens/. A refused end comes from a web site on loopback that
// answers as the backend does.
#include <gtest/gtest.h>

#include "bands/live_band_ids.h"
#include "bands/ui/band_screens_fixture.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/timeout_http_client.h"
#include "cloud/backend/utc_now.h"
#include "controls/control_actions.h"
#include "core/loopback_web_site.h"
#include "core/preference_store.h"
#include "live/live_leader.h"
#include "live/live_follow_state.h"
#include "live/live_follower.h"
#include "live/live_operations.h"
#include "live/live_session_rows.h"
#include "live/ui/live_badge.h"
#include "live/ui/live_session_card.h"
#include "live/ui/live_sessions_panel.h"
#include "settings/navigation_state.h"
#include "widgets/ui/accessibility.h"
#include "setlists/band_setlist_data.h"

namespace qzv::live::ui {
namespace {

using namespace ::qzv::bands::ui::test_support;
using A = LiveCardAction;

constexpr const char* kSam = "22222222-2222-4222-8222-222222222222";
constexpr const char* kKim = "33333333-3333-4333-8333-333333333333";

class LiveScreens : public BandScreens {
 protected:
  void SetUp() override {
    BandScreens::SetUp();
    if (IsSkipped()) return;
    addBand("b1", "The Owls", kSam);
    addBand("b2", "Night Shift", kMe);
    membership("m0", "b1", kMe, "member");
    membership("m1", "b1", kKim, "member");
    entry("e1", "b1", "Me", kMe);
    entry("e2", "b1", "Sam", kSam);
    entry("e3", "b1", "ipad_Kim", kKim);
    services().get<LiveSessionFlags>().deviceId.set(std::string("device-me"));
    window->set_default_size(420, 560);
  }
  void TearDown() override {
    if (db) {
      auto& ids = services().get<bands::LiveBandIds>();
      ids.leadingBandId.set(std::nullopt);
      ids.followingBandId.set(std::nullopt);
      services().get<LiveSessions>().reset();
      auto& switches = services().get<LiveFollowSwitches>();
      switches.declinedPrompts().set({});
      for (const char* band : {"b1", "b2"}) {
        switches.joinRequestedAt(band).set(std::nullopt);
        switches.followSwitch(band).set(true);
      }
    }
    BandScreens::TearDown();
  }
  void membership(const std::string& id, const std::string& band, const std::string& user, const std::string& role) {
    sql("INSERT INTO band_account_memberships (id, band_id, user_id, role, status, sync_status, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, 'active', 'synced', 1, 1)",
        {SqlValue(id), SqlValue(band), SqlValue(user), SqlValue(role)});
  }
  void entry(const std::string& id, const std::string& band, const std::string& name, const std::string& user) {
    sql("INSERT INTO band_members (id, band_id, name, user_id, position, sync_status, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, 0, 'synced', 1, 1)",
        {SqlValue(id), SqlValue(band), SqlValue(name), SqlValue(user)});
  }
  void setRole(const std::string& role) {
    sql("UPDATE band_account_memberships SET role = ? WHERE id = 'm0'", {SqlValue(role)});
  }
  static BandLiveSessionRow row(const std::string& leader, std::int64_t ageSeconds = 0,
                                std::optional<std::string> device = std::nullopt, std::string band = "b1") {
    BandLiveSessionRow r;
    r.id = "s-" + band;
    r.bandId = band;
    r.leaderUserId = leader;
    r.leaderDeviceId = std::move(device);
    r.state = BandLiveSessionPhase::running;
    r.updatedAtMicros = cloud::utcNowMicros() - ageSeconds * 1000000;
    return r;
  }
  // The band's session as the backend's stream gives it.
  void session(std::optional<BandLiveSessionRow> r, std::vector<LiveParticipant> participants = {},
               std::vector<LiveLeadRequest> requests = {}, const std::string& band = "b1") {
    auto& sessions = services().get<LiveSessions>();
    settleUntil([&] { return sessions.session(band).built(); });
    sessions.session(band).applyRow(std::move(r));
    sessions.participants(band).set(std::move(participants));
    sessions.leadRequests(band).set(std::move(requests));
    settleFrames(100);
  }
  static std::vector<A> shownActions(const LiveSessionCard& card) {
    std::vector<A> out;
    for (auto a : {A::start, A::goToEngagedBand, A::join, A::notNow, A::leave, A::requestLead, A::cancelRequest,
                   A::followAgain, A::takeOver, A::end})
      if (card.actionButton(a)) out.push_back(a);
    return out;
  }
  // The leader probe answers as the backend would for the row held.
  LiveScreenSources sources() {
    return {.now = [] { return cloud::utcNowMicros(); },
            .probeLeader = [this](std::string band) -> core::Task<bool> {
              ++probes;
              const auto held = services().get<LiveSessions>().session(band).state();
              co_return held && !held->isStale(cloud::utcNowMicros());
            }};
  }
  int probes = 0;
  void shootLive(const std::string& name) {
    wt::RealPointer::park();
    settleFrames(300);
    for (const auto& line : wt::misplacedControls(*window)) ADD_FAILURE() << name << ": " << line;
    shoot(name, *window);
  }
  LiveSessionCard* showCard() {
    auto* card = Gtk::make_managed<LiveSessionCard>(services(), "b1", sources());
    box->pack_start(*card, true, true);
    window->show_all();
    settleUntil([&] { return card->shownState() == "session"; });
    return card;
  }
};

TEST_F(LiveScreens, TheCardShowsEachRoleItsActions) {
  auto* card = showCard();
  const auto now = cloud::utcNowMicros();
  // No session: a member may start one, a viewer only reads that none runs.
  session(std::nullopt);
  settleUntil([&] { return card->actionButton(A::start) != nullptr; });
  EXPECT_EQ(shownActions(*card), std::vector<A>{A::start});
  setRole("viewer");
  settleUntil([&] { return card->actionButton(A::start) == nullptr; });
  EXPECT_EQ(shownActions(*card), std::vector<A>{});
  shootLive("live-card-none-viewer");

  // Sam leads; the viewer may join, decline, and once joined leave: never start, request or take over.
  session(row(kSam, 40), {{kSam, now}, {kMe, now}});
  services().get<bands::LiveBandIds>().followingBandId.set(std::string("b1"));
  settleUntil([&] { return card->actionButton(A::leave) != nullptr; });
  EXPECT_EQ(shownActions(*card), std::vector<A>{A::leave});
  EXPECT_NE(card->followSwitch(), nullptr);
  EXPECT_TRUE(card->kickButtons().empty());
  wt::expectEveryControlNamed(*window);
  shootLive("live-card-viewer");

  // A member asks for the lead; an admin of a session silent for 40 s whose probe found the leader
  // gone (no backend here: the probe answers from the old row) may take it over.
  setRole("member");
  settleUntil([&] { return card->actionButton(A::requestLead) != nullptr; });
  EXPECT_EQ(card->actionButton(A::takeOver), nullptr);
  setRole("admin");
  settleUntil([&] { return card->actionButton(A::takeOver) != nullptr; });
  EXPECT_EQ(shownActions(*card), (std::vector<A>{A::leave, A::requestLead, A::takeOver}));
  EXPECT_NE(card->statusText().find("Sam"), std::string::npos) << card->statusText();
  EXPECT_NE(card->statusText().find("offline"), std::string::npos) << card->statusText();
  shootLive("live-card-admin-leader-gone");

  // The follow switch, pressed for real, stops following; follow again comes back.
  wt::RealPointer pointer;
  pointer.click(*card->followSwitch());
  settleUntil([&] { return card->actionButton(A::followAgain) != nullptr; });
  EXPECT_FALSE(services().get<LiveFollowSwitches>().following("b1"));
  pointer.click(*card->actionButton(A::followAgain));
  settleUntil([&] { return card->actionButton(A::followAgain) == nullptr; });
  EXPECT_TRUE(services().get<LiveFollowSwitches>().following("b1"));
  EXPECT_EQ(services().get<bands::LiveBandIds>().followingBandId.state(), "b1");

  // The leader: end, a remove button on every participant but itself, the lead requests.
  session(row(kMe, 0, "device-me"), {{kMe, now}, {kSam, now}, {kKim, now}}, {{"r1", kKim}});
  settleUntil([&] { return card->actionButton(A::end) != nullptr; });
  EXPECT_EQ(shownActions(*card), std::vector<A>{A::end});
  ASSERT_EQ(card->kickButtons().size(), 2u);
  EXPECT_EQ(card->kickButtons()[0].first, kSam);
  EXPECT_EQ(card->kickButtons()[1].first, kKim);
  ASSERT_EQ(card->requestButtons().size(), 1u);
  EXPECT_EQ(card->participantLabels(), (std::vector<std::string>{"Me (you)", "Sam", "Kim (ipad)"}));
  EXPECT_EQ(card->followSwitch(), nullptr);
  EXPECT_EQ(services().get<bands::LiveBandIds>().leadingBandId.state(), "b1");
  wt::expectEveryControlNamed(*window);
  shootLive("live-card-leader");

  // Kim's heartbeat falls behind: Kim's line says so, on the same line, its remove button renamed.
  auto* kimsRemove = card->kickButtons()[1].second;
  services().get<LiveSessions>().participants("b1").set({{kMe, now}, {kSam, now}, {kKim, now - 60000000}});
  settleUntil([&] { return card->participantLabels().size() == 3 && card->participantLabels()[2] != "Kim (ipad)"; });
  EXPECT_EQ(card->participantLabels(), (std::vector<std::string>{"Me (you)", "Sam", "Kim (ipad) - offline"}));
  ASSERT_EQ(card->kickButtons().size(), 2u);
  EXPECT_EQ(card->kickButtons()[1].second, kimsRemove);
  EXPECT_NE(widgets::accessibleName(*kimsRemove).find("Kim (ipad) - offline"), std::string::npos);
  shootLive("live-card-leader-one-offline");

  // Sam leaves and comes back: the other lines stay where they are, Sam's goes and comes anew.
  auto& participants = services().get<LiveSessions>().participants("b1");
  participants.set({{kMe, now}, {kKim, now - 60000000}});
  settleUntil([&] { return card->participantLabels().size() == 2; });
  EXPECT_EQ(card->participantLabels(), (std::vector<std::string>{"Me (you)", "Kim (ipad) - offline"}));
  ASSERT_EQ(card->kickButtons().size(), 1u);
  EXPECT_EQ(card->kickButtons()[0].second, kimsRemove);
  participants.set({{kMe, now}, {kSam, now}, {kKim, now - 60000000}});
  settleUntil([&] { return card->participantLabels().size() == 3; });
  EXPECT_EQ(card->participantLabels(), (std::vector<std::string>{"Me (you)", "Sam", "Kim (ipad) - offline"}));
  ASSERT_EQ(card->kickButtons().size(), 2u);
  EXPECT_EQ(card->kickButtons()[0].first, kSam);
  EXPECT_EQ(card->kickButtons()[1].second, kimsRemove);
  wt::expectEveryControlNamed(*window);
  shootLive("live-card-leader-sam-back");
}

// Only a viewer reads that it is an observer: a member, and an account whose role is not on this
// device yet, read that no session runs. A follower's own line says it follows while its switch is
// on (its own presence never comes back to it), and a leader it stopped hearing shows as offline.
TEST_F(LiveScreens, OnlyAViewerIsAnObserverAndAFollowersOwnLineFollows) {
  auto* card = showCard();
  session(std::nullopt);
  settleUntil([&] { return !card->emptyNote().empty(); });
  EXPECT_EQ(card->emptyNote(), "No active session");
  sql("DELETE FROM band_account_memberships WHERE id = 'm0'");
  settleUntil([&] { return card->actionButton(A::start) == nullptr; });
  settleFrames(50);
  EXPECT_EQ(card->emptyNote(), "No active session");
  membership("m0", "b1", kMe, "viewer");
  settleUntil([&] { return card->emptyNote() != "No active session"; });
  EXPECT_EQ(card->emptyNote(), "Observer only — viewers cannot start a session.");
  setRole("member");
  settleUntil([&] { return card->actionButton(A::start) != nullptr; });
  EXPECT_EQ(card->emptyNote(), "No active session");

  const auto now = cloud::utcNowMicros();
  session(row(kSam), {{kSam, now}, {kMe, now}, {kKim, now}});
  services().get<bands::LiveBandIds>().followingBandId.set(std::string("b1"));
  settleUntil([&] { return card->participantMarks().size() == 3 && card->followSwitch() != nullptr; });
  ASSERT_TRUE(services().get<LiveFollowSwitches>().following("b1"));
  ASSERT_EQ(card->participantLabels()[1], "Me (you)");
  EXPECT_EQ(card->participantMarks()[1], "Following the leader");
  EXPECT_EQ(card->participantMarks()[2], "Status unknown");  // Kim's presence not heard
  BandLiveActions(services()).setFollowing("b1", false);
  settleUntil([&] { return card->participantMarks().size() == 3 && card->participantMarks()[1] != "Following the leader"; });
  EXPECT_EQ(card->participantMarks()[1], "Not following");
  BandLiveActions(services()).setFollowing("b1", true);
  settleUntil([&] { return card->participantMarks().size() == 3 && card->participantMarks()[1] == "Following the leader"; });

  EXPECT_EQ(card->statusText().find("offline"), std::string::npos) << card->statusText();
  services().get<LiveFollowSwitches>().unheardLeaderSession().set(std::string("s-b1"));
  settleUntil([&] { return card->statusText().find("offline") != std::string::npos; });
  shootLive("live-card-follower-leader-unheard");
  services().get<LiveFollowSwitches>().unheardLeaderSession().set(std::nullopt);
  settleUntil([&] { return card->statusText().find("offline") == std::string::npos; });
}

TEST_F(LiveScreens, TheBadgeTurnsRedForASilentLeaderAndATapJoins) {
  auto* badge = Gtk::make_managed<LiveBadge>(services(), sources());
  box->pack_start(*badge, Gtk::PACK_SHRINK);
  window->set_default_size(300, 60);
  window->show_all();
  settleFrames(100);
  EXPECT_FALSE(badge->get_visible()) << "no session, no badge";
  // Sam's session, silent for 40 s: the badge pulses (this device takes no part) and turns red
  // only once the stale check confirmed the leader gone.
  session(row(kSam, 40));
  settleUntil([&] { return badge->get_visible() && badge->confirmedStale(); });
  EXPECT_EQ(badge->labelText(), "Join session");
  EXPECT_TRUE(badge->look().alert);
  settleFrames(1500);
  EXPECT_EQ(probes, 1) << "one check in 8 s";
  const auto drawn = badge->drawnColour();
  EXPECT_GT(core::redOf(drawn), core::greenOf(drawn) + 60) << "red, pulsing toward the accent";
  shootLive("live-badge-stale");
  // A fresh row takes the alert away.
  session(row(kSam, 0));
  settleUntil([&] { return !badge->look().alert; });
  EXPECT_FALSE(badge->confirmedStale());
  // The tap shows the bands section with the band and joins (the join is asked for at once).
  wt::RealPointer pointer;
  pointer.click(*badge);
  settleUntil([&] { return services().get<bands::LiveBandIds>().followingBandId.state() == "b1"; });
  EXPECT_EQ(services().get<settings::MainTabHolder>().state().tab, settings::TabType::bands);
  EXPECT_EQ(services().get<bands::BandSelection>().selectedBandId.state(), "b1");
  EXPECT_TRUE(joinJustRequested(services().get<LiveFollowSwitches>().joinRequestedAt("b1").state(), cloud::utcNowMicros()));
  settleUntil([&] { return badge->look().label == LiveBadgeLabel::following; });
  EXPECT_EQ(badge->labelText(), "LIVE · following");
  EXPECT_FALSE(badge->pulsing()) << "taking part: no pulse";
  wt::expectEveryControlNamed(*window);
  wt::RealPointer::park();
  EXPECT_TRUE(wt::waitFor([&] { return wt::WindowPixels::capture(*window).largestRegionOf({0, 0, 0}).pixels <= 8; }))
      << "the badge's window is drawn after the tap";
  shootLive("live-badge-following");
  // The follower stopped hearing its leader: the badge says so, in red; hearing it again ends that.
  services().get<LiveFollowSwitches>().unheardLeaderSession().set(std::string("s-b1"));
  settleUntil([&] { return badge->labelText() == "Leader appears offline"; });
  EXPECT_TRUE(badge->look().alert);
  EXPECT_EQ(widgets::accessibleName(*badge), "Leader appears offline");
  shootLive("live-badge-leader-unheard");
  services().get<LiveFollowSwitches>().unheardLeaderSession().set(std::nullopt);
  settleUntil([&] { return badge->labelText() == "LIVE · following"; });
  EXPECT_FALSE(badge->look().alert);
}

TEST_F(LiveScreens, ThePanelListsTheSessionsAndShowsTheFocusBandsCard) {
  auto* panel = Gtk::make_managed<LiveSessionsPanel>(services());
  box->pack_start(*panel, true, true);
  window->set_default_size(360, 620);
  window->show_all();
  // The bands this account may lead arrive after the sessions' empty text: the add button shows
  // with them.
  settleUntil([&] { return !panel->emptyText().empty() && panel->addButton().get_visible(); });
  EXPECT_EQ(panel->emptyText(), "Live session: —");
  EXPECT_TRUE(panel->addButton().get_visible()) << "two bands this account may lead";
  EXPECT_EQ(panel->card(), nullptr);
  shootLive("live-panel-empty");

  // Sam leads The Owls; this device takes part in no session: the row offers join, the selected
  // band's row gives the focus and its card.
  session(row(kSam, 0));
  settleUntil([&] { return panel->rows().size() == 1; });
  ASSERT_EQ(panel->rows().size(), 1u);
  EXPECT_EQ(panel->rows()[0]->trailing(), LiveRowTrailing::join);
  EXPECT_EQ(panel->rows()[0]->leaderLine(), "Leader: Sam");
  services().get<bands::BandSelection>().selectedBandId.set(std::string("b1"));
  settleUntil([&] { return panel->card() != nullptr; });
  EXPECT_EQ(panel->focusBand(), "b1");
  EXPECT_FALSE(panel->addButton().get_visible()) << "a band in focus";
  wt::expectEveryControlNamed(*window);
  shootLive("live-panel-session");

  // Taking part in Night Shift's session keeps the join of The Owls off.
  session(row(kMe, 0, "device-other", "b2"), {{kMe, cloud::utcNowMicros()}}, {}, "b2");
  services().get<bands::LiveBandIds>().followingBandId.set(std::string("b2"));
  settleUntil([&] { return panel->rows().size() == 2; });
  ASSERT_EQ(panel->rows().size(), 2u);
  const auto owls = panel->rows()[0]->bandId() == "b1" ? panel->rows()[0] : panel->rows()[1];
  EXPECT_EQ(owls->trailing(), LiveRowTrailing::joinDisabled);
  ASSERT_NE(owls->joinButton(), nullptr);
  EXPECT_FALSE(owls->joinButton()->get_sensitive());
  EXPECT_EQ(panel->focusBand(), "b2");
}

TEST_F(LiveScreens, FailedLeaveAndEndAreReportedWhileTheCardIsShown) {
  // A backend that refuses every connection (nothing listens on the discard port).
  auto prefs = core::PreferenceStore::open(home->root() / "prefs.json");
  auto client = std::make_shared<cloud::BackendClient>(cloud::BackendConfig{"http://127.0.0.1:9", "key"},
                                                       std::make_shared<cloud::TimeoutHttpClient>(), prefs);
  auto backend = std::make_shared<std::shared_ptr<cloud::BackendClient>>(client);
  auto env = programLiveSessionEnv(services());
  env.client = [backend] { return *backend; };
  env.hasUsableSession = [] { return true; };
  services().override<LiveSessions>(std::make_shared<LiveSessions>(env));
  auto* card = showCard();
  const auto now = cloud::utcNowMicros();
  session(row(kSam), {{kSam, now}, {kMe, now}});
  services().get<bands::LiveBandIds>().followingBandId.set(std::string("b1"));
  settleUntil([&] { return card->actionButton(A::leave) != nullptr; });
  ASSERT_NE(card->actionButton(A::leave), nullptr);
  settleFrames(300);
  wt::RealPointer pointer;
  pointer.click(*card->actionButton(A::leave));
  settleUntil([&] { return layer->snackBarShown(); });
  EXPECT_TRUE(layer->snackBarShown()) << "the failed leave is said, not thrown";
  EXPECT_FALSE(services().get<bands::LiveBandIds>().followingBandId.state()) << "the band is followed no more";
  EXPECT_FALSE(services().get<LiveFollowSwitches>().declinedPrompts().state().count("s-b1")) << "not left";
  layer->hideSnackBar();

  // The leader's end that fails says so.
  const auto endAsLeader = [&]() -> std::string {
    session(row(kMe, 0, "device-me"), {{kMe, now}});
    settleUntil([&] { return card->actionButton(A::end) != nullptr; });
    if (!card->actionButton(A::end)) return "no end button";
    settleFrames(300);
    pointer.click(*card->actionButton(A::end));
    settleUntil([&] { return layer->snackBarShown(); });
    return layer->snackBarShown() ? layer->snackBarText() : "nothing said";
  };
  EXPECT_EQ(endAsLeader(), "Could not end the live session.");
  layer->hideSnackBar();

  // A backend that refuses the end ("42501": the lead went elsewhere meanwhile) says so on the card.
  core::LoopbackWebSite host;
  host.answers["/rest/v1/band_live_sessions"] = {
      403, R"({"code":"42501","message":"permission denied for table band_live_sessions"})", false, "application/json"};
  *backend = std::make_shared<cloud::BackendClient>(cloud::BackendConfig{host.base, "key"},
                                                    std::make_shared<cloud::TimeoutHttpClient>(), prefs);
  EXPECT_EQ(endAsLeader(), "Could not end the session: you no longer lead it. Whoever leads now can end it.");
  EXPECT_GE(host.requests["/rest/v1/band_live_sessions"], 2) << "the end, then the row read again";
  shootLive("live-card-end-refused");
}

TEST_F(LiveScreens, RefusedTransportCommandsShowOneNoticeAtATimeAndTheSuppressedSongItsFixedText) {
  window->show_all();
  auto& refused = services().get<controls::RefusedTransportCommands>();
  refused.request();  // before the notice: not shown
  LeaderTransportNotice notice(services(), *layer);
  settleFrames(50);
  EXPECT_FALSE(layer->snackBarShown());
  for (int i = 0; i < 3; ++i) refused.request();
  settleFrames(50);
  ASSERT_TRUE(layer->snackBarShown());
  EXPECT_EQ(layer->snackBarText(), "The leader starts and stops the song. Turn off \u201cFollow leader\u201d to play on your own.");
  auto& suppressed = leaderPlaySuppressedCounterProvider(services());
  suppressed.set(suppressed.state() + 1);
  settleUntil([&] { return layer->snackBarText().rfind("Song nicht", 0) == 0; });
  EXPECT_EQ(layer->snackBarText(), "Song nicht in einer Band-Setlist \u2013 wird nicht an Session-Member gesendet.");
}

}  // namespace
}  // namespace qzv::live::ui
