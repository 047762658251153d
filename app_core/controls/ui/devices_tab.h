// The devices tab's two halves for the MIDI, controls (footswitch) and OSC sub-tabs: the sidebar's
// device panel and the section's body (the mapping screen), each built when its sub-tab is first
// shown and kept. The DMX sub-tab's halves belong to the lighting pages.
#pragma once

#include <gtkmm/stack.h>

#include <functional>
#include <map>

#include <sigc++/connection.h>

#include "settings/navigation_state.h"

namespace qzv::core {
class Container;
}

namespace qzv::controls {

class DevicesSubTabStack : public Gtk::Stack {
 public:
  // `build` makes the page of a sub-tab (none: an empty page).
  DevicesSubTabStack(core::Container& services, std::function<Gtk::Widget*(settings::DevicesSubTab)> build);
  ~DevicesSubTabStack() override;
  // The page of a sub-tab, built when first asked for.
  Gtk::Widget* page(settings::DevicesSubTab tab);

 private:
  void show(settings::DevicesSubTab tab);
  std::function<Gtk::Widget*(settings::DevicesSubTab)> build_;
  std::map<settings::DevicesSubTab, Gtk::Widget*> pages_;
  sigc::connection watch_;
};

// Makes the page of the DMX sub-tab (the lighting pages, which the shell hands in).
using DmxPageFactory = std::function<Gtk::Widget*()>;

// The sidebar half: the footswitch, MIDI or OSC device panel, or the DMX sidebar.
DevicesSubTabStack& makeDevicesSidebar(core::Container& services, DmxPageFactory dmx = {});

// `DevicesSubTabView`: the devices section's body, the page of the sub-tab `devicesSubTab` holds:
// the MIDI mappings, the footswitch mappings, the DMX lighting page or the OSC settings page.
class DevicesSubTabView : public DevicesSubTabStack {
 public:
  DevicesSubTabView(core::Container& services, DmxPageFactory dmx = {});
};

}  // namespace qzv::controls
