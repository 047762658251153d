// What the settings' help section and the shell's help command open of the help subsystem, which
// sits above them: filled by the help subsystem at start-up; unset, the entries are not shown.
#pragma once

#include <gtkmm/widget.h>

#include <functional>
#include <optional>
#include <string>

namespace qzv::settings {

struct HelpLinks {
  // The help browser, at the topic or at its start.
  std::function<void(Gtk::Widget& context, std::optional<std::string> topicId)> openHelpBrowser;
  // The PDF manual in the desktop's viewer.
  std::function<void(Gtk::Widget& context)> openBuiltInManual;
  // The guided tours panel (the tours, the demo songs, the getting-started checklist).
  std::function<void()> openToursPanel;
};

}  // namespace qzv::settings
