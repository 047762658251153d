// Lighting: one refresh tick with both universes fading (the sink only counts), ArtDmx encoding
// with loopback sends through the Art-Net sender, a 255-step slider drag written as scene updates
// (writes and outbox rows per second), and the fixtures list re-delivered after a write with 500
// fixtures in the library.
//
//   build/bench/bench_lighting
#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/fake_clock.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "lighting/artnet/artnet_sender.h"
#include "lighting/dmx_editing.h"
#include "lighting/dmx_engine.h"
#include "lighting/dmx_library.h"
#include "lighting/testing/artnet_peers.h"

// Counts the allocations made while `countAllocations` is set (the tick benchmark reports them).
namespace {
std::atomic<bool> countAllocations{false};
std::atomic<std::int64_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (countAllocations.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qzv::lighting {
namespace {

using namespace std::chrono_literals;
using core::runUntilComplete;

class CountingSink final : public artnet::DmxFrameSink {
 public:
  core::Task<void> send(artnet::DmxFrame frame, std::int64_t) override {
    sent += frame[0] + 1;
    co_return;
  }
  core::Task<void> dispose() override { co_return; }
  std::int64_t sent = 0;
};

// Both universes fade across all 512 slots; each tick moves them on and hands two frames over.
void BM_TickBothUniversesFading(benchmark::State& state) {
  core::ScopedContainer container;
  auto& clock = core::installFakeClock();
  auto sink = std::make_shared<CountingSink>();
  DmxEngine engine(sink, clock);
  engine.setLibrary({testing::wideFixture("a", 1), testing::wideFixture("b", 2)}, {});
  const DmxScene up = testing::fullScene(255), down = testing::fullScene(1);
  bool rising = true;
  int ticks = 0;
  engine.applyScene(up, 60000);
  allocations = 0;
  std::int64_t counted = 0;
  for (auto _ : state) {
    clock.advance(1ms);  // no timers run: the tick is called directly
    countAllocations = true;
    engine.tick();
    countAllocations = false;
    ++counted;
    if (++ticks % 2000 == 0) {
      state.PauseTiming();
      rising = !rising;
      engine.applyScene(rising ? up : down, 60000);
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(sink->sent);
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_tick"] = static_cast<double>(allocations.load()) / static_cast<double>(counted);
}
BENCHMARK(BM_TickBothUniversesFading);

// The same tick through the Art-Net sender to a listener on 127.0.0.1 (drained as it goes).
void BM_TickBothUniversesFadingToLoopback(benchmark::State& state) {
  core::ScopedContainer container;
  auto& clock = core::installFakeClock();
  testing::UdpListener listener;
  auto probe = std::make_shared<testing::FakeConnectivityProbe>();
  auto sender = std::make_shared<artnet::ArtNetSender>("127.0.0.1", [](int) {}, probe, listener.port(), clock);
  DmxEngine engine(sender, clock);
  engine.setLibrary({testing::wideFixture("a", 1), testing::wideFixture("b", 2)}, {});
  const DmxScene up = testing::fullScene(255), down = testing::fullScene(1);
  bool rising = true;
  engine.applyScene(up, 60000);
  engine.tick();  // binds the socket
  allocations = 0;
  std::int64_t counted = 0;
  for (auto _ : state) {
    clock.advance(1ms);
    countAllocations = true;
    engine.tick();
    countAllocations = false;
    if (++counted % 32 == 0) {
      state.PauseTiming();
      while (listener.pending()) listener.receive();
      if (counted % 2048 == 0) {
        rising = !rising;
        engine.applyScene(rising ? up : down, 60000);
      }
      state.ResumeTiming();
    }
  }
  state.counters["allocs_per_tick"] = static_cast<double>(allocations.load()) / static_cast<double>(counted);
  runUntilComplete(engine.dispose());
}
BENCHMARK(BM_TickBothUniversesFadingToLoopback);

// Encoding and sending ArtDmx datagrams to a listener on 127.0.0.1, drained as it goes.
void BM_LoopbackEncodeAndSend(benchmark::State& state) {
  core::ScopedContainer container;
  auto& clock = core::installFakeClock();
  testing::UdpListener listener;
  auto probe = std::make_shared<testing::FakeConnectivityProbe>();
  artnet::ArtNetSender sender("127.0.0.1", [](int) {}, probe, listener.port(), clock);
  artnet::DmxFrame frame{};
  std::int64_t n = 0;
  for (auto _ : state) {
    frame[0] = static_cast<std::uint8_t>(n);
    runUntilComplete(sender.send(frame, n & 1));
    if (++n % 64 == 0)
      while (listener.pending()) listener.receive();
  }
  state.SetItemsProcessed(state.iterations());
  runUntilComplete(sender.dispose());
}
BENCHMARK(BM_LoopbackEncodeAndSend);

// The real 23 ms timer for 10 s with both universes fading, sent to a listener on 127.0.0.1 whose
// thread stamps every datagram of universe 0 as it arrives: the intervals' median and 99th
// percentile (no window redraws here).
void BM_SendIntervals(benchmark::State& state) {
  core::ScopedContainer container;
  testing::UdpListener listener;
  auto probe = std::make_shared<testing::FakeConnectivityProbe>();
  auto sender = std::make_shared<artnet::ArtNetSender>("127.0.0.1", [](int) {}, probe, listener.port());
  DmxEngine engine(sender);
  engine.setLibrary({testing::wideFixture("a", 1), testing::wideFixture("b", 2)}, {});
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::thread reader([&] {
      while (!stop) {
        const auto d = listener.receive();
        if (d.size() == 530 && d[14] == 0) arrivals.push_back(std::chrono::steady_clock::now());
      }
    });
    engine.applyScene(testing::fullScene(255), 20000);
    engine.start();
    runUntilComplete(core::sleepFor(10s));
    engine.stop();
    stop = true;
    reader.join();
    std::vector<double> gaps;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
      gaps.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty()) {
      state.counters["frames"] = static_cast<double>(arrivals.size());
      state.counters["p50_ms"] = gaps[gaps.size() / 2];
      state.counters["p99_ms"] = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
      state.counters["max_ms"] = gaps.back();
    }
  }
  runUntilComplete(engine.dispose());
}
BENCHMARK(BM_SendIntervals)->Iterations(1)->Unit(benchmark::kSecond);

class LibraryFixture {
 public:
  LibraryFixture() {
    home = &core::installTempHome();
    const std::filesystem::path file = home->root() / "library.db";
    db = std::make_shared<database::LibraryDatabase>([file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    library = std::make_unique<DmxLibrary>(*db);
  }
  ~LibraryFixture() {
    library.reset();
    runUntilComplete(db->close());
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      core::drainMainLoop();
      runUntilComplete(db->run([](database::Connection&) {}));
    }
    core::drainMainLoop();
  }
  core::ScopedContainer container;
  core::TempHome* home = nullptr;
  std::shared_ptr<database::LibraryDatabase> db;
  std::unique_ptr<DmxLibrary> library;
};

// A 255-step drag of one slider: one scene update with its outbox row per step.
void BM_SliderDrag255Steps(benchmark::State& state) {
  LibraryFixture f;
  DmxSelectionNotifier selection;
  const auto id = runUntilComplete(createDmxRow(*f.library, selection, DmxSelectionKind::scene, "Drag"));
  f.settle();
  const DmxScene scene = *dmxSceneById(*f.library, id);
  DmxRecordEdits edits{f.library->dao()};
  for (auto _ : state) {
    for (int level = 1; level <= 255; ++level) runUntilComplete(edits.storeSceneLevel(scene, "fixture", 0, level));
  }
  state.SetItemsProcessed(state.iterations() * 255);  // writes (and outbox rows) per second
}
BENCHMARK(BM_SliderDrag255Steps)->Unit(benchmark::kMillisecond);

// A rename written with 500 fixtures in the library, until the list is delivered again.
void BM_FixtureListRedelivery500(benchmark::State& state) {
  LibraryFixture f;
  for (int i = 0; i < 500; ++i) {
    DmxFixturesCompanion v;
    v.id = "f" + std::to_string(i);
    v.name = "Fixture " + std::to_string(i);
    v.universe = std::int64_t{1 + i % 2};
    v.baseAddress = std::int64_t{1 + (i * 8) % 500};
    v.channelCount = std::int64_t{8};
    v.channelMapJson = std::string(R"([{"offset":0,"role":"red"},{"offset":1,"role":"green"},{"offset":2,"role":"blue"}])");
    runUntilComplete(f.library->dao().insertFixtureRow(v));
  }
  f.settle();
  int n = 0;
  for (auto _ : state) {
    DmxFixturesCompanion v;
    v.id = std::string("f250");
    v.name = "Renamed " + std::to_string(++n);
    runUntilComplete(f.library->dao().updateFixtureRow(v));
    bool done = false;
    auto watch = f.library->fixtures().watch([&](const auto&) { done = true; });
    for (int i = 0; i < 1000 && !done; ++i) {
      core::drainMainLoop();
      if (!done) runUntilComplete(f.db->run([](database::Connection&) {}));
    }
    watch.disconnect();
  }
}
BENCHMARK(BM_FixtureListRedelivery500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qzv::lighting
