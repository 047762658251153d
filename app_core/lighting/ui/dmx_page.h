// The lighting page of the devices tab: the sidebar (the fixture, scene and chase lists with their
// add and delete buttons, the stalled notice, the Art-Net output panel) and the editor area (the
// selected row's editor, or a welcome text). Also the window-wide banner shown while the output
// is stalled.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "lighting/dmx_editing.h"
#include "lighting/dmx_engine_provider.h"
#include "lighting/dmx_library.h"
#include "lighting/ui/dmx_editors.h"
#include "settings/stored_settings.h"

namespace qzv::lighting {

// Set by the banner's close button; false again by itself whenever the output stops being stalled.
class DmxStallBannerDismissed : public core::FlagHolder<struct DmxStallBannerDismissedTag, false> {
 public:
  static std::shared_ptr<DmxStallBannerDismissed> create(core::Container& c);
  ~DmxStallBannerDismissed() override { watch_.disconnect(); }

 private:
  sigc::connection watch_;
};

// What the page's widgets reach; by default the process's services.
struct DmxPageServices {
  DmxLibrary& library;
  DmxEngineProvider& engines;
  DmxSelectionNotifier& selection;
  settings::ArtNetOutputSettingsHolder& settings;
  DmxOutputStalled& stalled;
  DmxStallBannerDismissed& dismissed;
  static DmxPageServices of(core::Container& container);
};

// The warning while the output is stalled and switched on. The banner form has "Turn off DMX
// output" and a close button and stays closed until the next stall; the sidebar form has no
// buttons and ignores the closing.
class DmxOutputStalledWarning : public Gtk::Box {
 public:
  enum class Form { banner, notice };
  DmxOutputStalledWarning(settings::ArtNetOutputSettingsHolder& settings, DmxOutputStalled& stalled,
                          DmxStallBannerDismissed& dismissed, Form form);
  ~DmxOutputStalledWarning() override;
  Gtk::Button& turnOffButton() { return turnOff_; }
  Gtk::Button& closeButton() { return close_; }

 private:
  void update();
  settings::ArtNetOutputSettingsHolder& settings_;
  DmxOutputStalled& stalled_;
  DmxStallBannerDismissed& dismissed_;
  Form form_;
  Gtk::Label text_;
  Gtk::Button turnOff_, close_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// "DMX Settings": the output switch, destination and port, default fade, "Test connection" and
// "Blackout".
class ArtNetOutputPanel : public Gtk::Box {
 public:
  explicit ArtNetOutputPanel(DmxPageServices services);
  ~ArtNetOutputPanel() override;
  Gtk::Switch& outputSwitch() { return output_; }
  Gtk::Entry& addressField() { return address_; }
  Gtk::Entry& portField() { return port_; }
  Gtk::Entry& fadeField() { return fade_; }
  Gtk::Button& testButton() { return test_; }
  Gtk::Button& blackoutButton() { return blackout_; }
  bool targetStacked() const { return target_.get_orientation() == Gtk::ORIENTATION_VERTICAL; }
  double addressFontSize() const { return addressFont_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void update();
  void store(settings::ArtNetOutputSettings next);
  double textWidth(const std::string& text, double pt);
  void fitAddressFont();
  DmxPageServices services_;
  std::optional<settings::ArtNetOutputSettings> remembered_;
  bool updating_ = false;
  Gtk::Label title_, outputLabel_, addressLabel_, portLabel_, note_, fadeLabel_;
  Gtk::Switch output_;
  Gtk::Box target_, addressColumn_, portColumn_;
  Gtk::Entry address_, port_, fade_;
  Gtk::Button test_, blackout_;
  Glib::RefPtr<Gtk::CssProvider> addressCss_;
  double addressFont_ = 12;
  sigc::connection relayout_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

class DmxSidebar : public Gtk::Box {
 public:
  explicit DmxSidebar(DmxPageServices services);
  ~DmxSidebar() override;
  // The add buttons, in the order fixtures, scenes, chases.
  Gtk::Button& addButton(DmxSelectionKind kind) { return add_[static_cast<int>(kind)]; }
  // The rows of a list: (title, its select button, its delete button).
  struct Row {
    std::string title;
    std::string subtitle;
    Gtk::Button* select = nullptr;
    Gtk::Button* remove = nullptr;
    bool selected = false;
  };
  const std::vector<Row>& rows(DmxSelectionKind kind) const { return rows_[static_cast<int>(kind)]; }
  ArtNetOutputPanel& outputPanel() { return panel_; }

 private:
  void rebuild(DmxSelectionKind kind);
  void create(DmxSelectionKind kind);
  void remove(DmxSelectionKind kind, std::string id);
  void notifyFailure();
  DmxPageServices services_;
  Gtk::Label title_;
  DmxOutputStalledWarning notice_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box list_;
  Gtk::Label headers_[3];
  Gtk::Button add_[3];
  Gtk::Box sections_[3];
  std::vector<Row> rows_[3];
  ArtNetOutputPanel panel_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

class DmxEditorArea : public Gtk::Box {
 public:
  explicit DmxEditorArea(DmxPageServices services);
  ~DmxEditorArea() override;
  // The editor shown now, if any.
  DmxFixtureEditor* fixtureEditor() const { return fixture_; }
  DmxSceneEditor* sceneEditor() const { return scene_; }
  DmxChaseEditor* chaseEditor() const { return chase_; }
  // The welcome or not-found text shown in place of an editor ("" while an editor shows).
  std::string placeholderText() const;

 private:
  void update();
  void clear();
  void showPlaceholder(const std::string& title, const std::string& text, bool spinner = false);
  DmxPageServices services_;
  Gtk::Widget* shown_ = nullptr;
  Gtk::Label* placeholder_ = nullptr;
  DmxFixtureEditor* fixture_ = nullptr;
  DmxSceneEditor* scene_ = nullptr;
  DmxChaseEditor* chase_ = nullptr;
  core::Connections watches_;
};

// The lighting screen's editor pane: the editor of the item being edited (the selection), or the
// welcome view when nothing is.
using LightingEditorPane = DmxEditorArea;

// The lighting sub-tab's halves and the window's banner, on the process's services.
Gtk::Widget* makeDmxSidebar(core::Container& services);
Gtk::Widget* makeDmxEditorArea(core::Container& services);
Gtk::Widget* makeDmxOutputStalledBanner(core::Container& services);

}  // namespace qzv::lighting
