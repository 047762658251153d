// The shared controls one at a time, for the harness program and the display tests.
#include "tests/widgets/harness.h"

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/switch.h>
#include <gtkmm/label.h>

#include <functional>
#include <map>

#include "chords/ui/chord_definition_dialogs.h"
#include "core/notifier.h"
#include "settings/ui/color_theme_picker.h"
#include "widgets/ui/color_picker.h"
#include "widgets/ui/controls.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/labels.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/layouts.h"
#include "widgets/ui/settings_slider.h"
#include "widgets/ui/style_controls.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/quitting_overlay.h"

namespace qzv::widgets::harness {

namespace {

using Builder = std::function<std::unique_ptr<Gtk::Widget>()>;

// Keeps one table from a control's name to a function that makes a sample of it, filled with fixed
// texts and mostly empty callbacks. The names are read from the table's keys and a control is made
// by looking up its key and calling the function, so a new entry is both listed and buildable.
// Listing runs no entry and needs no GTK set up, while building does. The caller owns the
// outermost widget; inner widgets are managed, so the container that takes them deletes them.
const std::map<std::string, Builder>& builders() {
  // Filled once, on the first call. The map keeps its keys unique, so a second entry under a name
  // already used would be dropped without an error; a variant needs its own key, as
  // "CompactIconButton (scaled)" has.
  static const std::map<std::string, Builder> table{
      {"FittingLabel",
       [] {
         return std::make_unique<FittingLabel>(
             FittingText{{"A rather long song title for a narrow column", "Short title"}, std::nullopt, 2, std::nullopt, false});
       }},
      {"WrappingText", [] { return std::make_unique<WrappingText>("Donau\u00ADdampf\u00ADschiff\u00ADfahrt"); }},
      {"WrappingLabel", [] { return std::make_unique<WrappingLabel>("Supercalifragilisticexpialidocious"); }},
      {"OverlayLayer",
       [] {
         auto layer = std::make_unique<OverlayLayer>();
         layer->add(*Gtk::make_managed<Gtk::Label>("Content under the layer"));
         // The snack bar is given 60000 ms, one minute, and its Undo runs an empty function.
         layer->showSnackBar(SnackBar{"Song saved", std::chrono::milliseconds(60000), std::string("Undo"), [] {}});
         return layer;
       }},
      {"QuittingOverlay",
       [] {
         // Static, because a local notifier would be gone once this function returns while the
         // overlay given it lives on. Every overlay built here shares this one, which starts out
         // true.
         static core::Notifier<bool> quitting(true);
         auto overlay = std::make_unique<QuittingOverlay>(quitting, [] { return std::string("Closing…"); });
         overlay->add(*Gtk::make_managed<Gtk::Label>("Application"));
         return overlay;
       }},
      {"EmptyStatePlaceholder",
       [] { return std::make_unique<EmptyStatePlaceholder>("folder-symbolic", "No band yet", "Create a band to share songs."); }},
      {"SetlistActionBar",
       [] {
         // The first action has a callback that does nothing; the second is given nullptr, so no
         // callback at all.
         return std::make_unique<SetlistActionBar>(
             std::vector<SetlistAction>{{"list-add-symbolic", "Add songs", [] {}, "Add songs to the set list"},
                                        {"document-print-symbolic", "Print", nullptr, "Print the set list"}},
             "More actions");
       }},
      {"LabelValueText", [] { return std::make_unique<LabelValueText>("Key", "G major"); }},
      {"CompactTextField", [] { return std::make_unique<CompactTextField>("Capo", "0", "fret", [] {}); }},
      {"CollapsibleSection",
       [] {
         auto s = std::make_unique<CollapsibleSection>("Display options");
         s->body().pack_start(*Gtk::make_managed<Gtk::Label>("Inside"));
         return s;
       }},
      {"CompactIconButton",
       [] { return std::make_unique<CompactIconButton>("edit-delete-symbolic", "Delete", "Delete the entry", [] {}); }},
      {"CompactIconButton (scaled)",
       [] { return std::make_unique<CompactIconButton>("edit-delete-symbolic", "Delete the entry", [] {}, 1.5); }},
      {"TrailingWrap",
       [] {
         auto row = std::make_unique<TrailingWrap>(120);
         row->add(*Gtk::make_managed<Gtk::Label>("Song title"));
         row->add(*Gtk::make_managed<Gtk::Button>("Open"));
         return row;
       }},
      {"SettingsSlider",
       [] {
         auto layer = std::make_unique<OverlayLayer>();
         auto* slider = Gtk::make_managed<SettingsSlider>(
             0.85, 0.5, 2.0, SliderValueKind::percent,
             SliderTexts{"Text size", "Larger", "Smaller", "Exact value", "Snap to steps", "Move in steps of 5 %"},
             [](double) {});
         layer->add(*slider);
         // Opened only after the slider was added, so that it already has the layer above it in
         // the widget tree; before the add it has no parent.
         slider->openEditor();
         return layer;
       }},
      {"ColorArea", [] { return std::make_unique<ColorArea>(320, 0.55, "Colour area"); }},
      {"LazyPageStack",
       [] {
         // The pages are passed as functions rather than widgets, which leaves it to the stack
         // when each label is made.
         auto stack = std::make_unique<LazyPageStack>(std::vector<LazyPageStack::Builder>{
             [] { return Gtk::make_managed<Gtk::Label>("First page"); },
             [] { return Gtk::make_managed<Gtk::Label>("Second page"); }});
         stack->showPage(1);
         return stack;
       }},
      {"OnOffRow", [] { return std::make_unique<OnOffRow>("Bold", false, [](bool) {}); }},
      {"ChordDefinitionImportView",
       [] { return std::make_unique<chords::ChordDefinitionImportView>([] {}, [](bool) {}); }},
      {"ChordDefinitionFormatHelpView", [] { return std::make_unique<chords::ChordDefinitionFormatHelpView>([] {}); }},
      {"IconLabel", [] { return std::make_unique<IconLabel>("audio-x-generic-symbolic", "Linked audio file"); }},
      {"TitleWithTrailing",
       [] {
         auto* toggle = Gtk::make_managed<Gtk::Switch>();
         // A switch carries no text of its own, so assistive technologies need this name; it
         // repeats the longer of the two titles below.
         setAccessible(*toggle, "Automatic update checks");
         return std::make_unique<TitleWithTrailing>(std::vector<std::string>{"Automatic update checks", "Updates"},
                                                    *toggle, 60, std::nullopt, TitleWithTrailing::Wrapper{}, 28.0);
       }},
      {"ScaledControl",
       [] {
         return std::make_unique<ScaledControl>(*Gtk::make_managed<Gtk::Switch>(), "Frame around diagrams", nullptr,
                                                0.75);
       }},
      {"ScaledBox",
       [] {
         auto box = std::make_unique<ScaledBox>(1.5);
         box->add(*Gtk::make_managed<Gtk::Button>("Transpose"));
         return box;
       }},
      {"KeyboardAwarePanel",
       [] {
         auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
         auto* entry = Gtk::make_managed<Gtk::Entry>();
         // The entry has no label beside it here, so its name is set by hand.
         setAccessible(*entry, "Set list name");
         column->pack_start(*entry, Gtk::PACK_SHRINK);
         // The column is filled first and then handed over by reference; being managed, it belongs
         // to the container that takes it.
         return std::make_unique<KeyboardAwarePanel>(*column, 360);
       }},
      {"AdjustmentBar",
       [] {
         return std::make_unique<AdjustmentBar>(AdjustmentBarKind::indent, 120,
                                                AdjustmentBarTexts{"Indent", "Less indent", "More indent"},
                                                [](double) {}, [] {}, nullptr);
       }},
      {"CollapsedAdjustmentButton",
       [] {
         // The 100% is part of a fixed text, not worked out from a value.
         return std::make_unique<CollapsedAdjustmentButton>(AdjustmentBarKind::textSize,
                                                            "Text size: 100% — tap for the slider", [] {});
       }},
      {"ColorThemePicker",
       [] {
         // The callback drops the name it receives, so picking a theme here changes nothing
         // through it.
         return std::make_unique<settings::ColorThemePicker>(settings::lightThemeList(), "solarizedLight",
                                                             [](std::string) {}, "Light theme");
       }},
  };
  return table;
}

}  // namespace

// The names come in the map's byte order, not in the order of the table: "AdjustmentBar" is first
// although its entry stands near the end. They are copies, so the caller may change them.
std::vector<std::string> controlNames() {
  std::vector<std::string> names;
  for (const auto& [name, _] : builders()) names.push_back(name);
  return names;
}

// The name must match a key exactly, case and suffix included: "ScaledBox" is found, "scaledbox"
// is not. GTK must be initialised before a known name is passed.
std::unique_ptr<Gtk::Widget> buildControl(const std::string& name) {
  auto it = builders().find(name);
  // This check has to come before the iterator is used, since the end iterator points at no entry.
  if (it == builders().end()) return nullptr;
  // Runs the function anew, so two calls with one name give two separate widgets.
  return it->second();
}

}  // namespace qzv::widgets::harness
