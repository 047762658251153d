// Tour anchors: registration after the control's frames, removal after it went.
#include "widgets/ui/tour_anchor.h"

#include <glibmm/main.h>

#include <cstdint>
#include <gtkmm/window.h>

#include "core/container.h"

namespace qzv::widgets {

namespace {
// The application's services, as this file's screens reach them.
core::Container& tourAnchorServices() { return core::Container::global(); }
}  // namespace

namespace {

struct AnchorState {
  TourAnchorId id;
  GtkWidget* control = nullptr;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::shared_ptr<const TourAnchorHandle> handle;
  guint tick = 0;
  bool registered = false;
  bool finalizing = false;  // the control's object is being freed: no GTK call on it any more
  // The registry's owner key: a number of its own, never an address that a later anchor may reuse.
  const void* key = reinterpret_cast<const void*>(++lastKey);
  static inline std::uintptr_t lastKey = 0;
};

void registerNow(AnchorState& s) {
  if (!*s.alive) return;
  auto& registry = tourAnchorServices().get<TourAnchorRegistry>();
  auto it = registry.state().find(s.id);
  if (it != registry.state().end() && it->second.owner == s.key && it->second.handle == s.handle) return;
  registry.registerAnchor(s.id, s.key, s.handle);
  s.registered = true;
}

gboolean registerAfterFrame(GtkWidget*, GdkFrameClock*, gpointer data) {
  auto* s = static_cast<AnchorState*>(data);
  registerNow(*s);
  s->tick = 0;
  return G_SOURCE_REMOVE;
}

void scheduleRegistration(AnchorState& s) {
  if (!*s.alive || s.tick) return;
  s.tick = gtk_widget_add_tick_callback(s.control, registerAfterFrame, &s, nullptr);
}

void onAnchorDestroyed(GtkWidget*, gpointer data) {
  auto* s = static_cast<AnchorState*>(data);
  if (!*s->alive) return;
  *s->alive = false;
  if (s->tick && !s->finalizing) gtk_widget_remove_tick_callback(s->control, s->tick);
  s->tick = 0;
  if (!s->registered) return;
  // Unregistered at the next idle turn, and only while this control still owns the entry.
  const TourAnchorId id = s->id;
  const void* owner = s->key;
  Glib::signal_idle().connect_once([id, owner] {
    auto& c = tourAnchorServices();
    if (c.has<TourAnchorRegistry>()) c.get<TourAnchorRegistry>().unregisterAnchor(id, owner);
  });
}

}  // namespace

std::optional<Rect> TourAnchor::windowRect(Gtk::Widget& control) {
  if (!gtk_widget_is_drawable(control.gobj())) return std::nullopt;
  const auto a = control.get_allocation();
  if (a.get_width() <= 1 || a.get_height() <= 1) return std::nullopt;
  Gtk::Widget* top = control.get_toplevel();
  if (!top || !top->get_is_toplevel()) return std::nullopt;
  int x = 0, y = 0;
  if (!control.translate_coordinates(*top, 0, 0, x, y)) return std::nullopt;
  return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(a.get_width()),
              static_cast<double>(a.get_height())};
}

void TourAnchor::attach(Gtk::Widget& control, TourAnchorId id) {
  auto* s = new AnchorState{id, control.gobj()};
  Gtk::Widget* widget = &control;
  std::weak_ptr<bool> alive = s->alive;
  s->handle = std::make_shared<TourAnchorHandle>(TourAnchorHandle{
      [alive] {
        auto a = alive.lock();
        return a && *a;
      },
      [alive, widget]() -> std::optional<Rect> {
        auto a = alive.lock();
        if (!a || !*a) return std::nullopt;
        return windowRect(*widget);
      }});
  g_signal_connect(control.gobj(), "destroy", G_CALLBACK(onAnchorDestroyed), s);
  // Registered after each frame that lays the control out again.
  control.signal_size_allocate().connect([s](Gtk::Allocation&) { scheduleRegistration(*s); }, true);
  control.signal_map().connect([s] { scheduleRegistration(*s); }, true);
  // The state lives as long as the control's object.
  g_object_set_data_full(G_OBJECT(control.gobj()), "qzv-tour-anchor", s, [](gpointer p) {
    auto* state = static_cast<AnchorState*>(p);
    state->finalizing = true;
    onAnchorDestroyed(nullptr, state);
    delete state;
  });
  if (control.get_mapped()) scheduleRegistration(*s);
}

}  // namespace qzv::widgets
