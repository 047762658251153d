// The section-colours section of the format sidebar.
#include "song_view/ui/format_sidebar/section_colors_panel.h"

#include <cmath>

#include "l10n/messages/common.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/print_toolbar.h"
#include "l10n/messages/song_settings.h"
#include "song_view/format_sidebar/format_sidebar_rules.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/color_picker.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/theme_service.h"

namespace qzv::song_view {

namespace {

// Shows one colour row per section kind, then one per custom block found in the song text. A
// swatch click goes to pick, which opens the palette picker as a task; the answer goes to
// applyPicked, which changes one bar colour in a record and hands it to save_. No colour is kept
// here beyond what the swatches show, so the rows change when refresh next reads current_. A
// string key ties these steps together: the kind's name, or "custom:" and the block's name.
std::string colorsText(std::string_view v) { return std::string(v); }

// These strings are row keys, not text for the user. They must stay distinct, because row() and
// applyPicked find a kind by comparing them.
const char* kindName(SectionColorKind kind) {
  switch (kind) {
    case SectionColorKind::verse: return "verse";
    case SectionColorKind::chorus: return "chorus";
    case SectionColorKind::preChorus: return "preChorus";
    case SectionColorKind::bridge: return "bridge";
    case SectionColorKind::intro: return "intro";
    case SectionColorKind::outro: return "outro";
    case SectionColorKind::lyrics: return "lyrics";
    case SectionColorKind::tab: return "tab";
    case SectionColorKind::comment: return "comment";
  }
  return "verse";
}

}  // namespace

SidebarColourRow::SidebarColourRow(const std::string& label, std::function<void()> onTap)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4), label_(label, {}, std::nullopt, 2), swatch_(0, label), dot_("•") {
  pack_start(label_, true, true);
  pack_start(swatch_, false, false);
  dot_.set_size_request(8, -1);
  // Keeps show_all on a parent from revealing the dot; only show() below decides whether it is
  // visible.
  dot_.set_no_show_all(true);
  pack_start(dot_, false, false, 2);
  swatch_.signal_clicked().connect(std::move(onTap));
}

// With no colour set the swatch still holds the default, so only the dot tells the two cases
// apart, and the picker opens on the default. This overload also hides the show() without
// arguments of Gtk::Widget for callers using this type.
void SidebarColourRow::show(std::optional<core::Argb> color, core::Argb defaultColor) {
  swatch_.setColor(color.value_or(defaultColor));
  dot_.set_visible(color.has_value());
}

// Kind rows must exist before refresh runs, since it uses the result of row() without a null test.
// Each kind in kSectionColorKinds also needs an entry in labels, or at() throws.
SectionColorsPanel::SectionColorsPanel(Current current, Save save, std::function<std::string()> songText)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2),
      current_(std::move(current)),
      save_(std::move(save)),
      songText_(std::move(songText)),
      custom_(Gtk::ORIENTATION_VERTICAL, 2) {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::FormatPanelMessages panel(catalog);
  l10n::PrintToolbarMessages print(catalog);
  const std::map<SectionColorKind, std::string> labels{
      {SectionColorKind::verse, colorsText(print.sectionKindVerse())},
      {SectionColorKind::chorus, colorsText(panel.sectionKindChorus())},
      {SectionColorKind::preChorus, colorsText(panel.sectionKindPreChorus())},
      {SectionColorKind::bridge, colorsText(panel.sectionKindBridge())},
      {SectionColorKind::intro, colorsText(print.sectionKindIntro())},
      {SectionColorKind::outro, colorsText(print.sectionKindOutro())},
      {SectionColorKind::lyrics, colorsText(l10n::CommonMessages(catalog).lyricsLabel())},
      {SectionColorKind::tab, colorsText(l10n::SongSettingsMessages(catalog).tabsLabel())},
      {SectionColorKind::comment, colorsText(print.sectionKindComment())}};
  for (SectionColorKind kind : kSectionColorKinds) {
    const std::string name = kindName(kind);
    // The key is captured and the row looked up at click time; "this->" is needed because the
    // local variable row hides the method.
    auto* row = Gtk::make_managed<SidebarColourRow>(labels.at(kind), [this, name] {
      pick(name, this->row(name)->swatch().color());
    });
    rows_.emplace_back(name, row);
    pack_start(*row, false, false);
  }
  pack_start(custom_, false, false);
  show_all_children();
  refresh();
}

// Gives null for an unknown key. Don't keep the pointer of a custom row: refresh replaces those
// rows when the block names change.
SidebarColourRow* SectionColorsPanel::row(const std::string& name) {
  for (auto& [n, r] : rows_) {
    if (n == name) return r;
  }
  return nullptr;
}

void SectionColorsPanel::refresh() {
  const auto record = current_();
  const auto& scheme = widgets::themeOf(*this).scheme;
  auto defaultOf = [&](SectionColorKind kind) -> core::Argb {
    switch (kind) {
      case SectionColorKind::verse:
      case SectionColorKind::lyrics: return scheme.primary;
      case SectionColorKind::chorus: return scheme.error;
      case SectionColorKind::preChorus: return scheme.tertiary;
      // A fixed opaque colour, like the one for intro and outro; the other defaults follow the
      // theme's scheme.
      case SectionColorKind::bridge: return 0xFFFF9800;
      case SectionColorKind::intro:
      case SectionColorKind::outro: return 0xFF4CAF50;
      case SectionColorKind::tab: return core::withAlpha(scheme.onSurface, 0.5);
      case SectionColorKind::comment: return core::withAlpha(scheme.onSurface, 0.35);
    }
    return scheme.primary;
  };
  for (SectionColorKind kind : kSectionColorKinds) {
    row(kindName(kind))->show(sectionColorStyle(record, kind).barColor, defaultOf(kind));
  }
  // Custom blocks: rows follow the song's block names.
  const auto names = customBlockNames(songText_ ? songText_() : std::string());
  // Rows are rebuilt only when the names or their order differ; otherwise the widgets stay and
  // only their colours are updated below.
  if (names != customNames_) {
    // Must run while customNames_ still holds the old names. Going from "Solo" to "Rap", it drops
    // "custom:Solo"; with the new names that entry would stay and point to a removed widget.
    std::erase_if(rows_, [this](const auto& r) {
      for (const auto& n : customNames_) {
        if (r.first == "custom:" + n) return true;
      }
      return false;
    });
    widgets::deleteChildren(custom_);
    customNames_ = names;
    for (const auto& n : names) {
      const std::string key = "custom:" + n;
      auto* row = Gtk::make_managed<SidebarColourRow>(n, [this, key] { pick(key, this->row(key)->swatch().color()); });
      rows_.emplace_back(key, row);
      custom_.pack_start(*row, false, false);
    }
    custom_.show_all();
  }
  for (const auto& n : customNames_) {
    row("custom:" + n)->show(customBlockStyleOf(record, n).barColor, scheme.primary);
  }
}

void SectionColorsPanel::applyPicked(const std::string& name, std::optional<core::Argb> picked) {
  if (!picked) return;
  // A fully transparent pick is stored as no colour: 0x00FF0000 clears the bar colour, while
  // 0x80FF0000 is kept.
  const std::optional<chordpro::ArgbColor> color =
      core::alphaOf(*picked) == 0 ? std::nullopt : std::optional<chordpro::ArgbColor>(*picked);
  // Read only now, after the picker has closed, so settings changed while it was open are not
  // overwritten by an older record.
  auto record = current_();
  // A test for the prefix, whose length is 7: "custom:Solo" gives "Solo". The prefix also keeps a
  // block called "verse" apart from the verse kind.
  if (name.rfind("custom:", 0) == 0) {
    save_(withCustomBlockBarColor(std::move(record), name.substr(7), color));
    return;
  }
  // Moving the record inside the loop relies on at most one name matching. An unknown name saves
  // nothing.
  for (SectionColorKind kind : kSectionColorKinds) {
    if (name == kindName(kind)) save_(withSectionBarColor(std::move(record), kind, color));
  }
}

void SectionColorsPanel::pick(const std::string& name, core::Argb initial) {
  widgets::ColorPickerTexts texts = styles::paletteColorPickerTexts(*this);
  // The coroutine takes its data as parameters, which live in its frame, rather than as captures,
  // which would go with the temporary lambda. The key is copied too, because a refresh during the
  // pick can delete the row whose click handler owns the original string.
  lifetime_.spawn(
      [](SectionColorsPanel* self, std::string row, core::Argb initial, widgets::ColorPickerTexts texts) -> core::Task<void> {
        self->applyPicked(row, co_await widgets::pickPaletteColor(*self, initial, std::move(texts)));
      }(this, name, initial, std::move(texts)),
      "section colour", "ui");
}

}  // namespace qzv::song_view
