// The live badge of the status bar (`LiveBadge`): whether a band of the account is live and this
// device's part in it (leading, following, not following, join, unavailable), pulsing while a
// session runs that this device takes no part in, in the alert red once a silent leader was
// confirmed gone; a press shows the band's page and, when the device takes no part, joins the
// session and lines the playback up with the leader's. Beside it: the notice that the leader's
// song is not sent to the members (`leaderPlaySuppressedNotice`) and the notice of a transport
// command refused while following (`LeaderTransportNotice`).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/lifetime.h"
#include "live/live_card_rules.h"
#include "live/ui/live_band_watch.h"
#include "live/ui/live_session_card.h"

namespace qzv::core {
class Container;
}
namespace qzv::widgets {
class OverlayLayer;
}
namespace qzv::database {
template <class T>
class WatchedQuery;
}

namespace qzv::live::ui {

class LiveBadge : public Gtk::Button {
 public:
  explicit LiveBadge(core::Container& services, LiveScreenSources sources = {});
  ~LiveBadge() override;

  const LiveBadgeLook& look() const { return look_; }
  const std::optional<ActiveLiveEngagement>& engagement() const { return engagement_; }
  std::string labelText() const { return label_.get_text().raw(); }
  // The colour the badge draws now.
  core::Argb drawnColour() const;
  bool pulsing() const { return tick_ != 0; }
  bool confirmedStale() const { return confirmedStale_; }
  // Reads everything again.
  void update();
  // One animation frame at `frameMicros` (the frame clock's time).
  void pulseFrame(std::int64_t frameMicros);
  void onTap();
  // Lines the transport up with the leader's last position and phase.
  void alignTransport(const std::string& bandId);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void applyTextColour();
  void scheduleStaleRefresh(const std::string& bandId, const std::string& sessionId);
  void startPulse();
  void stopPulse();
  core::Container& services_;
  LiveScreenSources sources_;
  Gtk::Box box_;
  Gtk::Image icon_;
  Gtk::Label label_;
  Glib::RefPtr<Gtk::CssProvider> textCss_;
  LiveBadgeLook look_;
  std::optional<ActiveLiveEngagement> engagement_;
  bool checkInFlight_ = false, confirmedStale_ = false;
  std::optional<std::string> checkedSessionId_;
  std::optional<std::int64_t> lastCheckAt_;
  double animation_ = 0;
  std::int64_t pulseStart_ = 0;
  guint tick_ = 0;
  LiveBandWatch<std::vector<std::string>> bands_;  // the ids of the account's bands
  sigc::connection clock_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// The status bar's part: the badge while a band of the account has a session, else nothing shown.
Gtk::Widget* makeStatusBarLiveBadge(core::Container& services);

// Shows the suppressed-play notice each time the leader's counter of songs not sent rises, and
// the leader's notice each time a transport command is refused while following (one at a time:
// each replaces the one shown). Holds its watches for as long as it lives.
class LeaderTransportNotice {
 public:
  LeaderTransportNotice(core::Container& services, widgets::OverlayLayer& layer);
  ~LeaderTransportNotice();

 private:
  core::Container& services_;
  widgets::OverlayLayer& layer_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::live::ui
