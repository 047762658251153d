// The tag chips: one rounded, bordered pill with an optional leading mark, the tag's name and an
// optional trailing close button, in the forms the tag screens place: a song's tag or an active
// filter (`TagChip`), an action (`TagActionChip`, `RefreshChip`), a tag of the bulk tagging dialog
// (`BulkTagChip`) and a tag or attachment kind of the tag filter panel (`TagFilterChip`,
// `PseudoTagFilterChip`). They only draw and report taps; what a tap means is the screen's.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "library/tags_dao.h"
#include "settings/state_holders.h"

namespace qzv::library::ui {

// How many of the selected songs carry a tag.
enum class BulkTagState { all, some, none };

// What every chip is made of: the body (the tap area of chips that react to taps) holding the
// mark, the label and, for some, the close button's own tap area after it.
class TagChipBase : public Gtk::Box {
 public:
  Gtk::Button& body() { return body_; }
  // The close (or remove) button, when the chip has one.
  Gtk::Button* closeButton() { return hasClose_ ? &close_ : nullptr; }
  const Gtk::Label& label() const { return label_; }
  // Whether the tag's colour shows as a dot before the label.
  bool hasDot() const { return dot_.get_parent() != nullptr; }

 protected:
  struct Look {
    std::string background, border;  // CSS colours
    double borderWidth = 1;
    int points = 12;
    int weight = 400;
    std::string mark;        // a glyph before the label, in `markColour`
    std::string markColour;  // CSS colour of the mark or icon
    std::string icon;        // an icon before the label instead of a mark
    std::optional<std::uint32_t> dot;  // the tag's colour as a 9-pixel dot before the label
    int gap = 4;             // between the mark (or dot) and the label
  };
  TagChipBase();
  // `onTap` absent: the body does not react to taps (and reads as a label).
  void build(const Look& look, const std::string& text, std::function<void()> onTap, const std::string& accessibleName);
  void addClose(const std::string& accessibleName, const std::string& colour, int points, std::function<void()> onClose);
  Gtk::Label& labelWidget() { return label_; }

 private:
  Gtk::Button body_, close_;
  Gtk::Box row_;
  Gtk::Label mark_, label_;
  Gtk::Image icon_, closeIcon_;
  Gtk::DrawingArea dot_;
  std::uint32_t dotColour_ = 0;
  bool hasClose_ = false;
};

// A song's tag (no mode; the remove button takes it off the song) or an active filter (a mode;
// the remove button drops it from the filter). The body does not react to taps.
class TagChip : public TagChipBase {
 public:
  TagChip(const std::string& label, std::optional<std::uint32_t> colour, std::function<void()> onRemove,
          std::optional<settings::TagFilterMode> mode, const std::string& removeLabel = {});
};

// A plain action: a plus and the label on one line, shortened to the width available.
class TagActionChip : public TagChipBase {
 public:
  TagActionChip(const std::string& label, std::function<void()> onTap, const std::string& tooltip);
};

// A tag of the bulk tagging dialog: whether all, some or none of the selected songs carry it.
class BulkTagChip : public TagChipBase {
 public:
  BulkTagChip(const Tag& tag, BulkTagState state, std::function<void()> onTap);
};

// A tag of the tag filter panel: the whole chip changes its mode; the close button is the
// panel's second action on the tag.
class TagFilterChip : public TagChipBase {
 public:
  TagFilterChip(const Tag& tag, std::optional<settings::TagFilterMode> mode, std::function<void()> onTap,
                std::function<void()> onClose, const std::string& closeLabel);
};

// An attachment kind that filters like a tag, with its own icon while it is not in the filter.
class PseudoTagFilterChip : public TagChipBase {
 public:
  PseudoTagFilterChip(const std::string& label, std::optional<settings::TagFilterMode> mode, std::function<void()> onTap,
                      const std::string& icon);
};

// Clears the whole tag filter: a refresh icon only.
class RefreshChip : public TagChipBase {
 public:
  RefreshChip(std::function<void()> onTap, const std::string& tooltip);
};

}  // namespace qzv::library::ui
