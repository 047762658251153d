// The terms dialog and its gate.
#include "cloud/ui/terms_dialog.h"
#include "cloud/ui/busy_button.h"

#include <gtkmm/scrolledwindow.h>

#include <fstream>
#include <sstream>

#include "cloud/account/terms_service.h"
#include "cloud/backend/backend_bootstrap.h"
#include "diagnostics/log.h"
#include "l10n/messages/common.h"
#include "l10n/messages/consent.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/markdown_markup.h"
#include "widgets/ui/navigator.h"

namespace qzv::cloud::ui {

namespace {
std::string said(std::string_view v) { return std::string(v); }
std::filesystem::path& legalFolder() {
  static std::filesystem::path folder;
  return folder;
}
}  // namespace

void setLegalDataFolder(std::filesystem::path folder) { legalFolder() = std::move(folder); }

SharingTermsDialog::SharingTermsDialog() {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::CommonMessages common(*catalog);
  const l10n::ConsentMessages consent(*catalog);
  set_name("termsDialog");
  set_title(said(consent.consentTitle()));
  set_resizable(false);
  auto* area = get_content_area();
  area->set_border_width(18);
  area->set_spacing(10);
  set_size_request(460, -1);
  area->pack_start(*Gtk::make_managed<widgets::DialogHeading>(
                       said(consent.consentTitle()), said(consent.consentBody()), 52, 10),
                   Gtk::PACK_SHRINK);
  licence_.set_label(said(consent.consentReadTerms()));
  licence_.set_relief(Gtk::RELIEF_NONE);
  licence_.set_halign(Gtk::ALIGN_START);
  widgets::setAccessible(licence_, said(consent.consentReadTerms()));
  licence_.signal_clicked().connect([this] { showLicenceText(); });
  area->pack_start(licence_, Gtk::PACK_SHRINK);
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  error_.set_max_width_chars(52);
  area->pack_start(error_, Gtk::PACK_SHRINK);
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_halign(Gtk::ALIGN_END);
  cancel_.set_label(said(common.cancelAction()));
  widgets::setAccessible(cancel_, said(common.cancelAction()));
  cancel_.signal_clicked().connect([this] { widgets::popRouteSafely(*this, false); });
  accept_.setText(said(consent.consentAccept()));
  widgets::setAccessible(accept_, said(consent.consentAccept()));
  accept_.signal_clicked().connect([this] { accept(); });
  actions->pack_start(cancel_, Gtk::PACK_SHRINK);
  actions->pack_start(accept_, Gtk::PACK_SHRINK);
  area->pack_start(*actions, Gtk::PACK_SHRINK);
  area->show_all();
  error_.set_no_show_all(true);
  render();
}

void SharingTermsDialog::render() {
  accept_.setBusy(busy_);
  cancel_.set_sensitive(!busy_);
  licence_.set_sensitive(!busy_);
  error_.set_visible(failed_);
  error_.set_text(failed_ ? said(l10n::ConsentMessages(*widgets::catalogOf(*this)).consentSaveFailed()) : "");
}

void SharingTermsDialog::accept() {
  if (busy_) return;
  busy_ = true;
  failed_ = false;
  render();
  lifetime_.spawn(
      [](SharingTermsDialog* self) -> core::Task<void> {
        bool ok = true;
        try {
          co_await termsService().acceptTerms();
        } catch (...) {
          ok = false;
          diagnostics::logToChannel("safety", "terms acceptance failed", std::current_exception());
        }
        self->busy_ = false;
        if (ok) {
          widgets::popRouteSafely(*self, true);
          co_return;
        }
        self->failed_ = true;
        self->render();
      }(this),
      "accept terms", "safety");
}

void SharingTermsDialog::showLicenceText() {
  std::ifstream in(legalFolder() / kLicenceAsset);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  widgets::Navigator* navigator = widgets::Navigator::of(*this);
  if (!navigator) return;
  auto dialog = std::make_unique<Gtk::Dialog>();
  dialog->set_name("licenceText");
  const auto catalog = widgets::catalogOf(*this);
  auto* area = dialog->get_content_area();
  area->set_border_width(14);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_size_request(560, 420);
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->set_markup(widgets::markdownMarkup(text.str()));
  label->set_selectable(true);
  label->set_line_wrap(true);
  label->set_xalign(0);
  label->set_yalign(0);
  label->set_max_width_chars(70);
  scroll->add(*label);
  area->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  auto* close = Gtk::make_managed<Gtk::Button>(said(l10n::CommonMessages(*catalog).closeAction()));
  close->set_halign(Gtk::ALIGN_END);
  widgets::setAccessible(*close, said(l10n::CommonMessages(*catalog).closeAction()));
  Gtk::Dialog* raw = dialog.get();
  close->signal_clicked().connect([raw] { widgets::popRouteSafely(*raw); });
  area->pack_start(*close, Gtk::PACK_SHRINK);
  area->show_all();
  navigator->pushDialog(std::move(dialog));
}

core::Task<bool> showTermsDialog(Gtk::Widget& context) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) navigator = widgets::Navigator::root();
  if (!navigator) co_return false;
  widgets::Route& route = navigator->pushDialog(std::make_unique<SharingTermsDialog>());
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  const bool* accepted = std::any_cast<bool>(&answer);
  co_return accepted && *accepted;
}

core::Task<bool> checkTermsStatus(Gtk::Widget& context) {
  // Nobody to accept them: sharing asks nothing of a signed-out user.
  const auto client = backendBootstrap().client();
  if (!client || !client->auth().currentSession()) co_return true;
  try {
    if (co_await termsService().readTermsVersion()) co_return true;
  } catch (...) {
    diagnostics::logToChannel("safety", "terms status unknown", std::current_exception());
  }
  co_return co_await showTermsDialog(context);
}

}  // namespace qzv::cloud::ui
