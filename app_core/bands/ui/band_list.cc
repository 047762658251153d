// The bands section's list, its rows and the band removal dialog.
#include "bands/ui/band_list.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>
#include <pangomm/attrlist.h>

#include <utility>

#include "bands/band_data.h"
#include "bands/band_service.h"
#include "chordpro/text_util.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "database/table_names.h"
#include "l10n/messages/band_members.h"
#include "l10n/messages/band_player.h"
#include "l10n/messages/common.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/library_views.h"
#include "l10n/messages/live_bands.h"
#include "l10n/messages/song_details.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "library/ui/receive_only_notice.h"
#include "settings/navigation_state.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_parts.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/list_rows.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/theme_service.h"

namespace qzv::bands::ui {

using namespace std::chrono_literals;

namespace {

// The section's shared state lives in this one object: the selected band, the band being renamed,
// the search text, the deleted-bands switch and whether a band is being made. Rows write an id
// here and learn of it through their own watch, so a row does not need to address another row
// directly.
BandSelection& selection(core::Container& services) { return services.get<BandSelection>(); }

// A title and, below it, its explanation in the small secondary style: the label of one choice.
Gtk::Box* choiceText(const std::string& title, const std::string& subtitle) {
  // The box and its labels are managed, so the caller has to put the result into a container,
  // which then owns it.
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* head = Gtk::make_managed<Gtk::Label>(title);
  head->set_xalign(0);
  auto* sub = Gtk::make_managed<Gtk::Label>(subtitle);
  sub->set_xalign(0);
  sub->set_line_wrap(true);
  // Bounds the natural width of the wrapping text; otherwise a long hint would ask for the width
  // of its unbroken line.
  sub->set_max_width_chars(52);
  sub->get_style_context()->add_class("qzv-small-body");
  sub->get_style_context()->add_class("qzv-muted");
  box->pack_start(*head, Gtk::PACK_SHRINK);
  box->pack_start(*sub, Gtk::PACK_SHRINK);
  return box;
}

}  // namespace

// ---- the removal dialog

BandRemovalDialog::BandRemovalDialog(const Gtk::Widget& context, const std::string& bandName, BandRemovalContext removal) {
  l10n::LiveBandsMessages text(*widgets::catalogOf(context));
  // Leaving and deleting differ in their wording alone; both go through the same two choices and
  // the same response handling.
  const bool leaving = removal == BandRemovalContext::leaving;
  const std::string title = leaving ? text.bandLeaveTitle(bandName) : text.bandDeleteTitle(bandName);
  set_title(title);
  set_resizable(false);
  get_style_context()->add_class("qzv-dialog");
  auto* box = get_content_area();
  box->set_spacing(0);
  box->set_border_width(16);
  box->set_size_request(460, -1);
  auto* prompt = Gtk::make_managed<Gtk::Label>(std::string(text.bandDeleteContentQuestion()));
  prompt->set_xalign(0);
  prompt->set_line_wrap(true);
  prompt->set_max_width_chars(56);
  box->pack_start(*prompt, Gtk::PACK_SHRINK);
  auto* gap = Gtk::make_managed<Gtk::Box>();
  gap->set_size_request(-1, 14);
  box->pack_start(*gap, Gtk::PACK_SHRINK);
  const std::string keepTitle(text.bandDeleteKeepCopies());
  keep_.add(*choiceText(keepTitle, std::string(text.bandDeleteKeepCopiesHint())));
  const std::string deleteTitle(leaving ? text.bandDeleteContent() : text.bandDeleteContentWithBand());
  deleteAll_.add(*choiceText(deleteTitle, std::string(leaving ? text.bandDeleteContentRemovedHint()
                                                                : text.bandDeleteContentMarkedHint())));
  // The group has to exist before one button is activated, so that activating it clears the other.
  // Keeping the songs is the preselected choice.
  deleteAll_.join_group(keep_);
  keep_.set_active(true);
  // The content of each radio button is a box with two labels rather than a plain label, so the
  // accessible name is set by hand, from the title without the hint.
  widgets::setAccessible(keep_, keepTitle, ATK_ROLE_RADIO_BUTTON);
  widgets::setAccessible(deleteAll_, deleteTitle, ATK_ROLE_RADIO_BUTTON);
  keep_.set_margin_bottom(10);
  box->pack_start(keep_, Gtk::PACK_SHRINK);
  box->pack_start(deleteAll_, Gtk::PACK_SHRINK);
  const l10n::CommonMessages common(*widgets::catalogOf(context));
  // The response ids are this dialog's own: 1 confirms, everything else cancels. Closing the
  // window gives a negative GTK response and so lands in the cancelling branch too.
  cancel_ = add_button(std::string(common.cancelAction()), 0);
  confirm_ = add_button(std::string(leaving ? common.okAction() : common.deleteAction()), 1);
  confirm_->get_style_context()->add_class("suggested-action");
  widgets::setAccessible(*this, title, std::nullopt, std::string(text.bandDeleteContentQuestion()));
  signal_response().connect([this](int response) {
    // A response can arrive when the dialog no longer has a route; there is nothing to pop then.
    if (!widgets::Navigator::routeOf(*this)) return;
    if (response == 1) {
      widgets::popRouteSafely(*this, choice());
    } else {
      // An empty value stands for "no choice" and is what the waiting coroutine tells apart from a
      // real answer.
      widgets::popRouteSafely(*this, std::any{});
    }
  });
  show_all_children();
}

// The name is taken by value because a coroutine keeps its parameters in its own frame, and a
// reference to a caller's string might not last until the dialog is answered.
core::Task<std::optional<BandRemovalChoice>> askKeepOrDeleteBandSongs(Gtk::Widget& context, std::string bandName,
                                                                    BandRemovalContext removal) {
  const std::any answer = co_await widgets::awaitDialog(context, std::make_unique<BandRemovalDialog>(context, bandName, removal));
  // The pointer form of any_cast gives null for an empty value instead of throwing, so a cancelled
  // dialog becomes nullopt.
  const auto* choice = std::any_cast<BandRemovalChoice>(&answer);
  if (!choice) co_return std::nullopt;
  co_return *choice;
}

// Order matters here: first the editing lock, then the notice target, then the question, and the
// selection changes after the deletion has succeeded. The band is passed by value since the list
// may delete the row, and the entry it holds, while this waits.
core::Task<void> archiveBandAction(Gtk::Widget& row, core::Container& services, database::Band band) {
  if (!library::ui::ensureLibraryEditable(&row, cloud::ReceiveOnlyLock::band,
                                          cloud::isLibraryLockedReceiveOnly(services)))
    co_return;
  // Taken while the row still exists. After the dialog only this target is used, because the
  // deletion changes the list and a rebuild replaces its rows.
  widgets::NoticeTarget notice(row);
  const auto choice = co_await askKeepOrDeleteBandSongs(row, band.name, BandRemovalContext::softDeletingAsOwner);
  if (!choice) co_return;
  auto& bandService = services.get<BandService>();
  // When the deletion reports failure, the selection stays as it is and no Undo is offered.
  if (!co_await bandService.softDeleteBand(band.id, *choice == BandRemovalChoice::keepAsOwn)) co_return;
  // Compared again after the waits: if another band was selected in the meantime, that selection
  // is kept.
  if (selection(services).selectedBandId.state() == band.id) selection(services).selectedBandId.set(std::nullopt);
  notice.hide();
  const std::string id = band.id;
  // The Undo may be pressed up to 10 s later, when the row is long gone, so it captures the
  // service and a copy of the id and nothing of the row.
  BandService* service = &bandService;
  notice.show(l10n::BandMembersMessages(*notice.texts).bandMemberBandDeleted(band.name), 10000ms,
              std::string(l10n::CommonMessages(*notice.texts).undoAction()),
              [service, id] { core::spawn(service->undoBandRemoval(id), "undo band removal", "bands"); });
}

core::Task<void> restoreBandAction(core::Container& services, std::string bandId) {
  co_await services.get<BandService>().restoreBand(std::move(bandId));
}

// ---- one row

BandListRow::BandListRow(core::Container& services, BandListEntry entry, bool receiveOnly)
    : services_(services),
      entry_(std::move(entry)),
      receiveOnly_(receiveOnly),
      line_(Gtk::ORIENTATION_HORIZONTAL, 4),
      texts_(Gtk::ORIENTATION_VERTICAL, 1) {
  const bool deleted = entry_.deleted();
  name_.set_text(entry_.band.name);
  name_.set_xalign(0);
  name_.set_ellipsize(Pango::ELLIPSIZE_END);
  const std::string description = entry_.band.description.value_or("");
  description_.set_text(description);
  description_.set_xalign(0);
  description_.set_ellipsize(Pango::ELLIPSIZE_END);
  description_.set_margin_top(1);
  description_.get_style_context()->add_class("qzv-small-body");
  // The show_all_children() at the end of the constructor would otherwise reveal the label of a
  // band without a description and leave a gap under its name.
  description_.set_no_show_all(true);
  description_.set_visible(!description.empty());
  if (deleted) {
    for (auto* label : {&name_, &description_}) {
      label->get_style_context()->add_class("qzv-muted");
      Pango::AttrList attrs;
      auto italic = Pango::Attribute::create_attr_style(Pango::STYLE_ITALIC);
      attrs.insert(italic);
      label->set_attributes(attrs);
    }
  }
  widgets::setAccessible(renameField_, std::string(l10n::BandMembersMessages(*widgets::catalogOf(*this)).bandMemberBandNameLabel()));
  // With the smallest requested width plus horizontal expansion, the field fills the room the row
  // has and does not widen the row by its own default size.
  renameField_.set_width_chars(1);
  renameField_.set_hexpand(true);
  renameField_.set_has_frame(false);
  // Name and field share one place in a stack, so starting a rename swaps one for the other
  // without rearranging the rest of the row.
  stack_.add(name_, "name");
  stack_.add(renameField_, "rename");
  texts_.pack_start(stack_, Gtk::PACK_SHRINK);
  texts_.pack_start(description_, Gtk::PACK_SHRINK);
  line_.pack_start(texts_, true, true);
  // The button is made for an owner whose library is not locked to receiving; for others action_
  // stays unset, which is why its later uses test it first.
  if (ownerCanEdit()) {
    l10n::BandPlayerMessages player(*widgets::catalogOf(*this));
    const std::string tip(deleted ? player.restoreArchivedBandTooltip() : player.archiveBandTooltip());
    action_ = widgets::rowIconButton(deleted ? "edit-undo-symbolic" : "document-save-symbolic", tip,
                                     {.styleClass = "qzv-band-row-action", .colour = "rgb(142, 142, 147)", .compact = true});
    // The handler holds its own copy of the band, so what it passes on does not depend on the
    // row's entry at the time of the click.
    const database::Band band = entry_.band;
    action_->signal_clicked().connect([this, band, deleted] {
      if (deleted) {
        core::spawn(restoreBandAction(services_, band.id), "restore band", "bands");
      } else {
        core::spawn(archiveBandAction(*this, services_, band), "archive band", "bands");
      }
    });
    // Keyboard focus reveals the action just as hovering does, otherwise it would be focused while
    // invisible. Returning false leaves the event to GTK's own focus handling.
    action_->signal_focus_in_event().connect([this](GdkEventFocus*) {
      focused_ = true;
      showState();
      return false;
    });
    action_->signal_focus_out_event().connect([this](GdkEventFocus*) {
      focused_ = false;
      showState();
      return false;
    });
    line_.pack_start(*action_, Gtk::PACK_SHRINK);
  }
  line_.set_margin_start(8);
  line_.set_margin_end(4);
  line_.set_margin_top(4);
  line_.set_margin_bottom(4);
  frame_.add(line_);
  add(frame_);
  // The theme's hover tint over the row while hovered (the selected row keeps its own tint).
  frame_.signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        // Runs after the frame's own drawing, so the tint lies over the content. Its opacity
        // follows the fade: at a hover level of 0.5 it is 0.06 × 0.5 = 0.03.
        if (hoverLevel_ <= 0 || get_style_context()->has_class("qzv-selected")) return false;
        widgets::setSourceColor(cr, core::withAlpha(widgets::themeOf(*this).scheme.onSurface, 0.06 * hoverLevel_));
        cr->rectangle(0, 0, frame_.get_allocated_width(), frame_.get_allocated_height());
        cr->fill();
        return false;
      },
      true);

  connectRenameField();
  auto& select = selection(services_);
  watches_.push_back(select.renamingBandId.watch([this](const auto&) { syncRenameEditor(); }));
  watches_.push_back(select.selectedBandId.watch([this](const auto&) { showState(); }));

  // A tap selects; a double tap renames (not a deleted band).
  widgets::connectRowPointer(frame_, {.blocked = [this] { return renaming(); },
                                      .select = [this] { selection(services_).selectedBandId.set(entry_.band.id); },
                                      .rename = deleted ? std::function<void()>()
                                                        : [this] { selection(services_).renamingBandId.set(entry_.band.id); },
                                      .hover =
                                          [this](bool hovered) {
                                            hovered_ = hovered;
                                            showState();
                                          }});
  // Has to come before syncRenameEditor(): a GTK stack switches only to a child that is itself
  // visible, so for a band already being renamed the field would not come up.
  show_all_children();
  syncRenameEditor();
}

// The tick callback captures this row, so a fade still running must end with it.
BandListRow::~BandListRow() {
  if (tick_) remove_tick_callback(tick_);
}

// Moves both fade levels towards their targets, frame by frame. One callback runs at a time; a
// call during a fade returns at once, since the running callback reads the hover, focus and rename
// flags anew on each frame and so turns round by itself.
void BandListRow::animate() {
  if (tick_) return;
  gint64 last = g_get_monotonic_time();
  tick_ = add_tick_callback([this, last](const Glib::RefPtr<Gdk::FrameClock>& clock) mutable {
    const gint64 now = clock->get_frame_time();
    // Both clocks count microseconds, hence the division to get milliseconds. The first frame's
    // time can lie slightly before the start taken above, and the clamp keeps that from stepping
    // backwards.
    const double elapsed = std::max<gint64>(now - last, 0) / 1000.0;
    last = now;
    // The step is the share of the full duration that has passed: a 16 ms frame moves the 80 ms
    // hover fade by 0.2 and the 100 ms action fade by 0.16. Clamping to the target makes the level
    // land on it exactly.
    const auto toward = [elapsed](double level, double target, double ms) {
      const double step = elapsed / ms;
      return level < target ? std::min(target, level + step) : std::max(target, level - step);
    };
    const double hoverTarget = hovered_ ? 1.0 : 0.0;
    const double actionTarget = (hovered_ || focused_) && !renaming() ? 1.0 : 0.0;
    hoverLevel_ = toward(hoverLevel_, hoverTarget, 80);
    actionLevel_ = renaming() ? 0.0 : toward(actionLevel_, actionTarget, 100);
    if (action_) {
      action_->set_opacity(actionLevel_);
    }
    frame_.queue_draw();
    // An exact comparison is enough because the levels are clamped to these very targets.
    if (hoverLevel_ != hoverTarget || actionLevel_ != actionTarget) return true;
    // Returning false removes the callback, so its id is cleared first; a stale id would block the
    // next fade and be removed a second time by the destructor.
    tick_ = 0;
    return false;
  });
}

void BandListRow::connectRenameField() {
  // Submit, editing done (Escape) and the focus leaving the field in this window commit the
  // rename; each rename commits once.
  renameField_.signal_activate().connect([this] { commitBandRename(); });
  // Connected ahead of the default handler, so Escape is taken here before the entry deals with
  // it; other keys pass on unchanged.
  renameField_.signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        if (e->keyval != GDK_KEY_Escape) return false;
        commitBandRename();
        return true;
      },
      false);
  renameField_.signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        auto* window = dynamic_cast<Gtk::Window*>(renameField_.get_toplevel());
        // When the whole window loses the focus, as on switching to another application, the
        // rename stays open. It is committed when the focus moves elsewhere within the window.
        if (!window || window->has_toplevel_focus()) commitBandRename();
        return false;
      },
      false);
  // A row made while its band is being renamed (a new band) takes the keyboard once on screen.
  renameField_.signal_map().connect([this] {
    if (!renaming() || committed_) return;
    // resumeRename() left a selection because the field was not on screen yet. It is applied once,
    // without the select-all of a normal focus grab, so the caret stays where the user was typing.
    if (resumedSelection_) {
      renameField_.grab_focus_without_selecting();
      renameField_.select_region(resumedSelection_->first, resumedSelection_->second);
      resumedSelection_.reset();
      return;
    }
    renameField_.grab_focus();
    renameField_.select_region(0, -1);
  });
}

// Carries an unfinished rename over to the row that replaces the old one. Equal start and end mean
// a bare caret: 3 and 3 put it after the third character. A field not yet mapped gets its text now
// and its selection from the map handler.
void BandListRow::resumeRename(const std::string& text, int start, int end) {
  if (!renaming() || committed_) return;
  renameField_.set_text(text);
  resumedSelection_ = {start, end};
  if (!renameField_.get_mapped()) return;
  renameField_.grab_focus_without_selecting();
  renameField_.select_region(start, end);
  resumedSelection_.reset();
}

bool BandListRow::ownerCanEdit() const { return entry_.role == setlists::BandRole::owner && !receiveOnly_; }

// Acts on the change between showing and editing alone. A further notification while the field is
// open therefore does not overwrite typed text with the stored name. A deleted band does not open
// the field even if its id is set.
void BandListRow::syncRenameEditor() {
  const bool renamingHere = selection(services_).renamingBandId.state() == entry_.band.id && !entry_.deleted();
  if (renamingHere && !renaming()) {
    // Arms the rename for one commit; commitBandRename() sets the flag again.
    committed_ = false;
    renameField_.set_text(entry_.band.name);
    stack_.set_visible_child("rename");
    // Shown in a row on screen, the field has just mapped and taken the keyboard (and may hold
    // what was typed meanwhile): selecting again would replace that.
    if (renameField_.get_mapped() && !renameField_.is_focus()) {
      renameField_.grab_focus();
      renameField_.select_region(0, -1);
    }
  } else if (!renamingHere && renaming()) {
    stack_.set_visible_child("name");
  }
  showState();
}

// Brings style, action and accessible text in line with the shared selection and the row's own
// flags. It can be called repeatedly, and is, from the watches and from the hover and focus
// handlers.
void BandListRow::showState() {
  const bool selected = selection(services_).selectedBandId.state() == entry_.band.id;
  if (selected) {
    get_style_context()->add_class("qzv-selected");
  } else {
    get_style_context()->remove_class("qzv-selected");
  }
  // The action keeps its place and its name while hidden; it fades in while the row is hovered or
  // focused (never while renaming), and the hover tint follows.
  if (action_ && renaming()) {
    // Hidden at once rather than faded, so the button does not linger beside the open field.
    actionLevel_ = 0;
    action_->set_opacity(0);
  }
  // Fades are driven by the frame clock, which a row not yet realized lacks, so its action gets
  // the final opacity directly.
  if (get_realized() || get_mapped()) {
    animate();
  } else if (action_) {
    actionLevel_ = (hovered_ || focused_) && !renaming() ? 1.0 : 0.0;
    action_->set_opacity(actionLevel_);
  }
  widgets::setAccessible(*this, entry_.band.name, ATK_ROLE_LIST_ITEM, selected ? "selected" : "");
}

// Several events can end one rename: Enter commits, and the focus then leaving the field would
// commit again, which committed_ stops. detached_ stops the commit that would otherwise come from
// a focused field being destroyed as the list is rebuilt.
void BandListRow::commitBandRename() {
  if (!renaming() || committed_ || detached_) return;
  committed_ = true;
  const std::string name = chordpro::trim(renameField_.get_text().raw());
  const std::string id = entry_.band.id;
  // A blank or unchanged name writes nothing, but the rename still ends: "  " trims to empty, and
  // " Trio " equals a stored "Trio".
  const bool changed = !name.empty() && name != entry_.band.name;
  // The lambda captures nothing and gets copies as parameters, which live in the coroutine's
  // frame. Captures would belong to the closure, which is gone when this function returns, and the
  // row itself may be deleted during the write.
  auto finish = [](core::Container& services, std::string id, std::string name, bool changed) -> core::Task<void> {
    if (changed) co_await services.get<BandService>().updateBand(id, name, std::nullopt);
    // Cleared after the write and only for this band, so a rename started on another band
    // meanwhile stays open.
    if (selection(services).renamingBandId.state() == id) selection(services).renamingBandId.set(std::nullopt);
  };
  core::spawn(finish(services_, id, name, changed), "rename band", "bands");
}

// ---- the deleted-bands switch

DeletedBandsToggle::DeletedBandsToggle(core::Container& services)
    : library::ui::ArchiveToggleButton([&services] {
        // The callback uses the constructor's parameter because the base class is built before the
        // services_ member exists.
        auto& deleted = services.get<BandSelection>().showDeletedBands;
        deleted.set(!deleted.state());
      },
                                       "", ""),
      services_(services) {
  set_name("deletedBandsToggle");
  set_halign(Gtk::ALIGN_START);
  // Visibility is decided in follow(); a show_all() on a parent must not bring the switch up on
  // another tab.
  set_no_show_all(true);
  const auto relabel = [this] {
    const l10n::LibraryViewsMessages text(*widgets::catalogOf(*this));
    setTooltips(std::string(text.showActiveBandsTooltip()), std::string(text.showArchivedBandsTooltip()));
    follow();
  };
  relabel();
  widgets::followLanguage(*this, relabel);
  watches_ += selection(services_).showDeletedBands.watch([this](const auto&) { follow(); });
  watches_ += services_.get<settings::MainTabHolder>().watch([this](const auto&) { follow(); });
  watches_ += services_.get<settings::BandsSubTabHolder>().watch([this](const auto&) { follow(); });
}

// Called for each of the three watched states, and after a language change, so it works out
// everything from the current state and not from what changed.
void DeletedBandsToggle::follow() {
  setActive(selection(services_).showDeletedBands.state());
  const bool shown = services_.get<settings::MainTabHolder>().state().tab == settings::TabType::bands &&
                     services_.get<settings::BandsSubTabHolder>().state() == settings::BandsSubTab::bands;
  set_visible(shown);
  // Making the button visible does not show its children, so they are shown along with it.
  if (shown) widgets::showWithContents(*this);
}

// ---- the list

BandList::BandList(core::Container& services) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), services_(services) {
  // The list box's own selection is off since the selected band is kept in the shared state and
  // drawn by the rows; two selections could disagree.
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  scroll_.add(list_);
  // Without horizontal scrolling the rows are held to the list's width, which is what makes long
  // names end in an ellipsis.
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  empty_.get_style_context()->add_class("qzv-muted");
  empty_.set_line_wrap(true);
  empty_.set_justify(Gtk::JUSTIFY_CENTER);
  empty_.set_margin_top(24);
  empty_.set_valign(Gtk::ALIGN_START);
  body_.add(scroll_, "list");
  body_.add(empty_, "empty");
  body_.add(*widgets::loadingRing(), "loading");
  pack_start(body_, true, true);
  const auto relabel = [this] {
    widgets::setAccessible(list_, std::string(l10n::FormatPanelMessages(*widgets::catalogOf(*this)).bandsLabel()), ATK_ROLE_LIST);
    empty_.set_text(std::string(l10n::SongDetailsMessages(*widgets::catalogOf(*this)).noBands()));
  };
  relabel();
  widgets::followLanguage(*this, [this, relabel] {
    relabel();
    // The rows fetch their tooltips and accessible labels when constructed, so a new language
    // needs new rows.
    rebuild();
  });
  watches_.push_back(selection(services_).bandSearchText.watch([this](const auto&) { rebuild(); }));
  watches_.push_back(selection(services_).showDeletedBands.watch([this](const auto&) { rebuild(); }));
  watches_.push_back(services_.get<cloud::CurrentUserProvider>().watch([this](const auto&) { watchSource(); }));
  watches_.push_back(selection(services_).creatingBand.watch([this](const auto&) {
    // While a band is being made there is no field to type into yet, so keys are collected from
    // now on. When the making ends, either no rename was started and they are dropped, or they
    // wait for the new row to take them.
    if (selection(services_).creatingBand.state()) {
      holdTyping();
    } else if (heldKeys_.connected() && !selection(services_).renamingBandId.state()) {
      dropHeld();  // no band was made
    } else if (heldKeys_.connected()) {
      // The new band's row comes with the list's next read; keys are held for a bounded time.
      heldLimit_.disconnect();
      heldLimit_ = Glib::signal_timeout().connect(
          [this] {
            dropHeld();
            return false;
          },
          2000);
    }
  }));
  // The stack's pages must be visible before watchSource() rebuilds the list and picks one of
  // them.
  show_all_children();
  watchSource();
}

BandList::~BandList() {
  dropHeld();
  sourceWatch_.disconnect();
  // Detaching comes before deletion so that a field losing its focus while being destroyed does
  // not commit a half-typed name.
  for (auto* row : rows()) row->detach();
  widgets::deleteChildren(list_);
}

// The query depends on the signed-in user, so a new user gets a new source. A notification with
// the same user keeps the existing one, which avoids a needless reload.
void BandList::watchSource() {
  const auto user = signedInUserId(services_);
  if (source_ && user == watchedUser_) return;
  watchedUser_ = user;
  // The old watch is dropped before the source is replaced, so the previous user's data causes no
  // further rebuild.
  sourceWatch_.disconnect();
  namespace t = database::tables;
  // The query reads under the user captured here by value. Membership rows are watched as well as
  // bands, since the role shown for a band can change without the band itself changing.
  source_ = services_.get<database::LibraryDatabase>().watch<std::vector<BandListEntry>>(
      {t::bands::kTable, t::band_account_memberships::kTable},
      [user](database::Connection& db) { return bandListOn(db, user); });
  sourceWatch_ = source_->notifier().watch([this](const auto&) { rebuild(); });
  rebuild();
}

// The rows are read back from the list box instead of being kept in a second vector that could
// fall out of step. The const_cast is there because the const overload hands out pointers to const
// widgets.
std::vector<BandListRow*> BandList::rows() const {
  std::vector<BandListRow*> out;
  for (auto* child : const_cast<Gtk::ListBox&>(list_).get_children())
    if (auto* row = dynamic_cast<BandListRow*>(child)) out.push_back(row);
  return out;
}

// Gives null when the band has no row, for example because the search text filters it out;
// rebuild() then has nowhere to resume the typing and lets it go.
BandListRow* BandList::rowOf(const std::string& bandId) const {
  for (auto* row : rows())
    if (row->entry().band.id == bandId) return row;
  return nullptr;
}

void BandList::rebuild() {
  // A name being typed in place survives the rows being made again (a new band's own writes land
  // right after it is made, while its name is typed): the new row takes the text and the caret.
  struct Typed {
    std::string bandId, text;
    int start = 0, end = 0;
  };
  std::optional<Typed> typed;
  for (auto* row : rows()) {
    row->detach();
    if (!row->renaming()) continue;
    auto& field = row->renameField();
    Typed t{row->entry().band.id, field.get_text().raw()};
    // Without a selection both ends take the caret's position, so that resuming restores a plain
    // caret.
    if (!field.get_selection_bounds(t.start, t.end)) t.start = t.end = field.get_position();
    typed = std::move(t);
  }
  widgets::deleteChildren(list_);
  // Null means the first read has not arrived, which is different from an empty result: the former
  // shows the loading page, the latter the empty text.
  const auto entries = source_ ? source_->current() : nullptr;
  const auto& select = selection(services_);
  const auto shown = entries ? filterBandList(*entries, select.bandSearchText.state(), select.showDeletedBands.state())
                             : std::vector<BandListEntry>{};
  const bool receiveOnly = cloud::isLibraryLockedReceiveOnly(services_);
  for (const auto& entry : shown) {
    auto* row = new BandListRow(services_, entry, receiveOnly);
    // Set before the row is appended and shown, so that keys held for a new band can reach its
    // field as soon as it has the keyboard.
    row->onRenameKeyboard([this](BandListRow& r) { typeHeld(r); });
    list_.append(*row);
    row->show();
  }
  body_.set_visible_child(!entries ? "loading" : shown.empty() ? "empty" : "list");
  if (typed)
    if (auto* row = rowOf(typed->bandId)) row->resumeRename(typed->text, typed->start, typed->end);
}

// Starts from an empty buffer. A list that is not on screen or stands in no window holds nothing,
// so it does not take keys meant for another page.
void BandList::holdTyping() {
  dropHeld();
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window || !get_mapped()) return;
  // Before the window hands the key to its focus widget or its shortcuts.
  heldKeys_ = window->signal_key_press_event().connect([this](GdkEventKey* e) { return holdKey(e); }, false);
}

// Returning true swallows the key, false lets the window deliver it as usual.
bool BandList::holdKey(GdkEventKey* e) {
  for (auto* row : rows()) {
    if (row->renaming() && row->renameField().is_focus()) {
      // The held text goes in before the current key is delivered, which keeps the order: with
      // "Ja" held and "z" pressed, the field gets "Ja" here and then "z" from GTK.
      typeHeld(*row);
      return false;  // the field has the keyboard: this key is its own
    }
  }
  // Combinations with these modifiers remain shortcuts. Shift is not in the mask, so capitals are
  // held like other letters.
  if (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) return false;
  switch (e->keyval) {
    case GDK_KEY_BackSpace: {
      // Erasing through a ustring removes a whole character; on the raw UTF-8 string, "é" would
      // lose one of its two bytes.
      Glib::ustring text(heldText_);
      if (!text.empty()) text.erase(text.size() - 1);
      heldText_ = text.raw();
      return true;
    }
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      // There is nothing to submit yet, so Enter is remembered and carried out after the held text
      // has been inserted.
      heldSubmit_ = true;
      return true;
    default:
      break;
  }
  const gunichar c = gdk_keyval_to_unicode(e->keyval);
  // Arrows, function keys and the like have no printable character and go on to the window.
  if (c < 0x20 || c == 0x7f || !g_unichar_isprint(c)) return false;
  heldText_ += Glib::ustring(1, c).raw();
  return true;
}

// Can be reached both from holdKey() and from the row's keyboard callback; the first call
// disconnects the key handler, and the test here makes a later one do nothing.
void BandList::typeHeld(BandListRow& row) {
  if (!heldKeys_.connected()) return;
  // Taken out of the members first, because dropHeld() clears them.
  const std::string text = std::exchange(heldText_, {});
  const bool submit = std::exchange(heldSubmit_, false);
  dropHeld();
  auto& field = row.renameField();
  if (!text.empty()) {
    // A fresh rename has the whole name selected, so the held text replaces it, as direct typing
    // would.
    field.delete_selection();
    int position = field.get_position();
    // The length counts bytes and the position characters, so "é" has length 2 but moves the
    // position by 1. The call advances the position past the inserted text.
    field.insert_text(text, static_cast<int>(text.size()), position);
    field.set_position(position);
  }
  // Raises the field's activate signal, which commits the rename through the same handler as a
  // real Enter.
  if (submit) field.activate();
}

// Ends holding in every case: handed over, timed out, no band made, or list destroyed. The key
// connection doubles as the "keys are being held" flag, so it is cut together with the buffer.
void BandList::dropHeld() {
  heldKeys_.disconnect();
  heldLimit_.disconnect();
  heldText_.clear();
  heldSubmit_ = false;
}

}  // namespace qzv::bands::ui
