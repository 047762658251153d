// The format sidebar: the per-song formatting panel in the lower slot of the library column. Its
// header holds the tabs (format, playback, instrument), the edit button and the split button; the
// format tab lists the collapsible sections whose controls change the selected song's display
// settings one key at a time. Every change becomes the song's pending record (on the sheet at
// once) and is then saved.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/notebook.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>

#include <sigc++/connection.h>

#include <functional>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "core/connections.h"
#include "song_view/format_sidebar/format_sidebar_rules.h"
#include "song_view/ui/format_sidebar/fonts_panel.h"
#include "song_view/ui/format_sidebar/format_sidebar_section.h"
#include "song_view/ui/format_sidebar/instrument_panel.h"
#include "song_view/ui/format_sidebar/layouts_panel.h"
#include "song_view/ui/format_sidebar/section_colors_panel.h"
#include "song_view/ui/format_sidebar/sidebar_controls.h"

namespace qzv::core {
class Container;
}

namespace qzv::song_view {

// The library column's split as the sidebar's split button shows it.
enum class FormatSplitState { balanced, sidebarMax, listMax };

class FormatSidebar : public Gtk::Box {
 public:
  // `cycleSplit`: the column's split cycle; `showSidebar`: the column shows the sidebar when only
  // the list is shown (a tap on a tab does that).
  explicit FormatSidebar(core::Container& services, std::function<void()> cycleSplit = {},
                         std::function<void()> showSidebar = {});
  ~FormatSidebar() override;

  void setSplitState(FormatSplitState state);
  // Shows the sidebar (the library sidebar open, its pane not folded away) on tab `index`.
  void showTab(int index);
  // The content of one of the sections that other parts of the program fill ("tags", "notes",
  // "fonts", "section-colors", "layouts"); the section appears in its place once filled.
  void setSectionContent(const std::string& id, Gtk::Widget& content);
  // The playback tab's page (it scrolls): what is placed in it shows with the sidebar.
  Gtk::Box& playbackSlot() { return playbackPage_; }
  Gtk::Box& instrumentSlot() { return instrumentPage_; }

  Gtk::Notebook& tabs() { return tabs_; }
  // The tab pages; the shown one slides in over 300 ms when the tab changes.
  Gtk::Stack& pages() { return pages_; }
  Gtk::Button& editButton() { return editButton_; }
  Gtk::Button& splitButton() { return splitButton_; }
  // A sheet song's header (its title and the split button) shows instead of the tab bar.
  bool sheetHeaderShown() const { return sheetHeader_.get_visible(); }
  // The narrow header's smaller gaps after the edit and split buttons.
  bool headerNarrow() const { return headerNarrow_; }
  // The tab pages are drawn only while the sidebar is higher than its 32 high header.
  bool bodyShown() const { return pages_.get_child_visible(); }
  FormatSidebarSection* section(const std::string& id);
  SidebarSlider& appearanceSlider(AppearanceKey key) { return *appearance_.at(key); }
  SidebarSlider& indentSlider(IndentKey key) { return *indent_.at(key); }
  SidebarStackingRow& indentRow(IndentKey key) { return *indentRows_.at(key); }
  SidebarSwitchRow& visibilityRow(VisibilityKey key) { return *visibility_.at(key); }
  SidebarChoice& chartPosition() { return *chartPosition_; }
  SidebarSlider& diagramSize() { return *diagramSize_; }
  Gtk::Widget& inlineChordSizeRow() { return *inlineChordRow_; }
  // Opens the chord diagram look dialog on the current record.
  Gtk::Button& diagramOptionsButton() { return *diagramOptions_; }
  LayoutsPanel& layoutsPanel() { return *layouts_; }
  SectionColorsPanel& sectionColors() { return *sectionColors_; }
  // The fonts section's panel (built when the section first opens, or here).
  FontsPanel& fontsPanel();
  ChordDiagramsPane& chordDiagramsPane() { return *instrument_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  core::Container& services_;
  void buildSections();
  void buildFontsWhenOpen();
  void addSection(const std::string& id, std::vector<std::string> titles, Gtk::Widget& content);
  void placeSections();
  void showRecord(const chordpro::DisplaySettings& record);
  void openDiagramOptions();
  void followSong();
  void followTabPreference();
  // The sidebar's change callback: the record becomes the song's pending record, then is saved.
  void change(const chordpro::DisplaySettings& record);
  const chordpro::DisplaySettings& current() const;

  std::function<void()> cycleSplit_, showSidebar_;
  FormatSplitState split_ = FormatSplitState::balanced;
  Gtk::Box header_;
  Gtk::Notebook tabs_;
  Gtk::Box tabPlaceholders_[3];
  Gtk::Stack pages_;
  Gtk::Box actions_;
  Gtk::Button editButton_, splitButton_, sheetSplitButton_;
  Gtk::Box sheetHeader_;
  Gtk::Label sheetTitle_;
  bool sheetSong_ = false;
  Gtk::ScrolledWindow formatScroller_, playbackScroller_;
  Gtk::Box formatPage_, playbackPage_, instrumentPage_;
  std::map<std::string, FormatSidebarSection*> sections_;
  std::vector<std::string> order_;
  std::map<AppearanceKey, SidebarSlider*> appearance_;
  std::map<IndentKey, SidebarSlider*> indent_;
  std::map<IndentKey, SidebarStackingRow*> indentRows_;
  std::map<VisibilityKey, SidebarSwitchRow*> visibility_;
  SidebarChoice* chartPosition_ = nullptr;
  SidebarSlider* diagramSize_ = nullptr;
  SidebarSlider* inlineChordSize_ = nullptr;
  Gtk::Widget* inlineChordRow_ = nullptr;
  Gtk::Button* diagramOptions_ = nullptr;
  LayoutsPanel* layouts_ = nullptr;
  SectionColorsPanel* sectionColors_ = nullptr;
  FontsPanel* fonts_ = nullptr;
  Gtk::Box* fontsSlot_ = nullptr;
  std::function<FontsPanel*()> buildFonts_;
  ChordDiagramsPane* instrument_ = nullptr;
  bool updatingTab_ = false;
  bool headerNarrow_ = false;
  std::optional<std::string> panelsSong_;  // the song whose tags and notes are placed
  core::Connections watches_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qzv::song_view
