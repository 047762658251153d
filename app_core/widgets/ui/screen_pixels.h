// Test helper for display tests that look at what is drawn: the pixels of a window as the X
// server shows them, PNG screenshots of screens in the build tree's `screens/` folder, checks that
// controls are drawn inside the room their containers give them and differ from what lies behind
// them, and real pointer clicks through XTest (the events take the X server's path, so they reach
// whatever is on screen at that point, as a user's click does).
//
//   auto shot = WindowPixels::captureDrawn(window);        // after the window has settled
//   saveScreen(shot, "home-light-1200x780-songs");         // <build>/screens/home-light-....png
//   EXPECT_LE(shot.largestRegionOf({0, 0, 0}).pixels, 8);  // no black base shows
//   EXPECT_THAT(misplacedControls(window), IsEmpty());
//   EXPECT_THAT(undrawnControls(window, shot), IsEmpty());
//   RealPointer pointer;
//   pointer.click(button);                                 // at its centre, then settles
//
// A test that moves the pointer or reads the screen has an X server of its own (the OWN_DISPLAY
// list of `qzv_tests`): another test's window mapped over this one would take its clicks and its
// pixels.
#pragma once

#include <gdkmm/pixbuf.h>
#include <gtkmm/dialog.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qzv::widgets::testing {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  PixelRect intersect(const PixelRect& o) const;
  bool contains(const PixelRect& o, int slack = 0) const;
};

// A widget's allocation in the coordinates of its top-level window.
PixelRect rectInWindow(Gtk::Widget& widget);

// What a top-level window shows now, read back from the X server (call after the window has been
// drawn: `settleFrames` of the display test fixture, or `waitFor` on a drawn state).
class WindowPixels {
 public:
  // The window that holds `widget` (its top level), the whole of it.
  static WindowPixels capture(Gtk::Widget& widget);
  // The same once the window is wholly drawn: a loaded X server may give the window back before
  // its frame is on screen (black where nothing is drawn yet), so it is read again, for at most
  // 5 s, while its largest black area is over `blackPixels`. The last reading is given either way.
  static WindowPixels captureDrawn(Gtk::Widget& widget, int blackPixels = 8);

  int width() const { return width_; }
  int height() const { return height_; }
  Rgb at(int x, int y) const;

  // The largest 4-connected area whose pixels are all of this colour: its size and its bounds.
  struct Region {
    int pixels = 0;
    PixelRect bounds;
  };
  Region largestRegionOf(Rgb colour) const;
  // The colour most pixels of the rectangle have (within the window), and how many pixels of the
  // rectangle have another colour: a drawn control differs from what lies behind it.
  Rgb dominantColour(const PixelRect& rect) const;
  int pixelsApartFrom(const PixelRect& rect, Rgb colour, int tolerance = 8) const;
  // The contrast ratio between the rectangle's dominant colour and the pixel that stands out most
  // from it: for a control with text, how well its text reads on its background.
  double strongestContrast(const PixelRect& rect) const;

  bool savePng(const std::filesystem::path& path) const;

 private:
  Glib::RefPtr<Gdk::Pixbuf> pixbuf_;
  int width_ = 0, height_ = 0;
};

// The folder display tests write their screenshots to: `screens/` in the build tree.
std::filesystem::path screensFolder();
// Writes the screenshot as `<screensFolder>/<name>.png` and gives its path.
std::filesystem::path saveScreen(const WindowPixels& shot, const std::string& name);

// Every visible, mapped control of the window (a widget that is not a container, or a button)
// whose allocation leaves the window or a container above it, up to the nearest scrolled view
// (which can bring it into view): one line each, with the control, the room it left and where.
std::vector<std::string> misplacedControls(Gtk::Window& window);
// Every visible, mapped control with something to show (a label with text, a button, an entry,
// an icon, a switch, a slider...), wholly in view, whose pixels on screen do not
// differ from the colour behind it: it is laid out but not drawn, or drawn in the background's
// colour.
std::vector<std::string> undrawnControls(Gtk::Window& window, const WindowPixels& shot);

// Every visible, mapped control below `root` whose allocation meets `area` (in window
// coordinates): what lies under a panel drawn over it would take the panel's clicks.
std::vector<std::string> controlsMeeting(Gtk::Widget& root, const PixelRect& area);

// The display's pointer, moved and clicked through XTest; put back where it was at the end.
class RealPointer {
 public:
  RealPointer();
  ~RealPointer();
  RealPointer(const RealPointer&) = delete;
  RealPointer& operator=(const RealPointer&) = delete;

  // Moves to the point (in the widget's coordinates) and clicks the first button there, then
  // settles the main loop.
  void clickAt(Gtk::Widget& widget, int x, int y);
  // Clicks the centre of the widget's allocation.
  void click(Gtk::Widget& widget);
  // Moves over the centre of the widget without pressing (it is hovered), then settles.
  void moveTo(Gtk::Widget& widget);
  // Over the centre of the widget, turns the wheel by `steps` notches (down when positive).
  void wheel(Gtk::Widget& widget, int steps);
  // Presses the first button over the centre of `from`, moves in steps to the point (in the
  // coordinates of `to`), stays there a moment so that a drop target answers the motion, releases
  // there, then settles: a drag and drop as a hand makes it.
  void drag(Gtk::Widget& from, Gtk::Widget& to, int x, int y);
  // Moves the pointer to the screen's last pixel, off every window, so that no hover tooltip
  // lies over a window about to be captured (a shot reads what the screen shows there).
  static void park();

 private:
  int startX_ = 0, startY_ = 0;
};

// The desktop's file chooser dialog shown now, mapped and holding the input of the program's
// windows, waited for at most `timeoutMs`; null when none came.
Gtk::Dialog* shownFileChooser(int timeoutMs = 5000);

// The display's keyboard, pressed through XTest: the keys take the X server's path to the window
// that has the keyboard (the one under the pointer while no window manager runs), as a user's do.
class RealKeyboard {
 public:
  // Presses and releases the key of a GDK key value, with Shift and Control held when `modifiers`
  // asks for them, then settles the main loop.
  void press(guint keyval, GdkModifierType modifiers = GdkModifierType(0));
  // Types the text key by key at a typist's pace (the characters on the display's keyboard map, with
  // Shift for those on its second level); a character without a key throws std::invalid_argument.
  void type(const std::string& text);
};

}  // namespace qzv::widgets::testing
