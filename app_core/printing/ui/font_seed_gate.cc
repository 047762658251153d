// The font preparation gate before printing.
#include "printing/ui/font_seed_gate.h"

#include <any>

#include "core/container.h"
#include "l10n/messages/chord_editor.h"
#include "l10n/messages/common.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::printing::ui {

FontSeedGateDialog::FontSeedGateDialog(styles::BuiltInFontSeeder& progress, int missingFonts) {
  const auto& catalog = *widgets::catalogOf(*this);
  const l10n::ChordEditorMessages m(catalog);
  const std::string title(m.fontsStillDownloading());
  set_title(title);
  set_modal(true);
  set_resizable(false);
  get_style_context()->add_class("qzv-dialog");
  auto* box = get_content_area();
  box->set_spacing(8);
  box->set_border_width(16);
  message_.set_text(m.songFontsNotDownloaded(missingFonts));
  message_.set_line_wrap(true);
  message_.set_max_width_chars(48);
  message_.set_xalign(0);
  progress_.set_xalign(0);
  box->pack_start(message_, Gtk::PACK_SHRINK);
  box->pack_start(progress_, Gtk::PACK_SHRINK);
  cancel_ = add_button(std::string(l10n::CommonMessages(catalog).cancelAction()), 0);
  fallback_ = add_button(std::string(m.useBuiltInFonts()), 1);
  wait_ = add_button(std::string(m.fontsWait()), 2);
  wait_->get_style_context()->add_class("suggested-action");
  // The buttons answer through the dialog's response, before the navigator's own handler (which
  // closes the route empty on any response): Wait keeps the dialog open, so its response goes no
  // further; Escape and the window's close cancel.
  signal_response().connect([this, &progress](int response) {
    if (response == 1) {
      close(FontSeedGateOutcome::proceedWithFallback);
    } else if (response == 2) {
      g_signal_stop_emission_by_name(gobj(), "response");
      startWaiting(progress);
    } else {
      close(FontSeedGateOutcome::cancel);
    }
  });
  widgets::setAccessible(*this, title, ATK_ROLE_ALERT, message_.get_text());
  showProgress(progress.state());
  watch_ = progress.watch([this](const styles::FontSeedProgress& now) {
    showProgress(now);
    if (waiting_ && !outcome_ && now.failures == 0) close(FontSeedGateOutcome::proceed);
  });
  show_all_children();
}

FontSeedGateDialog::~FontSeedGateDialog() { watch_.disconnect(); }

void FontSeedGateDialog::startWaiting(styles::BuiltInFontSeeder& progress) {
  if (waiting_ || outcome_) return;
  waiting_ = true;
  fallback_->set_sensitive(false);
  wait_->set_sensitive(false);
  wait_->set_label(std::string(l10n::ChordEditorMessages(*widgets::catalogOf(*this)).fontsWaiting()));
  // Fonts that are ready already need no report to wait for.
  const styles::FontSeedProgress now = progress.state();
  if (!now.running && now.failures == 0) close(FontSeedGateOutcome::proceed);
}

void FontSeedGateDialog::showProgress(const styles::FontSeedProgress& progress) {
  progress_.set_text(l10n::ChordEditorMessages(*widgets::catalogOf(*this)).fontsReadyCount(progress.done, progress.total));
  progress_.set_visible(progress.total > 0);
}

void FontSeedGateDialog::close(FontSeedGateOutcome outcome) {
  if (outcome_) return;
  outcome_ = outcome;
  watch_.disconnect();
  if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this, outcome);
}

core::Task<FontSeedGateOutcome> fontSeedGate(Gtk::Widget& context, int missingFonts) {
  if (missingFonts <= 0) co_return FontSeedGateOutcome::proceed;
  auto& seeder = core::Container::global().get<styles::BuiltInFontSeeder>();
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) navigator = widgets::Navigator::root();
  if (!navigator) co_return FontSeedGateOutcome::cancel;
  auto& route = navigator->pushDialog(std::make_unique<FontSeedGateDialog>(seeder, missingFonts));
  auto result = route.result();
  // The fonts are prepared again while the dialog asks; its wait ends at their next report.
  co_await styles::seedBuiltInFonts(seeder);
  const std::any answer = co_await std::move(result);
  if (const auto* outcome = std::any_cast<FontSeedGateOutcome>(&answer)) co_return *outcome;
  co_return FontSeedGateOutcome::cancel;
}

}  // namespace qzv::printing::ui
