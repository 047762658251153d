// Test doubles of the Art-Net output (headers that only test programs include): a connectivity
// probe answering what the test sets, a UDP listener on 127.0.0.1, and a frame sink that records
// what the engine sends.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/container.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/test_support.h"
#include "lighting/artnet/artnet_sender.h"
#include "lighting/dmx_records.h"

namespace qzv::lighting::testing {

// Records the printed log lines from now on, advanced ones included.
class LogCapture {
 public:
  LogCapture() : console_(std::make_shared<diagnostics::testing::RecordingConsole>()) {
    diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::advanced);
    core::Container::global().override<diagnostics::DebugConsole>(console_);
  }
  // The lines that contain `needle`.
  int count(std::string_view needle) const {
    int n = 0;
    for (const auto& line : console_->lines) n += line.find(needle) != std::string::npos;
    return n;
  }

 private:
  std::shared_ptr<diagnostics::testing::RecordingConsole> console_;
};

class FakeConnectivityProbe final : public artnet::ConnectivityProbe {
 public:
  std::optional<bool> noNetwork = false;
  bool throwOnCheck = false;
  bool ipv4 = true;
  bool throwOnListing = false;
  int checks = 0;

  core::Task<std::optional<bool>> noConnectivity() override {
    ++checks;
    if (throwOnCheck) throw std::runtime_error("network monitor unavailable");
    co_return noNetwork;
  }
  bool hasIpv4Interface() override {
    if (throwOnListing) throw std::runtime_error("getifaddrs failed");
    return ipv4;
  }
  sigc::connection onChange(std::function<void()> fn) override { return changed.connect(std::move(fn)); }
  sigc::signal<void()> changed;
};

// A UDP socket on 127.0.0.1 at an ephemeral port; `receive` waits at most 2 s for a datagram.
class UdpListener {
 public:
  UdpListener() {
    socket_ = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_socket_bind(socket_, address, FALSE, nullptr);
    g_object_unref(address);
    g_object_unref(loopback);
    g_socket_set_timeout(socket_, 2);
  }
  ~UdpListener() {
    g_socket_close(socket_, nullptr);
    g_object_unref(socket_);
  }
  UdpListener(const UdpListener&) = delete;
  int port() const {
    GSocketAddress* local = g_socket_get_local_address(socket_, nullptr);
    const int p = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
    g_object_unref(local);
    return p;
  }
  // Empty when nothing came in time.
  std::vector<std::uint8_t> receive() {
    std::vector<std::uint8_t> buffer(2048);
    const gssize n = g_socket_receive(socket_, reinterpret_cast<gchar*>(buffer.data()), buffer.size(), nullptr, nullptr);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
  }
  // Whether a datagram is waiting now.
  bool pending() const { return g_socket_condition_check(socket_, G_IO_IN) & G_IO_IN; }

 private:
  GSocket* socket_ = nullptr;
};

// A few junk datagrams to 127.0.0.1:port.
inline void sendGarbage(int port) {
  GSocket* s = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* to = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
  const char junk[] = "Art-Net\0\x00\x20garbage";
  for (int i = 0; i < 3; ++i) g_socket_send_to(s, to, junk, sizeof junk, nullptr, nullptr);
  g_object_unref(to);
  g_object_unref(loopback);
  g_socket_close(s, nullptr);
  g_object_unref(s);
}

// What the engine sent: Art-Net universe and frame, in order.
class RecordingSink final : public artnet::DmxFrameSink {
 public:
  core::Task<void> send(artnet::DmxFrame frame, std::int64_t universe) override {
    sent.emplace_back(universe, frame);
    if (failing) throw std::runtime_error("socket send failed");
    co_return;
  }
  core::Task<void> dispose() override {
    disposed = true;
    co_return;
  }
  std::vector<std::pair<std::int64_t, artnet::DmxFrame>> sent;
  bool failing = false;
  bool disposed = false;
};

// The benchmarks' rig: a fixture over all 512 channels of a universe, and a scene that sets every
// channel of the fixtures "a" and "b" to one level.
inline DmxFixture wideFixture(std::string id, std::int64_t universe) {
  DmxFixture f;
  f.id = std::move(id);
  f.universe = universe;
  f.baseAddress = 1;
  f.channelCount = 512;
  return f;
}
inline DmxScene fullScene(int level) {
  DmxScene s;
  s.id = "full";
  for (const char* f : {"a", "b"})
    for (std::int64_t o = 0; o < 512; ++o) s.values[f][o] = level;
  return s;
}

}  // namespace qzv::lighting::testing
