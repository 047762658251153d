// The drawn song sheet widget and its accessible children.
#include "song_view/ui/song_sheet_view.h"

#include "core/container.h"
#include "settings/preferences_notifier.h"

#include <atk/atk.h>
#include <gtk/gtk-a11y.h>
#include <gtkmm/selectiondata.h>
#include <pangomm/layout.h>

#include <algorithm>
#include <cmath>

#include "core/app_state.h"
#include "core/color.h"
#include "core/report.h"
#include "database/library_database.h"
#include "chords/voicing_providers.h"
#include "song_view/screen/fingering_choice.h"
#include "song_view/screen/song_display_settings.h"
#include "song_view/ui/chord_tile_menu.h"
#include "song_view/ui/fingering_chooser.h"
#include "styles/fingering_keys.h"
#include "l10n/messages/chord_editor.h"
#include "l10n/messages/library_views.h"
#include "l10n/messages/print_share.h"
#include "l10n/messages/song_appearance.h"
#include "l10n/messages/song_settings.h"
#include "l10n/messages/song_sheet.h"
#include "l10n/providers.h"
#include "widgets/drag_payloads.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/theme_service.h"

// ---- accessible objects (GObject types in C) ----

extern "C" {

// One accessible child of the sheet: a block of text (a paragraph) or a chord chip (a button
// with a "click" action).
typedef struct {
  // The parent instance has to stay the first field: GObject treats a pointer to the item and a
  // pointer to its AtkObject as the same address.
  AtkObject parent;
  gboolean isChip;
  guint index;  // the chip's or the block's index in the layout
  // Not owned. rebuildItems registers this field as a weak pointer, so GObject sets it to null
  // when the widget goes away, and the functions below test it for null before using the sheet.
  GtkWidget* sheet;
} QzvSheetItem;
typedef struct {
  AtkObjectClass parent_class;
} QzvSheetItemClass;

// Declared ahead because the type definition below names both functions before their bodies
// appear.
static void qzv_sheet_item_action_init(AtkActionIface* iface);
static void qzv_sheet_item_component_init(AtkComponentIface* iface);
G_DEFINE_TYPE_WITH_CODE(QzvSheetItem, qzv_sheet_item, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, qzv_sheet_item_action_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, qzv_sheet_item_component_init))

static AtkStateSet* qzv_sheet_item_ref_state_set(AtkObject* obj) {
  // The set is built from nothing, without asking the parent class, so an item reports just the
  // states added here. The caller owns the returned reference.
  AtkStateSet* set = atk_state_set_new();
  GtkWidget* sheet = reinterpret_cast<QzvSheetItem*>(obj)->sheet;
  // An item that outlived its sheet reports itself as defunct and nothing else.
  if (!sheet) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  // This looks at whether the whole sheet is mapped, not at whether the item lies in the scrolled
  // part of it.
  if (gtk_widget_get_mapped(sheet)) atk_state_set_add_state(set, ATK_STATE_SHOWING);
  if (reinterpret_cast<QzvSheetItem*>(obj)->isChip) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
    atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  }
  return set;
}

static void qzv_sheet_item_init(QzvSheetItem* self) {
  self->isChip = FALSE;
  self->index = 0;
  self->sheet = nullptr;
}

static void qzv_sheet_item_finalize(GObject* obj) {
  auto* self = reinterpret_cast<QzvSheetItem*>(obj);
  // The widget holds the address of this field. Without the removal it would later write null into
  // the memory of a freed item. A field that is already null has been unregistered by GObject.
  if (self->sheet) g_object_remove_weak_pointer(G_OBJECT(self->sheet), reinterpret_cast<gpointer*>(&self->sheet));
  G_OBJECT_CLASS(qzv_sheet_item_parent_class)->finalize(obj);
}

static void qzv_sheet_item_class_init(QzvSheetItemClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qzv_sheet_item_finalize;
  ATK_OBJECT_CLASS(klass)->ref_state_set = qzv_sheet_item_ref_state_set;
}

static gboolean qzv_sheet_item_do_action(AtkAction* action, gint i);
static gint qzv_sheet_item_get_n_actions(AtkAction* action) {
  // A text block implements the action interface too, since the type is shared, but reports no
  // actions.
  return reinterpret_cast<QzvSheetItem*>(action)->isChip ? 1 : 0;
}
static const gchar* qzv_sheet_item_get_name(AtkAction*, gint i) { return i == 0 ? "click" : nullptr; }
static void qzv_sheet_item_action_init(AtkActionIface* iface) {
  iface->do_action = qzv_sheet_item_do_action;
  iface->get_n_actions = qzv_sheet_item_get_n_actions;
  iface->get_name = qzv_sheet_item_get_name;
}

// The sheet's own accessible: its children are the items above.
typedef struct {
  GtkWidgetAccessible parent;
  // Holds one reference to each item. Emptying or freeing the array drops them through the free
  // function given in init.
  GPtrArray* items;
} QzvSheetAccessible;
typedef struct {
  GtkWidgetAccessibleClass parent_class;
} QzvSheetAccessibleClass;

G_DEFINE_TYPE(QzvSheetAccessible, qzv_sheet_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)

static void qzv_sheet_accessible_init(QzvSheetAccessible* self) {
  self->items = g_ptr_array_new_with_free_func(g_object_unref);
}
static void qzv_sheet_accessible_finalize(GObject* obj) {
  g_ptr_array_unref(reinterpret_cast<QzvSheetAccessible*>(obj)->items);
  G_OBJECT_CLASS(qzv_sheet_accessible_parent_class)->finalize(obj);
}
// Declared here and defined further down, because the bodies need the C++ helpers sheetOfWidget
// and rebuildItems.
static gint qzv_sheet_accessible_get_n_children(AtkObject* obj);
static AtkObject* qzv_sheet_accessible_ref_child(AtkObject* obj, gint i);
static void qzv_sheet_accessible_class_init(QzvSheetAccessibleClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qzv_sheet_accessible_finalize;
  ATK_OBJECT_CLASS(klass)->get_n_children = qzv_sheet_accessible_get_n_children;
  ATK_OBJECT_CLASS(klass)->ref_child = qzv_sheet_accessible_ref_child;
}

}  // extern "C"

namespace qzv::song_view {

namespace {

// The catalog of the widget's screen tree; the application's outside one (a widget not yet placed).
std::shared_ptr<const l10n::AppLocalizations> catalogOf(const Gtk::Widget& widget) {
  try {
    return l10n::AppLocalizations::sharedOf(widget);
  } catch (const std::logic_error&) {
    return l10n::appLocalizationsProvider().state();
  }
}

SheetArea* sheetOfWidget(GtkWidget* widget) {
  if (!widget) return nullptr;
  // Wrapping without taking a reference leaves ownership as it was. The cast yields null for a
  // widget that is not a SheetArea, and callers test for that.
  return dynamic_cast<SheetArea*>(Glib::wrap(widget, false));
}

// Rebuilds the accessible children from the current layout: every block's text, then the chips.
void rebuildItems(QzvSheetAccessible* acc, SheetArea& sheet) {
  // Releases the items of the previous build. One still held by an assistive technology survives
  // with its old index, which is why itemArea and activateChip check the index against the current
  // layout.
  g_ptr_array_set_size(acc->items, 0);
  const SheetLayout& layout = sheet.currentLayout();
  auto add = [&](const std::string& name, AtkRole role, bool chip, guint index, const std::string& description) {
    auto* item = static_cast<QzvSheetItem*>(g_object_new(qzv_sheet_item_get_type(), nullptr));
    item->isChip = chip;
    // The index counts in the layout, not among the children. With blocks "A", an empty one and
    // "B", the children 0 and 1 carry the indexes 0 and 2, and the first chip is child 2 with
    // index 0.
    item->index = index;
    item->sheet = GTK_WIDGET(sheet.gobj());
    // An assistive technology may hold the item longer than the sheet lives.
    g_object_add_weak_pointer(G_OBJECT(item->sheet), reinterpret_cast<gpointer*>(&item->sheet));
    atk_object_set_name(ATK_OBJECT(item), name.c_str());
    atk_object_set_role(ATK_OBJECT(item), role);
    if (!description.empty()) atk_object_set_description(ATK_OBJECT(item), description.c_str());
    atk_object_set_parent(ATK_OBJECT(item), ATK_OBJECT(acc));
    // The array takes over the reference that g_object_new returned, so no further ref or unref
    // belongs here.
    g_ptr_array_add(acc->items, item);
  };
  for (std::size_t i = 0; i < layout.blocks.size(); ++i) {
    const RenderedBlock& b = layout.blocks[i];
    // Blocks without text get no child, as there would be nothing to read out.
    if (!b.text.empty())
      add(b.text, b.isSectionLabel ? ATK_ROLE_HEADING : ATK_ROLE_PARAGRAPH, false, static_cast<guint>(i), {});
  }
  // Without a tap handler activateChip refuses, so the chips are not offered as buttons at all.
  if (sheet.actions().onChordTap) {
    const std::string hint(l10n::SongSheetMessages{*catalogOf(sheet)}.songSheetChordChipHint());
    for (std::size_t i = 0; i < layout.chips.size(); ++i) {
      add(layout.chips[i].label, ATK_ROLE_PUSH_BUTTON, true, static_cast<guint>(i), hint);
    }
  }
}

QzvSheetAccessible* sheetAccessibleOf(AtkObject* obj) { return reinterpret_cast<QzvSheetAccessible*>(obj); }

}  // namespace

}  // namespace qzv::song_view

extern "C" {

// Asking for the number of children is what rebuilds the list. ref_child then hands out items from
// that same list, so the count and the children that follow it belong to one layout.
static gint qzv_sheet_accessible_get_n_children(AtkObject* obj) {
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj));
  qzv::song_view::SheetArea* sheet = qzv::song_view::sheetOfWidget(w);
  if (!sheet) return 0;
  auto* acc = qzv::song_view::sheetAccessibleOf(obj);
  qzv::song_view::rebuildItems(acc, *sheet);
  return static_cast<gint>(acc->items->len);
}

static AtkObject* qzv_sheet_accessible_ref_child(AtkObject* obj, gint i) {
  auto* acc = qzv::song_view::sheetAccessibleOf(obj);
  if (i < 0 || static_cast<guint>(i) >= acc->items->len) return nullptr;
  // The caller receives a reference of its own, as ATK expects from ref_child. The array keeps the
  // one it has.
  return ATK_OBJECT(g_object_ref(g_ptr_array_index(acc->items, i)));
}

// Where a block or a chip is drawn.
static void qzv_sheet_item_get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                                       AtkCoordType coords) {
  auto* item = reinterpret_cast<QzvSheetItem*>(component);
  qzv::song_view::SheetArea* sheet = qzv::song_view::sheetOfWidget(item->sheet);
  if (!sheet) return;
  qzv::widgets::drawnPartExtents(*sheet, sheet->itemArea(item->isChip, item->index), x, y, width, height, coords);
}
static void qzv_sheet_item_component_init(AtkComponentIface* iface) { iface->get_extents = qzv_sheet_item_get_extents; }

static gboolean qzv_sheet_item_do_action(AtkAction* action, gint i) {
  auto* item = reinterpret_cast<QzvSheetItem*>(action);
  if (i != 0 || !item->isChip) return FALSE;
  qzv::song_view::SheetArea* sheet = qzv::song_view::sheetOfWidget(item->sheet);
  // The item may stem from an earlier layout, so activateChip checks the index again and its
  // answer becomes the result of the action.
  return sheet && sheet->activateChip(item->index) ? TRUE : FALSE;
}

}  // extern "C"

namespace qzv::song_view {

// The type name gives the widget a GObject class of its own, so the accessible type set below does
// not spread to other widgets of the base type.
SheetArea::SheetArea() : Glib::ObjectBase("QzvSongSheetArea") {
  // The accessible type is set on this class before its first accessible is made.
  static bool accessibleTypeSet = [this] {
    // Runs once, for the first sheet constructed. The setting sits on the class, so later sheets
    // share it.
    gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(gobj()), qzv_sheet_accessible_get_type());
    return true;
  }();
  (void)accessibleTypeSet;
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK | Gdk::SCROLL_MASK |
             Gdk::SMOOTH_SCROLL_MASK);
  set_can_focus(true);
  // Chords dropped on lyrics: the sheet's own chips and chord names from outside.
  drag_dest_set({Gtk::TargetEntry(widgets::kSheetChordDragTarget, Gtk::TARGET_SAME_APP, 1),
                 Gtk::TargetEntry(widgets::kChordDragTarget, Gtk::TARGET_SAME_APP, 2)},
                Gtk::DestDefaults(0), Gdk::ACTION_MOVE | Gdk::ACTION_COPY);
  signal_drag_failed().connect([this](const Glib::RefPtr<Gdk::DragContext>&, Gtk::DragResult) { return onDragFailed(); });
  // On a touch screen a long press on a chip lifts it: the drag starts where the finger rests.
  longPress_ = Gtk::GestureLongPress::create(*this);
  // With a mouse, a drag starts from on_motion_notify_event once the press leaves its slop, so a
  // mouse button held still must not lift the chip.
  longPress_->set_touch_only(true);
  longPress_->set_propagation_phase(Gtk::PHASE_BUBBLE);
  longPress_->signal_pressed().connect([this](double x, double y) {
    // Event positions count from the widget's corner, layout positions from inside the padding.
    // Each lookup in the layout therefore subtracts kPadding, and each area handed out adds it
    // again.
    const ChipArea* chip = currentLayout().chipAt(x - kPadding, y - kPadding);
    if (!chip || !chordsDraggable()) return;
    const GdkEvent* event = longPress_->get_last_event(longPress_->get_current_sequence());
    // Forgets the press, so that the finger's release is not taken for a tap and its motion does
    // not start a second drag.
    pressedChip_.reset();
    beginChipDrag(*chip, const_cast<GdkEvent*>(event), x, y, true);
  });
}

SheetArea::~SheetArea() {
  // The callback captures this sheet and must not run after it is gone.
  if (loadingTick_) remove_tick_callback(loadingTick_);
}

// While some diagram waits for its chord's shapes, its ring turns once a second.
void SheetArea::updateLoadingTick() {
  // Depends on the content alone, so setContent calls this whenever the content is replaced. A
  // tick id of 0 means that no callback is running, which keeps it from being added twice.
  const bool loading = content_ && content_->diagramsLoading();
  if (loading && !loadingTick_) {
    loadingTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
      // Frame time is in microseconds, so the value is in seconds and a whole number is a full
      // turn: 2,500,000 gives 2.5, half way round.
      painter_.loadingTurn = static_cast<double>(clock->get_frame_time()) / 1e6;
      queue_draw();
      // Keeps the callback going. It ends through remove_tick_callback when the diagrams have
      // loaded or the sheet is destroyed.
      return true;
    });
  } else if (!loading && loadingTick_) {
    remove_tick_callback(loadingTick_);
    loadingTick_ = 0;
  }
}

void SheetArea::beginChipDrag(const ChipArea& chip, GdkEvent* event, double x, double y, bool lifted) {
  // Set before drag_begin, because on_drag_begin draws the drag icon from it. It is a copy, since
  // the layout that holds the chip may be rebuilt while the drag is under way.
  draggedChip_ = chip;
  liftedDrag_ = lifted;
  // The numbers 1 and 2 match those in drag_dest_set. Info 1 stands for an encoded payload with
  // the chord's place in the song, info 2 for the bare chord name. on_drag_data_get and
  // on_drag_data_received tell the two forms apart by them.
  auto targets = Gtk::TargetList::create({Gtk::TargetEntry(widgets::kSheetChordDragTarget, Gtk::TARGET_SAME_APP, 1),
                                          Gtk::TargetEntry(widgets::kChordDragTarget, Gtk::TARGET_SAME_APP, 2)});
  drag_begin(targets, Gdk::ACTION_MOVE, 1, event, static_cast<int>(x), static_cast<int>(y));
  queue_draw();
}

void SheetArea::setContent(std::shared_ptr<const SheetContent> content, core::Argb background) {
  // Contents are compared by pointer, not by value: a new object with equal text still counts as
  // new and resets the layout.
  if (content == content_ && background == background_) return;
  // Has to be worked out before the move below replaces content_.
  const bool same = content == content_;
  content_ = std::move(content);
  background_ = background;
  if (!same) {
    updateLoadingTick();
    // The layout is remembered by width alone, so new content at an unchanged width would
    // otherwise go on using the old one.
    layout_.reset();
    // The offsets belong to row numbers of the old layout and would shift unrelated rows of the
    // new one.
    sidewaysOffsets_.clear();
    queue_resize();
    notifyAccessibleChildren();
  }
  queue_draw();
}

void SheetArea::setBottomInset(double inset) {
  if (inset == bottomInset_) return;
  // The inset is part of the requested height, so it takes a new size negotiation and not just a
  // redraw.
  bottomInset_ = inset;
  queue_resize();
}

void SheetArea::setFloatingRoom(double room) {
  if (room == floatingRoom_) return;
  floatingRoom_ = room;
  queue_resize();
}

void SheetArea::setPageWindow(bool on, double top, double height) {
  if (on == pageWindow_ && top == windowTop_ && height == windowHeight_) return;
  // The floating room counts towards the height only outside the page window. With a room of 80
  // the sheet gets 80 pixels shorter when the window is switched on. With no room the height stays
  // the same and a redraw is enough.
  if (on != pageWindow_ && floatingRoom_ > 0) queue_resize();
  pageWindow_ = on;
  windowTop_ = top;
  windowHeight_ = height;
  queue_draw();
}

void SheetArea::setViewTop(std::function<double()> viewTop, std::function<double()> viewHeight) {
  // Both functions are asked at each draw for the current scroll offset and viewport height. While
  // either is missing, on_draw leaves the page window out.
  viewTop_ = std::move(viewTop);
  viewHeight_ = std::move(viewHeight);
}

// Keeps one layout, for one width, and fills it even though the method is const. A call with
// another width replaces it, so a reference or a chip pointer taken from it must not be kept
// across such a call.
const SheetLayout& SheetArea::layoutAt(double contentWidth) const {
  static const SheetContent empty;
  const SheetContent& c = content_ ? *content_ : empty;
  // Widths below 1 are compared as 1, and a difference of up to 0.01 counts as the same width, so
  // rounding does not cause a new layout.
  if (!layout_ || std::abs(layout_->width - std::max(1.0, contentWidth)) > 0.01) layout_ = layoutSheet(c, contentWidth);
  return *layout_;
}

const SheetLayout& SheetArea::currentLayout() {
  // GTK reports a width of 1 before the first allocation. An assistive technology can ask for the
  // children that early, so 600 stands in until there is a real width.
  const int width = get_allocated_width() > 1 ? get_allocated_width() : 600;
  return layoutAt(width - 2 * kPadding);
}

// The layout's height depends on the width it is given, so GTK must settle the width first.
Gtk::SizeRequestMode SheetArea::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void SheetArea::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = 120;
  natural = 640;
}

void SheetArea::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  const SheetLayout& l = layoutAt(width - 2 * kPadding);
  // Rounded up so that the last fraction of a pixel is not cut off: 812.3 becomes 813. Minimum and
  // natural are equal, so the scroller gives the sheet its full height and scrolls it rather than
  // squeezing it.
  minimum = natural = static_cast<int>(std::ceil(l.height + 2 * kPadding + bottomInset_ + (pageWindow_ ? 0 : floatingRoom_)));
}

void SheetArea::get_preferred_height_vfunc(int& minimum, int& natural) const {
  // 640 is the natural width reported above, so both requests describe the same sheet.
  get_preferred_height_for_width_vfunc(640, minimum, natural);
}

bool SheetArea::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // A fully transparent background is not painted, which leaves whatever lies behind the sheet
  // showing.
  if (core::alphaOf(background_) > 0) {
    cr->set_source_rgba(core::redOf(background_) / 255.0, core::greenOf(background_) / 255.0,
                        core::blueOf(background_) / 255.0, core::alphaOf(background_) / 255.0);
    cr->paint();
  }
  if (!content_) return true;
  if (pageWindow_ && viewTop_ && viewHeight_) {
    // The page window: the band [top, bottom] of the viewport; the rest is the page background,
    // the surface tinted a tenth of the way towards the text colour, so that the next page's
    // lines never show below the current page.
    const double offset = viewTop_(), height = viewHeight_();
    const double top = std::clamp(windowTop_, 0.0, height);
    // Both values are measured from the top of the viewport, and a height of 0 means down to its
    // end. With a top of 100, a height value of 500 and a viewport of 800, the band runs from 100
    // to 500. The top is clamped first so that the limits of this clamp stay in order.
    const double bottom = windowHeight_ > 0 ? std::clamp(windowHeight_, top, height) : height;
    const auto& theme = widgets::themeOf(*this);
    const core::Argb tint = core::lerpArgb(widgets::schemeSurfaceColor(theme), widgets::themeOnSurfaceColor(theme), 0.1);
    cr->set_source_rgba(core::redOf(tint) / 255.0, core::greenOf(tint) / 255.0, core::blueOf(tint) / 255.0, 1.0);
    // Two strips cover what lies outside the band. In the example above they are 100 pixels above
    // it and 300 below it.
    cr->rectangle(0, offset, get_allocated_width(), top);
    cr->rectangle(0, offset + bottom, get_allocated_width(), height - bottom);
    cr->fill();
    cr->rectangle(0, offset + top, get_allocated_width(), bottom - top);
    // Holds for all that is drawn from here on, and also narrows the clip extents read below.
    cr->clip();
  }
  double x1, y1, x2, y2;
  // Read after the page window's clip, so the range passed to the painter covers no more than the
  // band and the part of the sheet being redrawn.
  cr->get_clip_extents(x1, y1, x2, y2);
  const SheetLayout& layout = currentLayout();
  cr->save();
  cr->translate(kPadding, kPadding);
  if (lineHover_) {
    // The line under a dragged chord, tinted behind its text.
    const core::Argb primary = widgets::themeOf(*this).scheme.primary;
    cr->set_source_rgba(core::redOf(primary) / 255.0, core::greenOf(primary) / 255.0, core::blueOf(primary) / 255.0,
                        0.06);
    cr->rectangle(lineHover_->rect.x, lineHover_->rect.y, lineHover_->rect.w, lineHover_->rect.h);
    cr->fill();
  }
  // The order of drawing matters: the line tint above lies behind the text, while the dragged
  // chip's veil and the lyric tint below go over it.
  painter_.paint(cr->cobj(), *content_, layout, y1 - kPadding, y2 - kPadding, sidewaysOffsets_);
  if (draggedChip_ && core::alphaOf(background_) > 0) {
    // The dragged chip stays in its place at half opacity.
    const Rect& r = draggedChip_->rect;
    // Half opacity comes from a veil in the background colour over the chip already painted. With
    // a transparent background there is no colour to veil with, so the chip stays as it is.
    cr->set_source_rgba(core::redOf(background_) / 255.0, core::greenOf(background_) / 255.0,
                        core::blueOf(background_) / 255.0, 0.5);
    cr->rectangle(r.x, r.y, r.w, r.h);
    cr->fill();
  }
  if (hover_) {
    // The lyric under a dragged chord: tinted, with the caret where it would land.
    const core::Argb primary = widgets::themeOf(*this).scheme.primary;
    auto source = [&](double alpha) {
      cr->set_source_rgba(core::redOf(primary) / 255.0, core::greenOf(primary) / 255.0, core::blueOf(primary) / 255.0,
                          alpha);
    };
    for (const LyricDropArea& a : layout.lyricDrops) {
      // Several areas can carry the same serial. All of them are tinted, while the caret is drawn
      // once, after the loop.
      if (a.serial != hover_->serial) continue;
      source(0.1);
      cr->rectangle(a.rect.x, a.rect.y, a.rect.w, a.rect.h);
      cr->fill();
    }
    source(0.85);
    cr->rectangle(hover_->caret.x, hover_->caret.y, hover_->caret.w, hover_->caret.h);
    cr->fill();
  }
  cr->restore();
  return true;
}

// Returns the place in the widget's own coordinates, rounded to whole pixels. An index left over
// from an older layout gives an empty rectangle.
Gdk::Rectangle SheetArea::itemArea(bool chip, std::size_t index) {
  const SheetLayout& layout = currentLayout();
  auto whole = [](double v) { return static_cast<int>(std::lround(v)); };
  if (chip) {
    if (index >= layout.chips.size()) return {};
    const Rect& r = layout.chips[index].rect;
    return Gdk::Rectangle(whole(r.x + kPadding), whole(r.y + kPadding), whole(r.w), whole(r.h));
  }
  if (index >= layout.blocks.size()) return {};
  const RenderedBlock& b = layout.blocks[index];
  // A block reaches across the sheet's full width between the paddings, however short its text.
  // The lower limit of 0 covers a sheet narrower than its two paddings.
  return Gdk::Rectangle(whole(kPadding), whole(b.top + kPadding), std::max(0, get_allocated_width() - whole(2 * kPadding)),
                        whole(b.bottom - b.top));
}

bool SheetArea::activateChip(std::size_t index) {
  const SheetLayout& layout = currentLayout();
  if (index >= layout.chips.size() || !actions_.onChordTap) return false;
  // Copied because the handler may change the song and with it the layout this chip belongs to.
  const ChipArea chip = layout.chips[index];
  actions_.onChordTap(chip.chord, chip.occurrence);
  return true;
}

bool SheetArea::on_button_press_event(GdkEventButton* event) {
  const ChipArea* chip = currentLayout().chipAt(event->x - kPadding, event->y - kPadding);
  // A press beside the chips is left unhandled, so that it travels on to the widgets around the
  // sheet.
  if (!chip) return false;
  // A double click also sends an event of another type after its two plain presses. That one
  // matches neither branch and is passed on.
  if (event->type == GDK_BUTTON_PRESS && event->button == 3) {
    showChipMenu(*chip, event);
    return true;
  }
  if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
    // The source device is the physical one, which tells a finger from a mouse even when touches
    // arrive as pointer events. The two have separate slops.
    GdkDevice* device = gdk_event_get_source_device(reinterpret_cast<GdkEvent*>(event));
    const bool touch = device && gdk_device_get_source(device) == GDK_SOURCE_TOUCHSCREEN;
    press_.press(event->x, event->y, touch ? kTouchTapSlop : kMouseTapSlop);
    // A copy, so that it stays usable until the release even if the layout changes in between. Tap
    // or drag is decided later, by motion or release.
    pressedChip_ = *chip;
    return true;
  }
  return false;
}

bool SheetArea::on_motion_notify_event(GdkEventMotion* event) {
  // Comes first, because dragging() below judges by the position passed here.
  press_.move(event->x, event->y);
  const bool draggable = chordsDraggable();
  if (pressedChip_ && press_.dragging() && draggable && (event->state & GDK_BUTTON1_MASK)) {
    // The press moved past the slop: the chip is dragged instead of tapped.
    const ChipArea chip = *pressedChip_;
    // Once the drag has begun, the release must not count as a tap any more. The chip was copied
    // above because this destroys the original.
    pressedChip_.reset();
    beginChipDrag(chip, reinterpret_cast<GdkEvent*>(event), event->x, event->y, false);
    return true;
  }
  const bool overChip = currentLayout().chipAt(event->x - kPadding, event->y - kPadding) &&
                        (actions_.onChordTap || draggable);
  if (auto window = get_window()) {
    // An empty cursor falls back to that of the parent window. A chip that can be dragged shows
    // the grab hand even when it can also be tapped.
    window->set_cursor(overChip ? Gdk::Cursor::create(get_display(), draggable ? "grab" : "pointer")
                                : Glib::RefPtr<Gdk::Cursor>());
  }
  return false;
}

void SheetArea::setEditHandles(editor::SheetEditHandles handles) { edit_ = std::move(handles); }

bool SheetArea::chordsDraggable() const {
  // Without a drop handler nothing can be dragged. With one, dragging is allowed unless an enabled
  // function is set and says no. It is asked anew each time, so a change takes effect at once.
  return edit_.dropChord && (!edit_.enabled || edit_.enabled());
}

// Takes screen coordinates, unlike the other position methods here. The slack widens the sheet by
// 40 pixels on each side: one from 100 to 700 accepts 60 up to, but not including, 740.
bool SheetArea::isPointOverSheet(double x, double y) const {
  auto window = const_cast<SheetArea*>(this)->get_window();
  if (!window || !get_realized()) return false;
  int ox = 0, oy = 0;
  window->get_origin(ox, oy);
  const Gtk::Allocation a = get_allocation();
  constexpr double kSlack = 40;
  return x >= ox - kSlack && x < ox + a.get_width() + kSlack && y >= oy - kSlack && y < oy + a.get_height() + kSlack;
}

// Tries a caret within a lyric first and then the line as a whole, in the same order as
// on_drag_motion, so the chord lands where the highlight showed it.
bool SheetArea::dropAt(const editor::ChordDragPayload& payload, double x, double y) {
  if (!content_ || !chordsDraggable()) return false;
  const SheetLayout& layout = currentLayout();
  if (const auto caret = layout.dropCaretAt(*content_, x - kPadding, y - kPadding)) {
    edit_.dropChord(payload, caret->serial, caret->index);
    return true;
  }
  if (const LineDropArea* line = layout.lineDropAt(x - kPadding, y - kPadding)) {
    // A drop on a line but not on its lyrics goes to the line's end, since the index passed is the
    // line's length.
    edit_.dropChord(payload, line->serial, line->length);
    return true;
  }
  return false;
}

void SheetArea::on_drag_begin(const Glib::RefPtr<Gdk::DragContext>& context) {
  // Without a dragged chip the drag keeps GTK's own icon.
  if (!draggedChip_) return;
  const auto& scheme = widgets::themeOf(*this).scheme;
  const Rect& r = draggedChip_->rect;
  auto proxy =
      chordChipDragProxy(draggedChip_->label, r.w, r.h, scheme.primaryContainer, scheme.onPrimaryContainer, liftedDrag_);
  context->set_icon(proxy);
}

void SheetArea::on_drag_data_get(const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint info,
                                 guint) {
  if (!draggedChip_) return;
  // A target that asked for the plain form gets the name alone, without the chord's place in the
  // song.
  if (info == 2) {
    data.set(widgets::kChordDragTarget, draggedChip_->chord);
    return;
  }
  // Serial, start and end say where the chord stands now, so the receiver can tell a chord moved
  // within the song from one that is new to it.
  const editor::ChordDragPayload payload{draggedChip_->chord, draggedChip_->serial, draggedChip_->chordStart,
                                         draggedChip_->chordEnd};
  data.set(widgets::kSheetChordDragTarget, editor::encodeChordDragPayload(payload));
}

// GTK reports a failed drag before its end, so draggedChip_ is still set here and on_drag_end
// clears it afterwards.
bool SheetArea::onDragFailed() {
  // Dropped where nothing took it: the chord leaves the song, unless it ended over the editor.
  if (!draggedChip_ || !edit_.removeDraggedChord) return false;
  int x = 0, y = 0;
  // The failure signal carries no position, so the pointer is asked for its own. It comes in
  // screen coordinates, which isPointOverSheet expects.
  if (auto seat = get_display()->get_default_seat()) {
    if (auto pointer = seat->get_pointer()) pointer->get_position(x, y);
  }
  // Released over the editor, or over the sheet beside a line (a missed drop), it stays.
  if (edit_.isPointOverEditor && edit_.isPointOverEditor(x, y)) return false;
  if (isPointOverSheet(x, y)) return false;
  edit_.removeDraggedChord(editor::ChordDragPayload{draggedChip_->chord, draggedChip_->serial,
                                                    draggedChip_->chordStart, draggedChip_->chordEnd});
  // Tells GTK that the failure has been dealt with, so it leaves out the animation of the icon
  // flying back.
  return true;
}

// Runs after successful and failed drags alike, and the redraw takes the veil off the chip.
void SheetArea::on_drag_end(const Glib::RefPtr<Gdk::DragContext>&) {
  draggedChip_.reset();
  liftedDrag_ = false;
  queue_draw();
}

bool SheetArea::on_drag_motion(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y, guint time) {
  // Collected in local values first, so they can be compared with the highlight now on screen. The
  // drag destination was set up without defaults, which makes this method answer GTK itself.
  std::optional<SheetLayout::DropCaret> caret;
  std::optional<LineDropArea> line;
  if (content_ && chordsDraggable()) {
    const SheetLayout& layout = currentLayout();
    caret = layout.dropCaretAt(*content_, x - kPadding, y - kPadding);
    if (const LineDropArea* l = caret ? nullptr : layout.lineDropAt(x - kPadding, y - kPadding)) line = *l;
  }
  // Motion events come in a dense stream, so the sheet is redrawn only when the target changes.
  // The first test also guards the second: when both agree and caret is set, hover_ is set too.
  const bool changed = caret.has_value() != hover_.has_value() ||
                       (caret && (caret->serial != hover_->serial || caret->index != hover_->index)) ||
                       line.has_value() != lineHover_.has_value() ||
                       (line && (line->rect.x != lineHover_->rect.x || line->rect.y != lineHover_->rect.y));
  hover_ = caret;
  lineHover_ = line;
  if (changed) queue_draw();
  if (!caret && !line) {
    // No action means that a drop is refused at this spot. Any highlight was already cleared by
    // the assignments above.
    context->drag_status(Gdk::DragAction(0), time);
    return false;
  }
  context->drag_status(context->get_suggested_action(), time);
  return true;
}

// GTK also sends a leave just before the drop. The highlight is gone by then, which is why dropAt
// works out the target again from the drop position.
void SheetArea::on_drag_leave(const Glib::RefPtr<Gdk::DragContext>&, guint) {
  if (!hover_ && !lineHover_) return;
  hover_.reset();
  lineHover_.reset();
  queue_draw();
}

bool SheetArea::on_drag_drop(const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
  const Glib::ustring target = drag_dest_find_target(context);
  if (target.empty()) return false;
  // This only requests the data. The chord is placed in on_drag_data_received, which also finishes
  // the drag.
  drag_get_data(context, target, time);
  return true;
}

void SheetArea::on_drag_data_received(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y,
                                      const Gtk::SelectionData& data, guint info, guint time) {
  std::optional<editor::ChordDragPayload> payload;
  const std::string text = data.get_data_as_string();
  // Data in the first form that cannot be decoded leaves the payload empty and the drop is
  // refused. A bare name becomes a payload without a place in the song, and an empty name is
  // refused too.
  if (info == 1) payload = editor::decodeChordDragPayload(text);
  else if (!text.empty()) payload = editor::ChordDragPayload{text, std::nullopt, std::nullopt, std::nullopt};
  hover_.reset();
  lineHover_.reset();
  queue_draw();
  const bool taken = payload && dropAt(*payload, x, y);
  // Called for a refused drop as well, so that the drag comes to an end. The delete flag stays
  // false: the source is not asked to remove anything, and a moved chord's old place travels in
  // the payload.
  context->drag_finish(taken, false, time);
}

bool SheetArea::on_button_release_event(GdkEventButton* event) {
  // Releases of other buttons, and of presses that did not start on a chip or have turned into a
  // drag, are passed on.
  if (event->button != 1 || !pressedChip_) return false;
  const ChipArea chip = *pressedChip_;
  // Cleared before the handler runs, so that no press is left over if the handler opens something
  // or rebuilds the sheet.
  pressedChip_.reset();
  if (press_.release(event->x, event->y) && actions_.onChordTap) actions_.onChordTap(chip.chord, chip.occurrence);
  return true;
}

bool SheetArea::on_scroll_event(GdkEventScroll* event) {
  // A grid row wider than the sheet scrolls sideways on its own.
  double dx = 0;
  // A smooth delta of 0.5 moves the row 20 pixels. A discrete step to the left or right moves it
  // 40.
  if (event->direction == GDK_SCROLL_SMOOTH) dx = event->delta_x * 40;
  else if (event->direction == GDK_SCROLL_LEFT) dx = -40;
  else if (event->direction == GDK_SCROLL_RIGHT) dx = 40;
  // Purely vertical scrolling is left to the scroller around the sheet.
  if (dx == 0) return false;
  const SheetLayout& layout = currentLayout();
  for (std::size_t i = 0; i < layout.sidewaysRows.size(); ++i) {
    const SideWaysRow& row = layout.sidewaysRows[i];
    if (!row.rect.contains(event->x - kPadding, event->y - kPadding)) continue;
    // The offsets start out empty after new content, so the list is sized on the first sideways
    // scroll, with missing rows at 0.
    sidewaysOffsets_.resize(layout.sidewaysRows.size(), 0.0);
    // A row 900 wide in a 600 wide area can move by at most 300, so 280 plus 40 stops at 300. A
    // row that fits stays at 0.
    sidewaysOffsets_[i] = std::clamp(sidewaysOffsets_[i] + dx, 0.0, std::max(0.0, row.contentWidth - row.rect.w));
    queue_draw();
    return true;
  }
  return false;
}

void SheetArea::showChipMenu(const ChipArea& chip, GdkEventButton* event) {
  // An entry without a handler stays an empty function. The others copy the chip, because the menu
  // can outlive the layout, and look up the handler again when chosen, because render may have
  // replaced the actions.
  std::function<void()> assign, removeAssignment, removeChord;
  if (actions_.onChordTap) {
    assign = [this, chip] {
      if (actions_.onChordTap) actions_.onChordTap(chip.chord, chip.occurrence);
    };
  }
  if (actions_.onChordFingeringReset) {
    removeAssignment = [this, chip] {
      if (actions_.onChordFingeringReset) actions_.onChordFingeringReset(chip.chord, chip.occurrence);
    };
  }
  if (actions_.onChordDelete) {
    removeChord = [this, chip] {
      if (actions_.onChordDelete) actions_.onChordDelete(chip.chord, chip.serial);
    };
  }
  showChordTileMenu(*this, event->x, event->y, std::move(assign), std::move(removeAssignment), std::move(removeChord));
}

void SheetArea::notifyAccessibleChildren() {
  AtkObject* acc = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
  // Announces the change without rebuilding anything. The children are made anew the next time
  // their number is asked for.
  if (acc) g_signal_emit_by_name(acc, "visible-data-changed");
}

SongSheetView::SongSheetView(core::Container& services)
    : services_(services),
      strip_(services),
      diagramVoicings_([&services]() -> chords::ChordLiveQueries& { return services.get<chords::ChordLiveQueries>(); },
                       [this] { queueDiagramRender(); }) {
  // Without horizontal scrolling the sheet gets the viewport's width, and its layout follows the
  // width of the window.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(area_);
  sheetPage_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  sheetPage_.pack_start(strip_, Gtk::PACK_SHRINK);
  // Keeps show_all_children below from revealing the strip before placeChordStrip has decided
  // whether and where it belongs.
  strip_.set_no_show_all(true);
  message_.set_line_wrap(true);
  message_.set_xalign(0);
  message_.set_yalign(0);
  message_.set_margin_start(24);
  message_.set_margin_end(24);
  message_.set_margin_top(24);
  message_.set_margin_bottom(24);
  messageScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  messageScroller_.add(message_);
  add(sheetPage_, "sheet");
  add(messageScroller_, "message");
  auto adjustment = scroller_.get_vadjustment();
  // The functions hold the adjustment by reference count, so it stays valid for as long as the
  // sheet can ask for it.
  area_.setViewTop([adjustment] { return adjustment->get_value(); }, [adjustment] { return adjustment->get_page_size(); });
  // The page window stays put in the viewport while the sheet moves under it.
  adjustment->signal_value_changed().connect([this] {
    if (area_.pageWindowShown()) area_.queue_draw();
  });
  show_all_children();
}

SongSheetView::~SongSheetView() {
  // Both callbacks capture this view, so neither may fire once its members are being destroyed.
  voicingsWatch_.disconnect();
  diagramRender_.disconnect();
}

// A list of the diagrams arrived or changed: the sheet is built again once the list's news is out.
void SongSheetView::queueDiagramRender() {
  // Several lists arriving before the loop is idle share one rebuild.
  if (diagramRender_.connected()) return;
  diagramRender_ = Glib::signal_idle().connect([this] {
    // The song may have given way to a message since this was queued, and render needs shown_ to
    // be set.
    if (shown_) render();
    return false;
  });
}

SheetTexts sheetTextsFor(const Gtk::Widget& widget) {
  std::shared_ptr<const l10n::AppLocalizations> catalog = catalogOf(widget);
  SheetTexts t;
  l10n::LibraryViewsMessages names{*catalog};
  t.verse = names.sectionLabelVerse();
  t.chorus = names.sectionLabelChorus();
  t.preChorus = names.sectionLabelPreChorus();
  t.bridge = names.sectionLabelBridge();
  t.intro = names.sectionLabelIntro();
  t.outro = names.sectionLabelOutro();
  t.tab = names.sectionLabelTab();
  t.grid = names.sectionLabelGrid();
  t.block = names.sectionLabelBlock();
  l10n::ChordEditorMessages breaks{*catalog};
  t.pageBreak = breaks.pageBreak();
  t.columnBreak = breaks.columnBreak();
  // The functions hold the catalog themselves, so they stay usable after the widget that supplied
  // it is gone.
  t.keyFact = [catalog](const std::string& key) { return l10n::SongSettingsMessages{*catalog}.songKeyLine(key); };
  t.keyFactWithOriginal = [catalog](const std::string& key, const std::string& original) {
    return l10n::SongSettingsMessages{*catalog}.songKeyTransposedLine(key, original);
  };
  t.capoFact = [catalog](int capo) { return l10n::SongAppearanceMessages{*catalog}.capoValue(capo); };
  t.yearFact = [catalog](const std::string& y) { return l10n::SongSettingsMessages{*catalog}.songYearLine(y); };
  t.durationFact = [catalog](const std::string& d) { return l10n::SongSettingsMessages{*catalog}.songDurationLine(d); };
  t.composerCredit = [catalog](const std::string& n) { return l10n::SongSheetMessages{*catalog}.songSheetComposerLine(n); };
  t.lyricistCredit = [catalog](const std::string& n) { return l10n::SongSheetMessages{*catalog}.songSheetLyricistLine(n); };
  t.arrangerCredit = [catalog](const std::string& n) { return l10n::SongSheetMessages{*catalog}.songSheetArrangerLine(n); };
  // Functions cannot be compared with one another, so the locale name is the value by which one
  // set of texts can be told from another.
  t.identity = catalog->localeName();
  return t;
}

SheetInputs sheetInputsFor(const Gtk::Widget& widget, const settings::AppPreferences& preferences) {
  // Fills in colours, texts and preferences. The song's display settings and its transposition are
  // not set here and remain the caller's to supply.
  SheetInputs in;
  in.colors = sheetColorsOf(widgets::themeOf(widget).scheme);
  in.texts = sheetTextsFor(widget);
  in.preferences.sourceDrivenSpacing = preferences.sourceDrivenSpacing;
  in.preferences.showVerseLabel = preferences.showVerseLabel;
  in.preferences.numberSectionLabels = preferences.numberSectionLabels;
  in.preferences.chordNotation = preferences.chordNotation;
  in.preferences.coloredChordDiagrams = preferences.coloredChordDiagramsInSongPreviewAndPdf;
  in.preferences.showFingerNumbers = preferences.showFingerNumbersInSongPreviewAndPdf;
  in.preferences.chordDiagramNameBelow = preferences.chordDiagramNameBelow;
  in.preferences.capoChartsUseWrittenShape = preferences.capoChartsUseWrittenShape;
  return in;
}

settings::PreferenceFieldSet sheetPreferenceFields() {
  using P = settings::AppPreferences;
  // These are the eight preferences copied by sheetInputsFor and three used elsewhere: the hash
  // comments passed to show, and the voicing subscripts and the theater lock read in render. A
  // further preference that affects the sheet belongs in this list too.
  return settings::preferenceFields(&P::sourceDrivenSpacing, &P::showVerseLabel, &P::numberSectionLabels,
                                    &P::chordNotation, &P::coloredChordDiagramsInSongPreviewAndPdf,
                                    &P::showFingerNumbersInSongPreviewAndPdf, &P::chordDiagramNameBelow,
                                    &P::capoChartsUseWrittenShape, &P::showHashComments, &P::showVoicingSubscripts,
                                    &P::lockChordsInTheater);
}

void SongSheetView::show(const std::optional<std::string>& text, const SheetInputs& inputs, bool showHashComments) {
  const SheetPlaceholder placeholder = sheetPlaceholderFor(text);
  const settings::AppThemeData& theme = widgets::themeOf(*this);
  if (placeholder != SheetPlaceholder::none) {
    // With nothing shown, the voicing watch and a queued diagram render find shown_ empty and do
    // nothing, so they cannot bring the old sheet back over the message.
    shown_.reset();
    std::shared_ptr<const l10n::AppLocalizations> catalog = catalogOf(*this);
    message_.set_text(placeholder == SheetPlaceholder::noSong
                          ? std::string(l10n::PrintShareMessages{*catalog}.selectSongPrompt())
                          : std::string(l10n::SongSheetMessages{*catalog}.songSheetEmpty()));
    const core::Argb muted = widgets::mutedSchemeColor(theme);
    message_.override_color(Gdk::RGBA(Glib::ustring::compose("rgba(%1,%2,%3,%4)", core::redOf(muted),
                                                             core::greenOf(muted), core::blueOf(muted),
                                                             core::alphaOf(muted) / 255.0)));
    set_visible_child(messageScroller_);
    return;
  }
  // Kept so that render can run again by itself when voicings or diagram lists arrive, without the
  // caller passing the text once more.
  shown_ = Shown{*text, inputs, showHashComments};
  render();
}

// Returns the voicings that belong to exactly the text shown, or null while they are unknown. The
// pointer refers to voicings_ and holds until the next refresh.
const ShownSongVoicingsState* SongSheetView::refreshVoicings() {
  const Shown& s = *shown_;
  // The watch is set up on the first render and stays for the life of the view.
  if (!voicingsWatch_.connected()) {
    voicingsWatch_ = services_.get<ShownSongVoicings>().watch([this](const auto&) {
      if (shown_) render();
    });
  }
  const auto& shared = services_.get<ShownSongVoicings>().state();
  // The shared state follows the song on screen and may still describe the previous text, so it is
  // accepted only when the texts are equal.
  if (shared && shared->text == s.text) {
    voicings_ = shared;
    return voicings_.get();
  }
  // The song on screen has not caught up with this text yet (it follows a frame later): a text
  // without any fingering choice is the default voicing throughout, known at once; else the
  // voicings are read, and the sheet waits for them.
  if (voicings_ && voicings_->text == s.text) return voicings_.get();
  // Voicings of another text must not remain, because their numbers and occurrences would land on
  // the wrong chords.
  voicings_.reset();
  if (!s.inputs.settings) return nullptr;
  voicings_ = voicingsWithoutChoices(
      s.text, styles::scopedFingeringAssignments(*s.inputs.settings, s.inputs.transposition),
      services_.get<settings::PreferencesNotifier>().state().showVoicingSubscripts);
  return voicings_.get();
}

bool SongSheetView::chordsLocked() const {
  auto& c = services_;
  // Both must hold: theater mode is on and the user has chosen to lock chords there. Outside
  // theater mode the preference has no effect.
  return c.get<core::TheaterMode>().state() && c.get<settings::PreferencesNotifier>().state().lockChordsInTheater;
}

// Needs shown_ to be set, and each caller sees to that. It can be repeated at any time, as
// everything is derived anew from shown_ and the current services.
void SongSheetView::render() {
  const Shown& s = *shown_;
  const settings::AppThemeData& theme = widgets::themeOf(*this);
  // The voicing numbers of the song's chords (2 and more), printed in the text and in the strip.
  const bool subscripts =
      services_.get<settings::PreferencesNotifier>().state().showVoicingSubscripts;
  const ShownSongVoicingsState* voicings = refreshVoicings();
  // A copy, so the additions below stay out of shown_ and do not pile up from one render to the
  // next.
  SheetInputs numbered = s.inputs;
  numbered.chordDropEnabled = area_.chordsDraggable();
  if (voicings && numbered.settings &&
      numbered.settings->chordChartPosition == chordpro::ChordChartPosition::topOfEachLine) {
    numbered.fingeringVoicings = voicings->voicingsById;
  }
  // Numbers supplied by the caller take precedence. Those from the voicings fill in only when
  // there are none.
  if (subscripts && numbered.voicingNumbers.empty() && voicings) numbered.voicingNumbers = voicings->voicingSubscriptNumbers;
  if (!customActions_) {
    SheetChordActions actions;
    if (numbered.settings && !chordsLocked()) {
      actions.onChordTap = [this](const std::string& chord, int occurrence) { openChooserForOccurrence(chord, occurrence); };
      actions.onChordFingeringReset = [this](const std::string& chord, int occurrence) {
        // Checked again when the entry is chosen, because the sheet may show a message or a song
        // without settings by then.
        if (!shown_ || !shown_->inputs.settings) return;
        storeFingeringChoice(styles::clearOccurrenceFingering(*shown_->inputs.settings, chord, occurrence,
                                                              shown_->inputs.transposition));
      };
    }
    if (area_.editHandles().deleteChord && area_.chordsDraggable()) {
      actions.onChordDelete = [this](const std::string& chord, int serial) {
        if (area_.chordsDraggable()) area_.editHandles().deleteChord(chord, serial);
      };
    }
    // Set before the content, because the accessible children include the chips only when a tap
    // handler is present.
    area_.setActions(std::move(actions));
  }
  placeChordStrip(s.text, numbered, subscripts, voicings);
  // The diagrams' voicing lists: those known now; the sheet names the lists it looked up, and the
  // ones known at once are used at once.
  numbered.diagramVoicings = diagramVoicings_.lists();
  std::shared_ptr<const SheetContent> content = memo_.render(s.text, numbered, s.showHashComments);
  // The first pass shows which lists the diagrams need. If following them brings in lists already
  // at hand, a second pass uses them at once. Those that arrive later come back through
  // queueDiagramRender.
  if (diagramVoicings_.follow(content->diagramLookups)) {
    numbered.diagramVoicings = diagramVoicings_.lists();
    content = memo_.render(s.text, numbered, s.showHashComments);
  }
  area_.setContent(std::move(content), widgets::schemeSurfaceColor(theme));
  widgets::setAccessible(area_, std::string(l10n::SongSheetMessages{*catalogOf(*this)}.songSheetAccessibleName()),
                         ATK_ROLE_DOCUMENT_FRAME);
  set_visible_child(sheetPage_);
}

void SongSheetView::openChooserForOccurrence(const std::string& chord, int occurrence) {
  // Tested before the editor's selection moves. openChooser tests the lock too, but by then the
  // selection would have changed.
  if (chordsLocked()) return;
  if (const auto& select = area_.editHandles().selectChordSource) select(chord, occurrence);
  openChooser(chord, occurrence, false);
}

void SongSheetView::openChooserForStripCell(const std::string& chord, int occurrence) {
  // A cell of the strip stands for the chord throughout the song, which the last argument tells
  // openChooser.
  openChooser(chord, occurrence, true);
}

void SongSheetView::storeFingeringChoice(const chordpro::DisplaySettings& settings) {
  changeSongFingeringAssignments(settings);
}

void SongSheetView::openChooser(const std::string& chord, int occurrence, bool forStripCell) {
  if (!shown_ || !shown_->inputs.settings || chordsLocked()) return;
  FingeringChooserRequest request;
  request.chord = chord;
  request.settings = *shown_->inputs.settings;
  request.tappedOccurrence = occurrence;
  // From the strip, the choice is tied to every occurrence of the chord in the text. From a chip
  // it concerns the tapped one, and the chooser offers to apply it to all instead.
  if (forStripCell) request.linkedOccurrences = occurrenceNumbersOf(shown_->text, chord);
  request.offerApplyToAll = !forStripCell;
  request.transposition = shown_->inputs.transposition;
  request.onSettings = [](const chordpro::DisplaySettings& settings) { storeFingeringChoice(settings); };
  // The coroutine lambda captures nothing and takes its values as parameters, which are kept in
  // the coroutine's frame. Captures would vanish with the temporary lambda at the first
  // suspension. Spawning through lifetime_ ties the task to this view.
  lifetime_.spawn(
      [](SongSheetView* self, FingeringChooserRequest request) -> core::Task<void> {
        const auto chosen = co_await openFingeringChooser(self->services_, *self, std::move(request));
        // An empty result stores nothing.
        if (chosen) storeFingeringChoice(*chosen);
      }(this, std::move(request)),
      "fingering chooser");
}

void SongSheetView::placeChordStrip(const std::string& text, const SheetInputs& inputs, bool subscripts,
                                    const ShownSongVoicingsState* voicings) {
  using P = chordpro::ChordChartPosition;
  const P position = inputs.settings ? inputs.settings->chordChartPosition : P::off;
  // With diagrams at the top of each line they are part of the sheet itself, so the strip is
  // hidden just as when charts are off.
  if (position == P::off || position == P::topOfEachLine) {
    strip_.hide();
    return;
  }
  sheetPage_.set_orientation(position == P::top ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL);
  // Position 0 puts the strip before the sheet, which is above it or to its left depending on the
  // orientation. Position 1 puts it after the sheet, on the right.
  sheetPage_.reorder_child(strip_, position == P::rightSide ? 1 : 0);
  std::function<void(const std::string&, int)> onCellTap;
  // The tap function stays empty when the chords are locked, the song has no settings or the view
  // has actions of its own.
  if (!customActions_ && inputs.settings && !chordsLocked()) {
    onCellTap = [this](const std::string& chord, int occurrence) { openChooserForStripCell(chord, occurrence); };
  }
  strip_.update(text, inputs, inputs.preferences.chordNotation, subscripts, inputs.preferences.chordDiagramNameBelow,
                voicings ? &voicings->distinctChordOccurrences : nullptr, std::move(onCellTap));
  // The flag set in the constructor has to be lifted first, since show_all skips a widget that
  // carries it.
  strip_.set_no_show_all(false);
  strip_.show_all();
}

}  // namespace qzv::song_view
