// The main window's menu bar: renders the menu model (help/app_menu.h) as a GTK menu bar across the
// top of the home screen, shows each enabled command's shortcut, and builds the model again when
// one of the states it reads changes (a change while a menu is open waits until it closes). The
// entries run the shell's commands, or their owners' operations where the shell has none.
#pragma once

#include <gtkmm/menubar.h>

#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/connections.h"
#include "core/lifetime.h"
#include "help/app_menu.h"

namespace qzv::core {
class Container;
}

namespace qzv::shell {
class AppRoot;
class MenuBarMaker;
}

namespace qzv::help {

class ApplicationMenuBar : public Gtk::MenuBar {
 public:
  ApplicationMenuBar(core::Container& services, shell::AppRoot& root);
  ~ApplicationMenuBar() override;

  // The state the menu reads now.
  AppMenuState currentState() const;
  // The model shown now.
  const std::vector<MenuSubmenu>& model() const { return model_; }
  // Builds the model from the current state and renders it when it changed.
  void rebuild();
  // Runs an entry's action as a click on it does.
  void run(const AppMenuAction& action);
  // How often the widgets were rendered.
  int renders() const { return renders_; }

 private:
  void scheduleRebuild();
  void render();

  core::Container& services_;
  shell::AppRoot& root_;
  std::vector<MenuSubmenu> model_;
  std::string shown_;  // the rendered model's text form
  bool rebuildPending_ = false;
  int renders_ = 0;
  core::Connections watches_;
  sigc::connection idle_, closed_;
};

// The bar for the shell's home screen, and the shell's menu bar seam that makes it (registered by
// the composition root).
Gtk::Widget* makeApplicationMenuBar(core::Container& services, shell::AppRoot& root);
std::shared_ptr<shell::MenuBarMaker> applicationMenuBarMaker(core::Container& services);

// The menu's own commands (about, save all, the transposition written into the song, the help
// topics and the PDF manual), registered by the composition root.
void registerMenuCommands(core::Container& services, commands::CommandRegistry& registry);

}  // namespace qzv::help
