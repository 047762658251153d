// The band page, the bands section's main page: the selected band's header (name and
// description), the lock banner while the encrypted data waits to be unlocked, the receive-only
// notice, the line-up with its member editor and the band's members, the band's live card, and
// the footer of band actions (add member, invite code, leave, delete); a placeholder while no
// band is selected.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/viewport.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bands/band_screen_data.h"
#include "bands/ui/retired_widgets.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands::ui {

class BandLineUpList;
class BandMembersList;

// `LiveBandStatus`: whether this device leads or takes part in the band's live session (what the
// live sessions publish in `LiveBandIds`).
struct LiveBandStatus {
  bool isLeader = false;
  bool isParticipating = false;
};
LiveBandStatus liveBandStatus(core::Container& services, const std::string& bandId);

// `leaveBandAction`: the receive-only notice instead while the library only receives; else the
// question what becomes of the band's songs, then `leaveBand`.
core::Task<void> leaveBandAction(Gtk::Widget& context, core::Container& services, database::Band band);

// `BandHeader`: the name (an editable title for owners and admins, else plain text) with the
// details button; expanded, the description (editable likewise). Both save when they lose the
// focus and when submitted.
class BandHeader : public Gtk::Box {
 public:
  explicit BandHeader(core::Container& services);
  void show(const database::Band& band, const BandAccess& access);
  Gtk::Entry& nameField() { return nameField_; }
  Gtk::Entry& descriptionField() { return descriptionField_; }
  Gtk::Label& nameLabel() { return nameLabel_; }
  Gtk::Label& descriptionLabel() { return descriptionLabel_; }
  Gtk::Button& expandButton() { return expand_; }
  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);

 private:
  void commitName();
  void commitDescription();
  void relabel();
  core::Container& services_;
  std::optional<database::Band> band_;
  BandAccess access_;
  bool expanded_ = false, shownExpanded_ = false;
  Gtk::Box top_;
  Gtk::Stack nameStack_, detailsStack_;
  Gtk::Entry nameField_, descriptionField_;
  Gtk::Label nameLabel_, descriptionLabel_;
  Gtk::Button expand_;
};

// `BandActionsBar`: the footer's buttons by role and live participation, disabled with the
// receive-only sentence while the library only receives; they wrap onto more lines when narrow.
class BandActionsBar : public Gtk::FlowBox {
 public:
  BandActionsBar(core::Container& services, database::Band band, BandAccess access, LiveBandStatus live);
  Gtk::Button* addMemberButton() { return add_; }
  Gtk::Button* inviteButton() { return invite_; }
  Gtk::Button* leaveButton() { return leave_; }
  Gtk::Button* deleteButton() { return delete_; }

 private:
  Gtk::Button* add_ = nullptr;
  Gtk::Button* invite_ = nullptr;
  Gtk::Button* leave_ = nullptr;
  Gtk::Button* delete_ = nullptr;
};

// The live sessions sit above the bands: the composition root fills these in the process's
// container; unset, the page shows no live card and the section no live panel.
struct BandLiveSlots {
  std::function<Gtk::Widget*(const std::string& bandId)> makeLiveCard;  // a managed widget
  std::function<Gtk::Widget*()> makeLivePanel;                          // a managed widget
};

// `BandOverviewPanel`: the page of the selected band.
class BandOverviewPanel : public Gtk::Box {
 public:
  // The room the footer leaves at its start for the library toggle floating over the page's
  // bottom-left corner (14 px in, 26 px wide, 8 px of air), less the actions bar's own border.
  static constexpr int kLibraryToggleRoom = 14 + 26 + 8 - 8;
  explicit BandOverviewPanel(core::Container& services);
  ~BandOverviewPanel() override;
  // "empty" (no band selected) or "band".
  std::string shownState() const { return stack_.get_visible_child_name(); }
  const std::optional<BandPageSnapshot>& snapshot() const { return snapshot_; }
  const BandAccess& access() const { return access_; }
  BandHeader& header() { return header_; }
  BandLineUpList* lineUp() { return lineUp_; }
  BandMembersList& membersList() { return *members_; }
  BandActionsBar* actionsBar() { return actions_; }
  Gtk::Widget& lockBanner() { return lockBanner_; }
  Gtk::Widget& receiveOnlyNotice() { return receiveOnlyNotice_; }
  Gtk::Label& lineUpEmpty() { return lineUpEmpty_; }
  // The empty page's new-band button.
  Gtk::Button& newBandButton() { return *newBandButton_; }
  // The band's live card, when the program has one.
  Gtk::Widget* liveCard() { return liveCard_; }
  // Raised after every rebuild from new data.
  core::Notifier<int>& shownChanges() { return shownChanges_; }
  // Builds the page again from the snapshot (what every watched change does); the line-up keeps
  // the rows whose entries did not change unless `fresh` (another band, another language).
  void showSnapshot(const BandPageSnapshot& snapshot, bool fresh = false);

 private:
  void followBand();
  void followSync();
  // The sync engine's state is watched once it exists.
  void watchSyncOnce();
  void rebuild(bool fresh = false);
  void buildBanners(Gtk::Box& column);
  core::Container& services_;
  std::optional<std::string> watchedBand_;
  std::optional<std::string> watchedUser_;
  std::optional<BandPageSnapshot> snapshot_;
  BandAccess access_;
  bool unlockAsked_ = false, syncWatched_ = false, inRebuild_ = false;
  Gtk::Stack stack_;
  Gtk::Box column_, lineUpSection_, listsColumn_;
  BandHeader header_;
  Gtk::EventBox lockBanner_, receiveOnlyNotice_;
  Gtk::Label lockText_, receiveOnlyText_, lineUpTitle_, lineUpEmpty_;
  Gtk::ScrolledWindow lineUpScroll_;
  Gtk::Viewport lineUpViewport_{Gtk::Adjustment::create(0, 0, 0), Gtk::Adjustment::create(0, 0, 0)};
  BandLineUpList* lineUp_ = nullptr;
  BandMembersList* members_ = nullptr;
  Gtk::Box footer_;
  BandActionsBar* actions_ = nullptr;
  RetiredWidgets retired_;  // the line-up and footer replaced, until the next frame is drawn
  Gtk::Box liveFrame_;
  Gtk::Widget* liveCard_ = nullptr;
  std::string liveCardBand_;
  struct ActionsInputs {
    database::Band band;
    BandAccess access;
    bool leads = false, takesPart = false;
    bool operator==(const ActionsInputs&) const = default;
  };
  ActionsInputs footerInputs_;
  bool rebuildAfterDrag_ = false;
  std::shared_ptr<database::WatchedQuery<std::optional<BandPageSnapshot>>> source_;
  sigc::connection sourceWatch_, dragEnd_;
  core::Notifier<int> shownChanges_{0};
  core::Connections watches_;
  Gtk::Button* newBandButton_ = nullptr;
  core::Lifetime lifetime_;
};

}  // namespace qzv::bands::ui
