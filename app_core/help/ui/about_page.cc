// The about page.
#include "help/ui/about_page.h"

#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/aboutdialog.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>

#include "core/product.h"
#include "database/library_database.h"
#include "diagnostics/build_info.h"
#include "l10n/messages/about_page.h"
#include "l10n/messages/preferences.h"
#include "l10n/messages/support_legal.h"
#include "l10n/messages/sync_failures.h"
#include "l10n/messages/control_rows.h"
#include "shell/guarded_zone.h"
#include "shell/startup_support.h"
#include "cloud/ui/dead_letter_list.h"
#include "shell/ui/problem_report.h"
#include "shell/ui/usage_stats_switch.h"
#include "widgets/ui/compact_rows.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/fitting_label.h"
#include "settings/ui/settings_parts.h"

namespace qzv::help {

namespace {

Gtk::Label* heading(const std::string& text) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->set_markup("<small><b>" + Glib::Markup::escape_text(text).raw() + "</b></small>");
  label->set_xalign(0);
  label->set_margin_bottom(6);
  return label;
}

void gap(Gtk::Box& box, int height) {
  auto* space = Gtk::make_managed<Gtk::Box>();
  space->set_size_request(-1, height);
  box.pack_start(*space, false, false);
}

// The libraries the program is built with and their licences.
constexpr std::array<std::pair<const char*, const char*>, 27> kLibraries{{
    {"GTK, gtkmm", "LGPL-2.1-or-later"},   {"GLib, glibmm, GIO", "LGPL-2.1-or-later"},
    {"libsigc++", "LGPL-3.0-or-later"},    {"Cairo, cairomm", "LGPL-2.1-only or MPL-1.1"},
    {"Pango, pangomm", "LGPL-2.1-or-later"}, {"GtkSourceView", "LGPL-2.1-or-later"},
    {"SQLite", "Public domain"},           {"JSON for Modern C++", "MIT"},
    {"ICU", "Unicode-3.0"},                {"libsoup", "LGPL-2.1-or-later"},
    {"libsodium", "ISC"},                  {"OpenSSL", "Apache-2.0"},
    {"libzip", "BSD-3-Clause"},            {"Poppler", "GPL-2.0-or-later"},
    {"librsvg", "LGPL-2.1-or-later"},      {"Gumbo", "Apache-2.0"},
    {"libxml2", "MIT"},                    {"cmark", "BSD-2-Clause"},
    {"PulseAudio (libpulse)", "LGPL-2.1-or-later"}, {"libsamplerate", "BSD-2-Clause"},
    {"libmpv", "LGPL-2.1-or-later"},       {"FluidSynth", "LGPL-2.1-or-later"},
    {"ALSA library", "LGPL-2.1-or-later"}, {"Avahi", "LGPL-2.1-or-later"},
    {"libsecret", "LGPL-2.1-or-later"},    {"aubio", "GPL-3.0-or-later"},
    {"libuuid", "BSD-3-Clause"},
}};

}  // namespace

AboutPage::AboutPage(core::Container& services, std::filesystem::path assets)
    : services_(services), assets_(std::move(assets)) {
  set_name("about-page");
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  page_.set_border_width(16);
  add(page_);
  build();
  show_all_children();
  const core::AliveToken alive = lifetime_.token();
  // The version, then the documents; results that come after the page closed are dropped.
  lifetime_.spawn(
      [](AboutPage* self, std::filesystem::path assets, core::AliveToken alive) -> core::Task<void> {
        std::optional<std::string> manifest;
        try {
          manifest = co_await shell::readAppVersionFromManifest(assets / shell::kBuildManifestAsset);
        } catch (const std::exception&) {
          manifest.reset();
        }
        if (!alive) co_return;
        self->version_ = aboutVersion(manifest, diagnostics::packageInfo().version,
                                      diagnostics::distributionLabel(diagnostics::distributionChannel()));
        self->showHeader();
      }(this, assets_, alive),
      "about page version", "ui");
  lifetime_.spawn(
      [](AboutPage* self, std::filesystem::path assets, core::AliveToken alive) -> core::Task<void> {
        auto documents = co_await readAboutDocuments(std::move(assets));
        if (!alive) co_return;
        self->documents_ = std::move(documents);
        self->documentsRead_ = true;
        self->buildDocuments();
        self->documentsBox_.show_all();
      }(this, assets_, alive),
      "about page documents", "ui");
}

AboutPage::~AboutPage() { measured_.disconnect(); }

void AboutPage::build() {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::AboutPageMessages about(*catalog);
  const l10n::SupportLegalMessages legal(*catalog);

  page_.pack_start(*heading(std::string(l10n::PreferencesMessages(*catalog).aboutTab())), false, false);
  // The header: the product, its version and the tagline, and the logo as high as that column.
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  for (auto* l : {&title_, &versionLine_, &tagline_}) {
    l->set_xalign(0);
    l->set_line_wrap(true);
    column_.pack_start(*l, false, false);
  }
  tagline_.set_text(std::string(about.tagline()));
  header->pack_start(column_, true, true);
  logo_.set_valign(Gtk::ALIGN_START);
  logo_.get_style_context()->add_class("qzv-about-logo");
  header->pack_start(logo_, false, false);
  page_.pack_start(*header, false, false);
  showHeader();
  measured_ = column_.signal_size_allocate().connect([this](Gtk::Allocation& a) { measureColumn(a.get_height()); });
  gap(page_, 12);

  // The problem report form.
  report_.set_label(std::string(l10n::SyncFailuresMessages(*catalog).reportProblem()));
  report_.set_image_from_icon_name("dialog-warning-symbolic", Gtk::ICON_SIZE_BUTTON);
  report_.set_always_show_image(true);
  report_.set_halign(Gtk::ALIGN_START);
  report_.signal_clicked().connect([this] {
    lifetime_.spawn(shell::openProblemReport(*this), "problem report from the about page", "ui");
  });
  widgets::setAccessible(report_, std::string(l10n::SyncFailuresMessages(*catalog).reportProblem()));
  page_.pack_start(report_, false, false);
  // The diagnostics switches.
  page_.pack_start(*Gtk::make_managed<shell::SupportAutoSendSwitch>(), false, false);
  page_.pack_start(*Gtk::make_managed<shell::UsageStatsSwitch>(), false, false);
  // The changes the sync gave up on, after the support items.
  gap(page_, 12);
  page_.pack_start(*Gtk::make_managed<cloud::ui::DeadLetterList>(services_.get<database::LibraryDatabase>()), false, false);
  gap(page_, 20);

  page_.pack_start(*heading(std::string(about.websiteHeading())), false, false);
  page_.pack_start(website_, false, false);
  showWebsite();
  website_.signal_activate_link().connect(
      [](const Glib::ustring& uri) {
        shell::runGuardedTask("open the web site", widgets::openExternalUrl(uri.raw()), "ui");
        return true;
      },
      false);
  gap(page_, 20);
  page_.pack_start(documentsBox_, false, false);
  buildDocuments();

  widgets::FittingText fitting;
  fitting.variants = {std::string(about.libraryLicencesLong()), std::string(about.libraryLicencesShort())};
  core::TextStyle headingStyle;
  headingStyle.size = 11;
  headingStyle.weight = 700;
  fitting.style = headingStyle;
  page_.pack_start(*Gtk::make_managed<widgets::FittingLabel>(fitting), false, false);
  licences_.set_label(std::string(legal.viewPackageLicences()));
  licences_.set_image_from_icon_name("accessories-dictionary-symbolic", Gtk::ICON_SIZE_BUTTON);
  licences_.set_always_show_image(true);
  licences_.set_halign(Gtk::ALIGN_START);
  widgets::setAccessible(licences_, std::string(legal.viewPackageLicences()));
  licences_.signal_clicked().connect([this] { showLibraryLicences(); });
  page_.pack_start(licences_, false, false);
}

void AboutPage::buildDocuments() {
  widgets::deleteChildren(documentsBox_);
  const auto catalog = widgets::catalogOf(*this);
  const l10n::SupportLegalMessages legal(*catalog);
  // The legal documents and the licences, each a tile that unfolds the text once read.
  core::TextStyle compact;
  compact.size = 12;
  auto tile = [&](const std::string& label, std::size_t index) {
    auto* t = Gtk::make_managed<widgets::ExpandableTextSection>(label, documents_[index], compact);
    t->set_name("about-document-" + std::to_string(index));
    return t;
  };
  auto& box = documentsBox_;
  box.pack_start(*heading(std::string(l10n::AboutPageMessages(*catalog).legalHeading())), false, false);
  box.pack_start(*tile(std::string(legal.endUserLicenseAgreement()), 0), false, false);
  gap(box, 8);
  box.pack_start(*tile(std::string(legal.privacyPolicy()), 1), false, false);
  gap(box, 20);
  box.pack_start(*heading(std::string(l10n::PreferencesMessages(*catalog).thirdPartyLicensesHeader())), false, false);
  box.pack_start(*tile(std::string(legal.soundFontLicenceLabel()), 2), false, false);
  gap(box, 8);
  box.pack_start(*tile(std::string(legal.fontLicenceNotoSansMono()), 3), false, false);
  gap(box, 20);
}

void AboutPage::showHeader() {
  const auto catalog = widgets::catalogOf(*this);
  const std::string name(l10n::ControlRowsMessages(*catalog).appName());
  widgets::setBoldText(title_, aboutProductTitle(name, version_.version));
  versionLine_.set_text(version_.versionLine.empty()
                            ? std::string()
                            : l10n::PreferencesMessages(*catalog).appVersionLabel(version_.versionLine));
  versionLine_.set_visible(!version_.versionLine.empty());
  versionLine_.set_no_show_all(version_.versionLine.empty());
}

void AboutPage::showWebsite() {
  const auto host = makerWebsiteHost();
  const std::string text = l10n::AboutPageMessages(*widgets::catalogOf(*this)).websiteText(host);
  website_.set_xalign(0);
  website_.set_line_wrap(true);
  if (const auto linked = linkWebsiteHost(text, host)) {
    widgets::setLinkedMarkup(website_, Glib::Markup::escape_text(linked->before).raw() + "<a href=\"" +
                                           Glib::Markup::escape_text(websiteUrl(host)).raw() + "\">" +
                                           Glib::Markup::escape_text(linked->link).raw() + "</a>" +
                                           Glib::Markup::escape_text(linked->after).raw());
  } else {
    widgets::setLinkedText(website_, text);
  }
}

void AboutPage::measureColumn(int height) {
  if (height <= 0) return;
  if (columnHeight_ && std::abs(*columnHeight_ - height) <= 0.5) return;
  columnHeight_ = height;
  // After this frame: the logo takes the column's height.
  Glib::signal_idle().connect_once([alive = lifetime_.token(), this] {
    if (alive) showLogo();
  });
}

void AboutPage::showLogo() {
  const int size = static_cast<int>(std::lround(columnHeight_.value_or(48)));
  try {
    logo_.set(Gdk::Pixbuf::create_from_file((assets_ / kAboutLogoAsset).string(), size, size, true));
  } catch (const Glib::Error&) {
    // A music note stands in for a logo that cannot be loaded.
    logo_.set_from_icon_name("audio-x-generic-symbolic", Gtk::ICON_SIZE_DIALOG);
    logo_.set_pixel_size(std::clamp(size, 20, 48));
  }
}

void AboutPage::showLibraryLicences() {
  const auto catalog = widgets::catalogOf(*this);
  auto* dialog = new Gtk::AboutDialog();
  dialog->set_program_name(std::string(l10n::ControlRowsMessages(*catalog).appName()));
  if (!version_.version.empty()) dialog->set_version(version_.version);
  std::string text = std::string(l10n::AboutPageMessages(*catalog).libraryLicencesIntro()) + "\n\n";
  for (const auto& [library, licence] : kLibraries) text += std::string(library) + ": " + licence + "\n";
  dialog->set_license(text);
  dialog->set_wrap_license(true);
  dialog->set_license_type(Gtk::LICENSE_CUSTOM);
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) dialog->set_transient_for(*window);
  dialog->set_modal(true);
  dialog->signal_response().connect([dialog](int) { delete dialog; });
  dialog->show();
}

namespace {
class AboutPagePart : public settings::SettingsAboutPage {
 public:
  AboutPagePart(core::Container& services, std::filesystem::path assets)
      : services_(services), assets_(std::move(assets)) {}
  Gtk::Widget* makeAboutPage() override { return Gtk::make_managed<AboutPage>(services_, assets_); }

 private:
  core::Container& services_;
  std::filesystem::path assets_;
};
}  // namespace

std::shared_ptr<settings::SettingsAboutPage> aboutPagePart(core::Container& services, std::filesystem::path assets) {
  return std::make_shared<AboutPagePart>(services, std::move(assets));
}

}  // namespace qzv::help
