// The shared controls one at a time, for the harness program and the display tests.
#pragma once

#include <gtkmm/widget.h>

#include <string>
#include <vector>

namespace qzv::widgets::harness {

std::vector<std::string> controlNames();
// A new control (owned by the caller), or none for an unknown name.
std::unique_ptr<Gtk::Widget> buildControl(const std::string& name);

}  // namespace qzv::widgets::harness
