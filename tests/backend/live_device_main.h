// What a live-session device program from the command line needs around its own work (the follow
// trial's and the follow benchmark's tests/backend/live_follow_device.cc, the shared metronome's
// bench/live_metronome_device.cc): its "--name value" arguments, a wait on the main loop, and its
// start with the program's own services (the backend client of --url and --key, the composition's
// seams over --assets) and its end.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cloud/backend/backend_bootstrap.h"
#include "composition.h"
#include "core/clock.h"
#include "core/container.h"
#include "core/task.h"
#include "live/live_seams.h"
#include "live/live_session_rows.h"

namespace qzv::live_device {

using Args = std::map<std::string, std::string>;

// The "--name value" pairs after the role; none when a required one is missing.
inline std::optional<Args> readArgs(int argc, char** argv, std::initializer_list<const char*> required) {
  Args args;
  for (int i = 2; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* name : required)
    if (!args.count(name)) return std::nullopt;
  return args;
}

// Turns the main loop until `done` holds or `limit` passed; whether it held.
inline core::Task<bool> waitFor(std::function<bool()> done, core::Clock::Duration limit) {
  const auto until = core::clock().now() + limit;
  while (!done()) {
    if (core::clock().now() >= until) co_return false;
    co_await core::sleepFor(std::chrono::milliseconds(5));
  }
  co_return true;
}

// Signs in with --email and --password and starts the live sessions as the program does; this
// device's id once it is known (none after 20 s).
inline core::Task<std::optional<std::string>> signInAndStartLive(Args& args) {
  auto& c = core::Container::global();
  auto client = co_await cloud::backendBootstrap().ensure();
  co_await client->auth().signInWithPassword(args["--email"], args["--password"]);
  live::startLiveSessions(c);
  auto& flags = c.get<live::LiveSessionFlags>();
  co_await waitFor([&] { return flags.deviceId.state().has_value(); }, std::chrono::seconds(20));
  co_return flags.deviceId.state();
}

// Runs `device` with the program's services set up for --url, --key and --assets, and ends the
// process with its status (a failure is told on stderr under `name`).
inline int run(const char* name, Args& args, const std::function<core::Task<int>()>& device) {
  auto& c = core::Container::global();
  auto setup = std::make_shared<cloud::BackendSetup>();
  setup->config = cloud::BackendConfig{args["--url"], args["--key"]};
  c.override(setup);
  app::registerSeams(c, args["--assets"]);
  int status = 1;
  try {
    status = core::runUntilComplete(device());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
  }
  std::fflush(stdout);
  // The services end with the process; their orderly end is the program's shell's.
  std::_Exit(status);
}

}  // namespace qzv::live_device
