// The two dialogs before an import of chord definitions: the confirmation (with a button that
// opens the format help above it) and the format help with a sample the user can copy.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <functional>

#include "core/task.h"

namespace qzv::chords {

// The confirmation's content: title, explanation, then "Format help", "Cancel" and "Import".
class ChordDefinitionImportView : public Gtk::Box {
 public:
  ChordDefinitionImportView(std::function<void()> onFormatHelp, std::function<void(bool)> onChoice);
  Gtk::Button& formatHelpButton() { return *help_; }
  Gtk::Button& cancelButton() { return *cancel_; }
  Gtk::Button& importButton() { return *import_; }

 private:
  Gtk::Button* help_ = nullptr;
  Gtk::Button* cancel_ = nullptr;
  Gtk::Button* import_ = nullptr;
};

// The format help's content: title, explanation and the sample lines (selectable, monospace),
// scrollable and 520 pixels wide, then "Close".
class ChordDefinitionFormatHelpView : public Gtk::Box {
 public:
  explicit ChordDefinitionFormatHelpView(std::function<void()> onClose);
  Gtk::Button& closeButton() { return *close_; }

 private:
  Gtk::Button* close_ = nullptr;
};

// `showChordDefinitionImportDialog`: true when the user chose to import.
core::Task<bool> showChordDefinitionImportDialog(Gtk::Widget& context);
// `showChordDefinitionFormatHelp`: above the current dialog; returns once it is closed.
core::Task<void> showChordDefinitionFormatHelp(Gtk::Widget& context);

}  // namespace qzv::chords
