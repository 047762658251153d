// The chord screens' small shared controls.
#include "chords/ui/chord_picker_controls.h"

#include <gtkmm/image.h>

#include <algorithm>
#include <cstdio>

#include "chordpro/music/chord_theory.h"
#include "chords/ui/diagram_views.h"
#include "l10n/messages/chord_training.h"
#include "widgets/color_input.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/theme_service.h"

namespace qzv::chords {

namespace {

// A fixed colour, the same in every theme, while the colour of a wrong answer comes from the
// scheme's error colour.
constexpr core::Argb kCorrectGreen = 0xFF4CAF50;

std::string hex(core::Argb c) { return widgets::formatHexColor(c); }

// One style sheet per control, replaced as its look changes; GTK moves the colours over the
// sheet's transition.
void applyCss(Gtk::Widget& widget, Glib::RefPtr<Gtk::CssProvider>& css, const std::string& text) {
  // The provider is attached once and kept in the caller's member; later calls replace its text,
  // so old rules do not pile up. Its priority is one above the application's style sheets, so
  // these rules win over them. A provider added to a widget's style context does not reach its
  // children, which is why callers add the same provider to their labels too.
  if (!css) {
    css = Gtk::CssProvider::create();
    widget.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  css->load_from_data(text);
}

Gtk::Image* iconImage(const char* name, int size) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(size);
  return image;
}

// Pango counts the size attribute in 1024ths, so 11 becomes size="11264". The text is escaped, but
// the attributes go in as they are: they must be valid markup and begin with a space, as in
// mutedTextAttribute().
std::string sized(double px, const std::string& text, const std::string& attributes = {}) {
  return "<span size=\"" + std::to_string(static_cast<int>(px * PANGO_SCALE)) + "\"" + attributes + ">" +
         Glib::Markup::escape_text(text) + "</span>";
}

// The border is 2px once the answer is revealed and 1px before, so the state shows in its
// thickness as well as its colour.
std::string answerOutline(AnswerState state, const settings::ColorScheme& scheme) {
  switch (state) {
    case AnswerState::correct: return "2px solid " + hex(kCorrectGreen);
    case AnswerState::wrong: return "2px solid " + hex(scheme.error);
    case AnswerState::notRevealed: break;
  }
  return "1px solid " + hex(scheme.outline);
}

// Puts the result into words, since a screen reader does not convey the colour of the border. An
// answer that is not revealed yet is read as its plain name and gives nothing away.
std::string answerSpoken(const std::string& name, AnswerState state, const l10n::ChordTrainingMessages& t) {
  switch (state) {
    case AnswerState::correct: return name + ", " + std::string(t.chordQuizCorrect());
    case AnswerState::wrong: return name + ", " + std::string(t.chordQuizWrong());
    case AnswerState::notRevealed: break;
  }
  return name;
}

}  // namespace

std::string chordChoiceName(const std::string& root, const std::string& quality) {
  return chordpro::chordSuffixForQuality(root, quality);
}

// ---- option chips

OptionChip::OptionChip(const std::string& label, bool selected, std::function<void()> onTap)
    : selected_(selected), onTap_(std::move(onTap)) {
  set_relief(Gtk::RELIEF_NONE);
  label_.set_text(label);
  add(label_);
  // The widget is a plain button, so the toggle role is set by hand; restyle() reports the
  // matching checked state.
  widgets::setAccessible(*this, label, ATK_ROLE_TOGGLE_BUTTON);
  restyle();
}

// The early return avoids reloading the style sheet and announcing a state that did not change.
void OptionChip::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  restyle();
}

// A tap only reports to the owner. The chip's look changes when the owner answers with
// setSelected().
void OptionChip::on_clicked() {
  if (onTap_) onTap_();
}

// Rewrites the whole style sheet from the current theme and selection. The colours are read at
// this moment, so a theme change shows after the next restyle.
void OptionChip::restyle() {
  const auto& scheme = widgets::themeOf(*this).scheme;
  applyCss(*this, css_,
           "button { border-radius: 999px; padding: 3px 8px; min-height: 0; min-width: 0; border: none; "
           "box-shadow: none; transition: 200ms ease-out; background-image: none; background-color: " +
               (selected_ ? hex(scheme.primary) : std::string("transparent")) +
               "; } label { font-size: 11px; font-weight: " + (selected_ ? "600" : "400") +
               "; color: " + hex(selected_ ? scheme.onPrimary : scheme.onSurfaceVariant) + "; }");
  // The label needs the provider on its own style context, or its size, weight and colour rules
  // would not apply.
  label_.get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  if (auto* atk = get_accessible() ? get_accessible()->gobj() : nullptr) {
    atk_object_notify_state_change(atk, ATK_STATE_CHECKED, selected_);
  }
}

// Returns a ready attribute, with its leading space, to pass to Pango markup. The result is 21
// characters long plus the end mark, so the 32-byte buffer holds it. The alpha of the colour is
// dropped.
std::string mutedTextAttribute() {
  const core::Argb c = widgets::mutedSchemeColor(widgets::themeService().current());
  char attribute[32];
  std::snprintf(attribute, sizeof attribute, " foreground=\"#%02X%02X%02X\"", core::redOf(c), core::greenOf(c), core::blueOf(c));
  return attribute;
}

OptionChipRow::OptionChipRow(std::vector<std::pair<std::string, std::string>> options, std::string current,
                             std::function<void(const std::string&)> onChange)
    : options_(std::move(options)), current_(std::move(current)), onChange_(std::move(onChange)) {
  set_selection_mode(Gtk::SELECTION_NONE);
  set_row_spacing(6);
  set_column_spacing(6);
  set_homogeneous(false);
  // The limit is the number of options, so they stay on one line where the width allows it; an
  // empty list still asks for one per line, not zero.
  set_max_children_per_line(static_cast<guint>(std::max<std::size_t>(options_.size(), 1)));
  for (const auto& [value, label] : options_) {
    // The value is copied into the callback, because the loop's name for it is a structured
    // binding that ends with each pass. Tapping the current option does nothing. Another one is
    // reported through onChange_, while current_ stays as it is until the owner calls
    // setCurrent().
    auto* chip = Gtk::make_managed<OptionChip>(label, value == current_, [this, value = value] {
      if (value == current_) return;
      if (onChange_) onChange_(value);
    });
    add(*chip);
    chips_.push_back(chip);
  }
}

void OptionChipRow::setCurrent(const std::string& value) {
  current_ = value;
  // Relies on chips_ and options_ having the same order and length, which the constructor ensures.
  // A value that matches no option leaves every chip unselected.
  for (std::size_t i = 0; i < chips_.size(); ++i) chips_[i]->setSelected(options_[i].first == value);
}

// ---- chord choice tiles and note chips

ChordChoiceTile::ChordChoiceTile(const std::string& root, const std::string& quality, const std::string& secondLine,
                                 chordpro::ChordNotation notation, bool selected, std::function<void()> onTap)
    : column_(Gtk::ORIENTATION_VERTICAL, 0), selected_(selected) {
  set_relief(Gtk::RELIEF_NONE);
  // The root and quality are first joined into a chord name, which is then written in the chosen
  // notation; the label and the spoken name both use this result.
  const std::string name = chordpro::formatChordForNotation(chordChoiceName(root, quality), notation);
  name_.set_text(name);
  name_.get_style_context()->add_class("qzv-choice-name");
  column_.pack_start(name_, Gtk::PACK_SHRINK);
  // Without a second line its label is not packed, so the tile takes the height of the name alone,
  // and the spoken name has no trailing comma.
  if (!secondLine.empty()) {
    second_.set_text(secondLine);
    second_.get_style_context()->add_class("qzv-choice-second");
    column_.pack_start(second_, Gtk::PACK_SHRINK);
  }
  add(column_);
  widgets::setAccessible(*this, secondLine.empty() ? name : name + ", " + secondLine, ATK_ROLE_TOGGLE_BUTTON);
  if (onTap) signal_clicked().connect(std::move(onTap));
  restyle();
}

void ChordChoiceTile::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  restyle();
}

void ChordChoiceTile::restyle() {
  const auto& scheme = widgets::themeOf(*this).scheme;
  const std::string ink = hex(selected_ ? scheme.onPrimary : scheme.onSurface);
  const std::string second = hex(selected_ ? scheme.onPrimary : scheme.onSurfaceVariant);
  // One sheet serves the button and both labels; the class names set in the constructor tell the
  // labels apart. A selected tile uses the same ink for both lines and sets the second back with
  // an opacity of 0.85.
  applyCss(*this, css_,
           "button { border-radius: 10px; border: none; box-shadow: none; background-image: none; "
           "transition: 200ms ease-out; background-color: " +
               hex(selected_ ? scheme.primary : scheme.surfaceContainer) +
               "; } .qzv-choice-name { font-size: 13px; font-weight: 600; color: " + ink +
               "; } .qzv-choice-second { font-size: 9px; color: " + second + "; opacity: " +
               (selected_ ? "0.85" : "1") + "; }");
  for (Gtk::Label* label : {&name_, &second_}) {
    label->get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  if (auto* atk = get_accessible() ? get_accessible()->gobj() : nullptr) {
    atk_object_notify_state_change(atk, ATK_STATE_CHECKED, selected_);
  }
}

ChordNoteChips::ChordNoteChips() {
  set_selection_mode(Gtk::SELECTION_NONE);
  set_halign(Gtk::ALIGN_CENTER);
  set_column_spacing(6);
  set_row_spacing(6);
  set_homogeneous(false);
}

ChordNoteChips::ChordNoteChips(const std::vector<std::string>& names, core::Argb chipColor) : ChordNoteChips() {
  setNotes(names, chipColor);
}

// Replaces all the chips. They share one provider, so loading its text once colours them all, and
// a later call reuses it with the new colour.
void ChordNoteChips::setNotes(const std::vector<std::string>& names, core::Argb chipColor) {
  widgets::deleteChildren(*this);
  if (!css_) css_ = Gtk::CssProvider::create();
  // The text on a chip: black on a light colour, white on a dark one.
  const bool light = core::alphaOf(chipColor) > 0 && (core::redOf(chipColor) * 299 + core::greenOf(chipColor) * 587 +
                                                       core::blueOf(chipColor) * 114) / 1000 > 140;
  // The weighted brightness runs from 0 to 255 and must exceed 140 for black text. For 0xFF4CAF50
  // it is (76*299 + 175*587 + 80*114) / 1000, about 134, so the text is white. A fully transparent
  // colour also gets white text.
  css_->load_from_data("label { border-radius: 999px; padding: 2px 8px; font-size: 12px; background-color: " +
                       hex(chipColor) + "; color: " + hex(light ? 0xFF000000 : 0xFFFFFFFF) + "; }");
  set_max_children_per_line(static_cast<guint>(std::max<std::size_t>(names.size(), 1)));
  for (const std::string& name : names) {
    auto* chip = Gtk::make_managed<Gtk::Label>(name);
    chip->get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    add(*chip);
  }
  // New widgets start hidden in GTK, so the chips just added would stay invisible without this.
  show_all_children();
}

std::vector<std::string> ChordNoteChips::shownNames() const {
  std::vector<std::string> names;
  for (const Gtk::Widget* child : get_children()) {
    // The flow box wraps each label it is given in a FlowBoxChild, so the label has to be taken
    // out of that wrapper.
    if (const auto* flow = dynamic_cast<const Gtk::FlowBoxChild*>(child)) {
      if (const auto* label = dynamic_cast<const Gtk::Label*>(flow->get_child())) names.push_back(label->get_text());
    }
  }
  return names;
}

// ---- quiz controls

ModeCard::ModeCard(const std::string& icon, const std::string& title, const std::string& subtitle,
                   std::function<void()> onTap) {
  get_style_context()->add_class("qzv-mode-card");
  set_margin_top(4);
  set_margin_bottom(4);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  row->pack_start(*iconImage(icon.c_str(), 22), Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Label>();
  // Title and subtitle share one label as two lines of markup. Both are escaped, so a character
  // such as & or < shows as text instead of breaking the markup.
  texts->set_markup("<b>" + Glib::Markup::escape_text(title) + "</b>\n" + sized(11, subtitle));
  texts->set_xalign(0);
  texts->set_line_wrap(true);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  row->pack_end(*iconImage("go-next-symbolic", 16), Gtk::PACK_SHRINK);
  add(*row);
  widgets::setAccessible(*this, title, ATK_ROLE_PUSH_BUTTON, subtitle);
  if (onTap) signal_clicked().connect(std::move(onTap));
}

// The look and the spoken name are worked out here from the state passed in. Before the reveal ink
// stays empty, so the label keeps the theme's text colour.
AnswerButton::AnswerButton(const std::string& label, AnswerState state, std::function<void()> onTap) : state_(state) {
  const auto& scheme = widgets::themeOf(*this).scheme;
  auto* text = Gtk::make_managed<Gtk::Label>(label);
  text->set_line_wrap(true);
  add(*text);
  std::string ink;
  if (state == AnswerState::correct) ink = "color: " + hex(kCorrectGreen) + ";";
  if (state == AnswerState::wrong) ink = "color: " + hex(scheme.error) + ";";
  applyCss(*this, css_,
           "button { background-image: none; background-color: transparent; border: " + answerOutline(state, scheme) +
               "; } label { font-size: 15px; " + ink + " }");
  text->get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  widgets::setAccessible(*this, answerSpoken(label, state, l10n::ChordTrainingMessages(*widgets::catalogOf(*this))));
  if (onTap) signal_clicked().connect(std::move(onTap));
}

// Shows the diagram if there is a voicing and the placeholder text otherwise. The caption is
// optional and goes below either of them.
ChordDiagramView::ChordDiagramView(const std::optional<ChordVoicing>& voicing, const std::string& placeholder,
                                   const std::string& tuningId, AnswerState state,
                                   const std::optional<std::string>& caption, std::function<void()> onTap)
    : state_(state) {
  const auto& scheme = widgets::themeOf(*this).scheme;
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->set_border_width(6);
  if (voicing) {
    column->pack_start(*Gtk::make_managed<ChordDiagramBox>(*voicing, tuningId, 100, 128), Gtk::PACK_SHRINK);
    showsDiagram_ = true;
  } else {
    auto* text = Gtk::make_managed<Gtk::Label>();
    text->set_markup(sized(15, placeholder));
    // The same size as the diagram above, so a tile without a voicing lines up with its
    // neighbours.
    text->set_size_request(100, 128);
    text->set_line_wrap(true);
    text->set_justify(Gtk::JUSTIFY_CENTER);
    column->pack_start(*text, Gtk::PACK_SHRINK);
  }
  if (caption) {
    auto* line = Gtk::make_managed<Gtk::Label>();
    line->set_markup(sized(12, *caption, " weight=\"600\""));
    line->set_margin_top(2);
    column->pack_start(*line, Gtk::PACK_SHRINK);
  }
  add(*column);
  applyCss(*this, css_,
           "button { border-radius: 12px; background-image: none; padding: 0; border: " +
               answerOutline(state, scheme) + "; }");
  if (onTap) signal_clicked().connect(std::move(onTap));
}

// ---- check row

CheckRow::CheckRow(const std::string& label, std::optional<bool> value, std::function<void(bool)> onChange)
    : row_(Gtk::ORIENTATION_HORIZONTAL, 0), onChange_(std::move(onChange)) {
  // The event box catches clicks on the label without painting a background of its own.
  set_visible_window(false);
  add_events(Gdk::BUTTON_RELEASE_MASK);
  label_.set_text(label);
  label_.set_margin_start(2);
  label_.set_margin_end(6);
  row_.pack_start(check_, Gtk::PACK_SHRINK);
  row_.pack_start(label_, Gtk::PACK_SHRINK);
  add(row_);
  widgets::setAccessible(check_, label);
  // Set before the handler is connected, so the starting value is not reported as a change.
  setValue(value);
  check_.signal_toggled().connect([this] {
    // set_active() emits the same signal as a user's click. The flag lets setValue() change the
    // tick without calling the owner or entering this handler's work again.
    if (updating_) return;
    const bool now = check_.get_active();
    // The box shows what the owner stores, not what the tick made of it.
    setValue(value_);
    // Called after the tick is put back, so an owner that answers at once with setValue() has the
    // last word. With false stored, a click ticks the box, the tick is taken back, onChange_(true)
    // runs, and setValue(true) ticks it for good.
    if (onChange_) onChange_(now);
  });
}

void CheckRow::setValue(std::optional<bool> value) {
  // A missing value counts as false, so the first tap on such a row asks for true.
  value_ = value.value_or(false);
  updating_ = true;
  check_.set_active(value_);
  updating_ = false;
}

void CheckRow::tap() {
  // Asks for the opposite of the stored value and leaves the box alone; the tick follows when the
  // owner calls setValue().
  if (onChange_) onChange_(!value_);
}

bool CheckRow::on_button_release_event(GdkEventButton* event) {
  // Only the primary button counts. Returning false passes other buttons on to the widgets around
  // the row.
  if (event->button != 1) return false;
  tap();
  return true;
}

// ---- progression chord row

ProgressionChordRow::ProgressionChordRow(ProgressionChordRowInputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2), inputs_(std::move(inputs)) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordTrainingMessages t(*catalog);
  const auto& scheme = widgets::themeOf(*this).scheme;
  set_border_width(2);
  // The provider sits on this row's own style context, so the box rule does not colour the boxes
  // packed inside it.
  applyCss(*this, css_,
           "box { border-radius: 8px; transition: 200ms ease-out; background-color: " +
               hex(inputs_.highlighted ? scheme.primaryContainer : scheme.surfaceContainer) + "; }");
  const auto iconButton = [](Gtk::Button& button, const char* icon, const std::string& name) {
    button.set_image(*iconImage(icon, 16));
    button.set_relief(Gtk::RELIEF_NONE);
    button.set_tooltip_text(name);
    widgets::setAccessible(button, name);
  };
  // The handle: dragged, it moves the chord within its section; its arrow keys move it one place.
  handle_.set_image(*iconImage("list-drag-handle-symbolic", 16));
  handle_.set_relief(Gtk::RELIEF_NONE);
  handle_.set_tooltip_text(std::string(t.progressionMoveChord()));
  // The chord's label is added to the spoken name, so the handles of different rows can be told
  // apart.
  widgets::setAccessible(handle_, std::string(t.progressionMoveChord()) + ": " + inputs_.label);
  const std::vector<Gtk::TargetEntry> targets{Gtk::TargetEntry(kProgressionRowTarget, Gtk::TARGET_SAME_APP)};
  // Dragging starts from the handle alone, which leaves the play button free for clicks, while the
  // whole row accepts a drop. The target is limited to this application.
  handle_.drag_source_set(targets, Gdk::BUTTON1_MASK, Gdk::ACTION_MOVE);
  handle_.signal_drag_begin().connect([](const Glib::RefPtr<Gdk::DragContext>& context) {
    context->set_icon_name("list-drag-handle-symbolic", 0, 0);
  });
  handle_.signal_drag_data_get().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
        // The row hands over its dragData unread; the row it is dropped on passes the same text to
        // its own onDrop.
        data.set(kProgressionRowTarget, inputs_.dragData);
      });
  handle_.signal_key_press_event().connect(
      [this](GdkEventKey* event) {
        // Connected to run before GTK's own key handling, as the false at the end asks. When the
        // chord moves, the result true stops the key there; otherwise it is false and the arrow
        // key can still move the focus.
        if (event->keyval == GDK_KEY_Up || event->keyval == GDK_KEY_KP_Up) return moveByKey(-1);
        if (event->keyval == GDK_KEY_Down || event->keyval == GDK_KEY_KP_Down) return moveByKey(1);
        return false;
      },
      false);
  drag_dest_set(targets, Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_MOVE);
  signal_drag_data_received().connect([this](const Glib::RefPtr<Gdk::DragContext>& context, int, int,
                                             const Gtk::SelectionData& data, guint, guint time) {
    // GTK gives a length of -1 when the data could not be fetched. An empty text has length 0 and
    // is still delivered.
    const bool ok = data.get_length() >= 0;
    if (ok) acceptDrop(data.get_data_as_string());
    context->drag_finish(ok, false, time);
  });
  pack_start(handle_, Gtk::PACK_SHRINK);

  play_.set_relief(Gtk::RELIEF_NONE);
  auto* playRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  playRow->pack_start(*iconImage("audio-volume-high-symbolic", 16), Gtk::PACK_SHRINK);
  auto* name = Gtk::make_managed<Gtk::Label>();
  name->set_markup(sized(15, inputs_.label, " weight=\"600\""));
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  name->set_single_line_mode(true);
  playRow->pack_start(*name, Gtk::PACK_SHRINK);
  play_.add(*playRow);
  widgets::setAccessible(play_, inputs_.label);
  if (inputs_.onPlay) play_.signal_clicked().connect(inputs_.onPlay);
  pack_start(play_, Gtk::PACK_EXPAND_WIDGET);

  iconButton(shorter_, "list-remove-symbolic", "\u2212");
  iconButton(longer_, "list-add-symbolic", "+");
  // The count stays within 1 to 8: at 1 the minus is disabled, at 8 the plus. The handlers test
  // the same limits again.
  shorter_.set_sensitive(inputs_.count > 1);
  longer_.set_sensitive(inputs_.count < 8);
  shorter_.signal_clicked().connect([this] {
    // Reports the wanted count and leaves inputs_.count unchanged, so from 3 a click asks for 2,
    // and so does a second click on the same row.
    if (inputs_.onCount && inputs_.count > 1) inputs_.onCount(inputs_.count - 1);
  });
  longer_.signal_clicked().connect([this] {
    if (inputs_.onCount && inputs_.count < 8) inputs_.onCount(inputs_.count + 1);
  });
  count_.set_markup(sized(11, inputs_.countText));
  iconButton(remove_, "window-close-symbolic", std::string(t.progressionRemoveChord()));
  if (inputs_.onRemove) remove_.signal_clicked().connect(inputs_.onRemove);
  pack_start(shorter_, Gtk::PACK_SHRINK);
  pack_start(count_, Gtk::PACK_SHRINK);
  pack_start(longer_, Gtk::PACK_SHRINK);
  pack_start(remove_, Gtk::PACK_SHRINK);
}

void ProgressionChordRow::acceptDrop(const std::string& data) {
  if (inputs_.onDrop) inputs_.onDrop(data);
}

bool ProgressionChordRow::moveByKey(int direction) {
  const auto& move = direction < 0 ? inputs_.onMoveUp : inputs_.onMoveDown;
  // False when there is no callback or the chord cannot go that way, such as up when canMoveUp is
  // false. The key handler returns this result, so such a key is not swallowed.
  if (!move || !(direction < 0 ? inputs_.canMoveUp : inputs_.canMoveDown)) return false;
  move();
  return true;
}

}  // namespace qzv::chords
