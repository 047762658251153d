// The ChordPro code editor on GTK: a GtkSourceView bound to the song screen's edit buffer (its
// text and selection; offsets converted between the view's characters and the buffer's UTF-16
// units), highlighted by the ChordPro language definition in the style scheme of the theme's
// brightness, with the song's own history behind the undo and redo keys (the view keeps none),
// an error underline under directives a save would drop (never on the caret's line) and the row
// below the editor that names them.
#pragma once

#include "widgets/drag_payloads.h"

#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <functional>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include "editor/code_editor.h"
#include "editor/editor_value.h"

typedef struct _GtkSourceBuffer GtkSourceBuffer;
typedef struct _GtkSourceLanguage GtkSourceLanguage;
typedef struct _GtkSourceStyleScheme GtkSourceStyleScheme;

namespace qzv::editor::ui {

// Character offset of the view to UTF-16 units of the model, and back.
int utf16FromCharOffset(std::string_view text, int charOffset);
int charOffsetFromUtf16(std::string_view text, int units);

// The language definition and the style schemes, written to the application-data folder's
// "highlighting" folder and read by managers of their own (nothing of the desktop's).
GtkSourceLanguage* chordProLanguage();
GtkSourceStyleScheme* chordProStyleScheme(bool dark, core::Argb surface);

class ChordProCodeEditor : public Gtk::ScrolledWindow {
 public:
  struct Actions {
    std::function<void()> undo = [] {};
    std::function<void()> redo = [] {};
    // The context menu's insert-directive entry: whether text is selected, and where the menu
    // was opened (global coordinates), when known.
    std::function<void(bool hasSelection, std::optional<std::pair<double, double>> at)> insertDirective;
    // Asked about an Enter typed over the selection (the edit from the old value to the new one);
    // true drops the edit.
    std::function<bool(const EditorValue& old, const EditorValue& next)> enterFormatter;
    // The selected text dragged within the editor and dropped at this offset.
    std::function<void(int offset)> moveSelectionTo;
    // A chord dragged from the preview or a chord palette dropped at this offset.
    std::function<void(const std::string& chord, int offset)> chordDropped;
  };

  // The drag target that carries a chord name.
  static constexpr const char* kChordDragTarget = widgets::kChordDragTarget;

  ChordProCodeEditor(EditorController& controller, Actions actions);
  ~ChordProCodeEditor() override;

  Gtk::TextView& view() { return *view_; }
  GtkSourceBuffer* sourceBuffer() const { return buffer_; }
  // The directives a save would drop, as the last change of the buffer left them.
  const std::vector<UnrecognizedDirective>& warnings() const { return warnings_; }
  sigc::signal<void()>& signalWarningsChanged() { return warningsChanged_; }
  // The text cannot be changed.
  void setReadOnly(bool readOnly);
  // The editor's text size is 13 times this.
  void setFontScale(double scale);
  double fontSize() const { return fontSize_; }
  // The style scheme and underline colours of the theme in force.
  void applyTheme();

 private:
  void viewToModel(bool textChanged);
  void modelToView();
  void refreshWarnings();
  bool onKey(GdkEventKey* event);
  void addContextMenuEntry(Gtk::Menu* menu);
  void onDragDataReceived(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y,
                          const Gtk::SelectionData& data, guint info, guint time);
  // The buffer offset (UTF-16) under a point of the view's window.
  int offsetAtPoint(int x, int y);
  // Whether a point of the text window lies on selected text.
  bool pointOverSelection(int x, int y);
  // The grab hand over selected text, the text cursor elsewhere.
  void showGrabCursor(bool grab);
  // The drag of the selection carries a chip with its text (one line, at most 28 characters).
  void setSelectionDragChip(const Glib::RefPtr<Gdk::DragContext>& context);

  EditorController& controller_;
  Actions actions_;
  GtkSourceBuffer* buffer_ = nullptr;
  Gtk::TextView* view_ = nullptr;
  Glib::RefPtr<Gtk::TextBuffer::Tag> errorTag_;
  Glib::RefPtr<Gtk::CssProvider> fontCss_;
  Glib::RefPtr<Gtk::CssProvider> dropCss_;
  double fontSize_ = kEditorFontSize;
  std::vector<UnrecognizedDirective> warnings_;
  sigc::signal<void()> warningsChanged_;
  std::vector<sigc::connection> connections_;
  bool applyingModel_ = false;
  bool applyingView_ = false;
  bool textChanging_ = false;
  std::optional<std::pair<double, double>> lastPress_;
  bool grabCursor_ = false;
};

// The row below the editor naming the directives a save would drop: the first one's line and
// label, and how many more there are. Takes no space while there are none.
class DirectiveWarningRow : public Gtk::Box {
 public:
  DirectiveWarningRow();
  void show(const std::vector<UnrecognizedDirective>& entries);
  const std::string& text() const { return text_; }

 private:
  Gtk::Image icon_;
  Gtk::Label label_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  std::string cssText_;
  std::string text_;
};

}  // namespace qzv::editor::ui
