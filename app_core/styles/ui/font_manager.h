// The font manager: the body of the settings screen's fonts section. It lists the families added
// beyond the built-in ones (downloaded from the web-font catalogue, and enabled from this computer's
// fonts), shows the space the downloaded ones take and which of their styles are missing, and
// downloads those again, removes one family or all downloaded ones, and opens the font browser to
// add families.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <sigc++/connection.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/lifetime.h"
#include "settings/stored_settings.h"

namespace qzv::core {
class Container;
}

namespace qzv::styles {

class FontManager : public Gtk::Box {
 public:
  explicit FontManager(core::Container& services);
  ~FontManager() override;

  std::optional<std::uint64_t> measuredSize() const { return size_; }
  // The row's delete button of a family ("downloaded" or "local" group); null when not listed.
  Gtk::Button* removeButton(const std::string& family, settings::PdfFontSource source);
  Gtk::Button* refetchButton(const std::string& family);
  Gtk::Button& removeAllButton() { return removeAll_; }
  Gtk::Button& addFontsButton() { return addFonts_; }
  const Gtk::Label& sizeLabel() const { return sizeLabel_; }

  // The actions of the rows and the remove-all confirmation.
  core::Task<void> removeDownloaded(std::string family);
  core::Task<void> removeLocal(std::string family);
  core::Task<void> removeAllDownloaded();
  core::Task<void> refetch(std::string family);
  core::Task<void> refreshSize();
  // Shows the font browser (the family it returns is not used), then measures the size again.
  core::Task<void> openFontBrowserAndRefresh();

 private:
  core::Container& services_;
  void rebuild();
  core::Task<void> confirmRemoveAll();

  Gtk::Box list_;
  Gtk::Label sizeLabel_;
  Gtk::Button removeAll_, addFonts_;
  std::optional<std::uint64_t> size_;
  std::map<std::string, Gtk::Button*> downloadedRemove_, localRemove_, refetch_;
  sigc::connection choices_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::styles
