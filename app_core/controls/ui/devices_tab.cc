// The devices tab's panels and mapping screens.
#include "controls/ui/devices_tab.h"

#include <gtkmm/box.h>

#include "controls/ui/device_panels.h"
#include "controls/ui/mapping_screens.h"
#include "core/container.h"

namespace qzv::controls {

using settings::DevicesSubTab;

// Shows one page of the devices tab at a time and follows the sub-tab kept in DevicesSubTabHolder.
// The state read here and later changes both go through show() to page(), which builds a missing
// page, caches it in pages_ and adds it under its enum name; show() then selects that name. The
// sidebar and the body are two such stacks that differ in the build function they pass.
DevicesSubTabStack::DevicesSubTabStack(core::Container& services, std::function<Gtk::Widget*(DevicesSubTab)> build)
    : build_(std::move(build)) {
  set_hexpand(true);
  set_vexpand(true);
  auto& holder = services.get<settings::DevicesSubTabHolder>();
  watch_ = holder.watch([this](const DevicesSubTab& tab) { show(tab); });
  show(holder.state());
}

// The watcher captures this, so it must not outlive the stack.
DevicesSubTabStack::~DevicesSubTabStack() { watch_.disconnect(); }

Gtk::Widget* DevicesSubTabStack::page(DevicesSubTab tab) {
  if (auto it = pages_.find(tab); it != pages_.end()) return it->second;
  Gtk::Widget* made = build_ ? build_(tab) : nullptr;
  // A null page becomes an empty box that is cached too, so build_ is not asked again for that
  // tab.
  if (!made) made = Gtk::make_managed<Gtk::Box>();
  pages_[tab] = made;
  add(*made, std::string(core::enumName(tab)));
  // Gtk::Stack switches only to a child that is itself visible, so this has to come before the
  // selection in show().
  made->show_all();
  return made;
}

void DevicesSubTabStack::show(DevicesSubTab tab) {
  page(tab);
  set_visible_child(std::string(core::enumName(tab)));
}

DevicesSubTabStack& makeDevicesSidebar(core::Container& c, DmxPageFactory dmx) {
  // Pages are built on first show, so the container captured by reference must outlive the stack.
  return *Gtk::make_managed<DevicesSubTabStack>(c, [&c, dmx](DevicesSubTab tab) -> Gtk::Widget* {
    switch (tab) {
      case DevicesSubTab::controls: return Gtk::make_managed<FootswitchDevicePanel>(c.get<FootswitchController>());
      case DevicesSubTab::midi:
        return Gtk::make_managed<MidiDevicePanel>(c.get<MidiControlListener>(), c.get<MidiPortSelectionNotifier>());
      case DevicesSubTab::osc:
        return Gtk::make_managed<OscDevicePanel>(c.get<OscInputController>(), c.get<OscPortSelectionNotifier>(),
                                                 c.get<OscSettingsNotifier>());
      case DevicesSubTab::dmx: return dmx ? dmx() : nullptr;
    }
    return nullptr;
  });
}

DevicesSubTabView::DevicesSubTabView(core::Container& c, DmxPageFactory dmx)
    : DevicesSubTabStack(c, [&c, dmx](DevicesSubTab tab) -> Gtk::Widget* {
    switch (tab) {
      case DevicesSubTab::controls: return Gtk::make_managed<FootswitchMappingsScreen>(c.get<FootswitchController>());
      case DevicesSubTab::midi:
        return Gtk::make_managed<MidiMappingsScreen>(c.get<MidiControlListener>(), c.get<MidiPortSelectionNotifier>());
      case DevicesSubTab::osc:
        return Gtk::make_managed<OscMappingsScreen>(c.get<OscInputController>(), c.get<OscPortSelectionNotifier>());
      case DevicesSubTab::dmx: return dmx ? dmx() : nullptr;
    }
    return nullptr;
  }) {}

}  // namespace qzv::controls
