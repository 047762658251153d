// Finding a screen's parts by type in a widget tree, for tests and benchmarks that drive screens.
#pragma once

#include <gtkmm/container.h>

namespace qzv::testing {

// The first widget of type T at or under `root`, depth first, or null.
template <class T>
T* findWidget(Gtk::Widget& root) {
  if (auto* hit = dynamic_cast<T*>(&root)) return hit;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (Gtk::Widget* child : container->get_children())
      if (T* hit = findWidget<T>(*child)) return hit;
  return nullptr;
}

}  // namespace qzv::testing
