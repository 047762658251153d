// The onboarding pieces on screen: the demo-song import action, the getting-started card, the
// guided tours panel, the milestones' watchers, and the registration that connects the tours to
// the program (what the steps prepare, the first-run rule after the first frame, the overlay host
// in the window's overlay layer, the menu's tour and checklist entries).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <memory>
#include <optional>

#include "core/connections.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "help/demo_songs.h"
#include "help/getting_started.h"
#include "help/tours.h"

namespace qzv::commands {
class CommandRegistry;
}
namespace qzv::core {
class Container;
}

namespace qzv::help {

// Downloads and imports the demo songs for the user: refuses while the library only receives;
// a request while a download runs does nothing (the running download reports its own result);
// opens the first new song and says what happened in a snack bar.
core::Task<std::optional<DemoImportResult>> importDemoSongs(core::Container& services, Gtk::Widget& context);

// The getting-started checklist card (hidden while not loaded, dismissed or all done).
class GettingStartedCard : public Gtk::Box {
 public:
  explicit GettingStartedCard(core::Container& services);
  ~GettingStartedCard() override;
  // The rows' buttons in the milestones' order, and the close button.
  Gtk::Button& itemButton(GettingStartedMilestone m) { return *items_[static_cast<std::size_t>(m)].button; }
  Gtk::Button& closeButton() { return close_; }

 private:
  void refresh();
  core::Container& services_;
  struct Item {
    Gtk::Button* button = nullptr;
    Gtk::Image* icon = nullptr;
    Gtk::Label* label = nullptr;
    Gtk::Image* chevron = nullptr;
  };
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Label title_;
  Gtk::Button close_;
  std::array<Item, 5> items_{};
  std::shared_ptr<database::WatchedQuery<std::vector<database::Setlist>>> setlists_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// The guided tours panel: start, continue or restart each tour by its stored status, the demo
// songs, the checklist shown again and reset.
class ToursPanel : public Gtk::Box {
 public:
  explicit ToursPanel(core::Container& services);
  ~ToursPanel() override;
  // Reads the stored statuses and rebuilds the buttons.
  core::Task<void> reload();
  Gtk::FlowBox& buttons() { return buttons_; }

 private:
  void rebuild();
  // Closes the panel's route, then runs `action` two frames later.
  void runAfterClose(std::function<void()> action);
  void addTourButtons(TourId tour, std::optional<TourStatus> status);
  core::Container& services_;
  Gtk::Label title_;
  Gtk::FlowBox buttons_;
  std::optional<TourStatus> beginner_, pro_;
  bool loaded_ = false;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// Opens the tours panel as a dialog over the root navigator.
void openToursPanel(core::Container& services);

// The watchers that tick off the milestones from the application's state, as long as the result.
class MilestoneWatchers {
 public:
  explicit MilestoneWatchers(core::Container& services);
  ~MilestoneWatchers();

 private:
  core::Connections watches_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::Setlist>>> setlists_;
  int songs_ = 0, setlistCount_ = 0;
};
std::unique_ptr<MilestoneWatchers> watchGettingStartedMilestones(core::Container& services);

// The menu's tour and checklist entries and the settings' tours panel entry.
void registerOnboardingCommands(core::Container& services, commands::CommandRegistry& registry);
// Connects the tours, checklist and demo songs to the program: fills `TourHost`, gives the
// empty-library card its demo button, and after the first frame adds the overlay host and the
// checklist (to the sidebar's checklist slot) and runs the first-run rule.
void connectOnboarding(core::Container& services);
// Both (the composition root).
void registerOnboarding(core::Container& services, commands::CommandRegistry& registry);

}  // namespace qzv::help
