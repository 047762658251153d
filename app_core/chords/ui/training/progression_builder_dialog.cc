// The progression builder dialog.
#include "chords/ui/training/progression_builder_dialog.h"

#include <gdkmm/screen.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/image.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include <algorithm>
#include <cmath>

#include "chordpro/music/harmony.h"
#include "chordpro/music/key_detection.h"
#include "chords/instrument_presets.h"
#include "chords/ui/chord_picker_controls.h"
#include "chords/ui/custom_tuning_dialog.h"
#include "chords/ui/training/side_panels.h"
#include "chords/ui/training/training_state.h"
#include "core/container.h"
#include "l10n/messages/chord_training.h"
#include "l10n/messages/common.h"
#include "library/ui/progression_songs.h"
#include "settings/chord_selection.h"
#include "settings/preferences_notifier.h"
#include "widgets/color_input.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/layouts.h"
#include "widgets/ui/theme_service.h"

namespace qzv::chords {

namespace {

using Messages = l10n::ChordTrainingMessages;

Gtk::Label* builderHeading(const std::string& text) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  widgets::setBoldText(*label, text);
  label->set_halign(Gtk::ALIGN_START);
  // Bold text is only a visual cue; the heading role gives assistive technology the same
  // structure.
  widgets::setAccessible(*label, text, ATK_ROLE_HEADING);
  return label;
}

Gtk::Image* builderIcon(const char* name, int size = 16) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(size);
  return image;
}

// An icon has no text, so the name serves as both tooltip and accessible name. Calling this again
// on the same button replaces picture and name, which is how refresh turns the play button into a
// stop button and back.
void builderIconButton(Gtk::Button& button, const char* iconName, const std::string& name) {
  button.set_image(*builderIcon(iconName));
  button.set_tooltip_text(name);
  widgets::setAccessible(button, name);
}

// A row of option chips, one per member, each chip's value the member's position.
template <class E, std::size_t N>
OptionChipRow* enumChips(const E (&members)[N], std::function<std::string(E)> label, std::function<void(E)> choose) {
  // The value is the enumerator's number, not its index in the array, so reordering the array
  // moves chips without changing what they choose. The label function is called only in this loop
  // and is not kept.
  std::vector<std::pair<std::string, std::string>> options;
  for (const E member : members) options.emplace_back(std::to_string(static_cast<int>(member)), label(member));
  auto* row = Gtk::make_managed<OptionChipRow>(std::move(options), std::string(),
                                               [choose](const std::string& value) {
                                                 // The number parsed here was written by the loop
                                                 // above, so the cast gives back the same enumerator.
                                                 // An enumerator numbered 2 travels as "2" and
                                                 // returns as itself.
                                                 choose(static_cast<E>(std::stoi(value)));
                                               });
  row->set_halign(Gtk::ALIGN_START);
  return row;
}

// Must spell the value exactly as enumChips does, as the enumerator's number in decimal, or the
// row would find no chip to mark.
template <class E>
void selectChip(OptionChipRow& row, E value) {
  row.setCurrent(std::to_string(static_cast<int>(value)));
}

// Like the other label functions below, this switch has no default, so a compiler can point out an
// enumerator that was added without a label. A number outside the enumeration falls through to the
// empty string.
std::string genreLabel(const Messages& t, ProgressionGenre g) {
  switch (g) {
    case ProgressionGenre::pop: return std::string(t.progressionGenrePop());
    case ProgressionGenre::rock: return std::string(t.progressionGenreRock());
    case ProgressionGenre::blues: return std::string(t.progressionGenreBlues());
    case ProgressionGenre::jazz: return std::string(t.progressionGenreJazz());
    case ProgressionGenre::folk: return std::string(t.progressionGenreFolk());
    case ProgressionGenre::funk: return std::string(t.progressionGenreFunk());
    case ProgressionGenre::country: return std::string(t.progressionGenreCountry());
  }
  return {};
}

std::string moodLabel(const Messages& t, ProgressionMood m) {
  switch (m) {
    case ProgressionMood::happy: return std::string(t.progressionMoodHappy());
    case ProgressionMood::sad: return std::string(t.progressionMoodSad());
    case ProgressionMood::powerful: return std::string(t.progressionMoodPowerful());
    case ProgressionMood::dreamy: return std::string(t.progressionMoodDreamy());
    case ProgressionMood::dark: return std::string(t.progressionMoodDark());
    case ProgressionMood::uplifting: return std::string(t.progressionMoodUplifting());
  }
  return {};
}

std::string complexityLabel(const Messages& t, ProgressionComplexity c) {
  switch (c) {
    case ProgressionComplexity::simple: return std::string(t.progressionComplexitySimple());
    case ProgressionComplexity::extended: return std::string(t.progressionComplexityExtended());
    case ProgressionComplexity::complex: return std::string(t.progressionComplexityComplex());
  }
  return {};
}

std::string sectionLabel(const Messages& t, ProgressionSection s) {
  switch (s) {
    case ProgressionSection::verse: return std::string(t.progressionSectionVerse());
    case ProgressionSection::chorus: return std::string(t.progressionSectionChorus());
    case ProgressionSection::bridge: return std::string(t.progressionSectionBridge());
  }
  return {};
}

// The chord's label in the chord notation preference.
std::string chordLabel(const ProgressionChord& chord, chordpro::ChordNotation notation) {
  return chordpro::formatChordForNotation(progressionChordLabel(chord), notation);
}

}  // namespace

// ---- options

ProgressionOptionsPanel::ProgressionOptionsPanel(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), builder_(services.get<TrainingState>().builder()) {
  const auto catalogRef = widgets::catalogOf(*this);
  const Messages t(*catalogRef);
  // A lambda that captures this reference by reference refers to the notifier itself, not to the
  // local name, so the handlers below stay valid after the constructor returns.
  auto& b = builder_;
  pack_start(*builderHeading(std::string(t.progressionGenre())), Gtk::PACK_SHRINK);
  // The messages object can depend on the local catalog because the label function runs only while
  // the chips are being made. The choose function is kept by the row and therefore touches only
  // the builder.
  genres_ = enumChips<ProgressionGenre>(kProgressionGenres, [t](ProgressionGenre g) { return genreLabel(t, g); },
                                       [&b](ProgressionGenre g) { b.setGenre(g); });
  pack_start(*genres_, Gtk::PACK_SHRINK);
  pack_start(*builderHeading(std::string(t.progressionMood())), Gtk::PACK_SHRINK);
  moods_ = enumChips<ProgressionMood>(kProgressionMoods, [t](ProgressionMood m) { return moodLabel(t, m); },
                                     [&b](ProgressionMood m) { b.setMood(m); });
  pack_start(*moods_, Gtk::PACK_SHRINK);

  auto* columns = Gtk::make_managed<Gtk::FlowBox>();
  columns->set_selection_mode(Gtk::SELECTION_NONE);
  columns->set_column_spacing(28);
  columns->set_row_spacing(6);
  auto* complexity = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  complexity->pack_start(*builderHeading(std::string(t.progressionComplexity())), Gtk::PACK_SHRINK);
  complexities_ = enumChips<ProgressionComplexity>(
      kProgressionComplexities, [t](ProgressionComplexity c) { return complexityLabel(t, c); },
      [&b](ProgressionComplexity c) { b.setComplexity(c); });
  complexity->pack_start(*complexities_, Gtk::PACK_SHRINK);
  columns->add(*complexity);
  auto* keyColumn = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  keyColumn->pack_start(*builderHeading(std::string(t.progressionKey())), Gtk::PACK_SHRINK);
  auto* keyRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  // The automatic key: selecting it goes back to the key the generation draws; a key or a mode
  // chosen by hand leaves it.
  auto_ = Gtk::make_managed<OptionChip>(std::string(t.progressionKeyAuto()), false, [this, &b] {
    // Pressing the chip while it is already selected does nothing. The chip is not switched here:
    // refresh sets it from keySetByUser once the builder reports the change.
    if (!auto_->selected()) b.useAutomaticKey();
  });
  for (const auto note : chordpro::chordNoteChoices) key_.append(std::string(note), std::string(note));
  widgets::setAccessible(key_, std::string(t.progressionKey()));
  major_.set_label(std::string(t.progressionModeMajor()));
  minor_.set_label(std::string(t.progressionModeMinor()));
  // Joining the group makes the two exclude each other, so exactly one mode is active and refresh
  // needs to activate only the one that applies.
  minor_.join_group(major_);
  auto* mode = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  mode->get_style_context()->add_class("linked");
  for (Gtk::RadioButton* segment : {&major_, &minor_}) {
    // Without the indicator the radio buttons look like ordinary toggle buttons, which the
    // "linked" class joins into one segmented control.
    segment->set_mode(false);
    widgets::setAccessible(*segment, segment->get_label());
    mode->pack_start(*segment, Gtk::PACK_SHRINK);
  }
  keyRow->pack_start(*auto_, Gtk::PACK_SHRINK);
  keyRow->pack_start(key_, Gtk::PACK_SHRINK);
  keyRow->pack_start(*mode, Gtk::PACK_SHRINK);
  keyColumn->pack_start(*keyRow, Gtk::PACK_SHRINK);
  columns->add(*keyColumn);
  pack_start(*columns, Gtk::PACK_SHRINK);

  pack_start(*builderHeading(std::string(t.progressionExtraSections())), Gtk::PACK_SHRINK);
  auto* sectionRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  chorus_ = Gtk::make_managed<CheckRow>(std::string(t.progressionSectionChorus()), std::nullopt,
                                        [&b](bool on) { b.setIncludeChorus(on); });
  bridge_ = Gtk::make_managed<CheckRow>(std::string(t.progressionSectionBridge()), std::nullopt,
                                        [&b](bool on) { b.setIncludeBridge(on); });
  generate_.set_label(std::string(t.progressionGenerate()));
  generate_.set_image(*builderIcon("starred-symbolic"));
  generate_.set_always_show_image(true);
  generate_.get_style_context()->add_class("suggested-action");
  widgets::setAccessible(generate_, std::string(t.progressionGenerate()));
  sectionRow->pack_start(*chorus_, Gtk::PACK_SHRINK);
  sectionRow->pack_start(*bridge_, Gtk::PACK_SHRINK);
  sectionRow->pack_end(generate_, Gtk::PACK_SHRINK);
  pack_start(*sectionRow, Gtk::PACK_SHRINK);

  key_.signal_changed().connect([this, &b] {
    // Two cases are left out: changes that refresh itself makes, and a menu with no active entry,
    // whose id is empty and would otherwise be stored as the key.
    if (updating_ || key_.get_active_id().empty()) return;
    // The builder takes key and mode together, so this handler passes on the current mode and the
    // mode handler below passes on the current key.
    b.setKeyAndMode(key_.get_active_id(), b.state().isMinor);
  });
  // Listening to one button of the pair is enough: each change of mode toggles the major button,
  // whichever way it goes. A second handler on the minor button would report every change twice.
  major_.signal_toggled().connect([this, &b] {
    if (updating_) return;
    b.setKeyAndMode(b.state().key, minor_.get_active());
  });
  generate_.signal_clicked().connect([&b] { b.generate(); });
  // This refresh runs directly in the notification. It may do so because it only sets values on
  // existing widgets and deletes none, unlike the refresh of the whole view, which has to wait for
  // an idle moment.
  watch_ = b.watch([this](const ProgressionBuilderState&) { refresh(); });
  refresh();
}

// The builder outlives the panel, so a watch left connected would call refresh on a destroyed
// object.
ProgressionOptionsPanel::~ProgressionOptionsPanel() { watch_.disconnect(); }

// Copies the builder's state into the controls. The flag is up for the whole copy because setting
// the menu or the mode buttons emits the same signals as a user's choice. Without it, showing an
// automatically drawn key would send that key back through setKeyAndMode as if it had been chosen
// by hand.
void ProgressionOptionsPanel::refresh() {
  updating_ = true;
  const auto& s = builder_.state();
  selectChip(*genres_, s.genre);
  selectChip(*moods_, s.mood);
  selectChip(*complexities_, s.complexity);
  auto_->setSelected(!s.keySetByUser);
  if (key_.get_active_id() != s.key) key_.set_active_id(s.key);
  (s.isMinor ? minor_ : major_).set_active(true);
  chorus_->setValue(s.includeChorus);
  bridge_->setValue(s.includeBridge);
  updating_ = false;
}

// ---- dialog

int progressionBuilderWidth(int includedSections, int screenWidth) {
  const int n = includedSections;
  // Two sections want 2 × 230 + 16 + 8 = 484 and three want 722. On a screen 700 wide the three
  // get 660, and the surplus is reached through the horizontal scrolling of the sections.
  const int wanted = n >= 2 ? n * 230 + 16 + (n - 1) * 8 : 560;
  return std::min(wanted, screenWidth - 40);
}

// A screen height of 1080 gives 620, 600 gives 480, and 480 gives the lower bound of 430. The view
// lowers this further when it has been told how little height is left.
int progressionBuilderHeight(int screenHeight) { return std::clamp(screenHeight - 120, 430, 620); }

ProgressionBuilderMargins progressionBuilderMargins(bool littleRoom) {
  return littleRoom ? ProgressionBuilderMargins{40, 0} : ProgressionBuilderMargins{};
}

ProgressionBuilderView::ProgressionBuilderView(core::Container& services, std::function<void()> close,
                                               bool shortWindow, std::optional<double> littleRoomHeight)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6),
      services_(services),
      builder_(services.get<TrainingState>().builder()),
      closeAction_(std::move(close)),
      littleRoomHeight_(littleRoomHeight),
      options_(services),
      sections_(Gtk::ORIENTATION_HORIZONTAL, 8),
      actionsWrap_(shortWindow) {
  const auto catalog = widgets::catalogOf(*this);
  const Messages t(*catalog);
  const l10n::CommonMessages common(*catalog);
  auto& b = builder_;
  // Whether a height was passed at all selects the margins; its amount matters only in fitDialog,
  // which has to use the same margins for its subtraction.
  const ProgressionBuilderMargins margins = progressionBuilderMargins(littleRoomHeight.has_value());
  set_margin_start(margins.sides);
  set_margin_end(margins.sides);
  set_margin_top(margins.vertical);
  set_margin_bottom(margins.vertical);

  // The chord input and the options scroll together.
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  // Only vertical scrolling is allowed, so the width the options need counts towards the width of
  // the view instead of being hidden behind a scrollbar.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_min_content_height(220);
  auto* upper = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  input_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  // The input is filled from the builder only here. Later refreshes leave it alone, so a state
  // change such as a moving playback position cannot overwrite text that is being typed.
  input_.get_buffer()->set_text(b.state().chordText);
  widgets::setAccessible(input_, std::string(t.progressionTextHint()));
  input_.set_tooltip_text(std::string(t.progressionTextHint()));
  auto* inputFrame = Gtk::make_managed<Gtk::ScrolledWindow>();
  inputFrame->set_shadow_type(Gtk::SHADOW_IN);
  inputFrame->set_min_content_height(4 * 18);
  inputFrame->set_max_content_height(6 * 18);
  inputFrame->add(input_);
  upper->pack_start(*inputFrame, Gtk::PACK_SHRINK);
  rejects_.set_halign(Gtk::ALIGN_START);
  rejects_.set_line_wrap(true);
  // Visibility belongs to refresh. Without this flag a show_all on the dialog would reveal the
  // line before there is anything to report; the detected key below is handled the same way.
  rejects_.set_no_show_all(true);
  upper->pack_start(rejects_, Gtk::PACK_SHRINK);
  apply_.set_label(std::string(t.progressionAddFromText()));
  apply_.set_image(*builderIcon("list-add-symbolic"));
  apply_.set_always_show_image(true);
  apply_.set_halign(Gtk::ALIGN_START);
  widgets::setAccessible(apply_, std::string(t.progressionAddFromText()));
  upper->pack_start(apply_, Gtk::PACK_SHRINK);
  options_.set_margin_top(14);
  upper->pack_start(options_, Gtk::PACK_SHRINK);
  scroll->add(*upper);
  pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);

  // The transport.
  auto* transport = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  detectedKey_.set_tooltip_text(std::string(t.progressionDetectedKeyTooltip()));
  detectedKey_.set_no_show_all(true);
  transport->pack_start(detectedKey_, Gtk::PACK_SHRINK);
  transport->pack_start(tempoText_, Gtk::PACK_SHRINK);
  // Setting the range moves a fresh slider from 0 up to 40 and signals a change. The handler that
  // writes the tempo to the builder is connected further down, so the stored tempo is not
  // overwritten with 40.
  tempo_.set_range(40, 240);
  tempo_.set_increments(1, 10);
  tempo_.set_digits(0);
  tempo_.set_draw_value(false);
  // The slider does not draw its value, so its accessible name carries the tempo and has to be set
  // again in refresh whenever the tempo changes.
  widgets::setAccessible(tempo_, t.progressionTempo(b.state().bpm));
  transport->pack_start(tempo_, Gtk::PACK_EXPAND_WIDGET);
  tap_.set_label(std::string(t.progressionTap()));
  tap_.set_tooltip_text(std::string(t.progressionTapTempoHint()));
  widgets::setAccessible(tap_, std::string(t.progressionTap()));
  transport->pack_start(tap_, Gtk::PACK_SHRINK);
  transport->pack_start(play_, Gtk::PACK_SHRINK);
  pack_start(*transport, Gtk::PACK_SHRINK);

  auto* sectionsScroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  sectionsScroll->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  // The fixed height keeps the sections at 200 however many chords they hold; longer lists scroll.
  // The upper part is the one packed to expand, so it takes up the rest of the dialog.
  sectionsScroll->set_size_request(-1, 200);
  sectionsScroll->add(sections_);
  pack_start(*sectionsScroll, Gtk::PACK_SHRINK, 6);

  // The actions: one row at the foot of the dialog, or on a low window rows that wrap under the
  // content, 8 apart.
  Gtk::Container* actions = nullptr;
  if (actionsWrap_) {
    auto* wrap = Gtk::make_managed<widgets::EndAlignedFlowBox>();
    wrap->set_selection_mode(Gtk::SELECTION_NONE);
    wrap->set_row_spacing(8);
    wrap->set_column_spacing(8);
    wrap->set_max_children_per_line(4);
    actions = wrap;
  } else {
    actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    actions->set_halign(Gtk::ALIGN_END);
  }
  clear_.set_label(std::string(t.progressionClear()));
  clear_.set_relief(Gtk::RELIEF_NONE);
  copy_.set_label(std::string(t.progressionCopySequence()));
  copy_.set_image(*builderIcon("edit-copy-symbolic"));
  copy_.set_always_show_image(true);
  close_.set_label(std::string(common.closeAction()));
  close_.set_relief(Gtk::RELIEF_NONE);
  newSong_.set_label(std::string(t.progressionCopyToSong()));
  newSong_.set_image(*builderIcon("document-new-symbolic"));
  newSong_.set_always_show_image(true);
  newSong_.get_style_context()->add_class("suggested-action");
  // The accessible names are read from the labels, so this loop has to come after the labels are
  // set. Its order is also the order in which the buttons appear.
  for (Gtk::Button* button : {&clear_, &copy_, &close_, &newSong_}) {
    widgets::setAccessible(*button, button->get_label());
    actions->add(*button);
  }
  pack_start(*actions, Gtk::PACK_SHRINK);

  apply_.signal_clicked().connect([this] { applyText(); });
  tempo_.signal_value_changed().connect([this, &b] {
    // The flag keeps the value that refresh sets from returning to the builder as a new tempo.
    if (!updating_) b.setBpm(static_cast<int>(std::lround(tempo_.get_value())));
  });
  tap_.signal_clicked().connect([&b] { b.tapTempo(); });
  play_.signal_clicked().connect([&b] {
    // The state at the moment of the click decides, not the icon, which can lag behind because the
    // view refreshes only when idle.
    if (b.state().isPlaying) b.stopPlayback();
    else b.startProgression();
  });
  clear_.signal_clicked().connect([&b] { b.clear(); });
  copy_.signal_clicked().connect([this, &b] {
    // The catalog is fetched again at the click: the constructor's messages are gone by then, and
    // a fresh lookup follows the catalog in force now.
    const auto catalogRef = widgets::catalogOf(*this);
    const Messages m(*catalogRef);
    library::copyProgressionToClipboard(*this, progressionToChordPro(b.state(), std::string(m.progressionTitle())),
                                        std::string(m.progressionCopiedChordPro()));
  });
  close_.signal_clicked().connect([this] {
    if (closeAction_) closeAction_();
  });
  newSong_.signal_clicked().connect([this, &b] {
    const auto cat = widgets::catalogOf(*this);
    const Messages m(*cat);
    const std::string title(m.progressionTitle());
    const auto instrument = services_.get<settings::ChordSelectionNotifier>().state().instrument;
    // The close action is copied so that the running task has its own and does not reach into the
    // view for it after the wait.
    auto close = closeAction_;
    // The coroutine's lambda captures nothing on purpose. The lambda object is a temporary that
    // ends with this statement, while the parameters live in the coroutine's frame, so the strings
    // and the close action are passed by value. The task is started through the view's lifetime
    // because it also holds a reference to the view.
    lifetime_.spawn(
        [](core::Container& services, Gtk::Widget& context, std::string text, std::string title, std::string artist,
           std::string notice, std::function<void()> close) -> core::Task<void> {
          // The dialog closes only when the call reports success; otherwise it stays open with the
          // progression still in view. An empty close action is passed over.
          if (co_await library::createSongFromProgression(services, context, std::move(text), std::move(title), std::move(artist),
                                                          std::move(notice)) &&
              close) {
            close();
          }
        }(services_, *this, progressionToChordPro(b.state(), title), title, instrumentKindLabel(*cat, instrument),
          std::string(m.progressionCopiedToSong()), close),
        "progression to new song");
  });
  watch_ = b.watch([this](const ProgressionBuilderState&) {
    // The rebuild deletes the chord tiles, and the change may come from a handler of one of those
    // very tiles, so it is put off until that handler has returned. Tracking the view drops the
    // pending call if the view is destroyed first. The late refresh reads the builder's state as
    // it is then, not as it was when notified.
    Glib::signal_idle().connect_once(sigc::track_obj([this] { refresh(); }, *this));
  });
  // The view is built before its dialog holds it: the dialog's size is set once it does (else the
  // dialog kept the view's natural size, a narrow column with the options scrolled out of view).
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { fitDialog(); });
  refresh();
}

// Only the watch needs cutting by hand, since the builder goes on without the view. Idle refreshes
// already queued are covered by their tracking.
ProgressionBuilderView::~ProgressionBuilderView() { watch_.disconnect(); }

// The rejected words are kept in the view and not in the builder's state, so the view refreshes
// itself here instead of relying on a notification. A refresh at this point is possible because
// the apply button lies outside the sections that are rebuilt.
void ProgressionBuilderView::applyText() {
  const std::string text = input_.get_buffer()->get_text();
  lastRejects_ = builder_.applyChordText(text);
  applied_ = true;
  refresh();
}

// Brings everything except the text input and the options panel, which has its own watch, into
// line with the builder, and ends by rebuilding the section columns. It can run any number of
// times, since each step sets a value outright.
void ProgressionBuilderView::refresh() {
  const auto catalogRef = widgets::catalogOf(*this);
  const Messages t(*catalogRef);
  const auto& s = builder_.state();
  updating_ = true;
  // A dragged slider can rest on a fraction. At 99.6 the builder holds 100, and comparing the
  // rounded value leaves the slider where it is instead of tugging it to 100 in the middle of the
  // drag.
  if (std::lround(tempo_.get_value()) != s.bpm) tempo_.set_value(s.bpm);
  updating_ = false;
  tempoText_.set_text(t.progressionTempo(s.bpm));
  widgets::setAccessible(tempo_, t.progressionTempo(s.bpm));
  std::optional<std::string> key;
  // With no chords the key stays unset and its label is hidden; an empty detection result hides it
  // too.
  if (!s.chords.empty()) key = chordpro::detectKeyFromChords(progressionChordNames(s.chords));
  detectedKey_.set_visible(key && !key->empty());
  // The key is put into markup, so it is escaped first; the same goes for the rejected words
  // below, which come from typed text and could contain "<" or "&".
  if (key) detectedKey_.set_markup("♪ <b>" + Glib::Markup::escape_text(*key) + "</b>");
  const bool any = !s.chords.empty();
  play_.set_sensitive(any);
  builderIconButton(play_, s.isPlaying ? "media-playback-stop-symbolic" : "media-playback-start-symbolic",
             s.isPlaying ? std::string(t.progressionStop()) : std::string(t.progressionPlay()));
  clear_.set_sensitive(any);
  copy_.set_sensitive(any);
  newSong_.set_sensitive(any);
  // The line appears only after text has been applied in this view. It then survives later
  // refreshes until another text is applied, because only applyText replaces the list.
  const bool showRejects = applied_ && !lastRejects_.empty();
  if (showRejects) {
    std::string joined;
    for (const auto& r : lastRejects_) joined += (joined.empty() ? "" : ", ") + r;
    // Pango counts a numeric size in 1024ths of a point, so 12 points are written as 12288.
    rejects_.set_markup("<span size=\"" + std::to_string(12 * PANGO_SCALE) + "\" foreground=\"" +
                        widgets::formatHexColor(widgets::themeOf(*this).scheme.error) + "\">" +
                        Glib::Markup::escape_text(t.progressionUnreadable(joined)) + "</span>");
  }
  rejects_.set_visible(showRejects);
  rebuildSections();
}

// Throws away all columns and builds them anew from the state. The three lists hold plain pointers
// into the deleted widgets, so they are cleared together with them; pointers handed out earlier by
// the accessors end here as well.
void ProgressionBuilderView::rebuildSections() {
  widgets::deleteChildren(sections_);
  columns_.clear();
  chordButtons_.clear();
  chordRows_.clear();
  const auto& s = builder_.state();
  const auto included = includedSections(s);
  // With one section and no chords, a single hint stands in for the whole area and no column is
  // recorded. With several sections each empty one still gets its column, with its own hint and
  // suggest button.
  if (included.size() == 1 && s.chords.empty()) {
    const auto catalogRef = widgets::catalogOf(*this);
    const Messages t(*catalogRef);
    auto* hint = Gtk::make_managed<Gtk::Label>();
    hint->set_markup("<span" + mutedTextAttribute() + ">" + Glib::Markup::escape_text(std::string(t.progressionEmpty())) + "</span>");
    hint->set_hexpand(true);
    sections_.pack_start(*hint, Gtk::PACK_EXPAND_WIDGET);
  } else {
    for (const ProgressionSection section : included) {
      // A lone section needs no title or play button of its own, as the transport already plays
      // it, and it may take the full width. Several sections keep their fixed width side by side.
      Gtk::Widget* column = sectionColumn(section, included.size() > 1);
      sections_.pack_start(*column, included.size() > 1 ? Gtk::PACK_SHRINK : Gtk::PACK_EXPAND_WIDGET);
      columns_.push_back(column);
    }
  }
  // New widgets start hidden, so the rebuilt content has to be shown on each pass.
  sections_.show_all();
  fitDialog();
}

// Sizes the view from the number of included sections. get_toplevel returns the outermost ancestor
// even when that is no window, hence the second test before anything is set. Without a default
// screen, 1920 × 1080 is assumed.
void ProgressionBuilderView::fitDialog() {
  const auto included = includedSections(builder_.state());
  // The dialog grows with its sections.
  if (auto* top = get_toplevel(); top && top->get_is_toplevel()) {
    const int screenWidth = Gdk::Screen::get_default() ? Gdk::Screen::get_default()->get_width() : 1920;
    const int screenHeight = Gdk::Screen::get_default() ? Gdk::Screen::get_default()->get_height() : 1080;
    const ProgressionBuilderMargins margins = progressionBuilderMargins(littleRoomHeight_.has_value());
    int height = progressionBuilderHeight(screenHeight);
    if (littleRoomHeight_) height = std::min(height, static_cast<int>(*littleRoomHeight_));
    // A size request leaves out the margins, so they are taken off on both sides. Two sections on
    // a large screen give 484 − 24 = 460 wide and 620 − 24 = 596 high. With only 300 left in
    // height the margins are 40 and 0, which gives 404 by 300.
    set_size_request(std::max(0, progressionBuilderWidth(static_cast<int>(included.size()), screenWidth) - 2 * margins.sides),
                     std::max(0, height - 2 * margins.vertical));
  }
}

Gtk::Widget* ProgressionBuilderView::sectionColumn(ProgressionSection section, bool withHeader) {
  const auto catalogRef = widgets::catalogOf(*this);
  const Messages t(*catalogRef);
  auto& b = builder_;
  const auto& s = b.state();
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  // This is the same 230 that progressionBuilderWidth counts per section; the two have to change
  // together.
  if (withHeader) column->set_size_request(230, -1);
  const std::string name = sectionLabel(t, section);
  widgets::setAccessible(*column, name, ATK_ROLE_PANEL);
  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  if (withHeader) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    widgets::setBoldText(*label, name);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    top->pack_start(*label, Gtk::PACK_SHRINK);
  }
  auto* suggest = Gtk::make_managed<Gtk::Button>();
  builderIconButton(*suggest, "list-add-symbolic", std::string(t.progressionMoreChords()));
  suggest->signal_clicked().connect([section, &b] { b.suggestChords(section); });
  top->pack_end(*suggest, Gtk::PACK_SHRINK);
  const auto indices = chordIndicesOfSection(s, section);
  if (withHeader) {
    auto* play = Gtk::make_managed<Gtk::Button>();
    // Both the playing index and the section's indices are positions in the whole chord list. With
    // a chorus at 4, 5 and 6 and chord 5 sounding, the chorus shows the stop icon and the other
    // sections do not.
    const bool playingHere = s.isPlaying && s.playingIndex &&
                             std::find(indices.begin(), indices.end(), *s.playingIndex) != indices.end();
    builderIconButton(*play, playingHere ? "media-playback-stop-symbolic" : "media-playback-start-symbolic",
               playingHere ? std::string(t.progressionStop()) : std::string(t.progressionPlaySection()) + ": " + name);
    play->set_sensitive(!indices.empty());
    play->signal_clicked().connect([section, &b] {
      if (b.state().isPlaying) b.stopPlayback();
      else b.startSection(section);
    });
    top->pack_end(*play, Gtk::PACK_SHRINK);
  }
  column->pack_start(*top, Gtk::PACK_SHRINK);
  // The top row is already in place at this point, so an empty section can still be given
  // suggested chords.
  if (indices.empty()) {
    auto* hint = Gtk::make_managed<Gtk::Label>();
    hint->set_markup("<span size=\"" + std::to_string(12 * PANGO_SCALE) + "\"" + mutedTextAttribute() + ">" +
                     Glib::Markup::escape_text(std::string(t.progressionEmptySection())) + "</span>");
    hint->set_line_wrap(true);
    column->pack_start(*hint, Gtk::PACK_EXPAND_WIDGET);
    return column;
  }
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // A tile gets two positions: its place within the section, for moving, and its place in the
    // whole list, for playing and highlighting. If a chorus holds the chords at 4 and 5, its
    // second tile is 1 of 2 in the section and 5 in the list.
    const int position = indices[i];
    column->pack_start(*chordTile(s.chords[static_cast<std::size_t>(position)], static_cast<int>(i),
                                  static_cast<int>(indices.size()), position),
                       Gtk::PACK_SHRINK);
  }
  return column;
}

// Fills in the inputs of one row, wires its actions to the builder and records the row. The
// handlers keep copies of the id and the positions, not the chord reference, since the chord
// belongs to a state that can change while the row still stands. The positions hold for the
// current order, and the rebuild after each change renews them.
Gtk::Widget* ProgressionBuilderView::chordTile(const ProgressionChord& chord, int positionInSection, int sectionSize,
                                               int position) {
  const auto catalogRef = widgets::catalogOf(*this);
  const Messages t(*catalogRef);
  auto& b = builder_;
  const auto& s = b.state();
  const ProgressionSection section = chord.section;
  const std::string id = chord.id;
  ProgressionChordRowInputs in;
  in.index = position;
  in.label = chordLabel(chord, services_.get<settings::PreferencesNotifier>().state().chordNotation);
  in.count = chord.beats;
  in.countText = t.progressionBeats(chord.beats);
  // The sounding chord stands on the highlight colour.
  in.highlighted = s.playingIndex == position;
  in.canMoveUp = positionInSection > 0;
  // In a section of three the last tile has position 2, and 2 + 1 < 3 fails, so it cannot move
  // down; the first cannot move up.
  in.canMoveDown = positionInSection + 1 < sectionSize;
  in.onMoveUp = [section, positionInSection, &b] { b.moveChord(section, positionInSection, positionInSection - 1); };
  in.onMoveDown = [section, positionInSection, &b] { b.moveChord(section, positionInSection, positionInSection + 1); };
  // A row dragged onto this one within the section takes its place.
  in.dragData = std::to_string(static_cast<int>(section)) + ":" + std::to_string(positionInSection);
  in.onDrop = [section, positionInSection, &b](const std::string& data) {
    const std::size_t colon = data.find(':');
    // Text without a colon and rows from another section are ignored, because moveChord works
    // within a single section.
    if (colon == std::string::npos || data.substr(0, colon) != std::to_string(static_cast<int>(section))) return;
    try {
      b.moveChord(section, std::stoi(data.substr(colon + 1)), positionInSection);
    } catch (const std::exception&) {
      // not a row of this list
    }
  };
  in.onPlay = [position, &b] { b.playChordAt(position); };
  // Beats and removal go by id, so they still reach the right chord if its position has shifted in
  // the meantime.
  in.onCount = [id, &b](int beats) { b.setChordBeats(id, beats); };
  in.onRemove = [id, &b] { b.removeChord(id); };
  auto* row = Gtk::make_managed<ProgressionChordRow>(std::move(in));
  chordButtons_[chord.id] = &row->playButton();
  // Sections and their tiles are built in display order, so appending here keeps the list in the
  // order shown.
  chordRows_.push_back(row);
  return row;
}

// The view is created inside the callback because its close action and the fitting measurements
// come from the dialog. The services are held by reference across the wait, so they have to
// outlive the dialog. Only a compact fit passes on a height; otherwise the empty optional selects
// the ordinary margins.
core::Task<void> showProgressionBuilderDialog(core::Container& services, Gtk::Widget& context) {
  const auto catalog = widgets::catalogOf(context);
  const std::string title(Messages(*catalog).progressionOpenButton());
  co_await showInDialog(context, title,
                        [&services](std::function<void()> close,
                                    const widgets::DialogFitMetrics& metrics) -> Gtk::Widget* {
                          return Gtk::make_managed<ProgressionBuilderView>(
                              services, std::move(close), metrics.isShort,
                              metrics.compact ? std::optional<double>(metrics.availableHeight) : std::nullopt);
                        });
}

}  // namespace qzv::chords
