// One device of a band's live session from the command line, with the program's own services (its
// composition, backend client, live-session controllers, library and song selection): the leader
// or a follower of the follow trial (backend_tests' LiveFollowTrial) and of the follow-latency
// benchmark (bench/live_follow_latency.sh), each run in a home and D-Bus session of its own.
//
//   live_follow_device leader|follower --url URL --key KEY --email E --password P --band ID
//                      --assets DIR --songs ID:STEPS,... [--followers N] [--rounds R]
//                      [--actions N] [--gap-ms MS] [--seconds S] [--sync 1] [--rearrange 1]
//                      [--watch FILE,...] [--log basic]
//
// Both sign in through the backend client and put the songs into their own library, each with its
// stored transposition and shared with the band (a band copy row), and the band's set list "trial-setlist" of those songs (entries "trial-e<i>").
// The leader starts the band's session and waits for --followers participants besides itself.
// Then, with --rounds, it opens each song in turn, --rounds times (the trial), printing
// {"event":"opened","song","steps"} with the steps it shows; with --actions it runs that many
// actions in turn: a song open, a transposition of the song on screen, a section change and a step
// of the set list, printing {"event":"action","kind","n","wall_ms","expect":{...}} as each one is
// made, --gap-ms (default 600) apart. It ends the session after the last. A follower joins the
// band's session as the band page's join does and prints {"event":"shown", ...} with the wall
// clock's ms whenever what its screen shows changes: the selected song, its transposition, the
// main section, the set list's entry and its set-list bar (the entries it counts, the position).
// It leaves when the session ends (or after --seconds).
//
// With --sync the device runs the program's sync schedule (every 5 minutes, so that no manual
// prompt is asked for) over set-list rows that the server holds already. With --rearrange the
// leader starts the set list, removes its second entry and adds that song back (a new entry), and
// then steps on through the set list, printing {"event":"bar", ...} with its own bar after each
// change, --gap-ms apart.
//
// With --watch FILE,... (the followers' event files) the leader, after each open of the trial and
// each change of the set list, waits until every follower's last "shown" line shows what its own
// screen shows (at most 10 s after an open, 20 s after a change of the set list, which comes by a
// pull; "followers_ms" says how long it waited, -1 when they did not), and only then lets --gap-ms
// pass before its next step: the trial then checks what each follower showed before the leader
// went on, whatever the load of the machine, and not how fast it came.
// With --log basic the program's basic log lines (its pulls, its sync) are printed as events too:
// {"event":"log","line","wall_ms"}.
#include <glib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bands/live_band_ids.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/utc_now.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/task.h"
#include "database/library_database.h"
#include "diagnostics/debug_console.h"
#include "diagnostics/log_settings.h"
#include "library/current_song.h"
#include "library/song_actions.h"
#include "library/song_selection.h"
#include "library/song_watchers.h"
#include "library/transpose_offset_source.h"
#include "live/live_channel.h"
#include "live/live_follower.h"
#include "live/live_leader.h"
#include "live/live_operations.h"
#include "live/live_seams.h"
#include "live/live_session_rows.h"
#include "live_device_main.h"
#include "settings/navigation_state.h"
#include "cloud/pull/sync_pull.h"
#include "cloud/sync_schedule/sync_cycle.h"
#include "cloud/sync_schedule/sync_schedule.h"
#include "setlists/setlist_controller.h"
#include "setlists/setlist_run.h"

using namespace qzv;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSetlist = "trial-setlist";

int usage() {
  std::fprintf(stderr,
               "usage: live_follow_device leader|follower --url URL --key KEY --email E --password P --band ID "
               "--assets DIR --songs ID:STEPS,... [--followers N] [--rounds R] [--actions N] [--gap-ms MS] "
               "[--seconds S] [--sync 1] [--rearrange 1] [--watch FILE,...] [--log basic]\n");
  return 2;
}

std::int64_t wallMs() { return cloud::utcNowMicros() / 1000; }

void say(const std::string& event, nlohmann::json data = nlohmann::json::object()) {
  data["event"] = event;
  data["wall_ms"] = wallMs();
  std::printf("%s\n", data.dump().c_str());
  std::fflush(stdout);
}

using live_device::waitFor;

struct Options {
  std::string role, band;
  std::vector<std::pair<std::string, int>> songs;
  int followers = 2, rounds = 0, actions = 0, gapMs = 600;
  double seconds = 300;
  bool sync = false, rearrange = false;
  std::vector<std::string> watch;  // the followers' event files
  bool log = false;
};

std::string entryId(std::size_t i) { return "trial-e" + std::to_string(i); }

// The songs, each with its stored transposition, and the set list of them (with --sync, the
// server's, pulled).
core::Task<void> holdSongs(const Options& o) {
  auto& c = core::Container::global();
  const auto songs = o.songs;
  const auto band = o.band;
  const bool ownSetlist = !o.sync;
  co_await c.get<database::LibraryDatabase>().run([songs, band, ownSetlist](database::Connection& db) {
    for (std::size_t i = 0; i < songs.size(); ++i) {
      const auto& [id, steps] = songs[i];
      db.execute("INSERT INTO songs (id, title, chordpro_text, transpose_steps) VALUES (?, ?, ?, ?)",
                 {database::SqlValue(id), database::SqlValue("Song " + id),
                  database::SqlValue("{title: Song " + id + "}\n[C]One [G]two [Am]three [F]four\n"),
                  database::SqlValue(static_cast<std::int64_t>(steps))});
    }
    // The songs are the band's: shared with it (a private song never goes on the wire).
    for (const auto& [id, steps] : songs)
      db.execute("INSERT INTO band_songs (id, band_id, song_id, payload) VALUES (?, ?, ?, '{}')",
                 {database::SqlValue("bs-" + id), database::SqlValue(band), database::SqlValue(id)});
    if (!ownSetlist) return;
    db.execute("INSERT INTO setlists (id, title, band_id) VALUES (?, 'Trial', ?)",
               {database::SqlValue(std::string(kSetlist)), database::SqlValue(band)});
    for (std::size_t i = 0; i < songs.size(); ++i)
      db.execute("INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES (?, ?, ?, ?)",
                 {database::SqlValue(entryId(i)), database::SqlValue(std::string(kSetlist)),
                  database::SqlValue(songs[i].first), database::SqlValue(static_cast<std::int64_t>(i))});
  });
  auto& list = c.get<library::SongWatchers>().libraryWithBandCopies();
  co_await waitFor([&] { return library::findListedSong(list.state(), songs.back().first).has_value(); }, 20s);
}

// The set-list bar of the set list: the ids of the entries it counts and the position it reads.
nlohmann::json barState(const setlists::EntriesQuery& entries) {
  auto& c = core::Container::global();
  nlohmann::json bar;
  const auto list = entries.current();
  if (!list) return bar;
  bar["entries"] = nlohmann::json::array();
  for (const auto& e : *list) bar["entries"].push_back(e.entry.id);
  const auto position = setlists::setlistRunPosition(*list, c.get<core::ActiveSetlistEntryId>().state(),
                                                     c.get<library::SongSelection>().selectedId());
  if (position) bar["position"] = std::to_string(position->number) + "/" + std::to_string(position->count);
  return bar;
}

// A follower's event file, read as it grows: its last "shown" line (null while there is none).
class FollowerScreen {
 public:
  explicit FollowerScreen(std::string file) : file_(std::move(file)) {}
  // Reads the lines written since the last call (a line still being written waits for its end).
  const nlohmann::json& lastShown() {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(read_));
    const std::string fresh(std::istreambuf_iterator<char>(in), {});
    std::size_t from = 0;
    for (std::size_t end; (end = fresh.find('\n', from)) != std::string::npos; from = end + 1) {
      auto j = nlohmann::json::parse(fresh.begin() + static_cast<std::ptrdiff_t>(from),
                                     fresh.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
      if (j.is_object() && j["event"] == "shown") last_ = std::move(j);
    }
    read_ += from;
    return last_;
  }

 private:
  std::string file_;
  std::size_t read_ = 0;
  nlohmann::json last_;
};

// Waits until every watched follower's last "shown" line holds each of `expected`'s values, at
// most `bound`: the ms it waited, or -1 when a follower did not show them.
core::Task<std::int64_t> awaitFollowers(std::vector<FollowerScreen>& followers, const nlohmann::json& expected,
                                        core::Clock::Duration bound) {
  const auto started = wallMs();
  auto showing = [&] {
    for (auto& follower : followers) {
      const auto& last = follower.lastShown();
      for (const auto& [key, value] : expected.items())
        if (!last.is_object() || !last.contains(key) || last.at(key) != value) return false;
    }
    return true;
  };
  const bool shown = co_await waitFor(showing, bound);
  co_return shown ? wallMs() - started : -1;
}

// The program's sync schedule, as its start builds it, at an interval that asks no questions, and
// its first cycle.
core::Task<void> startSync() {
  auto& c = core::Container::global();
  c.get<cloud::SyncSchedule>().start(nullptr);
  auto& links = c.get<cloud::SyncScheduleLinks>();
  co_await links.runner->setSyncInterval(settings::SyncInterval::min5);
  links.scheduler->fire(cloud::SyncTrigger::manual());
}

// What the follower's screen shows, as one JSON object.
nlohmann::json shownState(const setlists::EntriesQuery& entries) {
  auto& c = core::Container::global();
  const auto& song = c.get<library::CurrentSong>().state();
  nlohmann::json s;
  s["song"] = song ? nlohmann::json(song->id) : nlohmann::json();
  s["steps"] = song ? nlohmann::json(library::effectiveTransposeNow(c).steps) : nlohmann::json();
  s["tab"] = std::string(core::enumName(c.get<settings::MainTabHolder>().state().tab));
  const auto entry = c.get<core::ActiveSetlistEntryId>().state();
  s["entry"] = entry ? nlohmann::json(*entry) : nlohmann::json();
  s["bar"] = barState(entries);
  return s;
}

core::Task<int> runFollower(const Options& o) {
  auto& c = core::Container::global();
  auto& row = c.get<live::LiveSessions>().session(o.band);
  if (!co_await waitFor([&] { return row.state().has_value(); }, 30s)) {
    co_await row.refreshRow(true);
    if (!row.state()) {
      say("no session");
      co_return 1;
    }
  }
  co_await c.get<live::BandLiveActions>().join(o.band);
  auto& follower = c.get<live::LiveFollowerController>();
  if (!co_await waitFor([&] { return follower.following(); }, 20s)) {
    say("not following");
    co_return 1;
  }
  say("joined", {{"session_id", row.state()->id}});
  nlohmann::json last;
  const auto entries = c.get<setlists::SetlistEntries>().of(kSetlist);
  auto tell = [&last, &entries] {
    auto now = shownState(*entries);
    if (now == last) return;
    last = now;
    say("shown", now);
  };
  std::vector<sigc::connection> watches;
  watches.push_back(c.get<library::CurrentSong>().watch([&](const auto&) { tell(); }));
  watches.push_back(library::effectiveTranspose(c).watch([&](const auto&) { tell(); }));
  watches.push_back(c.get<settings::MainTabHolder>().watch([&](const auto&) { tell(); }));
  watches.push_back(c.get<core::ActiveSetlistEntryId>().watch([&](const auto&) { tell(); }));
  watches.push_back(entries->notifier().watch([&](const auto&) { tell(); }));
  tell();
  co_await waitFor([&] { return !row.state() || row.state()->state == live::BandLiveSessionPhase::ended; },
                   std::chrono::milliseconds(std::llround(o.seconds * 1000)));
  for (auto& w : watches) w.disconnect();
  say("done");
  co_return 0;
}

core::Task<int> runLeader(const Options& o) {
  auto& c = core::Container::global();
  co_await live::liveSessionOperations(c, o.band).start();
  auto& leader = c.get<live::LiveLeaderController>();
  if (!co_await waitFor([&] { return leader.leading(); }, 20s)) {
    say("not leading");
    co_return 1;
  }
  auto& participants = c.get<live::LiveSessions>().participants(o.band);
  const auto me = c.get<cloud::CurrentUserProvider>().state()->id;
  auto others = [&] {
    int n = 0;
    for (const auto& p : participants.state()) n += p.userId != me;
    return n;
  };
  if (!co_await waitFor([&] { return others() >= o.followers; }, 60s)) {
    say("followers missing", {{"joined", others()}});
    co_return 1;
  }
  // Each follower hears the channel once its presence, sent when it has subscribed, comes.
  auto& roster = live::livePresenceRosterProvider(c).of(*leader.sessionId());
  auto hearing = [&] {
    int n = 0;
    for (const auto& [user, entry] : roster.state()) n += user != me && entry.following;
    return n;
  };
  if (!co_await waitFor([&] { return hearing() >= o.followers; }, 30s)) {
    say("followers not hearing", {{"hearing", hearing()}});
    co_return 1;
  }
  say("leading", {{"session_id", *leader.sessionId()}, {"followers", others()}});
  co_await core::sleepFor(1s);  // the followers' catch-up pulls
  std::vector<FollowerScreen> followers(o.watch.begin(), o.watch.end());
  auto& tabs = c.get<settings::MainTabHolder>();
  auto& selection = c.get<library::SongSelection>();
  auto& actions = c.get<library::SongActionsController>();
  auto& current = c.get<library::CurrentSong>();
  auto open = [&](const std::string& song) -> core::Task<int> {
    if (tabs.state().tab != settings::TabType::songs) tabs.selectTab(settings::TabType::songs);
    selection.setSelectedSong(song);
    co_await waitFor([&] { return current.state() && current.state()->id == song; }, 5s);
    co_return library::effectiveTransposeNow(c).steps;
  };
  for (int round = 0; round < o.rounds; ++round)
    for (const auto& [song, stored] : o.songs) {
      const auto at = wallMs();  // before the open: a follower may show it before the leader's own state has it
      const int steps = co_await open(song);
      const auto waited = co_await awaitFollowers(followers, {{"song", song}, {"steps", steps}}, 10s);
      say("opened", {{"song", song}, {"steps", steps}, {"round", round}, {"at_ms", at}, {"followers_ms", waited}});
      co_await core::sleepFor(std::chrono::milliseconds(o.gapMs));
    }
  if (o.rearrange) {
    auto& run = c.get<setlists::SetlistRun>();
    auto& controller = c.get<setlists::SetlistController>();
    const auto entries = c.get<setlists::SetlistEntries>().of(kSetlist);
    if (!co_await waitFor([&] { return entries->current() && entries->current()->size() == o.songs.size(); }, 30s)) {
      say("no setlist");
      co_return 1;
    }
    // The bar and the song on screen, the wait for the followers to show them and the gap; then
    // the line, with the moment the leader goes on ("until_ms").
    auto bar = [&](const std::string& step, int gapMs) -> core::Task<void> {
      const auto shown = barState(*entries);
      const std::string song = current.state() ? current.state()->id : "";
      const auto waited = co_await awaitFollowers(followers, {{"bar", shown}, {"song", song}}, 20s);
      co_await core::sleepFor(std::chrono::milliseconds(gapMs));
      say("bar", {{"step", step}, {"bar", shown}, {"song", song}, {"followers_ms", waited}, {"until_ms", wallMs()}});
    };
    co_await run.startSetlistFromView(kSetlist);
    co_await bar("start", o.gapMs);
    // The second entry removed and its song added back: a new entry, at the end.
    const auto removed = entryId(1);
    co_await controller.removeEntry(removed);
    const auto added = co_await controller.addSongToSetlist(kSetlist, o.songs[1].first);
    co_await waitFor([&] { return entries->current() && entries->current()->size() == o.songs.size(); }, 5s);
    // On the server before the bar is read.
    auto& db = c.get<database::LibraryDatabase>();
    int pending = -1;
    for (int i = 0; i < 120 && pending != 0; ++i) {
      pending = co_await cloud::countPendingOutbox(db);
      if (pending != 0) co_await core::sleepFor(500ms);
    }
    say("rearranged", {{"removed", removed}, {"added", added.value_or("")}, {"pending", pending}});
    co_await bar("rearranged", o.gapMs);
    for (std::size_t i = 1; i < o.songs.size(); ++i) {
      co_await run.stepSetlistEntry(1);
      co_await bar("step " + std::to_string(i), o.gapMs);
    }
    // The first song added once more and played at once, before the push has taken the entry
    // to the server (the followers hear of the entry before they hold it).
    co_await controller.addSongToSetlist(kSetlist, o.songs[0].first);
    co_await waitFor([&] { return entries->current() && entries->current()->size() == o.songs.size() + 1; }, 5s);
    co_await run.jumpToLastSetlistEntry();
    co_await bar("added and played", 2 * o.gapMs);
  }
  std::size_t nextSong = 0, nextEntry = 0;
  for (int n = 0; n < o.actions; ++n) {
    const auto at = wallMs();
    switch (n % 4) {
      case 0: {  // a song open
        const auto& song = o.songs[nextSong++ % o.songs.size()].first;
        const int steps = co_await open(song);
        say("action", {{"kind", "song"}, {"n", n}, {"at_ms", at}, {"expect", {{"song", song}, {"steps", steps}}}});
        break;
      }
      case 1: {  // a transposition of the song on screen
        if (!current.state()) co_await open(o.songs.front().first);
        const auto song = current.state()->id;
        const int steps = ((library::effectiveTransposeNow(c).steps + 3 + 11) % 23) - 11;
        const auto started = wallMs();
        co_await actions.setTransposeForSong(song, steps);
        say("action", {{"kind", "transpose"}, {"n", n}, {"at_ms", started}, {"expect", {{"song", song}, {"steps", steps}}}});
        break;
      }
      case 2: {  // a section there and back: the away one is the action
        const auto away = tabs.state().tab == settings::TabType::chords ? settings::TabType::songs : settings::TabType::chords;
        tabs.selectTab(away);
        say("action", {{"kind", "section"}, {"n", n}, {"at_ms", at}, {"expect", {{"tab", std::string(core::enumName(away))}}}});
        co_await core::sleepFor(std::chrono::milliseconds(o.gapMs));
        tabs.selectTab(settings::TabType::songs);
        break;
      }
      case 3: {  // a step of the set list
        if (c.get<core::SelectedSetlistId>().state() != kSetlist) c.get<core::SelectedSetlistId>().set(std::string(kSetlist));
        const auto index = nextEntry++ % o.songs.size();
        const auto entry = entryId(index);
        const auto started = wallMs();
        // The next entry, and its song on screen (as the set list's player steps).
        c.get<core::ActiveSetlistEntryId>().set(entry);
        co_await open(o.songs[index].first);
        say("action", {{"kind", "setlist_step"}, {"n", n}, {"at_ms", started}, {"expect", {{"entry", entry}}}});
        break;
      }
    }
    co_await core::sleepFor(std::chrono::milliseconds(o.gapMs));
  }
  co_await core::sleepFor(2s);
  co_await live::liveSessionOperations(c, o.band).end();
  say("session ended");
  co_return 0;
}

// The program's debug console as event lines: {"event":"log","line","wall_ms"}.
class EventConsole : public diagnostics::DebugConsole {
 public:
  void printLine(std::string_view text) override { say("log", {{"line", std::string(text)}}); }
};

core::Task<int> runDevice(Options o, std::map<std::string, std::string> args) {
  if (o.log) {
    core::Container::global().override<diagnostics::DebugConsole>(std::make_shared<EventConsole>());
    diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::basic);
  }
  const auto device = co_await live_device::signInAndStartLive(args);
  if (!device) {
    say("no device id");
    co_return 1;
  }
  co_await holdSongs(o);
  if (o.sync) co_await startSync();
  say("ready", {{"device_id", *device}});
  if (o.role == "leader") co_return co_await runLeader(o);
  co_return co_await runFollower(o);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Options o;
  o.role = argv[1];
  if (o.role != "leader" && o.role != "follower") return usage();
  auto args = live_device::readArgs(argc, argv, {"--url", "--key", "--email", "--password", "--band", "--assets", "--songs"});
  if (!args) return usage();
  auto& a = *args;
  o.band = a["--band"];
  try {
    std::stringstream songs(a["--songs"]);
    for (std::string item; std::getline(songs, item, ',');) {
      const auto colon = item.find(':');
      if (colon == std::string::npos) return usage();
      o.songs.emplace_back(item.substr(0, colon), std::stoi(item.substr(colon + 1)));
    }
    if (a.count("--followers")) o.followers = std::stoi(a["--followers"]);
    if (a.count("--rounds")) o.rounds = std::stoi(a["--rounds"]);
    if (a.count("--actions")) o.actions = std::stoi(a["--actions"]);
    if (a.count("--gap-ms")) o.gapMs = std::stoi(a["--gap-ms"]);
    if (a.count("--seconds")) o.seconds = std::stod(a["--seconds"]);
    o.sync = a.count("--sync") && a["--sync"] == "1";
    o.rearrange = a.count("--rearrange") && a["--rearrange"] == "1";
    o.log = a.count("--log") && a["--log"] == "basic";
    if (a.count("--watch")) {
      std::stringstream files(a["--watch"]);
      for (std::string file; std::getline(files, file, ',');) o.watch.push_back(file);
    }
  } catch (const std::exception&) {
    return usage();
  }
  if (o.songs.empty()) return usage();
  return live_device::run("live_follow_device", a, [&] { return runDevice(o, a); });
}
