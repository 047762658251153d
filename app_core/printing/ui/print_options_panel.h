// The column of print options beside a print preview, in its song-dialog form (the song print
// dialog: changes go to the remembered print options) and its set-list song form (one song of a
// set-list book: changes go to the host, the display group folds away under the remembered
// collapsed flag), and the book's header and footer section.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <array>
#include <functional>
#include <memory>

#include "printing/ui/print_option_controls.h"
#include "settings/print_settings.h"

namespace qzv::printing {

// A label in a 52 px slot and a one-line field 34 high. The field follows a passed value that
// differs from the one passed before and from its own text; every edit reports the whole text.
class HeaderFooterTextField : public Gtk::Box {
 public:
  HeaderFooterTextField(const std::string& label, const std::string& value, const std::string& placeholder,
                        std::function<void(std::string)> onChanged);
  void setValue(const std::string& value);
  Gtk::Entry& entry() { return entry_; }

 private:
  Gtk::Label label_;
  Gtk::Entry entry_;
  std::string passed_;
  bool setting_ = false;
};

class PrintOptionsPanel : public Gtk::ScrolledWindow {
 public:
  enum class Form { songDialog, setlistSong };
  PrintOptionsPanel(Form form, settings::PrintSettings settings, std::function<void(settings::PrintSettings)> onChanged);
  ~PrintOptionsPanel() override;
  // The settings to show (after the host stored or applied a change).
  void setSettings(const settings::PrintSettings& settings);
  const settings::PrintSettings& settings() const { return settings_; }

  // The controls, for the host's tests.
  OptionSwitchRow& displaySwitch(std::size_t index) { return *display_[index]; }
  ChordDiagramPositionMenu& positionMenu() { return *position_; }
  PrintScaleSlider& diagramScale() { return *diagramScale_; }
  PrintScaleSlider& chartScale() { return *chartScale_; }
  PrintScaleSlider& scale() { return *scale_; }
  OptionSwitchRow& frameSwitch() { return *frame_; }
  ColumnCountMenu& columnMenu() { return *columns_; }
  OptionSwitchRow* headerFooterSwitch() { return headerFooter_.get(); }
  HeaderFooterTextField* headerField() { return header_.get(); }
  HeaderFooterTextField* footerField() { return footer_.get(); }
  BorderInsetRow& inset(std::size_t index) { return *insets_[index]; }
  MoreOptionsToggle* moreOptions() { return more_.get(); }
  bool displayGroupShown() const { return displayGroup_.get_visible(); }

 private:
  void change(const std::function<void(settings::PrintSettings&)>& edit);
  void refreshVisibility();

  Form form_;
  settings::PrintSettings settings_;
  std::function<void(settings::PrintSettings)> onChanged_;
  bool collapsed_ = false;
  Gtk::Box column_;
  Gtk::Box displayGroup_;
  std::unique_ptr<OptionCaption> displayCaption_;
  std::unique_ptr<MoreOptionsToggle> more_;
  std::array<std::unique_ptr<OptionSwitchRow>, 9> display_;
  std::unique_ptr<ChordDiagramPositionMenu> position_;
  std::unique_ptr<OptionCaption> diagramScaleCaption_, chartScaleCaption_;
  std::unique_ptr<PrintScaleSlider> diagramScale_, chartScale_;
  std::unique_ptr<OptionSwitchRow> frame_;
  std::unique_ptr<ColumnCountMenu> columns_;
  std::unique_ptr<OptionSwitchRow> headerFooter_;
  std::unique_ptr<OptionCaption> scaleCaption_;
  std::unique_ptr<PrintScaleSlider> scale_;
  Gtk::Box headerFooterFields_;
  std::unique_ptr<HeaderFooterTextField> header_, footer_;
  std::unique_ptr<Gtk::Label> placeholders_;
  std::unique_ptr<OptionCaption> marginsCaption_;
  std::array<std::unique_ptr<BorderInsetRow>, 4> insets_;
  sigc::connection collapsedWatch_;
};

// The book's header and footer: a collapsed section with the switch tile and, while it is on, the
// two template fields and the placeholder hint.
class HeaderFooterSection : public OptionSection {
 public:
  HeaderFooterSection(settings::PrintSettings settings, std::function<void(settings::PrintSettings)> onChanged);
  void setSettings(const settings::PrintSettings& settings);
  OptionSwitchTile& tile() { return tile_; }
  HeaderFooterTextField& headerField() { return header_; }
  HeaderFooterTextField& footerField() { return footer_; }
  bool fieldsShown() const { return fields_.get_visible(); }

 private:
  settings::PrintSettings settings_;
  std::function<void(settings::PrintSettings)> onChanged_;
  OptionSwitchTile tile_;
  Gtk::Box fields_;
  HeaderFooterTextField header_, footer_;
  Gtk::Label placeholders_;
};

}  // namespace qzv::printing
