// The two dialogs before an import of chord definitions.
#include "chords/ui/chord_definition_dialogs.h"

#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "chords/chord_definitions.h"
#include "core/errors.h"
#include "l10n/messages/common.h"
#include "l10n/messages/song_appearance.h"
#include "l10n/messages/song_details.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::chords {

namespace {

// Builds the import confirmation and the format help from shared label and button helpers. Each
// view is a box that knows nothing of its dialog and reports clicks through the callbacks it was
// given. The show functions create the view, wrap it in a dialog, push that on the navigator and
// wait for the route's result; a button pops the route, which resumes the waiting coroutine. Since
// the view exists before its dialog, the callbacks reach the dialog through a shared cell that is
// filled in between.
Gtk::Label* titleLabel(const std::string& text) {
  auto* title = Gtk::make_managed<Gtk::Label>(text);
  title->get_style_context()->add_class("qzv-title");
  title->set_halign(Gtk::ALIGN_START);
  title->set_line_wrap(true);
  return title;
}

// The width limit keeps a long paragraph from asking for one very wide line, so that it wraps.
// halign places the label in its parent, while xalign moves the text inside the label; both are
// set to keep the text at the start edge.
Gtk::Label* bodyLabel(const std::string& text) {
  auto* body = Gtk::make_managed<Gtk::Label>(text);
  body->get_style_context()->add_class("qzv-body-text");
  body->set_line_wrap(true);
  body->set_max_width_chars(60);
  body->set_halign(Gtk::ALIGN_START);
  body->set_xalign(0);
  return body;
}

// Adds the button to the row itself, so buttons appear in the order of the calls. The button is
// managed: the row owns it, and the returned pointer is valid only as long as the button exists.
Gtk::Button* textButton(Gtk::Box& row, const std::string& label) {
  auto* button = Gtk::make_managed<Gtk::Button>(label);
  button->set_relief(Gtk::RELIEF_NONE);
  widgets::setAccessible(*button, label);
  row.pack_start(*button, Gtk::PACK_SHRINK);
  return button;
}

// Packed from the end, the row sits at the bottom of the parent, below whatever is packed from the
// start.
Gtk::Box* buttonRow(Gtk::Box& parent) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->set_halign(Gtk::ALIGN_END);
  parent.pack_end(*row, Gtk::PACK_SHRINK);
  return row;
}

// A dialog that holds one of the views and closes with the result the view hands it.
std::unique_ptr<Gtk::Dialog> dialogAround(Gtk::Widget& view, const std::string& name) {
  // The caller owns the dialog until it is pushed, while the managed view belongs to the content
  // area once packed.
  auto dialog = std::make_unique<Gtk::Dialog>();
  dialog->get_style_context()->add_class("qzv-dialog");
  dialog->set_title(name);
  dialog->set_resizable(false);
  dialog->get_content_area()->pack_start(view, Gtk::PACK_EXPAND_WIDGET);
  widgets::setAccessible(*dialog, name);
  // Shows the contents only; the dialog itself stays hidden until it is shown.
  dialog->show_all_children();
  return dialog;
}

}  // namespace

// Both callbacks must be set: the handlers call them unchecked, and an empty std::function throws
// when called.
ChordDefinitionImportView::ChordDefinitionImportView(std::function<void()> onFormatHelp,
                                                     std::function<void(bool)> onChoice)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12) {
  set_border_width(16);
  const auto catalog = widgets::catalogOf(*this);
  const l10n::SongAppearanceMessages texts(*catalog);
  pack_start(*titleLabel(std::string(texts.importChordFingerings())), Gtk::PACK_SHRINK);
  pack_start(*bodyLabel(std::string(texts.importChordFingeringsHint())), Gtk::PACK_SHRINK);
  auto* row = buttonRow(*this);
  help_ = textButton(*row, std::string(texts.formatHelp()));
  cancel_ = textButton(*row, std::string(l10n::CommonMessages(*catalog).cancelAction()));
  // Not made with textButton, because this button keeps its relief and takes GTK's style class for
  // the recommended action.
  import_ = Gtk::make_managed<Gtk::Button>(std::string(l10n::SongDetailsMessages(*catalog).importButton()));
  import_->get_style_context()->add_class("suggested-action");
  widgets::setAccessible(*import_, import_->get_label());
  row->pack_start(*import_, Gtk::PACK_SHRINK);
  // The handlers hold copies of the callbacks, since the constructor's parameters are gone by the
  // time of a click.
  help_->signal_clicked().connect([onFormatHelp] { onFormatHelp(); });
  cancel_->signal_clicked().connect([onChoice] { onChoice(false); });
  import_->signal_clicked().connect([onChoice] { onChoice(true); });
}

ChordDefinitionFormatHelpView::ChordDefinitionFormatHelpView(std::function<void()> onClose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12) {
  set_border_width(16);
  const auto catalog = widgets::catalogOf(*this);
  const l10n::SongAppearanceMessages texts(*catalog);
  pack_start(*titleLabel(std::string(texts.chordImportFormatTitle())), Gtk::PACK_SHRINK);

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // No sideways scrolling, so the text has to wrap to the width; only the height may scroll.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Lets the window grow to the height of its content while there is room, instead of staying at a
  // small minimum with a scroll bar.
  scroller->set_propagate_natural_height(true);
  scroller->set_size_request(520, -1);
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  content->pack_start(*bodyLabel(std::string(texts.chordImportFormatBody())), Gtk::PACK_SHRINK);
  auto* sample = Gtk::make_managed<Gtk::Label>(std::string(chordDefinitionSample()));
  sample->set_selectable(true);
  sample->set_halign(Gtk::ALIGN_START);
  sample->set_xalign(0);
  // Monospace at 12 px with a line height of 1.45.
  sample->set_markup("<span font_family=\"monospace\" size=\"" + std::to_string(12 * PANGO_SCALE) +
                     "\" line_height=\"1.45\">" + Glib::Markup::escape_text(std::string(chordDefinitionSample())) +
                     "</span>");
  // The accessible name is the plain sample, without the markup tags around the displayed text.
  widgets::setAccessible(*sample, std::string(chordDefinitionSample()));
  content->pack_start(*sample, Gtk::PACK_SHRINK);
  scroller->add(*content);
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);

  auto* row = buttonRow(*this);
  close_ = textButton(*row, std::string(l10n::CommonMessages(*catalog).closeAction()));
  close_->signal_clicked().connect([onClose] { onClose(); });
}

// Throws StateError when no navigator is found for the context. The result is true only for an
// explicit import; cancelling or closing without an answer gives false.
core::Task<bool> showChordDefinitionImportDialog(Gtk::Widget& context) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) throw core::StateError("no navigator to show the dialog in");
  // The dialog's buttons reach it through this cell; it lives as long as the dialog does.
  auto raw = std::make_shared<Gtk::Dialog*>(nullptr);
  auto* view = Gtk::make_managed<ChordDefinitionImportView>(
      [raw] {
        // The help opens above this dialog, which stays open.
        if (*raw) core::spawn(showChordDefinitionFormatHelp(**raw), "chord definition format help", "chord");
      },
      [raw](bool import) {
        // A click has an effect only while the dialog has a route; without this check a late click
        // could try to pop one that is already gone.
        if (*raw && widgets::Navigator::routeOf(**raw)) widgets::popRouteSafely(**raw, import);
      });
  auto dialog = dialogAround(*view, std::string(l10n::SongAppearanceMessages(*widgets::catalogOf(context))
                                                    .importChordFingerings()));
  *raw = dialog.get();
  // The move leaves the local pointer null, which is why the cell was filled before it.
  widgets::Route& route = navigator->pushDialog(std::move(dialog));
  // The result is taken before the wait, and nothing after the wait touches the route or the
  // dialog.
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  // The pointer form of any_cast yields null for an empty or different value instead of throwing,
  // so such an answer counts as no.
  const bool* chosen = std::any_cast<bool>(&answer);
  co_return chosen && *chosen;
}

// Works like the import dialog but carries no answer: the result serves only to wait for the
// closing. The context may itself be a dialog, as when the confirmation passes itself.
core::Task<void> showChordDefinitionFormatHelp(Gtk::Widget& context) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) throw core::StateError("no navigator to show the dialog in");
  auto raw = std::make_shared<Gtk::Dialog*>(nullptr);
  auto* view = Gtk::make_managed<ChordDefinitionFormatHelpView>([raw] {
    if (*raw && widgets::Navigator::routeOf(**raw)) widgets::popRouteSafely(**raw);
  });
  auto dialog = dialogAround(
      *view, std::string(l10n::SongAppearanceMessages(*widgets::catalogOf(context)).chordImportFormatTitle()));
  *raw = dialog.get();
  widgets::Route& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  co_await std::move(result);
}

}  // namespace qzv::chords
