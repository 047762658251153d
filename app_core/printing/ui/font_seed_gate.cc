// The font preparation gate before printing.
#include "printing/ui/font_seed_gate.h"

#include <any>

#include "core/container.h"
#include "l10n/messages/chord_editor.h"
#include "l10n/messages/common.h"
#include "l10n/providers.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::printing::ui {

namespace {

// Asks the user what to do when a song's fonts are not ready, and gives the answer to the print
// path as an outcome. fontSeedGate opens the dialog, starts the font preparation and then awaits
// the dialog's result. Progress reports reach the dialog through watch_, which updates the count
// and, once the user has chosen to wait, can close it. Both automatic ways to end the wait go
// through close, so the dialog finishes once.
widgets::WaitDialogTexts fontGateTexts(const l10n::AppLocalizations& catalog, int missingFonts) {
  const l10n::ChordEditorMessages m(catalog);
  return {.title = std::string(m.fontsStillDownloading()),
          .message = m.songFontsNotDownloaded(missingFonts),
          .cancelLabel = std::string(l10n::CommonMessages(catalog).cancelAction()),
          .waitLabel = std::string(m.fontsWait()),
          .waitingLabel = std::string(m.fontsWaiting()),
          .answers = {{std::string(m.useBuiltInFonts()), FontSeedGateOutcome::proceedWithFallback}}};
}

}  // namespace

// The base class needs its texts before this widget exists, so they come from the global catalog,
// while showProgress can ask the widget's own.
FontSeedGateDialog::FontSeedGateDialog(styles::BuiltInFontSeeder& progress, int missingFonts)
    : widgets::WaitDialog(fontGateTexts(*l10n::appLocalizationsProvider().state(), missingFonts),
                          FontSeedGateOutcome::cancel),
      progress_(progress) {
  showProgress(progress.state());
  watch_ = progress.watch([this](const styles::FontSeedProgress& now) {
    showProgress(now);
    // Before the wait starts, a report just updates the count. A report with failures leaves the
    // dialog open.
    if (waiting() && now.failures == 0) close(FontSeedGateOutcome::proceed);
  });
}

// The watcher captures `this`, so it must be disconnected before the dialog is gone.
FontSeedGateDialog::~FontSeedGateDialog() { watch_.disconnect(); }

// The pointer form of any_cast gives null for an empty answer or another type, which becomes
// nullopt here instead of an exception.
std::optional<FontSeedGateOutcome> FontSeedGateDialog::outcome() const {
  const auto* value = std::any_cast<FontSeedGateOutcome>(&answer());
  return value ? std::optional(*value) : std::nullopt;
}

void FontSeedGateDialog::waitStarted() {
  // Fonts that are ready already need no report to wait for.
  const styles::FontSeedProgress now = progress_.state();
  // With the preparation already over, there may be no further report to end the wait.
  if (!now.running && now.failures == 0) close(FontSeedGateOutcome::proceed);
}

void FontSeedGateDialog::showProgress(const styles::FontSeedProgress& progress) {
  detail().set_text(l10n::ChordEditorMessages(*widgets::catalogOf(*this)).fontsReadyCount(progress.done, progress.total));
  detail().set_visible(progress.total > 0);
}

void FontSeedGateDialog::close(FontSeedGateOutcome outcome) {
  if (closed()) return;
  // Disconnected before finish, so that no report reaches a dialog that is closing.
  watch_.disconnect();
  finish(outcome);
}

core::Task<FontSeedGateOutcome> fontSeedGate(Gtk::Widget& context, int missingFonts) {
  if (missingFonts <= 0) co_return FontSeedGateOutcome::proceed;
  auto& seeder = core::Container::global().get<styles::BuiltInFontSeeder>();
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) navigator = widgets::Navigator::root();
  // With no navigator there is nowhere to ask, and printing must not go on unasked.
  if (!navigator) co_return FontSeedGateOutcome::cancel;
  auto& route = navigator->pushDialog(std::make_unique<FontSeedGateDialog>(seeder, missingFonts));
  // Taken before the next await, because the user can answer while the fonts are being prepared;
  // the route is not used after this.
  auto result = route.result();
  // The fonts are prepared again while the dialog asks; its wait ends at their next report.
  co_await styles::seedBuiltInFonts(seeder);
  const std::any answer = co_await std::move(result);
  if (const auto* outcome = std::any_cast<FontSeedGateOutcome>(&answer)) co_return *outcome;
  co_return FontSeedGateOutcome::cancel;
}

}  // namespace qzv::printing::ui
