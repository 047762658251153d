// Texts gathered per face and colour: the glyphs, the text they show and their clusters, so that the
// PDF keeps the words for copying and search.
#include "printing/pdf/pdf_gathered_text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qzv::printing {

namespace {

struct GlyphRun {
  cairo_scaled_font_t* font = nullptr;  // referenced
  PdfColor color;
  std::vector<cairo_glyph_t> glyphs;
  std::string text;
  std::vector<cairo_text_cluster_t> clusters;
};

struct GatheredTexts {
  std::vector<GlyphRun> runs;  // in the order their face and colour first came
  ~GatheredTexts() { clear(); }
  void clear() {
    for (GlyphRun& run : runs) cairo_scaled_font_destroy(run.font);
    runs.clear();
  }
  GlyphRun& runFor(cairo_scaled_font_t* font, const PdfColor& color) {
    for (GlyphRun& run : runs) {
      if (run.font == font && run.color == color) return run;
    }
    GlyphRun& run = runs.emplace_back();
    run.font = cairo_scaled_font_reference(font);
    run.color = color;
    return run;
  }
};

const cairo_user_data_key_t kGatheredKey{};

GatheredTexts* gatheredOn(cairo_t* cr) { return static_cast<GatheredTexts*>(cairo_get_user_data(cr, &kGatheredKey)); }

// Whether the glyph item can go into a gathered run: left to right, every glyph a real one, its
// clusters in text order from the item's first byte, so that they cover its text exactly.
bool gatherable(const PangoGlyphString* glyphs, int level, int length) {
  if (level % 2 != 0 || length <= 0) return false;
  if (glyphs->num_glyphs == 0 || glyphs->log_clusters[0] != 0) return false;
  for (int i = 0; i < glyphs->num_glyphs; ++i) {
    const PangoGlyph g = glyphs->glyphs[i].glyph;
    if (g == PANGO_GLYPH_EMPTY || (g & PANGO_GLYPH_UNKNOWN_FLAG) != 0) return false;
    if (i > 0 && glyphs->log_clusters[i] < glyphs->log_clusters[i - 1]) return false;
    if (glyphs->log_clusters[i] >= length) return false;
  }
  return true;
}

// Whether Cairo's PDF surface can put the character into a face's simple (WinAnsi) subset.
bool inWinAnsi(gunichar c) {
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return true;
  static constexpr gunichar kExtras[] = {0x152,  0x153,  0x160,  0x161,  0x178,  0x17d,  0x17e,  0x192,  0x2c6,  0x2dc,
                                         0x2013, 0x2014, 0x2018, 0x2019, 0x201a, 0x201c, 0x201d, 0x201e, 0x2020, 0x2021,
                                         0x2022, 0x2026, 0x2030, 0x2039, 0x203a, 0x20ac, 0x2122};
  return std::find(std::begin(kExtras), std::end(kExtras), c) != std::end(kExtras);
}

// Whether every character of the text but its spaces lies outside WinAnsi: a run in a face that
// stands in for another script (CJK, Devanagari), whose only WinAnsi glyph would be the space.
bool onlySpacesInWinAnsi(const char* text, int length) {
  bool other = false;
  for (const char* p = text; p < text + length; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c == ' ') continue;
    if (inWinAnsi(c)) return false;
    other = true;
  }
  return other;
}

}  // namespace

// The glyph runs of a laid-out text, from its corner. Kept small, as a book holds thousands of
// them: one block holds the runs, the glyphs (positions in Pango units: a point is their count over
// PANGO_SCALE, exactly as Pango's own sums give it), the clusters (only where a glyph is not one byte
// of text) and the text.
struct PdfTextGlyphs {
  struct Glyph {
    std::uint32_t index;
    std::int32_t x, y;
  };
  struct Run {
    cairo_scaled_font_t* font;  // referenced
    std::uint32_t textEnd, glyphEnd, clusterEnd;  // into the text, glyphs and clusters, from the previous run's
  };
  std::uint32_t runCount = 0, glyphCount = 0, clusterCount = 0, textLength = 0;
  std::unique_ptr<std::byte[]> data;  // the runs, then the glyphs, the clusters and the text

  PdfTextGlyphs(const std::vector<Run>& r, const std::vector<Glyph>& g, const std::vector<cairo_text_cluster_t>& c,
                const std::string& t)
      : runCount(static_cast<std::uint32_t>(r.size())), glyphCount(static_cast<std::uint32_t>(g.size())),
        clusterCount(static_cast<std::uint32_t>(c.size())), textLength(static_cast<std::uint32_t>(t.size())),
        data(new std::byte[r.size() * sizeof(Run) + g.size() * sizeof(Glyph) + c.size() * sizeof(cairo_text_cluster_t) +
                           t.size()]) {
    const auto copy = [](const void* to, const void* from, std::size_t bytes) {
      if (bytes > 0) std::memcpy(const_cast<void*>(to), from, bytes);  // an empty vector may have no data
    };
    copy(runs(), r.data(), r.size() * sizeof(Run));
    copy(glyphs(), g.data(), g.size() * sizeof(Glyph));
    copy(clusters(), c.data(), c.size() * sizeof(cairo_text_cluster_t));
    copy(text(), t.data(), t.size());
  }
  PdfTextGlyphs(const PdfTextGlyphs&) = delete;
  PdfTextGlyphs& operator=(const PdfTextGlyphs&) = delete;
  ~PdfTextGlyphs() {
    for (std::uint32_t i = 0; i < runCount; ++i) cairo_scaled_font_destroy(runs()[i].font);
  }
  const Run* runs() const { return reinterpret_cast<const Run*>(data.get()); }
  const Glyph* glyphs() const { return reinterpret_cast<const Glyph*>(data.get() + runCount * sizeof(Run)); }
  const cairo_text_cluster_t* clusters() const {
    return reinterpret_cast<const cairo_text_cluster_t*>(data.get() + runCount * sizeof(Run) + glyphCount * sizeof(Glyph));
  }
  const char* text() const { return reinterpret_cast<const char*>(clusters() + clusterCount); }

  // Appends the runs at (x, y) to `out`, by face.
  template <typename RunFor>
  void appendTo(double x, double y, RunFor&& runFor) const {
    std::uint32_t textStart = 0, glyphStart = 0, clusterStart = 0;
    const Glyph* glyph = glyphs();
    const cairo_text_cluster_t* cluster = clusters();
    for (std::uint32_t r = 0; r < runCount; ++r) {
      const Run& piece = runs()[r];
      GlyphRun& out = runFor(piece.font);
      for (std::uint32_t i = glyphStart; i < piece.glyphEnd; ++i) {
        const Glyph& g = glyph[i];
        out.glyphs.push_back({g.index, x + static_cast<double>(g.x) / PANGO_SCALE, y + static_cast<double>(g.y) / PANGO_SCALE});
      }
      out.text.append(text() + textStart, piece.textEnd - textStart);
      if (piece.clusterEnd == clusterStart) {
        out.clusters.insert(out.clusters.end(), piece.glyphEnd - glyphStart, cairo_text_cluster_t{1, 1});
      } else {
        out.clusters.insert(out.clusters.end(), cluster + clusterStart, cluster + piece.clusterEnd);
      }
      textStart = piece.textEnd;
      glyphStart = piece.glyphEnd;
      clusterStart = piece.clusterEnd;
    }
  }
};

namespace {

// The glyph runs of a text as they are gathered, a run of one face at a time.
class GlyphRunsMade {
 public:
  // Adds the run of `glyphs` over `length` bytes of `runText` in `font`, from `x` at `baseline`
  // (Pango units); false when the run cannot be gathered.
  bool add(const PangoGlyphString* glyphs, const char* runText, int length, int level, cairo_scaled_font_t* font, int x,
           int baseline) {
    if (!runText || !font || !gatherable(glyphs, level, length)) return false;
    // The spaces of a run in another script's face are not drawn (they show nothing, and every
    // glyph is placed on its own): the face's only WinAnsi glyph would cost it a second font
    // object in the PDF. The space stays in the text, as a cluster of no glyph.
    const bool dropSpaces = onlySpacesInWinAnsi(runText, length);
    const std::size_t firstCluster = clusters_.size();
    int position = x;
    for (int i = 0; i < glyphs->num_glyphs;) {
      // A cluster: the glyphs of one text position, and the bytes up to the next one's.
      int next = i + 1;
      while (next < glyphs->num_glyphs && glyphs->log_clusters[next] == glyphs->log_clusters[i]) ++next;
      const int start = glyphs->log_clusters[i];
      const int end = next < glyphs->num_glyphs ? glyphs->log_clusters[next] : length;
      if (dropSpaces && next == i + 1 && end - start == 1 && runText[start] == ' ') {
        position += glyphs->glyphs[i].geometry.width;
        clusters_.push_back({1, 0});
        i = next;
        continue;
      }
      for (int g = i; g < next; ++g) {
        const PangoGlyphInfo& info = glyphs->glyphs[g];
        glyphs_.push_back({info.glyph, position + info.geometry.x_offset, baseline + info.geometry.y_offset});
        position += info.geometry.width;
      }
      clusters_.push_back({end - start, next - i});
      i = next;
    }
    // Clusters are kept only where a glyph is not one byte of text.
    bool oneBytePerGlyph = true;
    for (std::size_t c = firstCluster; oneBytePerGlyph && c < clusters_.size(); ++c) {
      oneBytePerGlyph = clusters_[c].num_bytes == 1 && clusters_[c].num_glyphs == 1;
    }
    if (oneBytePerGlyph) clusters_.resize(firstCluster);
    shown_.append(runText, static_cast<std::size_t>(length));
    runs_.push_back({font, static_cast<std::uint32_t>(shown_.size()), static_cast<std::uint32_t>(glyphs_.size()),
                     static_cast<std::uint32_t>(clusters_.size())});
    return true;
  }
  std::shared_ptr<const PdfTextGlyphs> made() const {
    for (const auto& run : runs_) cairo_scaled_font_reference(run.font);
    return std::make_shared<const PdfTextGlyphs>(runs_, glyphs_, clusters_, shown_);
  }

 private:
  std::vector<PdfTextGlyphs::Run> runs_;
  std::vector<PdfTextGlyphs::Glyph> glyphs_;
  std::vector<cairo_text_cluster_t> clusters_;
  std::string shown_;
};

}  // namespace

std::shared_ptr<const PdfTextGlyphs> pdfTextGlyphsOf(PangoLayout* layout) {
  GlyphRunsMade made;
  const char* text = pango_layout_get_text(layout);
  bool allGatherable = true;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoGlyphItem* run = pango_layout_iter_get_run_readonly(iter);
    if (!run) continue;
    cairo_scaled_font_t* font = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run->item->analysis.font));
    PangoRectangle logical;
    pango_layout_iter_get_run_extents(iter, nullptr, &logical);
    if (!text || !made.add(run->glyphs, text + run->item->offset, run->item->length, run->item->analysis.level, font,
                           logical.x, pango_layout_iter_get_baseline(iter))) {
      allGatherable = false;
      break;
    }
  } while (pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
  if (!allGatherable) return nullptr;
  return made.made();
}

std::shared_ptr<const PdfTextGlyphs> pdfTextGlyphsOfRun(const PangoGlyphString* glyphs, std::string_view text,
                                                        PangoFont* font, int baseline) {
  GlyphRunsMade made;
  cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
  if (!made.add(glyphs, text.data(), static_cast<int>(text.size()), 0, scaled, 0, baseline)) return nullptr;
  return made.made();
}

void pdfGatherTexts(cairo_t* cr) {
  cairo_set_user_data(cr, &kGatheredKey, new GatheredTexts, [](void* p) { delete static_cast<GatheredTexts*>(p); });
}

namespace {

void show(cairo_t* cr, const GlyphRun& run) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, run.color.r, run.color.g, run.color.b, run.color.a);
  cairo_set_scaled_font(cr, run.font);
  cairo_show_text_glyphs(cr, run.text.data(), static_cast<int>(run.text.size()), run.glyphs.data(),
                         static_cast<int>(run.glyphs.size()), run.clusters.data(), static_cast<int>(run.clusters.size()),
                         static_cast<cairo_text_cluster_flags_t>(0));
  cairo_restore(cr);
}

}  // namespace

void pdfShowTextGlyphs(cairo_t* cr, const PdfTextGlyphs& glyphs, double x, double y, const PdfColor& color) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  const bool identity = m.xx == 1 && m.yx == 0 && m.xy == 0 && m.yy == 1 && m.x0 == 0 && m.y0 == 0;
  if (GatheredTexts* gathered = gatheredOn(cr); gathered && identity) {
    glyphs.appendTo(x, y, [&](cairo_scaled_font_t* font) -> GlyphRun& { return gathered->runFor(font, color); });
    return;
  }
  // Drawn at once, each face's run after the other.
  GatheredTexts now;
  glyphs.appendTo(x, y, [&](cairo_scaled_font_t* font) -> GlyphRun& { return now.runFor(font, color); });
  for (const GlyphRun& run : now.runs) show(cr, run);
}

void pdfDrawGatheredTexts(cairo_t* cr) {
  GatheredTexts* gathered = gatheredOn(cr);
  if (!gathered) return;
  for (const GlyphRun& run : gathered->runs) {
    if (run.glyphs.empty()) continue;
    show(cr, run);
  }
  gathered->clear();
}

}  // namespace qzv::printing
