// The band of a new live session, chosen from the live panel's start button.
#pragma once

#include <gtkmm/menu.h>
#include <gtkmm/widget.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qzv::setlists {

// A band the signed-in user may start a live session with (not deleted, not a viewer there).
struct LiveBandChoice {
  std::string id;
  std::string name;
};

// Nothing while a live session runs or is joined; the preselected band at once; otherwise, with
// any eligible band, a menu just below `button` with one item per band in the given order, whose
// choice goes to `start`. Returns the menu it opened, if any (it lives until it is closed).
Gtk::Menu* pickLiveSessionBand(Gtk::Widget& button, bool sessionRunningOrJoined,
                               const std::optional<std::string>& preselectedBandId,
                               const std::vector<LiveBandChoice>& eligible,
                               std::function<void(const std::string&)> start);

}  // namespace qzv::setlists
