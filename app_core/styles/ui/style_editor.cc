// The style editor and the font family picker.
#include "styles/ui/style_editor.h"

#include <glibmm/markup.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/separator.h>
#include <gtkmm/window.h>

#include <cmath>

#include "core/container.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/fonts_styles.h"
#include "l10n/messages/help_fonts.h"
#include "l10n/messages/song_settings.h"
#include "styles/font_choices.h"
#include "styles/ui/font_browser.h"
#include "widgets/control_rules.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/style_controls.h"
#include "widgets/ui/theme_service.h"

namespace qzv::styles {

using chordpro::SongTextStyle;
using settings::PdfFontChoice;

namespace {

// Builds a panel that edits one text style, and the searchable family list inside it. Edits from
// the controls make a changed copy of `current_` and pass through `commit`, which redraws the
// controls and then hands the result to the caller's callback; scope changes and reset report by
// their own paths. In settings mode the callback receives whole settings, otherwise the bare
// style. Picker and editor both watch the same font-choices notifier, so a change there refreshes
// them. `updating_` keeps the values that `redraw` writes into the controls from being taken as
// user edits.
std::string editorText(std::string_view v) { return std::string(v); }
PdfFontChoicesNotifier& editorChoices() { return core::Container::global().get<PdfFontChoicesNotifier>(); }

// The button shows only an icon, so `name` serves as both its tooltip and its accessible name.
void smallIconButton(Gtk::Button& b, const char* icon, const std::string& name, int size) {
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  b.set_relief(Gtk::RELIEF_NONE);
  b.set_size_request(size, size);
  b.set_tooltip_text(name);
  widgets::setAccessible(b, name);
}

// A caption 38 wide in the small muted text, then the control.
Gtk::Box* fieldRow(const std::string& caption, Gtk::Widget& control) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  auto* label = Gtk::make_managed<Gtk::Label>(caption);
  label->set_size_request(38, -1);
  label->set_xalign(0);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->get_style_context()->add_class("qzv-muted");
  Pango::AttrList attrs;
  auto size = Pango::Attribute::create_attr_size_absolute(11 * PANGO_SCALE);
  attrs.insert(size);
  label->set_attributes(attrs);
  row->pack_start(*label, false, false);
  row->pack_start(control, true, true);
  return row;
}

void markupLabel(Gtk::Label& label, const std::string& markup) { label.set_markup(markup); }

}  // namespace

// ---- the font family picker ----

FontFamilyPicker::FontFamilyPicker(bool monospaceOnly, Select onSelect, std::function<void()> onManager)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      monospaceOnly_(monospaceOnly),
      onSelect_(std::move(onSelect)),
      top_(Gtk::ORIENTATION_HORIZONTAL, 4) {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::FontsStylesMessages fonts(catalog);
  search_.set_placeholder_text(editorText(fonts.fontListFilterHint()));
  search_.set_tooltip_text(editorText(fonts.fontListFilterHint()));
  search_.set_size_request(-1, 28);
  widgets::setAccessible(search_, editorText(fonts.fontListFilterHint()));
  search_.signal_changed().connect([this] { rebuild(); });
  smallIconButton(manager_, "font-x-generic-symbolic", editorText(fonts.browseFontsTooltip()), 28);
  manager_.signal_clicked().connect(std::move(onManager));
  top_.pack_start(search_, true, true);
  top_.pack_start(manager_, false, false);
  pack_start(top_, false, false);
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  list_.set_activate_on_single_click(true);
  widgets::setAccessible(list_, editorText(l10n::FontsStylesMessages(catalog).sectionFontLabel()));
  // Rows are appended in the order of `shown_`, so a row's index is also the index of its choice.
  // The callback gets a reference into `shown_`, which `rebuild` replaces; a receiver that
  // triggers a rebuild must copy what it needs first.
  list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    const int index = row->get_index();
    if (index >= 0 && index < static_cast<int>(shown_.size()) && onSelect_) onSelect_(shown_[index]);
  });
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_size_request(-1, 132);
  scroller_.set_shadow_type(Gtk::SHADOW_IN);
  scroller_.add(list_);
  empty_.set_text(editorText(l10n::BandSongViewMessages(catalog).noFontsFound()));
  empty_.get_style_context()->add_class("qzv-muted");
  // The same height as the scroller, so the panel keeps its size when a search switches between
  // the list and this message.
  empty_.set_size_request(-1, 132);
  // Keeps a `show_all` on a parent from revealing the message beside the list; `rebuild` alone
  // decides which of the two is visible.
  empty_.set_no_show_all(true);
  pack_start(scroller_, false, false);
  pack_start(empty_, false, false);
  choices_ = editorChoices().watch([this](const auto&) { rebuild(); });
  rebuild();
}

// The watch handler captures `this`, so it has to be cut before the widget goes; otherwise a later
// change of the choices would call into a destroyed picker.
FontFamilyPicker::~FontFamilyPicker() { choices_.disconnect(); }

// Changes the marked row without calling `onSelect_`, which is why the editor can call this from
// `redraw` without starting another edit.
void FontFamilyPicker::setFamily(const std::optional<std::string>& family) {
  family_ = family;
  rebuild();
}

std::vector<std::string> FontFamilyPicker::shownFamilies() const {
  std::vector<std::string> out;
  for (const auto& c : shown_) out.push_back(c.family);
  return out;
}

// Selects by name along the same callback as a click. Only families that pass the current search
// are found; for others it returns false and calls nothing. It returns straight after the callback
// because that may have rebuilt `shown_`, the vector being looped over.
bool FontFamilyPicker::choose(const std::string& family) {
  for (const auto& c : shown_) {
    if (c.family == family) {
      if (onSelect_) onSelect_(c);
      return true;
    }
  }
  return false;
}

// Recreates all rows from the notifier's state, the search text and `family_`. It runs on each
// search change, on `setFamily` and when the choices change, so pointers to rows must not be kept
// across those calls.
void FontFamilyPicker::rebuild() {
  const auto& catalog = *widgets::catalogOf(*this);
  const std::string systemDefault = editorText(l10n::BandSongViewMessages(catalog).systemDefaultFont());
  const auto offered = fontChoicesForEditor(editorChoices().state(), monospaceOnly_);
  // Looked up in the full offer, before the filter, so typing a search does not change which
  // family counts as selected. With no match `selected_` is empty, which is also the family value
  // of the system default entry.
  const auto selected = selectedFontChoice(offered, family_);
  selected_ = selected ? selected->family : std::string();
  shown_ = filterFontChoices(offered, search_.get_text().raw(), systemDefault);
  widgets::deleteChildren(list_);
  const auto primary = widgets::themeOf(*this).scheme.primary;
  for (const auto& c : shown_) {
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    auto* label = Gtk::make_managed<Gtk::Label>();
    const std::string shownLabel = fontChoiceDisplayLabel(c, systemDefault);
    const bool isSelected = c.family == selected_;
    std::string markup = "<span size=\"11pt\" weight=\"" + std::string(isSelected ? "600" : "400") + "\"";
    // Each name is drawn in its own font. The system default has an empty family, so the attribute
    // is left out and the label's inherited font applies. Names are escaped because a family such
    // as "A & B" would otherwise make the markup invalid.
    if (!c.family.empty()) markup += " font_family=\"" + Glib::Markup::escape_text(c.family).raw() + "\"";
    markup += ">" + Glib::Markup::escape_text(shownLabel).raw() + "</span>";
    markupLabel(*label, markup);
    label->set_xalign(0);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_margin_start(6);
    label->set_margin_top(2);
    label->set_margin_bottom(2);
    row->add(*label);
    if (isSelected) {
      // The primary colour at 22 % behind the selected family.
      char css[96];
      // The shifts take red, green and blue out of the packed colour: 0xFF3366CC gives
      // rgba(51,102,204,0.22). With three-digit channels the text is 49 characters long, well
      // within the buffer.
      std::snprintf(css, sizeof css, "row { background-color: rgba(%u,%u,%u,0.22); }", (primary >> 16) & 0xFFu,
                    (primary >> 8) & 0xFFu, primary & 0xFFu);
      auto provider = Gtk::CssProvider::create();
      provider->load_from_data(css);
      row->get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    widgets::setAccessible(*row, shownLabel, ATK_ROLE_LIST_ITEM);
    list_.append(*row);
  }
  list_.show_all();
  scroller_.set_visible(!shown_.empty());
  empty_.set_visible(shown_.empty());
}

// ---- the editor ----

StyleEditor::StyleEditor(StyleEditorOptions options, std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), options_(std::move(options)), closePanel_(std::move(close)) {
  set_name("style-editor");
  set_border_width(10);
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::FontsStylesMessages fonts(catalog);
  l10n::HelpFontsMessages help(catalog);
  // `initialMerged_` keeps the style as it was on opening; `report` passes it along with the
  // edited one, and `reset` returns to it. Settings mode without settings falls back to the plain
  // style for display.
  if (options_.settingsMode && options_.settings) {
    initialMerged_ = widgets::combinedSectionStyle(*options_.settings);
    current_ = initialMerged_;
  } else {
    current_ = options_.style;
  }

  // Header.
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  auto* title = Gtk::make_managed<Gtk::Label>();
  title->set_markup("<span weight=\"600\">" + Glib::Markup::escape_text(options_.title).raw() + "</span>");
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  smallIconButton(close_, "window-close-symbolic", editorText(fonts.closeStylePopupTooltip()), 20);
  close_.signal_clicked().connect([this] {
    if (closePanel_) closePanel_();
  });
  header->pack_start(*title, true, true);
  header->pack_end(close_, false, false);
  pack_start(*header, false, false);
  pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);

  // Scope.
  if (options_.settingsMode) {
    auto* chips = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    chips->set_homogeneous(true);
    chips->set_tooltip_text(editorText(help.fontAttributeAllSectionsNote()));
    for (auto [chip, scope, label] : {std::tuple{&allChip_, DisplayStyleScope::allStyles, fonts.styleScopeAllStyles()},
                                      std::tuple{&bodyChip_, DisplayStyleScope::bodyOnly, fonts.styleScopeBodyOnly()}}) {
      chip->set_label(editorText(label));
      chip->set_size_request(-1, 24);
      if (auto* text = dynamic_cast<Gtk::Label*>(chip->get_child())) text->set_ellipsize(Pango::ELLIPSIZE_END);
      // The handler sets its own scope whatever state the chip has just taken. Clicking the chip
      // that is already on switches it off for a moment, then `redraw` switches it on again, so
      // the pair acts like radio buttons with exactly one active.
      chip->signal_toggled().connect([this, scope = scope] {
        if (!updating_) setStyleScope(scope);
      });
      chips->pack_start(*chip, true, true);
    }
    pack_start(*chips, false, false);
  }

  // Font.
  picker_ = Gtk::make_managed<FontFamilyPicker>(
      options_.monospaceOnly,
      [this](const PdfFontChoice& choice) {
        // `choice` refers into the picker's list, which `commit` causes to be rebuilt, so the
        // family is copied into `next` beforehand. An empty family, the system default, is stored
        // as no family at all.
        SongTextStyle next = current_;
        if (choice.family.empty()) next.fontFamily.reset();
        else next.fontFamily = choice.family;
        commit(std::move(next));
      },
      [this] { lifetime_.spawn(browseFonts(), "font browser", "ui"); });
  pack_start(*fieldRow(editorText(fonts.sectionFontLabel()), *picker_), false, false);

  // Size, bold, italic, colour.
  auto* sizeLine = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 2);
  smallIconButton(decrease_, "list-remove-symbolic", editorText(fonts.fontSizeDecrease()), 20);
  smallIconButton(increase_, "list-add-symbolic", editorText(fonts.fontSizeIncrease()), 20);
  decrease_.signal_clicked().connect([this] {
    // At the lower limit the clamp returns the limit itself, so a further click changes nothing
    // but still goes through `commit` and reports.
    commit(current_.copyWith({.fontSize = std::clamp(current_.fontSize - 1, kStyleEditorMinFontSize, kStyleEditorMaxFontSize)}));
  });
  increase_.signal_clicked().connect([this] {
    commit(current_.copyWith({.fontSize = std::clamp(current_.fontSize + 1, kStyleEditorMinFontSize, kStyleEditorMaxFontSize)}));
  });
  size_.set_width_chars(3);
  size_.set_max_width_chars(3);
  size_.set_alignment(0.5);
  size_.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
  size_.set_tooltip_text(editorText(fonts.fontSizeFieldTooltip()));
  widgets::setAccessible(size_, editorText(fonts.fontSizeFieldTooltip()));
  size_.signal_activate().connect([this] {
    commitFontSizeText();
    // Dropping the focus also fires the focus-out handler, which runs `commitFontSizeText` a
    // second time; when the text reads back as the current size, that run only redraws.
    if (auto* top = dynamic_cast<Gtk::Window*>(get_toplevel())) top->unset_focus();
  });
  // Selects the whole number on entry so that typing replaces it. Returning false lets the event
  // go on to other handlers.
  size_.signal_focus_in_event().connect([this](GdkEventFocus*) {
    size_.select_region(0, -1);
    return false;
  });
  // Takes over a typed size when the user leaves the field without pressing Enter.
  size_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    commitFontSizeText();
    return false;
  });
  bold_.set_label("B");
  if (auto* glyph = dynamic_cast<Gtk::Label*>(bold_.get_child())) glyph->set_markup("<b>B</b>");
  italic_.set_label("I");
  if (auto* glyph = dynamic_cast<Gtk::Label*>(italic_.get_child())) glyph->set_markup("<i>I</i>");
  for (auto* toggle : {&bold_, &italic_}) {
    toggle->set_relief(Gtk::RELIEF_NONE);
    toggle->set_size_request(22, 20);
  }
  bold_.signal_toggled().connect([this] {
    // Flips the stored value rather than reading the button. The two agree while the button is
    // usable, because `redraw` shows the stored value whenever the family has that face and
    // disables the button when it does not.
    if (!updating_) commit(current_.copyWith({.bold = !current_.bold}));
  });
  italic_.signal_toggled().connect([this] {
    if (!updating_) commit(current_.copyWith({.italic = !current_.italic}));
  });
  sizeLine->pack_start(decrease_, false, false);
  sizeLine->pack_start(size_, false, false);
  sizeLine->pack_start(increase_, false, false);
  sizeLine->pack_start(bold_, false, false);
  if (options_.showItalic) sizeLine->pack_start(italic_, false, false);
  if (options_.showColor) {
    swatch_ = Gtk::make_managed<ColorSwatchButton>(0, editorText(fonts.sectionTextColourTooltip()));
    swatch_->signal_clicked().connect([this] { lifetime_.spawn(pickColor(), "text colour", "ui"); });
    sizeLine->pack_start(*swatch_, false, false);
  }
  pack_start(*fieldRow(editorText(l10n::SongSettingsMessages(catalog).sizeLabel()), *sizeLine), false, false);

  // Line height.
  if (options_.showLineHeight) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    lineHeight_ = Gtk::make_managed<Gtk::Scale>(Gtk::Adjustment::create(1.0, 0.1, 1.5, 0.05, 0.05, 0));
    lineHeight_->set_draw_value(false);
    lineHeight_->set_digits(2);
    lineHeight_->set_tooltip_text(editorText(fonts.sectionLineSpacingTooltip()));
    widgets::setAccessible(*lineHeight_, editorText(help.lineSpacingLabel()));
    lineHeight_->signal_value_changed().connect([this] {
      if (updating_) return;
      // Dragging yields values between the steps, which are snapped here: 0.83 / 0.05 is 16.6,
      // rounds to 17 and gives 0.85. The redraw in `commit` then moves the slider to the snapped
      // value, with `updating_` stopping a second commit.
      const double v = std::round(lineHeight_->get_value() / 0.05) * 0.05;  // 28 steps of 0.05
      commit(current_.copyWith({.lineHeight = v}));
    });
    percent_.set_size_request(34, -1);
    percent_.set_xalign(1);
    line->pack_start(*lineHeight_, true, true);
    line->pack_start(percent_, false, false);
    auto* row = fieldRow(editorText(help.lineSpacingLabel()), *line);
    row->set_tooltip_text(editorText(fonts.sectionLineSpacingTooltip()));
    pack_start(*row, false, false);
  }

  // Footer.
  reset_.set_label(editorText(help.fontAttributesResetButton()));
  reset_.set_relief(Gtk::RELIEF_NONE);
  reset_.set_halign(Gtk::ALIGN_END);
  reset_.set_size_request(66, 22);
  reset_.set_tooltip_text(editorText(fonts.restoreStylePopupValues()));
  reset_.signal_clicked().connect([this] { reset(); });
  pack_start(reset_, false, false);

  // The handler calls only `redraw`, which leaves the size field alone, so a change of the font
  // choices does not overwrite a number that is being typed.
  choices_ = editorChoices().watch([this](const auto&) { redraw(); });
  syncFontSizeText();
  // Comes last because `redraw` uses `picker_` without a null check and fills the optional swatch
  // and slider only if they have been created.
  redraw();
}

// Ends the watch whose handler captures `this`, before the controls it redraws are destroyed.
StyleEditor::~StyleEditor() { choices_.disconnect(); }

// Returns null outside settings mode, where the chips are never set up or packed.
Gtk::ToggleButton* StyleEditor::scopeChip(DisplayStyleScope scope) {
  if (!options_.settingsMode) return nullptr;
  return scope == DisplayStyleScope::allStyles ? &allChip_ : &bodyChip_;
}

// In settings mode the edit is applied to `options_.settings`, which stays as it was passed in,
// and not to the result of the previous report. Successive edits therefore do not pile up, and
// switching the scope works the outcome out afresh from the same starting point. With no matching
// callback nothing is sent.
void StyleEditor::report() {
  if (options_.settingsMode) {
    if (options_.settings && options_.onSettings) {
      options_.onSettings(applyStyleEdit(*options_.settings, initialMerged_, current_, scope_));
    }
  } else if (options_.onStyle) {
    options_.onStyle(current_);
  }
}

// `current_` is replaced first because `redraw`, `report` and `syncFontSizeText` all read it.
void StyleEditor::commit(SongTextStyle style) {
  current_ = std::move(style);
  redraw();
  report();
  syncFontSizeText();
}

void StyleEditor::syncFontSizeText() {
  const std::string text = styleEditorSizeText(current_.fontSize);
  // Writes only on a difference, so an edit that leaves the size alone does not disturb the cursor
  // or selection in the field.
  if (size_.get_text() != text) size_.set_text(text);
}

// The field is rewritten from the parsed value, so it shows the editor's own form of the number
// rather than the raw typing. The current size goes in as the second argument for the parser to
// use. An unchanged size redraws without reporting, so merely passing through the field sends no
// edit.
void StyleEditor::commitFontSizeText() {
  const double value = styleEditorSizeFromText(size_.get_text().raw(), current_.fontSize);
  size_.set_text(styleEditorSizeText(value));
  if (value != current_.fontSize) commit(current_.copyWith({.fontSize = value}));
  else redraw();
}

// Reports even though the style is unchanged, since the same style gives different settings under
// another scope.
void StyleEditor::setStyleScope(DisplayStyleScope scope) {
  scope_ = scope;
  redraw();
  report();
}

// Sends the settings or style from the time of opening straight back, without passing through
// `applyStyleEdit`. The chosen scope is kept.
void StyleEditor::reset() {
  if (options_.settingsMode) {
    current_ = initialMerged_;
    if (options_.settings && options_.onSettings) options_.onSettings(*options_.settings);
  } else {
    current_ = options_.style;
    if (options_.onStyle) options_.onStyle(current_);
  }
  redraw();
  syncFontSizeText();
}

void StyleEditor::applyPickedColor(std::optional<core::Argb> picked) {
  if (!picked) return;
  // A fully transparent pick means no colour of its own: 0x00FFFFFF clears the stored colour,
  // while 0xFFFFFFFF stores white. An empty result leaves the style untouched.
  if (core::alphaOf(*picked) == 0) commit(current_.copyWith({.clearColor = true}));
  else commit(current_.copyWith({.color = *picked}));
}

void StyleEditor::applyBrowsedFamily(const std::optional<std::string>& family) {
  // No family came back from the browser, so the current one stays and nothing is reported.
  if (!family) return;
  commit(current_.copyWith({.fontFamily = *family}));
}

core::Task<void> StyleEditor::pickColor() {
  // A style without a colour starts the picker at the theme's text colour, the same one the swatch
  // shows for it.
  const core::Argb initial = current_.color.value_or(widgets::themeOf(*this).scheme.onSurface);
  applyPickedColor(co_await widgets::pickPaletteColor(*this, initial, paletteColorPickerTexts(*this)));
}

core::Task<void> StyleEditor::browseFonts() { applyBrowsedFamily(co_await showFontBrowserDialog(*this)); }

void StyleEditor::redraw() {
  // Setting a toggle, a chip or the slider below emits the same signals as a user's action; the
  // handlers return early while this flag is up. It must be lowered on every way out, or later
  // clicks would be ignored.
  updating_ = true;
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::FontsStylesMessages fonts(catalog);
  picker_->setFamily(current_.fontFamily);
  const PdfFontChoice& choice = findPdfFontChoice(editorChoices().state(), current_.fontFamily);
  const std::string label = choice.family.empty()
                                ? editorText(l10n::BandSongViewMessages(catalog).systemDefaultFont())
                                : choice.label;
  // A toggle is offered only where the family has that face; it shows on only then.
  const auto offer = [](Gtk::ToggleButton& toggle, bool hasFace, bool on, const std::string& tip) {
    toggle.set_sensitive(hasFace);
    toggle.set_opacity(hasFace ? 1.0 : 0.4);
    // A bold style in a family without a bold file shows the toggle off and greyed, but
    // `current_.bold` stays set, so switching to a family that has the face shows it on again.
    toggle.set_active(on && hasFace);
    toggle.set_tooltip_text(tip);
    widgets::setAccessible(toggle, tip);
  };
  const bool hasBold = !choice.boldFile.empty(), hasItalic = !choice.italicFile.empty();
  offer(bold_, hasBold, current_.bold,
        hasBold ? editorText(fonts.sectionToggleBold()) : fonts.fontNoBoldWeight(label));
  offer(italic_, hasItalic, current_.italic,
        hasItalic ? editorText(fonts.sectionToggleItalic()) : fonts.fontNoItalicCut(label));
  if (swatch_) swatch_->setColor(current_.color.value_or(widgets::themeOf(*this).scheme.onSurface));
  if (lineHeight_) {
    // Only the slider is limited to its range. A stored line height of 1.8 puts it at 1.5 while
    // the label still gets 180, and the stored value stays until the user moves the slider.
    const double shown = std::clamp(current_.lineHeight, 0.1, 1.5);
    lineHeight_->set_value(shown);
    percent_.set_text(fonts.sectionLineSpacingValue(static_cast<int>(std::lround(current_.lineHeight * 100))));
  }
  if (options_.settingsMode) {
    allChip_.set_active(scope_ == DisplayStyleScope::allStyles);
    bodyChip_.set_active(scope_ == DisplayStyleScope::bodyOnly);
  }
  updating_ = false;
}

// `placement` is filled before `options` is moved into the factory, as the moved-from object must
// not be read afterwards. The factory hands the editor its own copy of the options together with
// the function that closes the popover.
core::Task<void> showStyleEditor(Gtk::Widget& anchor, StyleEditorOptions options) {
  widgets::PopoverOptions placement;
  placement.lineHeightRow = options.showLineHeight;
  placement.allSections = options.settingsMode;
  co_await widgets::showAnchoredPopover(anchor, placement, [options = std::move(options)](std::function<void()> close) {
    return std::make_unique<StyleEditor>(options, std::move(close));
  });
}

}  // namespace qzv::styles
