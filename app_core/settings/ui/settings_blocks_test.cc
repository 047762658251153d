// The building blocks of the settings, account and maintenance pages on a display.
#include <gtest/gtest.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "core/worker.h"
#include "diagnostics/diagnostic_report.h"
#include "settings/log_categories.h"
#include "settings/persisted_flag.h"
#include "settings/ui/settings_blocks.h"
#include "settings/ui/settings_display_fixture.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/markdown_markup.h"
#include "widgets/ui/navigator.h"

namespace qzv::settings {
namespace {

// Runs the settings building blocks as live widgets and checks what they show, which controls
// respond and what reaches their callbacks. show() puts a block into the fixture's base box and
// lets the main loop settle, so the checks after it see a laid out widget. Dialogs open on the
// root navigator that the fixture installs; the tests read its depth and reach the dialog through
// top(). Asynchronous work is run to its end with core::runUntilComplete or given its turn by
// settle(), which has to happen before a check that depends on it.
class SettingsBlocksTest : public SettingsDisplayFixture {
 protected:
  // The caller stays the owner and the box only holds the widget as a child. The test's unique_ptr
  // therefore destroys the widget, and so takes it out of base, before TearDown() resets base.
  template <class W>
  W& show(std::unique_ptr<W>& owned) {
    base->pack_start(*owned, Gtk::PACK_SHRINK);
    owned->show();
    settle();
    return *owned;
  }
};

TEST_F(SettingsBlocksTest, ActionCardsConfirmBeforeTheyRunAndIgnorePressesWhileBusy) {
  int runs = 0;
  auto busy = std::make_unique<ActionCard>("Wipe", "Deletes everything", "Wipe now", "Really?", [&] { ++runs; }, true);
  show(busy);
  EXPECT_FALSE(busy->button().is_sensitive());
  // clicked() emits the signal even on an insensitive button, so this reaches the handler. A depth
  // of 0 shows that the busy card does not even open its question.
  busy->button().clicked();
  settle();
  EXPECT_EQ(navigator->depth(), 0u);

  auto card = std::make_unique<ActionCard>("Wipe", "Deletes everything", "Wipe now", "Really?", [&] { ++runs; });
  show(card);
  card->button().clicked();
  settle();
  // An assertion and not an expectation, because the next line dereferences top().
  ASSERT_EQ(navigator->depth(), 1u);
  auto* confirm = dynamic_cast<widgets::ConfirmDialog*>(&navigator->top()->widget());
  ASSERT_NE(confirm, nullptr);
  confirm->cancelButton()->clicked();
  settle();
  EXPECT_EQ(runs, 0);
  // A cancelled question must leave the card usable. The second round opens a fresh dialog, and
  // its confirmation brings runs to exactly 1, so the cancelled round adds nothing late.
  card->button().clicked();
  settle();
  dynamic_cast<widgets::ConfirmDialog*>(&navigator->top()->widget())->confirmButton()->clicked();
  settle();
  EXPECT_EQ(runs, 1);

  // A null callback is how this card is switched off: the button stays visible but insensitive.
  auto icon = std::make_unique<IconActionCard>("document-save-symbolic", "Back up", "Now", "Back up", nullptr);
  show(icon);
  EXPECT_FALSE(icon->button().is_sensitive());
  // This card asks nothing first: the press runs the callback at once, taking runs from 1 to 2
  // without a settle() in between.
  auto argument = std::make_unique<ArgumentActionCard>("Restore", "2026-12-01", [&] { ++runs; });
  show(argument);
  argument->button().clicked();
  EXPECT_EQ(runs, 2);
  widgets::testing::expectEveryControlNamed(*window);
}

TEST_F(SettingsBlocksTest, TheDataSummaryListsCountedKindsInOrder) {
  // std::map forgets the order in which the entries are written, so tags before layouts follows
  // from the kinds themselves and not from the caller.
  auto summary = std::make_unique<LibraryDataSummary>(
      std::map<LibraryDataKind, int>{{LibraryDataKind::layouts, 1}, {LibraryDataKind::tags, 3}}, "Affected");
  show(summary);
  EXPECT_EQ(summary->shownKinds(), (std::vector<LibraryDataKind>{LibraryDataKind::tags, LibraryDataKind::layouts}));
  EXPECT_FALSE(summary->noteShown());
  // A kind counted as 0 is left out, which leaves only sheetSongs. The extra argument of 4 is what
  // brings up the note; the summary above, made without it, has none.
  auto sheets = std::make_unique<LibraryDataSummary>(
      std::map<LibraryDataKind, int>{{LibraryDataKind::songs, 0}, {LibraryDataKind::sheetSongs, 2}}, "Affected", 4);
  show(sheets);
  EXPECT_EQ(sheets->shownKinds(), (std::vector<LibraryDataKind>{LibraryDataKind::sheetSongs}));
  EXPECT_TRUE(sheets->noteShown());
  EXPECT_EQ(libraryDataKindKey(LibraryDataKind::printLayouts), "print_layouts");
  EXPECT_EQ(libraryDataKindEnglishName(LibraryDataKind::members), "Band members");

  // With nothing to delete the row is still listed and keeps its accessible name, but its button
  // does not respond.
  auto none = std::make_unique<DeleteItemRow>("Tags", 0, nullptr);
  show(none);
  EXPECT_FALSE(none->button().is_sensitive());
  EXPECT_EQ(widgets::accessibleName(none->button()), "Tags");
  int deleted = 0;
  auto some = std::make_unique<DeleteItemRow>("Tags", 3, [&] { ++deleted; });
  show(some);
  some->button().clicked();
  EXPECT_EQ(deleted, 1);
}

TEST_F(SettingsBlocksTest, TheUpdateStatusShowsTheFirstMatchingCase) {
  // Error and newer version are set together to fix the precedence: the error wins, and no
  // download is offered beside it.
  UpdateCheckOutcome both;
  both.error = "timeout";
  both.newerVersion = "2.0";
  auto error = std::make_unique<UpdateCheckStatus>(both);
  EXPECT_EQ(error->shown(), UpdateCheckStatus::Shown::error);
  EXPECT_EQ(error->downloadButton(), nullptr);

  // A version alone is enough for the newer-version case. Notes and download button depend on
  // their own fields, which are empty here.
  UpdateCheckOutcome bare;
  bare.newerVersion = "2.0";
  auto version = std::make_unique<UpdateCheckStatus>(bare);
  EXPECT_EQ(version->shown(), UpdateCheckStatus::Shown::newerVersion);
  EXPECT_FALSE(version->notesShown());
  EXPECT_EQ(version->downloadButton(), nullptr);
  // An outcome with no field set counts as up to date, which differs from the explicit
  // noUpdateOffered below.
  EXPECT_EQ(UpdateCheckStatus(UpdateCheckOutcome{}).shown(), UpdateCheckStatus::Shown::upToDate);
  UpdateCheckOutcome none;
  none.noUpdateOffered = true;
  EXPECT_EQ(UpdateCheckStatus(none).shown(), UpdateCheckStatus::Shown::noUpdateOffered);

  const std::string markup = widgets::markdownMarkup("**Faster** start\n\n- one *item*\n- two & <three>");
  EXPECT_NE(markup.find("<span weight=\"700\">Faster</span>"), std::string::npos) << markup;
  EXPECT_NE(markup.find("<i>item</i>"), std::string::npos) << markup;
  EXPECT_NE(markup.find("\u2022 two &amp; "), std::string::npos) << markup;
  // Text from the notes has to be escaped, as Pango rejects markup with an unknown tag such as
  // <three> and the label would lose the whole text.
  EXPECT_EQ(markup.find("<three>"), std::string::npos) << markup;
}

TEST_F(SettingsBlocksTest, OnlyWebAddressesAreOpenedAndAFailedOpenerShowsANotice) {
  const std::pair<const char*, bool> urls[] = {{"https://127.0.0.1/get", true}, {"HTTP://127.0.0.1/x", true},
                                               {"file:///etc/passwd", false},  {"javascript:alert(1)", false},
                                               {"https://", false},            {"ftp://127.0.0.1/a", false},
                                               {"http://example.org/get", false}};
  for (auto [url, ok] : urls) EXPECT_EQ(isOpenableDownloadUrl(url), ok) << url;
  // The link the download opens: "+" before the query escaped, "src" set (replaced or added).
  const std::pair<const char*, const char*> links[] = {
      {"https://127.0.0.1/a+b/setup+1.zip?x=a+b", "https://127.0.0.1/a%2Bb/setup%2B1.zip?x=a+b&src=app_update"},
      {"https://127.0.0.1/get?src=site&lang=de", "https://127.0.0.1/get?src=app_update&lang=de"},
      {"https://127.0.0.1/get#notes", "https://127.0.0.1/get?src=app_update#notes"}};
  for (auto [address, link] : links) EXPECT_EQ(appUpdateLink(address), link) << address;

  std::vector<std::string> opened;
  // Makes an opener that records the address and gives a fixed answer. The captures live in the
  // closure and not in the coroutine's frame, so whoever calls the opener must keep it alive until
  // its task ends.
  auto opener = [&](bool answer) {
    return [&opened, answer](const std::string& url) -> core::Task<bool> {
      opened.push_back(url);
      co_return answer;
    };
  };
  UpdateCheckOutcome unsafe;
  unsafe.newerVersion = "2.0";
  unsafe.downloadUrl = "file:///tmp/setup";
  // This opener would answer true, so the empty list and the notice together prove that the
  // address is turned down before the opener is called. The button is there all the same.
  auto refused = std::make_unique<UpdateCheckStatus>(unsafe, opener(true));
  show(refused);
  ASSERT_NE(refused->downloadButton(), nullptr);
  core::runUntilComplete(refused->download());
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(refused->notice().empty());

  UpdateCheckOutcome web = unsafe;
  web.downloadUrl = "https://127.0.0.1/setup";
  web.releaseNotes = "Fixes";
  // Here the opener is called, with src added to the address, but answers false. The notice is
  // empty before the download and filled after it, so it comes from the failed opening.
  auto failing = std::make_unique<UpdateCheckStatus>(web, opener(false));
  show(failing);
  EXPECT_TRUE(failing->notesShown());
  EXPECT_TRUE(failing->notice().empty());
  core::runUntilComplete(failing->download());
  EXPECT_EQ(opened, std::vector<std::string>{"https://127.0.0.1/setup?src=app_update"});
  EXPECT_FALSE(failing->notice().empty());
}

TEST_F(SettingsBlocksTest, TheUpdateSectionHidesTheResultWhileACheckRuns) {
  // Declared before the section so that it is destroyed after it; the section is given a reference
  // to this state.
  core::Notifier<UpdateCheckState> state;
  std::vector<bool> checks;
  auto section = std::make_unique<UpdateCheckSection>(core::Container::global(), state, [&](bool manual) { checks.push_back(manual); });
  show(section);
  EXPECT_EQ(section->status(), nullptr);
  section->checkButton().clicked();
  EXPECT_EQ(checks, std::vector<bool>{true});

  UpdateCheckState running;
  running.checking = true;
  // An outcome is set while checking is still true, as when a check is repeated. The running check
  // takes precedence and the old result stays hidden.
  running.outcome = UpdateCheckOutcome{};
  state.set(running);
  settle();
  EXPECT_FALSE(section->checkButton().is_sensitive());
  EXPECT_TRUE(section->busyShown());
  EXPECT_EQ(section->status(), nullptr);
  section->checkButton().clicked();
  EXPECT_EQ(checks.size(), 1u);

  // The outcome is unchanged; clearing checking alone brings the status back.
  running.checking = false;
  state.set(running);
  settle();
  EXPECT_TRUE(section->checkButton().is_sensitive());
  ASSERT_NE(section->status(), nullptr);
  EXPECT_EQ(section->status()->shown(), UpdateCheckStatus::Shown::upToDate);

  section->autoCheckSwitch().set_active(false);
  settle();
  // Reads the stored value and not the switch, so the change must have reached the preferences by
  // now.
  EXPECT_EQ(core::runUntilComplete(core::PreferenceStore::obtain())->read<bool>("auto_check_for_updates"), false);
  widgets::testing::expectEveryControlNamed(*section);
}

TEST_F(SettingsBlocksTest, TheLogPickerHidesSwitchedOffFeaturesButAllStillSelectsThem) {
  auto& flags = core::Container::global().get<PersistedFlags>();
  // Both flags are loaded before the picker is built, so that its tiles follow the stored values.
  // In the fresh temporary home both features come out as off.
  core::runUntilComplete(flags.flag(flagkeys::kOscEnabled).loaded());
  core::runUntilComplete(flags.flag(flagkeys::kDmxEnabled).loaded());
  auto picker = std::make_unique<LogCategoryPicker>(core::Container::global());
  show(picker);
  EXPECT_EQ(picker->tiles().count(LogCategory::osc), 0u);
  EXPECT_EQ(picker->tiles().count(LogCategory::dmx), 0u);
  // 18 categories less osc and dmx leave 16 tiles.
  EXPECT_EQ(picker->tiles().size(), 16u);
  auto& categories = core::Container::global().get<AdvancedLogCategories>();
  picker->allButton().clicked();
  settle();
  // All covers the two categories without a tile as well: 18 selected with 16 shown.
  EXPECT_EQ(categories.state().size(), 18u);
  EXPECT_TRUE(picker->tiles().at(LogCategory::general)->get_active());
  picker->noneButton().clicked();
  settle();
  picker->tiles().at(LogCategory::midi)->set_active(true);
  settle();
  // The exact list shows that None also cleared osc and dmx, which no tile could have switched
  // off.
  EXPECT_EQ(categories.state(), std::vector<LogCategory>{LogCategory::midi});
  EXPECT_EQ(core::runUntilComplete(core::PreferenceStore::obtain())->read<std::string>(diagnostics::kDebugLogAreasKey),
            "midi");
  EXPECT_EQ(logCategoryPickerOrder(true, true, true).size(), 18u);
}

TEST_F(SettingsBlocksTest, TheAccountBlocksFollowTheirBusyAndModeInputs) {
  int primary = 0;
  auto idle = std::make_unique<FormActionRow>(false, false, [&] { ++primary; }, [] {}, [] {});
  show(idle);
  EXPECT_TRUE(idle->tertiaryButton().is_sensitive());
  idle->primaryButton().clicked();
  EXPECT_EQ(primary, 1);
  // The second argument is the mode: it disables the tertiary button and changes the secondary
  // label. The first one, used for the next row, is busy and disables the others.
  auto second = std::make_unique<FormActionRow>(false, true, [] {}, [] {}, [] {});
  show(second);
  EXPECT_FALSE(second->tertiaryButton().is_sensitive());
  EXPECT_NE(second->secondaryButton().get_label(), idle->secondaryButton().get_label());
  auto busy = std::make_unique<FormActionRow>(true, false, [] {}, [] {}, [] {});
  show(busy);
  EXPECT_FALSE(busy->primaryButton().is_sensitive());
  EXPECT_FALSE(busy->secondaryButton().is_sensitive());
  auto tile = std::make_unique<MailActionTile>(true, [] {});
  show(tile);
  EXPECT_FALSE(tile->button().is_sensitive());

  auto box = std::make_unique<AsyncStatusBox>();
  show(box);
  EXPECT_EQ(box->get_visible_child_name(), "loading");
  // Not a managed widget, so the box only borrows it. Being declared after the box, it is
  // destroyed first and leaves its parent by itself.
  Gtk::Label value("42");
  box->showState(AsyncStatusBox::State::value, &value);
  EXPECT_EQ(box->get_visible_child_name(), "value");
  box->showState(AsyncStatusBox::State::failed);
  EXPECT_EQ(box->get_visible_child_name(), "failed");

  using namespace std::chrono;
  // The message names the day 30 days on: 14 days are left in December after the 17th, and 16 more
  // lead to 2027-01-16.
  AccountDeletionConfirmDialog dialog(sys_days(year(2026) / December / 17));
  EXPECT_NE(dialog.message().find(std::string(diagnostics::supportEmailAddress())), std::string::npos);
  EXPECT_NE(dialog.message().find("2027-01-16"), std::string::npos) << dialog.message();

  std::optional<bool> answer;
  // The lambda has no captures on purpose: the closure is a temporary that dies with this
  // statement, while the coroutine runs on. What it needs is passed as parameters, whose targets
  // outlive it.
  core::spawn([](Gtk::Widget& ctx, std::optional<bool>& out) -> core::Task<void> {
    out = co_await confirmAccountDeletion(ctx);
  }(*base, answer), "delete account", "test");
  settle();
  ASSERT_EQ(navigator->depth(), 1u);
  dynamic_cast<Gtk::Dialog&>(navigator->top()->widget()).response(Gtk::RESPONSE_ACCEPT);
  settle();
  // The optional keeps "not answered yet" apart from a refusal.
  EXPECT_EQ(answer, true);
}

TEST_F(SettingsBlocksTest, SmallRowControlsReportPressesAndLeaveTheChoiceToTheCaller) {
  int taps = 0;
  auto neutral = std::make_unique<IncludeExcludeChip>("Rock", ChipState::neutral, [&] { ++taps; });
  show(neutral);
  EXPECT_EQ(neutral->sign(), "");
  EXPECT_EQ(IncludeExcludeChip("Rock", ChipState::include, [] {}).sign(), "+");
  EXPECT_EQ(IncludeExcludeChip("Rock", ChipState::exclude, [] {}).sign(), "\u2212");
  neutral->clicked();
  EXPECT_EQ(taps, 1);
  // The chip reports the press but keeps its state.
  EXPECT_EQ(neutral->state(), ChipState::neutral);

  auto radio = std::make_unique<RadioOptionRow>("Screen", false, [&] { ++taps; });
  show(radio);
  radio->clicked();
  settle();
  EXPECT_EQ(taps, 2);
  EXPECT_FALSE(radio->get_active());  // the caller rebuilds it selected

  std::vector<core::Argb> picked;
  auto swatch = std::make_unique<QuickColorSwatch>("Root note", 0xFF336699, true,
                                                   [&](core::Argb c) { picked.push_back(c); });
  show(swatch);
  swatch->clicked();
  settle();
  ASSERT_EQ(navigator->depth(), 1u);
  dynamic_cast<Gtk::Dialog&>(navigator->top()->widget()).response(Gtk::RESPONSE_CANCEL);
  settle();
  EXPECT_TRUE(picked.empty());
  EXPECT_EQ(swatch->color(), 0xFF336699u);
  // Cancelling reports nothing and keeps the colour. Accepting without a change still reports it
  // once, so the callback means "confirmed" and not "changed".
  swatch->clicked();
  settle();
  dynamic_cast<Gtk::Dialog&>(navigator->top()->widget()).response(Gtk::RESPONSE_OK);
  settle();
  EXPECT_EQ(picked, std::vector<core::Argb>{0xFF336699});

  auto pair = std::make_unique<ColorPairRow>("Root note", ColorPairRow::Swatch{"Root note, light", 0xFF000000, false, {}},
                                             ColorPairRow::Swatch{"Root note, dark", 0xFFFFFFFF, true, {}});
  show(pair);
  EXPECT_FALSE(pair->first().isSet());
  EXPECT_TRUE(pair->second().isSet());

  auto shrinking = std::make_unique<ScaleDownLabel>("A rather long label that must shrink");
  // Added by hand because show() would settle first; here the width of 60 given below decides the
  // scale.
  base->pack_start(*shrinking, Gtk::PACK_SHRINK);
  shrinking->show();
  Gtk::Allocation narrow(0, 0, 60, 20);
  shrinking->size_allocate(narrow);
  EXPECT_LT(shrinking->shownScale(), 1.0);
  widgets::testing::expectEveryControlNamed(*window);
}

}  // namespace
}  // namespace qzv::settings
