// The gate in front of printing while fonts a song uses are still being prepared: wait for them,
// print with the built-in fonts, or cancel.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>

#include <optional>

#include "core/task.h"
#include "styles/fonts.h"

namespace qzv::printing::ui {

enum class FontSeedGateOutcome { proceed, proceedWithFallback, cancel };

// Cancel closes with `cancel`; the fallback button (off while waiting) closes with
// `proceedWithFallback`; the primary button (off while waiting) starts waiting, and the first
// progress report after that closes the dialog with `proceed`, unless a font failed (when the
// fonts are ready already, the wait ends at once). Reports before the wait close nothing.
class FontSeedGateDialog : public Gtk::Dialog {
 public:
  FontSeedGateDialog(styles::BuiltInFontSeeder& progress, int missingFonts);
  ~FontSeedGateDialog() override;
  bool waiting() const { return waiting_; }
  std::optional<FontSeedGateOutcome> outcome() const { return outcome_; }
  Gtk::Button& cancelButton() { return *cancel_; }
  Gtk::Button& fallbackButton() { return *fallback_; }
  Gtk::Button& waitButton() { return *wait_; }

 private:
  void close(FontSeedGateOutcome outcome);
  void startWaiting(styles::BuiltInFontSeeder& progress);
  void showProgress(const styles::FontSeedProgress& progress);
  Gtk::Label message_, progress_;
  Gtk::Button* cancel_ = nullptr;
  Gtk::Button* fallback_ = nullptr;
  Gtk::Button* wait_ = nullptr;
  bool waiting_ = false;
  std::optional<FontSeedGateOutcome> outcome_;
  sigc::connection watch_;
};

// The print path's gate: `proceed` at once when no font is missing; otherwise the fonts are
// prepared again and the dialog answers over `context`'s screen (`cancel` when it is dismissed).
core::Task<FontSeedGateOutcome> fontSeedGate(Gtk::Widget& context, int missingFonts);

}  // namespace qzv::printing::ui
