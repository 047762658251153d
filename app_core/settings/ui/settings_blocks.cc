// The building blocks of the settings, account and maintenance pages.
#include "settings/ui/settings_blocks.h"

#include "core/desktop_handoff.h"

#include <glibmm/markup.h>
#include <gtkmm/switch.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "core/container.h"
#include "diagnostics/diagnostic_report.h"
#include "diagnostics/log.h"
#include "l10n/messages/account_devices.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/backup.h"
#include "l10n/messages/common.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/help_fonts.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/library_views.h"
#include "l10n/messages/password.h"
#include "l10n/messages/preferences.h"
#include "l10n/messages/print_hints.h"
#include "l10n/messages/setlist_panel.h"
#include "l10n/messages/sync_schedule.h"
#include "l10n/messages/wifi_logging.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"
#include "settings/ui/settings_ui_text.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/markdown_markup.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/theme_service.h"

namespace qzv::settings {

using ui_text::pangoSpan;
using ui_text::schemeOf;
using ui_text::str;

namespace {

// Builds the cards, rows, dialogs and pickers that the settings pages are assembled from. The
// cards put a title, a subtitle and one button into a common row, and those that ask first run a
// coroutine which calls the action only after a yes. The update section and the log area picker
// follow state held elsewhere: a watch redraws their widgets, and a user's change goes out through
// a setter or callback. In both, a redraw must not be written back as if the user had made it, so
// their handlers compare values or check a flag first.
Gtk::Label& markupLabel(const std::string& markup, bool wrap = true) {
  auto* l = Gtk::make_managed<Gtk::Label>();
  l->set_markup(markup);
  l->set_xalign(0);
  l->set_line_wrap(wrap);
  return *l;
}

// A label whose markup takes the theme's colours, now and again at each change of theme: a card
// built before a switch to the dark theme kept the light theme's dark text on the dark page.
Gtk::Label& themedMarkupLabel(std::function<std::string(const ColorScheme&)> markup) {
  // The label starts empty because its colours are looked up from the label itself, so it has to
  // exist before the markup can be made.
  auto& l = markupLabel("");
  l.set_markup(markup(schemeOf(l)));
  // The handler belongs to the label it refers to, so the reference lasts as long as the handler
  // can run. The markup function is moved in and must own what it captures, since it runs again
  // long after the caller has returned.
  l.signal_style_updated().connect([&l, markup = std::move(markup)] {
    const std::string now = markup(schemeOf(l));
    // The label property returns the markup source, so this compares like with like. Style updates
    // also come for reasons other than a new theme, and an unchanged text is then not laid out
    // again.
    if (l.get_label() != now) l.set_markup(now);
  });
  return l;
}

}  // namespace

// ---- BusyButton and cards ----

BusyButton::BusyButton(const std::string& text, bool busy, std::function<void()> onPress, bool filled)
    : label_(text), busy_(busy) {
  ring_.set_size_request(14, 14);
  stack_.add(label_, "label");
  stack_.add(ring_, "ring");
  add(stack_);
  // A stack switches only to a child that is itself visible, so both children are shown before one
  // of them is chosen.
  stack_.show_all();
  stack_.set_visible_child(busy ? "ring" : "label");
  if (busy) ring_.start();
  if (filled) get_style_context()->add_class("suggested-action");
  // Tested before the callback is moved into the handler below, since afterwards the parameter no
  // longer tells whether one was given. A button without a callback stays insensitive even when it
  // is not busy.
  set_sensitive(!busy && onPress != nullptr);
  widgets::setAccessible(*this, text, ATK_ROLE_PUSH_BUTTON);
  signal_clicked().connect([this, onPress = std::move(onPress)] {
    if (!busy_ && onPress) onPress();
  });
}

// Lays out an optional icon and the two texts as one child and the button as the second. An empty
// icon name or subtitle adds no widget, so no gap is left in its place.
CardRow::CardRow(const std::string& title, const std::string& subtitle, Gtk::Widget& action, const std::string& iconName)
    : widgets::TrailingWrap(180, 8, 12) {
  if (!iconName.empty()) {
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    icon->set_valign(Gtk::ALIGN_START);
    text_.pack_start(*icon, Gtk::PACK_SHRINK);
  }
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  // The title is captured by value, because the label builds its markup again at a change of
  // theme, when the constructor's arguments are gone. The subtitle below is captured in the same
  // way.
  column->pack_start(themedMarkupLabel([title](const ColorScheme& s) { return pangoSpan(title, 13, 600, s.onSurface); }),
                     Gtk::PACK_SHRINK);
  if (!subtitle.empty()) {
    column->pack_start(
        themedMarkupLabel([subtitle](const ColorScheme& s) { return pangoSpan(subtitle, 11, 400, s.onSurfaceVariant); }),
        Gtk::PACK_SHRINK);
  }
  text_.pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  add(text_);
  add(action);
  text_.show_all();
  action.show();
}

namespace {
// The common body of the four card classes. The card passes in its own button member, so the
// button has to be constructed before this is called from the constructor's body.
void packCard(Gtk::Box& card, const std::string& title, const std::string& subtitle, Gtk::Widget& action,
              const std::string& icon = {}) {
  card.set_orientation(Gtk::ORIENTATION_VERTICAL);
  card.set_border_width(10);
  card.pack_start(*Gtk::make_managed<CardRow>(title, subtitle, action, icon), Gtk::PACK_SHRINK);
  card.show_all_children();
}
}  // namespace

// A card that asks before it acts. The texts are kept as members because the dialog is built at
// the press, not here. The button gets a handler of its own, so it is sensitive whenever the card
// is not busy, even if the action is empty.
ActionCard::ActionCard(const std::string& title, const std::string& subtitle, const std::string& buttonLabel,
                       const std::string& confirmation, std::function<void()> action, bool busy)
    : title_(title),
      buttonLabel_(buttonLabel),
      confirmation_(confirmation),
      action_(std::move(action)),
      button_(buttonLabel, busy, [this] { lifetime_.spawn(press(), "action card", "ui"); }) {
  packCard(*this, title, subtitle, button_);
}

// Suspends until the dialog is answered, and calls the action only for a yes. The button's label
// is also the label of the dialog's confirming button, so both name the same act. An empty action
// makes a confirmed press do nothing.
core::Task<void> ActionCard::press() {
  const bool confirmed = co_await widgets::showConfirmDialog(
      *this, widgets::ConfirmDialogOptions{title_, confirmation_, std::nullopt, true, buttonLabel_});
  if (confirmed && action_) action_();
}

// Acts at once, without a question. The action goes straight to the button, so an empty one leaves
// the button insensitive, unlike in the card that confirms first.
IconActionCard::IconActionCard(const std::string& iconName, const std::string& title, const std::string& subtitle,
                               const std::string& buttonLabel, std::function<void()> action, bool busy)
    : button_(buttonLabel, busy, std::move(action)) {
  packCard(*this, title, subtitle, button_, iconName);
}

// The subtitle serves twice: as the card's second line and, kept in a member, as the message of
// the dialog that a press opens.
ConfirmActionCard::ConfirmActionCard(const std::string& title, const std::string& subtitle, std::function<void()> action)
    : subtitle_(subtitle),
      action_(std::move(action)),
      button_(str(l10n::PreferencesMessages(*widgets::catalogOf(*this)).cardActionLabel()), false,
              [this] { lifetime_.spawn(press(), "confirm card", "ui"); }) {
  packCard(*this, title, subtitle, button_);
}

core::Task<void> ConfirmActionCard::press() {
  const auto catalog = widgets::catalogOf(*this);
  const bool confirmed = co_await widgets::showConfirmDialog(
      *this, widgets::ConfirmDialogOptions{str(l10n::PreferencesMessages(*catalog).cardConfirmLabel()), subtitle_,
                                           std::nullopt, true, str(l10n::LibraryActionsMessages(*catalog).areYouSure())});
  if (confirmed && action_) action_();
}

// The argument is not shown by itself but set into a catalog sentence that becomes the subtitle,
// so its place in the sentence is up to each translation. The press runs the action without
// asking.
ArgumentActionCard::ArgumentActionCard(const std::string& title, const std::string& argument,
                                       std::function<void()> action)
    : button_(str(l10n::PreferencesMessages(*widgets::catalogOf(*this)).cardActionLabel()), false, std::move(action)) {
  packCard(*this, title, l10n::PreferencesMessages(*widgets::catalogOf(*this)).argumentCardSubtitle(argument), button_);
}

// ---- AsyncStatusBox ----

AsyncStatusBox::AsyncStatusBox() {
  ring_.set_size_request(16, 16);
  error_.set_text(str(l10n::PreferencesMessages(*widgets::catalogOf(*this)).asyncStatusFailed()));
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  add(ring_, "loading");
  add(error_, "failed");
  add(valueSlot_, "value");
  // The pages must be visible before the first state is chosen, because a stack does not switch to
  // a hidden child.
  show_all_children();
  showState(State::loading);
}

// The one place that changes the state, so the recorded state, the ring and the visible page stay
// in step. A view is used only with the value state; without one that page is shown empty.
void AsyncStatusBox::showState(State state, Gtk::Widget* view) {
  state_ = state;
  // The slot is emptied for every state, not only for a new value, so an old view is not left
  // beside the next one or kept behind the ring or the error.
  for (Gtk::Widget* child : valueSlot_.get_children()) valueSlot_.remove(*child);
  switch (state) {
    case State::loading:
      ring_.start();
      set_visible_child("loading");
      break;
    case State::failed:
      // The ring is stopped whenever its page is left, so that it does not go on animating unseen.
      ring_.stop();
      set_visible_child("failed");
      break;
    case State::value:
      ring_.stop();
      if (view) {
        valueSlot_.pack_start(*view, Gtk::PACK_EXPAND_WIDGET);
        view->show();
      }
      set_visible_child("value");
      break;
  }
}

// ---- Account form blocks ----

MailActionTile::MailActionTile(bool busy, std::function<void()> onPress) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6) {
  const l10n::PrintHintsMessages m(*widgets::catalogOf(*this));
  title_.set_text(str(m.noEmailCheckSpam()));
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("mail-send-symbolic", Gtk::ICON_SIZE_BUTTON);
  content->pack_start(*icon, Gtk::PACK_SHRINK);
  content->pack_start(*Gtk::make_managed<Gtk::Label>(str(m.sendEmailAgainAction())), Gtk::PACK_SHRINK);
  // The button holds a box with an icon and a label instead of a plain text label, so its
  // accessible name is set explicitly below.
  button_.add(*content);
  button_.set_relief(Gtk::RELIEF_NONE);
  button_.set_halign(Gtk::ALIGN_START);
  button_.set_sensitive(!busy);
  widgets::setAccessible(button_, str(m.sendEmailAgainAction()), ATK_ROLE_PUSH_BUTTON);
  button_.signal_clicked().connect([onPress = std::move(onPress)] {
    if (onPress) onPress();
  });
  set_border_width(10);
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(button_, Gtk::PACK_SHRINK);
  show_all_children();
}

// One row serves both modes of the account form. In the first mode the main button signs in and
// the second offers to create an account; in the second mode the main button creates the account
// and the second leads back to signing in. The mode is fixed at construction, so a change of mode
// needs a new row.
FormActionRow::FormActionRow(bool busy, bool secondMode, std::function<void()> primary, std::function<void()> secondary,
                             std::function<void()> tertiary)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
      primary_(secondMode ? str(l10n::AccountDevicesMessages(*widgets::catalogOf(*this)).authCreateAccountHeading())
                          : str(l10n::CommonMessages(*widgets::catalogOf(*this)).signInAction()),
               busy, std::move(primary), true) {
  const auto catalog = widgets::catalogOf(*this);
  secondary_.set_label(secondMode ? str(l10n::PasswordMessages(*catalog).backToSignInAction())
                                  : str(l10n::AccountDevicesMessages(*catalog).authCreateAccountHeading()));
  tertiary_.set_label(str(l10n::AccountModesMessages(*catalog).forgotPasswordLink()));
  for (Gtk::Button* b : {&secondary_, &tertiary_}) b->set_relief(Gtk::RELIEF_NONE);
  secondary_.set_sensitive(!busy);
  // The forgotten password belongs to signing in only, so this button stays in place but
  // insensitive while an account is being created. A busy form turns off all three buttons.
  tertiary_.set_sensitive(!busy && !secondMode);
  secondary_.signal_clicked().connect([secondary = std::move(secondary)] {
    if (secondary) secondary();
  });
  tertiary_.signal_clicked().connect([tertiary = std::move(tertiary)] {
    if (tertiary) tertiary();
  });
  pack_start(primary_, Gtk::PACK_SHRINK);
  pack_start(secondary_, Gtk::PACK_SHRINK);
  pack_end(tertiary_, Gtk::PACK_SHRINK);
  show_all_children();
}

namespace {
// "2027-01-16" for a day.
std::string isoDate(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd(day);
  char buffer[16];
  // The calendar types cannot go through a variadic call, hence the casts. Month and day are
  // padded to two digits and the year to four, so 5 March 2027 gives "2027-03-05", which fits the
  // buffer with its terminator.
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buffer;
}
}  // namespace

// Takes the day as an argument instead of reading the clock, so the date in the notice depends on
// the caller alone.
AccountDeletionConfirmDialog::AccountDeletionConfirmDialog(std::chrono::sys_days today) {
  const auto catalog = widgets::catalogOf(*this);
  const std::string title = str(l10n::LibraryViewsMessages(*catalog).deleteAccountTitle());
  set_title(title);
  widgets::setAccessible(*this, title, ATK_ROLE_DIALOG);
  // The notice names the day 30 days ahead. The sum is made on whole days, so months and years
  // carry over: for 2026-12-17 it shows 2027-01-16.
  message_.set_text(l10n::SetlistPanelMessages(*catalog).scheduleAccountDeletionNotice(
      diagnostics::supportEmailAddress(), isoDate(today + std::chrono::days(30))));
  message_.set_line_wrap(true);
  message_.set_xalign(0);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("dialog-warning-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  warningText_.set_text(str(l10n::PreferencesMessages(*catalog).accountDeletionWarning()));
  warningText_.set_line_wrap(true);
  warningText_.set_xalign(0);
  warning_.pack_start(*icon, Gtk::PACK_SHRINK);
  warning_.pack_start(warningText_, Gtk::PACK_EXPAND_WIDGET);
  warning_.set_border_width(10);
  auto* area = get_content_area();
  area->set_spacing(12);
  area->set_border_width(16);
  area->pack_start(message_, Gtk::PACK_SHRINK);
  area->pack_start(warning_, Gtk::PACK_SHRINK);
  add_button(str(l10n::CommonMessages(*catalog).cancelAction()), Gtk::RESPONSE_CANCEL);
  add_button(str(l10n::FormatPanelMessages(*catalog).deleteAccountAction()), Gtk::RESPONSE_ACCEPT)
      ->get_style_context()
      ->add_class("destructive-action");
  // Only the delete button gives true; cancelling, or closing the window in another way, gives
  // false. The route is looked up first because a response can arrive when the dialog is no longer
  // on one, and then there is nothing to pop.
  signal_response().connect([this](int response) {
    if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this, response == Gtk::RESPONSE_ACCEPT);
  });
  area->show_all();
}

// Gives true only for an explicit yes. Without a navigator there is nowhere to show the question,
// and that counts as a no, so a caller cannot go on to delete unasked.
core::Task<bool> confirmAccountDeletion(Gtk::Widget& context) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) co_return false;
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  widgets::Route& route = navigator->pushDialog(std::make_unique<AccountDeletionConfirmDialog>(today));
  // The result is taken into a local before the wait, so nothing after it touches the route, which
  // the answer has popped by then.
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  // The pointer form of the cast gives null for an empty answer or one of another type instead of
  // throwing, so a route closed without a result also reads as a refusal.
  const bool* confirmed = std::any_cast<bool>(&answer);
  co_return confirmed && *confirmed;
}

// ---- Library data summary and count rows ----

namespace {
// What the code needs to know of one kind of library data: a fixed key, a fixed English name, and
// the message that names it in the user's language.
struct KindInfo {
  LibraryDataKind kind;
  std::string_view key, english;
  std::string_view (l10n::LibraryActionsMessages::*name)() const;
};
// The order of the rows matters twice. The lookups below use the enumerator's value as the index,
// so the rows must follow the enumeration, and the summary lists its counts in this order. A new
// kind needs a row at its own position and a larger array size.
constexpr std::array<KindInfo, 8> kKinds{{
    {LibraryDataKind::songs, "songs", "Songs", &l10n::LibraryActionsMessages::categorySongs},
    {LibraryDataKind::sheetSongs, "sheet_songs", "Sheet songs", &l10n::LibraryActionsMessages::categorySheetSongs},
    {LibraryDataKind::setlists, "setlists", "Setlists", &l10n::LibraryActionsMessages::categorySetlists},
    {LibraryDataKind::bands, "bands", "Bands", &l10n::LibraryActionsMessages::categoryBands},
    {LibraryDataKind::members, "members", "Band members", &l10n::LibraryActionsMessages::categoryBandMembers},
    {LibraryDataKind::tags, "tags", "Tags", &l10n::LibraryActionsMessages::categoryTags},
    {LibraryDataKind::layouts, "layouts", "Layouts", &l10n::LibraryActionsMessages::categoryLayouts},
    {LibraryDataKind::printLayouts, "print_layouts", "Print layouts", &l10n::LibraryActionsMessages::categoryPrintLayouts},
}};

Gtk::Box& countRow(const std::string& name, int count, const ColorScheme& s, bool italic) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->set_margin_top(2);
  row->set_margin_bottom(2);
  row->pack_start(markupLabel(pangoSpan(name, 13, 400, s.onSurface, italic), false), Gtk::PACK_EXPAND_WIDGET);
  auto& value = markupLabel(pangoSpan(std::to_string(count), 13, 400, s.onSurfaceVariant, italic), false);
  // Tabular figures, so that counts line up.
  value.set_markup("<span font_features=\"tnum\">" + value.get_label() + "</span>");
  row->pack_end(value, Gtk::PACK_SHRINK);
  return *row;
}
}  // namespace

// Indexes the table without a search or a range check, so the kind must be one of the enumerators
// that have a row there.
std::string_view libraryDataKindKey(LibraryDataKind kind) { return kKinds[static_cast<std::size_t>(kind)].key; }
// The English name does not depend on the catalog, so it stays the same whatever language the
// interface uses.
std::string_view libraryDataKindEnglishName(LibraryDataKind kind) {
  return kKinds[static_cast<std::size_t>(kind)].english;
}

// Lists the counts that are above zero. With 12 songs, 0 setlists, 3 tags and a further count of
// 2, it shows Songs 12, Tags 3, an italic line with 2, and then the note, because there are songs.
LibraryDataSummary::LibraryDataSummary(const std::map<LibraryDataKind, int>& counts, const std::string& title,
                                       int furtherCount, bool /*flag: the callers' own*/)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::LibraryActionsMessages names(*catalog);
  const auto& s = schemeOf(*this);
  auto& heading = markupLabel(pangoSpan(title, 11, 600, s.onSurfaceVariant));
  heading.set_margin_bottom(6);
  pack_start(heading, Gtk::PACK_SHRINK);
  for (const auto& info : kKinds) {
    const auto it = counts.find(info.kind);
    // A missing kind is treated like a count of zero, so callers may leave out what they have none
    // of. The kinds that do get a row are recorded in the order shown.
    if (it == counts.end() || it->second <= 0) continue;
    shown_.push_back(info.kind);
    pack_start(countRow(str((names.*info.name)()), it->second, s, false), Gtk::PACK_SHRINK);
  }
  if (furtherCount > 0) {
    pack_start(countRow(str(l10n::PreferencesMessages(*catalog).otherItemsLabel()), furtherCount, s, true),
               Gtk::PACK_SHRINK);
  }
  // Reads a missing kind as 0. Indexing the map with brackets is not possible here, as the map is
  // constant and that operator would insert.
  auto count = [&](LibraryDataKind k) {
    const auto it = counts.find(k);
    return it == counts.end() ? 0 : it->second;
  };
  if (count(LibraryDataKind::songs) >= 1 || count(LibraryDataKind::sheetSongs) >= 1) {
    noteShown_ = true;
    auto& note = markupLabel(pangoSpan(str(l10n::BackupMessages(*catalog).backupArchivedCountsNote()), 11, 400, s.onSurfaceVariant,
                            true));
    note.set_margin_top(6);
    pack_start(note, Gtk::PACK_SHRINK);
  }
  show_all_children();
}

DeleteItemRow::DeleteItemRow(const std::string& title, int count, std::function<void()> onDelete)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
  const auto catalog = widgets::catalogOf(*this);
  const auto& s = schemeOf(*this);
  set_border_width(10);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->pack_start(markupLabel(pangoSpan(title, 12, 500, s.onSurface)), Gtk::PACK_SHRINK);
  texts->pack_start(markupLabel(pangoSpan(l10n::PreferencesMessages(*catalog).itemCountLine(count), 11, 400, s.onSurfaceVariant)),
                    Gtk::PACK_SHRINK);
  pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  // Settled before the callback is moved into the click handler below. A row without a callback
  // still shows its title and count, with the button insensitive and its word at 40 percent
  // opacity.
  const bool enabled = onDelete != nullptr;
  auto& word = markupLabel(pangoSpan(str(l10n::CommonMessages(*catalog).deleteAction()), 11, 500,
                          enabled ? s.onError : core::withAlpha(s.onError, 0.4)),
                     false);
  // The word is a label of its own inside the button, so that its size and colour can be set by
  // markup. The accessible name is the item's title, which tells the delete buttons of several
  // rows apart.
  button_.add(word);
  button_.set_size_request(-1, 26);
  button_.set_valign(Gtk::ALIGN_CENTER);
  button_.get_style_context()->add_class("destructive-action");
  button_.set_sensitive(enabled);
  widgets::setAccessible(button_, title, ATK_ROLE_PUSH_BUTTON);
  button_.signal_clicked().connect([onDelete = std::move(onDelete)] {
    if (onDelete) onDelete();
  });
  pack_end(button_, Gtk::PACK_SHRINK);
  show_all_children();
}

// ---- Update check ----

bool isOpenableDownloadUrl(const std::string& url) { return core::isOpenableWebLink(url); }

// Marks a download address as opened from the app. For example,
// "dir/a+b.zip?src=web&v=2&src=x#top" becomes "dir/a%2Bb.zip?src=app_update&v=2#top": the plus in
// the path is encoded, the first src is replaced where it stands, the second is dropped, and the
// fragment goes back to the end. An address without a query gets "?src=app_update".
std::string appUpdateLink(const std::string& downloadAddress) {
  std::string_view rest(downloadAddress);
  std::string fragment;
  // The fragment is cut off first, because a question mark after the hash belongs to it and does
  // not start a query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = std::string(rest.substr(hash));
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  std::string link;
  // Only the path is encoded; a plus in the query is left alone, since there it commonly stands
  // for a space. Without a question mark the position is npos, and the substring is the whole
  // rest.
  for (char c : rest.substr(0, question)) link += c == '+' ? std::string("%2B") : std::string(1, c);
  std::vector<std::string> params;
  bool replaced = false;
  if (question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view param = query.substr(0, amp);
      // Empty pieces, as in "a=1&&b=2", are dropped, so the link is joined again with single
      // separators.
      if (!param.empty()) {
        // The name is what comes before the equals sign, or the whole piece if it has none, so a
        // bare "src" is replaced too, while "srcset=1" is kept.
        if (param.substr(0, param.find('=')) == "src") {
          if (!replaced) params.emplace_back("src=app_update");
          replaced = true;
        } else {
          params.emplace_back(param);
        }
      }
      // The last parameter has no separator after it. Without this exit, npos + 1 would wrap to 0,
      // nothing would be removed and the loop would not end.
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  if (!replaced) params.emplace_back("src=app_update");
  for (std::size_t i = 0; i < params.size(); ++i) link += (i == 0 ? "?" : "&") + params[i];
  return link + fragment;
}

// Shows one result of a check. The cases are tried in a fixed order: an error wins over
// everything, then a channel that offers no release, then no newer version, and only what is left
// counts as an update. The notes and the download button are added in that last case alone, each
// only if the outcome carries it.
UpdateCheckStatus::UpdateCheckStatus(const UpdateCheckOutcome& outcome,
                                     std::function<core::Task<bool>(const std::string&)> openUrl)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), openUrl_(std::move(openUrl)) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::SetlistPanelMessages m(*catalog);
  const auto& s = schemeOf(*this);
  auto line = [&](const char* icon, core::Argb iconColor, const std::string& markup) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
    image->set_pixel_size(16);
    (void)iconColor;
    row->pack_start(*image, Gtk::PACK_SHRINK);
    row->pack_start(markupLabel(markup), Gtk::PACK_EXPAND_WIDGET);
    pack_start(*row, Gtk::PACK_SHRINK);
  };
  if (outcome.error) {
    shown_ = Shown::error;
    line("dialog-error-symbolic", s.error, pangoSpan(m.updateCheckFailed(*outcome.error), 12, 400, s.error));
  } else if (outcome.noUpdateOffered) {
    shown_ = Shown::noUpdateOffered;
    line("dialog-information-symbolic", s.onSurfaceVariant, pangoSpan(str(m.noReleaseInChannel()), 12, 400, s.onSurfaceVariant));
  } else if (!outcome.newerVersion) {
    shown_ = Shown::upToDate;
    line("emblem-ok-symbolic", s.primary, pangoSpan(str(m.upToDate()), 12, 400, s.onSurfaceVariant));
  } else {
    shown_ = Shown::newerVersion;
    line("software-update-available-symbolic", s.primary,
         pangoSpan(m.versionAvailableLabel(*outcome.newerVersion), 12, 600, s.primary));
    if (!outcome.releaseNotes.empty()) {
      notesShown_ = true;
      // The converted notes are markup already, so they go into the span as they are. Pango counts
      // sizes in 1024ths of a point, so 11 points are written as 11264.
      auto& notes = markupLabel("<span size=\"" + std::to_string(11 * PANGO_SCALE) + "\" " +
                                ui_text::pangoColor(s.onSurfaceVariant) + ">" + widgets::markdownMarkup(outcome.releaseNotes) +
                          "</span>");
      notes.set_selectable(false);
      pack_start(notes, Gtk::PACK_SHRINK);
    }
    if (outcome.downloadUrl) {
      url_ = *outcome.downloadUrl;
      download_ = Gtk::make_managed<Gtk::Button>();
      auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
      auto* icon = Gtk::make_managed<Gtk::Image>();
      icon->set_from_icon_name("folder-download-symbolic", Gtk::ICON_SIZE_BUTTON);
      const std::string text = str(l10n::HelpFontsMessages(*catalog).downloadButton());
      content->pack_start(*icon, Gtk::PACK_SHRINK);
      content->pack_start(markupLabel(pangoSpan(text, 12, 400, s.primary), false), Gtk::PACK_SHRINK);
      download_->add(*content);
      download_->set_halign(Gtk::ALIGN_START);
      download_->set_margin_top(8);
      widgets::setAccessible(*download_, text, ATK_ROLE_PUSH_BUTTON);
      download_->signal_clicked().connect([this] { lifetime_.spawn(download(), "open download", "ui"); });
      pack_start(*download_, Gtk::PACK_SHRINK);
    }
  }
  notice_.set_xalign(0);
  notice_.set_line_wrap(true);
  // The notice is kept out of the show-all call below, so no empty line appears until a failed
  // download gives it a text and shows it.
  notice_.set_no_show_all(true);
  pack_start(notice_, Gtk::PACK_SHRINK);
  show_all_children();
}

// Opens the marked link, through the given opener if there is one and otherwise through the
// desktop. An address that is not an openable web link, an opener that returns false and one that
// throws all end in the same notice, so a press does not fail silently.
core::Task<void> UpdateCheckStatus::download() {
  bool opened = false;
  if (isOpenableDownloadUrl(url_)) {
    const std::string link = appUpdateLink(url_);
    try {
      opened = co_await (openUrl_ ? openUrl_(link) : widgets::openExternalUrl(link));
    } catch (...) {
      // The exception stops here, because a failure to open is an answer for the user and is
      // reported below like a plain false.
      opened = false;
    }
  } else {
    // Only web addresses are opened; the scheme of another is logged, never the address.
    diagnostics::logBasic("update", "download address refused", {{"scheme", url_.substr(0, url_.find(':'))}});
  }
  if (!opened) {
    notice_.set_text(str(l10n::PreferencesMessages(*widgets::catalogOf(*this)).downloadOpenFailed()));
    notice_.show();
  }
}

// Joins the preference for automatic checks with a button for checking now. The check's state
// belongs to the caller and is held by reference, so it must outlive this section.
UpdateCheckSection::UpdateCheckSection(core::Container& services, core::Notifier<UpdateCheckState>& state,
                                       std::function<void(bool)> check)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), state_(state), check_(std::move(check)) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::SetlistPanelMessages m(*catalog);
  auto& prefs = services.get<PreferencesNotifier>();
  auto* toggle = Gtk::make_managed<Gtk::Switch>();
  // Set before the handler is connected, so showing the stored value does not count as a change by
  // the user.
  toggle->set_active(prefs.state().autoCheckForUpdates);
  toggle->set_halign(Gtk::ALIGN_END);
  toggle->set_valign(Gtk::ALIGN_CENTER);
  toggle->property_active().signal_changed().connect([toggle, &prefs] {
    // The switch also changes when the watch at the end of this constructor sets it. The
    // comparison lets only a real difference through, so a change made elsewhere is shown but not
    // saved a second time.
    if (toggle->get_active() != prefs.state().autoCheckForUpdates) {
      core::spawn(prefs.set(&settings::AppPreferences::autoCheckForUpdates, toggle->get_active()), "automatic update check", "prefs");
    }
  });
  autoCheck_ = toggle;
  pack_start(*Gtk::make_managed<SettingsRow>(
                 SettingsRow::Texts{str(m.checkForUpdatesOnStart()), str(m.checkUpdatesOnStartShort()), std::nullopt},
                 *toggle),
             Gtk::PACK_SHRINK);

  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("view-refresh-symbolic", Gtk::ICON_SIZE_BUTTON);
  icon->set_pixel_size(16);
  content->pack_start(*icon, Gtk::PACK_SHRINK);
  content->pack_start(*Gtk::make_managed<Gtk::Label>(str(m.checkNow())), Gtk::PACK_SHRINK);
  checkButton_.add(*content);
  checkButton_.set_relief(Gtk::RELIEF_NONE);
  widgets::setAccessible(checkButton_, str(m.checkNow()), ATK_ROLE_PUSH_BUTTON);
  checkButton_.signal_clicked().connect([this] {
    // The state is asked again at the press, besides the button being insensitive during a check,
    // so that a second check is not started over a running one.
    if (check_ && !state_.state().checking) check_(true);
  });
  spinner_.set_size_request(14, 14);
  busyText_.set_text(str(m.checkingForUpdates()));
  busyText_.set_ellipsize(Pango::ELLIPSIZE_END);
  busy_.pack_start(spinner_, Gtk::PACK_SHRINK);
  busy_.pack_start(busyText_, Gtk::PACK_SHRINK);
  // Keeps the busy line out of the show-all call below; its visibility is decided by the refresh
  // alone.
  busy_.set_no_show_all(true);
  actions_.set_margin_top(8);
  actions_.pack_start(checkButton_, Gtk::PACK_SHRINK);
  actions_.pack_start(busy_, Gtk::PACK_SHRINK);
  pack_start(actions_, Gtk::PACK_SHRINK);
  statusSlot_.set_margin_top(8);
  pack_start(statusSlot_, Gtk::PACK_SHRINK);
  show_all_children();
  watches_.push_back(state_.watch([this](const UpdateCheckState&) { refresh(); }));
  watches_.push_back(prefs.watch(&AppPreferences::autoCheckForUpdates, [this](const AppPreferences& a) {
    if (autoCheck_->get_active() != a.autoCheckForUpdates) autoCheck_->set_active(a.autoCheckForUpdates);
  }));
  // Run once by hand, so that the section shows the present state, perhaps a check already
  // running, without waiting for a change.
  refresh();
}

UpdateCheckSection::~UpdateCheckSection() {
}

// Brings the button, the ring and the result in line with the state. It can be called at any time
// and as often as needed, since an unchanged state leaves the result widget alone.
void UpdateCheckSection::refresh() {
  const UpdateCheckState& st = state_.state();
  checkButton_.set_sensitive(!st.checking);
  busy_.set_visible(st.checking);
  if (st.checking) {
    // The line was left out of show-all when it was built, and its children with it, so they are
    // shown here; making only the line visible would show it empty.
    busy_.show_all_children();
    spinner_.start();
  } else {
    spinner_.stop();
  }
  // The result only once a check has finished and while none runs.
  const bool showStatus = !st.checking && st.outcome;
  // Rebuilding would throw away the result widget along with a failure notice it may be showing,
  // so nothing is done while the state equals the one last shown and the widget is there exactly
  // when it should be.
  if (shownState_ && *shownState_ == st && (status_ != nullptr) == static_cast<bool>(showStatus)) return;
  shownState_ = st;
  widgets::deleteChildren(statusSlot_);
  // Cleared together with the deletion, because the pointer refers to a child of the slot and
  // would otherwise dangle while a check runs.
  status_ = nullptr;
  if (showStatus) {
    status_ = Gtk::make_managed<UpdateCheckStatus>(*st.outcome);
    statusSlot_.pack_start(*status_, Gtk::PACK_SHRINK);
    status_->show();
  }
}

// ---- Detailed log areas ----

std::vector<LogCategory> logCategoryPickerOrder(bool bands, bool osc, bool dmx) {
  using A = LogCategory;
  // The order is a fixed one for display, with the three optional areas put in at their places
  // instead of at the end. With all of them off the list has 15 entries, with all on 18.
  std::vector<LogCategory> out{A::general};
  if (bands) out.push_back(A::band);
  for (A a : {A::networking, A::songlist, A::setlist, A::controls, A::midi}) out.push_back(a);
  if (osc) out.push_back(A::osc);
  if (dmx) out.push_back(A::dmx);
  for (A a : {A::media, A::wlanSync, A::fileImport, A::fileExport, A::backupRestore, A::editor, A::chordproParser,
              A::chordproRenderer, A::pdfExport}) {
    out.push_back(a);
  }
  return out;
}

namespace {
std::string logCategoryLabel(const l10n::AppLocalizations& catalog, LogCategory c) {
  const l10n::WifiLoggingMessages m(catalog);
  using A = LogCategory;
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new area. MIDI, OSC and DMX are the same in every language and need no message; a value
  // outside the enumeration gives an empty label.
  switch (c) {
    case A::general: return str(m.logAreaGeneral());
    case A::editor: return str(m.logAreaEditor());
    case A::chordproParser: return str(m.logAreaChordProParser());
    case A::chordproRenderer: return str(m.logAreaChordProRenderer());
    case A::pdfExport: return str(m.logAreaPdfExport());
    case A::fileImport: return str(m.logAreaFileImport());
    case A::fileExport: return str(m.logAreaFileExport());
    case A::backupRestore: return str(m.logAreaBackupRestore());
    case A::songlist: return str(m.logAreaSonglist());
    case A::setlist: return str(m.logAreaSetlist());
    case A::band: return str(l10n::LibraryActionsMessages(catalog).categoryBands());
    case A::midi: return "MIDI";
    case A::osc: return "OSC";
    case A::dmx: return "DMX";
    case A::networking: return str(m.logAreaNetworking());
    case A::controls: return str(m.logAreaControls());
    case A::media: return str(m.logAreaMedia());
    case A::wlanSync: return str(m.logAreaWlanSync());
  }
  return {};
}
}  // namespace

LogCategoryPicker::LogCategoryPicker(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      categories_(services.get<AdvancedLogCategories>()),
      flags_(services.get<PersistedFlags>()) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::WifiLoggingMessages m(*catalog);
  const auto& s = schemeOf(*this);
  caption_.set_markup(pangoSpan(str(m.advancedLogAreasTitle()), 11, 600, s.onSurface));
  caption_.set_xalign(0);
  all_.set_label(str(m.logAreasSelectAll()));
  none_.set_label(str(m.logAreasSelectNone()));
  for (Gtk::Button* b : {&all_, &none_}) {
    b->set_relief(Gtk::RELIEF_NONE);
    b->set_size_request(-1, 28);
  }
  // The handlers below capture the service and not the picker, so they rely on nothing of this
  // widget.
  auto& categories = categories_;
  all_.signal_clicked().connect([&categories] { core::spawn(categories.setAllLogCategories(true), "log areas", "prefs"); });
  none_.signal_clicked().connect(
      [&categories] { core::spawn(categories.setAllLogCategories(false), "log areas", "prefs"); });
  header_.pack_start(caption_, Gtk::PACK_EXPAND_WIDGET);
  header_.pack_end(none_, Gtk::PACK_SHRINK);
  header_.pack_end(all_, Gtk::PACK_SHRINK);
  pack_start(header_, Gtk::PACK_SHRINK);
  wrap_.set_selection_mode(Gtk::SELECTION_NONE);
  wrap_.set_column_spacing(4);
  wrap_.set_row_spacing(2);
  wrap_.set_homogeneous(true);
  pack_start(wrap_, Gtk::PACK_SHRINK);
  // The two kinds of watch do different work: a change of the chosen areas only updates the ticks,
  // while a change of a feature flag changes which tiles exist and so builds them anew.
  watches_.push_back(categories.watch([this](const std::vector<LogCategory>&) { refresh(); }));
  auto& flags = flags_;
  for (const char* key : {flagkeys::kBandsEnabled, flagkeys::kOscEnabled, flagkeys::kDmxEnabled}) {
    watches_.push_back(flags.flag(key).watch([this](const bool&) { rebuild(); }));
  }
  rebuild();
}

LogCategoryPicker::~LogCategoryPicker() {
}

// Builds the tiles for the features that are on. It only reads the choice, so an area whose tile
// disappears with its feature is not switched off by that, and its tile shows the stored choice
// when it returns.
void LogCategoryPicker::rebuild() {
  widgets::deleteChildren(wrap_);
  // The map points to the tiles just deleted, so it is emptied before anything can look one up.
  tiles_.clear();
  auto& flags = flags_;
  const auto catalog = widgets::catalogOf(*this);
  auto& categories = categories_;
  for (LogCategory c : logCategoryPickerOrder(flags.flag(flagkeys::kBandsEnabled).value(),
                                              flags.flag(flagkeys::kOscEnabled).value(),
                                              flags.flag(flagkeys::kDmxEnabled).value())) {
    auto* tile = Gtk::make_managed<Gtk::CheckButton>(logCategoryLabel(*catalog, c));
    tile->set_size_request(220, -1);
    // Ticked before the handler is connected, so building the tiles saves nothing.
    tile->set_active(categories.contains(c));
    tile->signal_toggled().connect([this, tile, c, &categories] {
      if (!updating_) core::spawn(categories.setLogCategory(c, tile->get_active()), "log area", "prefs");
    });
    wrap_.add(*tile);
    tiles_[c] = tile;
  }
  wrap_.show_all_children();
}

void LogCategoryPicker::refresh() {
  auto& categories = categories_;
  // Setting a tile emits its toggled signal at once, inside this loop. The flag makes the handler
  // ignore that; otherwise each tile brought up to date would save its area again and could set
  // off another refresh.
  updating_ = true;
  for (auto& [c, tile] : tiles_) tile->set_active(categories.contains(c));
  updating_ = false;
}

// The two settings without a schedule have texts of their own, because they differ in whether the
// app asks. A value outside the enumeration gives an empty text.
std::string syncIntervalText(const l10n::AppLocalizations& catalog, SyncInterval interval) {
  const l10n::SyncScheduleMessages m(catalog);
  switch (interval) {
    case SyncInterval::offNeverAsk: return std::string(m.syncIntervalManualNeverAsk());
    case SyncInterval::off: return std::string(m.syncIntervalManualAsk());
    case SyncInterval::min5: return std::string(m.syncIntervalFiveMinutes());
    case SyncInterval::hour1: return std::string(m.syncIntervalHourly());
    case SyncInterval::day1: return std::string(m.syncIntervalDaily());
    case SyncInterval::week1: return std::string(m.syncIntervalWeekly());
    case SyncInterval::month1: return std::string(m.syncIntervalMonthly());
  }
  return {};
}

// The same cases with shorter wording, for places with little room. A new interval has to be added
// to both functions, or one of them gives an empty text for it.
std::string syncIntervalShortText(const l10n::AppLocalizations& catalog, SyncInterval interval) {
  const l10n::SyncScheduleMessages m(catalog);
  switch (interval) {
    case SyncInterval::offNeverAsk: return std::string(m.syncIntervalManualNeverAskShort());
    case SyncInterval::off: return std::string(m.syncIntervalManualAskShort());
    case SyncInterval::min5: return std::string(m.syncIntervalFiveMinutesShort());
    case SyncInterval::hour1: return std::string(m.syncIntervalHourlyShort());
    case SyncInterval::day1: return std::string(m.syncIntervalDailyShort());
    case SyncInterval::week1: return std::string(m.syncIntervalWeeklyShort());
    case SyncInterval::month1: return std::string(m.syncIntervalMonthlyShort());
  }
  return {};
}

}  // namespace qzv::settings
