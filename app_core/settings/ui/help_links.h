// What the settings' help section, the status bar's help button and the shell's help command open
// of the help subsystem, which sits above them: a seam the help implements and the composition
// root registers (core/seams.h).
#pragma once

#include <gtkmm/widget.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/seams.h"

namespace qzv::settings {

class HelpEntries {
 public:
  static constexpr std::string_view kSeamName = "settings::HelpEntries";
  virtual ~HelpEntries() = default;
  // The help browser, at the topic or at its start.
  virtual void openHelpBrowser(Gtk::Widget& context, std::optional<std::string> topicId) = 0;
  // The PDF manual in the desktop's viewer.
  virtual void openBuiltInManual(Gtk::Widget& context) = 0;
  // The guided tours panel (the tours, the demo songs, the getting-started checklist).
  virtual void openToursPanel() = 0;
};

}  // namespace qzv::settings
