// The controls a guided tour can point at, and the registry through which a tour finds them: each
// screen that shows one of these controls registers a handle under the control's id while the
// control exists. The registry's map is replaced as a whole on every change, so watchers see it.
// The placement of the tour's card beside a control and of a tip's bubble are pure rules here too.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "core/enum_list.h"
#include "core/notifier.h"
#include "widgets/layout_rules.h"

namespace qzv::core {
class Container;
}

namespace qzv::widgets {

#define QZV_TOUR_ANCHOR_ID(X)                                                                                         \
  X(tabBar, "tabBar") X(songSearchField, "songSearchField") X(importButton, "importButton")                           \
  X(newSongButton, "newSongButton") X(songKeyTranspose, "songKeyTranspose") X(editorToggle, "editorToggle")           \
  X(tabChords, "tabChords") X(tabSetlists, "tabSetlists") X(statusBarPlayback, "statusBarPlayback")                   \
  X(settingsGear, "settingsGear") X(tagFilterChips, "tagFilterChips")                                                 \
  X(workflowStatusControl, "workflowStatusControl") X(stickyNotesSection, "stickyNotesSection")                       \
  X(metronomeTuner, "metronomeTuner") X(statusBarTheater, "statusBarTheater") X(tabBands, "tabBands")                 \
  X(tabDevices, "tabDevices")
enum class TourAnchorId { QZV_TOUR_ANCHOR_ID(QZV_ENUM_MEMBER) };

// What a registered control tells: whether it still exists, and its rectangle in window
// coordinates when it is laid out with a size and actually shown (none otherwise).
struct TourAnchorHandle {
  std::function<bool()> mounted;
  std::function<std::optional<Rect>()> rect;
};

struct TourAnchorEntry {
  const void* owner = nullptr;
  std::shared_ptr<const TourAnchorHandle> handle;
  bool operator==(const TourAnchorEntry&) const = default;
};

using TourAnchorMap = std::map<TourAnchorId, TourAnchorEntry>;

class TourAnchorRegistry : public core::Notifier<TourAnchorMap> {
 public:
  static std::shared_ptr<TourAnchorRegistry> create(core::Container&) { return std::make_shared<TourAnchorRegistry>(); }
  // Registers the handle under the id for `owner`, replacing any earlier entry of the id.
  void registerAnchor(TourAnchorId id, const void* owner, std::shared_ptr<const TourAnchorHandle> handle);
  // Removes the id's entry only while `owner` still holds it.
  void unregisterAnchor(TourAnchorId id, const void* owner);
  // The rectangle of the id's control when it is registered, mounted and laid out with a size.
  std::optional<Rect> locate(TourAnchorId id) const;
};

// ---- Placement of the tour's step card ----

struct TourCardPlacement {
  double left = 0;
  double width = 0;
  // Top edge (below the anchor or centred) or bottom edge (above the anchor).
  std::optional<double> top;
  std::optional<double> bottom;
  std::optional<double> maxHeight;  // none: no limit
  bool centred = true;
};

// The card beside the anchor rectangle (or centred without one) in a window of the given size.
TourCardPlacement placeTourCard(Size window, std::optional<Rect> anchor);

// ---- Placement of a tip's bubble ----

inline constexpr double kTipBubbleWidth = 240;

struct TipPlacement {
  double left = 0;
  double top = 0;          // used when `below` or without an arrow
  double bottom = 0;       // the bubble's bottom edge when it sits above the target
  bool below = true;       // the bubble sits below the target (arrow up)
  bool showArrow = true;
  double arrowX = 0;       // the arrow's centre inside the bubble
  std::optional<Rect> frame;  // the highlight frame around the target
};

// Where a tip's bubble goes for a target rectangle in a window of the given size.
TipPlacement placeTip(Size window, Rect target);

}  // namespace qzv::widgets

namespace qzv::core {
QZV_ENUM_NAMES(widgets::TourAnchorId, "TourAnchorId", QZV_TOUR_ANCHOR_ID)
}  // namespace qzv::core
#undef QZV_TOUR_ANCHOR_ID
