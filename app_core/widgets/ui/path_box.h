// A file path shown with Open (the folder holding it, through the desktop opener) and Copy.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.h"

namespace qzv::widgets {

// The argument vector that opens the folder holding `path` with the desktop opener: no shell, so
// quotes, blanks or a leading "-" in the path open the right folder.
std::vector<std::string> openFolderCommand(const std::filesystem::path& path);

class PathBox : public Gtk::Box {
 public:
  explicit PathBox(std::filesystem::path path);
  Gtk::Button& openButton() { return open_; }
  Gtk::Button& copyButton() { return copy_; }
  bool showsCopied() const { return copied_; }

 private:
  std::filesystem::path path_;
  Gtk::Label text_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Button open_;
  Gtk::Button copy_;
  core::Timer copiedTimer_;
  bool copied_ = false;
};

}  // namespace qzv::widgets
