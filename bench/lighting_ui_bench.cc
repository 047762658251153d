// Lighting on a display: the engine's real 23 ms timer for 60 s with both universes fading, sent
// through the Art-Net sender to 127.0.0.1, while a window on the same main loop redraws a full
// page of text on every frame. The datagrams are captured on a loopback socket with the kernel's
// receive time stamps (SO_TIMESTAMPNS), so the reading thread's own scheduling does not enter the
// figures: the send intervals' median, 99th percentile and maximum, and the frames drawn.
// Argument 0 times and sends the frames on the main loop, 1 from the engine's output thread (what
// the program does).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_lighting_ui
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "gtk_bench.h"
#include "core/container.h"
#include "core/task.h"
#include "lighting/artnet/artnet_sender.h"
#include "lighting/dmx_engine.h"
#include "lighting/testing/artnet_peers.h"

namespace qzv::lighting {
namespace {

using namespace std::chrono_literals;

// A loopback UDP socket that keeps the kernel's arrival time of every 530-byte datagram of
// Art-Net universe 0.
class TimestampingListener {
 public:
  TimestampingListener() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~TimestampingListener() { close(fd_); }
  int port() const { return port_; }

  void run(const std::atomic<bool>& stop) {
    std::uint8_t data[2048];
    char control[256];
    while (!stop) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      iovec io{data, sizeof data};
      msghdr m{};
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(fd_, &m, 0);
      if (n != 530 || data[14] != 0) continue;
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
          timespec t{};
          std::memcpy(&t, CMSG_DATA(c), sizeof t);
          arrivals.push_back(static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6);
        }
      }
    }
  }

  std::vector<double> arrivals;  // ms

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A page of text drawn again on every frame of the window's frame clock.
class BusyPage : public Gtk::DrawingArea {
 public:
  BusyPage() {
    add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      queue_draw();
      return true;
    });
  }
  int frames = 0;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    ++frames;
    auto layout = create_pango_layout("");
    for (int row = 0; row < 60; ++row) {
      layout->set_text("[Am] Verse " + std::to_string(row) + " of the song, redrawn on frame " + std::to_string(frames) +
                       " — [G] with its chords [F] and lyrics [E7] across the line");
      cr->move_to(8, row * 16);
      layout->show_in_cairo_context(cr);
    }
    return true;
  }
};

void BM_SendIntervalsWhileTheWindowRedraws(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return;
  }
  core::ScopedContainer container;
  TimestampingListener listener;
  auto probe = std::make_shared<testing::FakeConnectivityProbe>();
  auto sender = std::make_shared<artnet::ArtNetSender>("127.0.0.1", [](int) {}, probe, listener.port());
  DmxEngine engine(sender, core::clock(), state.range(0) ? OutputPacing::ownThread : OutputPacing::mainLoop);
  engine.setLibrary({testing::wideFixture("a", 1), testing::wideFixture("b", 2)}, {});
  const DmxScene full = testing::fullScene(255);
  Gtk::Window window;
  window.set_default_size(1280, 960);
  auto* page = Gtk::make_managed<BusyPage>();
  window.add(*page);
  window.show_all();
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread reader([&] { listener.run(stop); });
    const int framesBefore = page->frames;
    engine.applyScene(full, 60000);
    engine.start();
    core::runUntilComplete(core::sleepFor(60s));
    engine.stop();
    stop = true;
    reader.join();
    std::vector<double> gaps;
    for (std::size_t i = 1; i < listener.arrivals.size(); ++i) gaps.push_back(listener.arrivals[i] - listener.arrivals[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    state.counters["frames_sent"] = static_cast<double>(listener.arrivals.size());
    state.counters["frames_drawn"] = page->frames - framesBefore;
    if (!gaps.empty()) {
      state.counters["p50_ms"] = gaps[gaps.size() / 2];
      state.counters["p99_ms"] = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
      state.counters["max_ms"] = gaps.back();
    }
  }
  core::runUntilComplete(engine.dispose());
}
BENCHMARK(BM_SendIntervalsWhileTheWindowRedraws)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace qzv::lighting
