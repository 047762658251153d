// Driving another process's windows: its accessibility tree read over the bus, its controls pressed
// through XTest, its window read back from its X server.
#include "program_windows.h"

#include <atspi/atspi.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>

// Last: Xlib's macros trip over other headers.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qzv::testing_support {

namespace {

ProgramWindows::Node hold(AtspiAccessible* a) {
  return a ? ProgramWindows::Node(a, [](AtspiAccessible* p) { g_object_unref(p); }) : nullptr;
}

void ensureAtspi() {
  static const bool started = [] {
    atspi_init();
    // A program that is busy (a sanitizer build drawing a large tree) answers slowly.
    atspi_set_timeout(20000, 20000);
    return true;
  }();
  (void)started;
}

std::string owned(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

bool matches(AtspiAccessible* a, const Control& c) {
  if (!c.role.empty() && owned(atspi_accessible_get_role_name(a, nullptr)) != c.role) return false;
  if (c.name.empty()) return true;
  const auto n = owned(atspi_accessible_get_name(a, nullptr));
  return c.contains ? n.find(c.name) != std::string::npos : n == c.name;
}

bool showing(AtspiAccessible* a) {
  AtspiStateSet* states = atspi_accessible_get_state_set(a);
  if (!states) return false;
  const bool shown = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
  g_object_unref(states);
  return shown;
}

// Whether `pid` is `ancestor` or one of its descendants (a program started through a wrapper,
// such as its own session bus's dbus-run-session).
bool descends(pid_t pid, pid_t ancestor) {
  for (int depth = 0; pid > 1 && depth < 8; ++depth) {
    if (pid == ancestor) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    pid = parent;
  }
  return false;
}

void sync(Display* x) {
  XFlush(x);
  XSync(x, False);
}

}  // namespace

std::string accessibilityBus() {
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    const std::string why = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    throw std::runtime_error("the session bus: " + why);
  }
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
                                                &error);
  g_object_unref(session);
  if (!reply) {
    const std::string why = error ? error->message : "no answer";
    if (error) g_error_free(error);
    throw std::runtime_error("the accessibility bus: " + why);
  }
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::string out = address ? address : "";
  g_variant_unref(reply);
  // The reader of the trees uses the same bus as the programs.
  g_setenv("AT_SPI_BUS_ADDRESS", out.c_str(), TRUE);
  return out;
}

namespace {

// Starts Xvfb on `number` (none: the first free one) and gives its pid and the number it took, or
// a pid of 0 when it did not start.
std::pair<pid_t, std::string> startXvfb(const std::string& screen, const std::optional<int>& number) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    fcntl(fds[1], F_SETFD, 0);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
    }
    const std::string fd = std::to_string(fds[1]);
    if (number) {
      const std::string name = ":" + std::to_string(*number);
      execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", static_cast<char*>(nullptr));
    } else {
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(fds[1]);
  std::string taken;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') taken += c;
  close(fds[0]);
  if (taken.empty()) {
    // It ended without a display (the number was taken meanwhile).
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return {0, ""};
  }
  return {pid, taken};
}

}  // namespace

ProgramDisplay::ProgramDisplay(const std::string& screen) {
  // QZV_X_DISPLAYS="first-last" keeps the servers to those display numbers (a machine whose runs
  // share out the numbers); else Xvfb takes the first free one.
  int first = -1, last = -1;
  if (const char* range = std::getenv("QZV_X_DISPLAYS"); range && std::sscanf(range, "%d-%d", &first, &last) == 2) {
    for (int n = first; n <= last && !pid_; ++n) {
      if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
          std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
        continue;
      std::tie(pid_, name_) = startXvfb(screen, n);
    }
    if (!pid_) throw std::runtime_error(std::string("no free X display in ") + std::getenv("QZV_X_DISPLAYS"));
  } else {
    std::tie(pid_, name_) = startXvfb(screen, std::nullopt);
    if (!pid_) throw std::runtime_error("Xvfb did not start");
  }
  name_ = ":" + name_;
  x_ = XOpenDisplay(name_.c_str());
  if (!x_) throw std::runtime_error("cannot open " + name_);
}

ProgramDisplay::~ProgramDisplay() {
  if (x_) XCloseDisplay(x_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

ProgramWindows::ProgramWindows(pid_t pid, const ProgramDisplay& display) : pid_(pid), display_(display) {
  ensureAtspi();
}

ProgramWindows::~ProgramWindows() = default;

ProgramWindows::Node ProgramWindows::application() {
  if (app_) return app_;
  auto desktop = hold(atspi_get_desktop(0));
  const int n = atspi_accessible_get_child_count(desktop.get(), nullptr);
  for (int i = 0; i < n; ++i) {
    auto app = hold(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    if (app && descends(pid_t(atspi_accessible_get_process_id(app.get(), nullptr)), pid_)) return app_ = app;
  }
  return nullptr;
}

std::vector<ProgramWindows::Node> ProgramWindows::findAll(const Control& control, const Node& under) {
  std::vector<Node> found;
  Node root = under ? under : application();
  if (!root) return found;
  // Depth first, into showing nodes only: what is not on screen cannot be pressed.
  std::vector<Node> stack{root};
  int visited = 0;
  while (!stack.empty() && visited < 20000) {
    Node node = stack.back();
    stack.pop_back();
    ++visited;
    if (node != root && matches(node.get(), control)) found.push_back(node);
    const int n = atspi_accessible_get_child_count(node.get(), nullptr);
    std::vector<Node> children;
    for (int i = 0; i < n && i < 2000; ++i) {
      auto child = hold(atspi_accessible_get_child_at_index(node.get(), i, nullptr));
      if (child && (node == root && !under ? true : showing(child.get()))) children.push_back(child);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return found;
}

ProgramWindows::Node ProgramWindows::waitFor(const Control& control, int timeoutMs, const Node& under) {
  Node found;
  waitUntil(
      [&] {
        // The last one drawn on screen: a dialog comes after the window it is over.
        auto all = findAll(control, under);
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
          const auto b = box(*it);
          if (showing(it->get()) && b.width > 0 && b.height > 0 && b.x > -10000 && b.y > -10000) {
            found = *it;
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

bool ProgramWindows::waitUntil(const std::function<bool()>& done, int timeoutMs) {
  const gint64 end = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    g_usleep(100000);
  }
  return true;
}

std::string ProgramWindows::name(const Node& node) {
  return node ? owned(atspi_accessible_get_name(node.get(), nullptr)) : "";
}
std::string ProgramWindows::role(const Node& node) {
  return node ? owned(atspi_accessible_get_role_name(node.get(), nullptr)) : "";
}
std::string ProgramWindows::description(const Node& node) {
  return node ? owned(atspi_accessible_get_description(node.get(), nullptr)) : "";
}
std::string ProgramWindows::text(const Node& node) {
  if (!node) return "";
  AtspiText* t = atspi_accessible_get_text_iface(node.get());
  if (!t) return "";
  const int count = atspi_text_get_character_count(t, nullptr);
  auto out = owned(atspi_text_get_text(t, 0, count, nullptr));
  g_object_unref(t);
  return out;
}
bool ProgramWindows::has(const Node& node, const std::string& state) {
  if (!node) return false;
  AtspiStateSet* states = atspi_accessible_get_state_set(node.get());
  if (!states) return false;
  static const std::map<std::string, AtspiStateType> kStates = {
      {"sensitive", ATSPI_STATE_SENSITIVE}, {"editable", ATSPI_STATE_EDITABLE}, {"checked", ATSPI_STATE_CHECKED},
      {"showing", ATSPI_STATE_SHOWING},     {"focused", ATSPI_STATE_FOCUSED},   {"selected", ATSPI_STATE_SELECTED},
      {"expanded", ATSPI_STATE_EXPANDED},   {"pressed", ATSPI_STATE_PRESSED},  {"read only", ATSPI_STATE_READ_ONLY}};
  const auto it = kStates.find(state);
  const bool on = it != kStates.end() && atspi_state_set_contains(states, it->second);
  g_object_unref(states);
  return on;
}

std::vector<std::string> ProgramWindows::actions(const Node& node) {
  std::vector<std::string> out;
  if (!node) return out;
  AtspiAction* a = atspi_accessible_get_action_iface(node.get());
  if (!a) return out;
  const int n = atspi_action_get_n_actions(a, nullptr);
  for (int i = 0; i < n; ++i) out.push_back(owned(atspi_action_get_action_name(a, i, nullptr)));
  g_object_unref(a);
  return out;
}

ProgramWindows::Box ProgramWindows::box(const Node& node) {
  Box b;
  if (!node) return b;
  AtspiComponent* c = atspi_accessible_get_component_iface(node.get());
  if (!c) return b;
  AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr);
  if (r) {
    b = {r->x, r->y, r->width, r->height};
    g_free(r);
  }
  g_object_unref(c);
  return b;
}

std::string ProgramWindows::outline(const Node& under, int maxLines) {
  std::ostringstream out;
  Node root = under ? under : application();
  if (!root) return "(the program is not in the accessibility tree)";
  int lines = 0;
  std::function<void(const Node&, int)> walk = [&](const Node& node, int depth) {
    if (lines++ >= maxLines) return;
    out << std::string(depth * 2, ' ') << role(node) << " \"" << name(node) << "\"\n";
    const int n = atspi_accessible_get_child_count(node.get(), nullptr);
    for (int i = 0; i < n && lines < maxLines; ++i) {
      auto child = hold(atspi_accessible_get_child_at_index(node.get(), i, nullptr));
      if (child && (depth == 0 || showing(child.get()))) walk(child, depth + 1);
    }
  };
  walk(root, 0);
  return out.str();
}

void ProgramWindows::clickScreen(int x, int y, int button) {
  Display* d = display_.x();
  XTestFakeMotionEvent(d, -1, x, y, 0);
  sync(d);
  g_usleep(60000);
  XTestFakeButtonEvent(d, button, True, 0);
  sync(d);
  g_usleep(40000);
  XTestFakeButtonEvent(d, button, False, 0);
  sync(d);
  g_usleep(150000);
}

void ProgramWindows::hover(const Node& node) {
  const auto b = box(node);
  Display* d = display_.x();
  XTestFakeMotionEvent(d, -1, b.x + b.width / 2, b.y + b.height / 2, 0);
  sync(d);
  g_usleep(150000);
}

void ProgramWindows::click(const Node& node) {
  const auto b = box(node);
  if (b.width <= 0 || b.height <= 0) throw std::runtime_error("\"" + name(node) + "\" has no place on screen");
  clickScreen(b.x + b.width / 2, b.y + b.height / 2);
}

void ProgramWindows::clickAt(const Node& node, int dx, int dy) {
  const auto b = box(node);
  clickScreen(b.x + dx, b.y + dy);
}

void ProgramWindows::key(const std::string& keysym, bool control, bool shift) {
  Display* d = display_.x();
  const KeySym sym = XStringToKeysym(keysym.c_str());
  if (sym == NoSymbol) throw std::invalid_argument("no key " + keysym);
  const KeyCode code = XKeysymToKeycode(d, sym);
  const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), sh = XKeysymToKeycode(d, XK_Shift_L);
  if (control) XTestFakeKeyEvent(d, ctrl, True, 0);
  if (shift) XTestFakeKeyEvent(d, sh, True, 0);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  if (shift) XTestFakeKeyEvent(d, sh, False, 0);
  if (control) XTestFakeKeyEvent(d, ctrl, False, 0);
  sync(d);
  g_usleep(80000);
}

void ProgramWindows::type(const std::string& text) {
  Display* d = display_.x();
  const KeyCode sh = XKeysymToKeycode(d, XK_Shift_L);
  for (unsigned char ch : text) {
    KeySym sym = ch == ' ' ? XK_space : ch == '\n' ? XK_Return : KeySym(ch);
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (!code) throw std::invalid_argument(std::string("no key for ") + char(ch));
    // On the keyboard map's second level: with Shift.
    const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
    if (shifted) XTestFakeKeyEvent(d, sh, True, 0);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    if (shifted) XTestFakeKeyEvent(d, sh, False, 0);
    sync(d);
    g_usleep(25000);
  }
  g_usleep(100000);
}

namespace {

struct Shot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

Shot grab(Display* d, int x, int y, int w, int h) {
  Shot s;
  Window root = DefaultRootWindow(d);
  XWindowAttributes attrs;
  XGetWindowAttributes(d, root, &attrs);
  x = std::clamp(x, 0, attrs.width);
  y = std::clamp(y, 0, attrs.height);
  w = std::min(w, attrs.width - x);
  h = std::min(h, attrs.height - y);
  if (w <= 0 || h <= 0) return s;
  XImage* image = XGetImage(d, root, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!image) return s;
  s.width = w;
  s.height = h;
  s.rgb.resize(size_t(w) * size_t(h) * 3);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const unsigned long p = XGetPixel(image, i, j);
      auto* out = &s.rgb[(size_t(j) * size_t(w) + size_t(i)) * 3];
      out[0] = (p >> 16) & 0xff;
      out[1] = (p >> 8) & 0xff;
      out[2] = p & 0xff;
    }
  XDestroyImage(image);
  return s;
}

}  // namespace

std::string ProgramWindows::saveScreen(const std::string& shotName) const {
  Display* d = display_.x();
  XWindowAttributes attrs;
  XGetWindowAttributes(d, DefaultRootWindow(d), &attrs);
  auto s = grab(d, 0, 0, attrs.width, attrs.height);
  const auto folder = std::filesystem::path(QZV_SCREENS_DIR);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const auto path = (folder / (shotName + ".png")).string();
  if (s.width == 0) return path;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(s.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, s.width, s.height,
                                               s.width * 3, nullptr, nullptr);
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return path;
}

int ProgramWindows::drawnPixels(const Node& node) const {
  const auto b = box(node);
  auto s = grab(display_.x(), b.x, b.y, b.width, b.height);
  std::map<unsigned, int> counts;
  for (size_t i = 0; i + 2 < s.rgb.size(); i += 3) ++counts[(s.rgb[i] << 16) | (s.rgb[i + 1] << 8) | s.rgb[i + 2]];
  int most = 0, total = s.width * s.height;
  for (const auto& [colour, n] : counts) most = std::max(most, n);
  return total - most;
}

int ProgramWindows::pixelsWhere(const Node& node, const std::function<bool(int, int, int)>& kind) const {
  const auto b = box(node);
  auto s = grab(display_.x(), b.x, b.y, b.width, b.height);
  int n = 0;
  for (size_t i = 0; i + 2 < s.rgb.size(); i += 3) n += kind(s.rgb[i], s.rgb[i + 1], s.rgb[i + 2]) ? 1 : 0;
  return n;
}

std::optional<ProgramWindows::Box> ProgramWindows::resizeWindow(int width, int height) {
  Display* d = display_.x();
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr, largest = 0;
  unsigned count = 0;
  long area = 0;
  Box before;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return std::nullopt;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable || attrs.override_redirect)
      continue;
    if (long(attrs.width) * attrs.height > area) {
      area = long(attrs.width) * attrs.height;
      largest = children[i];
      before = {attrs.x, attrs.y, attrs.width, attrs.height};
    }
  }
  if (children) XFree(children);
  if (!largest) return std::nullopt;
  XResizeWindow(d, largest, unsigned(width), unsigned(height));
  sync(d);
  const bool took = waitUntil(
      [&] {
        XWindowAttributes attrs;
        return XGetWindowAttributes(d, largest, &attrs) && attrs.width == width && attrs.height == height;
      },
      5000);
  if (!took) return std::nullopt;
  return before;
}

}  // namespace qzv::testing_support
