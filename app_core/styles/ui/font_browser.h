// The font browser: a modal dialog in which the user finds a font family and makes it available
// to the song display and the PDF output. Two modes: the web-font catalogue (download, preview in
// the family's own face, remove) and this computer's fonts (enable, disable, add a folder). A tap
// on an installed family closes the dialog with its name.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>
#include <gtkmm/togglebutton.h>

#include <sigc++/connection.h>

#include <any>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "styles/font_browser_rules.h"
#include "styles/font_downloads.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::styles {

class LocalSystemFontService;
class PdfFontChoicesNotifier;

// What a row draws its name in: the default face (`idle`), a spinner while its face loads
// (`loading`), its own face (`ready`).
enum class FontPreviewStatus { idle, loading, ready };

// One family of the list: the catalogue entry or the local name.
class FontBrowserRow : public Gtk::ListBoxRow {
 public:
  struct Actions {
    std::function<void(const std::string&)> install;  // download, or enable
    std::function<void(const std::string&)> remove;   // remove the download, or disable
  };
  FontBrowserRow(FontBrowserMode kind, std::string family, std::string subtitle, int height, Actions actions);
  ~FontBrowserRow() override;

  const std::string& family() const { return family_; }
  FontBrowserMode kind() const { return kind_; }
  FontPreviewStatus status() const { return status_; }
  bool installed() const { return installed_; }
  bool downloading() const { return downloading_; }
  Gtk::Button& installButton() { return install_; }
  Gtk::Button& removeButton() { return remove_; }

  // The row's inputs changed: a row that became installed turns ready at once.
  void setInstalled(bool installed);
  void setDownloading(bool downloading);
  // The row came into view: ready when installed or loaded already, else it asks the queue.
  void startPreview(FontPreviewLoadQueue& queue, const std::function<bool(const std::string&)>& isLoaded);
  // The row left the view: its waiting request is dropped.
  void leaveView(FontPreviewLoadQueue& queue);
  bool previewStarted() const { return started_; }

 private:
  void setStatus(FontPreviewStatus status);
  void showTrailing();

  FontBrowserMode kind_;
  std::string family_;
  Actions actions_;
  FontPreviewStatus status_ = FontPreviewStatus::idle;
  bool installed_ = false, downloading_ = false, started_ = false;
  Gtk::Box box_, texts_, leading_, trailing_;
  Gtk::Spinner previewSpinner_, busy_;
  Gtk::Label title_, subtitle_;
  Gtk::Image check_;
  Gtk::Button install_, remove_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

struct FontBrowserOptions {
  // None: the program's downloader (`FontDownloader::obtain`).
  std::shared_ptr<FontDownloader> downloader;
  // Asks for a font folder (title, starting folder); none: the desktop's folder chooser.
  std::function<core::Task<std::optional<std::string>>(std::string, std::optional<std::string>)> chooseFolder;
};

// The dialog is laid out by the keyboard-fit frame: while an on-screen keyboard leaves less than 300
// of height, its side insets are 40.
class FontBrowserDialog : public widgets::KeyboardFitDialog {
 public:
  explicit FontBrowserDialog(FontBrowserOptions options = {});
  ~FontBrowserDialog() override;

  // How the dialog closes: the route's closing with the picked family (a std::string) or nothing.
  void setCloser(std::function<void(std::any)> closer) { closer_ = std::move(closer); }

  FontBrowserMode mode() const { return mode_; }
  void selectMode(FontBrowserMode mode);
  void selectCategory(FontCategory category);
  void setInstalledOnly(bool on);
  Gtk::Entry& searchField() { return search_; }
  // Under 368 wide the two mode segments stand one above the other at the full width, each label
  // on one line with an ellipsis and repeated as its tooltip.
  void fitModeSwitch(int width);
  bool modesStacked() const { return modes_.get_orientation() == Gtk::ORIENTATION_VERTICAL; }
  // The inset between the dialog's edge and its content at each side.
  int sideInset() const { return content_.get_margin_start() + static_cast<int>(content_.get_border_width()); }
  Gtk::Button& addFolderButton() { return addFolder_; }
  bool catalogueLoading() const { return catalogueLoading_; }
  bool scanning() const { return scanning_; }
  std::string countText() const { return count_.get_text(); }
  // The families shown now, in list order.
  std::vector<std::string> shownFamilies() const;
  FontBrowserRow* row(FontBrowserMode kind, const std::string& family);
  // A tap on a row: an installed family closes the dialog with its name.
  void activate(FontBrowserRow& row);

  // The rows' actions.
  core::Task<void> downloadFromBrowser(FontCatalogueEntry entry);
  core::Task<void> removeDownloaded(std::string family);
  core::Task<void> enableLocal(std::string family);
  core::Task<void> disableLocal(std::string family);
  core::Task<void> addFontFolder();
  core::Task<void> rescanLocalFonts();

 private:
  void buildHeader(Gtk::Box& content);
  void buildFilterLine(Gtk::Box& content);
  void buildLists(Gtk::Box& content);
  void buildFooter(Gtk::Box& content);
  core::Task<void> loadCatalogue();
  void readChoices();
  void filter();
  void applyQuery(const std::string& text);
  void showList();
  void followView();
  void scheduleFollowView();
  Gtk::ListBox& listOf(FontBrowserMode kind) { return kind == FontBrowserMode::catalogue ? catalogueList_ : localList_; }
  FontPreviewLoadQueue& queueOf(FontBrowserMode kind);
  bool familyLoaded(FontBrowserMode kind, const std::string& family) const;
  void close(std::any result);

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  FontBrowserOptions options_;
  std::function<void(std::any)> closer_;
  FontBrowserMode mode_ = FontBrowserMode::catalogue;
  FontCategory category_ = FontCategory::all;
  bool installedOnly_ = false;
  std::string query_;
  bool catalogueLoading_ = true;
  bool scanning_ = false;
  const std::vector<FontCatalogueEntry>* catalogue_ = nullptr;
  std::vector<std::string> localNames_;
  std::set<std::string, std::less<>> downloaded_, enabled_, downloading_;
  std::set<std::string, std::less<>> shown_;
  std::vector<std::string> shownOrder_;
  int rowHeight_ = 52;

  widgets::OverlayLayer layer_;
  Gtk::Box content_;
  Gtk::Entry search_;
  Gtk::Box modes_;
  Gtk::RadioButton catalogueMode_, localMode_;
  std::array<Gtk::Label*, 2> modeLabels_{};
  Gtk::Box filterLine_, chips_;
  Gtk::ScrolledWindow chipScroller_;
  std::map<FontCategory, Gtk::ToggleButton*> chipButtons_;
  Gtk::Button addFolder_;
  Gtk::ToggleButton installedOnlyChip_;
  Gtk::Stack listStack_;
  Gtk::ScrolledWindow catalogueScroller_, localScroller_;
  Gtk::ListBox catalogueList_, localList_;
  Gtk::Spinner listProgress_;
  Gtk::Label noMatch_, hint_, count_;
  std::map<std::string, FontBrowserRow*> catalogueRows_, localRows_;
  bool updatingControls_ = false;
  bool followPending_ = false;
  core::Debouncer searchDebounce_{std::chrono::milliseconds(250)};
  std::unique_ptr<FontPreviewLoadQueue> catalogueQueue_, localQueue_;
  std::shared_ptr<FontDownloader> downloader_;
  core::Connections connections_;
  core::Lifetime lifetime_;
};

// The barrier over the context's window while the browser is open: black at 38 % across the
// window's layer.
class FontBrowserBarrier {
 public:
  explicit FontBrowserBarrier(Gtk::Widget& context);
  ~FontBrowserBarrier();
  FontBrowserBarrier(const FontBrowserBarrier&) = delete;
  FontBrowserBarrier& operator=(const FontBrowserBarrier&) = delete;
  bool shown() const { return layer_ && layer_->hasFloating(area_); }

 private:
  widgets::OverlayLayer* layer_;
  core::AliveToken alive_;
  Gtk::DrawingArea area_;
  sigc::connection resized_;
};

// Shows the font browser over the context's navigator; the family the user picked, or none.
core::Task<std::optional<std::string>> showFontBrowserDialog(Gtk::Widget& context, FontBrowserOptions options = {});

}  // namespace qzv::styles
