// `LiveSessionsPanel`: the bands section's side panel: its title with the add button that starts
// a session (for the selected band this account may lead, else for one chosen from a menu), the
// box of the account's running sessions (`LiveSessionRow`: the band, its leader, and join, a join
// kept off while this device is in another band's session, or the mark of taking part), and
// below them the card of the band in focus, or the selected band's songs when no band is.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bands/band_screen_data.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "live/live_card_rules.h"
#include "live/ui/live_band_watch.h"

namespace qzv::core {
class Container;
}

namespace qzv::live::ui {

class LiveSessionCard;

// One band of the panel: the band with the viewer's role and its line-up.
struct LivePanelBand {
  bands::BandListEntry entry;
  std::vector<database::BandMember> lineUp;
  bool operator==(const LivePanelBand&) const = default;
};

class LiveSessionRow : public Gtk::EventBox {
 public:
  LiveSessionRow(core::Container& services, const LivePanelBand& band, BandLiveSessionRow row, bool selected,
                 LiveRowTrailing trailing);
  const std::string& bandId() const { return row_.bandId; }
  bool selected() const { return selected_; }
  LiveRowTrailing trailing() const { return trailing_; }
  std::string leaderLine() const { return leader_.get_text().raw(); }
  Gtk::Button* joinButton() { return join_; }

 private:
  core::Container& services_;
  BandLiveSessionRow row_;
  bool selected_;
  LiveRowTrailing trailing_;
  Gtk::Box box_, texts_;
  Gtk::Label name_, leader_;
  Gtk::Button* join_ = nullptr;
};

class LiveSessionsPanel : public Gtk::Box {
 public:
  explicit LiveSessionsPanel(core::Container& services);
  ~LiveSessionsPanel() override;

  Gtk::Button& addButton() { return add_; }
  std::vector<LiveSessionRow*> rows() const;
  // The card of the band in focus, or none (the band songs are shown).
  LiveSessionCard* card() const { return card_; }
  std::optional<std::string> focusBand() const { return focus_; }
  std::string emptyText() const { return empty_.get_visible() ? empty_.get_text().raw() : std::string(); }
  // Reads everything again and rebuilds what changed.
  void update();
  // `startLiveSessionForBand`: the start (or the join offer) for a band, then the band selected.
  core::Task<void> startLiveSessionForBand(std::string bandId);

 private:
  void chooseBandToStartLive();
  core::Container& services_;
  Gtk::Box header_;
  Gtk::Label title_;
  Gtk::Button add_;
  Gtk::ScrolledWindow sessionsScroll_;
  Gtk::Box sessions_;
  Gtk::Label empty_;
  Gtk::Box lower_;
  LiveSessionCard* card_ = nullptr;
  Gtk::Widget* songs_ = nullptr;
  std::optional<std::string> focus_, shownFocus_;
  bool songsShown_ = false;
  std::vector<std::string> shownRows_;
  LiveBandWatch<std::vector<LivePanelBand>> bands_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// The side panel of the bands section (the composition root's part for the bands).
Gtk::Widget* makeBandsSectionLivePanel(core::Container& services);

}  // namespace qzv::live::ui
