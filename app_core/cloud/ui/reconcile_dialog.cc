// The reconcile dialog: grouped rows, the encrypted note, three choices and their run.
#include "cloud/ui/reconcile_dialog.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <map>

#include "cloud/engine/sync_providers.h"
#include "cloud/ui/reconcile_prompt.h"
#include "core/container.h"
#include "core/seams.h"
#include "l10n/messages/library_check.h"
#include "settings/ui/settings_ui_text.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/labels.h"
#include "widgets/ui/navigator.h"

namespace qzv::cloud::ui {

namespace {

std::string reconcileText(std::string_view s) { return std::string(s); }

// Expects the names reconcileCategory gives, not raw table names: "layouts" finds the display
// layouts text, while "display_layouts" would fall through. A category without a text here is
// shown as it came, so "setlist_print_layouts" appears as that very word in the header.
std::string reconcileCategoryLabel(const l10n::AppLocalizations& catalog, const std::string& category) {
  const l10n::LibraryCheckMessages t(catalog);
  if (category == "songs") return reconcileText(t.libraryCheckKindSongs());
  if (category == "setlists") return reconcileText(t.libraryCheckKindSetlists());
  if (category == "setlist_songs") return reconcileText(t.libraryCheckKindSetlistEntries());
  if (category == "tags") return reconcileText(t.libraryCheckKindTags());
  if (category == "song_tags") return reconcileText(t.libraryCheckKindSongTags());
  if (category == "layouts") return reconcileText(t.libraryCheckKindDisplayLayouts());
  if (category == "print_layouts") return reconcileText(t.libraryCheckKindPrintLayouts());
  if (category == "fingerings") return reconcileText(t.libraryCheckKindCustomChords());
  return category;
}

// An entry or a tag link is named together with its context. When the context is absent the checks
// fail before it is dereferenced, and the bare label is used.
std::string reconcileRowLine(const l10n::AppLocalizations& catalog, const ReconcileRow& row) {
  const l10n::LibraryCheckMessages t(catalog);
  if (row.table == "setlist_songs" && row.context) return t.libraryCheckSetlistEntryLabel(row.label, *row.context);
  if (row.table == "song_tags" && row.context) return t.libraryCheckSongTagLabel(row.label, *row.context);
  if (row.table == "setlist_print_layouts") return t.libraryCheckSetlistPrintLayoutLabel(row.label);
  return row.label;
}

// The result is managed, so the container it is packed into owns it; a caller that needs no
// further setup can pack it directly.
Gtk::Label* reconcileLine(const std::string& text, int chars) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_max_width_chars(chars);
  return label;
}


}  // namespace

// Two tables get a shorter category and the others keep their name: "chord_fingerings" becomes
// "fingerings", "tags" stays "tags". The keys compared in reconcileCategoryLabel must match what
// is returned here.
std::string reconcileCategory(std::string_view table) {
  if (table == "display_layouts") return "layouts";
  if (table == "chord_fingerings") return "fingerings";
  return std::string(table);
}

// Rows of one category need not be adjacent. For the tables tags, songs, tags the result is a tags
// group with two rows followed by a songs group with one. No rows give no groups.
std::vector<ReconcileGroup> groupReconcileRows(const std::vector<ReconcileRow>& rows) {
  std::vector<ReconcileGroup> groups;
  std::map<std::string, std::size_t> at;
  for (const auto& row : rows) {
    const auto category = reconcileCategory(row.table);
    // The offered index is the place the next group would take. If the category is already known,
    // emplace keeps the earlier index and fresh is false, so the row joins the existing group.
    // Indexes stay valid when the vector grows, which pointers to its groups would not.
    auto [it, fresh] = at.emplace(category, groups.size());
    if (fresh) groups.push_back({category, {}});
    groups[it->second].rows.push_back(row);
  }
  return groups;
}

ReconcileDialog::ReconcileDialog(ReconcileScanResult rows, std::optional<std::string> title,
                                 std::optional<std::string> message)
    : rows_(std::move(rows)) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::LibraryCheckMessages t(*catalog);
  // The default applies when no title was passed at all; an empty string counts as a title and is
  // shown as such. The message below follows the same rule.
  const std::string shownTitle = title.value_or(reconcileText(t.libraryCheckMissingTitle()));
  // The count must come from rows_, because the parameter has been moved from by now. It covers
  // the labelled rows, the same ones that fillList groups.
  const std::string shownMessage =
      message.value_or(t.libraryCheckMissingPrompt(static_cast<std::int64_t>(rows_.labelled.size())));
  set_name("reconcileDialog");
  set_title(shownTitle);
  set_modal(true);
  set_resizable(false);
  widgets::setAccessible(*this, shownTitle, ATK_ROLE_DIALOG, shownMessage);
  auto* area = get_content_area();
  area->set_border_width(18);
  area->set_spacing(10);
  area->set_size_request(440, -1);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("network-offline-symbolic", Gtk::ICON_SIZE_DND);
  icon->set_pixel_size(30);
  icon->set_halign(Gtk::ALIGN_START);
  area->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* heading = reconcileLine("", 56);
  widgets::setTitleText(*heading, shownTitle);
  area->pack_start(*heading, Gtk::PACK_SHRINK);
  area->pack_start(*reconcileLine(shownMessage, 56), Gtk::PACK_SHRINK);
  // Has to run before the encrypted note is decided further down, since filling the list is what
  // sets anyEncrypted_.
  fillList();
  list_.set_border_width(10);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The scroller grows with its content up to the maximum of 320 and scrolls vertically after
  // that, so a short list leaves no blank area and a long one can't push the buttons off the
  // screen.
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(320);
  scroller->add(list_);
  // The list sits on a rounded, slightly tinted background.
  auto css = Gtk::CssProvider::create();
  css->load_from_data("scrolledwindow { background-color: alpha(currentColor, 0.06); border-radius: 8px; }");
  scroller->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  area->pack_start(*scroller, Gtk::PACK_SHRINK);
  if (anyEncrypted_) {
    auto* note = reconcileLine("", 56);
    // The text goes in as markup for the italics, so it is escaped first; a plain & or < in a
    // translation would otherwise break the parsing.
    note->set_markup("<i>" + Glib::Markup::escape_text(reconcileText(t.libraryCheckEncryptedNote())) + "</i>");
    area->pack_start(*note, Gtk::PACK_SHRINK);
  }
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_halign(Gtk::ALIGN_END);
  actions->set_margin_top(6);
  leave_.set_label(reconcileText(t.libraryCheckKeep()));
  leave_.set_relief(Gtk::RELIEF_NONE);
  delete_.set_label(reconcileText(t.libraryCheckDeleteOnDevice()));
  delete_.set_relief(Gtk::RELIEF_NONE);
  // The colour is set on the label inside the button, and that child exists once set_label has
  // run, so this line must stay after it.
  delete_.get_child()->override_color(widgets::rgbaOf(settings::ui_text::schemeOf(*this).error));
  push_.set_label(reconcileText(t.libraryCheckUploadToServer()));
  push_.get_style_context()->add_class("suggested-action");
  // The accessible name is read back from each button, so the labels must be set before this loop.
  // The loop's order is also the order on screen: leave, delete, push.
  for (auto* button : {&leave_, &delete_, &push_}) {
    widgets::setAccessible(*button, button->get_label(), ATK_ROLE_PUSH_BUTTON);
    actions->pack_start(*button, Gtk::PACK_SHRINK);
  }
  area->pack_start(*actions, Gtk::PACK_SHRINK);
  leave_.signal_clicked().connect([this] { answer(ReconcileChoice::leave); });
  push_.signal_clicked().connect([this] { answer(ReconcileChoice::push); });
  delete_.signal_clicked().connect([this] {
    // While the question is open a further click on delete does nothing; otherwise a second
    // confirmation could be stacked on the first. Leave and push answer at once, without a
    // question.
    if (!confirming_) lifetime_.spawn(confirmDelete(), "confirm deleting reconcile rows", "reconcile");
  });
  area->show_all();
}

// One header per category ("Songs  ·  3"), a line per named row, then the counts of encrypted
// and of unnamed rows.
void ReconcileDialog::fillList() {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::LibraryCheckMessages t(*catalog);
  for (const auto& group : groupReconcileRows(rows_.labelled)) {
    auto* header = Gtk::make_managed<Gtk::Label>();
    // The number counts the whole group, including rows that get no line of their own. With three
    // songs, one encrypted and one unnamed, the header says 3 and is followed by one title line,
    // one encrypted count of 1 and one unnamed count of 1. The label is escaped because an unknown
    // category is shown as it came.
    header->set_markup("<span weight='bold'>" +
                       Glib::Markup::escape_text(reconcileCategoryLabel(*catalog, group.category) + "  \u00b7  " +
                                                 std::to_string(group.rows.size())) +
                       "</span>");
    widgets::setLetterSpacing(*header, 0.6);
    header->set_xalign(0);
    // The first header sits flush with the top; later ones get a gap that separates them from the
    // group above.
    header->set_margin_top(list_.get_children().empty() ? 0 : 6);
    list_.pack_start(*header, Gtk::PACK_SHRINK);
    std::int64_t encrypted = 0, unnamed = 0;
    for (const auto& row : group.rows) {
      // Tested before the readable-label check, so a row that is both encrypted and unreadable is
      // counted once, as encrypted. Its ciphertext never reaches the list.
      if (row.labelIsCiphertext) {
        ++encrypted;
        continue;
      }
      if (!row.hasReadableLabel) {
        ++unnamed;
        continue;
      }
      auto* line = reconcileLine(reconcileRowLine(*catalog, row), 52);
      // GTK applies the line limit to a label that both wraps and ellipsizes, so the two calls
      // belong together: a long name takes two lines and then ends in dots.
      line->set_lines(2);
      line->set_ellipsize(Pango::ELLIPSIZE_END);
      list_.pack_start(*line, Gtk::PACK_SHRINK);
    }
    if (encrypted > 0) {
      // Set here and not reset, so one encrypted row in any group is enough for the constructor to
      // add the note.
      anyEncrypted_ = true;
      auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
      auto* lock = Gtk::make_managed<Gtk::Image>();
      lock->set_from_icon_name("changes-prevent-symbolic", Gtk::ICON_SIZE_MENU);
      line->pack_start(*lock, Gtk::PACK_SHRINK);
      line->pack_start(*Gtk::make_managed<Gtk::Label>(t.libraryCheckEncryptedCount(encrypted)), Gtk::PACK_SHRINK);
      list_.pack_start(*line, Gtk::PACK_SHRINK);
    }
    if (unnamed > 0) list_.pack_start(*reconcileLine(t.libraryCheckMissingCount(unnamed), 52), Gtk::PACK_SHRINK);
  }
}

// Reads the widgets back instead of rebuilding the text from rows_, so it reports what was really
// packed. It goes one level into boxes to reach the encrypted count and skips the lock image. The
// const cast is there to walk the children; nothing is changed.
std::vector<std::string> ReconcileDialog::shownLines() const {
  std::vector<std::string> out;
  for (auto* child : const_cast<Gtk::Box&>(list_).get_children()) {
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) {
      out.push_back(label->get_text());
    } else if (auto* box = dynamic_cast<Gtk::Box*>(child)) {
      for (auto* part : box->get_children())
        if (auto* label = dynamic_cast<Gtk::Label*>(part)) out.push_back(label->get_text());
    }
  }
  return out;
}

// On a route, the choice becomes the route's result, which showReconcileDialog is waiting for.
// Without a route nobody waits for a result, so the dialog just hides and the choice is dropped.
void ReconcileDialog::answer(ReconcileChoice choice) {
  if (widgets::Navigator::routeOf(*this)) {
    widgets::popRouteSafely(*this, choice);
  } else {
    hide();
  }
}

core::Task<void> ReconcileDialog::confirmDelete() {
  confirming_ = true;
  // Taken before the wait, because the dialog can be destroyed while the question is open.
  // Afterwards the token is checked before any member is touched.
  const auto alive = lifetime_.token();
  const auto catalog = widgets::catalogOf(*this);
  const l10n::LibraryCheckMessages t(*catalog);
  const bool confirmed = co_await widgets::showConfirmDialog(
      *this, widgets::ConfirmDialogOptions{reconcileText(t.libraryCheckDeleteOnDevice()),
                                           t.libraryCheckDeleteConfirm(static_cast<std::int64_t>(rows_.labelled.size())),
                                           std::nullopt, true, std::nullopt});
  if (!alive) co_return;
  // Cleared for a refusal too, so delete can be clicked again.
  confirming_ = false;
  // A yes that arrives after the dialog was hidden is ignored, so rows aren't deleted on behalf of
  // a dialog that is no longer shown.
  if (confirmed && get_visible()) answer(ReconcileChoice::deleteRows);
}

core::Task<std::optional<ReconcileChoice>> showReconcileDialog(ReconcileScanResult rows,
                                                               std::optional<std::string> title,
                                                               std::optional<std::string> message) {
  widgets::Navigator* navigator = widgets::Navigator::root();
  // Both cases give the same empty result as closing the dialog, so a caller can't tell "not
  // asked" from "not answered".
  if (!navigator || rows.labelled.empty()) co_return std::nullopt;
  auto& route =
      navigator->pushDialog(std::make_unique<ReconcileDialog>(std::move(rows), std::move(title), std::move(message)));
  // The result is taken from the route before the wait, and the route reference isn't used after
  // it, when the closed dialog's route may be gone.
  auto answered = route.result();
  const std::any result = co_await std::move(answered);
  // The pointer form of any_cast gives null for an empty or different value instead of throwing,
  // so a dialog closed without a choice ends in the empty result below.
  if (const auto* choice = std::any_cast<ReconcileChoice>(&result)) co_return *choice;
  co_return std::nullopt;
}

core::Task<std::optional<ReconcileChoice>> runReconcileDialog(core::Container& container, ReconcileScanResult rows,
                                                              std::string userId, std::optional<std::string> title,
                                                              std::optional<std::string> message) {
  // The rows are passed as a copy, because the dialog consumes its own and the action further down
  // still needs the full set.
  const auto choice = co_await showReconcileDialog(rows, std::move(title), std::move(message));
  // Closing without a choice changes nothing: the offered count stays, the review isn't marked as
  // dismissed and no action runs.
  if (!choice) co_return std::nullopt;
  auto& providers = container.get<SyncProviders>();
  providers.strandedCountOffered.set(std::nullopt);
  if (*choice == ReconcileChoice::leave) {
    providers.strandedReviewDismissed.set(true);
    co_return choice;
  }
  // Reached for push and deleteRows. The caller waits until the action has finished, which lets a
  // following prompt start from the settled rows.
  co_await container.get<core::Seams>().get<ReconcileAnswerActions>().apply(*choice, std::move(rows), std::move(userId));
  co_return choice;
}

}  // namespace qzv::cloud::ui
