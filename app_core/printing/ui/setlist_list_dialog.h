// The set-list list print dialog: the run sheet of a set list (one row per song with its position,
// title and, as chosen, artist, key, playtime and notes) with its options on the left, a live
// preview on the right, and Cancel, Save, Share and Print. The options are one remembered record
// for every set list.
#pragma once

#include <gtkmm/dialog.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <array>
#include <memory>

#include "core/container.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "printing/engine/pdf_previews.h"
#include "printing/output/print_state_holders.h"
#include "printing/setlist/setlist_list_data.h"
#include "printing/ui/book_option_sections.h"
#include "printing/ui/print_preview_viewer.h"
#include "printing/ui/setlist_book_dialog.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::printing {

// The run sheet's options: scale, position marker and the ten switches.
class SetlistListOptionsPanel : public Gtk::Frame {
 public:
  SetlistListOptionsPanel(settings::SetlistPrintSettings settings,
                          std::function<void(settings::SetlistPrintSettings)> onChanged);
  void setSettings(const settings::SetlistPrintSettings& settings);
  OptionSwitchTile& tile(std::size_t index) { return *tiles_[index]; }
  widgets::SettingsSlider& scale() { return *scale_; }

 private:
  void change(const std::function<void(settings::SetlistPrintSettings&)>& edit);
  settings::SetlistPrintSettings settings_;
  std::function<void(settings::SetlistPrintSettings)> onChanged_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_;
  std::unique_ptr<widgets::SettingsSlider> scale_;
  std::unique_ptr<ListNumberingToggle> numbering_;
  std::array<std::unique_ptr<OptionSwitchTile>, 10> tiles_;
};

// The page format of the run sheet for a paper: always upright, 20 mm margins on A4 and 1 inch on
// the US papers.
PdfPageFormat setlistListPageFormat(settings::PaperSize paper);
// The run sheet's PDF of the data for a page format.
std::string buildSetlistListBytes(const SetlistListData& data, const settings::SetlistPrintSettings& options,
                                  const PdfPageFormat& format, const std::string& localeTag);

class SetlistListPrintDialog : public Gtk::Dialog {
 public:
  SetlistListPrintDialog(core::Container& services, std::string setlistId, SetlistBookOutputs outputs = {});
  ~SetlistListPrintDialog() override;

  core::Task<void> printList();
  core::Task<void> saveList();
  core::Task<void> shareList();
  bool busy() const { return busy_; }
  std::string shownBody() const { return body_.get_visible_child_name(); }
  const PdfPreviewState& previewState() const { return preview_->state(); }
  SetlistListOptionsPanel* options() { return options_.get(); }
  Gtk::Button& printButton() { return print_; }
  Gtk::Button& saveButton() { return save_; }

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_key_release_event(GdkEventKey* event) override;

 private:
  core::Container& services_;
  bool escapeDown_ = false;
  void refresh();
  void setBusy(bool busy);
  void close();
  void showPreview(const PdfPreviewState& state);
  std::string fileBase() const;

  std::string setlistId_;
  SetlistBookOutputs outputs_;
  std::unique_ptr<SetlistListDataProvider> data_;
  std::shared_ptr<const SetlistListData> shown_;
  bool busy_ = false;
  widgets::OverlayLayer layer_;
  Gtk::Box content_, workspace_, notices_, mainRow_, previewColumn_, bar_;
  Gtk::Label heading_;
  Gtk::Stack body_;
  Gtk::Spinner loading_, busySpinner_;
  PreviewPane previewPane_;
  std::unique_ptr<Gtk::Widget> errorPanel_;
  std::vector<std::unique_ptr<DroppedEntriesNotice>> noticeWidgets_;
  std::unique_ptr<SetlistListOptionsPanel> options_;
  std::unique_ptr<PdfPreview> preview_;
  Gtk::Button cancel_, save_, share_, print_;
  std::unique_ptr<Gtk::ScrolledWindow> scroll_;
  core::Connections watches_;
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;
};

core::Task<void> showSetlistListPrintDialog(Gtk::Widget& context, core::Container& services, std::string setlistId);

}  // namespace qzv::printing
