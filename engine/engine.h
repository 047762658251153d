// What the application logic reaches of the engine: its messenger, its arguments and assets, the
// view and window it draws into, frame timings, the lifecycle state, the keyboard state and the
// application-exit request. The header stays free of GTK so that headless code can hold an
// `Engine&`; widget code passes GtkWidget pointers to gtkmm's Glib::wrap.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace qzv::engine {

class BinaryMessenger;

// The engine's keyboard channel and its one method. "getKeyboardState" answers a map from
// physical key (USB HID usage code, e.g. 458976 for the left Control key) to logical key of every
// key that is down.
inline constexpr const char* kKeyboardChannelName = "qzv/keyboard";
inline constexpr const char* kGetKeyboardStateMethod = "getKeyboardState";

// One finished frame, times in microseconds of the monotonic clock: the frame clock's frame time
// (vsync start), the start of its update phase (build start), the end of its layout phase (build
// finish), and the paint phase (raster start and finish).
struct FrameTiming {
  std::int64_t frameNumber = 0;
  std::int64_t vsyncStart = 0;
  std::int64_t buildStart = 0;
  std::int64_t buildFinish = 0;
  std::int64_t rasterStart = 0;
  std::int64_t rasterFinish = 0;
};

// The application's lifecycle state, derived from the window; see engine/lifecycle.h for how.
enum class LifecycleState { detached, resumed, inactive, hidden, paused };
const char* lifecycleStateName(LifecycleState state);

enum class AppExitType { cancelable, required };
enum class AppExitResponse { exit, cancel };

using ListenerId = std::uint64_t;

class Engine {
 public:
  virtual ~Engine() = default;

  // The messenger every channel of the application travels on; lives as long as the process.
  virtual BinaryMessenger& messenger() = 0;
  // The command line after the program name, unchanged and in order.
  virtual const std::vector<std::string>& entrypointArguments() const = 0;
  // The folder of the application's assets ("data" beside the program).
  virtual const std::string& assetsPath() const = 0;

  // The view widget (a container) and its top-level window.
  virtual GtkWidget* view() const = 0;
  virtual GtkWindow* window() const = 0;
  // Installs the application's screen in the view, replacing the previous one. The first time a
  // screen has been installed and laid out, the view announces its first frame and the launcher
  // shows the window.
  virtual void setRootWidget(GtkWidget* widget) = 0;

  // Batches of finished frames, from the main loop shortly after they were painted.
  virtual ListenerId addFrameTimingsListener(std::function<void(const std::vector<FrameTiming>&)> listener) = 0;
  virtual void removeFrameTimingsListener(ListenerId id) = 0;
  // Runs `callback` once after the next frame has been painted (from the main loop, outside the
  // frame). Does not by itself cause a frame: see scheduleFrame().
  virtual void addPostFrameCallback(std::function<void()> callback) = 0;
  // Asks for a frame to be produced soon.
  virtual void scheduleFrame() = 0;
  // Whether frames are produced: the window is on screen and not minimised.
  virtual bool isProducingFrames() const = 0;

  virtual LifecycleState lifecycleState() const = 0;
  virtual ListenerId addLifecycleListener(std::function<void(LifecycleState)> listener) = 0;
  virtual void removeLifecycleListener(ListenerId id) = 0;

  // The keys that are down, as "getKeyboardState" answers them.
  virtual std::map<std::int64_t, std::int64_t> pressedKeys() const = 0;

  // Ends the application: the window is destroyed (the launcher then ends the process). A
  // cancelable request first asks the handler set below, which may refuse.
  virtual AppExitResponse exitApplication(AppExitType type, int exitCode) = 0;
  virtual void setExitRequestHandler(std::function<AppExitResponse()> handler) = 0;
};

}  // namespace qzv::engine
