// The getting-started checklist: five first things to do, ticked off as the user does them, kept
// across restarts until all are done or the user closes the card.
#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/enum_list.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::help {

#define QZV_GETTING_STARTED_MILESTONE(X)                                                                              \
  X(addSong, "addSong") X(transposeSong, "transposeSong") X(createSetlist, "createSetlist") X(openHelp, "openHelp")   \
  X(downloadDemos, "downloadDemos")
enum class GettingStartedMilestone { QZV_GETTING_STARTED_MILESTONE(QZV_ENUM_MEMBER) };

}  // namespace qzv::help

namespace qzv::core {
QZV_ENUM_NAMES(help::GettingStartedMilestone, "GettingStartedMilestone", QZV_GETTING_STARTED_MILESTONE)
}  // namespace qzv::core
#undef QZV_GETTING_STARTED_MILESTONE

namespace qzv::help {

struct GettingStartedState {
  std::set<GettingStartedMilestone> done;
  bool dismissed = false;
  bool loaded = false;
  bool operator==(const GettingStartedState&) const = default;
};

class GettingStartedNotifier : public core::Notifier<GettingStartedState> {
 public:
  // Created on first use; starts reading the stored values at once.
  static std::shared_ptr<GettingStartedNotifier> create(core::Container& container);
  GettingStartedNotifier();

  core::Task<void> load();
  void markGettingStartedMilestone(GettingStartedMilestone milestone);
  void dismiss();
  void showAgain();
  void resetGettingStarted();

 private:
  core::Lifetime lifetime_;
};

// Whether the card shows for the state and what the library holds (the songs and set lists count
// as done while the lists are loaded and not empty); and whether one item counts as done.
bool checklistItemDone(const GettingStartedState& state, GettingStartedMilestone item, bool hasSongs, bool hasSetlists);
bool checklistShown(const GettingStartedState& state, bool hasSongs, bool hasSetlists);

// The milestones' growth rules: a count that grew and is above 0 (a list loading or failed counts
// as 0); a transposition that is not 0.
bool countGrew(int before, int after);

}  // namespace qzv::help
