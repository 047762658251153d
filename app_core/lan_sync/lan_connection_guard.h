// The Wi-Fi sync server's hold on its connections: how long a connection may take for each step
// of a request, how many one address and all addresses together may keep open, and that every
// connection it gave up is closed (also one the peer closed while it was kept alive).
//
// A connection waits for its first request's head (the TLS handshake included) at most `headers`,
// for a later request's head on a kept connection at most `idle`, for a request's body at most
// `body`, and may stop taking an answer for at most `stall`; a handler's own work (the manifest)
// has no limit. A new connection over a cap takes the place of the longest-waiting connection
// of the address that holds the most, when that address holds more than the newcomer's; else it
// is closed at once, before the server reads from it. A connection is closed by shutting its socket down (the HTTP server then
// ends it as a peer's close) and, when the server has not let it go two seconds later, by closing
// its socket.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <string>
#include <unordered_map>

namespace qzv::lan_sync {

struct LanConnectionLimits {
  std::chrono::milliseconds headers{10'000};
  std::chrono::milliseconds idle{30'000};
  std::chrono::milliseconds body{10'000};
  std::chrono::milliseconds stall{60'000};
  int perAddress = 16;
  int total = 128;
  // How often the deadlines are looked at.
  std::chrono::milliseconds sweep{500};
};

class LanConnectionGuard {
 public:
  LanConnectionGuard(SoupServer* server, LanConnectionLimits limits);
  ~LanConnectionGuard();
  LanConnectionGuard(const LanConnectionGuard&) = delete;
  LanConnectionGuard& operator=(const LanConnectionGuard&) = delete;

  // The connections held now (given up ones not yet closed included).
  int open() const { return static_cast<int>(connections_.size()); }
  // Connections refused or ended by a cap or a time limit since the start.
  int dropped() const { return dropped_; }
  // Shuts every connection's socket down, so that nothing on it waits for its peer any more (a TLS
  // handshake, which runs on a thread of its own, among them). Done before the HTTP server is
  // disconnected: its disconnect closes each connection and, on one whose handshake is under way,
  // waits for that handshake to end, which a peer that stays silent (or whose side runs on this
  // very main loop) never lets happen.
  void shutDownAll();

 private:
  enum class Phase { head, body, working, answering };
  struct Connection {
    GSocket* socket = nullptr;  // a reference of ours
    std::string address;
    Phase phase = Phase::head;
    bool kept = false;  // a request was answered on it before
    std::chrono::steady_clock::time_point since;
    std::chrono::steady_clock::time_point deadline;
    bool closing = false;
  };
  static void requestStarted(SoupServer*, SoupServerMessage* message, gpointer self);
  static void gotHeaders(SoupServerMessage* message, gpointer self);
  static void gotBody(SoupServerMessage* message, gpointer self);
  static void wrote(SoupServerMessage* message, gpointer self);
  static void wroteData(SoupServerMessage* message, guint size, gpointer self);
  static void finished(SoupServerMessage* message, gpointer self);
  static gboolean sweepNow(gpointer self);
  Connection* find(SoupServerMessage* message);
  void enter(Connection& connection, Phase phase);
  bool admit(const std::string& address);
  void giveUp(Connection& connection);
  void sweep();

  SoupServer* server_;
  LanConnectionLimits limits_;
  gulong startedHandler_ = 0;
  guint sweepSource_ = 0;
  int dropped_ = 0;
  std::unordered_map<GSocket*, Connection> connections_;
};

}  // namespace qzv::lan_sync
