// The band page's line-up rows, their drag and drop, and the membership badge.
#include "bands/ui/band_line_up.h"

#include <gtkmm/flowbox.h>
#include <gdkmm/general.h>
#include <gtkmm/image.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/radiomenuitem.h>
#include <gtkmm/scrolledwindow.h>
#include <pangomm/attrlist.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "bands/band_data.h"
#include "bands/band_service.h"
#include "bands/line_up_instruments.h"
#include "bands/ui/band_member_editor.h"
#include "chords/ui/instrument_icon.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/errors.h"
#include "l10n/messages/band_members.h"
#include "l10n/messages/band_player.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/common.h"
#include "l10n/messages/consent.h"
#include "l10n/messages/live_bands.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "library/ui/receive_only_notice.h"
#include "song_view/neighbours/ui/safety_menu.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_parts.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/drawn_face.h"
#include "widgets/ui/list_rows.h"
#include "widgets/ui/menu_popup.h"
#include "widgets/ui/symbolic_icon.h"
#include "widgets/ui/theme_service.h"
#include "widgets/ui/user_visible_error.h"

namespace qzv::bands::ui {

using namespace std::chrono_literals;

namespace {

constexpr const char* kMemberDragTarget = "application/x-qzv-band-member";
constexpr core::Argb kStarOrange = core::argbOf(255, 255, 159, 10);

std::string bandRoleText(const l10n::AppLocalizations& c, BandRole role) {
  const l10n::BandSongViewMessages m(c);
  switch (role) {
    case BandRole::owner: return std::string(l10n::BandStartMessages(c).ownerRoleLabel());
    case BandRole::admin: return std::string(m.bandRoleAdmin());
    case BandRole::member: return std::string(m.bandRoleMember());
    case BandRole::viewer: break;
  }
  return std::string(m.bandRoleViewer());
}

std::string lockText(const Gtk::Widget& w) {
  return library::ui::receiveOnlyLockMessage(cloud::ReceiveOnlyLock::band, *widgets::catalogOf(w));
}

void setItalic(Gtk::Label& label, bool italic) {
  Pango::AttrList attrs;
  if (italic) {
    auto style = Pango::Attribute::create_attr_style(Pango::STYLE_ITALIC);
    attrs.insert(style);
  }
  label.set_attributes(attrs);
}

// The failure in the band service's state after an operation, when there is one.
std::exception_ptr serviceFailure(core::Container& services) {
  const auto& state = services.get<BandService>().state().state();
  return state.status == BandServiceStatus::failed ? state.error : nullptr;
}

// A drop target for line-up entries of the list's band: while one hovers, `mark` says whether the
// target shows its line (`marks`); a drop runs `drop`.
void connectMemberDrop(Gtk::Widget& target, BandLineUpList& list, bool& mark,
                       std::function<bool(const MemberDragData&)> marks, std::function<void(const MemberDragData&)> drop) {
  target.drag_dest_set({Gtk::TargetEntry(kMemberDragTarget, Gtk::TARGET_SAME_APP)}, Gtk::DestDefaults(0),
                       Gdk::ACTION_MOVE);
  Gtk::Widget* shown = &target;
  target.signal_drag_motion().connect(
      [shown, &list, &mark, marks](const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
        const auto& dragged = BandLineUpList::currentDrag();
        if (!dragged || !list.accepts(*dragged)) {
          context->drag_status(Gdk::DragAction(0), time);
          return false;
        }
        if (const bool now = marks(*dragged); now != mark) {
          mark = now;
          shown->queue_draw();
        }
        context->drag_status(Gdk::ACTION_MOVE, time);
        return true;
      },
      false);
  target.signal_drag_leave().connect([shown, &mark](const Glib::RefPtr<Gdk::DragContext>&, guint) {
    mark = false;
    shown->queue_draw();
  });
  target.signal_drag_drop().connect(
      [shown, &list, &mark, drop](const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
        mark = false;
        shown->queue_draw();
        const auto dragged = BandLineUpList::currentDrag();
        if (!dragged || !list.accepts(*dragged)) return false;
        drop(*dragged);
        context->drag_finish(true, false, time);
        return true;
      },
      false);
}

}  // namespace

// The parts of a line-up row that only show, drawn by one windowless widget (a line-up is built
// again on every change of the band, and makes and draws many rows): the drag handle, the row's
// icons, then in the wide form the name over the muted role text, both cut with an ellipsis where
// the row is narrow. An entry without an artist has its name in italics and its icons fainter. A
// screen reader reads the texts as one label.
class LineUpRowFace : public widgets::DrawnFace {
 public:
  struct Icon {
    std::optional<cloud::InstrumentKind> instrument;  // else the themed symbol
    std::string symbol;
    std::optional<core::Argb> colour;  // none: the theme's colour of the row's icons
  };
  LineUpRowFace(bool handle, std::vector<Icon> icons, std::optional<std::string> name, std::string role, bool noArtist)
      : handle_(handle), icons_(std::move(icons)), name_(std::move(name)), role_(std::move(role)), noArtist_(noArtist) {
    set_name("lineUpRowFace");
    if (name_) widgets::setAccessible(*this, role_.empty() ? *name_ : *name_ + ", " + role_, ATK_ROLE_LABEL);
  }
  bool handle() const { return handle_; }
  const std::vector<Icon>& icons() const { return icons_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    auto* self = const_cast<LineUpRowFace*>(this);
    self->prepare();
    minimum = natural = self->textStart();
    if (nameLayout_) natural += std::max(nameWidth_, roleWidth_);
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    auto* self = const_cast<LineUpRowFace*>(this);
    self->prepare();
    minimum = natural = std::max(self->iconSide(), self->textHeight());
  }
  // The role text's font: the small body text's.
  void readMutedStyle(const Glib::RefPtr<Gtk::StyleContext>& style) override {
    style->add_class("qzv-small-body");
    PangoFontDescription* small = nullptr;
    gtk_style_context_get(style->gobj(), gtk_style_context_get_state(style->gobj()), GTK_STYLE_PROPERTY_FONT, &small,
                          nullptr);
    smallFont_ = small ? Pango::FontDescription(small, false) : Pango::FontDescription();
  }
  void restyled() override {
    // Only a new font changes the size (a change of state, as the row's hover, only draws).
    const auto fonts = get_pango_context()->get_font_description().to_string() + "|" + smallFont_.to_string();
    if (fonts == fonts_) return;
    fonts_ = fonts;
    nameLayout_.reset();
    roleLayout_.reset();
    queue_resize();
  }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    prepare();
    const int height = get_allocated_height();
    const int scale = get_scale_factor();
    double x = 0;
    if (handle_) {
      widgets::paintSymbolicIcon(*this, cr, "list-drag-handle-symbolic", kHandle, mutedColour(), x, (height - kHandle) / 2.0);
      x += kHandle + kHandleGap;
    }
    const int side = iconSide();
    // Read while drawing: a change of theme draws the icons in the new theme's colours.
    const auto& theme = widgets::themeOf(*this);
    const core::Argb iconColour = noArtist_ ? theme.scheme.outline : theme.scheme.onSurfaceVariant;
    for (const auto& icon : icons_) {
      const int drawn = icon.instrument ? side : kSymbol;
      const double y = (height - drawn) / 2.0;
      const core::Argb colour = icon.colour.value_or(iconColour);
      if (icon.instrument)
        chords::paintInstrumentIcon(cr, *icon.instrument, colour, x, y, side, scale);
      else
        widgets::paintSymbolicIcon(*this, cr, icon.symbol, kSymbol, widgets::rgbaOf(colour), x, y);
      x += drawn + kIconGap;
    }
    if (!nameLayout_) return false;
    const int start = textStart();
    // Cut to the room there is (laid out again only when that room changes).
    if (const int textWidth = std::max(1, get_allocated_width() - start); textWidth != laidOutWidth_) {
      laidOutWidth_ = textWidth;
      nameLayout_->set_width(textWidth * Pango::SCALE);
      if (roleLayout_) roleLayout_->set_width(textWidth * Pango::SCALE);
    }
    const double top = std::max(0, (height - textHeight()) / 2);
    Gdk::Cairo::set_source_rgba(cr, textColour());
    cr->move_to(start, top);
    nameLayout_->show_in_cairo_context(cr);
    if (roleLayout_) {
      Gdk::Cairo::set_source_rgba(cr, mutedColour());
      cr->move_to(start, top + nameHeight_ + kLineGap);
      roleLayout_->show_in_cairo_context(cr);
    }
    return false;
  }

 private:
  static constexpr int kHandle = 16, kHandleGap = 6, kSymbol = 18, kIconGap = 3, kTextGap = 10, kLineGap = 1;
  int iconSide() const {
    return static_cast<int>(std::lround(chords::kInstrumentIconSize * widgets::uiScaleOf(*this)));
  }
  // Where the texts start: after the handle, the icons and the gap.
  int textStart() const {
    int x = handle_ ? kHandle + kHandleGap : 0;
    const int side = iconSide();
    for (const auto& icon : icons_) x += (icon.instrument ? side : kSymbol) + kIconGap;
    if (!icons_.empty()) x -= kIconGap;
    return x + kTextGap;
  }
  int textHeight() const {
    if (!nameLayout_) return 0;
    return roleLayout_ ? nameHeight_ + kLineGap + roleHeight_ : nameHeight_;
  }
  void prepare() {
    if (nameLayout_ || !name_) return;
    nameLayout_ = create_pango_layout(*name_);
    nameLayout_->set_ellipsize(Pango::ELLIPSIZE_END);
    nameLayout_->set_single_paragraph_mode(true);
    if (noArtist_) {
      Pango::AttrList attrs;
      auto style = Pango::Attribute::create_attr_style(Pango::STYLE_ITALIC);
      attrs.insert(style);
      nameLayout_->set_attributes(attrs);
    }
    // Measured once, uncut.
    nameLayout_->get_pixel_size(nameWidth_, nameHeight_);
    laidOutWidth_ = -1;
    roleWidth_ = roleHeight_ = 0;
    if (role_.empty()) return;
    roleLayout_ = create_pango_layout(role_);
    roleLayout_->set_font_description(smallFont_);
    roleLayout_->set_ellipsize(Pango::ELLIPSIZE_END);
    roleLayout_->set_single_paragraph_mode(true);
    roleLayout_->get_pixel_size(roleWidth_, roleHeight_);
  }
  bool handle_;
  std::vector<Icon> icons_;
  std::optional<std::string> name_;
  std::string role_;
  bool noArtist_;
  Glib::RefPtr<Pango::Layout> nameLayout_, roleLayout_;
  int nameWidth_ = 0, nameHeight_ = 0, roleWidth_ = 0, roleHeight_ = 0, laidOutWidth_ = -1;
  Pango::FontDescription smallFont_;
  std::string fonts_;
};

namespace {

// A row's icons: the star on the own entry, the instruments its role text names, else the person
// (an artist's entry) or the folder symbol; an entry without an artist in the fainter colour.
std::vector<LineUpRowFace::Icon> lineUpRowIcons(const database::BandMember& entry, bool isMe) {
  std::vector<LineUpRowFace::Icon> icons;
  const auto kinds = instrumentsFromRoleText(entry.role.value_or(""));
  if (isMe) icons.push_back({std::nullopt, "starred-symbolic", kStarOrange});
  for (const auto kind : kinds) icons.push_back({kind, {}, std::nullopt});
  if (!isMe && kinds.empty())
    icons.push_back({std::nullopt, entry.artistId ? "avatar-default-symbolic" : "folder-music-symbolic", std::nullopt});
  return icons;
}

}  // namespace

bool lineUpRowIsWide(double width, double textScale) {
  if (std::isnan(width)) return true;
  return width >= 376.0 * std::clamp(textScale, 1.0, 3.0);
}

// ---- actions

core::Task<void> removeMembershipAction(Gtk::Widget& context, core::Container& services, std::string bandId,
                                        std::string memberName, std::string membershipId) {
  const l10n::LiveBandsMessages text(*widgets::catalogOf(context));
  widgets::ConfirmDialogOptions options;
  options.title = std::string(text.bandAccessRemoveTitle());
  options.message = text.bandAccessRemoveBody(memberName);
  options.confirmLabel = std::string(text.bandSongRemove());
  options.destructive = true;
  widgets::OverlayLayer* screen = widgets::OverlayLayer::of(context);
  const core::AliveToken alive = screen ? screen->aliveToken() : core::AliveToken();
  if (!co_await widgets::showConfirmDialog(context, options) || !alive) co_return;
  co_await services.get<BandService>().removeMembership(bandId, membershipId);
  if (!alive || !screen) co_return;
  if (const auto error = serviceFailure(services))
    widgets::reportUserVisibleError(*screen, "band_remove_membership", core::errorText(error), {.error = error});
}

core::Task<void> changeRoleAction(Gtk::Widget& context, core::Container& services, std::string bandId,
                                  std::string membershipId, BandRole current, BandRole chosen) {
  if (chosen == current) co_return;
  widgets::OverlayLayer* screen = widgets::OverlayLayer::of(context);
  const core::AliveToken alive = screen ? screen->aliveToken() : core::AliveToken();
  co_await services.get<BandService>().changeMembershipRole(bandId, membershipId, chosen);
  if (!alive || !screen) co_return;
  if (const auto error = serviceFailure(services))
    widgets::reportUserVisibleError(*screen, "band_change_role", core::errorText(error), {.error = error});
}

core::Task<void> deleteLineUpEntry(Gtk::Widget& context, core::Container& services, database::BandMember entry) {
  const widgets::NoticeTarget notice(context);
  auto& bandService = services.get<BandService>();
  if (!co_await bandService.removeMember(entry.id)) co_return;
  if (!notice.texts) co_return;
  notice.hide();
  BandService* service = &bandService;
  const std::string id = entry.id;
  notice.show(l10n::BandStartMessages(*notice.texts).memberRemoved(entry.name), 10000ms,
              std::string(l10n::CommonMessages(*notice.texts).undoAction()),
              [service, id] { core::spawn(service->restoreMember(id), "restore line-up entry", "band_members"); });
}

// ---- the role picker and the badge

MembershipRolePicker::MembershipRolePicker(core::Container& services, std::string bandId, std::string membershipId,
                                           BandRole current, bool stacked, bool receiveOnly)
    : DrawnContentButton(widgets::DrawnButtonLook{{}, "pan-down-symbolic", 16, stacked}),
      services_(services),
      bandId_(std::move(bandId)),
      membershipId_(std::move(membershipId)),
      current_(current) {
  const auto& c = *widgets::catalogOf(*this);
  content().setText(bandRoleText(c, current));
  get_style_context()->add_class("qzv-small-body");
  set_relief(Gtk::RELIEF_NONE);
  get_style_context()->add_class("qzv-role-picker");
  widgets::styleWidget(*this, "button { padding: 0px 4px; min-height: 20px; }");
  const std::string tip = receiveOnly ? lockText(*this) : std::string(l10n::LiveBandsMessages(c).bandAccessChangeRole());
  set_tooltip_text(tip);
  set_sensitive(!receiveOnly);
  if (receiveOnly) set_opacity(0.4);
  widgets::setAccessible(*this, std::string(l10n::LiveBandsMessages(c).bandAccessChangeRole()) + ": " + bandRoleText(c, current),
                         ATK_ROLE_COMBO_BOX, tip);
  signal_clicked().connect(
      [this] { widgets::popUpMenuAtWidget(menu(), *this, Gdk::GRAVITY_SOUTH_WEST, Gdk::GRAVITY_NORTH_WEST); });
  show_all_children();
}

MembershipRolePicker::~MembershipRolePicker() = default;

Gtk::Menu& MembershipRolePicker::menu() {
  if (menu_) return *menu_;
  // Made when first opened: a line-up shows many pickers and opens one.
  const auto& c = *widgets::catalogOf(*this);
  menu_ = std::make_unique<Gtk::Menu>();
  Gtk::RadioMenuItem::Group group;
  for (const BandRole role : {BandRole::admin, BandRole::member, BandRole::viewer}) {
    auto* item = Gtk::make_managed<Gtk::RadioMenuItem>(group, bandRoleText(c, role));
    item->set_active(role == current_);
    item->signal_activate().connect([this, item, role] {
      if (item->get_active()) choose(role);
    });
    widgets::setAccessible(*item, bandRoleText(c, role), ATK_ROLE_RADIO_MENU_ITEM);
    menu_->append(*item);
  }
  menu_->show_all();
  menu_->attach_to_widget(*this);
  return *menu_;
}

void MembershipRolePicker::choose(BandRole role) {
  if (role == current_) return;
  core::spawn(changeRoleAction(*this, services_, bandId_, membershipId_, current_, role), "change band role", "bands");
}

MembershipBadge::MembershipBadge(core::Container& services, std::string bandId,
                                 database::BandAccountMembership membership, std::string memberName, bool isMe,
                                 std::optional<BandRole> viewerRole, bool compact, bool receiveOnly)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2) {
  const auto rules = membershipControlRules(membership.role, viewerRole, isMe, compact);
  const auto& c = *widgets::catalogOf(*this);
  if (rules.canChangeRole) {
    picker_ = Gtk::make_managed<MembershipRolePicker>(services, bandId, membership.id, rules.memberRole, compact,
                                                      receiveOnly);
    pack_start(*picker_, compact, compact);
  } else {
    label_ = Gtk::make_managed<Gtk::Label>(bandRoleText(c, rules.memberRole));
    label_->set_xalign(0);
    label_->get_style_context()->add_class("qzv-small-body");
    label_->get_style_context()->add_class("qzv-muted");
    widgets::setAccessible(*label_, bandRoleText(c, rules.memberRole), ATK_ROLE_LABEL);
    pack_start(*label_, compact, compact);
  }
  if (rules.canRemove) {
    const std::string name(l10n::BandPlayerMessages(c).removeMemberTooltip());
    remove_ = widgets::rowIconButton("list-remove-symbolic", receiveOnly ? lockText(*this) : name,
                                     {.styleClass = "qzv-membership-remove", .colour = "#FF3B30", .compact = true});
    widgets::setAccessible(*remove_, name, ATK_ROLE_PUSH_BUTTON);
    remove_->set_sensitive(!receiveOnly);
    if (receiveOnly) remove_->set_opacity(0.4);
    remove_->signal_clicked().connect([this, &services, bandId, memberName, id = membership.id] {
      core::spawn(removeMembershipAction(*this, services, bandId, memberName, id), "remove band membership", "bands");
    });
    pack_start(*remove_, Gtk::PACK_SHRINK);
  }
  show_all_children();
}

// ---- one row

BandMemberRow::BandMemberRow(BandLineUpList& list, LineUpRowInputs inputs, int index)
    : list_(list),
      inputs_(std::move(inputs)),
      entry_(inputs_.entry),
      membership_(inputs_.membership ? &*inputs_.membership : nullptr),
      index_(index),
      wide_(inputs_.wide),
      actions_(lineUpEntryActions(entry_, membership_, inputs_.access, inputs_.userId)) {
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  line->set_margin_start(8);
  line->set_margin_end(6);
  line->set_margin_top(5);
  line->set_margin_bottom(5);
  if (wide_) {
    buildWide(*line);
  } else {
    buildCompact(*line);
  }
  add(*line);
  set_visible_window(true);
  get_style_context()->add_class("qzv-line-up-row");
  widgets::setAccessible(*this, entry_.name, ATK_ROLE_LIST_ITEM, entry_.role.value_or(""));
  connectHover();
  connectDrag();
  show_all_children();
}

BandMemberRow::~BandMemberRow() {
  if (tick_) remove_tick_callback(tick_);
}

std::string BandMemberRow::shownName() const {
  if (!actions_.isMe) return entry_.name;
  return entry_.name + "  " + std::string(l10n::BandMembersMessages(*widgets::catalogOf(*this)).bandMemberYouMarker());
}

bool BandMemberRow::hasDragHandle() const { return face_ && face_->handle(); }

std::vector<cloud::InstrumentKind> BandMemberRow::instruments() const {
  std::vector<cloud::InstrumentKind> kinds;
  if (face_)
    for (const auto& icon : face_->icons())
      if (icon.instrument) kinds.push_back(*icon.instrument);
  return kinds;
}

void BandMemberRow::buildWide(Gtk::Box& line) {
  const auto& c = *widgets::catalogOf(*this);
  const bool receiveOnly = list_.access().receiveOnly;
  face_ = Gtk::make_managed<LineUpRowFace>(actions_.reorder, lineUpRowIcons(entry_, actions_.isMe), shownName(), entry_.role.value_or(""),
                                           !entry_.artistId);
  line.pack_start(*face_, true, true);
  if (membership_) {
    badge_ = Gtk::make_managed<MembershipBadge>(list_.services(), entry_.bandId, *membership_, entry_.name, actions_.isMe,
                                                list_.access().role, false, receiveOnly);
    badge_->set_valign(Gtk::ALIGN_CENTER);
    badge_->set_margin_end(4);
    line.pack_start(*badge_, Gtk::PACK_SHRINK);
  }
  if (actions_.safetyMenu) {
    auto* menu = Gtk::make_managed<song_view::SafetyActionsMenuButton>(
        song_view::SafetySubject{song_view::AbuseContext::bandMember, *entry_.userId, entry_.name, std::nullopt, entry_.bandId},
        entry_.name, false, std::vector<song_view::SafetyMenuItem>{});
    menu->set_valign(Gtk::ALIGN_CENTER);
    line.pack_start(*menu, Gtk::PACK_SHRINK);
    menu_ = menu;
  }
  auto button = [&](const std::string& icon, const std::string& name, const char* style, const char* colour,
                    void (BandMemberRow::*act)()) {
    auto* b = widgets::rowIconButton(icon, receiveOnly ? lockText(*this) : name,
                                     {.styleClass = style, .colour = std::string(colour), .compact = true});
    widgets::setAccessible(*b, name, ATK_ROLE_PUSH_BUTTON);
    b->set_sensitive(!receiveOnly);
    b->set_valign(Gtk::ALIGN_CENTER);
    b->signal_clicked().connect([this, act] { (this->*act)(); });
    line.pack_start(*b, Gtk::PACK_SHRINK);
    return b;
  };
  if (actions_.edit)
    edit_ = button("document-edit-symbolic", std::string(l10n::BandPlayerMessages(c).editMemberTooltip()),
                   "qzv-line-up-edit", "#8E8E93", &BandMemberRow::edit);
  if (actions_.deleteEntry)
    delete_ = button("user-trash-symbolic", std::string(l10n::CommonMessages(c).deleteAction()), "qzv-line-up-delete",
                     "#FF3B30", &BandMemberRow::remove);
}

void BandMemberRow::buildCompact(Gtk::Box& line) {
  const auto& c = *widgets::catalogOf(*this);
  const bool receiveOnly = list_.access().receiveOnly;
  face_ = Gtk::make_managed<LineUpRowFace>(false, lineUpRowIcons(entry_, actions_.isMe), std::nullopt, std::string(),
                                           !entry_.artistId);
  face_->set_valign(Gtk::ALIGN_CENTER);
  line.pack_start(*face_, Gtk::PACK_SHRINK);
  name_ = Gtk::make_managed<Gtk::Label>(shownName());
  name_->set_xalign(0);
  name_->set_ellipsize(Pango::ELLIPSIZE_END);
  setItalic(*name_, !entry_.artistId);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(*name_, Gtk::PACK_SHRINK);
  const std::string role = entry_.role.value_or("");
  if (!role.empty() || membership_) {
    auto* flow = Gtk::make_managed<Gtk::FlowBox>();
    flow->set_selection_mode(Gtk::SELECTION_NONE);
    flow->set_column_spacing(6);
    flow->set_row_spacing(2);
    flow->set_homogeneous(false);
    flow->set_max_children_per_line(2);
    if (!role.empty()) {
      auto* roleText = Gtk::make_managed<Gtk::Label>(role);
      roleText->set_xalign(0);
      roleText->set_line_wrap(true);
      roleText->get_style_context()->add_class("qzv-small-body");
      roleText->get_style_context()->add_class("qzv-muted");
      flow->add(*roleText);
    }
    if (membership_) {
      badge_ = Gtk::make_managed<MembershipBadge>(list_.services(), entry_.bandId, *membership_, entry_.name,
                                                  actions_.isMe, list_.access().role, true, receiveOnly);
      flow->add(*badge_);
    }
    texts->pack_start(*flow, Gtk::PACK_SHRINK);
  }
  line.pack_start(*texts, true, true);
  std::vector<song_view::SafetyMenuItem> items;
  const auto entryName = [&](const std::string& name) { return receiveOnly ? name + " \u2014 " + lockText(*this) : name; };
  if (actions_.edit)
    items.push_back({entryName(std::string(l10n::BandMembersMessages(c).bandMemberMenuEdit())), [this] { edit(); }, !receiveOnly});
  if (actions_.deleteEntry)
    items.push_back({entryName(std::string(l10n::CommonMessages(c).deleteAction())), [this] { remove(); }, !receiveOnly});
  if (actions_.removeAccount && membership_) {
    const std::string bandId = entry_.bandId, name = entry_.name, id = membership_->id;
    items.push_back({entryName(std::string(l10n::BandPlayerMessages(c).removeMemberTooltip())),
                     [this, bandId, name, id] {
                       core::spawn(removeMembershipAction(*this, list_.services(), bandId, name, id),
                                   "remove band membership", "bands");
                     },
                     !receiveOnly});
  }
  if (actions_.safetyMenu || !items.empty()) {
    std::optional<song_view::SafetySubject> subject;
    if (actions_.safetyMenu)
      subject = song_view::SafetySubject{song_view::AbuseContext::bandMember, *entry_.userId, entry_.name, std::nullopt,
                                         entry_.bandId};
    auto* menu = Gtk::make_managed<song_view::SafetyActionsMenuButton>(subject, entry_.name, false, std::move(items));
    menu->set_valign(Gtk::ALIGN_CENTER);
    line.pack_start(*menu, Gtk::PACK_SHRINK);
    menu_ = menu;
  }
}

void BandMemberRow::edit() {
  if (!list_.access().canManage() || list_.access().receiveOnly) return;
  core::spawn(openBandMemberEditor(*this, list_.services(), entry_.bandId, entry_), "edit line-up entry", "band_members");
}

void BandMemberRow::remove() {
  if (!actions_.deleteEntry || list_.access().receiveOnly) return;
  core::spawn(deleteLineUpEntry(*this, list_.services(), entry_), "delete line-up entry", "band_members");
}

void BandMemberRow::connectHover() {
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  signal_enter_notify_event().connect([this](GdkEventCrossing*) {
    hovered_ = true;
    animateHover();
    return false;
  });
  signal_leave_notify_event().connect([this](GdkEventCrossing* e) {
    if (e->detail == GDK_NOTIFY_INFERIOR) return false;
    hovered_ = false;
    animateHover();
    return false;
  });
}

void BandMemberRow::animateHover() {
  if (tick_) return;
  const gint64 start = g_get_monotonic_time();
  const double from = hoverLevel_;
  tick_ = add_tick_callback([this, start, from](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const double t = std::clamp((clock->get_frame_time() - start) / 80000.0, 0.0, 1.0);
    const double target = hovered_ ? 1.0 : 0.0;
    hoverLevel_ = from + (target - from) * t;
    queue_draw();
    if (t < 1.0 && hoverLevel_ != target) return true;
    hoverLevel_ = target;
    tick_ = 0;
    return false;
  });
}

bool BandMemberRow::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& theme = widgets::themeOf(*this);
  const int w = get_allocated_width(), h = get_allocated_height();
  // Within the row's own box: a paint of the whole context would cover what was drawn before it
  // when the row is drawn into its parent's surface.
  widgets::setSourceColor(cr, widgets::schemeSurfaceColor(theme));
  cr->rectangle(0, 0, w, h);
  cr->fill();
  if (hoverLevel_ > 0) {
    widgets::setSourceColor(cr, core::withAlpha(theme.scheme.onSurface, 0.06 * hoverLevel_));
    cr->rectangle(0, 0, w, h);
    cr->fill();
  }
  Gtk::EventBox::on_draw(cr);
  if (dropHover_) {
    widgets::setSourceColor(cr, widgets::themePrimaryColor(theme));
    cr->rectangle(0, 0, w, 2);
    cr->fill();
  }
  return true;
}

// ---- drag and drop of a row

void BandMemberRow::connectDrag() {
  const std::vector<Gtk::TargetEntry> targets{Gtk::TargetEntry(kMemberDragTarget, Gtk::TARGET_SAME_APP)};
  if (actions_.reorder) {
    drag_source_set(targets, Gdk::BUTTON1_MASK, Gdk::ACTION_MOVE);
    signal_drag_begin().connect([this](const Glib::RefPtr<Gdk::DragContext>& context) {
      BandLineUpList::currentDrag() = MemberDragData{entry_.bandId, entry_.id};
      list_.setDragging(true);
      // The chip under the pointer: the name on one line, at most 280 wide, rounded, in the primary
      // colour at 92 %.
      const auto& theme = widgets::themeOf(*this);
      auto surface = widgets::dragCardSurface(*this, entry_.name, widgets::themePrimaryColor(theme),
                                              widgets::accentColorOf(theme), 8, 5);
      context->set_icon(surface);
    });
    signal_drag_data_get().connect([this](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
      data.set(kMemberDragTarget, entry_.bandId + "\n" + entry_.id);
    });
    signal_drag_failed().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, Gtk::DragResult result) {
          // Dropped outside every target: the entry goes, as its delete action does.
          if (result == Gtk::DRAG_RESULT_NO_TARGET && actions_.deleteEntry && !list_.access().receiveOnly)
            core::spawn(deleteLineUpEntry(list_, list_.services(), entry_), "delete dragged line-up entry",
                        "band_members");
          return true;
        },
        false);
    signal_drag_end().connect([this](const Glib::RefPtr<Gdk::DragContext>&) {
      BandLineUpList::currentDrag().reset();
      list_.setDragging(false);
    });
  }
  connectMemberDrop(*this, list_, dropHover_, [this](const MemberDragData& d) { return d.memberId != entry_.id; },
                    [this](const MemberDragData& d) { list_.dropOnRow(d, *this); });
}

// ---- the list

std::optional<MemberDragData>& BandLineUpList::currentDrag() {
  static std::optional<MemberDragData> drag;
  return drag;
}

BandLineUpList::BandLineUpList(core::Container& services, BandPageSnapshot snapshot, BandAccess access,
                               std::optional<std::string> userId)
    : services_(services),
      snapshot_(std::move(snapshot)),
      access_(access),
      userId_(std::move(userId)),
      column_(Gtk::ORIENTATION_VERTICAL, 0) {
  set_visible_window(false);
  add(column_);
  const l10n::BandMembersMessages text(*widgets::catalogOf(*this));
  widgets::setAccessible(*this, std::string(text.bandMemberListTitle()), ATK_ROLE_LIST);
  // The free area below the rows takes drops too (the entry moves last); 24 pixels at least.
  set_size_request(-1, 24);
  rest_.set_no_show_all(true);
  column_.pack_start(rest_, Gtk::PACK_SHRINK);
  connectDrop();
  build(true);
  show_all_children();
}

int BandLineUpList::rowHeight() const {
  for (auto* row : rows_)
    if (const int h = row->get_allocated_height(); h > 1) return h;
  // Not laid out yet: the height the first row asks for, so that a list built anew takes the room
  // the one it replaces took (what follows it keeps its place and need not be laid out again).
  if (!rows_.empty()) {
    int minimum = 0, natural = 0;
    rows_.front()->get_preferred_height(minimum, natural);
    if (natural > 1) return natural;
  }
  return static_cast<int>(std::lround((wide_ ? 40 : 56) * widgets::uiScaleOf(*this)));
}

void BandLineUpList::followScroll() {
  if (scrolled_.connected()) return;
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(Glib::wrap(gtk_widget_get_ancestor(GTK_WIDGET(gobj()), GTK_TYPE_SCROLLED_WINDOW)));
  if (!scroller) return;
  scroller_ = scroller;
  auto adjustment = scroller->get_vadjustment();
  scrolled_ = adjustment->signal_value_changed().connect([this] { growTowardsView(); });
  laidOut_ = adjustment->signal_changed().connect([this] {
    if (builtLimit_ >= snapshot_.lineUp.size() || grow_.connected()) return;
    grow_ = Glib::signal_idle().connect([this] {
      growTowardsView();
      return false;
    });
  });
}

void BandLineUpList::growTowardsView() {
  if (builtLimit_ >= snapshot_.lineUp.size() || !scroller_ || dragging_ || !rest_.get_visible()) return;
  const double page = scroller_->get_vadjustment()->get_page_size();
  int x = 0, y = 0;
  if (page <= 0 || !rest_.translate_coordinates(*scroller_, 0, 0, x, y)) return;
  // Less than a screen between the shown part's end and the first entry not made: a few more.
  if (y > 2 * page) return;
  builtLimit_ = std::min(snapshot_.lineUp.size(), builtLimit_ + kRowsPerStep);
  build(false);
}

void BandLineUpList::update(BandPageSnapshot snapshot, BandAccess access, std::optional<std::string> userId) {
  snapshot_ = std::move(snapshot);
  access_ = access;
  userId_ = std::move(userId);
  build(false);
}

BandLineUpList::~BandLineUpList() {
  relayout_.disconnect();
  scrolled_.disconnect();
  laidOut_.disconnect();
  grow_.disconnect();
  for (auto* row : rows_) {
    column_.remove(*row);
    delete row;
  }
}

void BandLineUpList::connectDrop() {
  connectMemberDrop(*this, *this, dropHover_, [](const MemberDragData&) { return true; },
                    [this](const MemberDragData& d) { dropAtEnd(d); });
}

void BandLineUpList::build(bool fresh) {
  std::map<std::string, BandMemberRow*> kept;
  for (auto* row : rows_) kept[row->entry().id] = row;
  std::vector<BandMemberRow*> rows;
  int index = 0;
  const std::size_t total = snapshot_.lineUp.size();
  builtLimit_ = std::min(total, std::max(builtLimit_, kRowsAtOnce));
  for (const auto& entry : snapshot_.lineUp) {
    if (static_cast<std::size_t>(index) >= builtLimit_) break;
    const auto* membership = membershipOfEntry(entry, snapshot_.memberships);
    LineUpRowInputs inputs{entry, membership ? std::optional(*membership) : std::nullopt, access_, userId_, wide_};
    BandMemberRow* row = nullptr;
    if (auto it = kept.find(entry.id); !fresh && it != kept.end() && it->second->inputs() == inputs) {
      row = it->second;
      kept.erase(it);
      row->setIndex(index);
    } else {
      row = new BandMemberRow(*this, std::move(inputs), index);
      column_.pack_start(*row, Gtk::PACK_SHRINK);
      row->show();
    }
    rows.push_back(row);
    ++index;
  }
  // Moved only where the order changed (a move asks the whole list to be laid out again); the room
  // of the entries not made yet stays last.
  if (column_.get_children().back() != &rest_) column_.reorder_child(rest_, -1);
  std::vector<Gtk::Widget*> shown = column_.get_children();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i < shown.size() && shown[i] == rows[i]) continue;
    column_.reorder_child(*rows[i], static_cast<int>(i));
    shown = column_.get_children();
  }
  for (auto& [id, row] : kept) {
    column_.remove(*row);
    delete row;
  }
  rows_ = std::move(rows);
  // The entries not made yet keep their room, so that what follows the line-up stands where it will.
  const std::size_t waiting = total - builtLimit_;
  rest_.set_size_request(-1, static_cast<int>(waiting) * rowHeight());
  rest_.set_visible(waiting > 0);
}

void BandLineUpList::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::EventBox::on_size_allocate(allocation);
  followScroll();
  const bool wide = lineUpRowIsWide(allocation.get_width(), widgets::uiScaleOf(*this));
  if (wide == wide_ || dragging_ || relayout_.connected()) return;
  // Built again for the other layout after this allocation.
  relayout_ = Glib::signal_idle().connect([this, wide] {
    wide_ = wide;
    build(true);
    return false;
  });
}

bool BandLineUpList::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gtk::EventBox::on_draw(cr);
  if (dropHover_) {
    widgets::setSourceColor(cr, widgets::themePrimaryColor(widgets::themeOf(*this)));
    cr->rectangle(0, get_allocated_height() - 3, get_allocated_width(), 3);
    cr->fill();
  }
  return false;
}

void BandLineUpList::setDragging(bool dragging) {
  dragging_ = dragging;
  if (!dragging) dragEnded_.emit();
}

bool BandLineUpList::accepts(const MemberDragData& dragged) const {
  return access_.canEdit() && dragged.bandId == snapshot_.band.id;
}

int BandLineUpList::indexOf(const std::string& memberId) const {
  for (std::size_t i = 0; i < snapshot_.lineUp.size(); ++i)
    if (snapshot_.lineUp[i].id == memberId) return static_cast<int>(i);
  return -1;
}

bool BandLineUpList::dropOnRow(const MemberDragData& dragged, const BandMemberRow& row) {
  if (!accepts(dragged) || dragged.memberId == row.entry().id) return false;
  const int source = indexOf(dragged.memberId);
  if (source < 0) return false;
  core::spawn(services_.get<BandService>().moveBandMember(snapshot_.band.id, row.index(), source), "move line-up entry",
              "band_members");
  return true;
}

bool BandLineUpList::dropAtEnd(const MemberDragData& dragged) {
  if (!accepts(dragged)) return false;
  const int source = indexOf(dragged.memberId);
  const int last = static_cast<int>(snapshot_.lineUp.size()) - 1;
  if (source < 0 || source == last) return false;
  core::spawn(services_.get<BandService>().moveBandMember(snapshot_.band.id, last, source), "move line-up entry",
              "band_members");
  return true;
}

// ---- the members section

BandMembersList::BandMembersList(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), services_(services), rows_(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("bandMembersList");
  title_.set_xalign(0);
  title_.set_margin_start(12);
  title_.set_margin_top(12);
  title_.set_margin_bottom(4);
  widgets::styleWidget(title_, "label { font-weight: 600; }");
  empty_.set_halign(Gtk::ALIGN_CENTER);
  empty_.set_margin_top(12);
  empty_.set_margin_bottom(12);
  empty_.get_style_context()->add_class("qzv-muted");
  title_.set_no_show_all(true);
  empty_.set_no_show_all(true);
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(empty_, Gtk::PACK_SHRINK);
  pack_start(rows_, Gtk::PACK_SHRINK);
  rows_.show();
}

BandMembersList::~BandMembersList() {
  relayout_.disconnect();
  for (auto& row : made_) {
    rows_.remove(*row.widget);
    delete row.widget;
  }
}

std::vector<std::string> BandMembersList::names() const { return names_; }

void BandMembersList::update(const BandPageSnapshot& snapshot, const BandAccess& access,
                             const std::optional<std::string>& userId) {
  Inputs inputs{snapshot.band.id, snapshot.members, access, userId, wide_};
  if (shown_ && *shown_ == inputs) return;
  shown_ = std::move(inputs);
  build();
}

void BandMembersList::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  const bool wide = lineUpRowIsWide(allocation.get_width(), widgets::uiScaleOf(*this));
  if (wide == wide_ || relayout_.connected()) return;
  // Built again for the other layout after this allocation.
  relayout_ = Glib::signal_idle().connect([this, wide] {
    wide_ = wide;
    if (shown_) {
      shown_->wide = wide;
      build();
    }
    return false;
  });
}

void BandMembersList::build() {
  const auto& c = *widgets::catalogOf(*this);
  // Apart from the line-up above it: the accounts that reach the band, each with its role.
  const std::string title(l10n::BandMembersMessages(c).bandAccountsSectionTitle());
  title_.set_text(title);
  widgets::setAccessible(title_, title, ATK_ROLE_HEADING);
  empty_.set_text(std::string(l10n::BandMembersMessages(c).bandMemberNoConnections()));
  const auto& in = *shown_;
  // Rows are kept while the band, the viewer's access and the layout stay; a row whose line
  // changed is made again.
  const bool sameFrame = madeFor_ && madeFor_->bandId == in.bandId && madeFor_->access == in.access &&
                         madeFor_->userId == in.userId && madeFor_->wide == in.wide;
  std::vector<Row> old = sameFrame ? std::move(made_) : std::vector<Row>{};
  if (!sameFrame)
    for (auto& row : made_) {
      rows_.remove(*row.widget);
      delete row.widget;
    }
  made_.clear();
  for (const auto& line : in.members) {
    const bool isMe = in.userId && line.membership.userId == *in.userId;
    auto it = std::find_if(old.begin(), old.end(), [&](const Row& r) { return r.line == line && r.isMe == isMe; });
    if (it != old.end()) {
      made_.push_back(std::move(*it));
      old.erase(it);
    } else {
      made_.push_back(makeRow(line, isMe));
    }
  }
  for (auto& row : old) {
    rows_.remove(*row.widget);
    delete row.widget;
  }
  names_.clear();
  controls_.clear();
  for (std::size_t i = 0; i < made_.size(); ++i) {
    rows_.reorder_child(*made_[i].widget, static_cast<int>(i));
    names_.push_back(made_[i].name);
    controls_.push_back(made_[i].controls);
  }
  madeFor_ = in;
  const bool none = in.members.empty();
  title_.set_visible(!none);
  empty_.set_visible(none);
}

BandMembersList::Row BandMembersList::makeRow(const BandMemberLine& line, bool isMe) {
  const auto& c = *widgets::catalogOf(*this);
  const auto& in = *shown_;
  Row out{line, isMe, nullptr, nullptr, line.name};
  if (out.name.empty() && isMe) {
    const auto& user = services_.get<cloud::CurrentUserProvider>().state();
    out.name = accountDisplayName(accountMetadata(), user ? user->email : std::string());
  }
  if (out.name.empty()) out.name = std::string(l10n::ConsentMessages(c).blockedUnknownAccount());
  auto* row = new Gtk::Box(in.wide ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL, in.wide ? 8 : 2);
  row->set_margin_start(12);
  row->set_margin_end(8);
  row->set_margin_top(3);
  row->set_margin_bottom(3);
  auto* nameLine = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(isMe ? "starred-symbolic" : "avatar-default-symbolic", Gtk::ICON_SIZE_MENU);
  icon->set_pixel_size(16);
  const std::string shown = isMe ? out.name + "  " + std::string(l10n::BandMembersMessages(c).bandMemberYouMarker()) : out.name;
  auto* label = Gtk::make_managed<Gtk::Label>(shown);
  label->set_xalign(0);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  widgets::setAccessible(*label, out.name, ATK_ROLE_LABEL);
  nameLine->pack_start(*icon, Gtk::PACK_SHRINK);
  nameLine->pack_start(*label, true, true);
  row->pack_start(*nameLine, true, true);
  out.controls = Gtk::make_managed<MembershipControls>(services_, in.bandId, line.membership, out.name, isMe,
                                                       in.access.role, !in.wide, in.access.receiveOnly);
  row->pack_start(*out.controls, in.wide ? Gtk::PACK_SHRINK : Gtk::PACK_EXPAND_WIDGET);
  rows_.pack_start(*row, Gtk::PACK_SHRINK);
  row->show_all();
  out.widget = row;
  return out;
}

}  // namespace qzv::bands::ui
