// Display tests of the chord diagrams section of the settings: the switches write their
// preferences, a stored colour marks its swatch and enables the reset, which clears all six.
#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>

#include "chords/diagram_color_editor.h"
#include "chords/ui/chord_diagram_settings.h"
#include "chords/ui/diagram_color_editor_dialog.h"
#include "core/container.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "core/temp_home.h"
#include "settings/preferences_notifier.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/accessibility_audit.h"

namespace qzv::chords {
namespace {

using widgets::testing::settle;
using widgets::testing::waitFor;

class ChordDiagramSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    home_ = core::installTempHome().root();
  }
  std::filesystem::path home_;
  static settings::PreferencesNotifier& preferences() {
    return core::Container::global().get<settings::PreferencesNotifier>();
  }
};

TEST_F(ChordDiagramSettingsTest, SwitchesColoursAndReset) {
  ChordDiagramSettings section{core::Container::global()};
  Gtk::OffscreenWindow frame;
  frame.set_size_request(600, -1);
  frame.add(section);
  frame.show_all();
  settle();
  widgets::testing::expectEveryControlNamed(section);
  EXPECT_FALSE(section.resetButton().get_sensitive());

  section.toggle(0).set_active(true);
  section.toggle(3).set_active(true);
  ASSERT_TRUE(waitFor([] { return preferences().state().chordDiagramNameBelow; }));
  EXPECT_TRUE(preferences().state().coloredChordDiagramsInSongPreviewAndPdf);

  // Only the dark root colour stored: the reset is enabled; the reset clears it again.
  settings::PreferencesNotifier::ChordColors colors;
  colors.rootDark = 0xFF112233;
  core::runUntilComplete(preferences().setChordColors(colors));
  settle();
  EXPECT_TRUE(section.resetButton().get_sensitive());
  EXPECT_FALSE(preferences().state().chordColorRootLight.has_value());
  section.resetButton().clicked();
  ASSERT_TRUE(waitFor([] { return !preferences().state().chordColorRootDark.has_value(); }));
  settle();
  EXPECT_FALSE(section.resetButton().get_sensitive());

  section.layoutFor(465);
  EXPECT_FALSE(section.previewBeside());
  section.layoutFor(466);
  EXPECT_TRUE(section.previewBeside());
}

// The song's colours dialog: a light pick mirrors into the dark column, dots matching lines hides
// the dot rows, and save hands the changed settings over.
TEST_F(ChordDiagramSettingsTest, ColourEditorMirrorsHidesAndSaves) {
  // The library stores one shape of C: the previews draw it, not a generated one.
  auto db = std::make_shared<database::LibraryDatabase>(
      [file = home_ / "library.db"] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  core::Container::global().override<database::LibraryDatabase>(db);
  core::runUntilComplete(db->run([](database::Connection& c) {
    c.execute("INSERT INTO chords (id, root, quality, name, notes) VALUES ('C_major', 'C', 'major', 'C', '[]')");
    c.execute("INSERT INTO chord_fingerings (id, chord_id, instrument, tuning_id, positions, fingers, base_fret, "
              "is_user_created) VALUES ('stored-c', 'C_major', 'guitar', 'guitar_standard', '[8,10,10,9,8,8]', "
              "'[1,3,4,2,1,1]', 1, 1)");
  }));
  std::optional<chordpro::DisplaySettings> saved;
  bool closed = false;
  ChordDiagramColorEditor editor(core::Container::global(), *chordpro::DisplaySettings::defaults(), settings::Brightness::light,
                                 [&](chordpro::DisplaySettings s) { saved = std::move(s); }, [&] { closed = true; });
  Gtk::OffscreenWindow frame;
  frame.add(editor);
  frame.show_all();
  settle();
  widgets::testing::expectEveryControlNamed(editor);
  EXPECT_EQ(editor.nameScaleValue().get_text(), "100%");
  editor.nameScale().set_value(1.5);
  EXPECT_EQ(editor.nameScaleValue().get_text(), "250%");
  editor.state().setColor(DiagramColorKind::line, settings::Brightness::light, 0xFF204080);
  editor.dotsSwitch().set_active(true);
  settle();
  // Each preview shows C as a tile in the edited colours, on a card of its own brightness.
  auto& light = editor.preview(settings::Brightness::light);
  ASSERT_TRUE(waitFor([&] { return light.tile() != nullptr; }));
  EXPECT_EQ(light.tile()->inputs().chordName, "C");
  EXPECT_EQ(light.tile()->inputs().voicing.id, "stored-c");
  EXPECT_EQ(light.tile()->inputs().lineColor, 0xFF204080u);
  EXPECT_TRUE(light.tile()->inputs().dotsMatchLines);
  ASSERT_TRUE(waitFor([&] { return editor.preview(settings::Brightness::dark).tile() != nullptr; }));
  EXPECT_TRUE(editor.preview(settings::Brightness::dark).tile()->inputs().scheme->dark);
  EXPECT_FALSE(editor.colorRow(DiagramColorKind::dot, settings::Brightness::dark).get_visible());
  EXPECT_TRUE(editor.colorRow(DiagramColorKind::line, settings::Brightness::dark).get_visible());
  editor.saveButton().clicked();
  ASSERT_TRUE(saved);
  EXPECT_TRUE(closed);
  EXPECT_EQ(saved->chordDiagramLineColorDark, 0xFF7F9FDFu);
  EXPECT_TRUE(saved->chordDiagramDotsMatchLines);
  EXPECT_DOUBLE_EQ(saved->chordDiagramFontScale, 1.5);
  settle();
  core::runUntilComplete(db->close());
}

}  // namespace
}  // namespace qzv::chords
