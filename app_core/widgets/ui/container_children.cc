// Children taken out and deleted.
#include "widgets/ui/container_children.h"

namespace qzv::widgets {

void deleteChild(Gtk::Container& container, Gtk::Widget& child) {
  container.remove(child);
  delete &child;
}

void deleteChildren(Gtk::Container& container) {
  for (Gtk::Widget* child : container.get_children()) deleteChild(container, *child);
}

}  // namespace qzv::widgets
