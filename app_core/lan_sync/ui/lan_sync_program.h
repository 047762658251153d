// Wi-Fi sync in the running program: the schedule's part (started with the sync's schedule, told
// of every completed cloud cycle), the offer banner over the root screen, the slot through which
// the audio and sheet screens ask for synced files and runs, the background pause, and the card of
// the synchronisation tab.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <memory>

#include "cloud/sync_schedule/sync_schedule.h"
#include "lan_sync/lan_sync_assembly.h"

namespace qzv::core {
class Container;
}
namespace qzv::widgets {
class OverlayLayer;
}

namespace qzv::lan_sync::ui {

// The banner that offers the files another device holds for this one: the text and, in this
// order, "Don't ask again", not now, "Always sync" and sync now, at the end of the text's row, or
// below it at the end when the row is too narrow for both.
class LanOfferBannerView : public Gtk::Box {
 public:
  LanOfferBannerView(LanSync& lanSync, const LanPeer& peer, int pending);
  ~LanOfferBannerView() override;
  Gtk::Label& text() { return text_; }
  Gtk::Button& neverButton() { return never_; }
  Gtk::Button& notNowButton() { return notNow_; }
  Gtk::Button& alwaysButton() { return always_; }
  Gtk::Button& syncNowButton() { return syncNow_; }

 private:
  void close();
  void fit(int width);
  LanSync& lan_;
  Gtk::Label text_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Button never_, notNow_, always_, syncNow_;
  sigc::connection refit_;
};

// Shows the offer of `pending` files of `peer` on the root screen's layer, in place of the banner
// shown before (`shown`, which keeps the banner while the layer shows it); false without a layer
// (no window yet) or a catalog.
bool showLanSyncOfferBanner(widgets::OverlayLayer* layer, std::unique_ptr<LanOfferBannerView>& shown, LanSync& lanSync,
                            const LanPeer& peer, int pending);

// The banner's screen part over the root screen's layer (no layer: not shown).
LanOfferBanner rootOfferBanner(core::Container& services, LanSync& lanSync);

// Fills the screens' slot (`core::WifiFileSync`) from Wi-Fi sync.
void connectWifiFileSync(core::Container& container, LanSync& lanSync);

// The schedule's part: the program's `LanSync` started with the schedule.
std::shared_ptr<cloud::LanSyncSchedule> lanSyncSchedulePart(core::Container& container);

// The Wi-Fi sync card of the synchronisation tab (a managed widget).
Gtk::Widget* makeLanSyncCard(core::Container& container);

}  // namespace qzv::lan_sync::ui
