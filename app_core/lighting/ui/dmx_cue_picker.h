// The dialog in which the performer picks a set-list entry's lighting cue: none (hold the previous
// output), a scene or a chase. It writes nothing; the caller stores what it returns.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/task.h"
#include "lighting/dmx_engine.h"
#include "lighting/dmx_library.h"

namespace qzv::core {
class Container;
}

namespace qzv::setlists {
class SetlistEntryCues;
}

namespace qzv::lighting {

// clear set and no cue: the entry is to have no cue; else the cue picked.
struct DmxCuePick {
  bool clear = false;
  std::optional<DmxCueRef> cue;
  bool operator==(const DmxCuePick&) const = default;
};

// What a set-list entry's cue row shows for its stored cue: "(none)", "Scene: <name>",
// "Chase: <name>", or "(missing cue)" for a reference that is unreadable or names no row.
std::string dmxCueLabel(const Gtk::Widget& context, DmxLibrary& library, const std::optional<std::string>& stored);

class DmxCuePicker : public Gtk::Dialog {
 public:
  DmxCuePicker(DmxLibrary& library, std::optional<DmxCueRef> current);
  ~DmxCuePicker() override;
  // The rows that pick something: "None — hold previous output" first, then the scenes and the
  // chases, with whether each is shown selected.
  struct Row {
    std::string label;
    bool selected = false;
    Gtk::Button* button = nullptr;
  };
  const std::vector<Row>& rows() const { return rows_; }
  Gtk::Button* cancelButton() const { return cancel_; }
  // What the last tap picked (none before a tap or after cancel).
  const std::optional<DmxCuePick>& picked() const { return picked_; }

  // Shows the picker over the context's navigator; none when cancelled or closed.
  static core::Task<std::optional<DmxCuePick>> pick(Gtk::Widget& context, DmxLibrary& library,
                                                    std::optional<DmxCueRef> current);

 private:
  void rebuild();
  void choose(DmxCuePick pick);
  DmxLibrary& library_;
  std::optional<DmxCueRef> current_;
  std::optional<DmxCuePick> picked_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box content_;
  Gtk::Button* cancel_ = nullptr;
  std::vector<Row> rows_;
  core::Connections watches_;
};

// A set-list entry's cue row: its label and this picker over the container's lighting library.
std::shared_ptr<setlists::SetlistEntryCues> setlistEntryCuesPart(core::Container& services);

}  // namespace qzv::lighting
