// The print options panel and the book's header and footer section.
#include "printing/ui/print_options_panel.h"

#include <algorithm>

#include "core/container.h"
#include "core/task.h"
#include "l10n/messages/chord_library.h"
#include "l10n/messages/paper.h"
#include "l10n/messages/print_dialog.h"
#include "l10n/messages/print_hints.h"
#include "l10n/messages/print_share.h"
#include "l10n/messages/print_toolbar.h"
#include "l10n/messages/song_book.h"
#include "printing/output/print_state_holders.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"

namespace qzv::printing {

using settings::ChordDiagramPosition;
using settings::PrintSettings;

namespace {

// Lays out the print options and turns edits into changed copies of the print settings. The panel
// and the book's section each keep the settings last passed by the host; an edit goes to
// onChanged_ as a new value, and the controls and their visibility are brought in line when the
// host calls setSettings(). The panel has two forms: the song dialog adds header and footer
// fields, while the other form can fold its display options, with the folded state held in the
// global container.
constexpr const char* kSongPlaceholders = " {title}, {artist}, {key}, {page}, {total}, {date}, {time}, {datetime}";
// Adds {setlist} to the names offered for a song. The leading space separates the names from the
// translated label that placeholderHint() puts in front.
constexpr const char* kBookPlaceholders =
    " {title}, {artist}, {key}, {setlist}, {page}, {total}, {date}, {time}, {datetime}";

using BoolField = bool PrintSettings::*;
// Position i belongs to entry i of the switches table in the panel's constructor and to
// display_[i]. Index 2, for example, is showKeyCapo and has to meet the key and capo texts;
// reordering one list alone would make a switch edit a setting its label does not name.
constexpr std::array<BoolField, 9> kDisplayFields{
    &PrintSettings::showTitle,         &PrintSettings::showArtist,         &PrintSettings::showKeyCapo,
    &PrintSettings::showMeta,          &PrintSettings::showHeaderSeparator, &PrintSettings::showSectionHeaders,
    &PrintSettings::showChords,        &PrintSettings::showLyrics,          &PrintSettings::printMonochrome};
using InsetField = double PrintSettings::*;
// Left, right, top, bottom: the same order as insetLabels and insets_.
constexpr std::array<InsetField, 4> kInsetFields{&PrintSettings::borderInsetLeft, &PrintSettings::borderInsetRight,
                                                 &PrintSettings::borderInsetTop, &PrintSettings::borderInsetBottom};

// Only the label in front is translated; the placeholder names are appended unchanged.
void placeholderHint(Gtk::Label& label, const Gtk::Widget& context, const char* placeholders) {
  label.set_text(std::string(l10n::PrintHintsMessages(*widgets::catalogOf(context)).placeholdersLabel()) + placeholders);
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.get_style_context()->add_class("qzv-muted");
  label.get_style_context()->add_class("qzv-small");
}

}  // namespace

// passed_ remembers the last value from the host, which can differ from the entry's text while the
// user types. The start text goes in before the signal is connected, so it is not reported.
HeaderFooterTextField::HeaderFooterTextField(const std::string& label, const std::string& value,
                                             const std::string& placeholder, std::function<void(std::string)> onChanged)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4), passed_(value) {
  label_.set_text(label);
  label_.set_xalign(0);
  label_.set_size_request(52, -1);
  entry_.set_text(value);
  entry_.set_size_request(-1, 34);
  entry_.set_hexpand(true);
  if (!placeholder.empty()) entry_.set_placeholder_text(placeholder);
  widgets::setAccessible(entry_, label);
  pack_start(label_, Gtk::PACK_SHRINK);
  pack_start(entry_, Gtk::PACK_EXPAND_WIDGET);
  // The changed signal fires while the user types, not only at Enter or when the focus leaves, so
  // the host also receives unfinished text.
  entry_.signal_changed().connect([this, onChanged = std::move(onChanged)] {
    if (!setting_ && onChanged) onChanged(entry_.get_text());
  });
}

// A value equal to the last one passed returns at once, so an update that concerns some other
// setting leaves the user's text alone.
void HeaderFooterTextField::setValue(const std::string& value) {
  if (value == passed_) return;
  passed_ = value;
  // Handles the host's echo: passed_ is A, the user types AB, and the host passes AB. passed_
  // becomes AB, but the entry already reads AB, and setting the text again would lose the cursor
  // position.
  if (value == entry_.get_text()) return;
  setting_ = true;
  entry_.set_text(value);
  setting_ = false;
}

// Adds the controls to the column from top to bottom. Those made for one form only stay null in
// the other, so code that runs for both has to test them, as setSettings() does with
// headerFooter_, header_ and footer_.
PrintOptionsPanel::PrintOptionsPanel(Form form, PrintSettings settings, std::function<void(PrintSettings)> onChanged)
    : form_(form),
      settings_(std::move(settings)),
      onChanged_(std::move(onChanged)),
      column_(Gtk::ORIENTATION_VERTICAL, 4),
      displayGroup_(Gtk::ORIENTATION_VERTICAL, 4),
      headerFooterFields_(Gtk::ORIENTATION_VERTICAL, 4) {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::PrintDialogMessages text(catalog);
  l10n::PrintHintsMessages hints(catalog);
  l10n::PrintToolbarMessages toolbar(catalog);
  l10n::PaperMessages paper(catalog);
  // Refers to the member, because the settings parameter has been moved from by now. It supplies
  // start values only; later edits go through change().
  const PrintSettings& s = settings_;
  // The panel scrolls only vertically, so it asks for the full width its contents need.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  column_.set_border_width(4);
  add(column_);

  const std::string displayCaption(text.displayCaption());
  if (form_ == Form::songDialog) {
    displayCaption_ = std::make_unique<OptionCaption>(displayCaption);
    column_.pack_start(*displayCaption_, Gtk::PACK_SHRINK);
  } else {
    // The folded state comes from an object in the global container, not from the panel. The tap
    // handler keeps using that object after the constructor has returned.
    auto& collapsed = core::Container::global().get<PrintVisibilityCollapsed>();
    collapsed_ = collapsed.state();
    // A tap only requests the opposite state, in a spawned task. The arrow and the rows follow
    // when the watch below reports the new value, so they change together.
    more_ = std::make_unique<MoreOptionsToggle>(displayCaption, collapsed_, [&collapsed] {
      core::spawn(collapsed.setCollapsed(!collapsed.state()), "fold print options", "print");
    });
    column_.pack_start(*more_, Gtk::PACK_SHRINK);
    collapsedWatch_ = collapsed.watch([this](const bool& value) {
      // The flag is stored first, because refreshVisibility() reads it to decide whether the
      // display group is shown.
      collapsed_ = value;
      more_->setCollapsed(value);
      refreshVisibility();
    });
  }
  column_.pack_start(displayGroup_, Gtk::PACK_SHRINK);

  const std::array<std::pair<std::string, std::string>, 9> switches{{
      {std::string(text.optionTitle()), std::string(hints.printTitleHint())},
      {std::string(text.optionArtist()), std::string(hints.printArtistHint())},
      {std::string(text.optionKeyCapo()), std::string(hints.printKeyAndCapoHint())},
      {std::string(text.optionMeta()), std::string(hints.printExtraDetailsHint())},
      {std::string(toolbar.printHeaderSeparatorLine()), std::string(hints.printHeaderRuleHint())},
      {std::string(text.optionSectionLabels()), std::string(hints.printSectionLabelsHint())},
      {std::string(text.optionChords()), std::string(hints.printChordsHint())},
      {std::string(text.optionLyrics()), std::string(hints.printLyricsHint())},
      {std::string(toolbar.monochromeChords()), std::string(hints.printChordsInBlackHint())},
  }};
  for (std::size_t i = 0; i < switches.size(); ++i) {
    // The member pointer is copied so that the callback holds it by value; i is gone by the time a
    // switch is flipped. This lets one lambda serve the nine settings.
    const BoolField field = kDisplayFields[i];
    display_[i] = std::make_unique<OptionSwitchRow>(switches[i].first, switches[i].second, s.*field,
                                                    [this, field](bool v) { change([&](PrintSettings& p) { p.*field = v; }); });
    displayGroup_.pack_start(*display_[i], Gtk::PACK_SHRINK);
  }
  // The position also decides which scale slider is visible. That follows only after the host has
  // passed the choice back, when setSettings() ends with refreshVisibility().
  position_ = std::make_unique<ChordDiagramPositionMenu>(s.chordDiagramPosition, [this](ChordDiagramPosition p) {
    change([&](PrintSettings& next) { next.chordDiagramPosition = p; });
  });
  displayGroup_.pack_start(*position_, Gtk::PACK_SHRINK);
  diagramScaleCaption_ = std::make_unique<OptionCaption>(std::string(text.diagramScaleCaption()));
  diagramScale_ = std::make_unique<PrintScaleSlider>(std::string(text.diagramScaleCaption()), s.chordDiagramScale,
                                                     settings::kChordScaleMax, [this](double v) {
                                                       change([&](PrintSettings& p) { p.chordDiagramScale = v; });
                                                     });
  chartScaleCaption_ = std::make_unique<OptionCaption>(std::string(text.chartScaleCaption()));
  chartScale_ = std::make_unique<PrintScaleSlider>(std::string(text.chartScaleCaption()), s.chordChartScale,
                                                   settings::kChordScaleMax, [this](double v) {
                                                     change([&](PrintSettings& p) { p.chordChartScale = v; });
                                                   });
  // Both captions and sliders are packed one after the other, but refreshVisibility() shows at
  // most one pair, so they appear to take turns in one place.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{diagramScaleCaption_.get(), diagramScale_.get(),
                                                           chartScaleCaption_.get(), chartScale_.get()}) {
    displayGroup_.pack_start(*w, Gtk::PACK_SHRINK);
  }
  frame_ = std::make_unique<OptionSwitchRow>(std::string(l10n::ChordLibraryMessages(catalog).showFrame()),
                                             std::string(hints.printDiagramBorderHint()), s.showChordDiagramFrame,
                                             [this](bool v) { change([&](PrintSettings& p) { p.showChordDiagramFrame = v; }); });
  displayGroup_.pack_start(*frame_, Gtk::PACK_SHRINK);
  columns_ = std::make_unique<ColumnCountMenu>(s.columnCount, [this](int count) {
    // The song dialog limits the count to the range from 1 to kColumnCountMax once more before
    // reporting it; the other form passes it on as chosen.
    const int next = form_ == Form::songDialog ? std::clamp(count, 1, settings::kColumnCountMax) : count;
    change([&](PrintSettings& p) { p.columnCount = next; });
  });
  displayGroup_.pack_start(*columns_, Gtk::PACK_SHRINK);

  // This switch sits above the scale slider, while the text fields it reveals are packed below the
  // slider, so the header and footer options are built in two separate blocks.
  if (form_ == Form::songDialog) {
    headerFooter_ = std::make_unique<OptionSwitchRow>(std::string(text.headerFooterSwitch()),
                                                      std::string(hints.printHeaderFooterHint()), s.showHeaderFooter,
                                                      [this](bool v) { change([&](PrintSettings& p) { p.showHeaderFooter = v; }); });
    column_.pack_start(*headerFooter_, Gtk::PACK_SHRINK);
  }
  scaleCaption_ = std::make_unique<OptionCaption>(std::string(text.scaleCaption()));
  scale_ = std::make_unique<PrintScaleSlider>(std::string(text.scaleCaption()), s.scale, settings::kPrintScaleMax,
                                              [this](double v) { change([&](PrintSettings& p) { p.scale = v; }); });
  column_.pack_start(*scaleCaption_, Gtk::PACK_SHRINK);
  column_.pack_start(*scale_, Gtk::PACK_SHRINK);
  if (form_ == Form::songDialog) {
    l10n::PrintShareMessages share(catalog);
    header_ = std::make_unique<HeaderFooterTextField>(std::string(share.headerLabel()), s.headerText, "",
                                                      [this](std::string t) { change([&](PrintSettings& p) { p.headerText = t; }); });
    footer_ = std::make_unique<HeaderFooterTextField>(std::string(share.footerLabel()), s.footerText, "",
                                                      [this](std::string t) { change([&](PrintSettings& p) { p.footerText = t; }); });
    placeholders_ = std::make_unique<Gtk::Label>();
    placeholderHint(*placeholders_, *this, kSongPlaceholders);
    // The fields and the placeholder hint share one box, so a single visibility call on the box
    // covers the three of them.
    headerFooterFields_.pack_start(*header_, Gtk::PACK_SHRINK);
    headerFooterFields_.pack_start(*footer_, Gtk::PACK_SHRINK);
    headerFooterFields_.pack_start(*placeholders_, Gtk::PACK_SHRINK);
    column_.pack_start(headerFooterFields_, Gtk::PACK_SHRINK);
  }
  marginsCaption_ = std::make_unique<OptionCaption>(std::string(text.marginsCaption()));
  column_.pack_start(*marginsCaption_, Gtk::PACK_SHRINK);
  // The order has to match kInsetFields: index 0 is the left margin in both. A mismatch would show
  // one margin's name beside another margin's value.
  const std::array<std::string, 4> insetLabels{std::string(toolbar.marginLeftLabel()), std::string(paper.marginRightLabel()),
                                               std::string(paper.marginTopLabel()), std::string(paper.marginBottomLabel())};
  for (std::size_t i = 0; i < insets_.size(); ++i) {
    const InsetField field = kInsetFields[i];
    insets_[i] = std::make_unique<BorderInsetRow>(insetLabels[i], s.*field, [this, field](double v) {
      // BorderInsetRow has already applied the same rounding before it calls this.
      const double rounded = settings::roundBorderInset(v);
      change([&](PrintSettings& p) { p.*field = rounded; });
    });
    column_.pack_start(*insets_[i], Gtk::PACK_SHRINK);
  }
  // Shows the whole tree once, including rows that refreshVisibility() hides a moment later. It
  // has to come before the no-show-all flags below, which would make it skip those widgets and
  // what they contain.
  show_all_children();
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&displayGroup_, diagramScaleCaption_.get(), diagramScale_.get(),
                                                           chartScaleCaption_.get(), chartScale_.get(), frame_.get(),
                                                           &headerFooterFields_}) {
    // From here on, a show_all() by the dialog around the panel passes over these widgets and
    // leaves them as refreshVisibility() set them.
    w->set_no_show_all(true);
  }
  refreshVisibility();
}

// The watch's callback holds this panel's address, while the watched object belongs to the global
// container. Without the disconnect, a later change of the folded state would reach a destroyed
// panel.
PrintOptionsPanel::~PrintOptionsPanel() { collapsedWatch_.disconnect(); }

// settings_ itself stays untouched. The host has to hand accepted settings back through
// setSettings(), because until then a further edit starts from the old copy and does not contain
// the first one. The edit lambdas capture their value by reference, which works because edit runs
// here, before the control's callback returns.
void PrintOptionsPanel::change(const std::function<void(PrintSettings&)>& edit) {
  PrintSettings next = settings_;
  edit(next);
  if (onChanged_) onChanged_(std::move(next));
}

// Takes over the host's settings and brings the controls in line with them. settings_ is replaced
// first, because refreshVisibility() at the end reads the position and the header and footer
// switch from it.
void PrintOptionsPanel::setSettings(const PrintSettings& s) {
  settings_ = s;
  for (std::size_t i = 0; i < display_.size(); ++i) display_[i]->setValue(s.*kDisplayFields[i]);
  position_->setPosition(s.chordDiagramPosition);
  diagramScale_->setScale(s.chordDiagramScale);
  chartScale_->setScale(s.chordChartScale);
  frame_->setValue(s.showChordDiagramFrame);
  columns_->setCount(s.columnCount);
  // Null outside the song dialog, as are header_ and footer_ below.
  if (headerFooter_) headerFooter_->setValue(s.showHeaderFooter);
  scale_->setScale(s.scale);
  if (header_) header_->setValue(s.headerText);
  if (footer_) footer_->setValue(s.footerText);
  for (std::size_t i = 0; i < insets_.size(); ++i) insets_[i]->setInset(s.*kInsetFields[i]);
  refreshVisibility();
}

// The diagram position decides three things. With off, neither scale nor the border switch is
// shown; with topOfLine, the diagram scale and the border switch are; with another position, such
// as topOfPage, the chart scale and the border switch are.
void PrintOptionsPanel::refreshVisibility() {
  const auto position = settings_.chordDiagramPosition;
  // The folded state counts only in the form that has the toggle; in the song dialog the group
  // stays visible.
  displayGroup_.set_visible(form_ == Form::songDialog || !collapsed_);
  const bool inlineDiagrams = position == ChordDiagramPosition::topOfLine;
  const bool chart = position != ChordDiagramPosition::off && !inlineDiagrams;
  diagramScaleCaption_->set_visible(inlineDiagrams);
  diagramScale_->set_visible(inlineDiagrams);
  chartScaleCaption_->set_visible(chart);
  chartScale_->set_visible(chart);
  frame_->set_visible(position != ChordDiagramPosition::off);
  // The form is tested as well as the setting, because the other form puts nothing into this box
  // and would otherwise show it empty.
  headerFooterFields_.set_visible(form_ == Form::songDialog && settings_.showHeaderFooter);
  if (displayGroup_.get_visible()) displayGroup_.show_all();
  if (headerFooterFields_.get_visible()) headerFooterFields_.show_all();
}

// The section starts folded. The initialisers after settings_ read the member, as the parameter
// has been moved from, so settings_ has to stay declared before tile_, header_ and footer_. Unlike
// the panel, the section calls onChanged_ unchecked, so the host has to supply one.
HeaderFooterSection::HeaderFooterSection(PrintSettings settings, std::function<void(PrintSettings)> onChanged)
    : OptionSection(std::string(l10n::SongBookMessages(*widgets::catalogOf(*this)).bookHeaderFooter()), false),
      settings_(std::move(settings)),
      onChanged_(std::move(onChanged)),
      tile_(std::string(l10n::SongBookMessages(*widgets::catalogOf(*this)).bookShowHeaderFooter()),
            std::string(l10n::PrintHintsMessages(*widgets::catalogOf(*this)).printHeaderFooterHint()),
            settings_.showHeaderFooter,
            [this](bool v) { onChanged_(settings_.copyWith([&](PrintSettings& p) { p.showHeaderFooter = v; })); }),
      fields_(Gtk::ORIENTATION_VERTICAL, 4),
      header_(std::string(l10n::SongBookMessages(*widgets::catalogOf(*this)).bookHeaderTemplate()), settings_.headerText,
              "{setlist} — {title}",
              [this](std::string t) { onChanged_(settings_.copyWith([&](PrintSettings& p) { p.headerText = t; })); }),
      footer_(std::string(l10n::SongBookMessages(*widgets::catalogOf(*this)).bookFooterTemplate()), settings_.footerText,
              "{setlist} — {date}",
              [this](std::string t) { onChanged_(settings_.copyWith([&](PrintSettings& p) { p.footerText = t; })); }) {
  placeholderHint(placeholders_, *this, kBookPlaceholders);
  fields_.pack_start(header_, Gtk::PACK_SHRINK);
  fields_.pack_start(footer_, Gtk::PACK_SHRINK);
  fields_.pack_start(placeholders_, Gtk::PACK_SHRINK);
  rows().pack_start(tile_, Gtk::PACK_SHRINK);
  rows().pack_start(fields_, Gtk::PACK_SHRINK);
  // The same order as in the panel: the contents are shown first, then the box is taken out of
  // later show_all() calls, and only then is its real visibility set.
  show_all_children();
  fields_.set_no_show_all(true);
  fields_.set_visible(settings_.showHeaderFooter);
}

// The texts are passed on even while the fields are hidden, so they are current when the host
// turns the header and footer on.
void HeaderFooterSection::setSettings(const PrintSettings& s) {
  settings_ = s;
  tile_.setValue(s.showHeaderFooter);
  header_.setValue(s.headerText);
  footer_.setValue(s.footerText);
  fields_.set_visible(s.showHeaderFooter);
  if (s.showHeaderFooter) widgets::showWithContents(fields_);
}

}  // namespace qzv::printing
