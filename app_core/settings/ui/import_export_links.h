// The export that the settings' import-and-export section runs of the subsystem that writes the
// library archive, which sits above the settings: a seam the import screens implement and the
// composition root registers (core/seams.h).
#pragma once

#include <gtkmm/widget.h>

#include <string_view>

#include "core/seams.h"

namespace qzv::settings {

class LibraryArchiveExport {
 public:
  static constexpr std::string_view kSeamName = "settings::LibraryArchiveExport";
  virtual ~LibraryArchiveExport() = default;
  // The whole library as a ChordPro archive, saved where the user chooses.
  virtual void exportLibraryArchive(Gtk::Widget& context) = 0;
};

}  // namespace qzv::settings
