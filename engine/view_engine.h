// The engine behind a view (internal to the engine library): it owns the messenger, watches the
// window for the lifecycle state, keyboard state and frame timings, and loads and runs the
// application logic.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/engine.h"
#include "engine/lifecycle.h"
#include "engine/method_channel.h"
#include "engine/project.h"

typedef struct _QzvView QzvView;

namespace qzv::engine {

class ViewEngine final : public Engine {
 public:
  ViewEngine(QzvView* view, QzvProject* project);
  ~ViewEngine() override;

  // Called once the view is realised: attaches to the window and queues the application
  // logic's entry point on the main loop.
  void start();
  // Whether the application logic's entry point has been run.
  bool applicationStarted() const { return applicationStarted_; }

  // The application's end of the messenger.
  BinaryMessenger& messenger() override { return messengers_.application(); }
  // The native end: the launcher's and the plug-ins'.
  BinaryMessenger& nativeMessenger() { return messengers_.native(); }
  const std::vector<std::string>& entrypointArguments() const override { return arguments_; }
  const std::string& assetsPath() const override { return assetsPath_; }
  GtkWidget* view() const override;
  GtkWindow* window() const override;
  void setRootWidget(GtkWidget* widget) override;
  ListenerId addFrameTimingsListener(std::function<void(const std::vector<FrameTiming>&)> listener) override;
  void removeFrameTimingsListener(ListenerId id) override;
  void addPostFrameCallback(std::function<void()> callback) override;
  void scheduleFrame() override;
  bool isProducingFrames() const override;
  LifecycleState lifecycleState() const override { return state_; }
  ListenerId addLifecycleListener(std::function<void(LifecycleState)> listener) override;
  void removeLifecycleListener(ListenerId id) override;
  std::map<std::int64_t, std::int64_t> pressedKeys() const override { return pressed_; }
  AppExitResponse exitApplication(AppExitType type, int exitCode) override;
  void setExitRequestHandler(std::function<AppExitResponse()> handler) override { exitHandler_ = std::move(handler); }

 private:
  static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean onFocusOut(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void onMapChanged(GtkWidget* widget, gpointer self);
  static void onActiveChanged(GObject* window, GParamSpec*, gpointer self);
  static void onWindowDestroyed(GtkWidget*, gpointer self);
  static void onBeforePaint(GdkFrameClock* clock, gpointer self);
  static void onPaint(GdkFrameClock*, gpointer self);
  static void onAfterPaint(GdkFrameClock*, gpointer self);

  void runApplication();
  void updateLifecycle();
  void flushTimings();

  QzvView* view_;
  GtkWidget* toplevel_ = nullptr;
  GdkFrameClock* clock_ = nullptr;
  std::vector<std::pair<gpointer, gulong>> connections_;
  std::vector<std::string> arguments_;
  std::string assetsPath_;
  std::string appLibraryPath_;
  QzvBeforeStartFunction beforeStart_ = nullptr;
  MessengerPair messengers_;
  MethodChannel keyboardChannel_;

  WindowSituation situation_;
  LifecycleState state_ = LifecycleState::detached;
  std::map<std::int64_t, std::int64_t> pressed_;

  FrameTiming current_;
  bool inFrame_ = false;
  std::vector<FrameTiming> finished_;
  guint timingsFlush_ = 0;
  std::vector<std::function<void()>> postFrame_;

  ListenerId nextListener_ = 1;
  std::map<ListenerId, std::function<void(const std::vector<FrameTiming>&)>> timingsListeners_;
  std::map<ListenerId, std::function<void(LifecycleState)>> lifecycleListeners_;
  std::function<AppExitResponse()> exitHandler_;
  guint runIdle_ = 0;
  bool applicationStarted_ = false;
  void* appLibrary_ = nullptr;  // never closed: its code may still be queued on the loop
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qzv::engine

// Internal hooks between the view and its engine.
void qzv_view_schedule_first_frame(QzvView* self);
void qzv_view_emit_first_frame_now(QzvView* self);
// Waits until a load of the library at `path` begun by qzv_project_begin_loading_app_library has
// ended; returns at once when none was begun.
void qzv_project_await_app_library(const std::string& path);
