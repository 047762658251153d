// The bands section's live sessions panel.
#include "live/ui/live_sessions_panel.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separator.h>

#include "bands/band_data.h"
#include "bands/band_service.h"
#include "bands/live_band_ids.h"
#include "bands/ui/band_songs_panel.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "database/table_names.h"
#include "l10n/messages/band_player.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/common.h"
#include "l10n/messages/conflicts.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/live_bands.h"
#include "live/live_log.h"
#include "live/live_operations.h"
#include "live/live_session_rows.h"
#include "live/participant_names.h"
#include "live/ui/live_flows.h"
#include "live/ui/live_session_card.h"
#include "setlists/ui/live_band_picker.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/menu_popup.h"
#include "widgets/ui/theme_service.h"

namespace qzv::live::ui {

namespace {

// A band without a role for the user counts as not leadable, the same as a viewer's. The add
// button, the band picker and the trailing part of each session row all go through this test, so
// they agree on who may lead.
bool canLead(const bands::BandListEntry& e) { return e.role && *e.role != setlists::BandRole::viewer; }

// The reader handed to `bands_`: it joins each listed band with its line-up, so that the rows can
// name a leader without a query of their own.
std::vector<LivePanelBand> panelBandsOn(database::Connection& db, const std::optional<std::string>& user) {
  std::vector<LivePanelBand> out;
  for (auto& entry : bands::bandListOn(db, user)) {
    // Deleted bands drop out here, so neither the sessions, the focus band nor the picker ever
    // sees them.
    if (entry.deleted()) continue;
    // The snapshot has to be read before the next line moves `entry` away, since it needs the
    // band's id.
    auto snapshot = bands::bandPageSnapshotOn(db, entry.band.id, user);
    // A band without a page snapshot stays in the list with an empty line-up; its session row then
    // falls back to the short form of the leader's id.
    out.push_back({std::move(entry), snapshot ? std::move(snapshot->lineUp) : std::vector<database::BandMember>{}});
  }
  return out;
}

}  // namespace

// ---- a session row

LiveSessionRow::LiveSessionRow(core::Container& services, const LivePanelBand& band, BandLiveSessionRow row,
                               bool selected, LiveRowTrailing trailing)
    : services_(services),
      row_(std::move(row)),
      selected_(selected),
      trailing_(trailing),
      box_(Gtk::ORIENTATION_HORIZONTAL, 8),
      texts_(Gtk::ORIENTATION_VERTICAL, 0) {
  // All texts, the trailing part and the selection mark are set once, here. A row has no way to
  // refresh itself: the panel replaces it with a new one when its key changes.
  set_name("liveSessionRow");
  const auto catalog = widgets::catalogOf(*this);
  box_.set_margin_start(8);
  box_.set_margin_end(8);
  box_.set_margin_top(4);
  box_.set_margin_bottom(4);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name("network-wireless-signal-excellent-symbolic", Gtk::ICON_SIZE_MENU);
  box_.pack_start(*image, Gtk::PACK_SHRINK);
  name_.set_text(band.entry.band.name);
  name_.set_xalign(0);
  name_.set_line_wrap(true);
  name_.set_lines(2);
  name_.set_ellipsize(Pango::ELLIPSIZE_END);
  // With an empty line-up there is no name to look up, so the shortened account id stands in for
  // it.
  leader_.set_text(std::string(l10n::BandStartMessages(*catalog).sessionLeaderName(
      band.lineUp.empty() ? shortUserId(row_.leaderUserId) : participantDisplayName(row_.leaderUserId, band.lineUp))));
  leader_.set_xalign(0);
  leader_.set_line_wrap(true);
  leader_.set_lines(2);
  leader_.set_ellipsize(Pango::ELLIPSIZE_END);
  leader_.get_style_context()->add_class("qzv-muted");
  liveStyled(leader_, "qzv-live-small");
  texts_.pack_start(name_, Gtk::PACK_SHRINK);
  texts_.pack_start(leader_, Gtk::PACK_SHRINK);
  box_.pack_start(texts_, true, true);
  const l10n::CommonMessages common(*catalog);
  // The trailing part was already chosen by `liveRowTrailing` in the panel's `update()`; the row
  // only draws it. Both join cases build the same button, and differ in the tooltip and in whether
  // it can be pressed.
  switch (trailing_) {
    case LiveRowTrailing::join:
    case LiveRowTrailing::joinDisabled: {
      join_ = Gtk::make_managed<Gtk::Button>(std::string(common.joinSession()));
      const std::string tip = trailing_ == LiveRowTrailing::join
                                  ? std::string(l10n::ControlRowsMessages(*catalog).joinLeaderLiveSessionHint())
                                  : std::string(l10n::LiveBandsMessages(*catalog).liveSessionLeaveCurrentFirst());
      join_->set_tooltip_text(tip);
      // The band's name is added to the spoken label, because several rows can each carry a button
      // with the same visible text.
      widgets::setAccessible(*join_, std::string(common.joinSession()) + " " + band.entry.band.name, ATK_ROLE_PUSH_BUTTON, tip);
      join_->set_sensitive(trailing_ == LiveRowTrailing::join);
      join_->set_valign(Gtk::ALIGN_CENTER);
      // Joins the session held in the row's own copy, the one it was built for. A new session id
      // gives the row a new key, and so a new row with a new copy.
      join_->signal_clicked().connect([this] { joinLiveSessionFromRow(services_, row_); });
      box_.pack_start(*join_, Gtk::PACK_SHRINK);
      break;
    }
    case LiveRowTrailing::participating: {
      auto* check = Gtk::make_managed<Gtk::Image>();
      check->set_from_icon_name("emblem-default-symbolic", Gtk::ICON_SIZE_MENU);
      check->get_style_context()->add_class("qzv-muted");
      const std::string tip(l10n::ConflictsMessages(*catalog).liveSessionFollowingLeader());
      check->set_tooltip_text(tip);
      widgets::setAccessible(*check, tip, ATK_ROLE_ICON);
      box_.pack_start(*check, Gtk::PACK_SHRINK);
      break;
    }
    case LiveRowTrailing::none: break;
  }
  add(box_);
  if (selected_) liveStyled(*this, "qzv-live-selected");
  // An event box paints a background only when it has a visible window, so the selected row gets
  // one for its style to show on.
  set_visible_window(selected_);
  // Reads the leader's line back from the label, so it has to come after that text is set.
  widgets::setAccessible(*this, band.entry.band.name + ", " + leader_.get_text().raw(), ATK_ROLE_LIST_ITEM);
  // Only the primary button selects the band. The handler returns false in both cases, so GTK goes
  // on passing the press to the parents.
  signal_button_press_event().connect([this](GdkEventButton* event) {
    if (event->button != 1) return false;
    services_.get<bands::BandSelection>().selectedBandId.set(row_.bandId);
    return false;
  });
  show_all_children();
}

// ---- the panel

LiveSessionsPanel::LiveSessionsPanel(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      services_(services),
      header_(Gtk::ORIENTATION_HORIZONTAL, 6),
      sessions_(Gtk::ORIENTATION_VERTICAL, 0),
      lower_(Gtk::ORIENTATION_VERTICAL, 0),
      bands_(services,
             {database::tables::bands::kTable, database::tables::band_account_memberships::kTable,
              database::tables::band_members::kTable},
             panelBandsOn, [this] { update(); }) {
  set_name("manual.liveSession");
  header_.set_margin_start(12);
  header_.set_margin_end(8);
  header_.set_margin_top(8);
  header_.set_margin_bottom(8);
  liveStyled(title_, "qzv-live-bold");
  title_.set_xalign(0);
  header_.pack_start(title_, Gtk::PACK_SHRINK);
  add_.set_image_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_MENU);
  add_.set_relief(Gtk::RELIEF_NONE);
  // Keeps `show_all_children()` below from revealing the button; whether it shows is decided in
  // `update()` alone. The same holds for the empty note.
  add_.set_no_show_all(true);
  add_.signal_clicked().connect([this] { chooseBandToStartLive(); });
  header_.pack_start(add_, Gtk::PACK_SHRINK);
  pack_start(header_, Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
  // No sideways scrolling and a requested height of 160 pixels: a long list of sessions scrolls
  // within its area, and the spare height goes to the lower part.
  sessionsScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  sessionsScroll_.set_size_request(-1, 160);
  auto* holder = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  empty_.set_no_show_all(true);
  empty_.get_style_context()->add_class("qzv-muted");
  holder->pack_start(empty_, true, true);
  holder->pack_start(sessions_, Gtk::PACK_SHRINK);
  sessionsScroll_.add(*holder);
  pack_start(sessionsScroll_, Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
  pack_start(lower_, true, true);
  show_all_children();
  title_.set_text(std::string(l10n::LiveBandsMessages(*widgets::catalogOf(*this)).liveSessionActiveTitle()));
  // The row keys hold no trace of the language, so after a switch `update()` would find them equal
  // and keep the old texts. Forgetting the keys and deleting the rows makes it build them all
  // again. `rows()` returns a separate vector, so removing children during the loop is fine.
  widgets::followLanguage(*this, [this] {
    title_.set_text(std::string(l10n::LiveBandsMessages(*widgets::catalogOf(*this)).liveSessionActiveTitle()));
    shownRows_.clear();
    for (auto* row : rows()) {
      sessions_.remove(*row);
      delete row;
    }
    update();
  });
  // Takes its argument generically, as the watched values need not share a type. The value itself
  // is ignored: `update()` reads the current state of everything.
  auto changed = [this](const auto&) { update(); };
  auto& ids = services_.get<bands::LiveBandIds>();
  watches_ += ids.leadingBandId.watch(changed);
  watches_ += ids.followingBandId.watch(changed);
  watches_ += services_.get<bands::BandSelection>().selectedBandId.watch(changed);
  watches_ += services_.get<LiveSessionFlags>().deviceId.watch(changed);
  // Started last, when the widgets are packed and the watches are set, because its callback runs
  // `update()`, which works on all of them.
  bands_.start();
}

// The card, the songs panel and the rows come from plain `new`, so no container frees them.
// `lower_` holds the card or the songs panel, not both, which is why each is deleted through its
// own pointer; either may be null.
LiveSessionsPanel::~LiveSessionsPanel() {
  for (auto* child : lower_.get_children()) lower_.remove(*child);
  delete card_;
  delete songs_;
  widgets::deleteChildren(sessions_);
}

// The const form of `get_children()` gives const widgets, while the callers remove and delete the
// rows, hence the cast. The order is that of the display, which `update()` relies on when it
// compares rows by index.
std::vector<LiveSessionRow*> LiveSessionsPanel::rows() const {
  std::vector<LiveSessionRow*> out;
  for (auto* child : const_cast<Gtk::Box&>(sessions_).get_children())
    if (auto* row = dynamic_cast<LiveSessionRow*>(child)) out.push_back(row);
  return out;
}

// Works out the whole panel from the current state: session per band, focus band, add button,
// rows, lower part. It may run as often as anything changes, since rows and the lower part are
// touched only when they differ from what is shown.
void LiveSessionsPanel::update() {
  std::vector<std::string> bandIds;
  for (const auto& b : bands_.rows()) bandIds.push_back(b.entry.band.id);
  // Passes on the ids of the current bands before their sessions and participants are read below.
  bands_.watchSessions(bandIds);
  auto& sessions = services_.get<LiveSessions>();
  const auto user = bands::signedInUserId(services_);
  const auto device = services_.get<LiveSessionFlags>().deviceId.state();
  const auto& ids = services_.get<bands::LiveBandIds>();
  const auto selected = services_.get<bands::BandSelection>().selectedBandId.state();
  std::vector<LiveBandSession> live;
  for (const auto& b : bands_.rows()) {
    // Each band gets an entry, even without a session, so `live[i]` always belongs to
    // `bands_.rows()[i]`. The row loop below depends on that.
    LiveBandSession s{b.entry.band.id, sessions.session(b.entry.band.id).state(), false};
    if (s.row && user) {
      for (const auto& p : bands_.participantsOf(s.bandId))
        if (p.userId == *user) s.userParticipates = true;
    }
    live.push_back(std::move(s));
  }
  // The focus band.
  LiveFocusInputs focus{ids.followingBandId.state(), ids.leadingBandId.state()};
  // Only the first session in band order fills these fields. With bands A, B and C and sessions in
  // B and C, B is the first active one; C counts only if it is selected or is the band led or
  // followed.
  for (const auto& s : live) {
    if (!s.row) continue;
    focus.firstActiveBandId = s.bandId;
    focus.firstActiveParticipates = s.userParticipates;
    focus.firstActiveLeads = isLiveSessionRef(*s.row, user, device);
    break;
  }
  for (const auto& s : live)
    if (selected == s.bandId) focus.selectedBandRow = s.row;
  focus_ = liveFocusBand(focus);

  // The header's add button.
  const auto catalog = widgets::catalogOf(*this);
  std::optional<bands::BandListEntry> selectedLeadable;
  bool anyLeadable = false;
  for (const auto& b : bands_.rows()) {
    if (!canLead(b.entry)) continue;
    anyLeadable = true;
    if (selected == b.entry.band.id) selectedLeadable = b.entry;
  }
  // Offered only while no band is in focus and the user can lead at least one. The selected band's
  // name goes in the tooltip only if that band can be led; otherwise the general text is used.
  add_.set_visible(!focus_ && anyLeadable);
  const std::string addTip = selectedLeadable
                                 ? std::string(l10n::ConflictsMessages(*catalog).liveStartCreateFor(selectedLeadable->band.name))
                                 : std::string(l10n::BandPlayerMessages(*catalog).startLiveSessionTooltip());
  add_.set_tooltip_text(addTip);
  widgets::setAccessible(add_, addTip, ATK_ROLE_PUSH_BUTTON);

  // The running sessions: a row is made again only when what it shows changed.
  struct Shown {
    // Points into `bands_.rows()`, so it is good only within this one update and must not be
    // stored.
    const LivePanelBand* band;
    BandLiveSessionRow row;
    LiveRowTrailing trailing;
    std::string key;
  };
  std::vector<Shown> shown;
  for (std::size_t i = 0; i < live.size(); ++i) {
    if (!live[i].row) continue;
    const auto& band = bands_.rows()[i];
    const auto part = liveParticipation(live, live[i].bandId, user, device, ids.followingBandId.state());
    const auto trailing = liveRowTrailing(canLead(band.entry), part.isLeader, part.engagedHere,
                                          live[i].row->state == BandLiveSessionPhase::ended, part.engagedElsewhere);
    // The key has to hold everything the row displays, or a change would go unseen: session,
    // leader, trailing part, selection (1 or 0), band name, and the line-up that the leader's name
    // is taken from. Anything new shown in a row belongs here too.
    std::string key = live[i].row->id + "|" + live[i].row->leaderUserId + "|" + std::to_string(static_cast<int>(trailing)) +
                      std::to_string(selected == live[i].bandId) + band.entry.band.name;
    for (const auto& m : band.lineUp) key += "|" + m.name + m.userId.value_or("");
    shown.push_back({&band, *live[i].row, trailing, std::move(key)});
  }
  std::vector<std::string> keys;
  for (const auto& s : shown) keys.push_back(s.row.bandId + "#" + s.key);
  if (keys != shownRows_) {
    auto current = rows();
    // Single rows can be swapped only while the same bands stand in the same order. If A, B
    // becomes B, or B, A, all rows are deleted, and the null entries make the loop below build
    // each one.
    const bool sameBands = current.size() == shown.size() &&
                           std::equal(current.begin(), current.end(), shown.begin(),
                                      [](LiveSessionRow* r, const Shown& s) { return r->bandId() == s.row.bandId; });
    if (!sameBands) {
      for (auto* row : current) {
        sessions_.remove(*row);
        delete row;
      }
      current.assign(shown.size(), nullptr);
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
      // An unchanged key keeps its widget. If only B's leader changes in A, B, C, rows 0 and 2
      // stay and row 1 is replaced.
      if (current[i] && i < shownRows_.size() && shownRows_[i] == keys[i]) continue;
      if (current[i]) {
        sessions_.remove(*current[i]);
        delete current[i];
      }
      auto* row = new LiveSessionRow(services_, *shown[i].band, shown[i].row, selected == shown[i].row.bandId,
                                     shown[i].trailing);
      sessions_.pack_start(*row, Gtk::PACK_SHRINK);
      // `pack_start` appends, so a replacement for B in A, B, C first lands at index 2 and is
      // moved back to 1 here.
      sessions_.reorder_child(*row, static_cast<int>(i));
      row->show();
    }
    // Moved only after the loop, which still compares against the old keys.
    shownRows_ = std::move(keys);
  }
  empty_.set_text(std::string(l10n::BandSongViewMessages(*catalog).liveSessionTitle()) + ": —");
  empty_.set_visible(shown.empty());

  // The lower part: the card of the band in focus, else the selected band's songs.
  if (focus_ != shownFocus_ || (!focus_ && !songsShown_)) {
    for (auto* child : lower_.get_children()) lower_.remove(*child);
    // A card is bound to one band, so going from band A to band B deletes it and makes another.
    // The songs panel is merely taken out and kept for the next time no band is in focus.
    delete card_;
    card_ = nullptr;
    if (focus_) {
      card_ = new LiveSessionCard(services_, *focus_);
      lower_.pack_start(*card_, true, true);
      card_->show();
      songsShown_ = false;
    } else {
      if (!songs_) songs_ = new bands::ui::BandSongsPanel(services_);
      lower_.pack_start(*songs_, true, true);
      songs_->show();
      songsShown_ = true;
    }
    shownFocus_ = focus_;
  }
}

// Offers only the bands the user can lead. A selected band that cannot be led is not preselected.
void LiveSessionsPanel::chooseBandToStartLive() {
  const auto selected = services_.get<bands::BandSelection>().selectedBandId.state();
  std::vector<setlists::LiveBandChoice> eligible;
  std::optional<std::string> preselected;
  for (const auto& b : bands_.rows()) {
    if (!canLead(b.entry)) continue;
    eligible.push_back({b.entry.band.id, b.entry.band.name});
    if (b.entry.band.id == selected) preselected = b.entry.band.id;
  }
  setlists::pickLiveSessionBand(add_, focus_.has_value(), preselected, eligible, [this](const std::string& id) {
    // Spawned on the panel's `lifetime_`, since the start is a coroutine that goes on after this
    // callback has returned.
    lifetime_.spawn(startLiveSessionForBand(id), "live start from the panel", "band_live");
  });
}

// Takes the id by value: the picker's string is only a reference in the callback, and the
// coroutine needs the id after its suspension. The name is likewise copied before the wait, as the
// band rows may have been replaced by then.
core::Task<void> LiveSessionsPanel::startLiveSessionForBand(std::string bandId) {
  std::optional<std::string> name;
  for (const auto& b : bands_.rows())
    if (b.entry.band.id == bandId) name = b.entry.band.name;
  co_await startLiveSession(*this, services_, bandId, name);
  // Selects the band once the start flow has returned; if that flow throws, the selection stays as
  // it was. The panel watches this value, so the change leads to `update()`.
  services_.get<bands::BandSelection>().selectedBandId.set(bandId);
}

// Returned as a managed widget: the container it is added to owns it, and the caller does not
// delete it.
Gtk::Widget* makeBandsSectionLivePanel(core::Container& services) {
  return Gtk::make_managed<LiveSessionsPanel>(services);
}

}  // namespace qzv::live::ui
