// The about page, the last tab of the settings panel: the product with its version and channel
// beside the logo, the problem report, the diagnostics switches, the maker's web site, the legal
// documents and the licences of the sound font and the monospaced font, and the page of the
// libraries' licences.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "core/container.h"
#include "core/lifetime.h"
#include "help/about_info.h"

namespace qzv::settings {
class SettingsAboutPage;
}

namespace qzv::help {

class AboutPage : public Gtk::ScrolledWindow {
 public:
  // `assets`: the folder the program's assets are read from.
  AboutPage(core::Container& services, std::filesystem::path assets);
  ~AboutPage() override;

  const AboutVersion& version() const { return version_; }
  // Whether the four documents have been read (each may still be none).
  bool documentsRead() const { return documentsRead_; }
  const AboutDocuments& documents() const { return documents_; }
  Gtk::Label& titleLabel() { return title_; }
  Gtk::Label& versionLine() { return versionLine_; }
  Gtk::Label& websiteText() { return website_; }
  Gtk::Button& reportButton() { return report_; }
  Gtk::Button& licencesButton() { return licences_; }
  // The size the logo takes: the header's text column height (none before it was measured).
  std::optional<double> logoHeight() const { return columnHeight_; }
  // Opens the libraries' licences page.
  void showLibraryLicences();

 private:
  void build();
  void buildDocuments();
  void showHeader();
  void showWebsite();
  void measureColumn(int height);
  void showLogo();

  core::Container& services_;
  std::filesystem::path assets_;
  Gtk::Box page_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title_, versionLine_, tagline_, website_;
  Gtk::Image logo_;
  Gtk::Box documentsBox_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Button report_, licences_;
  AboutVersion version_;
  AboutDocuments documents_;
  bool documentsRead_ = false;
  std::optional<double> columnHeight_;
  sigc::connection measured_;
  core::Lifetime lifetime_;  // last: the reads end with the page
};

// The settings panel's about tab (registered by the composition root).
std::shared_ptr<settings::SettingsAboutPage> aboutPagePart(core::Container& services, std::filesystem::path assets);

}  // namespace qzv::help
