// The engine behind a view (internal to the engine library).
#include "engine/view_engine.h"

#include <dlfcn.h>

#include "engine/app_entry.h"
#include "engine/keys.h"
#include "engine/loaded_library.h"
#include "engine/main_loop.h"
#include "engine/startup_trace.h"
#include "engine/view.h"

namespace qzv::engine {
namespace {

// How long finished frames are gathered before their timings are handed out.
constexpr guint kTimingsBatchMs = 100;

// Only the low byte decides, and two codes share each named mask because GDK's modifier state does
// not tell left from right: a code ending in 0xe1 or 0xe5 gives GDK_SHIFT_MASK. The default joins
// three masks, so onKey keeps such a key while at least one of those bits is set.
GdkModifierType modifierMaskOf(std::int64_t physical) {
  switch (physical & 0xff) {
    case 0xe0:
    case 0xe4:
      return GDK_CONTROL_MASK;
    case 0xe1:
    case 0xe5:
      return GDK_SHIFT_MASK;
    case 0xe2:
    case 0xe6:
      return GDK_MOD1_MASK;
    default:
      return GdkModifierType(GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD4_MASK);
  }
}

}  // namespace

// keyboardChannel_ is built on messengers_.native(), so messengers_ must stay declared before it
// in the class: members are initialised in declaration order, not in the order written here.
ViewEngine::ViewEngine(QzvView* view, QzvProject* project)
    : view_(view),
      assetsPath_(qzv_project_get_assets_path(project)),
      appLibraryPath_(qzv_project_get_app_library_path(project)),
      beforeStart_(qzv_project_get_before_start(project)),
      keyboardChannel_(messengers_.native(), kKeyboardChannelName) {
  for (gchar** arg = qzv_project_get_entrypoint_arguments(project); arg && *arg; ++arg) arguments_.emplace_back(*arg);
  // Answers a state query from pressed_, as a map from physical to logical key; with nothing held
  // down the map is empty.
  keyboardChannel_.setMethodCallHandler([this](const MethodCall& call, MethodResponder responder) {
    if (call.method != kGetKeyboardStateMethod) {
      responder.notImplemented();
      return;
    }
    ValueMap keys;
    for (const auto& [physical, logical] : pressed_) keys.append(Value(physical), Value(logical));
    responder.success(std::move(keys));
  });
}

ViewEngine::~ViewEngine() {
  *alive_ = false;
  // Both sources carry a bare pointer to this engine. Their callbacks zero the id before doing
  // their work, so a nonzero id here means the source is still pending.
  if (runIdle_ != 0) g_source_remove(runIdle_);
  if (timingsFlush_ != 0) g_source_remove(timingsFlush_);
  for (auto& [instance, id] : connections_) {
    if (g_signal_handler_is_connected(instance, id)) g_signal_handler_disconnect(instance, id);
  }
  if (clock_) g_object_unref(clock_);
  // Without this, GObject would write null into the freed member when the window is finalised
  // later.
  if (toplevel_) g_object_remove_weak_pointer(G_OBJECT(toplevel_), reinterpret_cast<gpointer*>(&toplevel_));
  messengers_.native().close();
}

GtkWidget* ViewEngine::view() const { return GTK_WIDGET(view_); }

// The weak pointer set in start() nulls toplevel_ when the window goes, so callers get null before
// start(), after the window's end, and for a top-level that is not a GtkWindow.
GtkWindow* ViewEngine::window() const { return toplevel_ && GTK_IS_WINDOW(toplevel_) ? GTK_WINDOW(toplevel_) : nullptr; }

// Without a real top-level above the view nothing is watched and state_ stays detached, but the
// entry point is still queued.
void ViewEngine::start() {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  if (gtk_widget_is_toplevel(top)) {
    toplevel_ = top;
    g_object_add_weak_pointer(G_OBJECT(toplevel_), reinterpret_cast<gpointer*>(&toplevel_));
    // Records each handler id with its instance, so that the destructor can disconnect it; a
    // handler connected without this helper would outlive the engine.
    auto connect = [this](gpointer instance, const char* signal, GCallback cb) {
      connections_.emplace_back(instance, g_signal_connect(instance, signal, cb, this));
    };
    connect(toplevel_, "key-press-event", G_CALLBACK(onKey));
    connect(toplevel_, "key-release-event", G_CALLBACK(onKey));
    connect(toplevel_, "focus-out-event", G_CALLBACK(onFocusOut));
    connect(toplevel_, "window-state-event", G_CALLBACK(onWindowState));
    connect(toplevel_, "map", G_CALLBACK(onMapChanged));
    connect(toplevel_, "unmap", G_CALLBACK(onMapChanged));
    connect(toplevel_, "notify::is-active", G_CALLBACK(onActiveChanged));
    connect(toplevel_, "destroy", G_CALLBACK(onWindowDestroyed));
    gtk_widget_add_events(toplevel_, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK |
                                         GDK_STRUCTURE_MASK);
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(toplevel_)) {
      // The reference keeps the clock valid for scheduleFrame() and for disconnecting, even if the
      // window drops it first.
      clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
      connect(clock_, "before-paint", G_CALLBACK(onBeforePaint));
      connect(clock_, "paint", G_CALLBACK(onPaint));
      connect(clock_, "after-paint", G_CALLBACK(onAfterPaint));
    }
    // The signals report only later changes, so the present situation is read here. state_ is set
    // directly, without telling listeners.
    situation_.exists = true;
    situation_.mapped = gtk_widget_get_mapped(toplevel_);
    situation_.focused = GTK_IS_WINDOW(toplevel_) && gtk_window_is_active(GTK_WINDOW(toplevel_));
    state_ = lifecycleStateFor(situation_);
  }
  // The entry point runs from the main loop, after realisation has returned.
  runIdle_ = g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<ViewEngine*>(self)->runIdle_ = 0;
        static_cast<ViewEngine*>(self)->runApplication();
        return G_SOURCE_REMOVE;
      },
      this);
}

void ViewEngine::runApplication() {
  if (appLibraryPath_.empty()) return;  // a view without application logic (tests)
  markStartup("app_load");
  qzv_project_await_app_library(appLibraryPath_);
  // RTLD_NOW resolves functions at once, so a missing symbol fails here instead of at a later
  // call; RTLD_LOCAL keeps the library's symbols from satisfying those of libraries loaded
  // afterwards.
  appLibrary_ = dlopen(appLibraryPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Bound now, with the libraries it needs: their relocation tables are not read again.
  dropRelocationPages();
  markStartup("app_loaded");
  auto entry = appLibrary_ ? reinterpret_cast<QzvAppMainFunction>(dlsym(appLibrary_, kAppMainSymbol)) : nullptr;
  std::string why;
  if (entry == nullptr) {
    const char* error = dlerror();
    why = error ? error : "no entry point";
  }
  if (beforeStart_ != nullptr) beforeStart_();
  if (entry == nullptr) {
    g_critical("could not start the application logic from %s: %s", appLibraryPath_.c_str(), why.c_str());
    // Show the (empty) window all the same, so that the user sees something and can close it.
    qzv_view_emit_first_frame_now(view_);
    return;
  }
  // The pointers borrow from arguments_, and the closing null is not counted: two arguments give a
  // count of 2 and three pointers.
  std::vector<const char*> argv;
  for (const auto& a : arguments_) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  // Set before the call, so that applicationStarted() is already true for code that asks while the
  // entry point runs.
  applicationStarted_ = true;
  entry(toHandle(this), static_cast<int>(arguments_.size()), argv.data());
}

// A GtkBin holds a single child, so the old one must leave before the new one is added. Null just
// empties the view.
void ViewEngine::setRootWidget(GtkWidget* widget) {
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(view_))) gtk_container_remove(GTK_CONTAINER(view_), old);
  if (widget) {
    gtk_widget_show(widget);
    gtk_container_add(GTK_CONTAINER(view_), widget);
  }
}

// Keyboard state.

gboolean ViewEngine::onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<ViewEngine*>(data);
  std::int64_t physical = physicalKeyForKeycode(event->hardware_keycode);
  // Modifiers released while the window did not see it: the event's modifier state tells.
  for (auto it = self->pressed_.begin(); it != self->pressed_.end();) {
    // GDK's state describes the moment before the event, so it can lag for the key that is
    // changing now; that key is left to the code below. Example: Shift is held in pressed_, but an
    // "a" press arrives without GDK_SHIFT_MASK, so Shift is dropped.
    if (it->first != physical && isModifierPhysicalKey(it->first) && !(event->state & modifierMaskOf(it->first))) {
      it = self->pressed_.erase(it);
    } else {
      ++it;
    }
  }
  if (event->type == GDK_KEY_PRESS) {
    // Auto-repeat sends further presses; try_emplace keeps the first logical key, even if a
    // modifier has since changed the keyval.
    self->pressed_.try_emplace(physical, logicalKeyForKeyval(event->keyval));
  } else {
    self->pressed_.erase(physical);
  }
  return FALSE;
}

gboolean ViewEngine::onFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
  // Keys released elsewhere never reach this window: forget them all.
  static_cast<ViewEngine*>(data)->pressed_.clear();
  return FALSE;
}

// Lifecycle.

gboolean ViewEngine::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<ViewEngine*>(data);
  self->situation_.minimised = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  self->updateLifecycle();
  return FALSE;
}

// Serves both "map" and "unmap": GTK has updated the mapped flag by the time either handler runs.
void ViewEngine::onMapChanged(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<ViewEngine*>(data);
  self->situation_.mapped = gtk_widget_get_mapped(widget);
  self->updateLifecycle();
}

void ViewEngine::onActiveChanged(GObject* window, GParamSpec*, gpointer data) {
  auto* self = static_cast<ViewEngine*>(data);
  self->situation_.focused = gtk_window_is_active(GTK_WINDOW(window));
  self->updateLifecycle();
}

void ViewEngine::onWindowDestroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<ViewEngine*>(data);
  // Clears all fields together, so listeners hear at most one change.
  self->situation_ = {};
  self->updateLifecycle();
}

void ViewEngine::updateLifecycle() {
  LifecycleState next = lifecycleStateFor(situation_);
  if (next == state_) return;
  state_ = next;
  // Both are local copies: a listener may destroy the engine, or add and remove listeners, while
  // the loop runs. One removed during the round is still called in that round.
  auto alive = alive_;
  auto listeners = lifecycleListeners_;
  for (auto& [id, listener] : listeners) {
    if (!*alive) return;
    try {
      listener(next);
    } catch (...) {
      messenger().reportError(std::current_exception(), "lifecycle");
    }
  }
}

ListenerId ViewEngine::addLifecycleListener(std::function<void(LifecycleState)> listener) {
  // Lifecycle and timings listeners draw from one counter, so an id is never shared between the
  // two maps. Counting starts at 1.
  ListenerId id = nextListener_++;
  lifecycleListeners_.emplace(id, std::move(listener));
  return id;
}

void ViewEngine::removeLifecycleListener(ListenerId id) { lifecycleListeners_.erase(id); }

// Frames.

void ViewEngine::onBeforePaint(GdkFrameClock* clock, gpointer data) {
  auto* self = static_cast<ViewEngine*>(data);
  gint64 now = g_get_monotonic_time();
  // Clears the previous frame's times; onAfterPaint relies on this to see whether onPaint ran.
  self->current_ = FrameTiming{};
  self->current_.frameNumber = gdk_frame_clock_get_frame_counter(clock);
  self->current_.vsyncStart = gdk_frame_clock_get_frame_time(clock);
  self->current_.buildStart = now;
  self->inFrame_ = true;
}

void ViewEngine::onPaint(GdkFrameClock*, gpointer data) {
  auto* self = static_cast<ViewEngine*>(data);
  gint64 now = g_get_monotonic_time();
  // One reading ends the build and starts the raster, so the two spans meet without a gap.
  self->current_.buildFinish = now;
  self->current_.rasterStart = now;
}

void ViewEngine::onAfterPaint(GdkFrameClock*, gpointer data) {
  auto* self = static_cast<ViewEngine*>(data);
  // Skips a frame whose start was not seen, for example when the handlers were connected partway
  // through it.
  if (!self->inFrame_) return;
  self->inFrame_ = false;
  FrameTiming t = self->current_;
  t.rasterFinish = g_get_monotonic_time();
  // With a build start of 1000 and an end of 1400, this gives a build of 400 and a raster of 0.
  if (t.rasterStart == 0) t.buildFinish = t.rasterStart = t.rasterFinish;  // nothing was painted
  if (!self->timingsListeners_.empty()) {
    self->finished_.push_back(t);
    // The first frame of a batch starts the timer and later ones join it: frames ending 0, 16 and
    // 33 ms after it go out together.
    if (self->timingsFlush_ == 0) {
      self->timingsFlush_ = g_timeout_add(
          kTimingsBatchMs,
          [](gpointer s) -> gboolean {
            static_cast<ViewEngine*>(s)->timingsFlush_ = 0;
            static_cast<ViewEngine*>(s)->flushTimings();
            return G_SOURCE_REMOVE;
          },
          self);
    }
  }
  if (!self->postFrame_.empty()) {
    // Run outside the frame, from the main loop.
    postToMainLoop("engine post-frame callbacks", [self, alive = self->alive_, callbacks = std::move(self->postFrame_)] {
      for (const auto& cb : callbacks) {
        if (!*alive) return;
        try {
          cb();
        } catch (...) {
          self->messenger().reportError(std::current_exception(), "post-frame callback");
        }
      }
    });
    // A moved-from vector has unspecified contents; clearing it makes sure that each callback runs
    // once. Those added while the callbacks run wait for the next frame.
    self->postFrame_.clear();
  }
}

void ViewEngine::flushTimings() {
  if (finished_.empty()) return;
  // Taken out before the listeners run, so that frames finished meanwhile start a new batch.
  auto batch = std::move(finished_);
  finished_.clear();
  auto alive = alive_;
  auto listeners = timingsListeners_;
  for (auto& [id, listener] : listeners) {
    if (!*alive) return;
    try {
      listener(batch);
    } catch (...) {
      messenger().reportError(std::current_exception(), "frame timings");
    }
  }
}

ListenerId ViewEngine::addFrameTimingsListener(std::function<void(const std::vector<FrameTiming>&)> listener) {
  ListenerId id = nextListener_++;
  timingsListeners_.emplace(id, std::move(listener));
  return id;
}

void ViewEngine::removeFrameTimingsListener(ListenerId id) { timingsListeners_.erase(id); }

// Registering does not ask for a frame; if nothing else is due to draw, the callback waits until
// scheduleFrame() is called.
void ViewEngine::addPostFrameCallback(std::function<void()> callback) { postFrame_.push_back(std::move(callback)); }

void ViewEngine::scheduleFrame() {
  gtk_widget_queue_draw(GTK_WIDGET(view_));
  // Asks the clock itself as well, so that a paint phase comes even when the redraw request
  // invalidates nothing.
  if (clock_) gdk_frame_clock_request_phase(clock_, GDK_FRAME_CLOCK_PHASE_PAINT);
}

bool ViewEngine::isProducingFrames() const { return situation_.mapped && !situation_.minimised; }

// Exit.

AppExitResponse ViewEngine::exitApplication(AppExitType type, int) {
  // The handler is asked only for a cancelable exit; without one, the exit goes ahead.
  if (type == AppExitType::cancelable && exitHandler_ && exitHandler_() == AppExitResponse::cancel) {
    return AppExitResponse::cancel;
  }
  // From the main loop, so that the caller hears the answer first; destroying the window ends the
  // process (the launcher's doing).
  postToMainLoop("engine exit: destroy window", [this, alive = alive_] {
    // The flag is tested first because toplevel_ is a member of the engine, which may be gone by
    // then; toplevel_ is null if the window went first.
    if (*alive && toplevel_) gtk_widget_destroy(toplevel_);
  });
  return AppExitResponse::exit;
}

}  // namespace qzv::engine
