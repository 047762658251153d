// One collapsible section of the format sidebar: a header (arrow, title, pin) over its content,
// shown or hidden with a short cross-fade. The sections are an accordion with pins whose state is
// the preferences "format_open_section" and "format_locked_sections": every section watches them.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/revealer.h>

#include <sigc++/connection.h>

#include <string>
#include <vector>

#include "song_view/format_sidebar/format_sidebar_rules.h"
#include "widgets/ui/fitting_label.h"

namespace qzv::settings {
class PreferencesNotifier;
}

namespace qzv::song_view {

class FormatSidebarSection : public Gtk::Box {
 public:
  // `titleVariants`: the title and shorter forms of it, longest first.
  FormatSidebarSection(settings::PreferencesNotifier& prefs, std::string id, std::vector<std::string> titleVariants,
                       Gtk::Widget& content);
  ~FormatSidebarSection() override;

  const std::string& id() const { return id_; }
  bool expanded() const { return revealer_.get_reveal_child(); }
  bool pinned() const { return pinned_; }
  // What a click on the header does (also the header's keyboard activation).
  void click();
  Gtk::Widget& header() { return header_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void apply(const FormatSectionState& state);

  settings::PreferencesNotifier& prefs_;
  std::string id_;
  Gtk::EventBox header_;
  Gtk::Box headerRow_;
  Gtk::Image arrow_, pin_;
  widgets::WrappingLabel title_;
  Gtk::Revealer revealer_;
  Gtk::Box body_;
  bool pinned_ = false;
  sigc::connection prefsWatch_;
};

// The section state the preferences hold now.
FormatSectionState currentFormatSectionState(const settings::PreferencesNotifier& prefs);

}  // namespace qzv::song_view
