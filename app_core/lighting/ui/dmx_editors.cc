// The fixture, scene and chase editors.
#include "lighting/ui/dmx_editors.h"

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>

#include <cmath>
#include <gtkmm/frame.h>
#include <gtkmm/image.h>
#include <gtkmm/separator.h>

#include "controls/ui/mapping_controls.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_mapping.h"
#include "l10n/messages/dmx_rig.h"
#include "l10n/messages/dmx_settings.h"
#include "l10n/messages/lighting_help.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/theme_service.h"

namespace qzv::lighting {

namespace {

// The pointer from catalogOf is dereferenced unchecked, so it has to yield a catalogue even for an
// editor still inside its constructor, where the first calls with *this are made.
const l10n::AppLocalizations& editorsCatalog(const Gtk::Widget& w) { return *widgets::catalogOf(w); }

// The text goes through markup, so it is escaped first: a channel label such as "R&B" would
// otherwise be parsed as markup and fail to show.
void mutedSmall(Gtk::Label& label, const std::string& text, bool bold = false) {
  label.set_xalign(0);
  label.set_markup(std::string("<small>") + (bold ? "<b>" : "") + Glib::Markup::escape_text(text) +
                   (bold ? "</b>" : "") + "</small>");
  label.get_style_context()->add_class("qzv-muted");
}

void titleLabel(Gtk::Label& label, const std::string& text) {
  label.set_xalign(0);
  label.set_markup("<big><b>" + Glib::Markup::escape_text(text) + "</b></big>");
}

void namedField(Gtk::Entry& entry, const std::string& name) {
  widgets::setAccessible(entry, name);
  entry.set_hexpand(true);
}

// Sets the text without reporting it as an edit; the cursor goes to the end.
void fill(Gtk::Entry& entry, const std::string& text, bool& filling) {
  // Equal text is left alone, so a redraw that brings back the value already in the field does not
  // move the user's cursor.
  if (entry.get_text().raw() == text) return;
  // set_text emits changed before it returns, so raising the flag around the call is enough for
  // handlers that test it. The flag is lowered without regard to its earlier state, so fill must
  // not be called inside a stretch that still needs it raised.
  filling = true;
  entry.set_text(text);
  entry.set_position(-1);
  filling = false;
}

Gtk::Button& textIconButton(Gtk::Button& b, const char* icon, const std::string& label, const std::string& tooltip) {
  b.set_label(label);
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  // GTK hides a button's image when the desktop setting for button images is off; this keeps the
  // icon beside the label regardless.
  b.set_always_show_image(true);
  b.set_tooltip_text(tooltip);
  widgets::setAccessible(b, label, std::nullopt, tooltip);
  return b;
}

// A button of an editor's toolbar: the icon beside the label while both fit, the hint as tooltip.
widgets::LabelledToolbarButton* toolbarButton(const char* icon, const std::string& label, const std::string& tooltip,
                                              std::function<void()> action) {
  // The button is managed: the container it is packed into owns it, and the editors keep a plain
  // pointer that they must not delete.
  auto* b = Gtk::make_managed<widgets::LabelledToolbarButton>(label, icon, std::move(action));
  b->set_tooltip_text(tooltip);
  widgets::setAccessible(*b, label, std::nullopt, tooltip);
  return b;
}

std::string optionalText(const std::optional<std::string>& text) { return text.value_or(""); }
// The inverse of optionalText for optional columns: an emptied field is stored as null and not as
// "", and null is shown as an empty field again.
std::optional<std::string> textOrNull(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// Reads a list that has no value as an empty one, so callers treat "nothing loaded" and "no rows"
// alike. The result is a copy, which a caller can walk without holding on to the library's state.
template <class T>
std::vector<T> contents(const DmxList<T>& list) {
  return list ? *list : std::vector<T>{};
}

// The provider is added to this widget's own style context and not to the screen, so neighbouring
// sliders can have different colours. The colour is pasted into the CSS as it is and must be valid
// there, for example "#D32F2F".
void tint(Gtk::Widget& widget, const std::string& colour) {
  auto css = Gtk::CssProvider::create();
  css->load_from_data("highlight, trough highlight { background-color: " + colour + "; border-color: " + colour + "; }");
  widget.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

// ---- Shared ----

ThemedStyle::ThemedStyle(std::vector<Gtk::Widget*> widgets, Build build)
    : build_(std::move(build)), css_(Gtk::CssProvider::create()) {
  // The widgets share one provider, so a single reload in refresh() restyles them together.
  for (auto* w : widgets) w->get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  theme_ = widgets::themeService().signalChanged().connect([this] { refresh(); });
  // The signal reports later theme changes only; this first call loads the CSS for the theme in
  // force now.
  refresh();
}

// The handler captures this, so it must be cut before the object goes, or the next theme change
// would call into freed memory.
ThemedStyle::~ThemedStyle() { theme_.disconnect(); }

// Builds the CSS for the current theme and reloads the provider only if the text differs from what
// was loaded last, so a theme change that leaves these colours alone causes no restyling.
void ThemedStyle::refresh() {
  std::string css = build_(widgets::themeService().current());
  if (css == loaded_) return;
  loaded_ = std::move(css);
  css_->load_from_data(loaded_);
}

// style_ is given the addresses of icon_ and label_ and uses both at once, through add_provider.
// Members are built in the order of their declaration, so both must stay declared before style_.
WarningLine::WarningLine(Tone tone)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
      style_({this, &icon_, &label_}, [tone](const settings::AppThemeData& theme) {
        // One colour serves both parts: at a tenth of its opacity as the background, and in full
        // for the text and icon. Errors take the theme's error colour, other tones its tertiary
        // colour.
        const core::Argb colour = tone == Tone::error ? theme.scheme.error : theme.scheme.tertiary;
        return "box { background-color: " + core::cssColor(core::withAlpha(colour, 0.1)) +
               "; border-radius: 6px; padding: 6px 8px; } label, image { color: " + core::cssColor(colour) + "; }";
      }) {
  icon_.set_from_icon_name("dialog-warning-symbolic", Gtk::ICON_SIZE_BUTTON);
  icon_.set_valign(Gtk::ALIGN_START);
  label_.set_xalign(0);
  label_.set_line_wrap(true);
  pack_start(icon_, false, false);
  pack_start(label_, true, true);
  // The order matters. The icon and label are shown first; after that, no_show_all makes a
  // parent's show_all skip this box, so the line stays hidden until an editor calls set_visible,
  // and then appears with its children already shown.
  show_all_children();
  set_no_show_all(true);
}

void WarningLine::setText(const std::string& text) { label_.set_text(text); }

LightBulbIcon::LightBulbIcon(int size) {
  set_size_request(size, size);
  get_style_context()->add_class("qzv-muted");
}

// Draws on a 48 by 48 grid scaled to the shorter side and centred. In a space of 24 by 36, u is
// 0.5, the drawing is 24 pixels square and is moved down by 6.
bool LightBulbIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const double u = std::min(w, h) / 48.0;
  // The pen takes the style context's text colour, so the icon follows the theme, the muted class
  // and the widget's state.
  const auto colour = get_style_context()->get_color(get_state_flags());
  cr->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(), colour.get_alpha());
  // The move comes before the scaling because its offsets are in pixels; after scale() they would
  // be multiplied by u.
  cr->translate((w - 48 * u) / 2, (h - 48 * u) / 2);
  cr->scale(u, u);
  cr->set_line_width(2.5);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->set_line_join(Cairo::LINE_JOIN_ROUND);
  // The glass: a round top narrowing to the neck.
  cr->move_to(18, 32);
  cr->curve_to(18, 27, 11, 24, 11, 17);
  // Cairo's y axis points down, so going from pi to 2 pi runs from the left point (11, 17) over
  // the top to the right point (37, 17). The curve before it ends and the curve after it begins at
  // exactly these points, which keeps the outline unbroken.
  cr->arc(24, 17, 13, M_PI, 2 * M_PI);
  cr->curve_to(37, 24, 30, 27, 30, 32);
  cr->close_path();
  // stroke() also clears the path, so the lines of the base below start afresh and are not joined
  // to the glass.
  cr->stroke();
  // The screw base.
  for (double y : {36.0, 40.0}) {
    cr->move_to(18, y);
    cr->line_to(30, y);
  }
  cr->move_to(21, 44);
  cr->line_to(27, 44);
  cr->stroke();
  return true;
}

// The control is taken by reference and merely packed, so it may be a member of the editor, such
// as name_, or a managed widget. Neither part expands vertically: extra height is not given to the
// field.
LabeledField::LabeledField(const std::string& caption, Gtk::Widget& control) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2) {
  mutedSmall(caption_, caption, true);
  pack_start(caption_, false, false);
  pack_start(control, false, false);
  set_margin_bottom(6);
}

EmptyEditorMessage::EmptyEditorMessage(const std::string& text) {
  set_markup("<i>" + Glib::Markup::escape_text(text) + "</i>");
  get_style_context()->add_class("qzv-muted");
  set_justify(Gtk::JUSTIFY_CENTER);
  set_line_wrap(true);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  set_margin_top(24);
}

// The switch has no default, so a compiler that checks enum switches can point out a role added
// later. The empty string after it is reached only by a value that is not one of the listed roles.
std::string roleLabel(const Gtk::Widget& w, DmxChannelRole role) {
  const l10n::DmxSettingsMessages t(editorsCatalog(w));
  switch (role) {
    case DmxChannelRole::red: return std::string(t.dmxRoleRed());
    case DmxChannelRole::green: return std::string(t.dmxRoleGreen());
    case DmxChannelRole::blue: return std::string(t.dmxRoleBlue());
    case DmxChannelRole::white: return std::string(t.dmxRoleWhite());
    case DmxChannelRole::amber: return std::string(t.dmxRoleAmber());
    case DmxChannelRole::uv: return "UV";
    case DmxChannelRole::dimmer: return std::string(t.dmxRoleDimmer());
    case DmxChannelRole::strobe: return std::string(t.dmxRoleStrobe());
    case DmxChannelRole::pan: return std::string(t.dmxRolePan());
    case DmxChannelRole::tilt: return std::string(t.dmxRoleTilt());
    case DmxChannelRole::zoom: return std::string(t.dmxRoleZoom());
    case DmxChannelRole::iris: return std::string(t.dmxRoleIris());
    case DmxChannelRole::colorWheel: return std::string(t.dmxRoleColorWheel());
    case DmxChannelRole::gobo: return std::string(t.dmxRoleGobo());
    case DmxChannelRole::effect: return std::string(t.dmxRoleEffect());
    case DmxChannelRole::generic: return std::string(t.dmxRoleGeneric());
  }
  return {};
}

// The abbreviations stand under the scene editor's narrow sliders when a channel has no label of
// its own; the tooltip there carries the full name. A generic channel gets a dash.
std::string roleShortLabel(const Gtk::Widget& w, DmxChannelRole role) {
  const l10n::LightingHelpMessages t(editorsCatalog(w));
  switch (role) {
    case DmxChannelRole::red: return std::string(t.dmxChannelAbbrRed());
    case DmxChannelRole::green: return std::string(t.dmxChannelAbbrGreen());
    case DmxChannelRole::blue: return std::string(t.dmxChannelAbbrBlue());
    case DmxChannelRole::white: return std::string(t.dmxChannelAbbrWhite());
    case DmxChannelRole::amber: return std::string(t.dmxChannelAbbrAmber());
    case DmxChannelRole::uv: return "UV";
    case DmxChannelRole::dimmer: return std::string(t.dmxChannelAbbrDimmer());
    case DmxChannelRole::strobe: return std::string(t.dmxChannelAbbrStrobe());
    case DmxChannelRole::pan: return std::string(t.dmxChannelAbbrPan());
    case DmxChannelRole::tilt: return std::string(t.dmxChannelAbbrTilt());
    case DmxChannelRole::zoom: return std::string(t.dmxChannelAbbrZoom());
    case DmxChannelRole::iris: return std::string(t.dmxChannelAbbrIris());
    case DmxChannelRole::colorWheel: return std::string(t.dmxChannelAbbrColorWheel());
    case DmxChannelRole::gobo: return std::string(t.dmxChannelAbbrGobo());
    case DmxChannelRole::effect: return std::string(t.dmxChannelAbbrEffect());
    case DmxChannelRole::generic: return "\u2014";
  }
  return {};
}

// No value means that the slider keeps the theme's colour. That is the case for roles with no
// light colour to show, such as pan, tilt or gobo.
std::optional<std::string> roleColour(DmxChannelRole role) {
  switch (role) {
    case DmxChannelRole::red: return "#D32F2F";
    case DmxChannelRole::green: return "#388E3C";
    case DmxChannelRole::blue: return "#1976D2";
    case DmxChannelRole::white: return "#E0E0E0";
    case DmxChannelRole::amber: return "#FFA000";
    case DmxChannelRole::uv: return "#7B1FA2";
    case DmxChannelRole::dimmer: return "#FFEB3B";
    case DmxChannelRole::strobe: return "#FFFFFF";
    default: return std::nullopt;
  }
}

// ---- Fixture ----

DmxFixtureEditor::DmxFixtureEditor(DmxEditorContext context)
    : context_(context), edits_(context.library.dao()), column_(Gtk::ORIENTATION_VERTICAL, 4),
      table_(Gtk::ORIENTATION_VERTICAL, 0) {
  const l10n::DmxRigMessages r(editorsCatalog(*this));
  const l10n::AccountModesMessages a(editorsCatalog(*this));
  column_.set_border_width(16);
  titleLabel(title_, std::string(r.dmxRigFixture()));
  column_.pack_start(title_, false, false);

  namedField(name_, std::string(a.nameLabel()));
  column_.pack_start(*Gtk::make_managed<LabeledField>(std::string(a.nameLabel()), name_), false, false);
  // Text fields store on each change, with no Enter needed. The number fields below wait for Enter
  // instead.
  name_.signal_changed().connect([this] {
    // show() fills the same field through fill(), which raises filling_; without this test,
    // opening a fixture would write its own name back.
    if (filling_) return;
    DmxFixturesCompanion v;
    // The name is passed on as typed, even when empty, whereas an emptied manufacturer, model or
    // notes field becomes null.
    v.name = name_.get_text().raw();
    save(v);
  });

  auto* makerRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  makerRow->set_homogeneous(true);
  namedField(manufacturer_, std::string(r.dmxFixtureManufacturer()));
  namedField(model_, std::string(r.dmxFixtureModel()));
  makerRow->pack_start(*Gtk::make_managed<LabeledField>(std::string(r.dmxFixtureManufacturer()), manufacturer_));
  makerRow->pack_start(*Gtk::make_managed<LabeledField>(std::string(r.dmxFixtureModel()), model_));
  column_.pack_start(*makerRow, false, false);
  manufacturer_.signal_changed().connect([this] {
    if (filling_) return;
    DmxFixturesCompanion v;
    v.manufacturer = textOrNull(manufacturer_.get_text().raw());
    save(v);
  });
  model_.signal_changed().connect([this] {
    if (filling_) return;
    DmxFixturesCompanion v;
    v.model = textOrNull(model_.get_text().raw());
    save(v);
  });

  auto* numbers = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  numbers->set_homogeneous(true);
  struct Number {
    Gtk::Entry* field;
    std::string caption;
    std::int64_t max;
  };
  // The position in this array is handed to submitNumber as its last argument, which reads 0 as
  // the universe, 1 as the base address and 2 as the channel count. Reordering the rows would
  // store a number in the wrong column.
  const Number fields[] = {{&universe_, std::string(r.dmxFixtureUniverse()), 2},
                           {&base_, std::string(r.dmxFixtureBaseAddress()), 512},
                           {&channels_, std::string(r.dmxFixtureChannels()), 64}};
  for (int i = 0; i < 3; ++i) {
    auto* field = fields[i].field;
    namedField(*field, fields[i].caption);
    field->set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
    field->set_width_chars(4);
    // Numbers are taken on Enter: on the way to 120 the field reads 1 and 12, and storing those
    // would move the fixture about. The captures are copies because the array is gone once the
    // constructor returns.
    field->signal_activate().connect([this, field, max = fields[i].max, i] { submitNumber(*field, max, i); });
    numbers->pack_start(*Gtk::make_managed<LabeledField>(fields[i].caption, *field));
  }
  column_.pack_start(*numbers, false, false);

  overflow_.setText(std::string(r.dmxFixtureChannelOverflow()));
  column_.pack_start(overflow_, false, false);
  column_.pack_start(overlap_, false, false);
  textIconButton(nextFree_, "tools-check-spelling-symbolic", std::string(r.dmxFixtureNextFreeAddress()),
                 std::string(r.dmxFixtureNextFreeAddressHint()));
  if (auto* label = dynamic_cast<Gtk::Label*>(nextFree_.get_child())) label->set_ellipsize(Pango::ELLIPSIZE_END);
  nextFree_.set_halign(Gtk::ALIGN_START);
  // Hidden from show_all so that redraw() alone decides whether the button appears, as with the
  // two warning lines above it.
  nextFree_.set_no_show_all(true);
  nextFree_.signal_clicked().connect([this] {
    // The search starts from the record and the fixture list as they are at the click, not as they
    // were when the button was built.
    const auto address = findFreeAddressFor(record_, contents(context_.library.fixtures().state()));
    if (!address) return;  // both universes are full: the warnings stay
    DmxFixturesCompanion v;
    // Universe and address go into one change, because the address found is free only in that
    // universe; stored one after the other, they would give a wrong place in between.
    v.universe = address->universe;
    v.baseAddress = address->baseAddress;
    save(v);
  });
  column_.pack_start(nextFree_, false, false);

  mutedSmall(mapHeading_, std::string(r.dmxFixtureChannelMap()), true);
  column_.pack_start(mapHeading_, false, false);
  auto* frame = Gtk::make_managed<Gtk::Frame>();
  frame->add(table_);
  column_.pack_start(*frame, false, false);

  notes_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  notes_.set_size_request(-1, 60);
  widgets::setAccessible(notes_, std::string(r.dmxFixtureNotes()));
  column_.pack_start(*Gtk::make_managed<LabeledField>(std::string(r.dmxFixtureNotes()), notes_), false, false);
  // A text view has no changed signal of its own for its contents, so the handler sits on its
  // buffer.
  notes_.get_buffer()->signal_changed().connect([this] {
    if (filling_) return;
    DmxFixturesCompanion v;
    v.notes = textOrNull(notes_.get_buffer()->get_text().raw());
    save(v);
  });

  add(column_);
  // With no horizontal scrolling, the form takes at least the width its rows need; only its height
  // scrolls.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Whether addresses overlap depends on the other fixtures too, so a change to the list redraws
  // the warnings even when this record has stayed the same. The callback does not replace record_;
  // show() does that.
  fixtures_ = context_.library.fixtures().watch([this](const auto&) { redraw(); });
  show_all_children();
}

// The watch captures this and must end before the editor's widgets do.
DmxFixtureEditor::~DmxFixtureEditor() { fixtures_.disconnect(); }

// Takes over the record each time but refills the free text only when another fixture is shown.
// Typing "Par" stores "P", "Pa" and "Par" in turn; if the record with "Pa" comes back late, the
// field must keep "Par". Numbers, warnings and channel rows are brought up to date in redraw()
// either way.
void DmxFixtureEditor::show(const DmxFixture& record) {
  record_ = record;
  if (filledFrom_ != record.id) {
    filledFrom_ = record.id;
    fill(name_, record.name, filling_);
    fill(manufacturer_, optionalText(record.manufacturer), filling_);
    fill(model_, optionalText(record.model), filling_);
    // fill() works on entries, so for the notes the flag is raised and lowered by hand around
    // set_text.
    filling_ = true;
    notes_.get_buffer()->set_text(optionalText(record.notes));
    filling_ = false;
  }
  redraw();
}

// Starts the write and returns without waiting for it. record_ is left as it is: stored values
// reach the form when show() is called with the new record.
void DmxFixtureEditor::save(DmxFixturesCompanion values) {
  lifetime_.spawn(edits_.saveFixtureChange(record_.id, std::move(values)), "save a fixture", "dmx");
}

// Handles Enter in one of the three number fields. Text that is no whole number is ignored and
// stays in the field. Others are clamped to 1..max: with a limit of 512, 600 becomes 512 and 0
// becomes 1.
void DmxFixtureEditor::submitNumber(Gtk::Entry& field, std::int64_t max, int which) {
  const auto value = parseWholeNumber(field.get_text().raw());
  if (!value) return;
  const std::int64_t clamped = std::clamp<std::int64_t>(*value, 1, max);
  // Writes the clamped value back, so the field shows what is being stored. No changed handler is
  // connected to these fields, so filling_ is not needed.
  field.set_text(std::to_string(clamped));
  // The channel count does not go into a plain companion: channelCountChange works the change out
  // from the whole record and the new count.
  if (which == 2) {
    save(channelCountChange(record_, clamped));
    return;
  }
  DmxFixturesCompanion v;
  if (which == 0) v.universe = clamped;
  if (which == 1) v.baseAddress = clamped;
  save(v);
}

// Shows what follows from record_ and the fixture list: numbers, warnings and one row per channel.
// The rows are thrown away and built anew on each call, so nothing may keep a pointer to a row's
// widgets beyond the next call.
void DmxFixtureEditor::redraw() {
  const l10n::DmxRigMessages r(editorsCatalog(*this));
  const l10n::LightingHelpMessages h(editorsCatalog(*this));
  fill(universe_, std::to_string(record_.universe), filling_);
  fill(base_, std::to_string(record_.baseAddress), filling_);
  fill(channels_, std::to_string(record_.channelCount), filling_);
  const bool overflow = channelsOverflow(record_);
  const auto conflict = findAddressConflict(record_, contents(context_.library.fixtures().state()));
  overflow_.set_visible(overflow);
  overlap_.set_visible(conflict.has_value());
  if (conflict) overlap_.setText(r.dmxFixtureAddressOverlap(*conflict));
  // The offer of a free address appears for either problem: channels that do not fit, or a clash
  // with another fixture.
  nextFree_.set_visible(overflow || conflict);

  widgets::deleteChildren(table_);
  // roles_ points to the combo boxes just deleted, so it has to be emptied together with the
  // table.
  roles_.clear();
  const auto table = channelTable(record_);
  // If the stored channel map could not be read, the rows are shown but locked, so that an edit
  // cannot store a new map over it.
  const bool readOnly = record_.channelMapUnreadable;
  for (const auto& c : table.shown) {
    // roles_ grows by one at the end of each round, so it is empty exactly at the first row, and
    // separators stand between rows but not above the first.
    if (!roles_.empty()) table_.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    row->set_border_width(4);
    auto* number = Gtk::make_managed<Gtk::Label>();
    // Offsets count from 0 and the display from 1: offset 0 is shown as "#1".
    mutedSmall(*number, "#" + std::to_string(c.offset + 1), true);
    number->set_size_request(28, -1);
    row->pack_start(*number, false, false);
    auto* role = Gtk::make_managed<Gtk::ComboBoxText>();
    // The loop casts 0 up to kDmxChannelRoleCount - 1 to roles, so the enum's values must stay
    // gapless. The entries' ids are the JSON names, which the changed handler parses back into a
    // role.
    for (int i = 0; i < kDmxChannelRoleCount; ++i)
      role->append(std::string(jsonName(static_cast<DmxChannelRole>(i))), roleLabel(*this, static_cast<DmxChannelRole>(i)));
    // The selection is made before the handler is connected below, so building the row stores
    // nothing.
    role->set_active_id(std::string(jsonName(c.role)));
    widgets::setAccessible(*role, "#" + std::to_string(c.offset + 1));
    role->set_sensitive(!readOnly);
    // Copied out because c refers into the local table, which is gone by the time a handler runs.
    const std::int64_t offset = c.offset;
    role->signal_changed().connect([this, role, offset] {
      const auto chosen = parseDmxChannelRole(role->get_active_id().raw());
      // The edit is passed as a function from the old channel to the new one. It sets the role and
      // leaves the label and default level to copyWith.
      lifetime_.spawn(edits_.storeChannelRow(record_, offset, [chosen](DmxChannel ch) { return ch.copyWith(chosen); }),
                      "save a channel", "dmx");
    });
    row->pack_start(*role, false, false);
    auto* label = Gtk::make_managed<Gtk::Entry>();
    label->set_text(c.label.value_or(""));
    label->set_placeholder_text(std::string(r.dmxFixtureChannelLabel()));
    widgets::setAccessible(*label, std::string(r.dmxFixtureChannelLabel()));
    label->set_sensitive(!readOnly);
    label->set_hexpand(true);
    label->signal_activate().connect([this, label, offset] {
      // The text is read now and captured by value, since a redraw may delete the entry before the
      // edit is applied.
      const std::string text = label->get_text().raw();
      lifetime_.spawn(edits_.storeChannelRow(record_, offset,
                                             [text](DmxChannel ch) {
                                               // An empty value in copyWith means "keep", so it
                                               // cannot remove a label. The fourth argument does
                                               // that: "Front" replaces the label, while an empty
                                               // field clears it.
                                               return text.empty() ? ch.copyWith(std::nullopt, std::nullopt,
                                                                                 std::nullopt, true)
                                                                   : ch.copyWith(std::nullopt, text);
                                             }),
                      "save a channel", "dmx");
    });
    row->pack_start(*label, true, true);
    auto* level = Gtk::make_managed<Gtk::Entry>();
    level->set_text(std::to_string(c.defaultLevel));
    level->set_width_chars(3);
    level->set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
    auto* levelLabel = Gtk::make_managed<widgets::FittingLabel>(
        widgets::buildFittingText(std::string(h.dmxChannelDefaultLong()), std::string(h.dmxChannelDefaultShort())));
    levelLabel->set_tooltip_text(std::string(h.dmxChannelDefaultHint()));
    levelLabel->set_size_request(24, -1);
    row->pack_start(*levelLabel, false, false);
    level->set_tooltip_text(std::string(h.dmxChannelDefaultHint()));
    widgets::setAccessible(*level, std::string(h.dmxChannelDefaultLong()), std::nullopt,
                           std::string(h.dmxChannelDefaultHint()));
    level->set_sensitive(!readOnly);
    level->signal_activate().connect([this, level, offset] {
      // The level is brought into the range of a DMX channel: 300 becomes 255, and text that is no
      // whole number, an empty field included, counts as 0.
      const int value = static_cast<int>(std::clamp<std::int64_t>(parseWholeNumber(level->get_text().raw()).value_or(0), 0, 255));
      lifetime_.spawn(edits_.storeChannelRow(record_, offset,
                                             [value](DmxChannel ch) { return ch.copyWith(std::nullopt, std::nullopt, value); }),
                      "save a channel", "dmx");
    });
    row->pack_start(*level, false, false);
    table_.pack_start(*row, false, false);
    roles_.push_back(role);
  }
  // New GTK widgets start hidden, so the rows have to be shown after each rebuild.
  table_.show_all();
}

// ---- Scene ----

DmxSceneEditor::DmxSceneEditor(DmxEditorContext context)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      context_(context),
      edits_(context.library.dao()),
      header_(Gtk::ORIENTATION_HORIZONTAL, 8),
      fadeRow_(Gtk::ORIENTATION_HORIZONTAL, 6),
      columns_(Gtk::ORIENTATION_HORIZONTAL, 8) {
  const l10n::DmxRigMessages r(editorsCatalog(*this));
  const l10n::DmxSettingsMessages s(editorsCatalog(*this));
  const l10n::AccountModesMessages a(editorsCatalog(*this));
  set_border_width(16);
  titleLabel(title_, std::string(r.dmxRigScene()));
  header_.pack_start(title_, true, true);
  preview_ = toolbarButton("media-playback-start-symbolic", std::string(s.dmxScenePreview()),
                           std::string(s.dmxScenePreviewHint()), [this] {
                             // The engine is looked up at each click, since it can come and go
                             // while the editor is open. What is shown is record_, the scene as
                             // last passed to show().
                             if (auto* engine = context_.engines.current()) engine->showScene(record_);
                           });
  header_.pack_end(*preview_, false, false);
  pack_start(header_, false, false);

  namedField(name_, std::string(a.nameLabel()));
  pack_start(*Gtk::make_managed<LabeledField>(std::string(a.nameLabel()), name_), false, false);
  name_.signal_changed().connect([this] {
    if (filling_) return;
    DmxScenesCompanion v;
    v.name = name_.get_text().raw();
    save(v);
  });
  namedField(description_, std::string(r.dmxRigSceneDescription()));
  pack_start(*Gtk::make_managed<LabeledField>(std::string(r.dmxRigSceneDescription()), description_), false, false);
  description_.signal_changed().connect([this] {
    if (filling_) return;
    DmxScenesCompanion v;
    v.description = textOrNull(description_.get_text().raw());
    save(v);
  });

  // "Inherit default", or "Inherit" where that does not fit.
  inherit_.add(*Gtk::make_managed<widgets::FittingLabel>(
      widgets::buildFittingText(std::string(s.dmxSceneFadeInherit()), std::string(s.dmxSceneFadeInheritShort()))));
  widgets::setAccessible(inherit_, std::string(s.dmxSceneFadeInherit()));
  inherit_.signal_toggled().connect([this] {
    if (filling_) return;
    DmxScenesCompanion v;
    // Ticking the box assigns an empty value, which stores "inherit"; that differs from leaving
    // fadeInMs out of the change. Unticking gives the scene a fade of its own, starting at 500 ms.
    if (inherit_.get_active())
      v.fadeInMs = std::optional<std::int64_t>();
    else
      v.fadeInMs = std::int64_t{500};
    save(v);
  });
  fade_.set_width_chars(6);
  fade_.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  fade_.set_icon_from_icon_name("", Gtk::ENTRY_ICON_SECONDARY);
  widgets::setAccessible(fade_, std::string(r.dmxRigFadeIn()));
  fade_.signal_activate().connect([this] {
    const auto value = parseWholeNumber(fade_.get_text().raw());
    if (!value) return;
    DmxScenesCompanion v;
    // Zero is allowed and is a fade of its own, not the same as inheriting. 70000 is cut to 60000,
    // and the line below writes that back to the field.
    v.fadeInMs = std::clamp<std::int64_t>(*value, 0, 60000);
    // fadeInMs.value() is itself an optional, because null is a valid thing to store; hence the
    // second dereference. It was filled just above.
    fade_.set_text(std::to_string(*v.fadeInMs.value()));
    save(v);
  });
  // While the scene inherits, the empty field's hint: "default", or "def." where that does not fit.
  fadeHint_.setText(widgets::buildFittingText(std::string(s.dmxSceneFadeDefault()), std::string(s.dmxSceneFadeDefaultShort())));
  fadeHint_.set_margin_start(8);
  fadeHint_.set_margin_end(8);
  fadeHint_.set_valign(Gtk::ALIGN_CENTER);
  fadeHint_.get_style_context()->add_class("qzv-muted");
  // redraw() decides when the hint shows; without this, show_all_children at the end would reveal
  // it over a number.
  fadeHint_.set_no_show_all(true);
  fadeOverlay_.add(fade_);
  fadeOverlay_.add_overlay(fadeHint_);
  // The hint lies on top of the entry, and clicks have to go through it to reach the field.
  fadeOverlay_.set_overlay_pass_through(fadeHint_, true);
  fadeRow_.pack_start(inherit_, false, false);
  fadeRow_.pack_start(fadeOverlay_, false, false);
  auto* ms = Gtk::make_managed<Gtk::Label>("ms");
  fadeRow_.pack_start(*ms, false, false);
  pack_start(*Gtk::make_managed<LabeledField>(std::string(r.dmxRigFadeIn()), fadeRow_), false, false);

  mutedSmall(valuesHeading_, std::string(r.dmxRigChannelValues()), true);
  pack_start(valuesHeading_, false, false);
  // The fixture columns scroll sideways only. With vertical scrolling off they take the height
  // available, and the sliders stretch with it.
  columnsScroll_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  columnsScroll_.set_vexpand(true);
  columnsScroll_.add(columns_);
  pack_start(columnsScroll_, true, true);

  // A changed fixture list affects the slider columns alone. A change of engine goes through
  // redraw(), which also enables or disables the preview button.
  watches_.push_back(context_.library.fixtures().watch([this](const auto&) { rebuildColumns(); }));
  watches_.push_back(context_.engines.engine().watch([this](const auto&) { redraw(); }));
  show_all_children();
}

// The idle callback captures this; one still waiting would otherwise run on a destroyed editor.
DmxSceneEditor::~DmxSceneEditor() { deferredRebuild_.disconnect(); }

// As in the fixture editor, name and description are refilled only for another scene, so stored
// text coming back does not overwrite what is being typed. Fade and sliders follow the record on
// each call.
void DmxSceneEditor::show(const DmxScene& record) {
  record_ = record;
  if (filledFrom_ != record.id) {
    filledFrom_ = record.id;
    fill(name_, record.name, filling_);
    fill(description_, optionalText(record.description), filling_);
  }
  redraw();
}

void DmxSceneEditor::save(DmxScenesCompanion values) {
  lifetime_.spawn(edits_.saveSceneChange(record_.id, std::move(values)), "save a scene", "dmx");
}

void DmxSceneEditor::redraw() {
  const l10n::DmxSettingsMessages s(editorsCatalog(*this));
  preview_->set_sensitive(context_.engines.current() != nullptr);
  // set_active emits toggled when the state changes. With the flag down, showing a scene would
  // count as a click and store 500 ms or null over its fade.
  filling_ = true;
  inherit_.set_active(!record_.fadeInMs);
  filling_ = false;
  // The field can be edited only while the scene has its own fade. When it inherits, the field is
  // empty and locked and the hint lies over it.
  fade_.set_sensitive(record_.fadeInMs.has_value());
  fill(fade_, record_.fadeInMs ? std::to_string(*record_.fadeInMs) : "", filling_);
  fadeHint_.set_visible(!record_.fadeInMs);
  rebuildColumns();
}

void DmxSceneEditor::rebuildColumns() {
  // Deleting the slider whose signal is running leaves GTK to notify its freed adjustment.
  if (inSliderSignal_) {
    // A drag can ask for many rebuilds; one waiting idle call covers them, since it reads the
    // state when it runs. By then the slider's handlers have returned and inSliderSignal_ is down.
    if (!deferredRebuild_.connected())
      deferredRebuild_ = Glib::signal_idle().connect([this] {
        rebuildColumns();
        // Returning false removes the idle source after its first run.
        return false;
      });
    return;
  }
  // A rebuild that runs now makes a waiting one needless.
  deferredRebuild_.disconnect();
  const l10n::DmxRigMessages r(editorsCatalog(*this));
  const l10n::DmxSettingsMessages s(editorsCatalog(*this));
  const l10n::LightingHelpMessages h(editorsCatalog(*this));
  const l10n::ControlMappingMessages m(editorsCatalog(*this));
  widgets::deleteChildren(columns_);
  // sliders_ and sliderChannels_ run in parallel: the same index gives a slider and the fixture
  // and offset it controls. They are cleared together, and with the widgets, or a slider would
  // store into the wrong channel.
  sliders_.clear();
  sliderChannels_.clear();
  const auto fixtures = contents(context_.library.fixtures().state());
  // This also covers a fixture list that has no value yet, because contents() turns it into an
  // empty one.
  if (fixtures.empty()) {
    columns_.pack_start(*Gtk::make_managed<EmptyEditorMessage>(std::string(s.dmxSceneNeedFixture())), true, true);
    columns_.show_all();
    return;
  }
  for (const auto& f : fixtures) {
    auto* frame = Gtk::make_managed<Gtk::Frame>();
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    column->set_border_width(8);
    // The width follows the channel count at 56 per channel, the same width that each slot below
    // asks for: 4 channels give 56 * 4 + 18 = 242.
    frame->set_size_request(static_cast<int>(56 * f.channelCount + 18), -1);
    auto* name = Gtk::make_managed<Gtk::Label>();
    widgets::setBoldText(*name, f.name);
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    column->pack_start(*name, false, false);
    auto* address = Gtk::make_managed<Gtk::Label>();
    // The last address is inclusive, hence the minus one: a fixture at 10 with 4 channels covers
    // 10 to 13.
    mutedSmall(*address, m.universeChannelRange(f.universe, f.baseAddress, f.baseAddress + f.channelCount - 1));
    column->pack_start(*address, false, false);
    auto* sliders = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    const auto table = channelTable(f);
    // find() is used so that looking up a fixture without levels adds no entry to the record.
    const auto levels = record_.values.find(f.id);
    for (const auto& c : table.shown) {
      auto* slot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
      slot->set_size_request(56, -1);
      // A fixture or channel the scene says nothing about is shown at 0. Stored levels are
      // clamped, so 300 is shown as 255.
      int level = 0;
      if (levels != record_.values.end())
        if (auto it = levels->second.find(c.offset); it != levels->second.end()) level = std::clamp(it->second, 0, 255);
      auto* value = Gtk::make_managed<Gtk::Label>();
      // The number is set here and not by the slider's handler, so it follows a drag once the
      // columns are rebuilt from the stored scene.
      value->set_markup("<small><b>" + std::to_string(level) + "</b></small>");
      slot->pack_start(*value, false, false);
      auto* scale = Gtk::make_managed<Gtk::Scale>(Gtk::ORIENTATION_VERTICAL);
      scale->set_range(0, 255);
      scale->set_increments(1, 16);
      // A vertical GTK scale has its minimum at the top; inverted, it works like a fader, with 255
      // at the top.
      scale->set_inverted(true);
      scale->set_draw_value(false);
      // Set before the handlers are connected, so building the columns does not store the levels
      // it has just read.
      scale->set_value(level);
      scale->set_vexpand(true);
      scale->set_size_request(-1, 160);
      const std::string channelName = c.label && !c.label->empty() ? *c.label : roleLabel(*this, c.role);
      const std::string tip = h.dmxChannelSceneLevelHint(channelName);
      scale->set_tooltip_text(tip);
      widgets::setAccessible(*scale, f.name + " " + channelName, std::nullopt, tip);
      if (auto colour = roleColour(c.role)) tint(*scale, *colour);
      // Levels that could not be read are locked, so that a drag does not store new ones over
      // them.
      scale->set_sensitive(!record_.valuesUnreadable);
      // Taken before the slider is added, so it is the index that slider is about to get in both
      // vectors.
      const std::size_t index = sliders_.size();
      // From the signal's first handler until the level is stored (gtkmm's handlers run after GTK's).
      scale->signal_value_changed().connect([this] { inSliderSignal_ = !filling_; }, false);
      // Stores the level and then lowers the flag that the first handler raised. A rebuild asked
      // for in between has been put off to an idle call, so this scale still exists while GTK
      // finishes the signal.
      scale->signal_value_changed().connect([this, index, scale] {
        if (!filling_) dragLevel(index, scale->get_value());
        inSliderSignal_ = false;
      });
      slot->pack_start(*scale, true, true);
      auto* under = Gtk::make_managed<Gtk::Label>();
      mutedSmall(*under, c.label && !c.label->empty() ? *c.label : roleShortLabel(*this, c.role));
      under->set_ellipsize(Pango::ELLIPSIZE_END);
      under->set_tooltip_text(tip);
      under->set_xalign(0.5);
      slot->pack_start(*under, false, false);
      sliders->pack_start(*slot, false, false);
      sliders_.push_back(scale);
      // Must follow each push to sliders_ to keep the two vectors in step.
      sliderChannels_.emplace_back(f.id, c.offset);
    }
    column->pack_start(*sliders, true, true);
    frame->add(*column);
    columns_.pack_start(*frame, false, false);
  }
  columns_.show_all();
}

// Turns a slider's index back into its fixture and channel and stores the level there. An index
// beyond the current columns is ignored. The scale reports a double, so it is rounded to the
// nearest level: 127.6 is stored as 128.
void DmxSceneEditor::dragLevel(std::size_t sliderIndex, double value) {
  if (sliderIndex >= sliderChannels_.size()) return;
  const auto& [fixtureId, offset] = sliderChannels_[sliderIndex];
  lifetime_.spawn(edits_.storeSceneLevel(record_, fixtureId, offset, static_cast<int>(std::lround(value))),
                  "save a scene level", "dmx");
}

// ---- Chase ----

DmxChaseEditor::DmxChaseEditor(DmxEditorContext context)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      context_(context),
      edits_(context.library.dao()),
      header_(Gtk::ORIENTATION_HORIZONTAL, 8),
      timingRow_(Gtk::ORIENTATION_HORIZONTAL, 12),
      stepsHeader_(Gtk::ORIENTATION_HORIZONTAL, 8),
      steps_(Gtk::ORIENTATION_VERTICAL, 4) {
  const l10n::DmxRigMessages r(editorsCatalog(*this));
  const l10n::DmxSettingsMessages s(editorsCatalog(*this));
  const l10n::AccountModesMessages a(editorsCatalog(*this));
  set_border_width(16);
  titleLabel(title_, std::string(r.dmxRigChase()));
  header_.pack_start(title_, true, true);
  stop_ = toolbarButton("media-playback-stop-symbolic", std::string(s.dmxChaseStop()), std::string(s.dmxChaseStopHint()),
                        [this] {
                          // stopChase takes no chase, so the button acts on what the engine is
                          // playing, whichever chase is open here.
                          if (auto* engine = context_.engines.current()) engine->stopChase();
                        });
  run_ = toolbarButton("media-playback-start-symbolic", std::string(s.dmxChaseRun()), std::string(s.dmxChaseRunHint()),
                       [this] {
                         // Plays record_, the chase as last passed to show().
                         if (auto* engine = context_.engines.current()) engine->playChase(record_);
                       });
  // pack_end fills from the end inwards, so the button packed first, run, stands outermost, with
  // stop beside it.
  header_.pack_end(*run_, false, false);
  header_.pack_end(*stop_, false, false);
  pack_start(header_, false, false);

  namedField(name_, std::string(a.nameLabel()));
  pack_start(*Gtk::make_managed<LabeledField>(std::string(a.nameLabel()), name_), false, false);
  name_.signal_changed().connect([this] {
    if (filling_) return;
    DmxChasesCompanion v;
    v.name = name_.get_text().raw();
    lifetime_.spawn(edits_.saveChaseChange(record_.id, v), "save a chase", "dmx");
  });

  stepTime_.set_width_chars(6);
  stepTime_.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  widgets::setAccessible(stepTime_, std::string(r.dmxRigStepTime()));
  stepTime_.signal_activate().connect([this] {
    const auto value = parseWholeNumber(stepTime_.get_text().raw());
    if (!value) return;
    DmxChasesCompanion v;
    // Unlike a fade, a step time cannot be 0: the lowest is 10 ms, so 5 becomes 10 and 70000
    // becomes 60000. The value is written back to the field before it is stored.
    v.stepTimeMs = std::clamp<std::int64_t>(*value, 10, 60000);
    stepTime_.set_text(std::to_string(*v.stepTimeMs.value()));
    lifetime_.spawn(edits_.saveChaseChange(record_.id, v), "save a chase", "dmx");
  });
  auto* timeBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  timeBox->pack_start(stepTime_, false, false);
  timeBox->pack_start(*Gtk::make_managed<Gtk::Label>("ms"), false, false);
  timingRow_.pack_start(*Gtk::make_managed<LabeledField>(std::string(r.dmxRigStepTime()), *timeBox), true, true);
  loop_.set_label(std::string(s.dmxChaseLoop()));
  widgets::setAccessible(loop_, std::string(s.dmxChaseLoop()));
  loop_.set_valign(Gtk::ALIGN_END);
  loop_.signal_toggled().connect([this] {
    // redraw() sets this box from the record with filling_ raised; such a change must not be
    // stored as a click.
    if (filling_) return;
    DmxChasesCompanion v;
    v.loop = loop_.get_active();
    lifetime_.spawn(edits_.saveChaseChange(record_.id, v), "save a chase", "dmx");
  });
  timingRow_.pack_start(loop_, true, true);
  pack_start(timingRow_, false, false);

  mutedSmall(stepsHeading_, std::string(s.dmxChaseSteps()), true);
  stepsHeader_.pack_start(stepsHeading_, true, true);
  addStep_ = toolbarButton("list-add-symbolic", std::string(s.dmxChaseAddStep()), std::string(s.dmxChaseAddStep()), [this] {
    const auto scenes = contents(context_.library.scenes().state());
    // There must be a scene for the new step to refer to. redraw() also disables the button
    // without scenes, but this list is read afresh at the click.
    if (scenes.empty()) return;
    // The id is copied because scenes is local to this handler, while the edit below may be
    // applied after it has returned.
    const std::string first = scenes.front().id;
    storeSteps([first](std::vector<DmxChaseStep> steps) {
      DmxChaseStep step;
      step.sceneId = first;
      steps.push_back(step);
      return steps;
    });
  });
  stepsHeader_.pack_end(*addStep_, false, false);
  pack_start(stepsHeader_, false, false);
  stepsScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  stepsScroll_.set_vexpand(true);
  stepsScroll_.add(steps_);
  pack_start(stepsScroll_, true, true);

  // The step rows list the scenes by name and mark the ones that are gone, so a change to the
  // scene list redraws them.
  watches_.push_back(context_.library.scenes().watch([this](const auto&) { redraw(); }));
  watches_.push_back(context_.engines.engine().watch([this](const auto&) { redraw(); }));
  show_all_children();
}

DmxChaseEditor::~DmxChaseEditor() {
}

// Refills the name only when another chase is shown, to leave typing in progress alone; timing,
// loop and steps are redrawn on each call.
void DmxChaseEditor::show(const DmxChase& record) {
  record_ = record;
  if (filledFrom_ != record.id) {
    filledFrom_ = record.id;
    fill(name_, record.name, filling_);
  }
  redraw();
}

// The one way by which step edits are stored. An edit is a function that gets a list of steps and
// returns the changed one. That list need not be the one the row was drawn from, so edits that
// address a step by index check it first.
void DmxChaseEditor::storeSteps(std::function<std::vector<DmxChaseStep>(std::vector<DmxChaseStep>)> edit) {
  lifetime_.spawn(edits_.storeChaseSteps(record_, edit), "save chase steps", "dmx");
}

void DmxChaseEditor::moveStep(std::size_t from, std::size_t to) {
  storeSteps([from, to](std::vector<DmxChaseStep> steps) { return reorderedSteps(std::move(steps), from, to); });
}

// An index past the end changes nothing, for example when a second click arrives for a last step
// that has already been removed.
void DmxChaseEditor::deleteStep(std::size_t index) {
  storeSteps([index](std::vector<DmxChaseStep> steps) {
    if (index < steps.size()) steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(index));
    return steps;
  });
}

// Updates the buttons and timing, then rebuilds the step rows from record_. Since the rows'
// handlers carry their index, a change in the order or number of steps requires this full rebuild.
void DmxChaseEditor::redraw() {
  const l10n::DmxSettingsMessages s(editorsCatalog(*this));
  const bool engine = context_.engines.current() != nullptr;
  // A scene list without a value counts as having no scenes, like an empty one.
  const bool hasScenes = context_.library.scenes().state() && !context_.library.scenes().state()->empty();
  stop_->set_sensitive(engine);
  // Running needs an engine, at least one step and steps that could be read; stopping needs just
  // the engine.
  run_->set_sensitive(engine && !record_.steps.empty() && !record_.stepsUnreadable);
  addStep_->set_sensitive(hasScenes && !record_.stepsUnreadable);
  fill(stepTime_, std::to_string(record_.stepTimeMs), filling_);
  filling_ = true;
  loop_.set_active(record_.loop);
  filling_ = false;

  widgets::deleteChildren(steps_);
  // rows_ points to the frames just deleted and is refilled below in step order.
  rows_.clear();
  if (record_.steps.empty()) {
    // An empty chase says what to do next: add a step, or first make a scene if there is none to
    // add.
    const std::string text = hasScenes ? std::string(s.dmxChaseNoSteps()) : std::string(s.dmxChaseNeedScene());
    steps_.pack_start(*Gtk::make_managed<EmptyEditorMessage>(text), false, false);
  }
  for (std::size_t i = 0; i < record_.steps.size(); ++i) {
    auto* row = makeStepRow(i, record_.steps[i]);
    steps_.pack_start(*row, false, false);
    rows_.push_back(row);
  }
  steps_.show_all();
}

// Builds the row for one step. The managed frame it returns belongs to whoever packs it. The
// handlers capture index by value, and it holds until the next redraw() replaces the rows.
Gtk::Widget* DmxChaseEditor::makeStepRow(std::size_t index, const DmxChaseStep& step) {
  const l10n::DmxSettingsMessages s(editorsCatalog(*this));
  const l10n::CommonMessages common(editorsCatalog(*this));
  const l10n::AccountModesMessages a(editorsCatalog(*this));
  const auto scenes = contents(context_.library.scenes().state());
  // With no scenes loaded, none can match, so a step is marked as missing then too.
  const bool missing = std::none_of(scenes.begin(), scenes.end(), [&](const DmxScene& sc) { return sc.id == step.sceneId; });

  auto* frame = Gtk::make_managed<Gtk::Frame>();
  frame->set_name("chase-step-" + std::to_string(index) + "-" + step.sceneId);
  if (missing) frame->get_style_context()->add_class("error");
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  row->set_name("chase-step-padding-" + std::to_string(index));
  row->set_border_width(4);
  // The group name and index must match those passed to acceptRowDrops below, so that a handle
  // dropped on another row is accepted and gives the right positions.
  auto* handle = Gtk::make_managed<controls::MappingDragHandle>("chase-steps", static_cast<int>(index),
                                                                std::string(s.dmxChaseStepDragHint()));
  handle->set_tooltip_text(std::string(s.dmxChaseStepDragHint()));
  row->pack_start(*handle, false, false);
  auto* number = Gtk::make_managed<Gtk::Label>();
  mutedSmall(*number, std::to_string(index + 1), true);
  number->set_size_request(20, -1);
  row->pack_start(*number, false, false);

  auto* scene = Gtk::make_managed<Gtk::ComboBoxText>();
  for (const auto& sc : scenes) scene->append(sc.id, sc.name.empty() ? std::string(a.unnamedPlaceholder()) : sc.name);
  // For a missing scene nothing is selected, and the step keeps its stored id until the user picks
  // another. This comes before the handler is connected, so it stores nothing.
  if (!missing) scene->set_active_id(step.sceneId);
  scene->set_hexpand(true);
  widgets::setAccessible(*scene, std::to_string(index + 1) + " " +
                                     (missing ? std::string(s.dmxChaseStepSceneMissing()) : std::string()));
  scene->set_tooltip_text(missing ? std::string(s.dmxChaseStepSceneMissing()) : std::string());
  scene->signal_changed().connect([this, scene, index] {
    const std::string id = scene->get_active_id().raw();
    // With no entry selected the active id is empty, and that must not be stored as a scene id.
    if (id.empty()) return;
    storeSteps([index, id](std::vector<DmxChaseStep> steps) {
      // Only the scene is passed to copyWith, so the step keeps its own hold and fade times.
      if (index < steps.size()) steps[index] = steps[index].copyWith(id);
      return steps;
    });
  });
  row->pack_start(*scene, true, true);
  if (missing) {
    auto* gone = Gtk::make_managed<Gtk::Label>(std::string(s.dmxChaseStepSceneMissing()));
    gone->get_style_context()->add_class("error");
    row->pack_start(*gone, false, false);
  }

  // Builds the column for one of the step's two own times; isStep picks the hold time, otherwise
  // the fade. The lambda captures by reference because it runs only within this call, while the
  // entry's handler outlives it and captures by value.
  auto overrideField = [&](const std::string& caption, std::optional<std::int64_t> value, bool isStep) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    auto* label = Gtk::make_managed<Gtk::Label>();
    mutedSmall(*label, caption);
    column->pack_start(*label, false, false);
    auto* entry = Gtk::make_managed<Gtk::Entry>();
    entry->set_width_chars(5);
    entry->set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
    entry->set_placeholder_text(std::string(s.dmxChaseStepInheritHint()));
    // A step without its own time shows an empty field, where the placeholder says that it
    // inherits.
    entry->set_text(value ? std::to_string(*value) : "");
    widgets::setAccessible(*entry, caption + " " + std::to_string(index + 1));
    entry->signal_activate().connect([this, entry, index, isStep] {
      const std::string text = entry->get_text().raw();
      std::optional<std::int64_t> next;
      bool clear = false;
      // Enter has three outcomes. A blank field, spaces and tabs included, removes the step's own
      // time so that it inherits again. A whole number is clamped to 0..60000 and stored, with 0
      // being a time of its own. Other text is ignored.
      if (text.find_first_not_of(" \t") == std::string::npos) {
        clear = true;
      } else if (auto v = parseWholeNumber(text)) {
        next = std::clamp<std::int64_t>(*v, 0, 60000);
      } else {
        return;
      }
      storeSteps([index, isStep, next, clear](std::vector<DmxChaseStep> steps) {
        if (index >= steps.size()) return steps;
        auto& st = steps[index];
        // An empty value means "keep" here too, so the last two arguments do the clearing, one for
        // the hold time and one for the fade. Entering 250 as the hold time passes 250 and no
        // clearing; blanking it passes no value and sets the first flag. The other time stays as
        // it is.
        st = isStep ? st.copyWith(std::nullopt, next, std::nullopt, clear, false)
                    : st.copyWith(std::nullopt, std::nullopt, next, false, clear);
        return steps;
      });
    });
    column->pack_start(*entry, false, false);
    row->pack_start(*column, false, false);
  };
  overrideField(std::string(s.dmxChaseStepHoldMs()), step.stepMs, true);
  overrideField(std::string(s.dmxChaseStepFadeMs()), step.fadeMs, false);
  row->pack_start(controls::iconButton("user-trash-symbolic", std::string(common.deleteAction()),
                                       [this, index] { deleteStep(index); }),
                  false, false);
  frame->add(*row);
  // The whole frame takes drops, not just the handle. The row positions come as int and are
  // converted to the unsigned indices of moveStep, which stores the new order.
  controls::acceptRowDrops(*frame, "chase-steps", static_cast<int>(index),
                           [this](int from, int to) { moveStep(static_cast<std::size_t>(from), static_cast<std::size_t>(to)); });
  return frame;
}

}  // namespace qzv::lighting
