// Chord diagrams on screen: drawing areas around the headless fretboard and piano painters that
// redraw only when the painter's repaint test says so, the small diagram box of the chord lists,
// and the drag feedback of every chord chip that can be dragged.
#pragma once

#include <cairomm/surface.h>
#include <gtkmm/drawingarea.h>

#include <optional>
#include <string>

#include "chords/chord_records.h"
#include "chords/fretboard_painter.h"
#include "chords/piano_painter.h"
#include "settings/color_theme.h"

namespace qzv::settings {
struct AppPreferences;
}

namespace qzv::chords {

// The last drawing of a diagram view, kept at the view's size, scale and font options on a surface
// like the one it is shown on: a view drawn again with nothing changed (a grid of diagrams that
// scrolls, a tile under the pointer, a window uncovered) copies it instead of painting every
// string, dot and number again. The view forgets it when it is given a painter. A drawing that is
// not a plain placement on whole pixels (scaled, rotated or between pixels) is painted directly.
class KeptDiagramDrawing {
 public:
  KeptDiagramDrawing() = default;
  KeptDiagramDrawing(const KeptDiagramDrawing&) = delete;
  KeptDiagramDrawing& operator=(const KeptDiagramDrawing&) = delete;
  ~KeptDiagramDrawing();

  // Marks the kept drawing as no longer what is to be shown; its surface is kept for the next one.
  void forget();
  // Draws what `paint(cr)` draws in a `width` x `height` box at the origin, through the kept drawing.
  template <typename Paint>
  void draw(cairo_t* cr, int width, int height, const Paint& paint) {
    if (!prepare(cr, width, height)) {
      paint(cr);
      return;
    }
    if (!painted_) {
      cairo_t* kept = beginPainting();
      paint(kept);
      endPainting(kept);
      painted_ = true;
    }
    show(cr);
  }

 private:
  // Whether the kept surface can serve this drawing; makes a fresh, unpainted one when the size,
  // scale or font options changed.
  bool prepare(cairo_t* cr, int width, int height);
  // A context to paint the kept drawing on. For an X server's surface the kept drawing is an image
  // on the client, painted with the shown surface's font options: painting on the client's image
  // is a fraction of what drawing path by path on the X server costs, what it draws is the same,
  // and the server composites it from memory it shares with the client, without an upload (an
  // image the server cannot share is copied to a pixmap once).
  cairo_t* beginPainting();
  void endPainting(cairo_t* painted);
  void show(cairo_t* cr) const;
  void release();

  cairo_surface_t* surface_ = nullptr;
  cairo_surface_t* image_ = nullptr;  // painted on and copied to `surface_`, where that is not an image
  cairo_font_options_t* fontOptions_ = nullptr;
  int width_ = 0, height_ = 0;
  double scaleX_ = 1, scaleY_ = 1;
  bool painted_ = false;
  bool onClient_ = false;
  bool cleared_ = false;  // a fresh surface, never painted
};

// Makes the shared images of `count` kept drawings of `width` x `height` on `widget`'s display
// ahead of the views that are to show them, at idle time before a grid of diagrams first shows:
// the memory of a new image is faulted in by the client as it is cleared and by the X server as it
// first reads it, which a grid of new views would otherwise pay in its first frame. The images
// wait, as those of views that are gone do, for new views of their size; images that are there
// already count, and the images of views that are gone have a budget this keeps to. Does nothing
// on a display other than an X server's.
void prepareDiagramImages(Gtk::Widget& widget, int width, int height, int count);

class FretboardDiagramView : public Gtk::DrawingArea {
 public:
  explicit FretboardDiagramView(FretboardDiagramPainter painter = {});
  // Replaces the painter; the view redraws when the painter's repaint test says so.
  void setPainter(FretboardDiagramPainter painter);
  const FretboardDiagramPainter& painter() const { return painter_; }
  int draws() const { return draws_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  FretboardDiagramPainter painter_;
  KeptDiagramDrawing drawing_;
  int draws_ = 0;
};

class PianoDiagramView : public Gtk::DrawingArea {
 public:
  explicit PianoDiagramView(PianoDiagramPainter painter = {});
  void setPainter(PianoDiagramPainter painter);
  const PianoDiagramPainter& painter() const { return painter_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  PianoDiagramPainter painter_;
  KeptDiagramDrawing drawing_;
};

// The open-string pitch classes and octave offsets of a tuning id, for a painter.
void applyTuning(FretboardDiagramPainter& painter, const std::string& tuningId);

// The painter of a stored shape: its frets, fingers, base fret and barre on the tuning, five fret
// rows, the theme's colours (lines 70 % white on dark, 87 % black on light).
FretboardDiagramPainter voicingPainter(const ChordVoicing& voicing, const settings::ColorScheme& scheme);

// `ChordDiagramBox`: a shape's diagram at a fixed size, named for assistive technology by the
// shape's frets.
class ChordDiagramBox : public FretboardDiagramView {
 public:
  ChordDiagramBox(const ChordVoicing& voicing, const std::string& tuningId, int width, int height);
};

// The colour scheme of the application's theme of a brightness (both are shown side by side in
// the diagram colour settings).
settings::ColorScheme appSchemeOf(const settings::AppPreferences& preferences, settings::Brightness brightness);

// The line colour of diagrams on the theme: 70 % white on a dark theme, 87 % black on a light one.
core::Argb diagramLineColor(const settings::ColorScheme& scheme);

// The spoken form of a shape: "x 3 2 0 1 0", then the base fret after its label when it is not 1.
std::string voicingSpokenFrets(const std::vector<int>& frets, int baseFret, std::string_view baseFretLabel);

// The drag feedback of a chord chip: the chip at 0.9 of its size on a transparent surface, its
// hot spot placed so that the chip shows 1.2 (`lifted`, a drag begun by a long press) or 1.0 of
// its height above the pointer.
Cairo::RefPtr<Cairo::ImageSurface> chordChipDragProxy(const std::string& label, double width, double height,
                                                      core::Argb fill, core::Argb ink, bool lifted);

// Makes the widget a drag source of the chord's name (a song line or the code editor inserts it
// where it lands): the drag image is the chip of the label (`chordChipDragProxy`, at least 40 wide
// and 28 high), and the widget stays in place at half opacity while it is dragged.
void makeChordDragSource(Gtk::Widget& source, std::string chord, std::string label);

}  // namespace qzv::chords
