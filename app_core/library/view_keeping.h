// Scrolling views that keep the user's place: a zoomable view keeps its centre, a paged print
// preview stays on its page when the pages change size, a settings section scrolls itself into
// view when it is the target of a jump; a position that follows a source of entries; and a
// registry of mounted member views with one active member.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>

#include "core/notifier.h"

namespace qzv::library {

// The offset that keeps the centre of a zoomable view (content extent = zoom x viewport) when the
// zoom changes; none when there is nothing to keep (no positive viewport).
std::optional<double> offsetKeepingCentre(double offset, double viewport, double oldZoom, double newZoom,
                                          double maxOffset);

// Pages of a print preview stacked with 12-pixel gaps: where page `index` starts.
double previewPageExtent(double scale, double availableWidth, double heightToWidth);
double previewPageStart(std::size_t index, double pageExtent);
// The offset that keeps the preview on its page when the page extent changes; none when the scale
// is not positive or the jump would move less than half a pixel.
std::optional<double> offsetKeepingPage(double offset, double oldExtent, double newExtent, double scale,
                                        double maxOffset);

// A settings section that is the target of a jump scrolls to its top when first shown flagged or
// when its flag turns on.
bool sectionRevealsItself(bool firstShown, bool wasFlagged, bool flagged);
// The cubic curves of the two animations.
struct CubicCurve {
  double x1, y1, x2, y2;
  // The curve's value at time fraction t (0..1).
  double at(double t) const;
};
inline constexpr CubicCurve kRevealCurve{0.215, 0.61, 0.355, 1.0};
inline constexpr CubicCurve kPageJumpCurve{0.42, 0.0, 0.58, 1.0};

// A position over a source of entries (attached to one source at a time).
class PositionCursor : public core::Notifier<std::size_t> {
 public:
  using Source = core::Notifier<std::size_t>;  // the number of entries the source holds
  PositionCursor() : core::Notifier<std::size_t>(0) {}
  ~PositionCursor() override { detach(); }
  // Attaching to another source detaches from the one before.
  void attach(Source& source);
  // Detaching resets the position to 0.
  void detach();
  void moveTo(std::size_t position) { set(position); }
  // Told on every change of the attached source, whether the position moved or not.
  sigc::signal<void()> sourceChanged;

 private:
  void onSource(std::size_t entries);
  Source* source_ = nullptr;
  sigc::connection watch_;
};

// The mounted member views and the active one; joins and leaves of one frame give one
// notification (`flush` runs after the frame), none after disposal.
class MemberRegistry {
 public:
  using Member = const void*;
  explicit MemberRegistry(std::function<void(std::function<void()>)> afterFrame) : afterFrame_(std::move(afterFrame)) {}
  ~MemberRegistry() { *alive_ = false; }
  void join(Member member);
  void leave(Member member);
  void setActive(Member member) { active_ = member; }
  Member active() const { return active_; }
  const std::set<Member>& members() const { return members_; }
  sigc::connection watch(std::function<void()> slot) { return changed_.connect(std::move(slot)); }

 private:
  void requestNotification();
  std::function<void(std::function<void()>)> afterFrame_;
  std::set<Member> members_;
  Member active_ = nullptr;
  bool pending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  sigc::signal<void()> changed_;
};
// A member that is given another registry leaves the old one (and stops being its active member)
// and joins the new one.
void moveMember(MemberRegistry::Member member, MemberRegistry* from, MemberRegistry* to);

}  // namespace qzv::library
