// `SoundingKeyChip`: a small rounded chip beside a key field that shows the key the song sounds in
// (the stored key moved by the transposition), with a tooltip that says so.
#pragma once

#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include <string>

#include "core/color.h"

namespace qzv::styles {

class SoundingKeyChip : public Gtk::EventBox {
 public:
  SoundingKeyChip();
  // The shown text, 12 px in up to two lines, ellipsised.
  void setText(const std::string& text);
  std::string text() const { return label_.get_text(); }
  // The tooltip (and the description read to assistive technology).
  void setTooltip(const std::string& tooltip);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void applyInk(core::Argb ink);
  Gtk::Label label_;
  std::string tooltip_;
  core::Argb ink_ = 0;
};

}  // namespace qzv::styles
