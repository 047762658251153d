// The band page: header, banners, line-up above the band's songs, and the footer of actions.
#include "bands/ui/band_page.h"

#include <gtkmm/image.h>
#include <gtkmm/separator.h>

#include "bands/band_data.h"
#include "bands/band_service.h"
#include "bands/live_band_ids.h"
#include "bands/ui/band_invite_dialogs.h"
#include "bands/ui/band_line_up.h"
#include "bands/ui/band_list.h"
#include "bands/ui/band_member_editor.h"
#include "chordpro/text_util.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/ui/unlock_dialog.h"
#include "core/container.h"
#include "database/table_names.h"
#include "l10n/messages/account_page.h"
#include "l10n/messages/band_members.h"
#include "l10n/messages/band_player.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/export_trash.h"
#include "l10n/messages/live_bands.h"
#include "l10n/messages/setlist_panel.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "library/song_actions.h"
#include "library/ui/receive_only_notice.h"
#include "library/ui/song_menus.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/controls.h"
#include "widgets/ui/dialog_parts.h"
#include "widgets/ui/list_rows.h"

namespace qzv::bands::ui {

namespace {

// The receive-only banner and the disabled footer buttons take their text from here, so both give
// the same reason in the catalog's language.
std::string lockSentence(const Gtk::Widget& w) {
  return library::ui::receiveOnlyLockMessage(cloud::ReceiveOnlyLock::band, *widgets::catalogOf(w));
}

// Makes a new line per call, because a GTK widget can have one parent only. It is managed, so the
// box it is packed into deletes it.
Gtk::Separator* divider() {
  auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
  line->get_style_context()->add_class("qzv-border");
  return line;
}

// A signed-out user and an account with an empty e-mail both give nullopt, so the unlock prompts
// are not handed an empty address.
std::optional<std::string> emailOfUser(core::Container& services) {
  const auto& user = services.get<cloud::CurrentUserProvider>().state();
  if (!user || user->email.empty()) return std::nullopt;
  return user->email;
}

// A tappable banner: an icon, the text filling the width and a chevron, on a rounded panel.
void buildBanner(Gtk::EventBox& banner, Gtk::Label& text, const char* icon, const std::string& css) {
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* lock = Gtk::make_managed<Gtk::Image>();
  lock->set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  lock->set_pixel_size(16);
  auto* chevron = Gtk::make_managed<Gtk::Image>();
  chevron->set_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_MENU);
  chevron->set_pixel_size(18);
  text.set_xalign(0);
  text.set_line_wrap(true);
  text.get_style_context()->add_class("qzv-body");
  line->pack_start(*lock, Gtk::PACK_SHRINK);
  line->pack_start(text, true, true);
  line->pack_start(*chevron, Gtk::PACK_SHRINK);
  line->set_margin_start(10);
  line->set_margin_end(10);
  line->set_margin_top(8);
  line->set_margin_bottom(8);
  banner.add(*line);
  banner.set_margin_start(12);
  banner.set_margin_end(12);
  banner.set_margin_top(8);
  banner.set_margin_bottom(8);
  // An event box gets only the events in its mask; the tap handlers in buildBanners rely on this
  // one.
  banner.add_events(Gdk::BUTTON_PRESS_MASK);
  widgets::styleWidget(banner, css);
  // Keeps the page's show_all_children() from revealing the banner; followSync alone decides when
  // it is visible. For the same reason the content is shown by hand below, so that one set_visible
  // on the banner is enough.
  banner.set_no_show_all(true);
  line->show_all();
}

}  // namespace

// Leading counts as taking part. With "b1" as the leading band and no followed band, "b1" gives
// true for both flags and "b2" gives false for both.
LiveBandStatus liveBandStatus(core::Container& services, const std::string& bandId) {
  const auto& live = services.get<LiveBandIds>();
  LiveBandStatus status;
  status.isLeader = live.leadingBandId.state() == bandId;
  status.isParticipating = status.isLeader || live.followingBandId.state() == bandId;
  return status;
}

// The band is taken by value: the coroutine suspends while the question is open, and a reference
// to the caller's band could dangle by the time the answer comes.
core::Task<void> leaveBandAction(Gtk::Widget& context, core::Container& services, database::Band band) {
  if (!library::ui::ensureLibraryEditable(&context, cloud::ReceiveOnlyLock::band,
                                          cloud::isLibraryLockedReceiveOnly(services)))
    co_return;
  const auto choice = co_await askKeepOrDeleteBandSongs(context, band.name, BandRemovalContext::leaving);
  // Closing the question without an answer leaves the membership and the songs as they are.
  if (!choice) co_return;
  co_await services.get<BandService>().leaveBand(band.id, *choice == BandRemovalChoice::keepAsOwn);
}

// ---- the header

BandHeader::BandHeader(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), services_(services), top_(Gtk::ORIENTATION_HORIZONTAL, 4) {
  set_margin_start(12);
  set_margin_end(8);
  set_margin_top(8);
  set_margin_bottom(8);
  nameField_.set_has_frame(false);
  // A minimum of one character lets the entry shrink with a narrow page; the expanding pack_start
  // below gives it its real width.
  nameField_.set_width_chars(1);
  nameField_.get_style_context()->add_class("qzv-band-title");
  widgets::styleWidget(nameField_, "entry { font-size: 18px; font-weight: bold; background: transparent; border: none; box-shadow: none; padding-left: 0px; }");
  nameLabel_.set_xalign(0);
  nameLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
  widgets::styleWidget(nameLabel_, "label { font-size: 18px; font-weight: bold; }");
  // The names "field" and "text" are the keys show() switches by; both stacks use the same pair.
  nameStack_.add(nameField_, "field");
  nameStack_.add(nameLabel_, "text");
  top_.pack_start(nameStack_, true, true);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);
  expand_.add(*icon);
  expand_.set_relief(Gtk::RELIEF_NONE);
  expand_.set_valign(Gtk::ALIGN_CENTER);
  expand_.signal_clicked().connect([this] { setExpanded(!expanded_); });
  top_.pack_start(expand_, Gtk::PACK_SHRINK);
  pack_start(top_, Gtk::PACK_SHRINK);
  descriptionField_.set_width_chars(1);
  descriptionLabel_.set_xalign(0);
  descriptionLabel_.set_line_wrap(true);
  descriptionLabel_.set_selectable(true);
  detailsStack_.add(descriptionField_, "field");
  detailsStack_.add(descriptionLabel_, "text");
  detailsStack_.set_margin_top(8);
  // The details stay hidden through show_all_children() until show() finds them expanded. That
  // call then skips the two children as well, so they are shown one by one, and a Gtk::Stack
  // switches only to a child that is visible.
  detailsStack_.set_no_show_all(true);
  descriptionField_.show();
  descriptionLabel_.show();
  pack_start(detailsStack_, Gtk::PACK_SHRINK);
  for (auto* field : {&nameField_, &descriptionField_}) {
    // Worked out here and captured by value, because the loop variable is gone when the handlers
    // run.
    const bool isName = field == &nameField_;
    // Enter and the loss of focus lead to the same commit, so one edit often commits twice. The
    // second call finds the text equal to band_ and returns.
    field->signal_activate().connect([this, isName] { isName ? commitName() : commitDescription(); });
    field->signal_focus_out_event().connect(
        [this, isName](GdkEventFocus*) {
          isName ? commitName() : commitDescription();
          // False lets the entry's own focus-out handling run; this handler is connected ahead of
          // it.
          return false;
        },
        false);
  }
  relabel();
  widgets::followLanguage(*this, [this] { relabel(); });
  show_all_children();
}

// Sets the texts that depend on the language or on expanded_, so it runs at construction, on a
// language change and on each call of setExpanded. The band's own texts belong to show().
void BandHeader::relabel() {
  const auto& c = *widgets::catalogOf(*this);
  const l10n::BandMembersMessages text(c);
  nameField_.set_placeholder_text(std::string(text.bandMemberBandNameLabel()));
  widgets::setAccessible(nameField_, std::string(text.bandMemberBandNameLabel()), ATK_ROLE_ENTRY);
  const std::string description(l10n::SetlistPanelMessages(c).setlistDescription());
  descriptionField_.set_placeholder_text(description);
  widgets::setAccessible(descriptionField_, description, ATK_ROLE_ENTRY);
  const std::string tip(expanded_ ? text.bandHideDetails() : text.bandShowDetails());
  expand_.set_tooltip_text(tip);
  widgets::setAccessible(expand_, tip, ATK_ROLE_TOGGLE_BUTTON, expanded_ ? "expanded" : "collapsed");
  if (auto* image = dynamic_cast<Gtk::Image*>(expand_.get_child()))
    image->set_from_icon_name(expanded_ ? "pan-up-symbolic" : "pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);
}

// The flag is set first because relabel() and show() both read it. Before a band has been shown
// only the flag and the button change, and the first show() then applies it.
void BandHeader::setExpanded(bool expanded) {
  expanded_ = expanded;
  relabel();
  if (band_) show(*band_, access_);
}

void BandHeader::show(const database::Band& band, const BandAccess& access) {
  // Repeated rebuilds with equal data stop here. shownExpanded_ is part of the test because
  // setExpanded passes the header's own band and access, which would otherwise look unchanged and
  // leave the details as they were.
  if (band_ && *band_ == band && access_ == access && shownExpanded_ == expanded_) return;
  shownExpanded_ = expanded_;
  // Must be decided before band_ is overwritten below.
  const bool otherBand = !band_ || band_->id != band.id;
  band_ = band;
  access_ = access;
  const bool edit = access.canEdit();
  nameStack_.set_visible_child(edit ? "field" : "text");
  detailsStack_.set_visible_child(edit ? "field" : "text");
  nameLabel_.set_text(band.name);
  widgets::setAccessible(nameLabel_, band.name, ATK_ROLE_HEADING);
  const std::string description = band.description.value_or("");
  descriptionLabel_.set_text(description);
  widgets::setAccessible(descriptionLabel_, description, ATK_ROLE_LABEL);
  // A field the user is typing in keeps the typed text.
  if (otherBand || !nameField_.has_focus()) nameField_.set_text(band.name);
  // For another band the text is replaced even in a focused field; otherwise text typed for the
  // old band would be committed to the new one.
  if (otherBand || !descriptionField_.has_focus()) descriptionField_.set_text(description);
  // A reader without edit rights sees no details for a band without a description, even when
  // expanded; an editor gets the empty field to fill in.
  const bool details = expanded_ && (edit || !description.empty());
  detailsStack_.set_visible(details);
}

// Surrounding blanks are cut, so "  The Night Owls " is saved as "The Night Owls". A name that is
// empty after trimming is not saved.
void BandHeader::commitName() {
  if (!band_ || !access_.canEdit()) return;
  const std::string name = chordpro::trim(nameField_.get_text().raw());
  if (name.empty() || name == band_->name) return;
  // The local copy changes before the save starts, so the focus loss that follows Enter compares
  // equal and starts no second write.
  band_->name = name;
  core::spawn(services_.get<BandService>().updateBand(band_->id, name, std::nullopt), "rename band", "bands");
}

// Unlike the name, an empty text is a valid value here and clears the description. A missing
// description compares as "", so leaving an untouched empty field writes nothing.
void BandHeader::commitDescription() {
  if (!band_ || !access_.canEdit()) return;
  const std::string text = chordpro::trim(descriptionField_.get_text().raw());
  if (text == band_->description.value_or("")) return;
  band_->description = text.empty() ? std::nullopt : std::optional<std::string>(text);
  core::spawn(services_.get<BandService>().commitBandDescription(band_->id, text), "band description", "bands");
}

// ---- the footer

BandActionsBar::BandActionsBar(core::Container& services, database::Band band, BandAccess access, LiveBandStatus live) {
  set_border_width(8);
  set_selection_mode(Gtk::SELECTION_NONE);
  set_column_spacing(6);
  set_row_spacing(6);
  set_homogeneous(false);
  // The flow box puts between one and four buttons on a line, depending on the width.
  set_min_children_per_line(1);
  set_max_children_per_line(4);
  const auto& c = *widgets::catalogOf(*this);
  // A button the role or the live session rules out is not created at all, and its accessor
  // returns null. Receive-only mode does not remove buttons; it disables them.
  const auto shown = bandActionsShown(access.role, live.isLeader, live.isParticipating);
  const std::string lock = lockSentence(*this);
  // Builds one footer button and adds it to the bar. While the library only receives, the lock
  // sentence replaces the tip, both as tooltip and as accessible description, so the disabled
  // button tells why.
  auto button = [&](const char* icon, const std::string& label, const std::string& tip, const char* style) {
    // The symbol and the label drawn by the button (the footer is made again for every band).
    auto* b = Gtk::make_managed<widgets::DrawnContentButton<Gtk::Button>>(
        widgets::DrawnButtonLook{.text = label, .symbol = icon, .symbolSize = 16, .spread = true, .symbolFirst = true, .gap = 6});
    b->get_style_context()->add_class(style);
    b->set_tooltip_text(access.receiveOnly ? lock : tip);
    b->set_sensitive(!access.receiveOnly);
    widgets::setAccessible(*b, label, ATK_ROLE_PUSH_BUTTON, access.receiveOnly ? lock : tip);
    add(*b);
    // A flow box wraps each child in a holder that takes the keyboard focus itself. Without this,
    // Tab would stop twice for every button.
    if (auto* holder = b->get_parent()) holder->set_can_focus(false);
    return b;
  };
  const l10n::BandPlayerMessages tips(c);
  // The click handlers run long after the constructor has returned, so they copy this pointer,
  // along with their own copy of the band or its id.
  core::Container* s = &services;
  if (shown.addMember) {
    const std::string addLabel(l10n::BandSongViewMessages(c).addMemberAction());
    add_ = button("list-add-symbolic", addLabel, addLabel, "qzv-band-add-member");
    add_->signal_clicked().connect([this, s, id = band.id] {
      core::spawn(openBandMemberEditor(*this, *s, id, std::nullopt), "add line-up entry", "band_members");
    });
  }
  if (shown.inviteCode) {
    invite_ = button("contact-new-symbolic", std::string(l10n::LiveBandsMessages(c).bandInviteCode()),
                     std::string(tips.createInviteCodeTooltip()), "qzv-band-invite");
    invite_->signal_clicked().connect(
        [this, s, id = band.id] { core::spawn(openCreateInviteDialog(*this, *s, id), "band invite", "band_invites"); });
  }
  if (shown.leave) {
    leave_ = button("system-log-out-symbolic", std::string(l10n::LiveBandsMessages(c).bandLeaveAction()),
                    std::string(tips.leaveBandTooltip()), "qzv-band-leave");
    leave_->signal_clicked().connect([this, s, band] { core::spawn(leaveBandAction(*this, *s, band), "leave band", "bands"); });
  }
  if (shown.deleteBand) {
    delete_ = button("user-trash-symbolic", std::string(l10n::BandMembersMessages(c).bandMemberDeleteBand()),
                     std::string(tips.deleteBandTooltip()), "qzv-band-delete");
    delete_->signal_clicked().connect([this, s, band] { core::spawn(archiveBandAction(*this, *s, band), "delete band", "bands"); });
  }
  show_all_children();
}

// ---- the page

BandOverviewPanel::BandOverviewPanel(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      services_(services),
      column_(Gtk::ORIENTATION_VERTICAL, 0),
      lineUpSection_(Gtk::ORIENTATION_VERTICAL, 0),
      listsColumn_(Gtk::ORIENTATION_VERTICAL, 0),
      header_(services),
      footer_(Gtk::ORIENTATION_VERTICAL, 0),
      liveFrame_(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("manual.bandOverview");
  const auto& c = *widgets::catalogOf(*this);
  const l10n::BandMembersMessages text(c);
  auto* empty = Gtk::make_managed<widgets::EmptyStatePlaceholder>(
      "system-users-symbolic", std::string(text.bandNoneSelectedTitle()), std::string(text.bandMemberSelectBandHint()));
  // It offers what it says: making a band (the new-item command of the bands section).
  auto* emptyPage = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  emptyPage->pack_start(*empty, true, true);
  const std::string newBandLabel(l10n::ExportTrashMessages(c).newBand());
  auto* newBand = Gtk::make_managed<Gtk::Button>(newBandLabel);
  newBand->set_image_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
  newBand->set_always_show_image(true);
  newBand->get_style_context()->add_class("suggested-action");
  newBand->set_halign(Gtk::ALIGN_CENTER);
  newBand->set_margin_bottom(48);
  widgets::setAccessible(*newBand, newBandLabel, ATK_ROLE_PUSH_BUTTON);
  newBand->signal_clicked().connect([this, newBand] {
    lifetime_.spawn(library::ui::runNewItemCommand(*newBand, services_.get<library::SongActionsController>(),
                                                   settings::TabType::bands, {}),
                    "new band from the empty band page", "bands");
  });
  emptyPage->pack_start(*newBand, Gtk::PACK_SHRINK);
  // newBandButton() dereferences this pointer without a test, so it has to be set during
  // construction.
  newBandButton_ = newBand;
  // The page names "empty" and "band" are what shownState() returns and what rebuild and
  // showSnapshot switch to.
  stack_.add(*emptyPage, "empty");
  column_.pack_start(header_, Gtk::PACK_SHRINK);
  buildBanners(column_);
  column_.pack_start(*divider(), Gtk::PACK_SHRINK);
  lineUpTitle_.set_text(std::string(text.bandLineUpSectionTitle()));
  lineUpTitle_.set_xalign(0);
  lineUpTitle_.set_margin_start(12);
  lineUpTitle_.set_margin_top(8);
  lineUpTitle_.set_margin_bottom(4);
  widgets::styleWidget(lineUpTitle_, "label { font-weight: bold; }");
  lineUpEmpty_.set_text(std::string(text.bandMemberEmptyList()));
  lineUpEmpty_.set_line_wrap(true);
  lineUpEmpty_.set_justify(Gtk::JUSTIFY_CENTER);
  lineUpEmpty_.set_max_width_chars(48);
  lineUpEmpty_.set_margin_top(16);
  lineUpEmpty_.set_margin_bottom(16);
  lineUpEmpty_.get_style_context()->add_class("qzv-muted");
  lineUpEmpty_.set_no_show_all(true);
  // With no horizontal scrolling the rows have to fit the panel's width, while a long line-up
  // scrolls vertically and leaves the header and footer in place.
  lineUpScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  lineUpViewport_.set_shadow_type(Gtk::SHADOW_NONE);
  // The members list lives as long as the page and is only updated, unlike the line-up, which
  // showSnapshot creates and puts above it. It must exist before the first snapshot is shown.
  members_ = Gtk::make_managed<BandMembersList>(services_);
  listsColumn_.pack_start(*members_, Gtk::PACK_SHRINK);
  lineUpViewport_.add(listsColumn_);
  lineUpScroll_.add(lineUpViewport_);
  lineUpSection_.pack_start(lineUpTitle_, Gtk::PACK_SHRINK);
  lineUpSection_.pack_start(lineUpEmpty_, Gtk::PACK_SHRINK);
  lineUpSection_.pack_start(lineUpScroll_, true, true);
  column_.pack_start(lineUpSection_, true, true);
  // The frame of the band's live session.
  if (services_.get<BandLiveSlots>().makeLiveCard) {
    // The divider belongs to the frame, so a page without a live card does not get two lines in a
    // row above the footer.
    liveFrame_.pack_start(*divider(), Gtk::PACK_SHRINK);
    column_.pack_start(liveFrame_, Gtk::PACK_SHRINK);
  }
  column_.pack_start(*divider(), Gtk::PACK_SHRINK);
  // The centre column's library toggle floats over the page's bottom-left corner (26 px at 14 px
  // from the edges): the footer's first action starts clear of it.
  footer_.set_margin_start(kLibraryToggleRoom);
  column_.pack_start(footer_, Gtk::PACK_SHRINK);
  stack_.add(column_, "band");
  pack_start(stack_, true, true);
  watches_ += services_.get<BandSelection>().selectedBandId.watch([this](const auto&) { followBand(); });
  watches_ += services_.get<cloud::CurrentUserProvider>().watch([this](const auto&) { followBand(); });
  auto& live = services_.get<LiveBandIds>();
  // A live session starting or ending changes no snapshot, but it changes which footer actions
  // apply, so the page is rebuilt from the snapshot it holds.
  watches_ += live.leadingBandId.watch([this](const auto&) { rebuild(); });
  watches_ += live.followingBandId.watch([this](const auto&) { rebuild(); });
  // The line-up and footer take their texts when they are built, so a new language needs fresh
  // ones instead of an update.
  widgets::followLanguage(*this, [this] { rebuild(true); });
  // Comes before followBand and followSync: a Gtk::Stack ignores a switch to a child that is not
  // visible yet.
  show_all_children();
  followBand();
  followSync();
}

// The connections go first, so that no result or drag end reaches a panel being taken apart. The
// line-up and the actions bar are made with plain new and not managed, so the panel removes them
// from their boxes and deletes them itself.
BandOverviewPanel::~BandOverviewPanel() {
  sourceWatch_.disconnect();
  dragEnd_.disconnect();
  retired_.disposeAll();
  if (lineUp_) {
    listsColumn_.remove(*lineUp_);
    delete lineUp_;
  }
  if (actions_) {
    footer_.remove(*actions_);
    delete actions_;
  }
}

void BandOverviewPanel::buildBanners(Gtk::Box& column) {
  // The lock banner: the encrypted data waits for the password; a tap asks for it.
  lockText_.set_text(std::string(l10n::AccountPageMessages(*widgets::catalogOf(*this)).syncLockedStatus()));
  buildBanner(lockBanner_, lockText_, "changes-prevent-symbolic",
              "eventbox { background-color: #F9DEDC; color: #410E0B; border-radius: 8px; }");
  widgets::setAccessible(lockBanner_, lockText_.get_text(), ATK_ROLE_PUSH_BUTTON);
  lockBanner_.signal_button_press_event().connect([this](GdkEventButton* e) {
    // Only the primary button opens the prompt; returning false passes other buttons on.
    if (e->button != 1) return false;
    core::spawn(cloud::ui::showGuardedPromptOnce(services_, this, emailOfUser(services_)), "band page unlock", "bands");
    return true;
  });
  column.pack_start(lockBanner_, Gtk::PACK_SHRINK);
  // The receive-only notice: band changes are made on the sending device; a tap tells why.
  receiveOnlyText_.set_text(lockSentence(*this));
  receiveOnlyText_.set_lines(1);
  receiveOnlyText_.set_line_wrap(false);
  receiveOnlyText_.set_ellipsize(Pango::ELLIPSIZE_END);
  buildBanner(receiveOnlyNotice_, receiveOnlyText_, "changes-prevent-symbolic",
              "eventbox { border-radius: 8px; }");
  // buildBanner turned wrapping on again, so it is switched off a second time to keep the notice
  // on one line with an ellipsis.
  receiveOnlyText_.set_line_wrap(false);
  widgets::setAccessible(receiveOnlyNotice_, lockSentence(*this), ATK_ROLE_PUSH_BUTTON);
  receiveOnlyNotice_.signal_button_press_event().connect([this](GdkEventButton* e) {
    if (e->button != 1) return false;
    core::spawn(library::ui::showReceiveOnlyNotice(this, cloud::ReceiveOnlyLock::band), "band receive-only notice", "bands");
    return true;
  });
  column.pack_start(receiveOnlyNotice_, Gtk::PACK_SHRINK);
}

// The sync engine may be registered after the page is built, so followSync tries again on each
// call until it is there.
void BandOverviewPanel::watchSyncOnce() {
  if (syncWatched_ || !services_.has<cloud::SyncEngineState>()) return;
  // Set before the watches are added, because their callbacks come back here through followSync
  // and must not register a second pair.
  syncWatched_ = true;
  auto& engine = services_.get<cloud::SyncEngineState>();
  watches_ += engine.state.watch([this](const auto&) { followSync(); });
  watches_ += engine.accountSyncFlag.watch([this](const auto&) { followSync(); });
}

void BandOverviewPanel::followSync() {
  watchSyncOnce();
  const bool locked = services_.has<cloud::SyncEngineState>() && cloud::ui::unlockNeeded(services_);
  // The prompt is offered once each time the lock starts.
  if (locked && !unlockAsked_ && get_mapped())
    cloud::ui::scheduleStartupPromptOnce(services_, this, emailOfUser(services_));
  unlockAsked_ = locked;
  lockBanner_.set_visible(locked);
  const bool receiveOnly = cloud::isLibraryLockedReceiveOnly(services_);
  receiveOnlyNotice_.set_visible(receiveOnly);
  // The header, rows and footer depend on the receive-only state, so a change rebuilds them.
  // inRebuild_ breaks the circle when rebuild() itself made this call; it goes on to use the new
  // state anyway.
  if (receiveOnly != access_.receiveOnly && !inRebuild_) rebuild();
}

// Exchanges the database query when the selected band or the signed-in user changes. The user
// counts because the role in the snapshot is read for that user.
void BandOverviewPanel::followBand() {
  const auto bandId = services_.get<BandSelection>().selectedBandId.state();
  const auto user = signedInUserId(services_);
  // The same band and user need no new query, provided one is running or no band is selected.
  if (bandId == watchedBand_ && user == watchedUser_ && (source_ || !bandId)) return;
  watchedBand_ = bandId;
  watchedUser_ = user;
  // The old query's watch ends before the query is dropped, so a late result cannot fill snapshot_
  // with the previous band.
  sourceWatch_.disconnect();
  source_.reset();
  snapshot_.reset();
  // Without a band the placeholder appears at once. With one, nothing is rebuilt here, so the
  // previous page stays on screen until the new rows arrive or another change triggers a rebuild.
  if (!bandId) {
    rebuild();
    return;
  }
  namespace t = database::tables;
  // The query keeps its own copies of the band id and the user, which is why a new selection needs
  // a new query.
  source_ = services_.get<database::LibraryDatabase>().watch<std::optional<BandPageSnapshot>>(
      {t::bands::kTable, t::band_members::kTable, t::band_account_memberships::kTable},
      [id = *bandId, user](database::Connection& db) { return bandPageSnapshotOn(db, id, user); });
  sourceWatch_ = source_->notifier().watch([this](const auto& result) {
    // Without a result the page stays as it is. The value inside is optional too: an empty one
    // clears snapshot_, and rebuild() then shows the placeholder.
    if (!result) return;
    snapshot_ = *result;
    rebuild();
  });
}

void BandOverviewPanel::rebuild(bool fresh) {
  // Until the engine is watched, no callback reports lock changes, so each rebuild checks them
  // itself; afterwards the watches do.
  if (!syncWatched_) {
    inRebuild_ = true;
    followSync();
    inRebuild_ = false;
  }
  if (!snapshot_) {
    stack_.set_visible_child("empty");
    // Counting up gives the notifier a different value each time, so the switch to the placeholder
    // is announced like any other rebuild.
    shownChanges_.set(shownChanges_.state() + 1);
    return;
  }
  showSnapshot(*snapshot_, fresh);
}

void BandOverviewPanel::showSnapshot(const BandPageSnapshot& snapshot, bool fresh) {
  // A row being dragged stays until its drag ended.
  if (lineUp_ && lineUp_->dragging()) {
    // Several snapshots may arrive during one drag, but one connection is enough: the later
    // rebuild reads snapshot_, which holds the latest of them.
    if (!rebuildAfterDrag_) {
      rebuildAfterDrag_ = true;
      dragEnd_ = lineUp_->dragEnded().connect([this] {
        rebuildAfterDrag_ = false;
        dragEnd_.disconnect();
        // Rebuilding may replace the line-up whose signal is being emitted at this moment, so it
        // waits until the main loop is idle.
        Glib::signal_idle().connect_once([this] { rebuild(); });
      });
    }
    return;
  }
  // Set before the parts are updated, because they all take their rights from it and followSync
  // compares against it.
  access_ = BandAccess{cloud::isLibraryLockedReceiveOnly(services_), snapshot.role};
  header_.show(snapshot.band, access_);
  const bool empty = snapshot.lineUp.empty();
  lineUpEmpty_.set_visible(empty);
  lineUpTitle_.set_visible(!empty);
  // The same band is updated in place, which keeps the rows that did not change; another band or a
  // fresh build gets a new list.
  if (lineUp_ && !fresh && lineUp_->snapshot().band.id == snapshot.band.id) {
    lineUp_->update(snapshot, access_, signedInUserId(services_));
  } else {
    // The old rows go after the frame that shows the new ones.
    retired_.retire(listsColumn_, std::exchange(lineUp_, nullptr));
    lineUp_ = new BandLineUpList(services_, snapshot, access_, signedInUserId(services_));
    listsColumn_.pack_start(*lineUp_, Gtk::PACK_SHRINK);
    listsColumn_.reorder_child(*lineUp_, 0);  // the line-up above the members
    lineUp_->show();
  }
  members_->update(snapshot, access_, signedInUserId(services_));
  // The live card follows the shown band.
  if (const auto& slots = services_.get<BandLiveSlots>(); slots.makeLiveCard && liveCardBand_ != snapshot.band.id) {
    // Compared by band id, the card survives ordinary rebuilds. The id is stored even when the
    // slot returns no card, so it is not asked again until another band is shown.
    retired_.retire(liveFrame_, std::exchange(liveCard_, nullptr));
    liveCardBand_ = snapshot.band.id;
    if ((liveCard_ = slots.makeLiveCard(snapshot.band.id))) {
      liveFrame_.pack_start(*liveCard_, Gtk::PACK_SHRINK);
      liveCard_->show();
    }
  }
  // The footer is made again only when what it shows changed.
  const auto live = liveBandStatus(services_, snapshot.band.id);
  // The band is part of the comparison because the leave and delete handlers hold a copy of it:
  // after a rename the old buttons would still pass on the old name.
  const ActionsInputs footer{snapshot.band, access_, live.isLeader, live.isParticipating};
  if (!actions_ || fresh || footer != footerInputs_) {
    retired_.retire(footer_, std::exchange(actions_, nullptr));
    actions_ = new BandActionsBar(services_, snapshot.band, access_, live);
    footer_.pack_start(*actions_, Gtk::PACK_SHRINK);
    actions_->show();
    footerInputs_ = footer;
  }
  // The page is switched only after its parts are filled, and listeners of shownChanges are told
  // last, so they find the finished page.
  stack_.set_visible_child("band");
  shownChanges_.set(shownChanges_.state() + 1);
}

}  // namespace qzv::bands::ui
