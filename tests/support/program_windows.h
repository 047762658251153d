// Drives a running program, a process of its own on an X server of its own, only as a user does:
// its controls are found in its accessibility tree (by role and accessible name, over the
// accessibility bus that every instance of the trial shares), and pressed with the X server's own
// pointer and keyboard (XTest), at the place where they are drawn. What a window shows is read
// back from that X server.
//
//   ProgramDisplay display;                       // an Xvfb of its own
//   ... start the program with DISPLAY=display.name() and AT_SPI_BUS_ADDRESS=accessibilityBus()
//   ProgramWindows ui(pid, display);
//   ui.click(ui.waitFor({"push button", "Sign in"}, 30000));
//   ui.type("ann@example.com");
//   ui.saveScreen("band-page-owner");             // <build>/screens/band-page-owner.png
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _AtspiAccessible AtspiAccessible;
typedef struct _XDisplay Display;

namespace qzv::testing_support {

// The accessibility bus of this session (started on demand by the session bus's launcher): the
// address to give each program, so that one tree reader sees them all.
std::string accessibilityBus();

// An Xvfb of its own, stopped with this object: on the first free display number, or on the first
// free one of QZV_X_DISPLAYS="first-last" when that is set.
class ProgramDisplay {
 public:
  explicit ProgramDisplay(const std::string& screen = "1440x900x24");
  ~ProgramDisplay();
  ProgramDisplay(const ProgramDisplay&) = delete;
  ProgramDisplay& operator=(const ProgramDisplay&) = delete;
  const std::string& name() const { return name_; }
  Display* x() const { return x_; }

 private:
  pid_t pid_ = 0;
  std::string name_;
  Display* x_ = nullptr;
};

// What a control is found by: its role's name as the accessibility tree gives it ("push button",
// "text", "menu item", "toggle button", "label"...; empty: any) and its accessible name (exactly,
// or, with `contains`, as a part of it).
struct Control {
  std::string role;
  std::string name;
  bool contains = false;
};

class ProgramWindows {
 public:
  // The program is the process `pid` or a process it started (a wrapper such as dbus-run-session).
  ProgramWindows(pid_t pid, const ProgramDisplay& display);
  ~ProgramWindows();
  ProgramWindows(const ProgramWindows&) = delete;
  ProgramWindows& operator=(const ProgramWindows&) = delete;

  using Node = std::shared_ptr<AtspiAccessible>;
  // Every showing control of the program's windows that matches, in the tree's order.
  std::vector<Node> findAll(const Control& control, const Node& under = nullptr);
  // The last of them with a place on screen (a dialog's control before the window's below it),
  // waited for at most `timeoutMs`; null when none came.
  Node waitFor(const Control& control, int timeoutMs = 20000, const Node& under = nullptr);
  // Waits at most `timeoutMs` for `done` to hold (polled every 100 ms); says whether it held.
  static bool waitUntil(const std::function<bool()>& done, int timeoutMs);

  // The control's accessible name, role's name, description, text (an entry's or a label's) and
  // whether it is showing, sensitive, editable or checked.
  static std::string name(const Node& node);
  static std::string role(const Node& node);
  static std::string description(const Node& node);
  static std::string text(const Node& node);
  static bool has(const Node& node, const std::string& state);  // "sensitive", "editable", "checked"...
  // The names of the control's actions (a list row's first is its tap, its hover actions follow).
  static std::vector<std::string> actions(const Node& node);
  // The control's place on its X server's screen.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  static Box box(const Node& node);
  // The names of the showing controls under `under` (the whole program when null), one a line,
  // indented by depth: what a failure says about where it stood.
  std::string outline(const Node& under = nullptr, int maxLines = 400);

  // A click of the first pointer button at the control's centre (or at `dx`, `dy` from its top
  // left corner), through the X server.
  void click(const Node& node);
  void clickAt(const Node& node, int dx, int dy);
  void clickScreen(int x, int y, int button = 1);
  // The pointer moved over the control's centre, nothing pressed: the keys go to its window.
  void hover(const Node& node);
  // Keys through the X server to the window under the pointer: a key value (X keysym name, such
  // as "Return", "Escape", "Tab", "n") with Control and Shift held when asked, or text typed key
  // by key.
  void key(const std::string& keysym, bool control = false, bool shift = false);
  void type(const std::string& text);

  // The whole screen of the program's X server as `<build>/screens/<name>.png`; its path.
  std::string saveScreen(const std::string& name) const;
  // How many pixels of the control's box on screen differ from the box's most common colour: a
  // drawn control shows more than its background.
  int drawnPixels(const Node& node) const;
  // How many pixels of the control's box on screen are of a colour that `kind` takes (red, green,
  // blue from 0 to 255).
  int pixelsWhere(const Node& node, const std::function<bool(int, int, int)>& kind) const;
  // The program's largest window on its X server given a new size, as a user's drag of its edge
  // does (the trial's X servers run no window manager); the size it had, or none when it did not
  // take the new one.
  std::optional<Box> resizeWindow(int width, int height);

 private:
  Node application();
  pid_t pid_;
  const ProgramDisplay& display_;
  Node app_;
};

}  // namespace qzv::testing_support
