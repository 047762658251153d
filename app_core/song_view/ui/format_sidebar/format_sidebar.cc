// The format sidebar.
#include "song_view/ui/format_sidebar/format_sidebar.h"

#include <glibmm/markup.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "commands/commands.h"
#include "chords/ui/diagram_color_editor_dialog.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/task.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/diagrams_notes.h"
#include "l10n/messages/editor_menus.h"
#include "l10n/messages/fonts_styles.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/format_sidebar.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/paper.h"
#include "l10n/messages/print_hints.h"
#include "l10n/messages/print_toolbar.h"
#include "l10n/messages/song_settings.h"
#include "library/current_song.h"
#include "library/ui/tag_dialogs.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"
#include "song_view/screen/song_display_settings.h"
#include "song_view/sticky_notes/ui/sticky_note_lists.h"
#include "styles/display_layouts.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/labels.h"
#include "widgets/text_measure.h"
#include "widgets/ui/theme_service.h"
#include "widgets/ui/container_children.h"

namespace qzv::song_view {

using chordpro::ChordChartPosition;
using chordpro::DisplaySettings;
using widgets::SliderValueKind;

namespace {

// Builds the sidebar whose tab bar switches a stack of three pages: format, playback and
// instrument. An edit in a control takes the current display record, alters a copy and hands it to
// change(); the watched record comes back through showRecord(), which sets the controls.
// followSong() fits sections and header to the selected song, and followTabPreference() keeps the
// tab bar on the stored tab. buildSections() has to create the controls before showRecord() can
// run. The alive_ token tells callbacks that may run late that the sidebar is gone.
constexpr const char* kTabPageNames[] = {"format", "playback", "instrument"};

SongDisplaySettings& sidebarDisplaySettings(core::Container& services) { return services.get<SongDisplaySettings>(); }
settings::PreferencesNotifier& sidebarPrefs(core::Container& services) { return services.get<settings::PreferencesNotifier>(); }

std::string sidebarText(std::string_view v) { return std::string(v); }

// The order here is the order of the choices in the position control: buildSections() lists its
// labels in the same sequence, and the chosen index is looked up in this table. A new position
// needs an entry here, a label there, and the bounds 5 and 4 in the loop and the clamp raised.
constexpr ChordChartPosition kChartPositions[] = {ChordChartPosition::off, ChordChartPosition::topOfEachLine,
                                                  ChordChartPosition::top, ChordChartPosition::rightSide,
                                                  ChordChartPosition::leftSide};

// Searches the table for the position, so rightSide gives 3. A value that is not in the table
// gives 0, which is the entry for off.
int chartPositionIndexOf(ChordChartPosition p) {
  for (int i = 0; i < 5; ++i) {
    if (kChartPositions[i] == p) return i;
  }
  return 0;
}

Gtk::Box* formatTabLabel(const std::string& icon, const std::string& name) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(18);
  auto* label = Gtk::make_managed<Gtk::Label>(name);
  box->pack_start(*image, false, false);
  box->pack_start(*label, false, false);
  box->set_tooltip_text(name);
  box->show_all();
  return box;
}

Gtk::Box* sidebarColumn(int spacing) { return Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing); }

// The buttons show an icon without text, so the name goes to both the tooltip and the accessible
// name. setSplitState() calls this again on the same buttons to swap icon and name together.
void setIconButton(Gtk::Button& button, const std::string& icon, const std::string& name) {
  button.set_image_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_tooltip_text(name);
  widgets::setAccessible(button, name);
}

}  // namespace

FormatSidebar::FormatSidebar(core::Container& services,
                             std::function<void()> cycleSplit, std::function<void()> showSidebar)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      services_(services),
      cycleSplit_(std::move(cycleSplit)),
      showSidebar_(std::move(showSidebar)),
      header_(Gtk::ORIENTATION_HORIZONTAL, 0),
      actions_(Gtk::ORIENTATION_HORIZONTAL, 4),
      sheetHeader_(Gtk::ORIENTATION_HORIZONTAL, 4),
      formatPage_(Gtk::ORIENTATION_VERTICAL, 0),
      playbackPage_(Gtk::ORIENTATION_VERTICAL, 0),
      instrumentPage_(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("format-sidebar");
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::SongSettingsMessages song(catalog);

  formatScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  formatScroller_.add(formatPage_);
  formatPage_.set_margin_start(4);
  formatPage_.set_margin_end(4);
  formatPage_.set_margin_top(4);
  // The notebook is the tab bar only: its pages are empty, and the pages themselves sit in a stack
  // below it that slides to the chosen one over 300 ms.
  for (int i = 0; i < 3; ++i) {
    tabPlaceholders_[i].set_size_request(-1, 0);
  }
  tabs_.append_page(tabPlaceholders_[0], *formatTabLabel("format-text-bold-symbolic", sidebarText(song.formatLabel())));
  tabs_.append_page(tabPlaceholders_[1], *formatTabLabel("media-playback-start-symbolic", sidebarText(song.playbackLabel())));
  tabs_.append_page(tabPlaceholders_[2], *formatTabLabel("audio-x-generic-symbolic", sidebarText(song.instrumentLabel())));
  tabs_.set_scrollable(true);
  tabs_.set_show_border(false);
  widgets::quietPageRemoval(tabs_);
  // The names given to the stack's children follow the order of the notebook's pages. The tab
  // handler turns a page index into a name through kTabPageNames, so both orders have to change
  // together.
  pages_.add(formatScroller_, kTabPageNames[0]);
  playbackScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  playbackScroller_.add(playbackPage_);
  pages_.add(playbackScroller_, kTabPageNames[1]);
  pages_.add(instrumentPage_, kTabPageNames[2]);
  pages_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
  pages_.set_transition_duration(300);
  // The tabs keep their names while a sheet song hides the tab bar.
  {
    const std::string names[] = {sidebarText(song.formatLabel()), sidebarText(song.playbackLabel()),
                                 sidebarText(song.instrumentLabel())};
    AtkObject* list = tabs_.get_accessible()->gobj();
    for (int i = 0; i < 3; ++i) {
      // atk_object_ref_accessible_child returns a new reference, or null when there is no such
      // child, hence the check and the unref after naming.
      if (AtkObject* tab = atk_object_ref_accessible_child(list, i)) {
        atk_object_set_name(tab, names[i].c_str());
        g_object_unref(tab);
      }
    }
  }
  widgets::setAccessible(tabs_, sidebarText(l10n::FormatSidebarMessages(catalog).formatSidebarName()), ATK_ROLE_PAGE_TAB_LIST);

  setIconButton(editButton_, "document-edit-symbolic", sidebarText(l10n::PrintHintsMessages(catalog).editSongInEditorHint()));
  editButton_.signal_clicked().connect([] { commands::commandRegistry().perform(commands::CommandId::toggleEditor); });
  splitButton_.signal_clicked().connect([this] {
    if (cycleSplit_) cycleSplit_();
  });
  actions_.pack_start(editButton_, false, false);
  actions_.pack_start(splitButton_, false, false);
  // A notebook's action widgets are internal children that show_all_children() does not reach, so
  // the edit and split buttons are shown here by hand.
  actions_.show_all();
  tabs_.set_action_widget(&actions_, Gtk::PACK_END);
  // A sheet song's header: its title and the split button in place of the tab bar.
  sheetTitle_.set_markup("<span size=\"11pt\" weight=\"600\">" +
                         Glib::Markup::escape_text(sidebarText(l10n::BandSongViewMessages(catalog).sheetLabel())).raw() +
                         "</span>");
  widgets::setLetterSpacing(sheetTitle_, 0.2);
  sheetTitle_.set_xalign(0);
  sheetTitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  sheetSplitButton_.signal_clicked().connect([this] {
    if (cycleSplit_) cycleSplit_();
  });
  sheetHeader_.set_margin_start(8);
  sheetHeader_.pack_start(sheetTitle_, true, true);
  sheetHeader_.pack_end(sheetSplitButton_, false, false);
  // Keeps the show_all_children() call at the end of the constructor from revealing this header
  // for a song that is no sheet. Since show_all also skips what is inside, the title and the
  // button are shown one by one below; followSong() then switches just the outer box.
  sheetHeader_.set_no_show_all(true);
  sheetTitle_.show();
  sheetSplitButton_.show();
  pack_start(sheetHeader_, false, false);
  // Gives both split buttons their first icon and tooltip; until this call they have neither.
  setSplitState(FormatSplitState::balanced);
  pack_start(tabs_, false, false);
  pack_start(pages_, true, true);

  tabs_.signal_switch_page().connect([this](Gtk::Widget*, guint index) {
    if (!alive_) return;  // the notebook's pages go after the stack when the sidebar is destroyed
    // The stack follows the tab bar before the updatingTab_ check, so a page chosen by code moves
    // the content just as a click does. What the flag holds back is the rest: opening the sidebar
    // and writing the preference.
    pages_.set_visible_child(kTabPageNames[std::min<guint>(index, 2)]);
    if (updatingTab_) return;
    // With the list maximised, picking a tab also asks the owner to bring the sidebar back, as the
    // chosen page would otherwise stay out of view.
    if (split_ == FormatSplitState::listMax && showSidebar_) showSidebar_();
    const int wanted = clampFormatTabIndex(static_cast<int>(index));
    // Writes the preference only when the tab differs from the stored one, so picking the stored
    // tab again starts no save.
    if (wanted != sidebarPrefs(services_).state().activeFormatTabIndex) {
      core::spawn(sidebarPrefs(services_).set(&settings::AppPreferences::activeFormatTabIndex, wanted), "format sidebar tab", "ui");
    }
  });

  // Comes before the watches and the first showRecord(), which use the sliders and the position
  // control without a null check.
  buildSections();
  // A null record is skipped and the controls keep their last values. That differs from current(),
  // which answers with the defaults when there is no record.
  watches_.push_back(sidebarDisplaySettings(services_).watch([this](const DisplaySettingsPtr& record) {
    if (record) showRecord(*record);
  }));
  watches_.push_back(services_.get<library::CurrentSong>().watch([this](const auto&) { followSong(); }));
  auto& flags = services_.get<settings::PersistedFlags>();
  for (const char* key : {settings::flagkeys::kTagsEnabled, settings::flagkeys::kStickyNotesEnabled}) {
    watches_.push_back(flags.flag(key).watch([this](bool) { followSong(); }));
  }
  watches_.push_back(sidebarPrefs(services_).watch(&settings::AppPreferences::activeFormatTabIndex,
                                          [this](const settings::AppPreferences&) { followTabPreference(); }));
  // A tab asked for elsewhere (the metronome button's long press): the sidebar shows itself on it.
  watches_.push_back(services_.get<core::FormatTabRequest>().watch(
      [this](const core::FormatTabRequestValue& r) { showTab(r.tab); }));
  // This shows children again that followSong() may already have hidden while the sections were
  // being built. The followSong() call after it sets the visibility of the tags, the notes and the
  // edit button once more, so the two calls must not be swapped.
  show_all_children();
  if (sidebarDisplaySettings(services_).state()) showRecord(*sidebarDisplaySettings(services_).state());
  followSong();
  followTabPreference();
}

// Does not touch the tab bar itself. It stores the wanted tab, and the watch on that preference
// moves the bar through followTabPreference(). While a sheet song is shown the bar stays where it
// is, and the stored tab is taken up when a song of another kind follows.
void FormatSidebar::showTab(int index) {
  services_.get<core::SidebarOpen>().set(true);
  if (showSidebar_) showSidebar_();
  const int tab = clampFormatTabIndex(index);
  if (tab != sidebarPrefs(services_).state().activeFormatTabIndex) {
    core::spawn(sidebarPrefs(services_).set(&settings::AppPreferences::activeFormatTabIndex, tab), "format sidebar tab", "ui");
  }
}

void FormatSidebar::on_size_allocate(Gtk::Allocation& allocation) {
  const bool hasSong = services_.get<library::CurrentSong>().state().has_value();
  const bool narrow = formatHeaderNarrow(allocation.get_width(), hasSong, widgets::uiScaleOf(*this));
  headerNarrow_ = narrow;
  // The gap after the edit button is 2 when narrow, else 4; after the split button 2, else 8.
  actions_.set_spacing(narrow ? 2 : 4);
  actions_.set_margin_end(narrow ? 2 : 8);
  // Only the header while the sidebar is no higher than it (the pages stay in the size request, so
  // the height asked for does not follow what is shown).
  const bool body = formatSidebarBodyShown(allocation.get_height());
  // set_child_visible() unmaps the pages yet leaves them in the size request, where hide() would
  // take them out of it. The comparison avoids setting the same state again at each allocation.
  if (pages_.get_child_visible() != body) pages_.set_child_visible(body);
  Gtk::Box::on_size_allocate(allocation);
}

// The destructor body runs before the members and the base class are destroyed. Resetting the
// token here makes the weak pointers held by the panels expire and the tab handler return early
// while the widgets are being taken down.
FormatSidebar::~FormatSidebar() {
  alive_.reset();
}

// Returns a reference into the watched state, or to the shared defaults when there is no record.
// Callers that want to alter a field copy the record first and pass the copy to change().
const DisplaySettings& FormatSidebar::current() const {
  const auto& record = sidebarDisplaySettings(services_).state();
  return record ? *record : *DisplaySettings::defaults();
}

// Passes on a whole record, not a single field, so a caller has to start from a fresh current(); a
// record kept from earlier would put back old values of the other fields. The controls are not set
// here: they follow when the watched record changes.
void FormatSidebar::change(const DisplaySettings& record) { changeSongDisplaySettings(record); }

// Records the state and relabels the buttons, but moves nothing: the split itself belongs to the
// cycleSplit_ callback. Icon and tooltip name the step a click offers, not the present state, so
// balanced shows the text for maximising the panel. The tab handler reads split_ to know whether
// the list is maximised.
void FormatSidebar::setSplitState(FormatSplitState state) {
  split_ = state;
  const auto& catalog = *widgets::catalogOf(*this);
  std::string icon, text;
  switch (state) {
    case FormatSplitState::balanced:
      icon = "go-up-symbolic";
      text = sidebarText(l10n::FormatPanelMessages(catalog).maximizePanel());
      break;
    case FormatSplitState::sidebarMax:
      icon = "go-down-symbolic";
      text = sidebarText(l10n::SongSettingsMessages(catalog).maximizeList());
      break;
    case FormatSplitState::listMax:
      icon = "view-restore-symbolic";
      text = sidebarText(l10n::SongSettingsMessages(catalog).restoreSplit());
      break;
  }
  // Both buttons are set, whichever header is showing, so the right icon is there when a sheet
  // song swaps the tab bar for its own header.
  for (Gtk::Button* b : {&splitButton_, &sheetSplitButton_}) setIconButton(*b, icon.c_str(), text);
}

// The order matters in places. The first setSectionContent() call runs followSong(), which uses
// inlineChordRow_ without a null check, so the diagrams section has to be built before the fonts
// section. Panels created further down are still null during that call, which is why followSong()
// tests for them.
void FormatSidebar::buildSections() {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::SongSettingsMessages song(catalog);
  l10n::FormatSidebarMessages own(catalog);
  l10n::FormatPanelMessages panel(catalog);
  l10n::CommonMessages common(catalog);
  l10n::DiagramsNotesMessages diagrams(catalog);
  l10n::ControlRowsMessages rows(catalog);

  // Appearance: two rows of two labelled sliders.
  struct AppearanceControl {
    AppearanceKey key;
    // Wordings of the same label, the full one first. The first is also the name handed to the
    // slider.
    std::vector<std::string> labels;
    std::string help;
  };
  const std::vector<AppearanceControl> appearance{
      {AppearanceKey::scale, {sidebarText(song.sizeLabel())}, sidebarText(own.sizeHelp())},
      {AppearanceKey::lineSpacing, {sidebarText(song.lineSpacingSlider()), sidebarText(own.lineSpacingShort())}, sidebarText(own.lineSpacingHelp())},
      {AppearanceKey::chordSpacing, {sidebarText(song.chordToLyricSpacing()), sidebarText(song.chordToLyricShort())}, sidebarText(own.chordSpacingHelp())},
      {AppearanceKey::chordSymbolSize, {sidebarText(own.chordSymbolSizeLabel()), sidebarText(panel.chordsLabel())}, sidebarText(own.chordSymbolSizeHelp())},
  };
  auto* appearanceBox = sidebarColumn(8);
  Gtk::Box* row = nullptr;
  for (std::size_t i = 0; i < appearance.size(); ++i) {
    const auto& control = appearance[i];
    // An even index opens a new row: indexes 0 and 1 share the first row, 2 and 3 the second. The
    // pointer stays on the open row, so an odd index adds its cell beside the previous one.
    if (i % 2 == 0) {
      row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
      row->set_homogeneous(true);
      appearanceBox->pack_start(*row, false, false);
    }
    const auto range = appearanceRange(control.key);
    auto* cell = sidebarColumn(0);
    cell->pack_start(*Gtk::make_managed<SidebarLabel>(control.labels, control.help), false, false);
    auto* slider = Gtk::make_managed<SidebarSlider>(
        control.labels.front(), appearanceValue(current(), control.key), range.min, range.max, range.kind,
        [this, key = control.key](double v) { change(withAppearance(current(), key, v)); }, control.help);
    appearance_[control.key] = slider;
    cell->pack_start(*slider, false, false);
    row->pack_start(*cell, true, true);
  }
  addSection("appearance", {sidebarText(song.appearanceLabel())}, *appearanceBox);

  // Chord diagrams: position, diagram size, inline chord size (only with an inline chord directive).
  auto* diagramsBox = sidebarColumn(8);
  // Same order as kChartPositions, since the control reports an index and not a position. Choosing
  // the label at index 2 stores ChordChartPosition::top.
  std::vector<std::string> positions{sidebarText(diagrams.diagramPositionOff()), sidebarText(diagrams.diagramPositionAboveEachLine()),
                                     sidebarText(diagrams.diagramPositionOnTop()), sidebarText(diagrams.diagramPositionRightSide()),
                                     sidebarText(diagrams.diagramPositionLeftSide())};
  chartPosition_ = Gtk::make_managed<SidebarChoice>(
      sidebarText(song.positionLabel()), positions, chartPositionIndexOf(current().chordChartPosition), [this](int index) {
        auto record = current();
        // The clamp keeps the table access within its five entries, whatever index the control
        // reports: -1 becomes 0 and 7 becomes 4.
        record.chordChartPosition = kChartPositions[std::clamp(index, 0, 4)];
        change(record);
      });
  diagramsBox->pack_start(*Gtk::make_managed<SidebarLabelledChoice>(
                              std::vector<std::string>{sidebarText(song.positionLabel()), sidebarText(song.positionShort())},
                              sidebarText(song.diagramPlacementHint()), *chartPosition_),
                          false, false);
  // Adds a label with a slider from 0.5 to 2.0, half to double size, to the diagrams section. The
  // slider goes out through the reference so that showRecord() can set it later, and the enclosing
  // box is returned so that a caller can hide label and slider together. The helper refers to
  // locals of this method and is used only while it runs.
  auto diagramSlider = [&](const std::vector<std::string>& labels, const std::string& help, double value,
                           std::function<void(double)> onChanged, SidebarSlider*& out) {
    auto* box = sidebarColumn(0);
    box->pack_start(*Gtk::make_managed<SidebarLabel>(labels, help), false, false);
    out = Gtk::make_managed<SidebarSlider>(labels.front(), value, 0.5, 2.0, SliderValueKind::percent,
                                           std::move(onChanged), help);
    box->pack_start(*out, false, false);
    diagramsBox->pack_start(*box, false, false);
    return box;
  };
  diagramSlider({sidebarText(song.diagramSizeLabel()), sidebarText(song.diagramSizeShort())}, sidebarText(own.diagramSizeHelp()),
                current().chordDiagramScale,
                [this](double v) {
                  auto record = current();
                  record.chordDiagramScale = v;
                  change(record);
                },
                diagramSize_);
  inlineChordRow_ = diagramSlider({sidebarText(song.inlineDiagramSizeLabel()), sidebarText(song.inlineDiagramsShort())},
                                  sidebarText(own.inlineChordSizeHelp()), current().inlineChordDirectiveScale,
                                  [this](double v) {
                                    auto record = current();
                                    record.inlineChordDirectiveScale = v;
                                    change(record);
                                  },
                                  inlineChordSize_);
  // Whether this row shows depends on the song's text, so the general show_all must not reveal it.
  // followSong() decides, and has to show the row's contents itself because show_all passed them
  // over as well.
  inlineChordRow_->set_no_show_all(true);
  // Diagram options: the label and, 4 px to its right, the button that opens the diagram look dialog.
  {
    const std::string help = sidebarText(l10n::PaperMessages(catalog).diagramStyleDescription());
    auto* optionsRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    auto* optionsLabel = Gtk::make_managed<SidebarLabel>(
        std::vector<std::string>{sidebarText(song.diagramAppearance()), sidebarText(song.diagramAppearanceShort())}, help);
    diagramOptions_ = Gtk::make_managed<Gtk::Button>();
    diagramOptions_->get_style_context()->add_class("sidebar-options-button");
    auto* icons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 3);
    for (const char* icon : {"applications-graphics-symbolic", "insert-text-symbolic"}) {
      auto* image = Gtk::make_managed<Gtk::Image>();
      image->set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
      image->set_pixel_size(12);
      icons->pack_start(*image, false, false);
    }
    diagramOptions_->add(*icons);
    diagramOptions_->set_size_request(-1, 18);
    diagramOptions_->set_valign(Gtk::ALIGN_CENTER);
    diagramOptions_->set_tooltip_text(help);
    widgets::setAccessible(*diagramOptions_, sidebarText(song.diagramAppearance()));
    diagramOptions_->signal_realize().connect([button = diagramOptions_] {
      if (auto w = button->get_window()) w->set_cursor(Gdk::Cursor::create(button->get_display(), "pointer"));
    });
    diagramOptions_->signal_clicked().connect([this] { openDiagramOptions(); });
    optionsRow->pack_start(*optionsLabel, false, false);
    optionsRow->pack_start(*diagramOptions_, false, false);
    diagramsBox->pack_start(*optionsRow, false, false);
  }
  addSection("chord-diagrams", {sidebarText(rows.chordDiagramsLabel())}, *diagramsBox);

  // Visibility: ten switch rows.
  const std::map<VisibilityKey, std::string> visibilityLabels{
      {VisibilityKey::showTitleBlock, sidebarText(common.titleLabel())},
      {VisibilityKey::showAuthorBlock, sidebarText(song.authorLabel())},
      {VisibilityKey::showKeyBlock, sidebarText(song.songKeyLabel())},
      {VisibilityKey::showSectionBars, sidebarText(song.sectionBars())},
      {VisibilityKey::showSectionLabels, sidebarText(song.sectionLabels())},
      {VisibilityKey::showChords, sidebarText(panel.chordsLabel())},
      {VisibilityKey::showLyrics, sidebarText(common.lyricsLabel())},
      {VisibilityKey::showComments, sidebarText(song.commentsLabel())},
      {VisibilityKey::showTabs, sidebarText(song.tabsLabel())},
      {VisibilityKey::showGrid, sidebarText(song.gridLabel())},
  };
  auto* visibilityBox = sidebarColumn(0);
  // The keys fix the order of the rows and the map supplies the labels. at() throws
  // std::out_of_range for a key without a label, so a key added to kVisibilityKeys needs an entry
  // in the map above.
  for (VisibilityKey key : kVisibilityKeys) {
    auto* switchRow = Gtk::make_managed<SidebarSwitchRow>(visibilityLabels.at(key), visibilityValue(current(), key),
                                                          [this, key](bool v) { change(withVisibility(current(), key, v)); });
    visibility_[key] = switchRow;
    visibilityBox->pack_start(*switchRow, false, false);
  }
  addSection("visibility", {sidebarText(song.visibilityLabel())}, *visibilityBox);

  // Indent: four rows of a label and a pixel slider.
  const std::map<IndentKey, std::string> indentLabels{{IndentKey::preChorus, sidebarText(panel.sectionKindPreChorus())},
                                                      {IndentKey::chorus, sidebarText(panel.sectionKindChorus())},
                                                      {IndentKey::bridge, sidebarText(panel.sectionKindBridge())},
                                                      {IndentKey::customBlocks, sidebarText(panel.customBlocksLabel())}};
  const std::string indentHelp = sidebarText(rows.sectionIndentHelp());
  auto* indentBox = sidebarColumn(0);
  // L: the widest label on one line in the small body style; C: the control's width.
  double widestLabel = 0;
  {
    core::TextStyle small;
    small.size = 12;
    const auto ctx = widgets::textContextOf(*this);
    for (const auto& [key, label] : indentLabels) widestLabel = std::max(widestLabel, widgets::measureLineWidth(ctx, small, label));
  }
  const double controlWidth = indentControlWidth(widgets::uiScaleOf(*this));
  for (IndentKey key : kIndentKeys) {
    auto* label = Gtk::make_managed<SidebarLabel>(std::vector<std::string>{indentLabels.at(key)}, indentHelp);
    auto* slider = Gtk::make_managed<SidebarSlider>(
        indentLabels.at(key), indentValue(current(), key), 0, 144, SliderValueKind::pixels,
        [this, key](double v) { change(withIndent(current(), key, v)); }, indentHelp);
    slider->set_size_request(static_cast<int>(controlWidth), -1);
    indent_[key] = slider;
    // The function receives the width on offer and answers whether the label goes above the
    // slider. Both measures are captured by value, as the row asks again after this method has
    // returned.
    auto* indentRow = Gtk::make_managed<SidebarStackingRow>(
        *label, *slider,
        [widestLabel, controlWidth](int width) { return indentLabelAbove(width, widestLabel, controlWidth); },
        Gtk::ALIGN_END);
    indentRow->set_margin_top(2);
    indentRow->set_margin_bottom(2);
    indentRows_[key] = indentRow;
    indentBox->pack_start(*indentRow, false, false);
  }
  addSection("indent", {sidebarText(song.indentationLabel())}, *indentBox);

  // The panels are managed children and may run a step after the sidebar went: they reach it only
  // while it is alive.
  const std::weak_ptr<bool> alive = alive_;
  // Reads the song on each call and does not keep its text, so a panel that is refreshed after a
  // song change sees the new song's blocks. No song, or a song without text, gives an empty
  // string.
  const auto songText = [this] {
    const auto& song = services_.get<library::CurrentSong>().state();
    return song ? song->chordproText.value_or("") : std::string();
  };
  // Fonts: the text style of every element of the song, built when its section first opens.
  fontsSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  buildFonts_ = [this, alive, songText] {
    return Gtk::make_managed<FontsPanel>(services_, [this, alive] { return alive.expired() ? DisplaySettings{} : current(); },
                                         [this, alive](const DisplaySettings& record) {
                                           if (!alive.expired()) change(record);
                                         },
                                         songText);
  };
  setSectionContent("fonts", *fontsSlot_);
  // Watches the two preferences that hold the open section and the locked ones, so the panel is
  // built when a change to either expands the section. The direct call after it covers a section
  // that is already expanded at the start.
  watches_.push_back(sidebarPrefs(services_).watch(
      settings::preferenceFields(&settings::AppPreferences::formatOpenSection, &settings::AppPreferences::formatLockedSections),
      [this](const settings::AppPreferences&) { buildFontsWhenOpen(); }));
  buildFontsWhenOpen();

  // The instrument tab: the chord diagrams pane (instrument, tuning, key, capo and the diagrams).
  instrument_ = Gtk::make_managed<ChordDiagramsPane>(
      services_,
      [this, alive] { return alive.expired() ? DisplaySettings{} : current(); },
      [this, alive](const DisplaySettings& record) {
        if (!alive.expired()) change(record);
      });
  instrumentPage_.pack_start(*instrument_, true, true);
  instrument_->show();

  // Section colours: the bar colours of the section kinds and of the song's custom blocks.
  sectionColors_ = Gtk::make_managed<SectionColorsPanel>(
      [this, alive] { return alive.expired() ? DisplaySettings{} : current(); },
      [this, alive](const DisplaySettings& record) {
        if (!alive.expired()) change(record);
      },
      songText);
  setSectionContent("section-colors", *sectionColors_);

  // Layouts: a layout record is laid over the song's settings, so its per-song keys stay.
  layouts_ = Gtk::make_managed<LayoutsPanel>(
      services_, [this, alive] { return alive.expired() ? DisplaySettings{} : current(); },
      [this, alive](const DisplaySettings& layout) {
        if (!alive.expired()) change(styles::applyDisplayLayout(layout, current(), layout.layoutIncludesMusical));
      },
      [this, alive](const DisplaySettings& record) {
        if (!alive.expired()) change(record);
      });
  setSectionContent("layouts", *layouts_);
}

void FormatSidebar::openDiagramOptions() {
  // The dialog edits a copy of the record; its save goes through the sidebar's change callback
  // while the sidebar lives.
  const std::weak_ptr<bool> alive = alive_;
  core::spawn(chords::showChordDiagramColorEditor(services_, *this, current(),
                                                  [this, alive](chordpro::DisplaySettings record) {
                                                    if (!alive.expired()) change(record);
                                                  }),
              "chord diagram options", "ui");
}

// Adds a section, or replaces the one with the same id, as happens to tags and notes when another
// song is selected. The old section was made with plain new, so taking it off the page does not
// free it and it is deleted here. A pointer obtained earlier from section() for that id is invalid
// afterwards.
void FormatSidebar::addSection(const std::string& id, std::vector<std::string> titles, Gtk::Widget& content) {
  if (auto it = sections_.find(id); it != sections_.end()) {
    formatPage_.remove(*it->second);
    delete it->second;
    sections_.erase(it);
  }
  auto* section = new FormatSidebarSection(services_.get<settings::PreferencesNotifier>(), id, std::move(titles), content);
  sections_[id] = section;
  placeSections();
  section->show();
}

// Puts the sections in the order of kFormatSectionIds, whatever order they were added in. An id
// without a section uses up no position: if only the first and third ids exist, they land at 0 and
// 1. A section whose id is not in that list is never packed into the page.
void FormatSidebar::placeSections() {
  int position = 0;
  for (const char* id : kFormatSectionIds) {
    auto it = sections_.find(id);
    if (it == sections_.end()) continue;
    if (!it->second->get_parent()) formatPage_.pack_start(*it->second, false, false);
    formatPage_.reorder_child(*it->second, position++);
  }
}

// Builds the panel on first use and returns the same one afterwards, so asking for it creates it
// even while its section is closed. It needs fontsSlot_ and buildFonts_, which buildSections()
// sets. The panel usually arrives after the constructor's show_all_children(), so it is shown
// here.
FontsPanel& FormatSidebar::fontsPanel() {
  if (!fonts_) {
    fonts_ = buildFonts_();
    fontsSlot_->pack_start(*fonts_, false, false);
    fonts_->show_all();
  }
  return *fonts_;
}

// Once built, the panel stays when its section closes; later calls then do nothing.
void FormatSidebar::buildFontsWhenOpen() {
  if (!fonts_ && currentFormatSectionState(services_.get<settings::PreferencesNotifier>()).expanded("fonts")) fontsPanel();
}

// Accepts the five ids named below; with another id it returns without placing the content.
// addSection() shows the new section unconditionally, so followSong() runs afterwards to hide tags
// or notes again when their feature is off or no song is selected.
void FormatSidebar::setSectionContent(const std::string& id, Gtk::Widget& content) {
  const auto& catalog = *widgets::catalogOf(*this);
  std::vector<std::string> titles;
  if (id == "tags") titles = {sidebarText(l10n::LibraryActionsMessages(catalog).categoryTags())};
  if (id == "notes") titles = {sidebarText(l10n::DiagramsNotesMessages(catalog).songNotes())};
  if (id == "fonts") titles = {sidebarText(l10n::FontsStylesMessages(catalog).fontsTitle())};
  if (id == "section-colors") titles = {sidebarText(l10n::PrintToolbarMessages(catalog).sectionColorsTitle())};
  if (id == "layouts") titles = {sidebarText(l10n::LibraryActionsMessages(catalog).categoryLayouts())};
  if (titles.empty()) return;
  addSection(id, std::move(titles), content);
  followSong();
}

// Returns null for an id that has no section, which is normal for tags and notes until a song has
// been selected.
FormatSidebarSection* FormatSidebar::section(const std::string& id) {
  auto it = sections_.find(id);
  return it == sections_.end() ? nullptr : it->second;
}

// Copies one record into the controls. The sliders, switches and position control must exist; the
// panels are tested because they are made later, and the fonts panel perhaps not at all. The
// panels get no record: refresh() makes them read it again through their own callback.
void FormatSidebar::showRecord(const DisplaySettings& record) {
  for (auto& [key, slider] : appearance_) slider->setValue(appearanceValue(record, key));
  for (auto& [key, slider] : indent_) slider->setValue(indentValue(record, key));
  for (auto& [key, row] : visibility_) row->setValue(visibilityValue(record, key));
  chartPosition_->setSelected(chartPositionIndexOf(record.chordChartPosition));
  diagramSize_->setValue(record.chordDiagramScale);
  inlineChordSize_->setValue(record.inlineChordDirectiveScale);
  if (layouts_) layouts_->refresh();
  if (sectionColors_) sectionColors_->refresh();
  if (fonts_) fonts_->refresh();
  if (instrument_) instrument_->refresh();
}

// Brings the sidebar in line with the selected song. It runs when the song or a feature flag
// changes and after setSectionContent(), so it has to give the same result when repeated.
void FormatSidebar::followSong() {
  const auto& song = services_.get<library::CurrentSong>().state();
  // The tags and notes of the selected song: built again for each song.
  const std::optional<std::string> songId = song ? std::optional<std::string>(song->id) : std::nullopt;
  if (songId != panelsSong_) {
    // Has to be stored before the panels are placed. setSectionContent() calls this method again,
    // and that inner call must find the id unchanged and go on to the visibility steps; with the
    // old id still there, it would build the panels again without end.
    panelsSong_ = songId;
    // With no song selected the old tags and notes sections stay in the map and are hidden near
    // the end of this method.
    if (songId) {
      setSectionContent("tags", *Gtk::make_managed<library::ui::SongTagStrip>(services_, *songId));
      setSectionContent("notes", *Gtk::make_managed<SongStickyNotesPanel>(services_, *songId));
      return;  // placing them followed the song already
    }
  }
  const bool inlineChords = song && hasInlineChordDirective(song->chordproText.value_or(""));
  inlineChordRow_->set_visible(inlineChords);
  // The row's label and slider were left out of show_all together with the row, so making the box
  // visible alone would show it empty.
  if (inlineChords) widgets::showWithContents(*inlineChordRow_);
  // A sheet song shows its tags and notes only, under its own header.
  const bool sheet = song && song->songContentKind == "sheet";
  if (sheet != sheetSong_) {
    // Set before followTabPreference() is called below, because that method returns at once while
    // sheetSong_ is true.
    sheetSong_ = sheet;
    sheetHeader_.set_visible(sheet);
    tabs_.set_show_tabs(!sheet);
    if (sheet) {
      // The first page holds the tags and notes. It is selected under the flag so that the stored
      // tab stays as the user left it and can be restored when the sheet song is left.
      updatingTab_ = true;
      tabs_.set_current_page(0);
      updatingTab_ = false;
    } else {
      followTabPreference();
    }
    for (auto& [id, section] : sections_) {
      if (id != "tags" && id != "notes") section->set_visible(!sheet);
    }
  }
  // Tags and notes: with a selected song, while their features are on.
  auto& flags = services_.get<settings::PersistedFlags>();
  if (auto* tags = section("tags")) tags->set_visible(song && flags.flag(settings::flagkeys::kTagsEnabled).value());
  if (auto* notes = section("notes")) notes->set_visible(song && flags.flag(settings::flagkeys::kStickyNotesEnabled).value());
  editButton_.set_visible(song.has_value());
  // Both panels list the song's custom blocks, which can change with the song while the display
  // record stays the same, so showRecord() alone would not bring them up to date.
  if (sectionColors_) sectionColors_->refresh();
  if (fonts_) fonts_->refresh();
}

// Moves the tab bar to the stored tab, if it is not there yet. The flag around the switch marks it
// as made by code: the handler still slides the stack to the page but neither writes the
// preference back nor asks for the sidebar to be shown.
void FormatSidebar::followTabPreference() {
  if (sheetSong_) return;  // a sheet song stays on its one page
  const int wanted = clampFormatTabIndex(sidebarPrefs(services_).state().activeFormatTabIndex);
  if (tabs_.get_current_page() == wanted) return;
  updatingTab_ = true;
  tabs_.set_current_page(wanted);
  updatingTab_ = false;
}

}  // namespace qzv::song_view
