// The ChordPro code editor on GTK: a GtkSourceView bound to the song screen's edit buffer (its
// text and selection; offsets converted between the view's characters and the buffer's UTF-16
// units), highlighted in the colours of the theme's brightness by tags of its own, laid again only
// where a change altered the runs (the source view's own engine would analyse the whole rest of
// the song at every key, since a song's lines start with chords), with the song's own history behind the undo and redo keys (the view keeps none),
// an error underline under directives a save would drop (never on the caret's line) and the row
// below the editor that names them.
#pragma once

#include "core/connections.h"
#include "widgets/drag_payloads.h"

#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include "editor/code_editor.h"
#include "editor/editor_value.h"

typedef struct _GtkSourceBuffer GtkSourceBuffer;

namespace qzv::editor::ui {

// Character offset of the view to UTF-16 units of the model, and back.
int utf16FromCharOffset(std::string_view text, int charOffset);
int charOffsetFromUtf16(std::string_view text, int units);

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
  // Room kept below the last line, so that it scrolls clear of buttons floating over the editor's
  // bottom (at least the text's own margin).
  void setBottomRoom(int room);
  static constexpr int kTextMargin = 8;
  // The editor's text size is 13 times this.
  void setFontScale(double scale);
  double fontSize() const { return fontSize_; }
  // The highlighting and underline colours of the theme in force.
  void applyTheme();
  // The pointer's cursor over the text, and the chip of a running drag of the selection.
  const std::string& cursorName() const { return cursorName_; }
  Gtk::Window* dragChip() const { return chip_.get(); }

 private:
  // The buffer's value into the model: the text given after a change of it, else the model's.
  void viewToModel(const std::string* changedText);
  // Lays the highlighting tags where the runs of `text` differ from those laid before, and on
  // the changed lines.
  void highlight(const std::string& text);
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
  Glib::RefPtr<Gdk::Window> textWindow();
  // "grabbing" while the selection is dragged, "grab" over selected text, else the text cursor.
  void updateCursor();
  // The character offset under a global point (a line's end beside it), and whether the point
  // lies in the editor's box.
  std::optional<int> charOffsetAtRoot(double x, double y, bool* inside);
  // Dragging the selection with the pointer (global points): the chip with its text follows the
  // pointer, a caret marks where it would land, and the release inside the editor moves it there.
  void startSelectionDrag(double x, double y);
  void updateSelectionDrag(double x, double y);
  void endSelectionDrag(double x, double y);
  void stopSelectionDrag();
  // A press on the selection that did not move: the first places the caret, later ones select the
  // word there.
  void tapOnSelection(double x, double y, int count);
  void drawDropCaret(const Cairo::RefPtr<Cairo::Context>& cr);
  // The chip of a dragged selection: its label (one line, at most 28 characters) at size 12 on a
  // rounded card with a soft shadow, at 90 % opacity.
  Cairo::RefPtr<Cairo::ImageSurface> chipSurface(const std::string& label);
  // The view's own drag (begun with a modifier held) carries the same chip.
  void setSelectionDragChip(const Glib::RefPtr<Gdk::DragContext>& context);

  EditorController& controller_;
  Actions actions_;
  GtkSourceBuffer* buffer_ = nullptr;
  Gtk::TextView* view_ = nullptr;
  Glib::RefPtr<Gtk::TextBuffer::Tag> errorTag_;
  // One tag per `HighlightStyle`, and the runs they carry now.
  std::array<Glib::RefPtr<Gtk::TextBuffer::Tag>, 6> highlightTags_;
  // The buffer's text, kept with every change of it.
  std::string viewText_;
  std::vector<HighlightRun> runs_;
  int textLength_ = 0;
  // The characters changed since the last highlighting, in the buffer's present offsets.
  struct ChangedChars {
    bool any = false;
    int from = 0;
    int to = 0;
    void inserted(int at, int count);
    void erased(int start, int end);
  } changed_;
  Glib::RefPtr<Gtk::CssProvider> fontCss_;
  Glib::RefPtr<Gtk::CssProvider> dropCss_;
  double fontSize_ = kEditorFontSize;
  std::vector<UnrecognizedDirective> warnings_;
  sigc::signal<void()> warningsChanged_;
  core::Connections connections_;
  bool applyingModel_ = false;
  bool applyingView_ = false;
  bool textChanging_ = false;
  std::optional<std::pair<double, double>> lastPress_;
  static constexpr int kChipShadow = 6;
  EditorSelectionDragRecognizer recognizer_;
  bool hoverOverSelection_ = false;
  bool selectionDragging_ = false;
  std::string dragLabel_;
  std::optional<int> dropOffset_;  // characters
  std::unique_ptr<Gtk::Window> chip_;
  std::string cursorName_ = "text";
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
