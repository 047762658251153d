// The gate in front of printing while fonts a song uses are still being prepared: wait for them,
// print with the built-in fonts, or cancel.
#pragma once

#include <optional>

#include "core/task.h"
#include "styles/fonts.h"
#include "widgets/ui/wait_dialog.h"

namespace qzv::printing::ui {

enum class FontSeedGateOutcome { proceed, proceedWithFallback, cancel };

// Cancel closes with `cancel`; the fallback button (off while waiting) closes with
// `proceedWithFallback`; the primary button (off while waiting) starts waiting, and the first
// progress report after that closes the dialog with `proceed`, unless a font failed (when the
// fonts are ready already, the wait ends at once). Reports before the wait close nothing.
class FontSeedGateDialog : public widgets::WaitDialog {
 public:
  FontSeedGateDialog(styles::BuiltInFontSeeder& progress, int missingFonts);
  ~FontSeedGateDialog() override;
  std::optional<FontSeedGateOutcome> outcome() const;
  Gtk::Button& fallbackButton() { return answerButton(0); }

 private:
  void waitStarted() override;
  void close(FontSeedGateOutcome outcome);
  void showProgress(const styles::FontSeedProgress& progress);
  styles::BuiltInFontSeeder& progress_;
  sigc::connection watch_;
};

// The print path's gate: `proceed` at once when no font is missing; otherwise the fonts are
// prepared again and the dialog answers over `context`'s screen (`cancel` when it is dismissed).
core::Task<FontSeedGateOutcome> fontSeedGate(Gtk::Widget& context, int missingFonts);

}  // namespace qzv::printing::ui
