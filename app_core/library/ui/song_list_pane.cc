// The drawn song list, its accessible rows and the column around it.
#include "library/ui/song_list_pane.h"

#include <atk/atk.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk-a11y.h>
#include <glibmm/markup.h>
#include <gtkmm/icontheme.h>

#include <algorithm>
#include <cmath>

#include "chordpro/text_util.h"
#include "commands/commands.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/seams.h"
#include "library/song_action_seams.h"
#include "l10n/messages/autosave.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/export_trash.h"
#include "l10n/messages/common.h"
#include "l10n/messages/diagrams_notes.h"
#include "l10n/messages/dmx_settings.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/library_views.h"
#include "l10n/messages/song_actions.h"
#include "l10n/messages/mapping.h"
#include "l10n/messages/sharing.h"
#include "l10n/messages/song_details.h"
#include "l10n/messages/song_list.h"
#include "library/song_row_text.h"
#include "widgets/drag_payloads.h"
#include "library/ui/song_commands.h"
#include "library/ui/song_list_controls.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/symbolic_icon.h"
#include "library/ui/tag_dialogs.h"
#include "settings/navigation_state.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"
#include "settings/readable_text.h"
#include "widgets/text_measure.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/layouts.h"
#include "widgets/ui/overlay_layer.h"
#include "library/ui/workflow_status.h"
#include "widgets/ui/theme_service.h"
#include "library/song_list_seams.h"
#include "widgets/ui/progress_ring.h"
#include "l10n/messages/first_steps.h"
#include "library/ui/empty_library_demo.h"

// ---- accessible rows (GObject types in C) ----

extern "C" {

// One accessible row: a button with a "click" action.
typedef struct {
  AtkObject parent;
  // Index into the list's current songs, fixed when the item is built. It is a position and not an
  // identity, so after the songs change the same number can mean another song; the code that acts
  // on it checks it against the list's present size first.
  guint row;
  // Borrowed widget, held through a GObject weak pointer that rebuildRows registers. GLib writes
  // null here when the widget goes, and an item that assistive technology still holds then reports
  // itself defunct instead of reading freed memory.
  GtkWidget* list;
} QzvSongRowItem;
typedef struct {
  AtkObjectClass parent_class;
} QzvSongRowItemClass;

static void qzv_song_row_item_action_init(AtkActionIface* iface);
static void qzv_song_row_item_component_init(AtkComponentIface* iface);
// The macro generates the get_type function and the parent_class pointer, and registers the two
// interfaces. It names both interface init functions, which is why they are declared above it
// although their bodies follow later.
G_DEFINE_TYPE_WITH_CODE(QzvSongRowItem, qzv_song_row_item, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, qzv_song_row_item_action_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, qzv_song_row_item_component_init))

static AtkStateSet* qzv_song_row_item_ref_state_set(AtkObject* obj);
static void qzv_song_row_item_init(QzvSongRowItem* self) {
  self->row = 0;
  self->list = nullptr;
}
static void qzv_song_row_item_finalize(GObject* obj) {
  auto* self = reinterpret_cast<QzvSongRowItem*>(obj);
  // The weak pointer is registered with the address of this very field. It has to be withdrawn
  // before the item's memory is released, or the widget's later end would write null into freed
  // memory. A null list means GLib has already dropped the registration.
  if (self->list) g_object_remove_weak_pointer(G_OBJECT(self->list), reinterpret_cast<gpointer*>(&self->list));
  // Chaining up comes last, because the parent's finalize releases the name, the description and
  // the other AtkObject data.
  G_OBJECT_CLASS(qzv_song_row_item_parent_class)->finalize(obj);
}
static void qzv_song_row_item_class_init(QzvSongRowItemClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qzv_song_row_item_finalize;
  ATK_OBJECT_CLASS(klass)->ref_state_set = qzv_song_row_item_ref_state_set;
}
static gboolean qzv_song_row_item_do_action(AtkAction* action, gint i);
static gint qzv_song_row_item_get_n_actions(AtkAction* action);
static const gchar* qzv_song_row_item_get_name(AtkAction* action, gint i);
static const gchar* qzv_song_row_item_get_localized_name(AtkAction* action, gint i);
static void qzv_song_row_item_action_init(AtkActionIface* iface) {
  iface->do_action = qzv_song_row_item_do_action;
  iface->get_n_actions = qzv_song_row_item_get_n_actions;
  iface->get_name = qzv_song_row_item_get_name;
  iface->get_localized_name = qzv_song_row_item_get_localized_name;
}

// The rating of a row in edit mode: an adjustable element (a value from 0 to 5 with increase and
// decrease actions).
typedef struct {
  AtkObject parent;
  guint row;
  // Follows the same weak pointer rule as the row item's field: registered in rebuildRows,
  // withdrawn in finalize, null once the widget is gone.
  GtkWidget* list;
} QzvSongStarsItem;
typedef struct {
  AtkObjectClass parent_class;
} QzvSongStarsItemClass;

static void qzv_song_stars_item_action_init(AtkActionIface* iface);
static void qzv_song_stars_item_value_init(AtkValueIface* iface);
static void qzv_song_stars_item_component_init(AtkComponentIface* iface);
G_DEFINE_TYPE_WITH_CODE(QzvSongStarsItem, qzv_song_stars_item, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, qzv_song_stars_item_action_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, qzv_song_stars_item_value_init)
                                G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, qzv_song_stars_item_component_init))

static void qzv_song_stars_item_init(QzvSongStarsItem* self) {
  self->row = 0;
  self->list = nullptr;
}
static void qzv_song_stars_item_finalize(GObject* obj) {
  auto* self = reinterpret_cast<QzvSongStarsItem*>(obj);
  if (self->list) g_object_remove_weak_pointer(G_OBJECT(self->list), reinterpret_cast<gpointer*>(&self->list));
  G_OBJECT_CLASS(qzv_song_stars_item_parent_class)->finalize(obj);
}
// Builds a new set on each call and hands the caller the reference. It needs no more than the
// widget pointer, so unlike the row item's version it can stand here, ahead of the code that knows
// SongListView.
static AtkStateSet* qzv_song_stars_item_ref_state_set(AtkObject* obj) {
  AtkStateSet* set = atk_state_set_new();
  GtkWidget* list = reinterpret_cast<QzvSongStarsItem*>(obj)->list;
  if (!list) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  for (AtkStateType s : {ATK_STATE_VISIBLE, ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_FOCUSABLE})
    atk_state_set_add_state(set, s);
  // Showing depends on the widget being mapped, so a list on a hidden stack page has stars that
  // are visible and enabled but not showing.
  if (gtk_widget_get_mapped(list)) atk_state_set_add_state(set, ATK_STATE_SHOWING);
  return set;
}
static void qzv_song_stars_item_class_init(QzvSongStarsItemClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qzv_song_stars_item_finalize;
  ATK_OBJECT_CLASS(klass)->ref_state_set = qzv_song_stars_item_ref_state_set;
}
static gboolean qzv_song_stars_item_do_action(AtkAction* action, gint i);
static gint qzv_song_stars_item_get_n_actions(AtkAction*) { return 2; }
static const gchar* qzv_song_stars_item_get_name(AtkAction*, gint i) {
  // The order must match do_action, where index 0 adds a star and index 1 takes one away. An index
  // outside the two gives null.
  return i == 0 ? "increase" : i == 1 ? "decrease" : nullptr;
}
static void qzv_song_stars_item_action_init(AtkActionIface* iface) {
  iface->do_action = qzv_song_stars_item_do_action;
  iface->get_n_actions = qzv_song_stars_item_get_n_actions;
  iface->get_name = qzv_song_stars_item_get_name;
}
static void qzv_song_stars_item_get_value_and_text(AtkValue* value, gdouble* current, gchar** text);
// The range is newly allocated and belongs to the caller. Its ends agree with the clamps in
// set_value and SongListView::rowRating, so the value reported stays inside the range.
static AtkRange* qzv_song_stars_item_get_range(AtkValue*) { return atk_range_new(0, 5, nullptr); }
// One whole star, the same step that the increase and decrease actions take.
static gdouble qzv_song_stars_item_get_increment(AtkValue*) { return 1; }
static void qzv_song_stars_item_set_value(AtkValue* value, gdouble next);
static void qzv_song_stars_item_value_init(AtkValueIface* iface) {
  iface->get_value_and_text = qzv_song_stars_item_get_value_and_text;
  iface->get_range = qzv_song_stars_item_get_range;
  iface->get_increment = qzv_song_stars_item_get_increment;
  iface->set_value = qzv_song_stars_item_set_value;
}

// The list's own accessible: its children are the rows in view.
typedef struct {
  GtkWidgetAccessible parent;
  // Owns one reference to each item. The order is flat: a row's item, directly followed by its
  // stars item where the rating can be edited. A child index is therefore not a row number: with
  // rows 4 and 5 in view in edit mode, the children are row 4, stars 4, row 5, stars 5.
  GPtrArray* items;
} QzvSongListAccessible;
typedef struct {
  GtkWidgetAccessibleClass parent_class;
} QzvSongListAccessibleClass;

G_DEFINE_TYPE(QzvSongListAccessible, qzv_song_list_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)

static void qzv_song_list_accessible_init(QzvSongListAccessible* self) {
  // With g_object_unref as the free function, shrinking or releasing the array gives up its
  // references. An item that a client has referenced outlives the array and keeps working through
  // its own weak pointer.
  self->items = g_ptr_array_new_with_free_func(g_object_unref);
}
static void qzv_song_list_accessible_finalize(GObject* obj) {
  g_ptr_array_unref(reinterpret_cast<QzvSongListAccessible*>(obj)->items);
  G_OBJECT_CLASS(qzv_song_list_accessible_parent_class)->finalize(obj);
}
static gint qzv_song_list_accessible_get_n_children(AtkObject* obj);
static AtkObject* qzv_song_list_accessible_ref_child(AtkObject* obj, gint i);
static void qzv_song_list_accessible_class_init(QzvSongListAccessibleClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qzv_song_list_accessible_finalize;
  ATK_OBJECT_CLASS(klass)->get_n_children = qzv_song_list_accessible_get_n_children;
  ATK_OBJECT_CLASS(klass)->ref_child = qzv_song_list_accessible_ref_child;
}

}  // extern "C"

namespace qzv::library::ui {

namespace {

using namespace std::chrono_literals;

// Finds the C++ view behind a GTK widget; false means that no extra reference is taken. A null
// pointer or a widget of another type gives null, which the accessible callbacks treat as the list
// being gone.
SongListView* listOfWidget(GtkWidget* widget) {
  if (!widget) return nullptr;
  return dynamic_cast<SongListView*>(Glib::wrap(widget, false));
}

// Rebuilds the accessible rows from the rows in view.
void rebuildRows(QzvSongListAccessible* acc, SongListView& list) {
  // Emptying the array first releases the items of the previous round. They are replaced rather
  // than updated, so an item that a client still holds keeps the row number it was made with.
  g_ptr_array_set_size(acc->items, 0);
  // A half-open range that includes rows cut off at either edge. Rows scrolled out of view get no
  // accessible item, which keeps the work small for a long library.
  const auto [first, last] = list.rowsInView();
  for (std::size_t row = first; row < last; ++row) {
    auto* item = static_cast<QzvSongRowItem*>(g_object_new(qzv_song_row_item_get_type(), nullptr));
    item->row = static_cast<guint>(row);
    item->list = GTK_WIDGET(list.gobj());
    // The field must already hold the widget when its address is registered. Finalize is the
    // counterpart that takes the registration back.
    g_object_add_weak_pointer(G_OBJECT(item->list), reinterpret_cast<gpointer*>(&item->list));
    atk_object_set_name(ATK_OBJECT(item), list.rowName(row).c_str());
    atk_object_set_role(ATK_OBJECT(item), ATK_ROLE_PUSH_BUTTON);
    atk_object_set_parent(ATK_OBJECT(item), ATK_OBJECT(acc));
    // The array takes over the reference that g_object_new returned, so there is no unref here;
    // the array's free function does it.
    g_ptr_array_add(acc->items, item);
    // The stars become a sibling right after their row and not a child of it: both have the list's
    // accessible as parent. Outside edit mode the rating is heard through rowName instead.
    if (list.rowRatingEditable(row)) {
      auto* stars = static_cast<QzvSongStarsItem*>(g_object_new(qzv_song_stars_item_get_type(), nullptr));
      stars->row = static_cast<guint>(row);
      stars->list = GTK_WIDGET(list.gobj());
      g_object_add_weak_pointer(G_OBJECT(stars->list), reinterpret_cast<gpointer*>(&stars->list));
      atk_object_set_name(ATK_OBJECT(stars), list.ratingLabel().c_str());
      atk_object_set_description(ATK_OBJECT(stars), list.rowRatingText(row).c_str());
      atk_object_set_role(ATK_OBJECT(stars), ATK_ROLE_SLIDER);
      atk_object_set_parent(ATK_OBJECT(stars), ATK_OBJECT(acc));
      g_ptr_array_add(acc->items, stars);
    }
  }
}

}  // namespace

}  // namespace qzv::library::ui

extern "C" {

static gint qzv_song_list_accessible_get_n_children(AtkObject* obj) {
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj));
  qzv::library::ui::SongListView* list = qzv::library::ui::listOfWidget(w);
  if (!list) return 0;
  auto* acc = reinterpret_cast<QzvSongListAccessible*>(obj);
  // Counting is what refreshes the children: the items are made anew for the present scroll
  // position and modes. ref_child reads the array left by the latest count, so a client has to ask
  // for the count before it walks the children.
  qzv::library::ui::rebuildRows(acc, *list);
  return static_cast<gint>(acc->items->len);
}

static AtkObject* qzv_song_list_accessible_ref_child(AtkObject* obj, gint i) {
  auto* acc = reinterpret_cast<QzvSongListAccessible*>(obj);
  // The check is against the items built by the last count, not against the number of songs.
  // Before a first count the array is empty, so each index gives null.
  if (i < 0 || static_cast<guint>(i) >= acc->items->len) return nullptr;
  // The caller gets a reference of its own, so the child stays alive when the next count empties
  // the array.
  return ATK_OBJECT(g_object_ref(g_ptr_array_index(acc->items, i)));
}

static AtkStateSet* qzv_song_row_item_ref_state_set(AtkObject* obj) {
  auto* item = reinterpret_cast<QzvSongRowItem*>(obj);
  AtkStateSet* set = atk_state_set_new();
  qzv::library::ui::SongListView* list = qzv::library::ui::listOfWidget(item->list);
  if (!list) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  for (AtkStateType s : {ATK_STATE_VISIBLE, ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_FOCUSABLE,
                         ATK_STATE_SELECTABLE})
    atk_state_set_add_state(set, s);
  if (list->get_mapped()) atk_state_set_add_state(set, ATK_STATE_SHOWING);
  // In selection mode a library song is a checkbox to assistive technology: checkable, and checked
  // when picked. A row that cannot be checked falls to the other branch and is reported as
  // selected when it is the current song, also in selection mode.
  if (list->rowCheckable(item->row)) {
    atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
    if (list->rowChecked(item->row)) atk_state_set_add_state(set, ATK_STATE_CHECKED);
  } else if (list->rowCurrent(item->row)) {
    atk_state_set_add_state(set, ATK_STATE_SELECTED);
  }
  return set;
}

// Where a row and its stars are drawn.
static void qzv_song_row_item_get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                                          AtkCoordType coords) {
  auto* item = reinterpret_cast<QzvSongRowItem*>(component);
  qzv::library::ui::SongListView* list = qzv::library::ui::listOfWidget(item->list);
  if (!list) return;
  // rowArea is relative to the list widget and follows the scroll position at the time of the
  // call, so a rectangle that a client keeps goes stale after scrolling.
  qzv::widgets::drawnPartExtents(*list, list->rowArea(item->row), x, y, width, height, coords);
}
static void qzv_song_row_item_component_init(AtkComponentIface* iface) { iface->get_extents = qzv_song_row_item_get_extents; }
static void qzv_song_stars_item_get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                                            AtkCoordType coords) {
  auto* item = reinterpret_cast<QzvSongStarsItem*>(component);
  qzv::library::ui::SongListView* list = qzv::library::ui::listOfWidget(item->list);
  if (!list) return;
  qzv::widgets::drawnPartExtents(*list, list->rowStarsArea(item->row), x, y, width, height, coords);
}
static void qzv_song_stars_item_component_init(AtkComponentIface* iface) {
  iface->get_extents = qzv_song_stars_item_get_extents;
}

// Runs `step` on the list on the main loop after the call, as a pointer tap would.
static void qzv_song_list_later(GtkWidget* widget, guint row, std::function<void(qzv::library::ui::SongListView&, guint)> step) {
  // The weak pointer needs an address that stays put, while the idle slot and its copies may move.
  // The widget pointer therefore sits in a heap cell that the copies share, and GLib writes null
  // into that cell if the list goes before the idle runs.
  auto weak = std::make_shared<GtkWidget*>(widget);
  g_object_add_weak_pointer(G_OBJECT(*weak), reinterpret_cast<gpointer*>(weak.get()));
  Glib::signal_idle().connect_once([weak, row, step] {
    // The widget ended in the meantime. GLib has dropped the registration itself, so there is
    // nothing to withdraw and nothing to run.
    if (!*weak) return;
    // Withdrawn before the shared cell is released with the slot; otherwise the widget's later end
    // would write into freed memory.
    g_object_remove_weak_pointer(G_OBJECT(*weak), reinterpret_cast<gpointer*>(weak.get()));
    // The songs may have been replaced between the request and this moment, so the row is checked
    // against the list as it stands now.
    if (auto* l = qzv::library::ui::listOfWidget(*weak); l && l->songs() && row < l->songs()->size()) step(*l, row);
  });
}

static gboolean qzv_song_stars_item_do_action(AtkAction* action, gint i) {
  auto* item = reinterpret_cast<QzvSongStarsItem*>(action);
  qzv::library::ui::SongListView* list = qzv::library::ui::listOfWidget(item->list);
  if (i < 0 || i > 1 || !list || !list->rowRatingEditable(item->row)) return FALSE;
  const int current = list->rowRating(item->row);
  const int next = i == 0 ? current + 1 : current - 1;
  // A step past either end is refused and nothing is queued: increase at 5 would give 6, decrease
  // at 0 would give -1. Decrease at 1 gives 0, which is accepted and means no rating.
  if (next < 0 || next > 5) return FALSE;
  qzv_song_list_later(item->list, item->row, [next](qzv::library::ui::SongListView& l, guint row) { l.rateRow(row, next); });
  // TRUE says that the request was taken on. The rating itself is written after this call has
  // returned, when the main loop is idle.
  return TRUE;
}

static void qzv_song_stars_item_get_value_and_text(AtkValue* value, gdouble* current, gchar** text) {
  auto* item = reinterpret_cast<QzvSongStarsItem*>(value);
  qzv::library::ui::SongListView* list = qzv::library::ui::listOfWidget(item->list);
  // With no list, no songs or a row past the end the value is 0, so a client with an outdated item
  // still gets a number inside the range.
  const int rating = list && list->songs() && item->row < list->songs()->size() ? list->rowRating(item->row) : 0;
  if (current) *current = rating;
  // The text is a copy that the caller frees. Either output pointer may be null when the caller
  // does not want that part.
  if (text) *text = list ? g_strdup(list->rowRatingText(item->row).c_str()) : nullptr;
}

static void qzv_song_stars_item_set_value(AtkValue* value, gdouble next) {
  auto* item = reinterpret_cast<QzvSongStarsItem*>(value);
  qzv::library::ui::SongListView* list = qzv::library::ui::listOfWidget(item->list);
  if (!list || !list->rowRatingEditable(item->row)) return;
  // Rounds to whole stars and then clamps: 3.6 becomes 4, 7 becomes 5 and -2 becomes 0. The
  // interface returns no result here, so a request for a row that cannot be edited just ends
  // above.
  const int rating = std::clamp(static_cast<int>(std::lround(next)), 0, 5);
  qzv_song_list_later(item->list, item->row, [rating](qzv::library::ui::SongListView& l, guint row) { l.rateRow(row, rating); });
}

// Action 0 is the tap; the row's hover actions follow in their order, then the colour mark's tap.
static gint qzv_song_row_item_get_n_actions(AtkAction* action) {
  auto* item = reinterpret_cast<QzvSongRowItem*>(action);
  qzv::library::ui::SongListView* list = qzv::library::ui::listOfWidget(item->list);
  return 1 + (list ? static_cast<gint>(list->accessibleActions(item->row).size()) : 0);
}

static const gchar* qzv_song_row_item_get_name(AtkAction* action, gint i) {
  // Answered before the list is looked up, so the first action has its name even on a defunct
  // item. The names are string literals, which lets the pointer stay valid after the call.
  if (i == 0) return "click";
  auto* item = reinterpret_cast<QzvSongRowItem*>(action);
  qzv::library::ui::SongListView* list = qzv::library::ui::listOfWidget(item->list);
  if (!list) return nullptr;
  const auto actions = list->accessibleActions(item->row);
  if (i < 1 || i > static_cast<gint>(actions.size())) return nullptr;
  // Action 0 is taken by the tap, so index i means entry i - 1: with two row actions, indices 1
  // and 2 are valid and 3 gives null.
  return qzv::library::ui::songRowActionName(actions[static_cast<std::size_t>(i - 1)]);
}

static const gchar* qzv_song_row_item_get_localized_name(AtkAction* action, gint i) {
  auto* item = reinterpret_cast<QzvSongRowItem*>(action);
  qzv::library::ui::SongListView* list = qzv::library::ui::listOfWidget(item->list);
  if (!list || i == 0) return qzv_song_row_item_get_name(action, i);
  const auto actions = list->accessibleActions(item->row);
  if (i < 1 || i > static_cast<gint>(actions.size())) return nullptr;
  // The label is a temporary string, but the interface returns a pointer that the caller does not
  // free. Interning keeps one copy for the life of the process, and the same label asked for again
  // yields the same copy.
  return g_intern_string(list->actionLabel(actions[static_cast<std::size_t>(i - 1)]).c_str());
}

static gboolean qzv_song_row_item_do_action(AtkAction* action, gint i) {
  auto* item = reinterpret_cast<QzvSongRowItem*>(action);
  qzv::library::ui::SongListView* list = qzv::library::ui::listOfWidget(item->list);
  if (!list || !list->songs() || item->row >= list->songs()->size()) return FALSE;
  if (i == 0) {
    qzv_song_list_later(item->list, item->row, [](qzv::library::ui::SongListView& l, guint row) { l.activateRow(row); });
    return TRUE;
  }
  const auto actions = list->accessibleActions(item->row);
  if (i < 1 || i > static_cast<gint>(actions.size())) return FALSE;
  // The action itself is taken along, not its index. A row's actions depend on modes and song
  // state, so the same index could mean another action by the time the idle step runs.
  const auto chosen = actions[static_cast<std::size_t>(i - 1)];
  qzv_song_list_later(item->list, item->row,
                      [chosen](qzv::library::ui::SongListView& l, guint row) { l.runRowAction(row, chosen); });
  return TRUE;
}

}  // extern "C"

namespace qzv::library::ui {

namespace {

// Icon names for the buttons at a row's right edge. The colour mark has none, since it is painted
// as a badge in the title line.
const char* actionIcon(SongRowAction action) {
  switch (action) {
    case SongRowAction::rename: return "document-edit-symbolic";
    case SongRowAction::addToLibrary: return "list-add-symbolic";
    case SongRowAction::archive: return "folder-symbolic";
    case SongRowAction::unarchive: return "folder-open-symbolic";
    case SongRowAction::moveToTrash: return "user-trash-symbolic";
    case SongRowAction::restore: return "edit-undo-symbolic";
    case SongRowAction::deleteForever: return "edit-delete-symbolic";
    case SongRowAction::savePendingEdits: return "document-save-symbolic";
    case SongRowAction::share: return "emblem-shared-symbolic";
    case SongRowAction::cycleColourMark: return "";
  }
  return "";
}
// Width of one action slot: a 14 pixel icon with 5 pixels on either side. drawRow paints by it and
// actionAt measures by it, so both must go on using the same value or taps land on the wrong icon.
constexpr double kActionWidth = 24;


// The separator goes in once there is text before it, so one part stands alone and two give "a •
// b". The drawn subtitle and the accessible name share this form.
std::string joinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += " \u2022 ";
    out += p;
  }
  return out;
}

// The keypad's navigation keys count as the main ones. Both cases of the letter are accepted
// because Shift and Caps Lock change the key value; whether Control is held is judged separately
// in handleKey.
SongListKey keyOf(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Down: case GDK_KEY_KP_Down: return SongListKey::arrowDown;
    case GDK_KEY_Up: case GDK_KEY_KP_Up: return SongListKey::arrowUp;
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: return SongListKey::pageDown;
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: return SongListKey::pageUp;
    case GDK_KEY_Home: case GDK_KEY_KP_Home: return SongListKey::home;
    case GDK_KEY_End: case GDK_KEY_KP_End: return SongListKey::end;
    case GDK_KEY_a: case GDK_KEY_A: return SongListKey::letterA;
    case GDK_KEY_Escape: return SongListKey::escape;
    default: return SongListKey::other;
  }
}

core::Argb withAlpha(core::Argb c, double alpha) {
  // Replaces the colour's own alpha instead of multiplying it. Alpha is expected between 0 and 1:
  // 0.22 gives 56, or 0x38, in the top byte. A larger value would spill out of the eight bits.
  return (static_cast<core::Argb>(std::lround(alpha * 255)) << 24) | (c & 0xFFFFFFu);
}

}  // namespace

// --- The drop hint -----------------------------------------------------------------------------

SongListDropHint::SongListDropHint() : Glib::ObjectBase("QzvSongListDropHint") {
  signal_realize().connect([this] { widgets::setAccessible(*this, text(), ATK_ROLE_LABEL); });
}

std::string SongListDropHint::text() const {
  return std::string(l10n::DiagramsNotesMessages(*widgets::catalogOf(*this)).dropToImport());
}

bool SongListDropHint::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const auto& theme = widgets::themeOf(*this);
  const core::Argb accent = widgets::themePrimaryColor(theme);
  // The border is 2 wide and centred on its path, so a path inset by 1 puts the stroke's outer
  // edge exactly on the widget's edge and nothing is cut off.
  widgets::roundedRectPath(cr, 1, 1, w - 2, h - 2, 8);
  widgets::setSourceColor(cr, withAlpha(accent, 0.12));
  // Keeps the path, so that the stroke below outlines the same rounded shape.
  cr->fill_preserve();
  widgets::setSourceColor(cr, withAlpha(accent, 1.0));
  cr->set_line_width(2);
  cr->stroke();
  widgets::TextContext ctx{.pango = get_pango_context()->gobj()};
  auto style = widgets::labelTextStyle(theme);
  style.color = withAlpha(accent, 1.0);
  auto layout = widgets::makeLayout(ctx, style, text());
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout.get(), &tw, &th);
  // Icon, gap and text are centred as one block. In a height of 200 with text 16 high, the block
  // is 60 high, the icon starts at 70 and the text at 70 + 36 + 8 = 114.
  const double top = (h - (36 + 8 + th)) / 2;
  widgets::paintSymbolicIcon(cr, "folder-download-symbolic", 36, (w - 36) / 2, top, accent);
  widgets::setSourceColor(cr, withAlpha(accent, 1.0));
  cr->move_to((w - tw) / 2, top + 36 + 8);
  pango_cairo_show_layout(cr->cobj(), layout.get());
  return true;
}

// --- The drawn rows ----------------------------------------------------------------------------

SongListView::SongListView(SongSelection& selection, SongListModes& modes, SongListViewHooks hooks)
    : Glib::ObjectBase("QzvSongListView"),
      selection_(selection),
      modes_(modes),
      hooks_(std::move(hooks)),
      adjustment_(Gtk::Adjustment::create(0, 0, 0, kSongRowExtent, kSongRowExtent * 8, 0)) {
  // The accessible type belongs to the widget class and not to an instance, so the first view sets
  // it and the static keeps later ones from repeating it. The named ObjectBase gives this view a
  // class of its own, so other drawing areas keep theirs.
  static bool accessibleTypeSet = [this] {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(gobj()), qzv_song_list_accessible_get_type());
    return true;
  }();
  (void)accessibleTypeSet;
  // A drawing area does not get these input events unless it asks for them. The leave event is
  // needed to end the hover, and both key events are needed for telling a held key from a new
  // press.
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::POINTER_MOTION_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::SCROLL_MASK |
             Gdk::SMOOTH_SCROLL_MASK | Gdk::KEY_PRESS_MASK | Gdk::KEY_RELEASE_MASK);
  set_can_focus(true);
  widgets::setFocusLabel(*this, widgets::focuslabels::kSongList);
  set_vexpand(true);
  set_hexpand(true);
  // Rows drag their song (or the selection) to set lists.
  drag_source_set({Gtk::TargetEntry(widgets::kSongDragTarget)}, Gdk::BUTTON1_MASK, Gdk::ACTION_COPY);
  // The adjustment holds the scroll position and is shared with the scrollbar, so dragging the bar
  // and the view's own scrolling both come through here. The rows in view change with it, hence
  // the word to assistive technology.
  watches_.push_back(adjustment_->signal_value_changed().connect([this] {
    queue_draw();
    notifyAccessibleRows();
  }));
  // Generic over its argument because the watched states have different types and their values are
  // read again while drawing.
  auto redraw = [this](const auto&) {
    queue_draw();
    notifyAccessibleRows();
  };
  watches_.push_back(selection_.watch(redraw));
  watches_.push_back(modes_.selectionMode.watch(redraw));
  watches_.push_back(modes_.selection.watch(redraw));
  watches_.push_back(modes_.editMode.watch(redraw));
}

SongListView::~SongListView() {
}

void SongListView::setSongs(std::shared_ptr<const FilteredSongs> songs) {
  songs_ = std::move(songs);
  // The hover and its fading predecessor are row numbers of the old list. Kept, they would light
  // up whichever song now stands at that position.
  hover_.reset();
  left_.reset();
  // Runs after the songs are replaced, since the range is computed from the new count. A null list
  // gives an upper end of 0 and so puts the scroll position back at the top.
  updateRange();
  queue_draw();
  notifyAccessibleRows();
}

void SongListView::updateRange() {
  const double page = std::max(0, get_allocated_height());
  const double upper = songs_ ? songs_->size() * kSongRowExtent : 0;
  // The old position is kept where it still fits and pulled back otherwise. With 10 rows and a
  // page 4 rows high the largest position is 6 rows, so a list scrolled to row 8 before it shrank
  // now starts at row 6.
  const double value = std::clamp(adjustment_->get_value(), 0.0, std::max(0.0, upper - page));
  // A page step is the page less one row, so one row of context stays in sight, and it is at least
  // one row in a very low view.
  adjustment_->configure(value, 0, upper, kSongRowExtent, std::max(kSongRowExtent, page - kSongRowExtent), page);
}

void SongListView::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::DrawingArea::on_size_allocate(allocation);
  // The page size comes from the allocated height, so the base class has to take the allocation in
  // first.
  updateRange();
  notifyAccessibleRows();
  if (hooks_.resized) hooks_.resized(allocation.get_height());
}

void SongListView::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = static_cast<int>(kSongRowExtent);
  // Asks for eight rows but accepts one. The range in the adjustment, not the widget's size,
  // carries the length of the list.
  natural = static_cast<int>(kSongRowExtent * 8);
}

std::optional<double> SongListView::viewportHeight() const {
  // GTK reports a size of 1 for a widget that has not been laid out, so such a height counts as
  // unknown. Callers choose their own fallback: rowsInView assumes eight rows, centredValue uses
  // zero.
  if (!get_realized() || get_allocated_height() <= 1) return std::nullopt;
  return static_cast<double>(get_allocated_height());
}

std::pair<std::size_t, std::size_t> SongListView::rowsInView() const {
  if (!songs_ || songs_->size() == 0) return {0, 0};
  const double top = adjustment_->get_value();
  const double height = viewportHeight().value_or(kSongRowExtent * 8);
  const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(top / kSongRowExtent)));
  // Rounding the start down and the end up includes rows that are partly cut. Scrolled by 2.5 rows
  // with a view 4 rows high, the range runs from 2 up to but not including 7. The clamps below
  // keep it inside the list.
  const auto last = static_cast<std::size_t>(std::ceil((top + height) / kSongRowExtent));
  return {std::min(first, songs_->size()), std::min(last, songs_->size())};
}

double SongListView::centredValue(std::size_t row) const {
  const double page = viewportHeight().value_or(0);
  // Puts the row's middle at the view's middle. For row 10 and a page of 4 rows this is 10 - 2 +
  // 0.5 = 8.5 rows, so the view spans 8.5 to 12.5 around the row's centre at 10.5. Near either end
  // of the list the clamp wins and the row sits off centre.
  const double target = row * kSongRowExtent - page / 2 + kSongRowExtent / 2;
  return std::clamp(target, 0.0, std::max(0.0, adjustment_->get_upper() - page));
}

void SongListView::centreRow(std::size_t row) { scroll_.jumpTo(centredValue(row)); }

// A row near the end cannot reach the top, as the list does not scroll past its last row. With 10
// rows and a page of 4, row 8 gives position 6 and appears third in view.
void SongListView::placeRowAtTop(std::size_t row) {
  const double page = viewportHeight().value_or(0);
  scroll_.jumpTo(std::clamp(row * kSongRowExtent, 0.0, std::max(0.0, adjustment_->get_upper() - page)));
}

void SongListView::revealRow(std::size_t row) {
  const auto page = viewportHeight();
  // Before the first layout there is no telling what is in view, so the position is set at once
  // without an animation.
  if (!page) {
    centreRow(row);
    return;
  }
  // A row that is wholly in view stays where it is, so choosing a song with the pointer does not
  // shift the list under it.
  if (!rowOutsideViewport(row)) return;
  const double top = row * kSongRowExtent - adjustment_->get_value();
  // A row more than a page beyond the view is jumped to, a nearer one is glided to. With a page of
  // 4 rows, a row 3 above the top glides and one 5 above jumps; below, the limit is a row whose
  // top is 8 rows from the view's top.
  if (top < -*page || top > 2 * *page) {
    centreRow(row);
    return;
  }
  // The scrollbar moves the adjustment directly, so the animation is first set to the position
  // shown now and starts from there.
  scroll_.jumpTo(adjustment_->get_value());
  scroll_.animateTo(centredValue(row), std::chrono::milliseconds(220), widgets::easeInOutCurve);
}

bool SongListView::rowOutsideViewport(std::size_t row) const {
  const auto height = viewportHeight();
  // With no known height the answer is that the row is not outside, so callers that scroll on true
  // leave the list alone until it has been laid out.
  if (!height) return false;
  const double top = row * kSongRowExtent - adjustment_->get_value();
  // A partly cut row counts as outside. The half pixel of tolerance keeps fractional scroll
  // positions from marking a row that fits as cut off.
  return top < -0.5 || top + kSongRowExtent > *height + 0.5;
}

std::optional<std::size_t> SongListView::rowAt(double y) const {
  if (!songs_) return std::nullopt;
  const double offset = y + adjustment_->get_value();
  // Checked before the conversion below, because turning a negative number into an unsigned index
  // is undefined in C++.
  if (offset < 0) return std::nullopt;
  const auto row = static_cast<std::size_t>(offset / kSongRowExtent);
  // The empty space under the last row of a short list belongs to no row.
  if (row >= songs_->size()) return std::nullopt;
  return row;
}

// What assistive technology reads for a row: the same facts that drawRow shows as texts, badges
// and icons, put into words and joined by commas. A missing or zero rating is left out here, while
// rowRatingText has wording for it.
std::string SongListView::rowName(std::size_t row) const {
  if (!songs_ || row >= songs_->size()) return {};
  const Song& song = (*songs_)[row];
  std::string name = song.title;
  const auto parts = songRowSubtitleParts(song);
  if (!parts.empty()) name += ", " + joinParts(parts);
  if (song.rating && *song.rating > 0)
    name += ", " + l10n::SongListMessages(*widgets::catalogOf(*this)).songListRowRating(static_cast<int>(*song.rating));
  if (hooks_.rowFacts) {
    const SongRowFacts facts = hooks_.rowFacts(song);
    const auto& catalog = *widgets::catalogOf(*this);
    if (facts.bandName) name += ", " + std::string(l10n::BandStartMessages(catalog).bandLabel()) + " " + *facts.bandName;
    const SongRowMarks marks = songRowMarks(facts);
    if (marks.colourMark) name += ", " + ui::workflowStatusText(catalog, facts.mark);
    if (marks.lock) name += ", " + std::string(l10n::BandStartMessages(catalog).readOnlyBandSong());
    if (facts.pendingEdits) name += ", " + std::string(l10n::AutosaveMessages(catalog).unsavedChangesTitle());
  }
  return name;
}

int SongListView::rowRating(std::size_t row) const {
  if (!songs_ || row >= songs_->size()) return 0;
  // A song without a rating counts as 0, and a stored value outside the scale is brought into 0 to
  // 5, which the accessible range and the star actions rely on.
  return std::clamp(static_cast<int>((*songs_)[row].rating.value_or(0)), 0, 5);
}

bool SongListView::rowRatingEditable(std::size_t row) const {
  // One gate for star taps, the star preview and the accessible slider. Selection mode wins over
  // edit mode, since a tap on a row then means picking it.
  return modes_.editMode.state() && !modes_.selectionMode.state() && songs_ && row < songs_->size();
}

std::string SongListView::ratingLabel() const {
  return std::string(l10n::MappingMessages(*widgets::catalogOf(*this)).ratingControlLabel());
}

std::string SongListView::rowRatingText(std::size_t row) const {
  const int rating = rowRating(row);
  const auto& catalog = *widgets::catalogOf(*this);
  return rating > 0 ? l10n::SongListMessages(catalog).songListRowRating(rating)
                    : std::string(l10n::ExportTrashMessages(catalog).noRating());
}

void SongListView::rateRow(std::size_t row, int chosen) {
  if (!songs_ || row >= songs_->size() || !hooks_.rate) return;
  // Passes the rating now shown beside the chosen one and changes nothing in the view itself. The
  // parameter runs from 0 to 5, so a star's index needs 1 added before it gets here.
  hooks_.rate((*songs_)[row].id, rowRating(row), chosen);
}

bool SongListView::rowCurrent(std::size_t row) const {
  // selectedId is optional, and an empty one equals no song id, so no row is current when nothing
  // is selected.
  return songs_ && row < songs_->size() && selection_.selectedId() == (*songs_)[row].id;
}

bool SongListView::rowCheckable(std::size_t row) const {
  // Songs that are not in the library cannot be picked; drawRow gives them the crossed circle.
  // This hook is called without a check for its presence, so the view has to be built with it.
  return modes_.selectionMode.state() && songs_ && row < songs_->size() && hooks_.inLibrary((*songs_)[row].id);
}

bool SongListView::rowChecked(std::size_t row) const {
  // An id that is still in the selection but whose song has left the library counts as unchecked.
  return rowCheckable(row) && modes_.selection.state().ids.contains((*songs_)[row].id);
}

void SongListView::notifyAccessibleRows() {
  AtkObject* acc = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
  // Tells clients that the children they have read are out of date. The items are not rebuilt here
  // but at the next count, so frequent scrolling costs little when nobody is listening.
  if (acc) g_signal_emit_by_name(acc, "visible-data-changed");
}

bool SongListView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double width = get_allocated_width();
  const auto [first, last] = rowsInView();
  const double top = adjustment_->get_value();
  // The tap areas of the colour marks are those of the latest drawing: cleared here, filled again
  // by drawRow. A row out of view or without a mark thus has no area left over from an earlier
  // frame.
  markSpans_.clear();
  for (std::size_t row = first; row < last; ++row) drawRow(cr, row, row * kSongRowExtent - top, width);
  return true;
}

void SongListView::drawRow(const Cairo::RefPtr<Cairo::Context>& cr, std::size_t row, double y, double width) {
  // No range check here: on_draw passes rows from rowsInView, which are inside the list.
  const Song& song = (*songs_)[row];
  const auto& theme = widgets::themeOf(*this);
  const bool selecting = modes_.selectionMode.state();
  const bool checked = rowChecked(row);
  const bool current = rowCurrent(row);
  const SongRowFacts facts = hooks_.rowFacts ? hooks_.rowFacts(song) : SongRowFacts{};
  const SongRowMarks marks = songRowMarks(facts);
  // Background: the selection highlight, else the hover colour, else a band song's tint.
  std::optional<core::Argb> background;
  if (checked || (current && !selecting)) {
    background = withAlpha(widgets::themePrimaryColor(theme), 0.22);
  } else if (marks.bandTint) {
    background = withAlpha(widgets::themePrimaryColor(theme), 0.06);
  }
  // The hover colour fades in over the row's own background.
  if (const double shown = hoverShown(row); shown > 0 && !(checked || (current && !selecting))) {
    // The fade scales the alpha, so halfway through the hover is drawn at 0.03 instead of 0.06.
    const auto hover = withAlpha(widgets::themeOnSurfaceColor(theme), 0.06 * shown);
    // Mixed into one colour instead of painted as a second layer, so that the ground used for the
    // text contrast below is the colour that ends up on screen.
    background = background ? core::compositeOver(hover, *background) : hover;
  }
  if (background) {
    widgets::setSourceColor(cr, *background);
    cr->rectangle(0, y, width, kSongRowExtent);
    cr->fill();
  }
  // The texts read on the row's own background (the selection's tint over the sidebar's panel)
  // as they do on the panel: mixed toward the foreground as far as that takes.
  const core::Argb ground = core::compositeOver(background.value_or(0), widgets::currentColorTheme(theme).panel);
  // Colours are adjusted against this row's actual ground, so the same muted colour can come out
  // differently on a selected row and on a plain one.
  const auto readable = [&](core::Argb c) {
    return settings::readableOn(c, widgets::themeOnSurfaceColor(theme), {ground}, settings::kTextContrastRatio);
  };
  const core::Argb mutedColour = readable(widgets::themeMutedTextColor(theme));
  double x = 10;
  if (selecting) {
    // The leading box: checked, empty, or crossed when the song cannot be selected.
    const bool selectable = hooks_.inLibrary(song.id);
    widgets::setSourceColor(cr, mutedColour);
    cr->set_line_width(1.5);
    if (selectable) {
      widgets::roundedRectPath(cr, x + 2, y + 20, 16, 16, 3);
      if (checked) {
        widgets::setSourceColor(cr, widgets::themePrimaryColor(theme));
        // The box is filled and outlined in the accent colour first; the stroke uses up the path,
        // which leaves it free for the tick that is built next.
        cr->fill_preserve();
        cr->stroke();
        widgets::setSourceColor(cr, widgets::accentColorOf(theme));
        cr->move_to(x + 5, y + 28);
        cr->line_to(x + 9, y + 32);
        cr->line_to(x + 15, y + 24);
      }
      // Serves both cases: for a checked song it draws the tick, for an unchecked one the box
      // outline whose path is still waiting from above.
      cr->stroke();
    } else {
      cr->arc(x + 10, y + 28, 8, 0, 2 * M_PI);
      cr->move_to(x + 4.5, y + 33.5);
      cr->line_to(x + 15.5, y + 22.5);
      cr->stroke();
    }
    // Moves the title, subtitle and stars to the right of the box. This shift happens in selection
    // mode, when the stars cannot be edited, so the star hit test does not have to account for it.
    x += 28;
  }
  // Above zero for the hovered row and for the row that is still fading out. Other rows skip
  // working out their actions altogether.
  const double actionsAlpha = actionsShown(row);
  const auto actions = actionsAlpha > 0 ? rowActions(row) : std::vector<SongRowAction>{};
  const double actionsWidth = kActionWidth * static_cast<double>(actions.size());
  // The texts give way while the actions show. In a row 300 wide with x at 10 and two actions this
  // is 300 - 10 - 4 - 48 = 238. The floor of 10 keeps a width that the layout can use in a very
  // narrow column.
  const double textWidth = std::max(10.0, width - x - 4 - actionsWidth);
  if (!actions.empty()) {
    double ax = width - 4 - actionsWidth;
    for (SongRowAction action : actions) {
      const bool destructive = action == SongRowAction::moveToTrash || action == SongRowAction::deleteForever;
      const core::Argb colour = destructive                                      ? 0xFFFF3B30
                                : action == SongRowAction::savePendingEdits ? widgets::themePrimaryColor(theme)
                                                                            : mutedColour;
      widgets::paintSymbolicIcon(cr, actionIcon(action), 14, ax + 5, y + (kSongRowExtent - 14) / 2,
                        withAlpha(colour, actionsAlpha));
      ax += kActionWidth;
    }
  }
  widgets::TextContext ctx{.pango = get_pango_context()->gobj()};
  auto titleStyle = widgets::labelTextStyle(theme);
  titleStyle.weight = 500;
  titleStyle.size = 14;
  auto title = widgets::makeLayout(ctx, titleStyle, song.title);
  int titleW = 0, titleH = 0;
  // Measured once without a width limit, since the height is needed for the line's middle, on
  // which the colour mark is placed before the title's final width is known.
  pango_layout_get_pixel_size(title.get(), &titleW, &titleH);
  const double lineMid = y + 5 + titleH / 2.0;
  // The title line: [mark] title [sheet label] [lock] [unsaved dot] [mark], the title cut to what
  // the others leave.
  constexpr double kMarkSize = 8, kLockSize = 12, kUnsavedSize = 7;
  auto drawMark = [&](double at) {
    ui::paintWorkflowStatusBadge(cr, at, lineMid - kMarkSize / 2, kMarkSize, facts.mark,
                                      mutedColour);
    // Remembers where the mark can be tapped, with 2 pixels of slack on both sides: a mark drawn
    // at 10 takes taps from 8 to 20. on_button_press_event reads this.
    markSpans_[row] = {at - 2, at + kMarkSize + 2};
  };
  double titleX = x;
  if (marks.colourMark && !facts.markAfterTitle) {
    drawMark(x);
    titleX += kMarkSize + 4;
  }
  const bool sheet = song.songContentKind == "sheet";
  widgets::LayoutPtr sheetLabel;
  int sheetW = 0, sheetH = 0;
  if (sheet) {
    auto labelStyle = widgets::smallBodyTextStyle(theme);
    labelStyle.weight = 600;
    sheetLabel = widgets::makeLayout(ctx, labelStyle, std::string(l10n::BandSongViewMessages(*widgets::catalogOf(*this)).sheetLabel()));
    pango_layout_get_pixel_size(sheetLabel.get(), &sheetW, &sheetH);
  }
  // The room to keep free behind the title, with the gaps included. A sheet label 30 wide, a lock
  // and an unsaved dot need 36 + 16 + 11 = 63. These amounts have to match the steps by which ex
  // advances below.
  const double after = (sheet ? sheetW + 6 : 0) + (marks.lock ? kLockSize + 4 : 0) + (marks.unsavedDot ? kUnsavedSize + 4 : 0) +
                       (marks.colourMark && facts.markAfterTitle ? kMarkSize + 4 : 0);
  const double titleWidth = std::max(10.0, textWidth - (titleX - x) - after);
  pango_layout_set_width(title.get(), static_cast<int>(titleWidth * PANGO_SCALE));
  pango_layout_set_ellipsize(title.get(), PANGO_ELLIPSIZE_END);
  // Measured again after the cut, because the label and the icons follow directly behind the text
  // as drawn and not at the end of the space reserved for it.
  pango_layout_get_pixel_size(title.get(), &titleW, &titleH);
  // The title in its label style's own colour (the theme's on-surface), above the softer subtitle.
  widgets::setSourceColor(cr, readable(widgets::themeOnSurfaceColor(theme)));
  cr->move_to(titleX, y + 5);
  pango_cairo_show_layout(cr->cobj(), title.get());
  // The right edge of what has been drawn so far on the title line. Each item is placed relative
  // to it and then moves it on, so an absent item leaves no gap.
  double ex = titleX + titleW;
  if (sheetLabel) {
    widgets::setSourceColor(cr, mutedColour);
    cr->move_to(ex + 6, y + 5 + (titleH - sheetH) / 2.0);
    pango_cairo_show_layout(cr->cobj(), sheetLabel.get());
    ex += 6 + sheetW;
  }
  if (marks.lock) {
    widgets::paintSymbolicIcon(cr, "changes-prevent-symbolic", static_cast<int>(kLockSize), ex + 4, lineMid - kLockSize / 2,
              mutedColour);
    ex += 4 + kLockSize;
  }
  if (marks.unsavedDot) {
    widgets::setSourceColor(cr, widgets::themePrimaryColor(theme));
    cr->rectangle(ex + 4, lineMid - kUnsavedSize / 2, kUnsavedSize, kUnsavedSize);
    cr->fill();
    ex += 4 + kUnsavedSize;
  }
  if (marks.colourMark && facts.markAfterTitle) drawMark(ex + 4);
  // The subtitle: artist, key and album; a band song's band after a group icon.
  const auto parts = songRowSubtitleParts(song);
  if (!parts.empty() || facts.bandName) {
    std::string line = joinParts(parts);
    // The line ends in a separator when a band follows, because the band's name is a layout of its
    // own behind an icon.
    if (facts.bandName && !parts.empty()) line += " \u2022 ";
    auto subtitle = widgets::makeLayout(ctx, widgets::smallBodyTextStyle(theme), line);
    pango_layout_set_width(subtitle.get(), static_cast<int>(textWidth * PANGO_SCALE));
    pango_layout_set_ellipsize(subtitle.get(), PANGO_ELLIPSIZE_END);
    widgets::setSourceColor(cr, mutedColour);
    cr->move_to(x, y + 24);
    pango_cairo_show_layout(cr->cobj(), subtitle.get());
    if (facts.bandName) {
      int sw = 0, sh = 0;
      pango_layout_get_pixel_size(subtitle.get(), &sw, &sh);
      // The icon takes 12 and the gap after it 4. With a text width of 238 and a subtitle 100
      // wide, 122 remain for the band's name. With 12 or less the icon and the name are both left
      // out.
      const double room = textWidth - sw - 16;
      if (room > 12) {
        widgets::paintSymbolicIcon(cr, "system-users-symbolic", 12, x + sw, y + 24 + (sh - 12) / 2.0, mutedColour);
        auto band = widgets::makeLayout(ctx, widgets::smallBodyTextStyle(theme), *facts.bandName);
        pango_layout_set_width(band.get(), static_cast<int>(room * PANGO_SCALE));
        pango_layout_set_ellipsize(band.get(), PANGO_ELLIPSIZE_END);
        widgets::setSourceColor(cr, mutedColour);
        cr->move_to(x + sw + 16, y + 24);
        pango_cairo_show_layout(cr->cobj(), band.get());
      }
    }
  }
  // The stars: editable in edit mode, else dimmed.
  const bool editable = modes_.editMode.state() && !selecting;
  // The star under the pointer previews the rating in the hovered row; elsewhere -1 stands for no
  // preview.
  const int hover = editable && hover_ == row ? hoverStar_ : -1;
  // The stars are collected in a group and faded as one picture, so overlapping strokes and fills
  // do not show through one another. The push here and the pop below depend on the same condition
  // and must stay paired.
  if (!editable) cr->push_group();
  drawRatingStars(cr, x, y + kStarsTop, kStarSize, filledStars(static_cast<int>(song.rating.value_or(0)), hover),
                  widgets::themeMutedForeground(theme));
  if (!editable) {
    cr->pop_group_to_source();
    cr->paint_with_alpha(0.85);
  }
}

// Fixed, untranslated names that serve as the accessible actions' identifiers, and as the label
// when no label hook is given. Being literals, they can be returned through a C interface without
// copying.
const char* songRowActionName(SongRowAction action) {
  switch (action) {
    case SongRowAction::rename: return "rename";
    case SongRowAction::addToLibrary: return "add to library";
    case SongRowAction::archive: return "archive";
    case SongRowAction::unarchive: return "unarchive";
    case SongRowAction::moveToTrash: return "move to trash";
    case SongRowAction::restore: return "restore";
    case SongRowAction::deleteForever: return "delete forever";
    case SongRowAction::savePendingEdits: return "save changes";
    case SongRowAction::share: return "share";
    case SongRowAction::cycleColourMark: return "colour mark";
  }
  return "";
}


std::vector<SongRowAction> SongListView::rowActions(std::size_t row) const {
  // Without the facts hook there is nothing to decide by, so the row offers no actions.
  if (!songs_ || row >= songs_->size() || !hooks_.rowFacts) return {};
  return songRowActions(hooks_.rowFacts((*songs_)[row]));
}

// The drawn actions come first in their order and the colour mark is appended, so the indices of
// the others do not depend on it. The tap handler also uses this list to learn whether the mark
// can be cycled.
std::vector<SongRowAction> SongListView::accessibleActions(std::size_t row) const {
  auto actions = rowActions(row);
  if (songs_ && row < songs_->size() && hooks_.rowFacts && songRowMarks(hooks_.rowFacts((*songs_)[row])).colourMarkTappable)
    actions.push_back(SongRowAction::cycleColourMark);
  return actions;
}

std::string SongListView::actionLabel(SongRowAction action) const {
  return hooks_.actionLabel ? hooks_.actionLabel(action) : songRowActionName(action);
}

void SongListView::runRowAction(std::size_t row, SongRowAction action) {
  if (songs_ && row < songs_->size() && hooks_.action) hooks_.action((*songs_)[row], action);
}

std::optional<SongRowAction> SongListView::actionAt(std::size_t row, double x) const {
  // The actions show while the pointer is over the row.
  if (hover_ != row) return std::nullopt;
  const auto actions = rowActions(row);
  // The same arithmetic as in drawRow. In a view 300 wide with two actions the icons start at 248,
  // so x = 275 falls into slot 1, the second action. In the right margin, x = 297 gives slot 2,
  // which is past the end and yields nothing.
  const double left = get_allocated_width() - 4 - kActionWidth * static_cast<double>(actions.size());
  if (x < left) return std::nullopt;
  const auto i = static_cast<std::size_t>((x - left) / kActionWidth);
  return i < actions.size() ? std::optional(actions[i]) : std::nullopt;
}

int SongListView::starAt(std::size_t row, double x, double y) const {
  // Returns a star's index from 0 to 4, or -1 for none, which includes rows whose rating cannot be
  // edited now.
  if (!rowRatingEditable(row)) return -1;
  const double top = row * kSongRowExtent - adjustment_->get_value() + kStarsTop;
  if (y < top - 2 || y > top + kStarSize + 2) return -1;
  // Rounding down matters left of the stars: a plain conversion would turn -0.4 into 0 and hit the
  // first star, while floor gives -1. One slot is a star plus a gap of 1.
  const int i = static_cast<int>(std::floor((x - kStarsLeft) / (kStarSize + 1)));
  return i >= 0 && i < 5 ? i : -1;
}

Gdk::Rectangle SongListView::rowArea(std::size_t row) const {
  const double top = row * kSongRowExtent - adjustment_->get_value();
  // Measured from the top of the widget, so a row that is partly scrolled off has a negative
  // position.
  return Gdk::Rectangle(0, static_cast<int>(std::lround(top)), get_allocated_width(), static_cast<int>(kSongRowExtent));
}

Gdk::Rectangle SongListView::rowStarsArea(std::size_t row) const {
  const double top = row * kSongRowExtent - adjustment_->get_value() + kStarsTop;
  // Starts at the position used for rows without a selection box, and covers five stars with the
  // gap after each.
  return Gdk::Rectangle(static_cast<int>(kStarsLeft), static_cast<int>(std::lround(top)),
                        static_cast<int>(5 * (kStarSize + 1)), static_cast<int>(kStarSize));
}

std::string SongListView::dragPayload(std::size_t row) const {
  if (!songs_ || row >= songs_->size()) return {};
  // The hook can widen the drag from this row to the whole selection; without it the row's own
  // song is dragged.
  const auto ids = hooks_.dragIds ? hooks_.dragIds(row) : std::vector<std::string>{(*songs_)[row].id};
  return widgets::encodeDragData(widgets::SongDragData{ids});
}

void SongListView::on_drag_begin(const Glib::RefPtr<Gdk::DragContext>& context) {
  Gtk::DrawingArea::on_drag_begin(context);
  // Uses the row that was pressed, not the one under the pointer: a drag begins after the pointer
  // has moved some way and may by then be over a neighbour.
  const auto ids = pressRow_ && hooks_.dragIds ? hooks_.dragIds(*pressRow_) : std::vector<std::string>{};
  context->set_icon_name(ids.size() > 1 ? "edit-copy-symbolic" : "audio-x-generic-symbolic", 0, 0);
}

void SongListView::on_drag_data_get(const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
  if (!pressRow_) return;
  const std::string payload = dragPayload(*pressRow_);
  // The 8 says that the data is a series of bytes. An empty payload, from a row that no longer
  // exists, sets nothing.
  if (!payload.empty()) data.set(widgets::kSongDragTarget, 8, reinterpret_cast<const guint8*>(payload.data()),
                                 static_cast<int>(payload.size()));
}

bool SongListView::on_button_press_event(GdkEventButton* event) {
  if (!has_focus()) grab_focus();
  // Kept beyond this event, since the drag handlers run later and need the row where the press
  // began.
  pressRow_ = rowAt(event->y);
  // GTK sends the plain second press before this event, so a double click has already gone through
  // the single tap path twice when it arrives here.
  if (event->type == GDK_2BUTTON_PRESS && event->button == 1) {
    if (const auto row = rowAt(event->y); row && hooks_.doubleTap) hooks_.doubleTap(*row);
    return true;
  }
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return true;
  if (const auto row = rowAt(event->y)) {
    // The hit tests run from the smallest target to the largest: stars, colour mark, action icons,
    // and the row itself as what remains. A target placed after the row's tap would not be
    // reached.
    if (const int star = starAt(*row, event->x, event->y); star >= 0) {
      rateRow(*row, star + 1);
      return true;
    }
    // The colour mark, where a tap cycles it (edit mode).
    const double rowTop = *row * kSongRowExtent - adjustment_->get_value();
    // The span comes from the latest drawing and holds x positions alone, so the vertical limit is
    // added here: the mark counts in the row's upper 24 pixels, above the subtitle.
    if (const auto span = markSpans_.find(*row); span != markSpans_.end() && event->x >= span->second.first &&
                                                 event->x <= span->second.second && event->y < rowTop + 24) {
      const auto actions = accessibleActions(*row);
      // A mark is drawn in more situations than it can be tapped in. Where cycling is not offered
      // the press goes on to the tests below and works as a tap on the row.
      if (std::find(actions.begin(), actions.end(), SongRowAction::cycleColourMark) != actions.end()) {
        runRowAction(*row, SongRowAction::cycleColourMark);
        return true;
      }
    }
    if (const auto action = actionAt(*row, event->x)) {
      runRowAction(*row, *action);
      return true;
    }
    hooks_.tap(*row, (event->state & GDK_SHIFT_MASK) != 0);
  }
  return true;
}

bool SongListView::on_scroll_event(GdkEventScroll* event) {
  double dy = 0;
  // Touchpads and fine wheels report fractions of a step, and one full unit moves one row. A
  // classic wheel click moves three. A sideways scroll leaves the distance at 0, which keeps the
  // position.
  if (event->direction == GDK_SCROLL_SMOOTH) {
    dy = event->delta_y * kSongRowExtent;
  } else if (event->direction == GDK_SCROLL_DOWN) {
    dy = kSongRowExtent * 3;
  } else if (event->direction == GDK_SCROLL_UP) {
    dy = -kSongRowExtent * 3;
  }
  const double page = adjustment_->get_page_size();
  // The wheel takes over from a reveal under way.
  scroll_.jumpTo(std::clamp(adjustment_->get_value() + dy, 0.0, std::max(0.0, adjustment_->get_upper() - page)));
  return true;
}

void SongListView::hoverRow(std::optional<std::size_t> row) {
  if (row == hover_) return;
  // The row left fades out from where its fade had come; the new one fades in from nothing.
  if (hover_) {
    // One fading row is remembered at a time. When the pointer crosses rows quickly, the one left
    // before this loses the rest of its fade at once.
    left_ = hover_;
    // Takes over the strength reached so far: a row left when its hover was at half fades from 0.5
    // to 0 and does not flash up to full first. The action icons do the same on their own,
    // slightly slower clock.
    hoverOut_.jumpTo(hoverIn_.value());
    actionsOut_.jumpTo(actionsIn_.value());
    hoverOut_.animateTo(0, std::chrono::milliseconds(80), widgets::linearCurve);
    actionsOut_.animateTo(0, std::chrono::milliseconds(100), widgets::linearCurve);
  }
  hover_ = row;
  hoverIn_.jumpTo(0);
  actionsIn_.jumpTo(0);
  if (row) {
    hoverIn_.animateTo(1, std::chrono::milliseconds(80), widgets::linearCurve);
    actionsIn_.animateTo(1, std::chrono::milliseconds(100), widgets::linearCurve);
  }
  queue_draw();
}

double SongListView::hoverShown(std::size_t row) const {
  // The hovered row is asked first, so a row that the pointer leaves and returns to uses the new
  // fade-in even though it is still remembered as the one left.
  if (hover_ == row) return hoverIn_.value();
  return left_ == row ? hoverOut_.value() : 0.0;
}

double SongListView::actionsShown(std::size_t row) const {
  if (hover_ == row) return actionsIn_.value();
  return left_ == row ? actionsOut_.value() : 0.0;
}

bool SongListView::on_motion_notify_event(GdkEventMotion* event) {
  const auto row = rowAt(event->y);
  const int star = row ? starAt(*row, event->x, event->y) : -1;
  if (row != hover_ || star != hoverStar_) {
    // Set before the redraw, as drawRow reads it for the star preview.
    hoverStar_ = star;
    hoverRow(row);
    // Needed for a move between stars of the same row, where hoverRow returns early and asks for
    // no redraw.
    queue_draw();
  }
  return false;
}

bool SongListView::on_leave_notify_event(GdkEventCrossing*) {
  hoverRow(std::nullopt);
  return false;
}

bool SongListView::on_key_press_event(GdkEventKey* event) {
  if (hooks_.key && hooks_.key(event)) return true;
  return Gtk::DrawingArea::on_key_press_event(event);
}

// Releases go through the same hook as presses, because handleKey clears its record of the held
// key on them. Without that, a second separate press of the key would look like auto-repeat.
bool SongListView::on_key_release_event(GdkEventKey* event) {
  if (hooks_.key && hooks_.key(event)) return true;
  return Gtk::DrawingArea::on_key_release_event(event);
}

// --- The column --------------------------------------------------------------------------------


SongListPane::SongListPane(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      services_(services),
      filters_(services_.get<LibraryFilters>()),
      list_(services_.get<LibraryLists>().list(SongListScope::library)),
      selection_(services_.get<SongSelection>()),
      watchers_(services_.get<SongWatchers>()),
      modes_(services_.get<SongListModes>()),
      view_(selection_, modes_,
            SongListViewHooks{[this](const std::string& id) { return watchers_.liveSongIds().state().contains(id); },
                              [this](std::size_t row, bool shift) { tap(row, shift); },
                              [this](GdkEventKey* e) { return handleKey(e); },
                              [this](const std::string& id, int current, int chosen) { rate(id, current, chosen); },
                              [this](const Song& song) { return rowFacts(song); },
                              [this](SongRowAction action) { return actionLabel(action); },
                              [this](const Song& song, SongRowAction action) { runAction(song, action); },
                              [this](std::size_t row) { startRename(row); },
                              [this](double height) { viewportResized(height); },
                              [this](std::size_t row) { return dragIds(row); }}),
      scrollbar_(view_.adjustment(), Gtk::ORIENTATION_VERTICAL),
      messageBox_(Gtk::ORIENTATION_VERTICAL, 8) {
  set_name("manual.songList");
  listBox_.pack_start(view_, true, true);
  listBox_.pack_start(scrollbar_, false, false);
  message_.set_line_wrap(true);
  message_.set_justify(Gtk::JUSTIFY_CENTER);
  message_.get_style_context()->add_class("qzv-muted");
  messageBox_.set_valign(Gtk::ALIGN_CENTER);
  messageBox_.set_margin_start(16);
  messageBox_.set_margin_end(16);
  messageBox_.pack_start(messageChecklist_, false, false);
  messageBox_.pack_start(message_, false, false);
  // The in-place title field lies over the row being renamed.
  listOverlay_.add(listBox_);
  renameEntry_.set_halign(Gtk::ALIGN_START);
  renameEntry_.set_valign(Gtk::ALIGN_START);
  // Keeps show_all from revealing the field; followRenameTarget decides when it shows.
  renameEntry_.set_no_show_all(true);
  widgets::setAccessible(renameEntry_, std::string(l10n::SongActionsMessages(*widgets::catalogOf(*this)).renameSongTitle()));
  renameEntry_.signal_activate().connect([this] { commitRename(); });
  // Leaving the field saves, just as Enter does. Both can happen for one edit, and commitRename
  // ignores the second. Returning false lets the entry finish its own focus handling.
  renameEntry_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    commitRename();
    return false;
  });
  listOverlay_.add_overlay(renameEntry_);
  // The field lies in an overlay and does not scroll with the rows, so it is moved after them.
  watches_.push_back(view_.adjustment()->signal_value_changed().connect([this] { placeRenameEntry(); }));
  watches_.push_back(modes_.renameTarget.watch([this](const auto&) { followRenameTarget(); }));
  stack_.add(listOverlay_, "list");
  messageScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  messageScroller_.add(messageBox_);
  stack_.add(messageScroller_, "message");
  // The three page names are compared as text in message and showState and chosen in showPage, so
  // a renamed page has to be changed in those places too.
  stack_.add(emptyLibrary_, "empty");
  pack_start(*Gtk::make_managed<ActiveTagFilterBar>(services_, SongListScope::library), false, false);
  pack_start(*Gtk::make_managed<SongListToolbar>(services_), false, false);
  pack_start(*Gtk::make_managed<LibraryViewBanner>(services_), false, false);
  pack_start(*Gtk::make_managed<SelectionActionBar>(services_), false, false);
  // Files dropped anywhere on the column are imported.
  dropOverlay_.add(stack_);
  dropOverlay_.add_overlay(dropHint_);
  // Lets the pointer through to the column below while the hint is up.
  dropOverlay_.set_overlay_pass_through(dropHint_, true);
  dropHint_.set_no_show_all(true);
  pack_start(dropOverlay_, true, true);
  {
    // With the full set of defaults GTK answers the drag, asks for the data on a drop and finishes
    // the drag itself, so the handlers below merely steer the hint and read the addresses.
    dropOverlay_.drag_dest_set({Gtk::TargetEntry("text/uri-list")}, Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_COPY);
    dropOverlay_.signal_drag_motion().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, int, int, guint) {
          setDraggingOver(true);
          return false;
        },
        false);
    dropOverlay_.signal_drag_leave().connect([this](const Glib::RefPtr<Gdk::DragContext>&, guint) { setDraggingOver(false); });
    dropOverlay_.signal_drag_data_received().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, int, int, const Gtk::SelectionData& data, guint, guint) {
          std::vector<std::string> uris;
          for (const auto& u : data.get_uris()) uris.push_back(u.raw());
          dropUris(uris);
        });
  }
  widgets::setAccessible(view_, std::string(l10n::SongListMessages(*widgets::catalogOf(*this)).songListAccessibleName()),
                         ATK_ROLE_LIST);

  // The selected song and its row as they were when the column was made.
  initialSelectedId_ = selection_.selectedId();
  // This snapshot lets trackSelection tell a song that was already selected when the column opened
  // from one chosen later. Without it, opening the column with filters that hide the selected song
  // would clear those filters.
  if (initialSelectedId_) {
    if (const auto songs = watchers_.libraryWithBandCopies().state()) {
      for (const Song& s : *songs)
        if (s.id == *initialSelectedId_) initialSelectedSignature_ = songRowSignature(s);
    }
  }
  watches_.push_back(list_.watch(sigc::hide(sigc::mem_fun(*this, &SongListPane::showState))));
  watches_.push_back(selection_.watch([this](const auto&) { showState(); }));
  watches_.push_back(filters_.trashView().watch([this](const auto&) { showState(); }));
  watches_.push_back(watchers_.libraryWithBandCopies().watch([this](const auto&) { showState(); }));
  // What the rows' title lines show besides the title.
  auto redrawRows = [this](const auto&) {
    view_.queue_draw();
    view_.notifyAccessibleRows();
  };
  watches_.push_back(services_.get<core::Seams>().get<SongListEdits>().unsavedSongIds().watch(redrawRows));
  watches_.push_back(pendingMarks_.watch(redrawRows));
  watches_.push_back(watchers_.songBandIds().watch(redrawRows));
  watches_.push_back(services_
                         .get<settings::PersistedFlags>()
                         .flag(settings::flagkeys::kWorkflowStatusEnabled)
                         .watch(redrawRows));
  watches_.push_back(services_.get<settings::PreferencesNotifier>().watch(
      &settings::AppPreferences::workflowStatusAfterTitle, [this](const settings::AppPreferences&) { view_.queue_draw(); }));
  // Leaving the archived view selects the song the archive action left pending.
  watches_.push_back(filters_.filters(SongListScope::library).archivedView.watch([this](const bool& on) {
    if (!on) services_.get<SongActionsController>().leaveArchiveView();
  }));
  // A new search text moves the list to its top while the user types.
  watches_.push_back(filters_.filters(SongListScope::library).searchText.watch(
      [this, last = std::string()](const std::string& text) mutable {
        // Compared after trimming, so a space typed at the end does not move the list. An emptied
        // field does not move it either, but is remembered, so typing the same text again counts
        // as new.
        std::string next = chordpro::trim(text);
        if (!next.empty() && next != last) view_.placeRowAtTop(0);
        last = std::move(next);
      }));
  watches_.push_back(modes_.selectionMode.watch([this](const bool& on) {
    // Keys reach handleKey through the view, so it needs the focus for selection mode to be worked
    // from the keyboard.
    if (on && !view_.has_focus()) view_.grab_focus();
  }));
  // Comes before showState, because a GTK stack switches to a page only when that page's widget is
  // itself visible.
  show_all_children();
  showState();
}

SongListPane::~SongListPane() {
  // The checklist goes back above the list before the card that holds it goes.
  holdChecklist(nullptr);
}

void SongListPane::followSearchField(Gtk::Entry& field) {
  // Drops the watches on an earlier field, so calling this again replaces them. The new ones keep
  // a plain reference to the field, which therefore has to outlive them or be replaced first.
  searchFieldFollows_.clear();
  // While the songs section is shown the field shows the songs' search text, also one typed
  // elsewhere (the set-list song picker shares it unless filters are kept per tab): the list is
  // never filtered by a text the field does not show. What is typed reaches the songs' search
  // through the field's owner (the home screen).
  const auto showSearch = [this, &field] {
    if (services_.get<settings::MainTabHolder>().state().tab != settings::TabType::songs) return;
    const std::string text = filters_.filters(SongListScope::library).searchText.state();
    // Writing the text only when it differs avoids moving the cursor while the user types, and
    // keeps the field's change signal and this watch from setting each other off.
    if (field.get_text().raw() != text) field.set_text(text);
  };
  searchFieldFollows_.push_back(filters_.filters(SongListScope::library).searchText.watch([showSearch](const auto&) { showSearch(); }));
  searchFieldFollows_.push_back(services_.get<settings::MainTabHolder>().watch([showSearch](const auto&) { showSearch(); }));
}

std::string SongListPane::message() const {
  const auto page = stack_.get_visible_child_name();
  if (page == "empty") return emptyLibrary_.title();
  return page == "message" ? message_.get_text().raw() : std::string();
}

// The ids of the whole filtered list in display order, including rows scrolled out of view. Range
// selection, key navigation and drags all work on this order.
std::vector<std::string> SongListPane::visibleIds() const {
  std::vector<std::string> ids;
  if (const auto* songs = view_.songs()) {
    ids.reserve(songs->size());
    for (const Song* s : songs->songs) ids.push_back(s->id);
  }
  return ids;
}

void SongListPane::showState() {
  // The page has to be settled first, since the checklist goes into the box that belongs to the
  // page now shown.
  showPage();
  const auto page = stack_.get_visible_child_name();
  holdChecklist(page == "empty" ? &emptyLibrary_.checklistPlace() : page == "message" ? &messageChecklist_ : nullptr);
}

void SongListPane::holdChecklist(Gtk::Box* where) {
  auto& place = services_.get<EmptyLibraryDemoSongs>();
  // The place is shared with other parts of the window. The pane may take it over, but it gives
  // back only what it holds itself.
  const bool ours = place.checklistPlace == &emptyLibrary_.checklistPlace() || place.checklistPlace == &messageChecklist_;
  if (where == place.checklistPlace && place.checklistInMainArea.state() == (where != nullptr)) return;
  // Someone else holds the checklist, so leaving a message page here must not take it away from
  // them.
  if (!where && !ours) return;
  // From one of the pane's places to the other: the flag tells the slot again.
  if (where && ours) place.checklistInMainArea.set(false);
  // The place is set before the flag, so that whoever reacts to the flag already finds the new
  // box.
  place.checklistPlace = where;
  place.checklistInMainArea.set(where != nullptr);
}

void SongListPane::showPage() {
  const auto state = list_.state().state();
  if (!state.songs) {
    // Loading, or failed, without data: nothing. A failed list keeps its last songs.
    view_.setSongs(nullptr);
    stack_.set_visible_child("list");
    return;
  }
  // Compared by object: an unchanged list is not set again, which would drop the hover and its
  // fade on unrelated state changes.
  if (view_.songs() != state.songs.get()) view_.setSongs(state.songs);
  // Runs before the test for an empty list, because a filter that leaves no rows at all may also
  // be hiding the selected song, and that is noticed in here.
  trackSelection(*state.songs);
  if (state.songs->size() > 0) {
    stack_.set_visible_child("list");
    return;
  }
  auto catalog = widgets::catalogOf(*this);
  l10n::SongListMessages m(*catalog);
  std::string text;
  const auto library = watchers_.libraryWithBandCopies().state();
  // Archived songs do not count, so a library with nothing but archived songs is treated as empty.
  // A library that has not loaded yet is not empty but unknown, and then the message stays blank.
  const bool libraryEmpty = library && std::none_of(library->begin(), library->end(), [](const Song& s) { return !s.archivedAt; });
  // The order sets the precedence: an empty trash or archive says so even when the library has no
  // songs either. The message about no matches is left for a library that does have songs.
  if (filters_.trashView().state()) {
    text = m.songListTrashEmpty();
  } else if (filters_.filters(SongListScope::library).archivedView.state()) {
    text = l10n::SongDetailsMessages(*catalog).noArchivedSongs();
  } else if (libraryEmpty) {
    emptyLibrary_.refresh();
    stack_.set_visible_child("empty");
    return;
  } else if (library) {
    text = m.songListNoMatch();
  }
  message_.set_text(text);
  stack_.set_visible_child("message");
}

EmptyLibraryPlaceholder::EmptyLibraryPlaceholder(core::Container& services)
    : services_(services) {
  set_name("emptyLibraryPlaceholder");
  set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  card_.get_style_context()->add_class("qzv-card");
  card_.set_valign(Gtk::ALIGN_CENTER);
  card_.set_border_width(16);
  icon_.set_from_icon_name("folder-music-symbolic", Gtk::ICON_SIZE_DIALOG);
  icon_.set_pixel_size(48);
  title_.set_line_wrap(true);
  title_.set_justify(Gtk::JUSTIFY_CENTER);
  text_.set_line_wrap(true);
  text_.set_justify(Gtk::JUSTIFY_CENTER);
  text_.get_style_context()->add_class("qzv-muted");
  // The ways in: importing is the main one; a new song is a plain text button.
  import_.get_style_context()->add_class("suggested-action");
  importIcon_.set_from_icon_name("folder-download-symbolic", Gtk::ICON_SIZE_BUTTON);
  import_.set_image(importIcon_);
  import_.set_always_show_image(true);
  import_.signal_clicked().connect([this] {
    services_.get<core::Seams>().get<SongListImportExport>().importSongs();
  });
  newSong_.set_relief(Gtk::RELIEF_NONE);
  newSongIcon_.set_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
  newSong_.set_image(newSongIcon_);
  newSong_.set_always_show_image(true);
  newSong_.signal_clicked().connect([] { commands::commandRegistry().perform(commands::CommandId::newSong); });
  buttons_.pack_start(import_, false, false);
  buttons_.pack_start(newSong_, false, false);
  auto& demos = services_.get<EmptyLibraryDemoSongs>();
  // Without a download function there is no button and the watch below stays unconnected; relabel
  // uses that to know whether there is a demo label to update.
  if (demos.download) {
    demo_.set_name("emptyLibraryDemoSongs");
    demo_.set_relief(Gtk::RELIEF_NONE);
    demoIcon_.set_from_icon_name("folder-music-symbolic", Gtk::ICON_SIZE_BUTTON);
    demoFace_.set_halign(Gtk::ALIGN_CENTER);
    demoFace_.pack_start(demoIcon_, false, false);
    demoLabel_.set_line_wrap(true);
    demoLabel_.set_justify(Gtk::JUSTIFY_CENTER);
    demoFace_.pack_start(demoLabel_, false, false);
    demo_.add(demoFace_);
    demo_.signal_clicked().connect([this] {
      auto& d = services_.get<EmptyLibraryDemoSongs>();
      // Looked up again at the click, since the service's state may have changed after the card
      // was built, and a second download is not started while one runs.
      if (d.download && !d.running.state()) d.download(*this);
    });
    buttons_.pack_start(demo_, false, false);
    demoRunning_ = demos.running.watch([this](const bool& running) { showDemoState(running); });
  }
  card_.pack_start(icon_, false, false);
  card_.pack_start(title_, false, false);
  card_.pack_start(text_, false, false);
  card_.pack_start(checklistPlace_, false, false);
  card_.pack_start(buttons_, false, false);
  add(card_);
  show_all_children();
  // What shows is decided here, not by a show_all of the column.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&icon_, &import_, &importIcon_, &newSongIcon_}) w->set_no_show_all(true);
  // Starts in the full form so that the first layout can measure its height. The icons are
  // excluded from show_all just above, so this call is what settles their visibility.
  setForm(false, false);
  relabel();
  widgets::followLanguage(*this, [this] { relabel(); });
}

void EmptyLibraryPlaceholder::relabel() {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::SongListMessages m(catalog);
  widgets::setBoldText(title_, std::string(m.songListEmptyLibraryTitle()));
  text_.set_text(std::string(m.songListEmptyLibraryHint()));
  import_.set_label(std::string(l10n::SharingMessages(catalog).importSongsMenuItem()));
  newSong_.set_label(std::string(l10n::CommonMessages(catalog).newSongAction()));
  // The label depends on the download's state as well as on the language, so it is rebuilt from
  // both.
  if (demoRunning_.connected()) showDemoState(services_.get<EmptyLibraryDemoSongs>().running.state());
}

EmptyLibraryPlaceholder::~EmptyLibraryPlaceholder() {
  // The idle callback and the watch both refer to this object, so they are cut off before its
  // members go.
  relayout_.disconnect();
  demoRunning_.disconnect();
}

void EmptyLibraryPlaceholder::showDemoState(bool running) {
  const auto& catalog = *widgets::catalogOf(*this);
  const std::string label(running ? l10n::BandStartMessages(catalog).downloadingDemoSongs()
                                  : l10n::FirstStepsMessages(catalog).emptyLibraryDownloadDemos());
  demoLabel_.set_text(label);
  demo_.set_sensitive(!running);
  // Called on language changes as well as on state changes, so it can run several times in the
  // same state: the ring is made just once and removed just once.
  if (running && !demoRing_) {
    demoRing_ = std::make_unique<widgets::ProgressRing>(16);
    demoFace_.pack_start(*demoRing_, false, false);
    // Puts the ring at the front, in the place of the icon that is hidden while the download runs.
    demoFace_.reorder_child(*demoRing_, 0);
  } else if (!running && demoRing_) {
    // Taken out of the box before it is destroyed, so that the container is not left to deal with
    // a vanishing child.
    demoFace_.remove(*demoRing_);
    demoRing_.reset();
  }
  demoIcon_.set_visible(!running);
  if (demoRing_) demoRing_->show();
  widgets::setAccessible(demo_, label, ATK_ROLE_PUSH_BUTTON);
}

void EmptyLibraryPlaceholder::refresh() {
  import_.set_visible(true);
}

void EmptyLibraryPlaceholder::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::ScrolledWindow::on_size_allocate(allocation);
  const bool compact = allocation.get_width() < 200;
  // The full form's height is read while it is shown (the low form is shorter, and would take the
  // full form back as soon as it fitted).
  if (!low_) {
    int least = 0, natural = 0;
    card_.get_preferred_height_for_width(allocation.get_width(), least, natural);
    fullHeight_ = natural;
  }
  // Compared with the height remembered from the full form. If that was 300, a height of 280
  // switches to the low form, and the full one returns at 300, not already when the shorter form
  // happens to fit. This keeps the two from alternating.
  const bool low = allocation.get_height() < fullHeight_;
  // The new form is set up after this layout, not inside it.
  if ((compact != compact_ || low != low_) && !relayout_.connected())
    relayout_ = Glib::signal_idle().connect([this, compact, low] {
      setForm(compact, low);
      // Ends the idle source, which also makes relayout_ unconnected again so that the next size
      // change can schedule another switch.
      return false;
    });
}

void EmptyLibraryPlaceholder::setForm(bool compact, bool low) {
  compact_ = compact;
  low_ = low;
  // Lack of either width or height tightens the spacing. The large icon shrinks for width but
  // disappears for height, as hiding it is what gains the most room vertically.
  const int margin = compact || low ? 6 : 16;
  card_.set_margin_start(margin);
  card_.set_margin_end(margin);
  card_.set_margin_top(margin);
  card_.set_margin_bottom(margin);
  card_.set_border_width(compact || low ? 8 : 16);
  icon_.set_pixel_size(compact ? 32 : 48);
  icon_.set_visible(!low);
  importIcon_.set_visible(!compact);
  newSongIcon_.set_visible(!compact);
  // In a narrow sidebar the buttons' texts break onto a second line; beside their icons they stay on
  // one (a wrapping text beside an icon asks for its height at its least width, a letter a line).
  widgets::letButtonTextWrap(import_, compact);
  widgets::letButtonTextWrap(newSong_, compact);
}

// Decides, for each new list or selection, whether the view should scroll to the selected song,
// whether filters hiding it should be cleared, or whether nothing should move. It compares against
// the song, row signature, list fingerprint and search text remembered from the previous run.
void SongListPane::trackSelection(const FilteredSongs& list) {
  const auto selected = selection_.selectedId();
  // The song actions read the list's order only when they need a neighbour: no copy per keystroke.
  selection_.setVisibleSongs([songs = list_.songs()] {
    std::vector<std::string> ids;
    if (songs) {
      ids.reserve(songs->size());
      for (const Song* s : songs->songs) ids.push_back(s->id);
    }
    return ids;
  });
  const auto fingerprint = songListFingerprint(list);
  // Looks in the whole library with its band copies and not in the filtered list, so a song that
  // is hidden can be told from one that is gone.
  auto signatureOf = [this](const std::string& id) -> std::optional<std::string> {
    if (const auto songs = watchers_.libraryWithBandCopies().state())
      for (const Song& s : *songs)
        if (s.id == id) return songRowSignature(s);
    return std::nullopt;
  };
  std::optional<std::size_t> index;
  if (selected) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].id == *selected) {
        index = i;
        break;
      }
  }
  // Done once in the pane's life: later lists keep the user's scroll position unless one of the
  // cases below applies.
  if (!placed_ && list.size() > 0) {
    // The first list with rows: the selected row at the window's start.
    placed_ = true;
    view_.placeRowAtTop(static_cast<std::size_t>(songListWindowStart(windowStart_, index, list.size())));
  }
  if (!selected) {
    // Forgetting the old song, the initial one included, makes the next selection count as new
    // even if it is the same song again.
    lastHandledSelectedId_.reset();
    lastSelectedSignature_.reset();
    initialSelectedId_.reset();
    initialSelectedSignature_.reset();
  } else if (!index) {
    // The selected song is hidden or gone.
    if (const auto sig = signatureOf(*selected)) {
      bool reveal;
      if (lastHandledSelectedId_) {
        // Filters are cleared when another song was selected or the selected song's row changed.
        // If the user selects a song and then types a search that hides it, id and signature are
        // unchanged and the search stays; if the song is then retitled, the signature differs and
        // it is revealed.
        reveal = *selected != *lastHandledSelectedId_ || *sig != lastSelectedSignature_;
      } else {
        // First run for this selection: a song already selected when the column was made is left
        // hidden, unless its row has changed since then.
        reveal = *selected != initialSelectedId_ || (initialSelectedSignature_ && *sig != *initialSelectedSignature_);
      }
      if (reveal) {
        // After the current frame, while the column stands and the song is still selected.
        Glib::signal_idle().connect_once([alive = std::weak_ptr<int>(alive_), this, id = *selected] {
          // The weak pointer tells whether the pane still exists, as the callback holds a bare
          // this.
          if (!alive.expired()) revealHiddenSelectedSong(id);
        });
      }
      // Recorded whether or not the song is revealed, so the same hidden state does not ask again
      // at the next list update.
      lastHandledSelectedId_ = *selected;
      lastSelectedSignature_ = *sig;
    }
  } else {
    // The same song as last time, still in the list. The view follows it when the list around it
    // changed, for example through an edit that moved the row.
    if (selected == lastHandledSelectedId_) {
      if (lastListFingerprint_ && *lastListFingerprint_ != fingerprint) {
        std::string trimmed = chordpro::trim(filters_.filters(SongListScope::library).searchText.state());
        // While a search is being typed the list should stay at its top and not run after the
        // selected song. Going from "am" to "amb" differs from the remembered text, so nothing
        // scrolls; a later change of the list under the same text does scroll.
        if (trimmed.empty() || trimmed == lastSearchText_) scheduleReveal();
        lastSearchText_ = std::move(trimmed);
      }
    } else {
      lastHandledSelectedId_ = selected;
      // A newly selected song is brought into view at once, without the delay used for list
      // changes.
      view_.revealRow(*index);
    }
    lastSelectedSignature_ = songRowSignature(list[*index]);
  }
  // Updated last, because the comparison above needs the fingerprint of the previous list.
  lastListFingerprint_ = fingerprint;
}

void SongListPane::scheduleReveal() {
  revealTimer_.start(std::chrono::milliseconds(64), [this] {
    // Everything is looked up again when the timer fires, since the selection and the list may
    // both have changed during the 64 milliseconds.
    const auto selected = selection_.selectedId();
    if (!selected) return;
    const auto ids = visibleIds();
    const auto it = std::find(ids.begin(), ids.end(), *selected);
    if (it == ids.end()) return;
    const auto row = static_cast<std::size_t>(it - ids.begin());
    // The row may have come into view by itself in the meantime; then the list is left still.
    if (view_.rowOutsideViewport(row)) view_.centreRow(row);
  });
}

void SongListPane::revealHiddenSelectedSong(const std::string& songId) {
  // This runs from an idle callback, so the user may have selected something else by now; that
  // choice must not have its filters cleared.
  if (selection_.selectedId() != songId) return;
  std::optional<Song> song;
  if (const auto songs = watchers_.libraryWithBandCopies().state())
    for (const Song& s : *songs)
      if (s.id == songId) song = s;
  if (!song) return;
  auto& f = filters_.filters(SongListScope::library);
  // Tracks whether something was really changed. Filters already at rest are not set again, and
  // the notice appears only when the user has lost a filter.
  bool reset = false;
  if (!f.searchText.state().empty()) {
    f.searchText.set("");
    reset = true;
  }
  if (f.minRating.state() > 0) {
    f.minRating.set(0);
    reset = true;
  }
  if (f.workflowStatus.state() != 0) {
    f.workflowStatus.set(0);
    reset = true;
  }
  // Archived and live songs are listed in separate views, so the view has to match the song's
  // state. For a live song the trash view is left as well.
  const bool archived = song->archivedAt.has_value();
  if (f.archivedView.state() != archived || filters_.trashView().state()) {
    filters_.setArchivedView(archived);
    if (!archived) filters_.setTrashView(false);
    reset = true;
  }
  if (filters_.bandFilter().state()) {
    filters_.bandFilter().set(std::nullopt);
    reset = true;
  }
  if (filters_.setlistFilter().state()) {
    filters_.setlistFilter().set(std::nullopt);
    reset = true;
  }
  if (!f.tagFilter.state().empty()) {
    f.tagFilter.clear();
    reset = true;
  }
  if (reset) {
    // Without an overlay layer the filters are still reset, just without the notice. An earlier
    // notice is removed first so that this one shows at once.
    if (auto* layer = widgets::OverlayLayer::of(*this)) {
      layer->hideSnackBar();
      layer->showSnackBar(
          {std::string(l10n::SongListMessages(*widgets::catalogOf(*this)).songListFiltersClearedForSelection()), 2000ms, std::nullopt, {}});
    }
  }
}

void SongListPane::tap(std::size_t row, bool shift) {
  const auto* songs = view_.songs();
  if (!songs || row >= songs->size()) return;
  if (!view_.has_focus()) view_.grab_focus();
  // Copied, because selecting runs watchers that can replace the list and with it the song this id
  // is read from.
  const std::string id = (*songs)[row].id;
  if (!modes_.selectionMode.state()) {
    selection_.setSelectedSong(id);
    return;
  }
  const auto& library = watchers_.liveSongIds().state();
  if (!library.contains(id)) return;
  if (shift) {
    // Shift extends from the anchor over the visible order. When no range can be formed the press
    // falls through to an ordinary toggle of this one song.
    if (auto range = songRangeFromAnchor(visibleIds(), modes_.selection.state().anchor, id, library)) {
      modes_.selection.addRange(*range);
      return;
    }
  }
  modes_.selection.toggle(id);
}

// Gathers in one place what drawing, accessible names and action choice need to know about a song,
// so the three agree. It is called for each row on each redraw and therefore has to stay cheap.
SongRowFacts SongListPane::rowFacts(const Song& song) const {
  SongRowFacts f;
  f.trashView = filters_.trashView().state();
  f.selectionMode = modes_.selectionMode.state();
  f.editMode = modes_.editMode.state();
  f.inLibrary = watchers_.liveSongIds().state().contains(song.id);
  f.bandSong = watchers_.songBandIds().state().contains(song.id);
  f.sheet = song.songContentKind == "sheet";
  f.archived = song.archivedAt.has_value();
  auto& c = services_;
  auto& bands = services_.get<core::Seams>().get<SongBands>();
  f.editsBlocked = services_.get<core::Seams>().get<LiveSessionEditLock>().blocksEdits();
  auto& listBands = services_.get<core::Seams>().get<SongListBands>();
  f.pendingEdits = services_.get<core::Seams>().get<SongListEdits>().unsavedSongIds().state().contains(song.id);
  f.canShare = listBands.offersSharing() && bands.signedInAccount().has_value();
  if (f.bandSong) {
    // The lookup with at would throw for a missing key; the test just above guarantees that the
    // song has a band.
    const std::string& bandId = watchers_.songBandIds().state().at(song.id);
    f.managesBand = listBands.managesBand(bandId);
    f.bandName = listBands.bandName(bandId);
  }
  f.colourMarks = c.get<settings::PersistedFlags>().flag(settings::flagkeys::kWorkflowStatusEnabled).value();
  f.markAfterTitle = c.get<settings::PreferencesNotifier>().state().workflowStatusAfterTitle;
  const auto& pending = pendingMarks_.state();
  const auto shown = pending.find(song.id);
  // A mark the user has just chosen is shown from the pending map until it is gone from there, so
  // the row does not fall back to the stored value while the change is being written.
  f.mark = shown != pending.end() ? shown->second : database::workflowStatusOf(song.workflowStatus);
  return f;
}

std::string SongListPane::actionLabel(SongRowAction action) const {
  const auto& c = *widgets::catalogOf(*this);
  switch (action) {
    case SongRowAction::rename: return std::string(l10n::SongActionsMessages(c).renameSongTitle());
    case SongRowAction::addToLibrary: return std::string(l10n::LibraryViewsMessages(c).copyBandSongTooltip());
    case SongRowAction::archive: return std::string(l10n::LibraryActionsMessages(c).archiveAction());
    case SongRowAction::unarchive: return std::string(l10n::LibraryActionsMessages(c).unarchiveAction());
    case SongRowAction::moveToTrash: return std::string(l10n::CommonMessages(c).deleteAction());
    case SongRowAction::restore: return std::string(l10n::SongListMessages(c).songListRestoreSelected());
    case SongRowAction::deleteForever: return std::string(l10n::ExportTrashMessages(c).deletePermanently());
    case SongRowAction::savePendingEdits: return std::string(l10n::AutosaveMessages(c).saveChangesButton());
    case SongRowAction::share: return std::string(l10n::SharingMessages(c).shareSongAction());
    case SongRowAction::cycleColourMark: return std::string(l10n::DmxSettingsMessages(c).workflowStatusTitle());
  }
  return {};
}

void SongListPane::runAction(const Song& listed, SongRowAction action) {
  // The list may hold an earlier copy of the song (rows that look the same keep their objects):
  // the actions work on the song as the library has it now.
  Song song = listed;
  if (const auto songs = watchers_.libraryWithBandCopies().state())
    for (const Song& s : *songs)
      if (s.id == listed.id) song = s;
  auto& controller = services_.get<SongActionsController>();
  // These three go to other services or need more than the song, so they are dealt with before the
  // shared coroutine; its switch names them again just to cover the whole enumeration.
  if (action == SongRowAction::savePendingEdits) {
    services_.get<core::Seams>().get<SongListEdits>().savePendingEdits(song.id);
    return;
  }
  if (action == SongRowAction::share) {
    services_.get<core::Seams>().get<SongListBands>().shareSong(song.id);
    return;
  }
  if (action == SongRowAction::cycleColourMark) {
    // Passes the mark as shown, a pending one included, so a quick second tap goes on from the
    // first tap's choice and not from the stored value.
    lifetime_.spawn(cycleSongColorMark(*this, controller, pendingMarks_, song.id, rowFacts(song).mark), "cycle colour mark",
                    "song");
    return;
  }
  // The lambda captures nothing and gets what it needs as parameters. Parameters are kept in the
  // coroutine's frame, while captures would belong to the lambda object, which is gone once this
  // statement ends and before the dialogs are answered.
  core::Task<void> task = [](SongListPane* pane, SongActionsController& controller, Song song,
                             SongRowAction action) -> core::Task<void> {
    switch (action) {
      case SongRowAction::rename: co_await showRenameSongDialog(*pane, controller, song); break;
      case SongRowAction::addToLibrary: co_await duplicateSongToLibrary(*pane, controller, song); break;
      case SongRowAction::archive: co_await controller.archiveSong(song.id); break;
      case SongRowAction::unarchive: co_await controller.unarchiveSong(song.id); break;
      case SongRowAction::moveToTrash: co_await confirmAndDeleteSong(*pane, controller, song); break;
      case SongRowAction::restore: co_await restoreSongFromTrashRow(*pane, controller, song); break;
      case SongRowAction::deleteForever: co_await confirmAndPurgeSong(*pane, controller, song); break;
      case SongRowAction::savePendingEdits:
      case SongRowAction::share:
      case SongRowAction::cycleColourMark: break;  // run above
    }
  }(this, controller, std::move(song), action);
  lifetime_.spawn(std::move(task), "song row action", "song");
}

void SongListPane::rate(const std::string& id, int current, int chosen) {
  // The layer and the message are fetched up front, so the coroutine has no need of the pane,
  // which may close before the rating is written.
  auto* layer = widgets::OverlayLayer::of(*this);
  const std::string failed(l10n::SongListMessages(*widgets::catalogOf(*this)).songListActionFailed());
  core::spawn(
      [](SongActionsController& actions, widgets::OverlayLayer* layer, std::string id, int current, int chosen,
         std::string failed) -> core::Task<void> {
        if (!co_await actions.setSongRating(id, current, chosen)) showInfoSnackBar(layer, failed);
      }(services_.get<SongActionsController>(), layer, id, current, chosen, failed),
      "rate a song", "song");
}

std::vector<std::string> SongListPane::dragIds(std::size_t row) const {
  const auto* songs = view_.songs();
  if (!songs || row >= songs->size()) return {};
  const bool checked = view_.rowChecked(row);
  // A checked row drags the selection and an unchecked one just itself, also while other rows are
  // checked. The visible order is collected only in the first case.
  return songDragIds(checked ? visibleIds() : std::vector<std::string>{}, modes_.selection.state().ids,
                     (*songs)[row].id, checked);
}

void SongListPane::viewportResized(double height) {
  // A taller viewport that still cuts off the selected row brings it back into view.
  const bool grown = lastViewportHeight_ && height > *lastViewportHeight_ + 0.5;
  lastViewportHeight_ = height;
  // Shrinking does not scroll, and neither does the first report, which has no earlier height to
  // compare with.
  if (!grown) return;
  const auto selected = selection_.selectedId();
  const auto* songs = view_.songs();
  if (!selected || !songs) return;
  for (std::size_t i = 0; i < songs->size(); ++i)
    if ((*songs)[i].id == *selected) {
      if (view_.rowOutsideViewport(i)) scheduleReveal();
      return;
    }
}

void SongListPane::startRename(std::size_t row) {
  const auto* songs = view_.songs();
  if (!songs || row >= songs->size()) return;
  const Song& song = (*songs)[row];
  const auto facts = rowFacts(song);
  // Only where the rename action is offered (sheet songs in the library, outside the trash).
  const auto actions = songRowActions(facts);
  if (std::find(actions.begin(), actions.end(), SongRowAction::rename) == actions.end()) return;
  // Only the target is set here. The watch on it opens the field through followRenameTarget, so a
  // rename begun elsewhere by setting the same target works alike.
  modes_.renameTarget.set(song.id);
}

void SongListPane::followRenameTarget() {
  const auto target = modes_.renameTarget.state();
  if (!target) {
    rename_.reset();
    renameEntry_.hide();
    return;
  }
  std::optional<Song> song;
  if (const auto songs = watchers_.libraryWithBandCopies().state())
    for (const Song& s : *songs)
      if (s.id == *target) song = s;
  if (!song) {
    // The song is no longer in the library. Clearing the target notifies the watch, which comes
    // back into this function and hides the field through the branch above.
    modes_.renameTarget.set(std::nullopt);
    return;
  }
  // Keeps a copy of the song as it was when the edit began, so list updates during typing do not
  // disturb the edit.
  rename_ = RenameEdit{*song, {}};
  renameEntry_.set_text(song->title);
  renameEntry_.show();
  placeRenameEntry();
  // After the frame: the field takes the focus with its whole text selected.
  Glib::signal_idle().connect_once([alive = std::weak_ptr<int>(alive_), this] {
    if (alive.expired() || !rename_) return;
    renameEntry_.grab_focus();
    renameEntry_.select_region(0, -1);
  });
}

void SongListPane::placeRenameEntry() {
  if (!rename_) return;
  const auto* songs = view_.songs();
  std::optional<std::size_t> row;
  if (songs)
    for (std::size_t i = 0; i < songs->size(); ++i)
      if ((*songs)[i].id == rename_->song.id) row = i;
  // When a filter takes the row out of the list, the field stays at its last place and keeps the
  // text being typed.
  if (!row) return;
  const double top = *row * kSongRowExtent - view_.adjustment()->get_value() + 3;
  // Margins cannot be negative, so for a row scrolled off above, the field rests at the top edge
  // of the list.
  renameEntry_.set_margin_top(std::max(0, static_cast<int>(top)));
  renameEntry_.set_margin_start(8);
  renameEntry_.set_size_request(std::max(80, view_.get_allocated_width() - 40), -1);
}

void SongListPane::commitRename() {
  // The committed flag stops a second save: Enter saves, and hiding the field afterwards can take
  // its focus away, which calls this function once more.
  if (!rename_ || rename_->edit.committed) return;
  auto& controller = services_.get<SongActionsController>();
  // The edit ends after the write (the field closes then; a second Enter or focus loss does nothing).
  lifetime_.spawn(commitSongRename(rename_->edit, *this, controller, rename_->song, renameEntry_.get_text().raw(),
                                   [this] { modes_.renameTarget.set(std::nullopt); }),
                  "rename a song in place", "song");
}

void SongListPane::setDraggingOver(bool over) {
  // Drag motion arrives many times a second with the same answer, so repeats end here.
  if (draggingOver_ == over) return;
  draggingOver_ = over;
  dropHint_.set_visible(over);
}

void SongListPane::dropUris(const std::vector<std::string>& uris) {
  setDraggingOver(false);
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    // The conversion throws for an address that is not a local file. Catching it per item lets the
    // remaining files of a mixed drop still be imported.
    try {
      paths.push_back(Glib::filename_from_uri(uri));
    } catch (const Glib::Error&) {
      // not a local file: nothing to import
    }
  }
  if (!paths.empty()) services_.get<core::Seams>().get<SongListImportExport>().importDropped(std::move(paths));
}

bool SongListPane::handleKey(GdkEventKey* event) {
  auto& c = services_;
  const auto ids = visibleIds();
  SongListKeyEvent e;
  e.key = keyOf(event->keyval);
  e.down = event->type == GDK_KEY_PRESS;
  e.control = (event->state & (GDK_CONTROL_MASK | GDK_META_MASK)) != 0;
  // A press while the same key is down is its auto-repeat.
  if (e.down) {
    // GTK does not mark repeated presses, so the last pressed key is remembered by its hardware
    // code. The first press finds another value there and is new; further presses without a
    // release are repeats.
    e.repeat = heldKey_ == event->hardware_keycode;
    heldKey_ = event->hardware_keycode;
  } else if (heldKey_ == event->hardware_keycode) {
    heldKey_ = -1;
  }
  SongListKeyContext ctx;
  ctx.theaterMode = c.get<core::TheaterMode>().state();
  ctx.footswitchClaims = services_.get<core::Seams>().get<SongListKeyClaims>().claimsKey(event->hardware_keycode, (event->state & GDK_CONTROL_MASK) != 0,
                                  (event->state & GDK_SHIFT_MASK) != 0, (event->state & GDK_MOD1_MASK) != 0,
                                  (event->state & (GDK_SUPER_MASK | GDK_META_MASK)) != 0);
  // Both pointers in the context refer to data that lives at least until this function returns, so
  // the context must not be kept beyond the call.
  ctx.visibleIds = &ids;
  ctx.selectedId = selection_.selectedId();
  ctx.pageSize = songListPageSize(view_.viewportHeight());
  ctx.libraryIds = &watchers_.liveSongIds().state();
  const auto result = handleSongListKey(e, ctx, modes_);
  if (result.select) {
    selection_.setSelectedSong(*result.select);
    const auto it = std::find(ids.begin(), ids.end(), *result.select);
    // The key handler picks a song by id, so its row is found again in the same order the handler
    // was given, and the view is scrolled if that row is out of sight.
    view_.revealRow(static_cast<std::size_t>(it - ids.begin()));
  }
  return result.handled;
}

}  // namespace qzv::library::ui
