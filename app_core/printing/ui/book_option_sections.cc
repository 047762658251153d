// The book option sections and toggles.
#include "printing/ui/book_option_sections.h"

#include <algorithm>

#include "l10n/messages/print_hints.h"
#include "l10n/messages/song_book.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"

namespace qzv::printing {

using settings::PrintSettings;

namespace {
// Builds the rows that set up a song book's pages and turns a user's change into a complete
// PrintSettings value for the owner. The four sections keep a copy of the settings; a row's
// handler passes onChanged_ a further copy with one field replaced and leaves settings_ as it was.
// The owner therefore has to hand the new settings back through setSettings, or the next edit
// starts from the old values and drops the one before. setSettings also shows or hides the rows
// that depend on another option. The two toggles at the end keep no settings and translate between
// segment indexes and enum values.
l10n::SongBookMessages sectionTexts(const Gtk::Widget& w) { return l10n::SongBookMessages(*widgets::catalogOf(w)); }
std::string sectionText(std::string_view v) { return std::string(v); }
}  // namespace

// The starting entry is picked before the signal is connected, so building the row never calls
// onChosen. `active` is an index into `entries` counted from 0; -1 leaves nothing chosen.
OptionDropDownRow::OptionDropDownRow(const std::string& title, const std::string& hint, std::vector<std::string> entries,
                                     int active, std::function<void(int)> onChosen)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), label_(title, "", hint) {
  for (const auto& e : entries) combo_.append(e);
  combo_.set_active(active);
  combo_.set_valign(Gtk::ALIGN_CENTER);
  widgets::setAccessible(combo_, title);
  // The handler below is not connected yet, so the starting value has to be announced here.
  widgets::setAccessibleValue(combo_, combo_.get_active_text());
  pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  pack_end(combo_, Gtk::PACK_SHRINK);
  combo_.signal_changed().connect([this, onChosen = std::move(onChosen)] {
    // This comes before the checks because the accessible value must follow changes made through
    // setActive as well.
    widgets::setAccessibleValue(combo_, combo_.get_active_text());
    const int index = combo_.get_active_row_number();
    // A row number of -1 means that no entry is chosen. setting_ marks a change made by code;
    // reporting it would send the owner's own value back as if the user had picked it.
    if (setting_ || index < 0) return;
    onChosen(index);
  });
}

// Shows an entry without reporting it: set_active emits the changed signal before it returns, so
// setting_ needs to be true just for that call.
void OptionDropDownRow::setActive(int index) {
  if (combo_.get_active_row_number() == index) return;
  setting_ = true;
  combo_.set_active(index);
  setting_ = false;
}

// Members are initialised in their declared order, settings_ first. The parameter has been moved
// from by then, so the rows must read settings_. The handlers capture `this` and read settings_
// when the user acts, so they start from the latest settings given, not from those of
// construction.
CoverPageSection::CoverPageSection(PrintSettings settings, BookSettingsChanged onChanged)
    : OptionSection(sectionText(sectionTexts(*this).bookCoverPage()), true),
      settings_(std::move(settings)),
      onChanged_(std::move(onChanged)),
      include_(sectionText(sectionTexts(*this).bookCoverPage()), sectionText(sectionTexts(*this).bookCoverPageHint()), settings_.includeCoverPage,
               [this](bool v) { onChanged_(settings_.copyWith([&](PrintSettings& p) { p.includeCoverPage = v; })); }),
      eventInfo_(sectionText(sectionTexts(*this).bookCoverEventInfo()), sectionText(sectionTexts(*this).bookCoverEventInfoHint()),
                 settings_.coverIncludeEventInfo,
                 [this](bool v) { onChanged_(settings_.copyWith([&](PrintSettings& p) { p.coverIncludeEventInfo = v; })); }) {
  rows().pack_start(include_, Gtk::PACK_SHRINK);
  rows().pack_start(eventInfo_, Gtk::PACK_SHRINK);
  show_all_children();
  // Must follow show_all_children, which skips a widget with this flag and would leave the
  // contents of the row hidden. From here on, a show_all further up cannot reveal the row while
  // the cover page is off.
  eventInfo_.set_no_show_all(true);
  // The rows have their values already; this call is needed for the first visibility of the event
  // row.
  setSettings(settings_);
}

void CoverPageSection::setSettings(const PrintSettings& s) {
  settings_ = s;
  include_.setValue(s.includeCoverPage);
  eventInfo_.setValue(s.coverIncludeEventInfo);
  // Hiding the row leaves coverIncludeEventInfo alone, so the earlier choice is there again when
  // the cover page is switched back on.
  eventInfo_.set_visible(s.includeCoverPage);
  if (s.includeCoverPage) widgets::showWithContents(eventInfo_);
}

// The drop-down has "1" and "2" at indexes 0 and 1, so the column count is the index plus one. A
// stored count of 5 is clamped to 2 and shown as index 1; a stored 0 becomes 1 and index 0. This
// clamps the display alone: settings_ keeps the 5, and an edit of another field reports it
// unchanged.
ContentsSection::ContentsSection(PrintSettings settings, BookSettingsChanged onChanged)
    : OptionSection(sectionText(l10n::PrintHintsMessages(*widgets::catalogOf(*this)).tableOfContents()), false),
      settings_(std::move(settings)),
      onChanged_(std::move(onChanged)),
      include_(sectionText(l10n::PrintHintsMessages(*widgets::catalogOf(*this)).tableOfContents()), sectionText(sectionTexts(*this).bookContentsHint()),
               settings_.includeTableOfContents,
               [this](bool v) { onChanged_(settings_.copyWith([&](PrintSettings& p) { p.includeTableOfContents = v; })); }),
      artist_(sectionText(sectionTexts(*this).bookContentsShowArtist()), sectionText(sectionTexts(*this).bookContentsShowArtistHint()), settings_.tocShowArtist,
              [this](bool v) { onChanged_(settings_.copyWith([&](PrintSettings& p) { p.tocShowArtist = v; })); }),
      key_(sectionText(sectionTexts(*this).bookContentsShowKey()), sectionText(sectionTexts(*this).bookContentsShowKeyHint()), settings_.tocShowKey,
           [this](bool v) { onChanged_(settings_.copyWith([&](PrintSettings& p) { p.tocShowKey = v; })); }),
      columns_(sectionText(sectionTexts(*this).bookContentsColumns()), sectionText(sectionTexts(*this).bookContentsColumnsHint()), {"1", "2"},
               std::clamp(settings_.tocColumnCount, 1, 2) - 1,
               [this](int index) { onChanged_(settings_.copyWith([&](PrintSettings& p) { p.tocColumnCount = index + 1; })); }) {
  rows().pack_start(include_, Gtk::PACK_SHRINK);
  rows().pack_start(artist_, Gtk::PACK_SHRINK);
  rows().pack_start(key_, Gtk::PACK_SHRINK);
  rows().pack_start(columns_, Gtk::PACK_SHRINK);
  show_all_children();
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&artist_, &key_, &columns_}) w->set_no_show_all(true);
  setSettings(settings_);
}

// Reads the widgets' own visible flags, so the section need not be on screen. The include row is
// the constant 1: the result is 1 with the contents switched off and 4 with them on.
std::size_t ContentsSection::visibleRows() const {
  std::size_t n = 1;
  for (const Gtk::Widget* w : std::initializer_list<const Gtk::Widget*>{&artist_, &key_, &columns_}) n += w->get_visible();
  return n;
}

void ContentsSection::setSettings(const PrintSettings& s) {
  settings_ = s;
  include_.setValue(s.includeTableOfContents);
  artist_.setValue(s.tocShowArtist);
  key_.setValue(s.tocShowKey);
  // The clamp keeps the index within the two entries, as in the constructor.
  columns_.setActive(std::clamp(s.tocColumnCount, 1, 2) - 1);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&artist_, &key_, &columns_}) {
    w->set_visible(s.includeTableOfContents);
    if (s.includeTableOfContents) widgets::showWithContents(*w);
  }
}

// No row here depends on another one, so there is no visibility to set and the constructor can do
// without setSettings.
IndexSection::IndexSection(PrintSettings settings, BookSettingsChanged onChanged)
    : OptionSection(sectionText(sectionTexts(*this).bookAlphabeticalIndex()), false),
      settings_(std::move(settings)),
      onChanged_(std::move(onChanged)),
      include_(sectionText(sectionTexts(*this).bookAlphabeticalIndex()), sectionText(sectionTexts(*this).bookIndexHint()), settings_.includeAlphabeticalIndex,
               [this](bool v) { onChanged_(settings_.copyWith([&](PrintSettings& p) { p.includeAlphabeticalIndex = v; })); }) {
  rows().pack_start(include_, Gtk::PACK_SHRINK);
  show_all_children();
}

void IndexSection::setSettings(const PrintSettings& s) {
  settings_ = s;
  include_.setValue(s.includeAlphabeticalIndex);
}

SongOrderSection::SongOrderSection(PrintSettings settings, BookSettingsChanged onChanged)
    : OptionSection(sectionText(sectionTexts(*this).bookSongOrder()), false),
      settings_(std::move(settings)),
      onChanged_(std::move(onChanged)),
      order_(sectionText(sectionTexts(*this).bookSongOrder()), sectionText(sectionTexts(*this).bookSongOrderHint()),
             {sectionText(sectionTexts(*this).bookOrderSetlist()), sectionText(sectionTexts(*this).bookOrderByTitle()), sectionText(sectionTexts(*this).bookOrderByArtist()),
              sectionText(sectionTexts(*this).bookOrderGroupedByKey())},
             static_cast<int>(settings_.songOrder),
             [this](int index) {
               // The index is cast straight to the enum, so the entries above must stand in the
               // order of the enum's values: index 2, the by-artist entry, is reported as the
               // enumerator with value 2. Moving an entry alone would make it select a different
               // order.
               onChanged_(settings_.copyWith([&](PrintSettings& p) { p.songOrder = static_cast<settings::TamberloOrder>(index); }));
             }),
      newPage_(sectionText(sectionTexts(*this).bookNewPagePerSong()), sectionText(sectionTexts(*this).bookNewPagePerSongHint()), settings_.newPagePerSong,
               [this](bool v) { onChanged_(settings_.copyWith([&](PrintSettings& p) { p.newPagePerSong = v; })); }),
      evenPage_(sectionText(sectionTexts(*this).bookEvenPageRule()), sectionText(sectionTexts(*this).bookEvenPageRuleHint()), settings_.evenPageRule,
                [this](bool v) { onChanged_(settings_.copyWith([&](PrintSettings& p) { p.evenPageRule = v; })); }) {
  rows().pack_start(order_, Gtk::PACK_SHRINK);
  rows().pack_start(newPage_, Gtk::PACK_SHRINK);
  rows().pack_start(evenPage_, Gtk::PACK_SHRINK);
  show_all_children();
  evenPage_.set_no_show_all(true);
  setSettings(settings_);
}

void SongOrderSection::setSettings(const PrintSettings& s) {
  settings_ = s;
  order_.setActive(static_cast<int>(s.songOrder));
  newPage_.setValue(s.newPagePerSong);
  evenPage_.setValue(s.evenPageRule);
  // The even-page row is offered only while songs start on new pages; its stored value survives
  // being hidden.
  evenPage_.set_visible(s.newPagePerSong);
  if (s.newPagePerSong) widgets::showWithContents(evenPage_);
}

OptionsScopeToggle::OptionsScopeToggle(OptionsScope scope, std::function<void(OptionsScope)> onChanged)
    : SegmentedChoice(Segment{"accessories-dictionary-symbolic", sectionText(sectionTexts(*this).bookWideScope()), sectionText(sectionTexts(*this).bookWideScopeHint()), true},
                      Segment{"audio-x-generic-symbolic", sectionText(sectionTexts(*this).bookSongScope()), sectionText(sectionTexts(*this).bookSongScopeHint()), true},
                      scope == OptionsScope::song ? 1 : 0,
                      [onChanged = std::move(onChanged)](int index) {
                        // Segment 1 is the song, as in the starting index above and in setScope;
                        // the three must change together.
                        onChanged(index == 1 ? OptionsScope::song : OptionsScope::book);
                      }) {}

ListNumberingToggle::ListNumberingToggle(settings::SetlistListPositionStyle style,
                                         std::function<void(settings::SetlistListPositionStyle)> onChanged)
    : SegmentedChoice(Segment{"view-list-ordered-symbolic", sectionText(sectionTexts(*this).runSheetPositionNumbers()), "", true},
                      Segment{"view-list-bullet-symbolic", sectionText(sectionTexts(*this).runSheetPositionBullets()), "", true},
                      style == settings::SetlistListPositionStyle::bullet ? 1 : 0,
                      [onChanged = std::move(onChanged)](int index) {
                        onChanged(index == 1 ? settings::SetlistListPositionStyle::bullet
                                             : settings::SetlistListPositionStyle::number);
                      }) {}

}  // namespace qzv::printing
