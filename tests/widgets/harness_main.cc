// Shows one shared control alone in a window: widget_harness <control>; without an argument,
// lists the controls.
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <iostream>

#include "core/container.h"
#include "tests/widgets/harness.h"
#include "widgets/ui/theme_service.h"

int main(int argc, char** argv) {
  using namespace qzv::widgets;
  if (argc < 2) {
    for (const auto& name : harness::controlNames()) std::cout << name << "\n";
    return 0;
  }
  Gtk::Main kit(argc, argv);
  themeService().installOnScreen();
  auto control = harness::buildControl(argv[1]);
  if (!control) {
    std::cerr << "unknown control: " << argv[1] << "\n";
    return 2;
  }
  Gtk::Window window;
  window.set_title(argv[1]);
  window.set_default_size(480, 320);
  window.add(*control);
  window.show_all();
  kit.run(window);
  return 0;
}
