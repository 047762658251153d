// Small controls the chord screens share: option chips, chord choice tiles, note chips, mode cards,
// answer buttons and diagram cards of the chord quiz, check rows, and the progression builder's
// chord row. Each shows what it is given and reports taps through callbacks; none keeps state
// beyond what it shows.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "widgets/ui/layouts.h"

#include "chordpro/music/notes.h"
#include "chords/chord_records.h"
#include "core/color.h"

namespace qzv::chords {

// A chord's name: its root and quality joined by the quality's suffix ("C", "Am7").
std::string chordChoiceName(const std::string& root, const std::string& quality);

// How a quiz control shows its answer: not revealed yet, the right one, or the wrong pick.
enum class AnswerState { notRevealed, correct, wrong };

// `OptionChip`: an 11 px label with 8 by 3 of room, rounded; selected in weight 600 on the
// primary colour, else weight 400 in the secondary text colour on nothing; the colours move over
// 200 ms.
class OptionChip : public Gtk::Button {
 public:
  OptionChip(const std::string& label, bool selected, std::function<void()> onTap);
  void setSelected(bool selected);
  bool selected() const { return selected_; }

 protected:
  void on_clicked() override;

 private:
  void restyle();
  Gtk::Label label_;
  bool selected_;
  std::function<void()> onTap_;
  Glib::RefPtr<Gtk::CssProvider> css_;
};

// The Pango markup attribute (with a leading blank) that gives a secondary text of the chord
// screens the colour scheme's on-surface-variant colour: a hint or caption that reads at WCAG AA,
// where a text faded to 60 or 70 % of the on-surface colour does not in every theme.
std::string mutedTextAttribute();

// A wrapping row of option chips, 6 apart both ways: a tap on another option than the current one
// reports it; a tap on the current one does nothing. Aligned to the start, it still wraps only
// where its width ends.
class OptionChipRow : public widgets::LineFlowBox {
 public:
  OptionChipRow(std::vector<std::pair<std::string, std::string>> options, std::string current,
                std::function<void(const std::string&)> onChange);
  void setCurrent(const std::string& value);
  void setOnChange(std::function<void(const std::string&)> onChange) { onChange_ = std::move(onChange); }
  const std::string& current() const { return current_; }
  const std::vector<OptionChip*>& chips() const { return chips_; }

 private:
  std::vector<std::pair<std::string, std::string>> options_;
  std::string current_;
  std::function<void(const std::string&)> onChange_;
  std::vector<OptionChip*> chips_;
};

// `ChordChoiceTile`: the chord's name (13 px, weight 600) in the notation, and a smaller second
// line when there is one; selected on the primary colour, else on the surface container.
class ChordChoiceTile : public Gtk::Button {
 public:
  ChordChoiceTile(const std::string& root, const std::string& quality, const std::string& secondLine,
                  chordpro::ChordNotation notation, bool selected, std::function<void()> onTap);
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  std::string shownName() const { return name_.get_text(); }

 private:
  void restyle();
  Gtk::Box column_;
  Gtk::Label name_, second_;
  bool selected_;
  Glib::RefPtr<Gtk::CssProvider> css_;
};

// `ChordNoteChips`: note names as chips in the given colour, in a centred wrap 6 apart.
class ChordNoteChips : public Gtk::FlowBox {
 public:
  ChordNoteChips();
  ChordNoteChips(const std::vector<std::string>& names, core::Argb chipColor);
  // Shows these names in this colour in place of the chips shown so far.
  void setNotes(const std::vector<std::string>& names, core::Argb chipColor);
  std::vector<std::string> shownNames() const;

 private:
  Glib::RefPtr<Gtk::CssProvider> css_;
};

// `ModeCard`: a raised card holding a row of the icon, the title over an 11 px subtitle, and a
// chevron; a tap runs the action.
class ModeCard : public Gtk::Button {
 public:
  ModeCard(const std::string& icon, const std::string& title, const std::string& subtitle, std::function<void()> onTap);
};

// `AnswerButton`: an outlined button with a 15 px label; its text and a 2 wide outline turn green
// when it is the right answer and the error colour when it was the wrong pick.
class AnswerButton : public Gtk::Button {
 public:
  AnswerButton(const std::string& label, AnswerState state, std::function<void()> onTap);
  AnswerState state() const { return state_; }

 private:
  AnswerState state_;
  Glib::RefPtr<Gtk::CssProvider> css_;
};

// `ChordDiagramView`: a rounded card with the voicing's diagram (100 × 128) or, without one, the
// placeholder centred in the same room, and an optional caption under it; the outline is 2 wide
// in green or the error colour once answered, else 1 wide in the outline colour.
class ChordDiagramView : public Gtk::Button {
 public:
  ChordDiagramView(const std::optional<ChordVoicing>& voicing, const std::string& placeholder,
                   const std::string& tuningId, AnswerState state, const std::optional<std::string>& caption,
                   std::function<void()> onTap);
  bool showsDiagram() const { return showsDiagram_; }
  AnswerState state() const { return state_; }

 private:
  bool showsDiagram_ = false;
  AnswerState state_;
  Glib::RefPtr<Gtk::CssProvider> css_;
};

// `CheckRow`: a compact check box and its label in one rounded area; ticking the box reports its
// new value, a tap on the row the opposite of the current value (none counts as false).
class CheckRow : public Gtk::EventBox {
 public:
  CheckRow(const std::string& label, std::optional<bool> value, std::function<void(bool)> onChange);
  void setValue(std::optional<bool> value);
  Gtk::CheckButton& box() { return check_; }
  // What a tap on the row does.
  void tap();

 protected:
  bool on_button_release_event(GdkEventButton* event) override;

 private:
  Gtk::Box row_;
  Gtk::CheckButton check_;
  Gtk::Label label_;
  bool value_ = false;
  bool updating_ = false;
  std::function<void(bool)> onChange_;
};

// `ProgressionChordRow`: one chord of the progression builder's list: a drag handle that moves it
// within its section (the up and down arrow keys on the handle move it one place), the chord (a
// speaker and its label, 15 px, weight 600) that plays it, "−" and "+" for its length (1 to 8)
// around the count, and remove; on the highlight colour while highlighted.
struct ProgressionChordRowInputs {
  int index = 0;
  std::string label;
  int count = 1;
  std::string countText;  // the count as the catalog words it
  bool highlighted = false;
  bool canMoveUp = false, canMoveDown = false;
  std::function<void()> onPlay, onRemove, onMoveUp, onMoveDown;
  std::function<void(int)> onCount;
  // What a drag from the handle carries, and what a row dropped on this one does with it.
  std::string dragData;
  std::function<void(const std::string&)> onDrop;
};
class ProgressionChordRow : public Gtk::Box {
 public:
  explicit ProgressionChordRow(ProgressionChordRowInputs inputs);
  Gtk::Button& handle() { return handle_; }
  Gtk::Button& playButton() { return play_; }
  Gtk::Button& shorterButton() { return shorter_; }
  Gtk::Button& longerButton() { return longer_; }
  Gtk::Button& removeButton() { return remove_; }
  const std::string& dragData() const { return inputs_.dragData; }
  // What dropping a row that carries `data` on this one does.
  void acceptDrop(const std::string& data);
  // What the arrow keys on the handle do: up (-1) or down (+1) one place; false when it cannot.
  bool moveByKey(int direction);

 private:
  ProgressionChordRowInputs inputs_;
  Gtk::Button handle_, play_, shorter_, longer_, remove_;
  Gtk::Label count_;
  Glib::RefPtr<Gtk::CssProvider> css_;
};

// The drag target of the progression builder's rows.
inline constexpr const char* kProgressionRowTarget = "application/x-qzv-progression-chord";

}  // namespace qzv::chords
