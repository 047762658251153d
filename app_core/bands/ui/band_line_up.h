// The band page's line-up: one row per entry (wide, or compact below 376 × text scale) with its
// instruments, name, role text and account badge, the owner's and admins' edit and delete
// actions, reordering by drag and drop and deleting by dragging a row out (each delete undone for
// 10 s); and the badge of an account membership with its role picker and remove button.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bands/band_screen_data.h"
#include "cloud/engine/instrument_kind.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "widgets/ui/list_rows.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands::ui {

using setlists::BandRole;

// `MemberDragData`: what a dragged line-up entry carries.
struct MemberDragData {
  std::string bandId;
  std::string memberId;
};

// `removeMembershipAction`: the destructive confirmation naming the member, then `removeMembership`;
// a failure is reported ("band_remove_membership") while the screen is shown.
core::Task<void> removeMembershipAction(Gtk::Widget& context, core::Container& services, std::string bandId,
                                        std::string memberName, std::string membershipId);
// `changeRoleAction`: nothing for the current role; else `changeMembershipRole`, a failure reported
// ("band_change_role") while the screen is shown.
core::Task<void> changeRoleAction(Gtk::Widget& context, core::Container& services, std::string bandId,
                                  std::string membershipId, BandRole current, BandRole chosen);
// Deletes the entry (`removeMember`) and, when that succeeded, shows the 10 s notice whose Undo
// restores it.
core::Task<void> deleteLineUpEntry(Gtk::Widget& context, core::Container& services, database::BandMember entry);

// `MembershipRolePicker`: the current role's label with a drop-down arrow, both drawn by the
// button; its menu offers admin, member and viewer (never owner). Disabled at 40 % opacity with
// the receive-only sentence while the library only receives.
class MembershipRolePicker : public widgets::DrawnContentButton<Gtk::Button> {
 public:
  MembershipRolePicker(core::Container& services, std::string bandId, std::string membershipId, BandRole current,
                       bool stacked, bool receiveOnly);
  ~MembershipRolePicker() override;
  // The menu of roles (made when first asked for).
  Gtk::Menu& menu();
  BandRole current() const { return current_; }
  // Chooses a role as the menu does.
  void choose(BandRole role);

 private:
  core::Container& services_;
  std::string bandId_, membershipId_;
  BandRole current_;
  std::unique_ptr<Gtk::Menu> menu_;
};

// `MembershipBadge` (the membership controls of a line-up row): the role, as the owner's picker or
// as a label, and, outside the compact form, the remove button for an owner or admin.
class MembershipBadge : public Gtk::Box {
 public:
  MembershipBadge(core::Container& services, std::string bandId, database::BandAccountMembership membership,
                  std::string memberName, bool isMe, std::optional<BandRole> viewerRole, bool compact,
                  bool receiveOnly);
  MembershipRolePicker* rolePicker() { return picker_; }
  Gtk::Label* roleLabel() { return label_; }
  Gtk::Button* removeButton() { return remove_; }

 private:
  MembershipRolePicker* picker_ = nullptr;
  Gtk::Label* label_ = nullptr;
  Gtk::Button* remove_ = nullptr;
};
using MembershipControls = MembershipBadge;

class BandLineUpList;
class LineUpRowFace;

// What a row is built from; a row whose inputs did not change is kept when the list is built again.
struct LineUpRowInputs {
  database::BandMember entry;
  std::optional<database::BandAccountMembership> membership;
  BandAccess access;
  std::optional<std::string> userId;
  bool wide = true;
  bool operator==(const LineUpRowInputs&) const = default;
};

// `BandMemberRow`: one entry.
class BandMemberRow : public widgets::DeferringAccessible<Gtk::EventBox> {
 public:
  BandMemberRow(BandLineUpList& list, LineUpRowInputs inputs, int index);
  const LineUpRowInputs& inputs() const { return inputs_; }
  // The place in the line-up (a kept row may move).
  void setIndex(int index) { index_ = index; }
  ~BandMemberRow() override;
  const database::BandMember& entry() const { return entry_; }
  int index() const { return index_; }
  const LineUpEntryActions& actions() const { return actions_; }
  bool wide() const { return wide_; }
  bool dropHover() const { return dropHover_; }
  // Whether the row shows the drag handle (its whole row is dragged).
  bool hasDragHandle() const;
  // The instruments its icons show.
  std::vector<cloud::InstrumentKind> instruments() const;
  Gtk::Button* editButton() { return edit_; }
  Gtk::Button* deleteButton() { return delete_; }
  MembershipBadge* badge() { return badge_; }
  // The account actions menu (compact: with the row's own entries); none without one.
  Gtk::Widget* accountMenu() { return menu_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  // The shown name, with the marker of the own entry.
  std::string shownName() const;
  void buildWide(Gtk::Box& line);
  void buildCompact(Gtk::Box& line);
  void connectDrag();
  void connectHover();
  // The hover tint moves towards its target over 80 ms.
  void animateHover();
  void edit();
  void remove();
  BandLineUpList& list_;
  LineUpRowInputs inputs_;
  const database::BandMember& entry_;
  const database::BandAccountMembership* membership_;
  int index_;
  bool wide_;
  LineUpEntryActions actions_;
  bool hovered_ = false, dropHover_ = false;
  double hoverLevel_ = 0;
  guint tick_ = 0;
  LineUpRowFace* face_ = nullptr;
  Gtk::Label* name_ = nullptr;  // the compact form's; the wide form draws the name
  Gtk::Button* edit_ = nullptr;
  Gtk::Button* delete_ = nullptr;
  MembershipBadge* badge_ = nullptr;
  Gtk::Widget* menu_ = nullptr;
};

// `BandLineUpList`: the rows of the band's line-up in its order, and the end-of-list drop area.
class BandLineUpList : public Gtk::EventBox {
 public:
  BandLineUpList(core::Container& services, BandPageSnapshot snapshot, BandAccess access,
                 std::optional<std::string> userId);
  ~BandLineUpList() override;
  // The band's new data: rows keyed by entry id are kept where their inputs are unchanged, and
  // built again where they changed.
  void update(BandPageSnapshot snapshot, BandAccess access, std::optional<std::string> userId);
  core::Container& services() { return services_; }
  const BandPageSnapshot& snapshot() const { return snapshot_; }
  const BandAccess& access() const { return access_; }
  const std::optional<std::string>& userId() const { return userId_; }
  // The rows made so far: the first screen's at once, the others as the scroll nears them.
  std::vector<BandMemberRow*> rows() const { return rows_; }
  static constexpr std::size_t kRowsAtOnce = 12;
  static constexpr std::size_t kRowsPerStep = 6;
  bool wide() const { return wide_; }
  bool endDropHover() const { return dropHover_; }
  // True while a row of this list is dragged (the page waits with its rebuild until it ends).
  bool dragging() const { return dragging_; }
  // Raised when a drag of one of its rows ended.
  sigc::signal<void()>& dragEnded() { return dragEnded_; }

  // The drop rules: onto a row (the dragged entry moves to its index) and onto the free area (it
  // moves last); each true when it moved something.
  bool dropOnRow(const MemberDragData& dragged, const BandMemberRow& row);
  bool dropAtEnd(const MemberDragData& dragged);
  bool accepts(const MemberDragData& dragged) const;

  // Set by the rows while they are dragged.
  static std::optional<MemberDragData>& currentDrag();
  void setDragging(bool dragging);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  // Always height for width: its wide rows alone ask a constant size, its compact rows (their texts
  // wrap) a height for their width, and GTK keeps the mode it read while a resize was pending. The
  // list turned compact would then be laid out at the height its rows take at their narrowest,
  // the page below it standing that much lower.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

 private:
  // `fresh`: every row built anew (another layout).
  void build(bool fresh);
  void connectDrop();
  int indexOf(const std::string& memberId) const;
  // The enclosing scroll's signals, once the list stands in one.
  void followScroll();
  void growTowardsView();
  int rowHeight() const;
  core::Container& services_;
  BandPageSnapshot snapshot_;
  BandAccess access_;
  std::optional<std::string> userId_;
  Gtk::Box column_, rest_;
  std::size_t builtLimit_ = 0;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  sigc::connection scrolled_, laidOut_, grow_;
  std::vector<BandMemberRow*> rows_;
  bool wide_ = true, dropHover_ = false, dragging_ = false;
  sigc::signal<void()> dragEnded_;
  sigc::connection relayout_;
  core::Lifetime lifetime_;
};

// `BandMembersList`: the accounts of the band (every active membership, and the owner who holds
// the band by owner_id alone), each with its name and its membership controls; a line of its own
// for an account that has no line-up entry. Below the row width of the line-up the controls are
// stacked on a line of their own and carry no remove button.
class BandMembersList : public Gtk::Box {
 public:
  explicit BandMembersList(core::Container& services);
  ~BandMembersList() override;
  // Built again only when what it shows changed.
  void update(const BandPageSnapshot& snapshot, const BandAccess& access, const std::optional<std::string>& userId);
  bool wide() const { return wide_; }
  // The names in the order shown ("empty" shown when there are none).
  std::vector<std::string> names() const;
  std::vector<MembershipControls*> controls() const { return controls_; }
  Gtk::Label& title() { return title_; }
  Gtk::Label& emptyText() { return empty_; }

 private:
  struct Inputs {
    std::string bandId;
    std::vector<BandMemberLine> members;
    BandAccess access;
    std::optional<std::string> userId;
    bool wide = true;
    bool operator==(const Inputs&) const = default;
  };
  // One account's line; kept when the band changes elsewhere.
  struct Row {
    BandMemberLine line;
    bool isMe = false;
    Gtk::Box* widget = nullptr;
    MembershipControls* controls = nullptr;
    std::string name;
  };
  void build();
  Row makeRow(const BandMemberLine& line, bool isMe);
  void on_size_allocate(Gtk::Allocation& allocation) override;
  core::Container& services_;
  std::optional<Inputs> shown_;
  bool wide_ = true;
  sigc::connection relayout_;
  Gtk::Label title_, empty_;
  Gtk::Box rows_;
  // The rows of `shown_` with the band, access and layout they were made for.
  std::vector<Row> made_;
  std::optional<Inputs> madeFor_;
  std::vector<std::string> names_;
  std::vector<MembershipControls*> controls_;
};

// A line-up row is wide from 376 × the text scale (1 … 3) on; a width that is no number is wide.
bool lineUpRowIsWide(double width, double textScale);

}  // namespace qzv::bands::ui
