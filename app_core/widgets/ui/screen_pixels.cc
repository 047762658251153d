// Test helper: pixels, screenshots, drawn-control checks and real pointer clicks (see the header).
#include "widgets/ui/screen_pixels.h"

#include "widgets/ui/compact_rows.h"

#include <gtkmm/button.h>
#include <gtkmm/combobox.h>
#include <gtkmm/container.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/scrollable.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>
#include <glibmm/ustring.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "core/color.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/display_test_support.h"

// Xlib last: its macros (None, Bool, True, ...) would rename what the headers above declare.
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

#ifndef QZV_SCREENS_DIR
// Used only when the build defines no folder; being relative, it then resolves against the test's
// working directory.
#define QZV_SCREENS_DIR "screens"
#endif

namespace qzv::widgets::testing {

// Rectangles that don't meet give a width or height of 0, never a negative one, so loops over the
// result simply don't run. {0,0,10,10} with {8,8,10,10} gives {8,8,2,2}; with {20,0,5,5} it gives
// {20,0,0,5}, which empty() reports.
PixelRect PixelRect::intersect(const PixelRect& o) const {
  const int left = std::max(x, o.x), top = std::max(y, o.y);
  const int right = std::min(x + width, o.x + o.width), bottom = std::min(y + height, o.y + o.height);
  return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

// `slack` is how far each edge of `o` may stick out. With a slack of 1, a room starting at x = 0
// accepts a control at -1 and refuses one at -2.
bool PixelRect::contains(const PixelRect& o, int slack) const {
  return o.x >= x - slack && o.y >= y - slack && o.x + o.width <= x + width + slack &&
         o.y + o.height <= y + height + slack;
}

// The allocation supplies only the size: its position is relative to the nearest GDK window, not
// always the top level, so the corner is translated instead. A top level itself keeps 0,0.
PixelRect rectInWindow(Gtk::Widget& widget) {
  const auto a = widget.get_allocation();
  Gtk::Widget* top = widget.get_toplevel();
  int x = 0, y = 0;
  if (top && top != &widget) widget.translate_coordinates(*top, 0, 0, x, y);
  return {x, y, a.get_width(), a.get_height()};
}

// --- WindowPixels -----------------------------------------------------------------------------

WindowPixels WindowPixels::capture(Gtk::Widget& widget) {
  WindowPixels shot;
  Gtk::Widget* top = widget.get_toplevel();
  // An unrealized window gives an empty shot: no size, every at() black, no regions, and savePng()
  // returns false.
  if (!top || !top->get_window()) return shot;
  // Makes the X server finish the drawing requests already sent before the pixels are read back.
  gdk_display_sync(gdk_display_get_default());
  GdkWindow* window = top->get_window()->gobj();
  shot.width_ = gdk_window_get_width(window);
  shot.height_ = gdk_window_get_height(window);
  if (GdkPixbuf* p = gdk_pixbuf_get_from_window(window, 0, 0, shot.width_, shot.height_)) {
    // The wrapper takes over the reference the GDK call returned, so nothing is unreferenced here.
    shot.pixbuf_ = Glib::wrap(p);
  } else {
    // Keeps the rule the other methods rely on: a nonzero size always comes with a pixbuf.
    shot.width_ = shot.height_ = 0;
  }
  return shot;
}

WindowPixels WindowPixels::captureDrawn(Gtk::Widget& widget, int blackPixels) {
  WindowPixels shot = capture(widget);
  const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  // An empty shot has no black region, so it comes back at once without waiting. A screen that
  // really has a larger black area costs the full 5 s, so such a test should pass a higher
  // `blackPixels`.
  while (shot.largestRegionOf({0, 0, 0}).pixels > blackPixels && g_get_monotonic_time() < end) {
    for (int i = 0; i < 10; ++i) {  // about 50 ms of frames
      settle();
      g_usleep(5000);
    }
    shot = capture(widget);
  }
  return shot;
}

Rgb WindowPixels::at(int x, int y) const {
  // A point outside the window reads as black, the same as a real black pixel. Code that counts
  // colours therefore clips its rectangle to the window first.
  if (!pixbuf_ || x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  // Rows are stepped by the rowstride, since a pixbuf may pad them, and pixels by the channel
  // count, which is 3 or 4 depending on alpha.
  const guint8* p = pixbuf_->get_pixels() + y * pixbuf_->get_rowstride() + x * pixbuf_->get_n_channels();
  return {p[0], p[1], p[2]};
}

// Flood fill from each pixel not yet seen, with a stack of its own instead of recursion, as one
// region may cover the whole window. Colours must match exactly; there is no tolerance here.
WindowPixels::Region WindowPixels::largestRegionOf(Rgb colour) const {
  Region best;
  if (!pixbuf_) return best;
  std::vector<bool> seen(static_cast<std::size_t>(width_) * height_, false);
  std::vector<std::pair<int, int>> stack;
  for (int y0 = 0; y0 < height_; ++y0) {
    for (int x0 = 0; x0 < width_; ++x0) {
      if (seen[y0 * width_ + x0] || !(at(x0, y0) == colour)) continue;
      // Width and height stay 0 during the fill: only the left and top edges are tracked in
      // `bounds`, the far edges in `right` and `bottom`.
      Region region{0, {x0, y0, 0, 0}};
      int right = x0, bottom = y0;
      stack.assign(1, {x0, y0});
      // Marked when pushed, not when popped; otherwise a pixel reached from two neighbours would
      // be stacked and counted twice.
      seen[y0 * width_ + x0] = true;
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        ++region.pixels;
        region.bounds.x = std::min(region.bounds.x, x);
        region.bounds.y = std::min(region.bounds.y, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= width_ || ny >= height_ || seen[ny * width_ + nx]) continue;
          if (!(at(nx, ny) == colour)) continue;
          seen[ny * width_ + nx] = true;
          stack.emplace_back(nx, ny);
        }
      }
      // `right` and `bottom` are the last pixels inside the region, hence the + 1: columns 3 to 7
      // are 5 wide.
      region.bounds.width = right - region.bounds.x + 1;
      region.bounds.height = bottom - region.bounds.y + 1;
      // Strictly larger, so among equal regions the first one met, row by row from the top, is
      // kept.
      if (region.pixels > best.pixels) best = region;
    }
  }
  return best;
}

// Counts exact colours, with no grouping of near ones, so a gradient or smoothed text splits into
// many small counts.
Rgb WindowPixels::dominantColour(const PixelRect& rect) const {
  const PixelRect r = rect.intersect({0, 0, width_, height_});
  std::map<std::uint32_t, int> counts;
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      const Rgb c = at(x, y);
      // Packs the colour into one ordered key: red 18, green 52, blue 86 become 0x123456. On equal
      // counts the smallest key wins, which keeps the result the same from run to run.
      ++counts[(std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b];
    }
  }
  // A rectangle wholly outside the window, or an empty shot, gives black.
  if (counts.empty()) return {};
  const auto best = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  return {static_cast<std::uint8_t>(best->first >> 16), static_cast<std::uint8_t>(best->first >> 8),
          static_cast<std::uint8_t>(best->first)};
}

// One pixel is enough to set the result, so a thin border or icon inside the rectangle counts as
// much as text does.
double WindowPixels::strongestContrast(const PixelRect& rect) const {
  const Rgb behind = dominantColour(rect);
  const auto argb = [](Rgb c) { return core::Argb{0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b}; };
  const PixelRect r = rect.intersect({0, 0, width_, height_});
  // 1.0 is the ratio of a colour to itself, so an empty or single-coloured rectangle gives 1.0.
  double best = 1.0;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) best = std::max(best, core::contrastRatio(argb(at(x, y)), argb(behind)));
  return best;
}

// A pixel counts as soon as one channel differs by more than `tolerance`. With 8, a red of 208
// against 200 is still the same colour and 209 is apart.
int WindowPixels::pixelsApartFrom(const PixelRect& rect, Rgb colour, int tolerance) const {
  const PixelRect r = rect.intersect({0, 0, width_, height_});
  int apart = 0;
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      const Rgb c = at(x, y);
      if (std::abs(c.r - colour.r) > tolerance || std::abs(c.g - colour.g) > tolerance ||
          std::abs(c.b - colour.b) > tolerance)
        ++apart;
    }
  }
  return apart;
}

bool WindowPixels::savePng(const std::filesystem::path& path) const {
  if (!pixbuf_) return false;
  try {
    pixbuf_->save(path.string(), "png");
    return true;
  } catch (const Glib::Error&) {
    // Write and encoding errors become false, so a failed screenshot doesn't end the test by
    // itself.
    return false;
  }
}

std::filesystem::path screensFolder() { return std::filesystem::path(QZV_SCREENS_DIR); }

// The path is returned whatever became of the write; a caller that needs the file calls savePng()
// and looks at its result.
std::filesystem::path saveScreen(const WindowPixels& shot, const std::string& name) {
  std::error_code ignored;
  std::filesystem::create_directories(screensFolder(), ignored);
  const auto path = screensFolder() / (name + ".png");
  shot.savePng(path);
  return path;
}

// --- Controls ---------------------------------------------------------------------------------

namespace {

// Builds the text by which a failed check names a widget, such as: GtkButton "Save" #save-button.
std::string describe(Gtk::Widget& w) {
  std::ostringstream out;
  out << G_OBJECT_TYPE_NAME(w.gobj());
  const std::string name = accessibleName(w);
  if (!name.empty()) out << " \"" << name << "\"";
  if (auto* label = dynamic_cast<Gtk::Label*>(&w)) out << " text \"" << std::string(label->get_text()) << "\"";
  const std::string widgetName = w.get_name();
  // A widget that was given no name reports its class name here, which the type at the start of
  // the line already tells.
  if (!widgetName.empty() && widgetName.rfind("Gtk", 0) != 0 && widgetName.rfind("gtkmm", 0) != 0)
    out << " #" << widgetName;
  return out.str();
}

// Size first, then position, as in X geometry: x 10, y 20, width 80, height 24 reads 80x24+10+20.
std::string rectText(const PixelRect& r) {
  std::ostringstream out;
  out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
  return out.str();
}

// Visits every widget below `w` (internal children too: tab labels, buttons' parts), the shown
// and mapped ones only.
void forEachShown(Gtk::Widget& w, const std::function<void(Gtk::Widget&)>& visit) {
  // A hidden or unmapped widget ends the walk for everything below it, such as the pages of a
  // notebook that aren't in front.
  if (!w.get_visible() || !w.get_mapped()) return;
  visit(w);
  if (!GTK_IS_CONTAINER(w.gobj())) return;
  // A closed expander shows its title only: its content keeps a stale place until it opens.
  if (GTK_IS_EXPANDER(w.gobj()) && !gtk_expander_get_expanded(GTK_EXPANDER(w.gobj()))) {
    if (GtkWidget* title = gtk_expander_get_label_widget(GTK_EXPANDER(w.gobj()))) forEachShown(*Glib::wrap(title), visit);
    return;
  }
  // Children are gathered first and visited after, so no visit runs inside GTK's own iteration
  // over the container.
  std::vector<Gtk::Widget*> children;
  gtk_container_forall(
      GTK_CONTAINER(w.gobj()),
      [](GtkWidget* child, gpointer data) { static_cast<std::vector<Gtk::Widget*>*>(data)->push_back(Glib::wrap(child)); },
      &children);
  for (auto* child : children) forEachShown(*child, visit);
}

// In GTK 3 a button is itself a container, so it has to be named apart. The walk still goes on
// into it: a button and the label inside it are checked as two controls.
bool isControl(Gtk::Widget& w) { return !GTK_IS_CONTAINER(w.gobj()) || GTK_IS_BUTTON(w.gobj()); }

bool scrolls(Gtk::Widget& w) { return GTK_IS_SCROLLABLE(w.gobj()) || GTK_IS_SCROLLED_WINDOW(w.gobj()); }

// What the window shows of the widget: its rectangle cut by every scrolled view above it.
PixelRect shownPart(Gtk::Widget& w, const PixelRect& window) {
  // The rectangle only ever shrinks on the way up, so the climb can stop once nothing is left of
  // it.
  PixelRect shown = rectInWindow(w).intersect(window);
  for (Gtk::Widget* p = w.get_parent(); p && !shown.empty(); p = p->get_parent()) {
    // A parent with a GDK window of its own clips what its children draw, just as a scrolled view
    // does; other parents don't cut anything.
    if (GTK_IS_SCROLLED_WINDOW(p->gobj()) || p->get_has_window()) shown = shown.intersect(rectInWindow(*p));
  }
  return shown;
}

// Whether the widget has something to show: text, an icon, a frame.
bool hasContent(Gtk::Widget& w) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&w)) {
    const std::string text = label->get_text();
    // A label of blanks, often there as a spacer, or one faded almost to nothing has no ink to
    // look for.
    return text.find_first_not_of(" \t\n\u00a0") != std::string::npos && label->get_opacity() > 0.05;
  }
  if (auto* image = dynamic_cast<Gtk::Image*>(&w)) return image->get_storage_type() != Gtk::IMAGE_EMPTY;
  return GTK_IS_ENTRY(w.gobj()) || GTK_IS_SWITCH(w.gobj()) || GTK_IS_SCALE(w.gobj()) || GTK_IS_COMBO_BOX(w.gobj());
}

}  // namespace

std::vector<std::string> misplacedControls(Gtk::Window& window) {
  std::vector<std::string> out;
  const PixelRect windowRect{0, 0, window.get_allocated_width(), window.get_allocated_height()};
  forEachShown(window, [&](Gtk::Widget& w) {
    if (&w == &window || !isControl(w)) return;
    const PixelRect full = rectInWindow(w);
    if (full.empty()) return;
    // `r` is moved and cut as the climb passes scrolled views, while `full` keeps the real place
    // for the message.
    PixelRect r = full;
    // Inside a preview that draws its row scaled down into its own room: drawn there.
    for (Gtk::Widget* p = w.get_parent(); p; p = p->get_parent()) {
      if (auto* preview = dynamic_cast<ChordColorPreview*>(p); preview && preview->shownScale() < 1.0) return;
    }
    for (Gtk::Widget* p = w.get_parent(); p; p = p->get_parent()) {
      if (scrolls(*p) && !GTK_IS_SCROLLED_WINDOW(p->gobj())) continue;  // the viewport inside a scrolled view
      const PixelRect room = p == &window ? windowRect : rectInWindow(*p);
      if (GTK_IS_SCROLLED_WINDOW(p->gobj())) {
        // A scrolled view brings it into view along the axes it scrolls (as far as it is wide or
        // high), not along the others.
        GtkPolicyType across = GTK_POLICY_AUTOMATIC, down = GTK_POLICY_AUTOMATIC;
        gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(p->gobj()), &across, &down);
        if (across != GTK_POLICY_NEVER) {
          // From here on the control is treated as if scrolled to the view's edge, so the rooms
          // above are checked against that place. A 20-high label at y = 900 in a view at y = 50
          // goes on as y = 50. Cutting the size lets a control larger than the view pass too. On
          // an axis whose policy is NEVER nothing moves, and an overhang is reported.
          r.x = room.x;
          r.width = std::min(r.width, room.width);
        }
        if (down != GTK_POLICY_NEVER) {
          r.y = room.y;
          r.height = std::min(r.height, room.height);
        }
      }
      // One pixel of overhang is allowed. The first room left ends the climb, so a control gives
      // at most one line.
      if (!room.contains(r, 1)) {
        out.push_back(describe(w) + " at " + rectText(full) + " leaves " + describe(*p) + " at " + rectText(room));
        return;
      }
    }
  });
  return out;
}

// `shot` must show the window as it is laid out now: places come from the live widgets and colours
// from the shot, and a relayout between the two would compare the wrong pixels.
std::vector<std::string> undrawnControls(Gtk::Window& window, const WindowPixels& shot) {
  std::vector<std::string> out;
  const PixelRect windowRect{0, 0, shot.width(), shot.height()};
  forEachShown(window, [&](Gtk::Widget& w) {
    if (&w == &window || !isControl(w) || w.get_opacity() < 0.05) return;
    // Buttons are checked even without content of their own, since what they show comes from their
    // frame or their children.
    if (!hasContent(w) && !GTK_IS_BUTTON(w.gobj())) return;
    // Only what is wholly in view: a control cut by a scrolled view's edge may show just its margin.
    const PixelRect shown = shownPart(w, windowRect);
    const PixelRect full = rectInWindow(w);
    if (shown.width < 3 || shown.height < 3 || shown.width < full.width || shown.height < full.height) return;
    // The colour behind: the one most pixels of the control and a 2-pixel ring around it have.
    const PixelRect around{shown.x - 2, shown.y - 2, shown.width + 4, shown.height + 4};
    // The ring decides for small controls and the control's own fill for larger ones. A 4x4
    // control samples 64 pixels, 48 of them ring; a 20x10 one samples 336, 200 of them its own. A
    // solidly filled control is thus compared with its own fill, and only its text, icon or border
    // sets it apart.
    const Rgb behind = shot.dominantColour(around);
    // A single stray pixel doesn't count as drawn; two do.
    if (shot.pixelsApartFrom(shown, behind) < 2) {
      std::ostringstream colour;
      colour << "rgb(" << int(behind.r) << "," << int(behind.g) << "," << int(behind.b) << ")";
      out.push_back(describe(w) + " at " + rectText(shown) + " shows nothing but " + colour.str());
    }
  });
  return out;
}

std::vector<std::string> controlsMeeting(Gtk::Widget& root, const PixelRect& area) {
  std::vector<std::string> out;
  forEachShown(root, [&](Gtk::Widget& w) {
    if (!isControl(w)) return;
    const PixelRect r = rectInWindow(w);
    // Controls that merely touch the area's edge share no pixel with it and are left out.
    if (!r.intersect(area).empty()) out.push_back(describe(w) + " at " + rectText(r));
  });
  return out;
}

// --- RealPointer ------------------------------------------------------------------------------

namespace {

Display* xDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// Lets the X server's events reach the main loop and their handlers run.
void deliver() {
  // Waits until the server has handled the fake events; False keeps what it sent back in the queue
  // for the main loop to dispatch.
  XSync(xDisplay(), False);
  // Several short rounds rather than one, because a handler may cause further requests and events.
  // Each call takes 20 ms or more.
  for (int i = 0; i < 4; ++i) {
    g_usleep(5000);
    settle(5);
  }
}

}  // namespace

RealPointer::RealPointer() {
  ::Window root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned mask = 0;
  // The position is kept in root window coordinates, the same ones the fake motions use, so the
  // destructor can hand it back unchanged.
  XQueryPointer(xDisplay(), DefaultRootWindow(xDisplay()), &root, &child, &startX_, &startY_, &wx, &wy, &mask);
}

RealPointer::~RealPointer() {
  XTestFakeMotionEvent(xDisplay(), -1, startX_, startY_, 0);
  XFlush(xDisplay());
  deliver();
}

namespace {
// Moves the pointer to a point in the widget's coordinates.
void moveOver(Gtk::Widget& widget, int x, int y) {
  Gtk::Widget* top = widget.get_toplevel();
  int wx = x, wy = y;
  if (top && top != &widget) widget.translate_coordinates(*top, x, y, wx, wy);
  int ox = 0, oy = 0;
  if (top && top->get_window()) top->get_window()->get_origin(ox, oy);
  // Root coordinates are the window's origin plus the point in the window: a widget at 20,30 in a
  // window at 100,50 with the point 5,5 gives 125,85. The -1 stands for the screen the pointer is
  // on.
  XTestFakeMotionEvent(xDisplay(), -1, ox + wx, oy + wy, 0);
  deliver();
}
}  // namespace

// Motion, press and release are each delivered before the next is sent, so the widget has been
// entered when the press comes and has handled the press when the release comes.
void RealPointer::clickAt(Gtk::Widget& widget, int x, int y) {
  moveOver(widget, x, y);
  XTestFakeButtonEvent(xDisplay(), 1, True, 0);
  deliver();
  XTestFakeButtonEvent(xDisplay(), 1, False, 0);
  deliver();
}

void RealPointer::drag(Gtk::Widget& from, Gtk::Widget& to, int x, int y) {
  const auto rootPoint = [](Gtk::Widget& widget, int px, int py) {
    Gtk::Widget* top = widget.get_toplevel();
    int wx = px, wy = py;
    if (top && top != &widget) widget.translate_coordinates(*top, px, py, wx, wy);
    int ox = 0, oy = 0;
    if (top && top->get_window()) top->get_window()->get_origin(ox, oy);
    return std::pair{ox + wx, oy + wy};
  };
  // Both ends are worked out before the button goes down; a target that moves during the drag
  // isn't followed.
  const auto [sx, sy] = rootPoint(from, from.get_allocated_width() / 2, from.get_allocated_height() / 2);
  const auto [tx, ty] = rootPoint(to, x, y);
  XTestFakeMotionEvent(xDisplay(), -1, sx, sy, 0);
  deliver();
  XTestFakeButtonEvent(xDisplay(), 1, True, 0);
  deliver();
  for (int i = 1; i <= 20; ++i) {
    // Multiplying before dividing keeps the steps even and the last one exact: from 100 to 150 the
    // first step is 102 and the twentieth is 150. A single jump could miss GTK's drag threshold
    // and the widgets on the way.
    XTestFakeMotionEvent(xDisplay(), -1, sx + (tx - sx) * i / 20, sy + (ty - sy) * i / 20, 0);
    deliver();
  }
  for (int i = 0; i < 10; ++i) {
    // Moves to and fro by one pixel, as a motion to the same point would give no event and the
    // drop target would have nothing to answer.
    XTestFakeMotionEvent(xDisplay(), -1, tx + i % 2, ty, 0);
    deliver();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  }
  XTestFakeButtonEvent(xDisplay(), 1, False, 0);
  deliver();
}

void RealPointer::moveTo(Gtk::Widget& widget) {
  moveOver(widget, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2);
}

void RealPointer::wheel(Gtk::Widget& widget, int steps) {
  moveTo(widget);
  // X reports the wheel as buttons: 4 is a notch up, 5 a notch down. -3 gives three clicks of
  // button 4, and 0 only moves the pointer.
  const unsigned button = steps > 0 ? 5 : 4;
  for (int i = 0; i < std::abs(steps); ++i) {
    XTestFakeButtonEvent(xDisplay(), button, True, 0);
    XTestFakeButtonEvent(xDisplay(), button, False, 0);
    deliver();
  }
}

void RealPointer::park() {
  Screen* screen = DefaultScreenOfDisplay(xDisplay());
  XTestFakeMotionEvent(xDisplay(), -1, WidthOfScreen(screen) - 1, HeightOfScreen(screen) - 1, 0);
  deliver();
}

void RealPointer::click(Gtk::Widget& widget) {
  clickAt(widget, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2);
}

// --- the file chooser ---------------------------------------------------------------------------

Gtk::Dialog* shownFileChooser(int timeoutMs) {
  Gtk::Dialog* shown = nullptr;
  waitFor(
      [&] {
        for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
          if (!GTK_IS_FILE_CHOOSER_DIALOG(w->gobj()) || !w->get_mapped()) continue;
          GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(w->gobj()));
          // Being mapped isn't enough: the chooser must also hold its window group's grab, or
          // input sent now could still go to another window. If several qualify, the last one
          // listed is returned.
          if (grab && gtk_widget_get_toplevel(grab) == GTK_WIDGET(w->gobj())) shown = dynamic_cast<Gtk::Dialog*>(w);
        }
        return shown != nullptr;
      },
      timeoutMs);
  return shown;
}

// --- RealKeyboard -----------------------------------------------------------------------------

namespace {

// The key code of a key value and whether Shift reaches it (its second level).
std::pair<KeyCode, bool> keyFor(KeySym sym) {
  const KeyCode code = XKeysymToKeycode(xDisplay(), sym);
  if (code == 0) return {0, false};
  // Level 0 is the plain key and level 1 the key with Shift. For a, level 0 matches and Shift
  // stays up; for A, level 0 gives a and level 1 gives A, so Shift is needed. Only the first
  // layout group is looked at.
  return {code, XkbKeycodeToKeysym(xDisplay(), code, 0, 0) != sym && XkbKeycodeToKeysym(xDisplay(), code, 0, 1) == sym};
}

// The pause after each typed key is always waited in full.
constexpr int kKeyGapMs = 150;
// An upper limit only: the wait ends as soon as the completion has its list.
constexpr int kFolderReadMs = 5000;

// Whether a shown window's focused field completes from a list that is not there yet.
bool completionAwaitsItsFolder() {
  for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
    if (!w->get_mapped()) continue;
    GtkWidget* focus = gtk_window_get_focus(w->gobj());
    if (!focus || !GTK_IS_ENTRY(focus)) continue;
    GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(focus));
    // A completion without a model is the sign of a folder still being read. Fields with no
    // completion never hold up the typing.
    if (completion && !gtk_entry_completion_get_model(completion)) return true;
  }
  return false;
}

void fakeKey(KeySym sym, bool down) {
  XTestFakeKeyEvent(xDisplay(), XKeysymToKeycode(xDisplay(), sym), down ? True : False, 0);
}

}  // namespace

void RealKeyboard::press(guint keyval, GdkModifierType modifiers) {
  const auto [code, shifted] = keyFor(keyval);
  // Thrown before any key goes down, so a failed press leaves no modifier held.
  if (code == 0) throw std::invalid_argument("no key on the keyboard map gives " + std::string(gdk_keyval_name(keyval) ? gdk_keyval_name(keyval) : "?"));
  // Shift is held if either the character or the caller needs it, so press(GDK_KEY_A) works
  // without a modifier. Modifiers other than Shift and Control are ignored.
  const bool shift = shifted || (modifiers & GDK_SHIFT_MASK);
  const bool control = modifiers & GDK_CONTROL_MASK;
  if (control) fakeKey(XK_Control_L, true);
  if (shift) fakeKey(XK_Shift_L, true);
  // Held for a moment, as a finger holds it: what the press opens (a chooser's location field) is
  // shown before the release comes.
  XTestFakeKeyEvent(xDisplay(), code, True, 0);
  deliver();
  XTestFakeKeyEvent(xDisplay(), code, False, 0);
  // The modifiers go up after the key, in the reverse of the order they went down.
  if (shift) fakeKey(XK_Shift_L, false);
  if (control) fakeKey(XK_Control_L, false);
  deliver();
}

// Characters are checked one at a time, so those before an unknown one have already been typed
// when the exception comes. Ten characters take at least 1.5 s.
void RealKeyboard::type(const std::string& text) {
  for (const gunichar c : Glib::ustring(text)) {
    const guint keyval = gdk_unicode_to_keyval(c);
    if (keyFor(keyval).first == 0)
      throw std::invalid_argument("no key on the keyboard map types \"" + Glib::ustring(1, c) + "\"");
    press(keyval);
    // At a typist's pace, who sees the field's completions before typing on: a chooser's location
    // field completes each part of a path from its folder, read in the background (GTK's completion
    // fails a critical check on a key typed before the folder is read).
    waitFor([] { return false; }, kKeyGapMs);
    waitFor([] { return !completionAwaitsItsFolder(); }, kFolderReadMs);
  }
}

}  // namespace qzv::widgets::testing
