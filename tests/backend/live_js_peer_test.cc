// Live sessions between this program and a device that is not this program: the backend vendor's
// realtime client (vendor/live_peer.mjs, @supabase/realtime-js on node) on the session's channel of
// the stand-in. This program leads (its live controllers as the program starts them) and the node
// device hears seq 1, 2, 3 ... in each epoch, a larger epoch for each leading period and nothing of
// a private song; the node device leads (its session and participant rows written through the
// stand-in) and this program follows its section, song, set-list filter, theater mode, tempo,
// shared metronome and the row's phase, refusing edits while it follows. The channel's sender rules seen from outside:
// a member who does not lead has his leader's events and a presence under another account refused,
// and an account outside the band is not let in.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "audio/metronome_controller.h"
#include "audio/playback_transport.h"
#include "audio/testing/recording_audio_engine.h"
#include "bands/live_band_ids.h"
#include "bands/member_band_songs.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/utc_now.h"
#include "cluster.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/seams.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "library/current_song.h"
#include "library/library_list.h"
#include "library/song_watchers.h"
#include "library/transpose_offset_source.h"
#include "library/song_action_seams.h"
#include "library/song_actions.h"
#include "library/song_selection.h"
#include "live/live_channel.h"
#include "live/live_follower.h"
#include "live/live_leader.h"
#include "live/live_seams.h"
#include "live/live_session_rows.h"
#include "live/server_clock.h"
#include "settings/navigation_state.h"

namespace qzv::backend::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kPeerDave = "44444444-4444-4444-8444-444444444444";
const std::string kPeerPassword = "Secret-1a";

// Runs the main loop until `done` holds or `seconds` went by; gives whether it holds.
bool peerWaitUntil(const std::function<bool()>& done, int seconds = 10) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (!done() && Clock::now() < until)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  return done();
}

// One node device signed in as `email`: its answers and what it heard, collected while the main
// loop runs. Ended (and, if it does not go, killed) with this object.
class LivePeer {
 public:
  explicit LivePeer(const std::string& email) {
    const std::filesystem::path npm = QZV_NPM_DIR;
    // Beside its packages: ES modules resolve imports from their own folder.
    const auto script = npm / "live_peer.mjs";
    std::filesystem::copy_file(QZV_LIVE_PEER_SCRIPT, script, std::filesystem::copy_options::overwrite_existing);
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "QZV_BACKEND_URL", Cluster::gatewayUrl.c_str(), TRUE);
    env = g_environ_setenv(env, "QZV_BACKEND_PUBLISHABLE_KEY", Cluster::publishableKey.c_str(), TRUE);
    env = g_environ_setenv(env, "QZV_EMAIL", email.c_str(), TRUE);
    env = g_environ_setenv(env, "QZV_PASSWORD", kPeerPassword.c_str(), TRUE);
    env = g_environ_setenv(env, "QZV_PEER_LIFETIME_S", "90", TRUE);
    const std::string path = script.string();
    const char* argv[] = {"node", path.c_str(), nullptr};
    int in = -1, out = -1, err = -1;
    GError* error = nullptr;
    const bool spawned = g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), env,
                                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                                  nullptr, nullptr, &pid_, &in, &out, &err, &error);
    g_strfreev(env);
    if (!spawned) {
      const std::string text = error->message;
      g_error_free(error);
      throw std::runtime_error("node did not start: " + text);
    }
    in_ = in;
    watch(out, stdout_, true);
    watch(err, stderr_, false);
    if (!peerWaitUntil([this] { return ready_.has_value() || ended_; }, 20) || !ready_ || !ready_->value("ready", false)) {
      const auto why = (ready_ ? ready_->dump() : std::string("no answer")) + " " + stderr_.text;
      end();
      throw std::runtime_error("node peer not ready: " + why);
    }
    userId = ready_->value("user_id", "");
  }
  ~LivePeer() { end(); }
  LivePeer(const LivePeer&) = delete;
  LivePeer& operator=(const LivePeer&) = delete;

  // Ends the process (killed when it does not go within 3 s) and stops reading it.
  void end() {
    if (!pid_) return;
    (void)write(R"({"op":"quit","id":0})");
    int status = 0;
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      g_usleep(10000);
    }
    for (auto* s : {&stdout_, &stderr_}) {
      if (s->source) g_source_remove(s->source);
      if (s->channel) g_io_channel_unref(s->channel);
    }
    close(in_);
    g_spawn_close_pid(pid_);
    pid_ = 0;
  }

  // Runs a command; gives its answer (which names the failure under "error").
  json command(json c, int seconds = 15) {
    const int id = ++lastId_;
    c["id"] = id;
    if (!write(c.dump())) throw std::runtime_error("node peer gone: " + stderr_.text);
    if (!peerWaitUntil([&] { return answers_.contains(id) || ended_; }, seconds) || !answers_.contains(id))
      throw std::runtime_error("node peer did not answer " + c.dump() + ": " + stderr_.text);
    return answers_.at(id);
  }
  // As `command`, failing the test on an answered failure.
  json must(json c) {
    auto a = command(c);
    EXPECT_FALSE(a.contains("error")) << c.dump() << " -> " << a.dump();
    return a;
  }
  json send(const std::string& event, json payload, bool stamped) {
    return must({{"op", "send"}, {"event", event}, {"payload", std::move(payload)}, {"stamped", stamped}});
  }
  // The broadcasts heard so far (each {"heard", "payload", "at_ms"}).
  const std::vector<json>& heard() const { return heard_; }

  std::string userId;

 private:
  struct Stream {
    LivePeer* owner = nullptr;
    GIOChannel* channel = nullptr;
    guint source = 0;
    bool lines = false;
    std::string text;
  };
  void watch(int fd, Stream& s, bool lines) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    s.owner = this;
    s.lines = lines;
    s.channel = g_io_channel_unix_new(fd);
    g_io_channel_set_close_on_unref(s.channel, TRUE);
    s.source = g_io_add_watch(s.channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &LivePeer::onReadable, &s);
  }
  static gboolean onReadable(GIOChannel* channel, GIOCondition, gpointer data) {
    auto& s = *static_cast<Stream*>(data);
    char buffer[4096];
    for (;;) {
      const auto n = read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer);
      if (n > 0) {
        s.text.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      s.source = 0;  // the end of the stream
      if (s.lines) {
        s.owner->takeLines();
        s.owner->ended_ = true;
      }
      return FALSE;
    }
    if (s.lines) s.owner->takeLines();
    return TRUE;
  }
  void takeLines() {
    std::size_t end;
    while ((end = stdout_.text.find('\n')) != std::string::npos) {
      const auto line = json::parse(stdout_.text.substr(0, end), nullptr, false);
      stdout_.text.erase(0, end + 1);
      if (!line.is_object()) continue;
      if (line.contains("ready")) ready_ = line;
      else if (line.contains("heard")) heard_.push_back(line);
      else if (line.contains("id")) answers_[line["id"].get<int>()] = line;
    }
  }
  bool write(const std::string& line) {
    const std::string text = line + "\n";
    return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  GPid pid_ = 0;
  int in_ = -1;
  Stream stdout_, stderr_;
  std::optional<json> ready_;
  bool ended_ = false;
  std::map<int, json> answers_;
  std::vector<json> heard_;
  int lastId_ = 0;
};

class PeerOpenGate final : public live::LiveSessionGate {
 public:
  std::optional<live::LiveGateBlock> blocked() override { return std::nullopt; }
};

class LiveJsPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    gchar* node = g_find_program_in_path("node");
    const bool hasNode = node != nullptr;
    g_free(node);
    if (!hasNode) GTEST_SKIP() << "node is not installed";
    if (!std::filesystem::exists(std::filesystem::path(QZV_NPM_DIR) / "node_modules/@supabase/realtime-js/package.json"))
      GTEST_SKIP() << "the vendor's realtime client is not installed (scripts/test_tools.sh)";
    admin.must("truncate public.bands, public.band_account_memberships, public.band_live_sessions, auth.users cascade");
    admin.must("update functions.live_clock_settings set offset_ms = 0, delay_ms = 0, jitter_ms = 0");
    for (const auto& [id, email] : {std::pair{kAlice, "alice@example.com"}, std::pair{kBob, "bob@example.com"},
                                    std::pair{kCarol, "carol@example.com"}, std::pair{kPeerDave, "dave@example.com"}})
      admin.must("insert into auth.users (id, email, encrypted_password, email_confirmed_at) values ($1, $2, "
                 "crypt($3, gen_salt('bf')), now())",
                 {id, email, kPeerPassword});
    // Alice owns the band; Bob is a member, Dave an admin; Carol is nobody's.
    ASSERT_TRUE(db.as(kAlice, "insert into bands (id, name) values ('b1', 'Band')").ok);
    admin.must("insert into band_account_memberships (id, band_id, user_id, role, owner_id) values "
               "('m1', 'b1', $1, 'member', $3), ('m2', 'b1', $2, 'admin', $3)",
               {kBob, kPeerDave, kAlice});
    home = &core::installTempHome();
    auto setup = std::make_shared<cloud::BackendSetup>();
    setup->config = cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey};
    setup->preferences = core::PreferenceStore::open(home->root() / "prefs.json");
    c().override(setup);
  }
  void TearDown() override {
    peers.clear();
    core::drainMainLoop();
  }

  static core::Container& c() { return core::Container::global(); }
  LivePeer& peer(const std::string& email) { return *peers.emplace_back(std::make_unique<LivePeer>(email)); }

  // This program signed in as `email`, its live sessions started as the program starts them (the
  // band's songs and key are not published by the leader here: the bands' tests cover that);
  // gives this device's id.
  std::string startProgram(const std::string& email, const std::string& userId) {
    client = core::runUntilComplete(cloud::backendBootstrap().ensure());
    core::runUntilComplete(client->auth().signInWithPassword(email, kPeerPassword));
    EXPECT_TRUE(peerWaitUntil([&] {
      const auto& user = c().get<cloud::CurrentUserProvider>().state();
      return user && user->id == userId;
    }));
    c().override<audio::AudioEngine>(std::make_shared<audio::testing::RecordingEngine>());
    auto& seams = c().get<core::Seams>();
    seams.provide<live::LiveSessionGate>(std::make_shared<PeerOpenGate>());
    seams.provide<library::LiveSessionEditLock>(live::liveSessionEditLockPart(c()));
    // The band songs' part of the song actions (a band song's transposition is this member's).
    if (!seams.has<library::SongBands>()) seams.provide<library::SongBands>(std::make_shared<bands::MemberBandSongs>(c()));
    auto duties = live::programLiveLeaderDuties(c());
    duties.publishBandSongs = nullptr;
    c().override<live::LiveLeaderController>(std::make_shared<live::LiveLeaderController>(c(), duties));
    audio::metronomeController();
    live::startLiveSessions(c());
    auto& device = c().get<live::LiveSessionFlags>().deviceId;
    EXPECT_TRUE(peerWaitUntil([&] { return device.state().has_value(); }));
    return device.state().value_or("");
  }
  live::LiveSessionNotifier& row() { return c().get<live::LiveSessions>().session("b1"); }
  void local(const std::string& sql) {
    core::runUntilComplete(c().get<database::LibraryDatabase>().run([sql](database::Connection& db) { db.exec(sql); }));
  }
  bool editsBlocked() { return c().get<core::Seams>().get<library::LiveSessionEditLock>().blocksEdits(); }
  // Songs of this device's own library (with their stored transpositions), once its list shows them.
  // With `band`, each is shared with band b1 (a band copy row).
  void holdSongs(const std::vector<std::string>& ids, const std::vector<int>& steps = {}, bool band = false) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      local("insert into songs (id, title, chordpro_text, transpose_steps) values ('" + ids[i] + "', '" + ids[i] +
            "', '{title: " + ids[i] + "}', " + std::to_string(i < steps.size() ? steps[i] : 0) + ")");
      if (band)
        local("insert into band_songs (id, band_id, song_id, payload) values ('bs-" + ids[i] + "', 'b1', '" + ids[i] +
              "', '{}')");
    }
    auto& list = c().get<library::SongWatchers>().libraryWithBandCopies();
    ASSERT_TRUE(peerWaitUntil([&] { return library::findListedSong(list.state(), ids.back()).has_value(); }));
  }
  // The transposition the song screen shows for the song on screen.
  static std::optional<int> shownSteps(const std::string& songId) {
    const auto& song = c().get<library::CurrentSong>().state();
    if (!song || song->id != songId) return std::nullopt;
    return library::effectiveTransposeNow(c()).steps;
  }
  // Alice leads session `id` from node (her rows through the stand-in); Bob's device, this
  // program, joins it and follows.
  LivePeer& aliceLeadsAndBobFollows(const std::string& id) {
    auto& alice = peer("alice@example.com");
    alice.must({{"op", "rest"}, {"table", "band_live_sessions"}, {"action", "insert"},
                {"values", {{"id", id}, {"band_id", "b1"}, {"leader_device_id", "alice-node"}, {"state", "idle"}}}});
    alice.must({{"op", "rest"}, {"table", "band_live_session_participants"}, {"action", "upsert"},
                {"values", {{"session_id", id}, {"band_id", "b1"}}}, {"on_conflict", "session_id,user_id"}});
    EXPECT_EQ(alice.must({{"op", "join"}, {"topic", "band_live_ui:" + id}, {"ack", true}})["status"], "SUBSCRIBED");
    alice.must({{"op", "epoch"}});
    startProgram("bob@example.com", kBob);
    core::runUntilComplete(row().refreshRow(true));
    EXPECT_TRUE(row().state());
    core::runUntilComplete(live::BandLiveActions(c()).join("b1"));
    EXPECT_TRUE(peerWaitUntil([&] { return c().get<live::LiveFollowerController>().following(); }));
    auto channel = c().get<live::LiveChannels>().acquire("b1", id);
    EXPECT_TRUE(peerWaitUntil([&] { return channel->subscribed(); }));
    return alice;
  }
  static json uiState(const std::string& tab, std::optional<std::string> song = std::nullopt) {
    return json{{"tab", tab},           {"theater", false},     {"song_id", song ? json(*song) : json()},
                {"play_time_seconds", 180}, {"setlist_filter_active", false}, {"metronome_bpm", 120},
                {"metronome_ts_num", 4}, {"metronome_ts_den", 4}, {"metronome_enabled", false}};
  }
  static settings::TabType tab() { return c().get<settings::MainTabHolder>().state().tab; }

  Db admin{"postgres"};
  Db db{"authenticator"};
  core::TempHome* home = nullptr;
  std::shared_ptr<cloud::BackendClient> client;
  std::vector<std::unique_ptr<LivePeer>> peers;
};

bool isStampedEvent(const std::string& event) {
  static const std::set<std::string> stamped{"ui_state", "transpose", "phase", "scroll", "setlist_start"};
  return stamped.contains(event);
}

TEST_F(LiveJsPeer, AJsFollowerHearsOurLeadersSeqPerEpochAndNothingOfAPrivateSong) {
  auto& bob = peer("bob@example.com");
  const auto device = startProgram("alice@example.com", kAlice);
  // The band has a copy of "shared"; "secret" is Alice's own.
  local("insert into band_songs (id, band_id, song_id, payload) values ('bs1', 'b1', 'shared', '{}')");
  ASSERT_TRUE(db.as(kAlice, "insert into band_live_sessions (id, band_id, leader_device_id) values ('live1', 'b1', $1)",
                    {device})
                  .ok);
  const auto joined = bob.must({{"op", "join"}, {"topic", "band_live_ui:live1"}});
  ASSERT_EQ(joined["status"], "SUBSCRIBED") << joined.dump();

  // The row names this device: it leads, and its first ui_state is seq 1 of its epoch.
  core::runUntilComplete(row().refreshRow(true));
  auto& leader = c().get<live::LiveLeaderController>();
  ASSERT_TRUE(peerWaitUntil([&] { return leader.leading(); }));
  auto heardUi = [&](const std::function<bool(const json&)>& match) {
    for (const auto& m : bob.heard())
      if (m["heard"] == "ui_state" && match(m["payload"])) return true;
    return false;
  };
  ASSERT_TRUE(peerWaitUntil([&] { return heardUi([](const json&) { return true; }); }));
  auto& tabs = c().get<settings::MainTabHolder>();
  auto& selection = c().get<library::SongSelection>();
  tabs.selectTab(settings::TabType::setlists);
  ASSERT_TRUE(peerWaitUntil([&] { return heardUi([](const json& p) { return p["tab"] == "setlists"; }); }));
  tabs.selectTab(settings::TabType::songs);
  selection.setSelectedSong("shared");
  ASSERT_TRUE(peerWaitUntil([&] { return heardUi([](const json& p) { return p["song_id"] == "shared"; }); }));

  // A private song on screen, its duration loaded at once: nothing names it, and until the
  // heartbeat's presence has come no ui_state does either.
  auto uiStates = [&](const std::function<bool(const json&)>& match) {
    return std::count_if(bob.heard().begin(), bob.heard().end(),
                         [&](const json& m) { return m["heard"] == "ui_state" && match(m); });
  };
  const auto since = cloud::utcNowMicros() / 1000;
  selection.setSelectedSong("secret");
  auto timing = audio::playbackTransport().state().settings;
  timing.playbackDuration = std::chrono::seconds(241);
  audio::playbackTransport().setTiming(timing);
  ASSERT_TRUE(peerWaitUntil(
      [&] {
        return std::any_of(bob.heard().begin(), bob.heard().end(), [&](const json& m) {
          return m["heard"] == "presence" && m["at_ms"].get<std::int64_t>() > since + 1000;
        });
      },
      12));
  EXPECT_EQ(uiStates([](const json& m) { return m["payload"]["song_id"] == "secret"; }), 0);
  EXPECT_EQ(uiStates([&](const json& m) { return m["at_ms"].get<std::int64_t>() > since + 500; }), 0);
  const auto uiBefore = uiStates([](const json&) { return true; });
  selection.setSelectedSong("shared");
  ASSERT_TRUE(peerWaitUntil([&] { return uiStates([](const json&) { return true; }) > uiBefore; }));

  // The lead goes to Alice's phone and comes back: a new leading period, a larger epoch.
  const auto firstEpoch = leader.channel()->epoch();
  ASSERT_TRUE(db.as(kAlice, "update band_live_sessions set leader_device_id = 'alice-phone' where id = 'live1'").ok);
  core::runUntilComplete(row().refreshRow(true));
  ASSERT_TRUE(peerWaitUntil([&] { return !leader.leading(); }));
  ASSERT_TRUE(db.as(kAlice, "update band_live_sessions set leader_device_id = $1 where id = 'live1'", {device}).ok);
  core::runUntilComplete(row().refreshRow(true));
  ASSERT_TRUE(peerWaitUntil([&] { return leader.leading(); }));
  ASSERT_TRUE(peerWaitUntil([&] { return heardUi([&](const json& p) { return p["epoch"].get<std::int64_t>() > firstEpoch; }); }));

  // What Bob heard: in each epoch the stamped messages run 1, 2, 3 ... without a gap; epochs only
  // grow; nothing names the private song.
  std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> epochs;
  for (const auto& m : bob.heard()) {
    const auto& p = m["payload"];
    EXPECT_NE(p.value("song_id", json()).dump(), "\"secret\"") << m.dump();
    if (!isStampedEvent(m["heard"].get<std::string>())) continue;
    const auto epoch = p["epoch"].get<std::int64_t>();
    if (epochs.empty() || epochs.back().first != epoch) {
      if (!epochs.empty()) EXPECT_GT(epoch, epochs.back().first);
      epochs.push_back({epoch, {}});
    }
    epochs.back().second.push_back(p["seq"].get<std::int64_t>());
  }
  ASSERT_EQ(epochs.size(), 2u);
  EXPECT_GE(epochs[0].second.size(), 4u);
  for (const auto& [epoch, seqs] : epochs)
    for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], static_cast<std::int64_t>(i + 1)) << "epoch " << epoch;
  // Alice's presence: the leader's.
  EXPECT_TRUE(std::any_of(bob.heard().begin(), bob.heard().end(), [](const json& m) {
    return m["heard"] == "presence" && m["payload"]["user_id"] == kAlice && m["payload"]["is_leader"] == true;
  }));
}

TEST_F(LiveJsPeer, AJsLeaderDrivesOurFollowerAndEditsAreRefusedWhileFollowing) {
  // Alice leads from node: her session and participant rows through the stand-in, her channel.
  auto& alice = peer("alice@example.com");
  alice.must({{"op", "rest"}, {"table", "band_live_sessions"}, {"action", "insert"},
              {"values", {{"id", "live2"}, {"band_id", "b1"}, {"leader_device_id", "alice-node"}, {"state", "idle"}}}});
  alice.must({{"op", "rest"}, {"table", "band_live_session_participants"}, {"action", "upsert"},
              {"values", {{"session_id", "live2"}, {"band_id", "b1"}}}, {"on_conflict", "session_id,user_id"}});
  ASSERT_EQ(alice.must({{"op", "join"}, {"topic", "band_live_ui:live2"}, {"ack", true}})["status"], "SUBSCRIBED");
  alice.must({{"op", "epoch"}});

  // Bob's device joins the session and follows it.
  startProgram("bob@example.com", kBob);
  core::runUntilComplete(row().refreshRow(true));
  ASSERT_TRUE(row().state());
  EXPECT_FALSE(editsBlocked());
  core::runUntilComplete(live::BandLiveActions(c()).join("b1"));
  auto& follower = c().get<live::LiveFollowerController>();
  ASSERT_TRUE(peerWaitUntil([&] { return follower.following(); }));
  auto channel = c().get<live::LiveChannels>().acquire("b1", "live2");
  ASSERT_TRUE(peerWaitUntil([&] { return channel->subscribed(); }));
  EXPECT_EQ(admin.must("select count(*) from band_live_session_participants where user_id = $1", {kBob}).rows[0][0], "1");
  EXPECT_TRUE(editsBlocked());
  EXPECT_EQ(core::runUntilComplete(c().get<library::SongActionsController>().createSongFromTemplate("New")),
            library::SongCreateOutcome::blockedByLiveSession);
  auto& clock = c().get<live::ServerClock>();
  ASSERT_TRUE(peerWaitUntil([&] { return clock.nowMs().has_value(); }));

  auto ui = [](std::string tab) {
    return json{{"tab", tab},           {"theater", false},         {"song_id", nullptr},
                {"play_time_seconds", 180}, {"setlist_filter_active", false}, {"metronome_bpm", 120},
                {"metronome_ts_num", 4}, {"metronome_ts_den", 4},     {"metronome_enabled", false}};
  };
  auto setlists = ui("setlists");
  setlists["theater"] = true;
  EXPECT_EQ(alice.send("ui_state", setlists, true)["answer"], "ok");
  EXPECT_TRUE(peerWaitUntil([&] { return tab() == settings::TabType::setlists && c().get<core::TheaterMode>().state(); }));

  holdSongs({"song-1"});
  auto songs = ui("songs");
  songs["song_id"] = "song-1";
  songs["play_time_seconds"] = 212;
  songs["setlist_filter_active"] = true;
  songs["setlist_filter_id"] = "sl-1";
  songs["metronome_bpm"] = 132;
  songs["metronome_ts_num"] = 3;
  alice.send("ui_state", songs, true);
  auto& metronome = audio::metronomeController();
  auto& filters = c().get<library::LibraryFilters>();
  EXPECT_TRUE(peerWaitUntil([&] { return c().get<library::SongSelection>().selectedId() == "song-1"; }));
  EXPECT_EQ(tab(), settings::TabType::songs);
  EXPECT_FALSE(c().get<core::TheaterMode>().state());
  EXPECT_EQ(filters.setlistFilter().state(), "sl-1");
  EXPECT_EQ(audio::playbackTransport().state().durationSeconds(), 212);
  EXPECT_EQ(metronome.state().bpm, 132);
  EXPECT_EQ(metronome.state().beatsPerBar, 3);

  // The shared metronome: a start 800 ms ahead on the backend's clock (the machine's own here),
  // then a stop.
  const auto startAt = alice.must({{"op", "now"}})["ms"].get<std::int64_t>() + 800;
  const auto expectedAnchor = audio::monotonicMs() + (startAt - cloud::utcNowMicros() / 1000);
  alice.send("metronome_transport",
             {{"action", "start"}, {"session_seq", 1}, {"start_at_server_ms", startAt}, {"bpm", 132}, {"ts_num", 3},
              {"ts_den", 4}, {"accent", true}, {"volume", 0.8}, {"bar_phase", 0}, {"beat_phase", 0}},
             false);
  ASSERT_TRUE(peerWaitUntil([&] { return metronome.loopRunning(); }));
  EXPECT_TRUE(metronome.isEnabled());
  ASSERT_TRUE(metronome.anchorMs());
  // Within the clock estimate's error; a start at once would be 800 ms early.
  EXPECT_NEAR(static_cast<double>(*metronome.anchorMs()), static_cast<double>(expectedAnchor), 150.0);
  alice.send("metronome_transport",
             {{"action", "stop"}, {"session_seq", 2}, {"start_at_server_ms", startAt + 2000}, {"bpm", 132},
              {"ts_num", 3}, {"ts_den", 4}},
             false);
  EXPECT_TRUE(peerWaitUntil([&] { return !metronome.isEnabled(); }));
  EXPECT_EQ(follower.lastMetronomeSeq(), 2);

  // The leader's row says running, then paused (written through the stand-in): playback follows.
  auto phase = [&](const std::string& state) {
    alice.must({{"op", "rest"}, {"table", "band_live_sessions"}, {"action", "update"},
                {"values", {{"state", state}}}, {"match", {{"id", "live2"}}}});
  };
  phase("running");
  EXPECT_TRUE(peerWaitUntil([] { return audio::playbackTransport().state().phase == audio::PlaybackPhase::playing; }));
  phase("paused");
  EXPECT_TRUE(peerWaitUntil([] { return audio::playbackTransport().state().phase == audio::PlaybackPhase::paused; }));
  // Bob's presence reaches the leader: he follows.
  EXPECT_TRUE(peerWaitUntil(
      [&] {
        return std::any_of(alice.heard().begin(), alice.heard().end(), [](const json& m) {
          return m["heard"] == "presence" && m["payload"]["user_id"] == kBob && m["payload"]["following"] == true;
        });
      },
      12));

  // Dave, a member who does not lead: his leader's events and a presence under Alice's name are
  // refused by the channel; his own presence comes through.
  auto& dave = peer("dave@example.com");
  ASSERT_EQ(dave.must({{"op", "join"}, {"topic", "band_live_ui:live2"}, {"ack", true}})["status"], "SUBSCRIBED");
  dave.must({{"op", "epoch"}});
  EXPECT_EQ(dave.send("ui_state", ui("chords"), true)["answer"], "error");
  EXPECT_EQ(dave.send("metronome_transport",
                      {{"action", "start"}, {"session_seq", 9}, {"start_at_server_ms", startAt + 5000}, {"bpm", 90},
                       {"ts_num", 4}, {"ts_den", 4}},
                      false)["answer"],
            "error");
  EXPECT_EQ(dave.send("presence", {{"user_id", kAlice}, {"following", true}, {"is_leader", true}}, false)["answer"],
            "error");
  EXPECT_EQ(dave.send("presence", {{"user_id", kPeerDave}, {"following", false}}, false)["answer"], "ok");
  auto& roster = live::livePresenceRosterProvider(c()).of("live2");
  EXPECT_TRUE(peerWaitUntil([&] { return roster.state().contains(kPeerDave); }));
  EXPECT_FALSE(roster.state().contains(kAlice));
  EXPECT_EQ(tab(), settings::TabType::songs);
  EXPECT_FALSE(metronome.isEnabled());
  EXPECT_EQ(follower.lastMetronomeSeq(), 2);
  EXPECT_EQ(metronome.state().bpm, 132);

  // The leader's next message is applied (the refused ones moved no order).
  alice.send("ui_state", ui("chords"), true);
  EXPECT_TRUE(peerWaitUntil([&] { return tab() == settings::TabType::chords; }));

  // Carol, outside the band, is not let in.
  auto& carol = peer("carol@example.com");
  const auto refused = carol.command({{"op", "join"}, {"topic", "band_live_ui:live2"}});
  EXPECT_EQ(refused["status"], "CHANNEL_ERROR") << refused.dump();
  EXPECT_NE(refused.value("reason", json("")).dump().find("Unauthorized"), std::string::npos) << refused.dump();

  // Bob leaves: his edits are his again.
  core::runUntilComplete(live::BandLiveActions(c()).leave("b1"));
  EXPECT_FALSE(editsBlocked());
  EXPECT_EQ(admin.must("select count(*) from band_live_session_participants where user_id = $1", {kBob}).rows[0][0], "0");
}

// Our leader names the song of each transposition it sends: the song on screen, also when the
// next song's steps equal the last one's.
TEST_F(LiveJsPeer, OurLeadersTranspositionsNameTheirSong) {
  auto& bob = peer("bob@example.com");
  const auto device = startProgram("alice@example.com", kAlice);
  holdSongs({"song-x", "song-y", "song-z"}, {2, 0, 2}, true);
  ASSERT_TRUE(db.as(kAlice, "insert into band_live_sessions (id, band_id, leader_device_id) values ('live3', 'b1', $1)",
                    {device})
                  .ok);
  ASSERT_EQ(bob.must({{"op", "join"}, {"topic", "band_live_ui:live3"}})["status"], "SUBSCRIBED");
  core::runUntilComplete(row().refreshRow(true));
  auto& leader = c().get<live::LiveLeaderController>();
  ASSERT_TRUE(peerWaitUntil([&] { return leader.leading(); }));
  c().get<settings::MainTabHolder>().selectTab(settings::TabType::songs);
  auto& selection = c().get<library::SongSelection>();
  auto heardTranspose = [&](const std::string& song, int steps) {
    return std::any_of(bob.heard().begin(), bob.heard().end(), [&](const json& m) {
      return m["heard"] == "transpose" && m["payload"].value("song_id", json()) == json(song) &&
             m["payload"]["steps"] == steps;
    });
  };
  for (const auto& [song, steps] : {std::pair{"song-y", 0}, std::pair{"song-x", 2}, std::pair{"song-z", 2}}) {
    selection.setSelectedSong(song);
    EXPECT_TRUE(peerWaitUntil([&] { return heardTranspose(song, steps); })) << song;
  }
  for (const auto& m : bob.heard())
    if (m["heard"] == "transpose") EXPECT_TRUE(m["payload"].contains("song_id")) << m.dump();
}

// Alice's device (node) sends what our leader sends on a song change: the new song's transposition
// before the ui_state that opens it. Our follower applies it to the song it names, so each song
// opens at Alice's key; a second client of Alice's account with a seq far ahead, or an epoch and
// seq of 2^53 - 1, stops nothing; a song nobody holds leaves the song on screen; and the channel
// refuses fields and payloads beyond its sizes.
TEST_F(LiveJsPeer, OurFollowerShowsEachSongAtTheLeadersKeyAndNoStrayMessageStopsIt) {
  auto& alice = aliceLeadsAndBobFollows("live4");
  if (HasFailure()) return;
  holdSongs({"song-x", "song-y"}, {}, true);
  auto& selection = c().get<library::SongSelection>();
  auto open = [&](const std::string& song, int steps) {
    EXPECT_EQ(alice.send("transpose", {{"steps", steps}, {"song_id", song}}, true)["answer"], "ok");
    EXPECT_EQ(alice.send("ui_state", uiState("songs", song), true)["answer"], "ok");
    return peerWaitUntil([&] { return selection.selectedId() == song && shownSteps(song) == steps; }, 5);
  };
  int shownAtKey = 0;
  for (int round = 0; round < 3; ++round) {
    shownAtKey += open("song-y", 0);
    shownAtKey += open("song-x", 2);
  }
  EXPECT_EQ(shownAtKey, 6);
  // Where they are kept: this member's preferences of the band's songs, each under its own song.
  const auto stored = [&](const std::string& song) {
    return core::runUntilComplete(c().get<database::LibraryDatabase>().run([song](database::Connection& db) {
      auto& q = db.cached("SELECT transpose_steps FROM band_song_prefs WHERE song_id = ?1 AND deleted_at IS NULL");
      q.bind(1, std::string_view(song));
      const auto steps = q.step() ? q.columnInt(0) : -99;
      q.reset();
      return steps;
    }));
  };
  EXPECT_EQ(stored("song-x"), 2);
  EXPECT_EQ(stored("song-y"), 0);

  // A song nobody holds: the song on screen stays.
  alice.send("ui_state", uiState("songs", "nobody-holds-this"), true);
  alice.send("ui_state", uiState("setlists"), true);
  ASSERT_TRUE(peerWaitUntil([] { return tab() == settings::TabType::setlists; }));
  EXPECT_EQ(selection.selectedId(), "song-x");
  EXPECT_TRUE(c().get<library::CurrentSong>().state().has_value());

  // A second client of Alice's account, far ahead of her order: nothing of it is applied, and her
  // next message is.
  auto& sibling = peer("alice@example.com");
  ASSERT_EQ(sibling.must({{"op", "join"}, {"topic", "band_live_ui:live4"}, {"ack", true}})["status"], "SUBSCRIBED");
  const auto last = alice.send("ui_state", uiState("setlists"), true)["payload"];
  const std::int64_t epoch = last["epoch"], seq = last["seq"];
  auto forged = uiState("chords");
  forged["epoch"] = epoch;
  forged["seq"] = seq + 100000;
  EXPECT_EQ(sibling.send("ui_state", forged, false)["answer"], "ok");
  const std::int64_t top = 9007199254740991;
  forged["epoch"] = top;
  forged["seq"] = top;
  EXPECT_EQ(sibling.send("ui_state", forged, false)["answer"], "ok");
  alice.send("ui_state", uiState("songs", "song-y"), true);
  EXPECT_TRUE(peerWaitUntil([&] { return tab() == settings::TabType::songs && selection.selectedId() == "song-y"; }));
  // One that slipped within the bound (300 ahead) is applied, and gives way to Alice's next two.
  forged["epoch"] = epoch;
  forged["seq"] = seq + 300;
  sibling.send("ui_state", forged, false);
  ASSERT_TRUE(peerWaitUntil([] { return tab() == settings::TabType::chords; }));
  alice.send("ui_state", uiState("songs", "song-x"), true);
  alice.send("ui_state", uiState("songs", "song-x"), true);
  EXPECT_TRUE(peerWaitUntil([&] { return tab() == settings::TabType::songs && selection.selectedId() == "song-x"; }));
  EXPECT_EQ(c().get<live::LiveFollowSwitches>().unheardLeaderSession().state(), std::nullopt);

  // Ids of 100 KB and a presence of 200 KB: the channel relays none of them.
  auto big = uiState("songs", "song-y");
  big["setlist_filter_active"] = true;
  big["setlist_filter_id"] = std::string(100 * 1024, 's');
  EXPECT_EQ(alice.send("ui_state", big, true)["answer"], "error");
  EXPECT_EQ(alice.send("setlist_start", {{"setlist_id", std::string(100 * 1024, 'l')}, {"song_id", nullptr}}, true)["answer"],
            "error");
  EXPECT_EQ(alice.send("presence", {{"user_id", alice.userId}, {"following", true}, {"is_leader", true},
                                    {"padding", std::string(200 * 1024, 'p')}},
                       false)["answer"],
            "error");
}

}  // namespace
}  // namespace qzv::backend::testing
