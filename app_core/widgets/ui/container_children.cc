// Children taken out and deleted; a no-show-all container shown with its contents.
#include "widgets/ui/container_children.h"

namespace qzv::widgets {

void deleteChild(Gtk::Container& container, Gtk::Widget& child) {
  container.remove(child);
  delete &child;
}

void deleteChildren(Gtk::Container& container) {
  for (Gtk::Widget* child : container.get_children()) deleteChild(container, *child);
}

void showWithContents(Gtk::Widget& widget) {
  widget.show();
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
    for (Gtk::Widget* child : container->get_children()) child->show_all();
}

}  // namespace qzv::widgets
