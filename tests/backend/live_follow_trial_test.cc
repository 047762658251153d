// Three devices of this program in one band's live session, each a process of its own
// (live_follow_device: its own home, D-Bus session, device id and library) against the stand-in:
// the leader opens five songs, each with another stored transposition (two in a row with the same
// one), three times over; each of the two followers, whose own copies of the songs are stored
// untransposed, shows every song at the leader's key: 30 of 30. With the program's sync running
// on each device, the leader changes the band's set list while it plays it: the followers' set-list
// bars count the leader's entries and read its position. The leader waits (a bounded wait) for the
// followers' screens, read from their event files, before it goes on: the trial checks what each
// follower shows, however loaded the machine; how fast it comes is bench/live_follow_latency.sh's.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cluster.h"

namespace qzv::backend::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kTrialPassword = "Secret-1a";

// One device process; its JSON lines land in `dir`/events.jsonl.
class DeviceProcess {
 public:
  DeviceProcess(const fs::path& dir, const std::vector<std::string>& args) : dir_(dir) {
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    gchar** env = g_get_environ();
    for (const auto& [key, sub] : {std::pair{"HOME", ""}, std::pair{"XDG_DATA_HOME", "data"},
                                   std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_CACHE_HOME", "cache"},
                                   std::pair{"XDG_RUNTIME_DIR", "run"}})
      env = g_environ_setenv(env, key, (dir / sub).c_str(), TRUE);
    // No windows: without a display the device's keyring answers at once instead of putting its
    // password prompt on the test run's display (where it would take the pointer and keys of the
    // display tests beside it, and wait there).
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"}) env = g_environ_unsetenv(env, name);
    std::string command = "exec dbus-run-session -- '" + std::string(QZV_LIVE_FOLLOW_DEVICE) + "'";
    for (const auto& a : args) command += " '" + a + "'";
    command += " >'" + (dir / "events.jsonl").string() + "' 2>'" + (dir / "stderr.log").string() + "'";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    GError* error = nullptr;
    const bool spawned = g_spawn_async(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                       nullptr, &pid_, &error);
    g_strfreev(env);
    if (!spawned) {
      const std::string why = error->message;
      g_error_free(error);
      throw std::runtime_error("the device did not start: " + why);
    }
  }
  ~DeviceProcess() { end(std::chrono::seconds(0)); }
  // Waits at most `limit` for the process to end (killed then); its exit status, -1 when killed.
  int end(std::chrono::seconds limit) {
    if (!pid_) return status_;
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status = -1;
        break;
      }
      g_usleep(20000);
    }
    g_spawn_close_pid(pid_);
    pid_ = 0;
    status_ = status == -1 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return status_;
  }
  std::vector<json> lines() const {
    std::vector<json> out;
    std::ifstream in(dir_ / "events.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto j = json::parse(line, nullptr, false);
      if (j.is_object()) out.push_back(std::move(j));
    }
    return out;
  }
  // The program's log lines (--log basic) from `from` (wall clock ms) on, the first 30 of them,
  // each with its ms after `from`.
  std::string logLines(std::int64_t from) const {
    std::string out;
    int n = 0;
    for (const auto& line : lines()) {
      if (line["event"] != "log" || line["wall_ms"].get<std::int64_t>() < from || ++n > 30) continue;
      out += "+" + std::to_string(line["wall_ms"].get<std::int64_t>() - from) + " ms " +
             line["line"].get<std::string>().substr(0, 200) + "\n";
    }
    return out;
  }
  std::string errors() const {
    std::ifstream in(dir_ / "stderr.log");
    return std::string(std::istreambuf_iterator<char>(in), {}).substr(0, 4000);
  }

 private:
  fs::path dir_;
  GPid pid_ = 0;
  int status_ = -1;
};

// The longest the leader waited for its followers' screens ("followers_ms"; -1: they did not
// show it within the leader's bound), for the test's output.
void printLongestWait(const std::vector<json>& lines) {
  std::int64_t longest = 0;
  int missed = 0;
  for (const auto& line : lines) {
    const auto waited = line.value("followers_ms", std::int64_t{-1});
    missed += waited < 0;
    longest = std::max(longest, waited);
  }
  std::printf("the leader waited at most %lld ms for its followers' screens; %d of %zu steps not shown in its bound\n",
              static_cast<long long>(longest), missed, lines.size());
}

// Three accounts, the band of the first with the other two as members, and the devices' folders.
class LiveFollowTrial : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* dbus = g_find_program_in_path("dbus-run-session");
    const bool hasDbus = dbus != nullptr;
    g_free(dbus);
    if (!hasDbus) GTEST_SKIP() << "dbus-run-session is not installed";
    admin.must("truncate public.bands, public.band_account_memberships, public.band_live_sessions, public.setlists, "
               "public.setlist_songs, auth.users cascade");
    admin.must("update functions.live_clock_settings set offset_ms = 0, delay_ms = 0, jitter_ms = 0");
    const std::vector<std::pair<std::string, std::string>> accounts = {
        {kAlice, "alice@example.com"}, {kBob, "bob@example.com"}, {kCarol, "carol@example.com"}};
    for (const auto& [id, email] : accounts)
      admin.must("insert into auth.users (id, email, encrypted_password, email_confirmed_at) values ($1, $2, "
                 "crypt($3, gen_salt('bf')), now())",
                 {id, email, kTrialPassword});
    Db db{"authenticator"};
    ASSERT_TRUE(db.as(kAlice, "insert into bands (id, name) values ('b1', 'Band')").ok);
    admin.must("insert into band_account_memberships (id, band_id, user_id, role, owner_id) values "
               "('m1', 'b1', $1, 'member', $3), ('m2', 'b1', $2, 'member', $3)",
               {kBob, kCarol, kAlice});
    work = fs::path(Cluster::folder()) / "live-follow-trial";
    fs::remove_all(work);
  }

  std::unique_ptr<DeviceProcess> device(const std::string& name, const std::string& role, const std::string& email,
                                        const std::string& songs, std::vector<std::string> extra) {
    std::vector<std::string> args = {role, "--url", Cluster::gatewayUrl, "--key", Cluster::publishableKey,
                                     "--email", email, "--password", kTrialPassword, "--band", "b1",
                                     "--assets", QZV_ASSETS_DIR, "--songs", songs};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<DeviceProcess>(work / name, args);
  }

  // The followers' event files, for the leader's --watch.
  std::string watched() const {
    return (work / "bob" / "events.jsonl").string() + "," + (work / "carol" / "events.jsonl").string();
  }

  Db admin{"postgres"};
  fs::path work;
};

TEST_F(LiveFollowTrial, TwoFollowersShowEachOfFiveSongsAtTheLeadersKey) {
  const std::string leaderSongs = "t1:2,t2:2,t3:-3,t4:5,t5:0";
  const std::string followerSongs = "t1:0,t2:0,t3:0,t4:0,t5:0";
  auto leader = device("leader", "leader", "alice@example.com", leaderSongs,
                       {"--followers", "2", "--rounds", "3", "--gap-ms", "1500", "--watch", watched()});
  auto bob = device("bob", "follower", "bob@example.com", followerSongs, {"--seconds", "240"});
  auto carol = device("carol", "follower", "carol@example.com", followerSongs, {"--seconds", "240"});
  const int leaderStatus = leader->end(std::chrono::seconds(240));
  bob->end(std::chrono::seconds(20));
  carol->end(std::chrono::seconds(20));
  ASSERT_EQ(leaderStatus, 0) << leader->errors() << "\n" << leader->lines().size() << " lines";

  std::vector<json> opened;
  for (const auto& line : leader->lines())
    if (line["event"] == "opened") opened.push_back(line);
  ASSERT_EQ(opened.size(), 15u);
  printLongestWait(opened);
  // The leader shows each song at its own stored key.
  const std::map<std::string, int> leaderKeys = {{"t1", 2}, {"t2", 2}, {"t3", -3}, {"t4", 5}, {"t5", 0}};
  for (const auto& o : opened) EXPECT_EQ(o["steps"], leaderKeys.at(o["song"].get<std::string>())) << o.dump();
  // Each follower's screen, as it stood when the leader began its next open (or at the end; the
  // leader waited for the followers' screens to show its song at its key, then a gap).
  int atLeadersKey = 0;
  for (const auto* follower : {bob.get(), carol.get()}) {
    const auto shown = follower->lines();
    for (std::size_t i = 0; i < opened.size(); ++i) {
      // Up to the moment the leader began its next open (a follower may show that one before the
      // leader's own state has it, so the leader's line after it would be too late a bound).
      const auto until = i + 1 < opened.size() ? opened[i + 1]["at_ms"].get<std::int64_t>()
                                               : std::numeric_limits<std::int64_t>::max();
      std::optional<json> last;
      for (const auto& line : shown)
        if (line["event"] == "shown" && line["wall_ms"].get<std::int64_t>() < until) last = line;
      const bool same = last && (*last)["song"] == opened[i]["song"] && (*last)["steps"] == opened[i]["steps"];
      EXPECT_TRUE(same) << "open " << i << " " << opened[i].dump() << " follower showed "
                        << (last ? last->dump() : std::string("nothing"));
      atLeadersKey += same;
    }
  }
  EXPECT_EQ(atLeadersKey, 30) << bob->errors() << carol->errors();
}

// The leader removes the band set list's second entry and adds its song back (an entry of its
// own, at the end): once the leader's push is through, and after each step on through the set
// list, each follower's set-list bar counts the leader's entries and reads the leader's position,
// with the leader's song on screen; so too when the leader adds a song and plays its entry at
// once, before the entry has reached the server.
TEST_F(LiveFollowTrial, FollowersBarsReadTheLeadersAfterAnEntryIsRemovedAndAddedBack) {
  // The band's set list of the five songs, as another device of the leader left it on the server.
  admin.must("insert into public.setlists (id, owner_id, band_id, title, sync_status) values "
             "('trial-setlist', $1, 'b1', 'Trial', 'synced')",
             {kAlice});
  admin.must("insert into public.setlist_songs (id, owner_id, setlist_id, song_id, position, sync_status) select "
             "'trial-e' || g, $1, 'trial-setlist', 't' || (g + 1), g, 'synced' from generate_series(0, 4) g",
             {kAlice});
  const std::string songs = "t1:0,t2:0,t3:0,t4:0,t5:0";
  const int gapMs = 1500;
  auto leader = device("leader", "leader", "alice@example.com", songs,
                       {"--followers", "2", "--rearrange", "1", "--sync", "1", "--gap-ms", std::to_string(gapMs),
                        "--watch", watched(), "--log", "basic"});
  auto bob = device("bob", "follower", "bob@example.com", songs, {"--sync", "1", "--seconds", "300", "--log", "basic"});
  auto carol =
      device("carol", "follower", "carol@example.com", songs, {"--sync", "1", "--seconds", "300", "--log", "basic"});
  const int leaderStatus = leader->end(std::chrono::seconds(300));
  bob->end(std::chrono::seconds(20));
  carol->end(std::chrono::seconds(20));
  ASSERT_EQ(leaderStatus, 0) << leader->errors() << "\n" << leader->lines().size() << " lines";

  std::vector<json> bars;
  json added;
  for (const auto& line : leader->lines()) {
    if (line["event"] == "bar") bars.push_back(line);
    if (line["event"] != "rearranged") continue;
    EXPECT_EQ(line["pending"], 0) << "the leader's push did not go through";
    added = line["added"];
  }
  ASSERT_EQ(bars.size(), 7u);
  printLongestWait(bars);
  // The leader's own bar: the new entry last, each step one on.
  EXPECT_EQ(bars[0]["bar"]["position"], "1/5");
  EXPECT_EQ(bars[1]["bar"]["entries"].size(), 5u);
  EXPECT_EQ(bars[1]["bar"]["entries"].back(), added);
  EXPECT_EQ(std::count(bars[1]["bar"]["entries"].begin(), bars[1]["bar"]["entries"].end(), json("trial-e1")), 0);
  EXPECT_EQ(bars[5]["bar"]["position"], "5/5");
  EXPECT_EQ(bars[6]["bar"]["position"], "6/6");
  EXPECT_EQ(bars[6]["song"], "t1");
  // The leader's changes reached the server: its entries there, in order, are the leader's last bar's.
  const auto onServer = admin.exec(
      "select coalesce(json_agg(id order by position), '[]')::text from public.setlist_songs "
      "where setlist_id = 'trial-setlist' and deleted_at is null");
  ASSERT_TRUE(onServer.ok) << onServer.message;
  EXPECT_EQ(json::parse(onServer.rows.at(0).at(0)), bars.back()["bar"]["entries"]);
  // Each follower's bar as it stood when the leader went on (the leader waited for the followers'
  // screens to show its bar, then a gap).
  bool leaderLogged = false;  // the leader's log (its push), with the first miss of either follower
  for (const auto* follower : {bob.get(), carol.get()}) {
    const auto shown = follower->lines();
    bool logged = false;        // the follower's log, with its first miss
    std::int64_t changedAt = 0;  // when the leader went on to the change of `bar`
    for (const auto& bar : bars) {
      const auto until = bar["until_ms"].get<std::int64_t>();
      std::optional<json> last;
      for (const auto& line : shown)
        if (line["event"] == "shown" && line["wall_ms"].get<std::int64_t>() < until) last = line;
      const bool same = last && (*last)["bar"] == bar["bar"] && (*last)["song"] == bar["song"];
      EXPECT_TRUE(same) << bar["step"] << " (the leader waited " << bar["followers_ms"]
                        << " ms for the followers): the leader's bar " << bar["bar"].dump() << " with " << bar["song"]
                        << ", the follower's "
                        << (last ? (*last)["bar"].dump() + " with " + (*last)["song"].dump() : std::string("nothing"))
                        << (same || logged ? std::string()
                                           : "\nthe follower's log from the leader's change before it on:\n" +
                                                 follower->logLines(changedAt))
                        << (same || leaderLogged ? std::string()
                                                 : "the leader's log from that change on:\n" + leader->logLines(changedAt));
      logged = logged || !same;
      leaderLogged = leaderLogged || !same;
      changedAt = until;
    }
  }
}

}  // namespace
}  // namespace qzv::backend::testing
