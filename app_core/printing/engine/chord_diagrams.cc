// Chord diagram cells, grids and side columns on PDF pages, and the fitting of the chart scale.
#include "printing/engine/chord_diagrams.h"

#include <algorithm>
#include <cmath>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/tunings.h"
#include "chordpro/text_util.h"
#include "chords/fretboard_painter.h"

namespace qzv::printing {
namespace {

core::Argb argbOf(const PdfColor& c) {
  auto channel = [](double v) { return static_cast<core::Argb>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return channel(c.a) << 24 | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

}  // namespace

std::optional<int> chordRootPitchClass(std::string_view name) {
  const auto parsed = chordpro::normalizeChordQuality(chordpro::trimView(name));
  if (!parsed) return std::nullopt;
  const int pc = chordpro::pitchClassOfNoteName(parsed->root);
  return pc < 0 ? std::nullopt : std::optional<int>(pc);
}

double chordCellHeight(double s, double f, bool frame) {
  return 48 * s + 6 * s * f + 1.5 * s * (1 + f) + (frame ? 4 * s + 1.2 : 0);
}

double chordGridHeight(int count, bool frame, double s, double f, double width) {
  const double w = std::max(width, 72.0);
  const double perRow = std::max(1.0, std::floor((w + 10 * s) / (58.5 * s + 10 * s)));
  const double rows = std::ceil(count / perRow);
  return rows * chordCellHeight(s, f, frame) + (rows - 1) * 6 * s + 4 * s + 6 * s;
}

double fitChordChartScale(int count, bool frame, double requested, double f, double maxHeight, double width) {
  if (count <= 0 || requested <= 0 || maxHeight <= 0) return requested;
  if (chordGridHeight(count, frame, requested, f, width) <= maxHeight) return requested;
  double low = 0, high = requested;
  for (int step = 0; step < 32; ++step) {
    const double mid = (low + high) / 2;
    if (chordGridHeight(count, frame, mid, f, width) > maxHeight) high = mid;
    else low = mid;
  }
  return low;
}

PdfContent buildChordDiagramCell(const SongLayoutContext& ctx, const std::string& name, const chords::ChordVoicing& voicing,
                                 double s, int voicingNumber, bool frame, bool nameBelow, bool trailingSpace) {
  const double f = ctx.in.diagramFontScale;
  const double nameSize = (f + 1) * 6 * s;
  const bool coloured = ctx.in.coloredDiagrams && !ctx.monochrome();
  const auto tuning = chordpro::findTuning(voicing.tuningId);
  auto painter = std::make_shared<chords::FretboardDiagramPainter>();
  const std::size_t strings = std::min<std::size_t>(voicing.frets.size(), 6);
  painter->frets.assign(voicing.frets.begin(), voicing.frets.begin() + static_cast<long>(strings));
  painter->fingers = voicing.fingers;
  painter->baseFret = std::max(1, voicing.baseFret);
  painter->barreStrings = voicing.barreStrings;
  painter->barreFret = voicing.barreFret;
  int largest = 0;
  for (int fret : painter->frets) largest = std::max(largest, fret);
  painter->fretCount = std::clamp(largest, 4, 5);
  const DiagramColors& colors = ctx.diagramColors;
  const core::Argb line = argbOf(colors.line.value_or(PdfColor{0, 0, 0, 1}));
  painter->lineColor = line;
  painter->primaryColor = argbOf(colors.dot.value_or(SongLayoutContext::accent()));
  if (colors.dotsMatchLines) {
    painter->dotColor = painter->rootColor = painter->bassColor = line;
  } else {
    // The light-theme defaults of chord diagrams: tone in the accent, root amber, bass violet.
    painter->dotColor = argbOf(colors.dot.value_or(SongLayoutContext::accent()));
    painter->rootColor = colors.root ? argbOf(*colors.root) : 0xFFF59E0B;
    painter->bassColor = colors.bass ? argbOf(*colors.bass) : 0xFF8B5CF6;
  }
  painter->monochromeDots = ctx.monochrome() && !colors.dot && !colors.dotsMatchLines;
  if (painter->monochromeDots) painter->inkColor = 0xFF000000;
  painter->markRootAndBass = coloured;
  painter->rootPitchClass = coloured ? chordRootPitchClass(name) : std::nullopt;
  painter->pitchOffset = ctx.display().capo;
  painter->tuning = tuning.openNotes;
  painter->octaveOffsets = tuning.stringOctaveShifts;
  painter->showFingerNumbers = ctx.in.fingerNumbers;
  const double boardWidth = 48.5 * s;  // the base-fret label column and the canvas
  const double boardHeight = 32.5 * s + 8 * s + 0.25 * nameSize;
  PdfTextStyle nameStyle = ctx.textStyle(ctx.diagramNameFont, nameSize, ctx.diagramNameColor);
  nameStyle.maxLines = 1;
  PdfContent label = pdfText(chordpro::chordSubscriptSuffix(chordpro::formatChordForNotation(name, ctx.in.notation),
                                                            voicingNumber),
                             nameStyle);
  PdfContent board = pdfPaint(boardWidth, boardHeight,
                              [painter, boardWidth, boardHeight](cairo_t* cr) {
                                // A shape with frets past the board draws what fits on it.
                                cairo_rectangle(cr, 0, 0, boardWidth, boardHeight);
                                cairo_clip(cr);
                                painter->paint(cr, boardWidth, boardHeight);
                              });
  std::vector<PdfContent> parts = nameBelow ? std::vector<PdfContent>{board, pdfBox(0.0, 0.5 * s), label}
                                            : std::vector<PdfContent>{label, pdfBox(0.0, 0.5 * s), board};
  PdfContent cell = pdfBox(boardWidth + (trailingSpace ? 10 * s : 0), std::nullopt,
                           pdfPadding({0, 0, trailingSpace ? 10 * s : 0, 0}, pdfColumn(std::move(parts), PdfAlign::center)));
  if (frame || colors.background) {
    const PdfColor border = colors.line.value_or(PdfColor::rgb(0x9E, 0x9E, 0x9E));
    return pdfFramed(cell, {2.5 * s, 2 * s, 2.5 * s, 2 * s}, frame ? 0.6 : 0, border, 7 * s, colors.background);
  }
  return cell;
}

PdfContent buildChordDiagramGrid(const SongLayoutContext& ctx) {
  if (ctx.used.voicings.empty()) return nullptr;
  const double s = ctx.fittedChartScale;
  std::vector<PdfContent> cells;
  for (const auto& used : ctx.used.voicings) {
    cells.push_back(buildChordDiagramCell(ctx, used.name, used.voicing, s, used.number, ctx.in.print.showChordDiagramFrame,
                                          ctx.in.diagramNameBelow, true));
  }
  return pdfColumn({pdfWrap(std::move(cells), PdfAlign::start, 10 * s, 6 * s), pdfBox(0.0, 4 * s), pdfBox(0.0, 6 * s)},
                   PdfAlign::center);
}

PdfContent buildSideColumn(const SongLayoutContext& ctx) {
  if (ctx.used.voicings.empty() || ctx.sideWidth <= 0) return nullptr;
  const double s = ctx.sideScale;
  const int count = static_cast<int>(ctx.used.voicings.size());
  const int perColumn = std::max(1, ctx.sideDiagramsPerColumn);
  const int columns = (count + perColumn - 1) / perColumn;
  std::vector<std::vector<PdfContent>> dealt(static_cast<std::size_t>(columns));
  for (int i = 0; i < count; ++i) {
    const auto& used = ctx.used.voicings[static_cast<std::size_t>(i)];
    dealt[static_cast<std::size_t>(i % columns)].push_back(buildChordDiagramCell(
        ctx, used.name, used.voicing, s, used.number, ctx.in.print.showChordDiagramFrame, ctx.in.diagramNameBelow, true));
  }
  const bool left = ctx.in.print.chordDiagramPosition == settings::ChordDiagramPosition::leftOfPage ||
                    ctx.in.print.chordDiagramPosition == settings::ChordDiagramPosition::leftOfFirstPage;
  std::vector<PdfContent> cols;
  for (auto& cells : dealt) cols.push_back(pdfColumn(std::move(cells), left ? PdfAlign::start : PdfAlign::end, 6 * s));
  return pdfRow(std::move(cols), PdfAlign::start, 10 * s);
}

}  // namespace qzv::printing
