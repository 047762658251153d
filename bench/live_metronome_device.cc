// One device of a live session from the command line, with the program's own services (its
// composition, backend client, live-session controllers, metronome and sound output): the device
// that bench/live_metronome_e2e.sh starts three times, each in a home, D-Bus session and sound sink
// of its own.
//
//   live_metronome_device leader|follower --url URL --key KEY --email E --password P --band ID
//                         --assets DIR [--seconds S] [--bpm B] [--tempo-at S --tempo-to B]
//                         [--start-after S]
//
// Both sign in through the backend client. The leader starts the band's live session, waits
// --start-after seconds (default 8) for the followers, then switches the metronome on through the
// control action that the metronome button and the remote controls run (the live session takes it
// over and starts it on every device at one backend instant), changes the tempo once in the
// metronome panel's way at --tempo-at seconds after the start (when given), switches the metronome
// off after --seconds, ends the session and leaves. A follower waits for the band's session, joins
// it as the band page's join does, and leaves when the session ends (or after --seconds plus a
// minute). Each prints JSON lines of what happened, with the backend clock estimate.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "audio/metronome_controller.h"
#include "bands/live_band_ids.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "controls/control_actions.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "live/live_follower.h"
#include "live/live_leader.h"
#include "live/live_operations.h"
#include "live/live_seams.h"
#include "live/live_session_rows.h"
#include "live/live_switches.h"
#include "live/server_clock.h"
#include "live_device_main.h"

using namespace qzv;
using namespace std::chrono_literals;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: live_metronome_device leader|follower --url URL --key KEY --email E --password P --band ID "
               "--assets DIR [--seconds S] [--bpm B] [--tempo-at S --tempo-to B] [--start-after S]\n");
  return 2;
}

void say(const std::string& event, nlohmann::json data = nlohmann::json::object()) {
  data["event"] = event;
  data["mono_ms"] = audio::monotonicMs();
  if (const auto estimate = core::Container::global().get<live::ServerClock>().estimate()) {
    data["offset_ms"] = estimate->offsetMs;
    data["round_trip_ms"] = estimate->roundTripMs;
  }
  std::printf("%s\n", data.dump().c_str());
  std::fflush(stdout);
}

using live_device::waitFor;

struct Options {
  std::string role, band;
  double seconds = 30, startAfter = 8;
  int bpm = 120;
  std::optional<double> tempoAt;
  int tempoTo = 0;
};

core::Task<int> runDevice(Options o, std::map<std::string, std::string> args) {
  auto& c = core::Container::global();
  const auto device = co_await live_device::signInAndStartLive(args);
  if (!device) {
    say("no device id");
    co_return 1;
  }
  auto& metronome = c.get<audio::MetronomeController>();
  auto& ids = c.get<bands::LiveBandIds>();
  auto& sessions = c.get<live::LiveSessions>();
  say("signed in", {{"device_id", *device}});

  if (o.role == "leader") {
    metronome.setPanelBpm(o.bpm);
    co_await live::liveSessionOperations(c, o.band).start();
    auto& leader = c.get<live::LiveLeaderController>();
    if (!co_await waitFor([&] { return leader.leading() && c.get<live::MetronomeToggleInterceptor>().state().has_value(); }, 20s)) {
      say("not leading");
      co_return 1;
    }
    say("leading", {{"session_id", *leader.sessionId()}});
    co_await core::sleepFor(std::chrono::milliseconds(std::llround(o.startAfter * 1000)));
    controls::applyMetronomeAction(controls::MetronomeWanted::on);
    if (!co_await waitFor([&] { return metronome.loopRunning(); }, 10s)) {
      say("metronome did not start");
      co_return 1;
    }
    say("metronome started", {{"anchor_ms", *metronome.anchorMs()},
                              {"start_at_server_ms", leader.metronomeStartAtServerMs().value_or(0)}});
    const auto started = core::clock().now();
    const auto total = std::chrono::milliseconds(std::llround(o.seconds * 1000));
    if (o.tempoAt && o.tempoTo > 0) {
      co_await core::sleepFor(std::chrono::milliseconds(std::llround(*o.tempoAt * 1000)));
      metronome.setPanelBpm(o.tempoTo);
      say("tempo changed", {{"bpm", o.tempoTo}});
    }
    const auto left = total - std::chrono::duration_cast<std::chrono::milliseconds>(core::clock().now() - started);
    if (left > 0ms) co_await core::sleepFor(left);
    controls::applyMetronomeAction(controls::MetronomeWanted::off);
    co_await core::sleepFor(1s);
    say("metronome stopped", {{"resyncs", leader.metronomeSessionSeq()}});
    co_await live::liveSessionOperations(c, o.band).end();
    say("session ended");
    co_return 0;
  }

  // A follower: the band's session, then the join.
  auto& row = sessions.session(o.band);
  if (!co_await waitFor([&] { return row.state().has_value(); }, 30s)) {
    // The row arrives through the band's table-change channel or the next refresh.
    co_await row.refreshRow(true);
    if (!row.state()) {
      say("no session");
      co_return 1;
    }
  }
  say("session seen", {{"session_id", row.state()->id}});
  co_await c.get<live::BandLiveActions>().join(o.band);
  say("joined", {{"following", ids.followingBandId.state().value_or("")}});
  bool wasOn = false;
  const auto limit = std::chrono::milliseconds(std::llround((o.seconds + o.startAfter + 60) * 1000));
  co_await waitFor(
      [&] {
        if (metronome.loopRunning() && !wasOn) {
          wasOn = true;
          say("metronome started", {{"anchor_ms", *metronome.anchorMs()}});
        }
        return !row.state() || (wasOn && !metronome.isEnabled());
      },
      limit);
  say("done", {{"metronome_on", metronome.isEnabled()}});
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Options o;
  o.role = argv[1];
  if (o.role != "leader" && o.role != "follower") return usage();
  auto args = live_device::readArgs(argc, argv, {"--url", "--key", "--email", "--password", "--band", "--assets"});
  if (!args) return usage();
  auto& a = *args;
  o.band = a["--band"];
  try {
    if (a.count("--seconds")) o.seconds = std::stod(a["--seconds"]);
    if (a.count("--start-after")) o.startAfter = std::stod(a["--start-after"]);
    if (a.count("--bpm")) o.bpm = std::stoi(a["--bpm"]);
    if (a.count("--tempo-at")) o.tempoAt = std::stod(a["--tempo-at"]);
    if (a.count("--tempo-to")) o.tempoTo = std::stoi(a["--tempo-to"]);
  } catch (const std::exception&) {
    return usage();
  }
  return live_device::run("live_metronome_device", a, [&] { return runDevice(o, a); });
}
