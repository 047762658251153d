// The custom tuning dialogs.
#include "chords/ui/custom_tuning_dialog.h"

#include <glibmm/markup.h>
#include <gtkmm/dialog.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/image.h>
#include <gtkmm/scrolledwindow.h>

#include "chords/custom_tunings_notifier.h"
#include "chords/instrument_presets.h"
#include "core/container.h"
#include "core/errors.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/chord_training.h"
#include "l10n/messages/common.h"
#include "settings/chord_selection.h"
#include "settings/custom_tunings.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/navigator.h"

namespace qzv::chords {

namespace {

// Shows one instrument's tunings in a modal list and opens a second dialog to name a tuning and
// set its strings. showCustomTuningsDialog() and showCustomTuningEditor() both go through
// showInDialog(), which pushes a dialog on the context's navigator and ends when its route has a
// result. The views write through the shared CustomTuningsNotifier; the list watches it and
// rebuilds its rows, so a new, edited or deleted tuning reaches the list with no call between the
// views. Saves, choices and deletions are coroutines spawned on the view's `lifetime_`.
void tuningIconButton(Gtk::Button& button, const char* icon, const std::string& name) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(18);
  button.set_image(*image);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_tooltip_text(name);
  widgets::setAccessible(button, name);
}

}  // namespace

core::Task<void> showInDialog(Gtk::Widget& context, const std::string& title,
                              std::function<Gtk::Widget*(std::function<void()> close)> build) {
  // The two parameters of this lambda pick the other overload; a lambda that took only `close`
  // would match this function again and recurse. `title` is passed on by reference, which holds
  // because this coroutine waits for the dialog to end.
  co_await showInDialog(context, title,
                        [build = std::move(build)](std::function<void()> close, const widgets::DialogFitMetrics&) {
                          return build(std::move(close));
                        });
}

core::Task<void> showInDialog(
    Gtk::Widget& context, const std::string& title,
    std::function<Gtk::Widget*(std::function<void()> close, const widgets::DialogFitMetrics& metrics)> build) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) throw core::StateError("no navigator to show the dialog in");
  // The close function has to exist before the dialog does, since the dialog's builder captures
  // it. Both share this pointer cell: it holds null until the dialog is made, and a close call in
  // that time does nothing.
  auto raw = std::make_shared<Gtk::Dialog*>(nullptr);
  std::function<void()> close = [raw] {
    if (*raw && widgets::Navigator::routeOf(**raw)) widgets::popRouteSafely(**raw);
  };
  // The frame frees a view built for the former layout when it builds the next one.
  auto dialog = std::make_unique<widgets::KeyboardFitDialog>(
      [build = std::move(build), close](Gtk::Box& content, const widgets::DialogFitMetrics& metrics) {
        // The builder may run more than once, so `build` and `close` stay in the lambda and
        // `close` is passed as a copy.
        content.pack_start(*build(close, metrics), Gtk::PACK_EXPAND_WIDGET);
      });
  dialog->get_style_context()->add_class("qzv-dialog");
  dialog->set_title(title);
  dialog->set_resizable(false);
  widgets::setAccessible(*dialog, title);
  dialog->show_all_children();
  *raw = dialog.get();
  // The raw pointer had to be taken before this line: the move hands the dialog to the navigator
  // and leaves `dialog` null.
  widgets::Route& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  co_await std::move(result);
}

StringNotePicker::StringNotePicker(const std::string& label, int pitchClass, std::function<void(int)> onChange)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2) {
  auto* text = Gtk::make_managed<Gtk::Label>();
  text->set_markup("<span size=\"" + std::to_string(10 * PANGO_SCALE) + "\">" + Glib::Markup::escape_text(label) +
                   "</span>");
  pack_start(*text, Gtk::PACK_SHRINK);
  for (int pc = 0; pc < 12; ++pc) menu_.append(std::to_string(pc), sharpNoteName(pc));
  // C++ keeps the sign in %, hence the second step: -1 gives -1, then 11, then 11, and 14 gives 2,
  // then 14, then 2. Selecting before the handler is connected keeps the starting note from being
  // reported as a change.
  menu_.set_active_id(std::to_string(((pitchClass % 12) + 12) % 12));
  widgets::setAccessible(menu_, label);
  menu_.signal_changed().connect([this, onChange] {
    // With no active row the id is empty, and std::stoi would throw on it.
    if (!menu_.get_active_id().empty()) onChange(std::stoi(menu_.get_active_id()));
  });
  pack_start(menu_, Gtk::PACK_SHRINK);
}

// Keeps the chosen notes in `notes_`, one entry per string, which the pickers overwrite as the
// user chooses; the name is read from its field only on save.
CustomTuningEditorView::CustomTuningEditorView(core::Container& services, ChordInstrument instrument,
                                               std::optional<TuningPreset> editing, std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      tunings_(services.get<CustomTuningsNotifier>()),
      instrument_(instrument),
      editing_(std::move(editing)),
      close_(std::move(close)) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordTrainingMessages texts(*catalog);
  // Reads the member, because the parameter `editing` was moved from in the initialiser list. The
  // number of notes returned sets the number of pickers.
  const CustomTuningStart start = customTuningInitialState(instrument, editing_);
  notes_ = start.notes;
  set_border_width(12);
  set_size_request(340, -1);
  auto* nameLabel = Gtk::make_managed<Gtk::Label>(std::string(texts.tuningNameLabel()));
  nameLabel->set_xalign(0);
  pack_start(*nameLabel, Gtk::PACK_SHRINK);
  name_.set_text(start.name);
  name_.set_placeholder_text(std::string(texts.tuningNameHint()));
  widgets::setAccessible(name_, std::string(texts.tuningNameLabel()));
  pack_start(name_, Gtk::PACK_SHRINK);
  auto* strings = Gtk::make_managed<Gtk::FlowBox>();
  strings->set_selection_mode(Gtk::SELECTION_NONE);
  strings->set_column_spacing(8);
  strings->set_row_spacing(8);
  strings->set_margin_top(16);
  for (std::size_t i = 0; i < notes_.size(); ++i) {
    // The label counts strings from 1, the index from 0. Each handler holds its own copy of `i`,
    // and `notes_` keeps its size after this point, so the index stays in range.
    auto* picker = Gtk::make_managed<StringNotePicker>(texts.tuningStringLabel(static_cast<std::int64_t>(i + 1)),
                                                       notes_[i], [this, i](int pc) { notes_[i] = pc; });
    pickers_.push_back(picker);
    strings->add(*picker);
  }
  pack_start(*strings, Gtk::PACK_SHRINK);
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_halign(Gtk::ALIGN_END);
  cancel_.set_label(std::string(l10n::CommonMessages(*catalog).closeAction()));
  save_.set_label(std::string(texts.tuningSave()));
  save_.get_style_context()->add_class("suggested-action");
  cancel_.signal_clicked().connect([this] { close_(); });
  save_.signal_clicked().connect([this] {
    // Copies the input at the moment of the click, so changes made while the save runs don't get
    // into it. The name goes as typed, even when blank.
    CustomTuningDialogResult result{instrument_, name_.get_text(), notes_, editing_};
    // `self` and `result` are parameters and not captures: parameters are copied into the
    // coroutine's frame, whereas captures would sit in this temporary lambda, which is gone once
    // the statement ends.
    lifetime_.spawn(
        [](CustomTuningEditorView* self, CustomTuningDialogResult result) -> core::Task<void> {
          co_await self->tunings_.saveCustomTuningDialog(std::move(result));
          // Reached only when the save has finished; an exception from it skips the close and
          // leaves the dialog open.
          self->close_();
        }(this, std::move(result)),
        "save custom tuning");
  });
  actions->pack_start(cancel_, Gtk::PACK_SHRINK);
  actions->pack_start(save_, Gtk::PACK_SHRINK);
  pack_end(*actions, Gtk::PACK_SHRINK);
  show_all_children();
}

CustomTuningRow::CustomTuningRow(const TuningPreset& tuning, std::function<void()> onTap, std::function<void()> onEdit,
                                 std::function<void()> onDelete)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4) {
  const auto catalog = widgets::catalogOf(*this);
  std::string notes;
  // Joins the notes with single spaces and none in front: 2, 9, 2, 7, 9, 2 becomes "D A D G A D".
  for (int pc : tuning.openNotes) notes += (notes.empty() ? "" : " ") + sharpNoteName(pc);
  const std::string label = tuningDisplayLabel(*catalog, tuning);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* name = Gtk::make_managed<Gtk::Label>(label);
  name->set_xalign(0);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  auto* strings = Gtk::make_managed<Gtk::Label>();
  strings->set_markup("<span alpha=\"70%\">" + Glib::Markup::escape_text(notes) + "</span>");
  strings->set_xalign(0);
  column->pack_start(*name, Gtk::PACK_SHRINK);
  column->pack_start(*strings, Gtk::PACK_SHRINK);
  choose_.add(*column);
  choose_.set_relief(Gtk::RELIEF_NONE);
  widgets::setAccessible(choose_, label + ", " + notes);
  choose_.signal_clicked().connect([onTap] { onTap(); });
  tuningIconButton(edit_, "document-edit-symbolic", std::string(l10n::BandStartMessages(*catalog).editTuningAction()));
  tuningIconButton(delete_, "user-trash-symbolic", std::string(l10n::CommonMessages(*catalog).deleteAction()));
  edit_.signal_clicked().connect([onEdit] { onEdit(); });
  delete_.signal_clicked().connect([onDelete] { onDelete(); });
  pack_start(choose_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(edit_, Gtk::PACK_SHRINK);
  pack_start(delete_, Gtk::PACK_SHRINK);
}

CustomTuningsView::CustomTuningsView(core::Container& services, ChordInstrument instrument,
                                     std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      services_(services),
      tunings_(services.get<CustomTuningsNotifier>()),
      instrument_(instrument),
      close_(std::move(close)),
      list_(Gtk::ORIENTATION_VERTICAL, 2) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordTrainingMessages texts(*catalog);
  set_border_width(12);
  set_size_request(360, -1);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_max_content_height(260);
  scroll->set_propagate_natural_height(true);
  scroll->add(list_);
  empty_.set_text(std::string(texts.tuningNoneYet()));
  empty_.set_margin_top(16);
  empty_.set_margin_bottom(16);
  empty_.get_style_context()->add_class("qzv-muted");
  // Keeps show_all_children() from showing the text; rebuild() alone decides whether it is
  // visible.
  empty_.set_no_show_all(true);
  pack_start(*scroll, Gtk::PACK_SHRINK);
  pack_start(empty_, Gtk::PACK_SHRINK);
  add_.set_label(std::string(texts.tuningAdd()));
  auto* plus = Gtk::make_managed<Gtk::Image>();
  plus->set_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
  add_.set_image(*plus);
  add_.set_always_show_image(true);
  add_.set_relief(Gtk::RELIEF_NONE);
  add_.set_halign(Gtk::ALIGN_START);
  add_.set_margin_top(8);
  add_.signal_clicked().connect(
      [this] { lifetime_.spawn(showCustomTuningEditor(services_, *this, instrument_, std::nullopt), "add custom tuning"); });
  pack_start(add_, Gtk::PACK_SHRINK);
  closeButton_.set_label(std::string(l10n::CommonMessages(*catalog).closeAction()));
  closeButton_.set_halign(Gtk::ALIGN_END);
  closeButton_.signal_clicked().connect([this] { close_(); });
  pack_end(closeButton_, Gtk::PACK_SHRINK);
  // The watch handles later changes; the direct rebuild() call at the end makes the first fill
  // independent of whether watch() calls back at once.
  watch_ = tunings_.holder().watch([this](const std::vector<TuningPreset>&) { rebuild(); });
  show_all_children();
  rebuild();
}

// The handler captures `this`, so it is cut off before the members go; a change reported later
// would call rebuild() on a destroyed view.
CustomTuningsView::~CustomTuningsView() { watch_.disconnect(); }

// Drops all rows and makes new ones from the notifier's list, in its order, for this instrument
// alone. Pointers taken earlier from rows() are invalid afterwards.
void CustomTuningsView::rebuild() {
  widgets::deleteChildren(list_);
  rows_.clear();
  for (const TuningPreset& t : tunings_.tunings()) {
    if (t.instrument != instrument_) continue;
    // The lambdas copy the id or the whole tuning: `t` refers into the notifier's list, which may
    // change long before a button is pressed.
    auto* row = Gtk::make_managed<CustomTuningRow>(
        t,
        [this, id = t.id] {
          // The choice is spawned and not awaited, so the list closes without waiting for it to be
          // stored.
          lifetime_.spawn(services_.get<settings::ChordSelectionNotifier>().setTuning(id),
                          "choose custom tuning");
          close_();
        },
        [this, t] { lifetime_.spawn(showCustomTuningEditor(services_, *this, instrument_, t), "edit custom tuning"); },
        [this, id = t.id] { lifetime_.spawn(tunings_.deleteCustomTuning(id), "delete custom tuning"); });
    rows_.push_back(row);
    list_.pack_start(*row, Gtk::PACK_SHRINK);
  }
  // The rows are made after the constructor's show_all_children(), so they need showing here.
  list_.show_all();
  empty_.set_visible(rows_.empty());
}

core::Task<void> showCustomTuningEditor(core::Container& services, Gtk::Widget& context, ChordInstrument instrument,
                                        std::optional<TuningPreset> editing) {
  const l10n::ChordTrainingMessages texts(*widgets::catalogOf(context));
  // `title` lives in this coroutine's frame, so the reference that showInDialog() takes holds
  // until the await ends.
  const std::string title = editing ? std::string(l10n::BandStartMessages(*widgets::catalogOf(context)).editTuningAction())
                                    : std::string(texts.tuningNewTitle());
  co_await showInDialog(context, title, [&services, instrument, editing](std::function<void()> close) -> Gtk::Widget* {
    return Gtk::make_managed<CustomTuningEditorView>(services, instrument, editing, std::move(close));
  });
}

core::Task<void> showCustomTuningsDialog(core::Container& services, Gtk::Widget& context, ChordInstrument instrument) {
  const std::string title(l10n::ChordTrainingMessages(*widgets::catalogOf(context)).tuningCustomTitle());
  // Choosing a tuning also calls `close`, so the await ends on a choice as well as on the close
  // button.
  co_await showInDialog(context, title, [&services, instrument](std::function<void()> close) -> Gtk::Widget* {
    return Gtk::make_managed<CustomTuningsView>(services, instrument, std::move(close));
  });
}

}  // namespace qzv::chords
