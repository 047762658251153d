// The PDF layout nodes: Pango text spans on the private font set, stacks, rows, wraps, boxes and painting.
#include "printing/pdf/pdf_layout.h"

#include "printing/pdf/pdf_forms.h"
#include "printing/pdf/pdf_gathered_text.h"

#include <pango/pangocairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangofc-font.h>
#include <pango/pangofc-fontmap.h>
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qzv::printing {

PdfColor PdfColor::argb(std::uint32_t value) {
  return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0,
          ((value >> 24) & 0xFF) / 255.0};
}

// The shared texts in two generations: a text found in the older one moves to the newer, and when
// the newer one is full the older one goes. A context that lays out a long book thus keeps the
// texts its songs share (chord names, section labels, a chorus) and never more than two
// generations of them, however many songs it lays out. Generations of 4,096 keep a book's
// recurring words shaped once per context: the hundred-song book took a third more CPU time with
// generations of 1,024 and half as much again with 128, which held 9 MB less at its peak.
struct PdfLayoutContext::TextLayouts {
  explicit TextLayouts(std::size_t generation) : perGeneration(std::max<std::size_t>(generation, 1)) {}
  const std::size_t perGeneration;
  using Texts = std::unordered_map<std::string, std::shared_ptr<const SharedText>>;
  Texts recent, older;
  void clear() {
    recent.clear();
    older.clear();
  }
  std::shared_ptr<const SharedText> find(const std::string& key) {
    if (auto it = recent.find(key); it != recent.end()) return it->second;
    auto it = older.find(key);
    if (it == older.end()) return nullptr;
    std::shared_ptr<const SharedText> text = std::move(it->second);
    older.erase(it);
    add(key, text);
    return text;
  }
  void add(const std::string& key, std::shared_ptr<const SharedText> text) {
    if (recent.size() >= perGeneration) {
      older.clear();
      std::swap(older, recent);
    }
    recent.emplace(key, std::move(text));
  }
};

namespace {

// Whether the substitutions of a face stop at spaces, and whether each character the texts
// brought has a glyph in it and keeps it and its place between two spaces in a script.
struct Checks {
  bool substitutionsStop = false;
  struct Character {
    bool has = false;    // the face has a glyph for it
    bool stops = false;  // nothing reaches across a space beside it (see `stopsAtSpaces`)
  };
  std::unordered_map<gunichar, Character> characters;
};

// The run of a style's one-line texts in one script: the analysis Pango gives such a run of the
// style's first face, and the line's baseline and height.
struct LineRun {
  PangoAnalysis analysis{};
  int baseline = 0, y = 0, height = 0;
  // What is known of this face and script (see `LineWords::usable`), and of the printable ASCII
  // characters here too.
  Checks* checks = nullptr;
  std::bitset<95> asciiKnown, asciiHas, asciiStops;
};

// The face of a style's one-line texts (see `sharedLine`), found the first time the style comes
// from the layout of a sample text: the face and its runs in the Latin script (a text with a
// letter), the common one (digits and signs) and any other script a text is written in.
struct LineFace {
  PangoFont* font = nullptr;  // referenced
  LineRun latin, common;
  std::unordered_map<int, std::unique_ptr<LineRun>> others;  // by PangoScript; null: not taken apart
  ~LineFace() {
    if (font) g_object_unref(font);
  }
};

}  // namespace

// The faces of one-line texts by style, and the words shaped in them, at most `kWordsKept` (then
// they are shaped anew).
struct PdfLayoutContext::LineWords {
  using Face = LineFace;
  struct Glyph {
    PangoGlyph glyph;
    PangoGlyphUnit width, x, y;
    int cluster;  // from the word's first byte
  };
  struct Word {
    std::uint32_t at, count;  // into `glyphs`
  };
  std::unordered_map<std::string, std::unique_ptr<Face>> faces;  // by style; null: no text of it goes by words
  std::unordered_map<std::string, Word> words;                   // by face, script and word
  std::vector<Glyph> glyphs;                                     // the words' glyphs, a word after the other
  // By face file, script and language, what is known of them (see `Checks`): it does not depend
  // on the size (the glyphs are placed unhinted and unrounded), so a face is tried once for all
  // its sizes.
  std::unordered_map<std::string, Checks> checks;
  static constexpr std::size_t kWordsKept = 4096;
  Face* faceOf(std::string_view style, const std::function<PangoLayout*(std::string_view)>& make);
  LineRun* runOf(Face& face, std::string_view text, const std::function<PangoLayout*(std::string_view)>& make);
  // How a one-line text of a run's characters is shaped: by Pango's layout (the face lacks one of
  // them), as one run (something of the face reaches across a space), or a word at a time.
  enum class Shaping { byPango, whole, byWords };
  Shaping shapingOf(LineRun& run, std::string_view text);
  Checks& checksOf(const PangoAnalysis& analysis);
  void clearWords() {
    words.clear();
    glyphs.clear();
  }
  void clear() {
    faces.clear();
    checks.clear();
    clearWords();
  }
};

namespace {

bool printableAscii(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// Whether no substitution of the face's layout tables involves the space (and the face has none
// of the older kerning or Apple layout tables, which are not looked into): a word's glyphs are
// then the same beside a space as alone.
bool substitutionsStopAtSpaces(PangoFont* font) {
  hb_font_t* hb = pango_font_get_hb_font(font);
  if (!hb) return false;
  hb_face_t* face = hb_font_get_face(hb);
  for (const hb_tag_t table : {HB_TAG('k', 'e', 'r', 'n'), HB_TAG('m', 'o', 'r', 'x'), HB_TAG('m', 'o', 'r', 't'),
                               HB_TAG('k', 'e', 'r', 'x')}) {
    hb_blob_t* blob = hb_face_reference_table(face, table);
    const unsigned length = hb_blob_get_length(blob);
    hb_blob_destroy(blob);
    if (length > 0) return false;
  }
  hb_codepoint_t space = 0;
  if (!hb_font_get_nominal_glyph(hb, ' ', &space)) return false;
  bool involved = false;
  hb_set_t* sets[4] = {hb_set_create(), hb_set_create(), hb_set_create(), hb_set_create()};
  const unsigned lookups = hb_ot_layout_table_get_lookup_count(face, HB_OT_TAG_GSUB);
  for (unsigned i = 0; i < lookups && !involved; ++i) {
    for (hb_set_t* set : sets) hb_set_clear(set);
    hb_ot_layout_lookup_collect_glyphs(face, HB_OT_TAG_GSUB, i, sets[0], sets[1], sets[2], sets[3]);
    for (hb_set_t* set : sets) involved = involved || hb_set_has(set, space);
  }
  for (hb_set_t* set : sets) hb_set_destroy(set);
  return !involved;
}

bool sameGlyph(const PangoGlyphInfo& a, const PangoGlyphInfo& b) {
  return a.glyph == b.glyph && a.geometry.width == b.geometry.width && a.geometry.x_offset == b.geometry.x_offset &&
         a.geometry.y_offset == b.geometry.y_offset;
}

// Whether the character, shaped between two spaces in the run's face and script, keeps the glyphs
// and places it has alone, and the spaces theirs: no substitution or position reaches across a
// space beside it. (The positioning tables are tried, not read whole: read whole, the kerning of a
// book's faces brought most of a megabyte of them into memory.)
bool stopsAtSpaces(const PangoAnalysis& analysis, gunichar c) {
  char utf8[8];
  const int length = g_unichar_to_utf8(c, utf8);
  const std::string between = ' ' + std::string(utf8, static_cast<std::size_t>(length)) + ' ';
  PangoGlyphString* whole = pango_glyph_string_new();
  PangoGlyphString* alone = pango_glyph_string_new();
  PangoGlyphString* space = pango_glyph_string_new();
  pango_shape_with_flags(between.data(), static_cast<int>(between.size()), between.data(),
                         static_cast<int>(between.size()), &analysis, whole, PANGO_SHAPE_NONE);
  pango_shape_with_flags(utf8, length, utf8, length, &analysis, alone, PANGO_SHAPE_NONE);
  pango_shape_with_flags(" ", 1, " ", 1, &analysis, space, PANGO_SHAPE_NONE);
  const int n = alone->num_glyphs;
  bool same = n > 0 && space->num_glyphs == 1 && whole->num_glyphs == n + 2;
  if (same) {
    const int last = n + 1;
    same = sameGlyph(whole->glyphs[0], space->glyphs[0]) && sameGlyph(whole->glyphs[last], space->glyphs[0]) &&
           whole->log_clusters[0] == 0 && whole->log_clusters[last] == length + 1;
    for (int i = 0; same && i < n; ++i) {
      same = sameGlyph(whole->glyphs[i + 1], alone->glyphs[i]) && whole->log_clusters[i + 1] == alone->log_clusters[i] + 1;
    }
  }
  pango_glyph_string_free(space);
  pango_glyph_string_free(alone);
  pango_glyph_string_free(whole);
  return same;
}

// The run of a sample text's layout when it is one left-to-right run of the style's first face (the
// one Pango takes for every character it has): its face, analysis, baseline and height.
std::optional<LineRun> sampleRunOf(PangoLayout* sample, PangoFont** font) {
  if (pango_layout_get_line_count(sample) != 1) return std::nullopt;
  PangoLayoutLine* line = pango_layout_get_line_readonly(sample, 0);
  if (!line->runs || line->runs->next) return std::nullopt;
  const auto* glyphRun = static_cast<const PangoGlyphItem*>(line->runs->data);
  const PangoAnalysis& analysis = glyphRun->item->analysis;
  if (!analysis.font || analysis.level != 0 || analysis.extra_attrs) return std::nullopt;
  const PangoFontDescription* asked = pango_layout_get_font_description(sample);
  PangoFontDescription* got = pango_font_describe(analysis.font);
  const std::string families = asked ? pango_font_description_get_family(asked) : "";
  const char* family = pango_font_description_get_family(got);
  const bool first = family && families.substr(0, families.find(',')) == family;
  pango_font_description_free(got);
  if (!first) return std::nullopt;
  LineRun run;
  run.analysis = analysis;
  PangoRectangle logical;
  pango_layout_get_extents(sample, nullptr, &logical);
  run.y = logical.y;
  run.height = logical.height;
  PangoLayoutIter* iter = pango_layout_get_iter(sample);
  run.baseline = pango_layout_iter_get_baseline(iter);
  pango_layout_iter_free(iter);
  *font = analysis.font;
  return run;
}

// The scripts whose words are shaped alone as they are in a line: simple scripts, whose glyphs
// are not reordered or joined across the letters of a word by the shaper's own rules.
bool simpleScript(PangoScript script) {
  return script == PANGO_SCRIPT_LATIN || script == PANGO_SCRIPT_CYRILLIC || script == PANGO_SCRIPT_GREEK;
}

// Whether Pango would put the character into the run of its neighbours without a rule of its own:
// letters, digits, signs and punctuation (no control or format character, no other space, no
// combining mark, which takes the script of what it follows).
bool plainCharacter(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return false;
    case G_UNICODE_SPACE_SEPARATOR:
      return c == ' ';
    default:
      return true;
  }
}

// The file (and face in it) a font is made from, which its sizes share.
std::string faceFileOf(PangoFont* font) {
  std::string key;
  FcPattern* pattern = PANGO_IS_FC_FONT(font) ? pango_fc_font_get_pattern(PANGO_FC_FONT(font)) : nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  if (pattern && FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch && file) {
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    key = reinterpret_cast<const char*>(file);
    key += '\0';
    appendKeyBytes(key, index);
  } else {
    appendKeyBytes(key, static_cast<const void*>(hb_font_get_face(pango_font_get_hb_font(font))));
  }
  return key;
}

}  // namespace

// The face of the style's one-line texts, from the layout of a sample text the first time the
// style comes; none when the sample is not one run of the style's first face.
LineFace* PdfLayoutContext::LineWords::faceOf(std::string_view style,
                                             const std::function<PangoLayout*(std::string_view)>& make) {
  auto [at, added] = faces.try_emplace(std::string(style));
  if (!added) return at->second.get();
  PangoLayout* sample = make("x");
  PangoFont* font = nullptr;
  if (std::optional<LineRun> run = sampleRunOf(sample, &font)) {
    auto made = std::make_unique<LineFace>();
    made->font = PANGO_FONT(g_object_ref(font));
    made->latin = *run;
    made->latin.analysis.font = made->font;
    made->latin.analysis.script = PANGO_SCRIPT_LATIN;
    made->common = made->latin;
    made->common.analysis.script = PANGO_SCRIPT_COMMON;
    made->latin.checks = &checksOf(made->latin.analysis);
    made->common.checks = &checksOf(made->common.analysis);
    at->second = std::move(made);
  }
  g_object_unref(sample);
  return at->second.get();
}

Checks& PdfLayoutContext::LineWords::checksOf(const PangoAnalysis& analysis) {
  std::string key = faceFileOf(analysis.font);
  appendKeyBytes(key, analysis.script);
  appendKeyBytes(key, static_cast<const void*>(analysis.language));
  auto [at, added] = checks.try_emplace(std::move(key));
  if (added) at->second.substitutionsStop = substitutionsStopAtSpaces(analysis.font);
  return at->second;
}

// The run Pango gives the text in the face: the Latin one for a text whose letters are Latin, the
// common one for a text without letters, and that of another simple script for a text whose
// letters are all of it (from the layout of its first letter, the first time the script comes).
// None for a text of several scripts, or with a character Pango gives a run of its own or that
// takes the script of what it follows.
LineRun* PdfLayoutContext::LineWords::runOf(LineFace& face, std::string_view text,
                                           const std::function<PangoLayout*(std::string_view)>& make) {
  if (text.empty()) return nullptr;
  PangoScript script = PANGO_SCRIPT_COMMON;
  std::string_view firstLetter;
  if (printableAscii(text)) {
    if (std::any_of(text.begin(), text.end(), [](char c) { return g_ascii_isalpha(c); })) script = PANGO_SCRIPT_LATIN;
  } else {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return nullptr;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
      const gunichar c = g_utf8_get_char(p);
      if (!plainCharacter(c)) return nullptr;
      const auto of = static_cast<PangoScript>(g_unichar_get_script(c));
      if (of == PANGO_SCRIPT_COMMON) continue;
      if (of == PANGO_SCRIPT_INHERITED || (script != PANGO_SCRIPT_COMMON && of != script)) return nullptr;
      if (script == PANGO_SCRIPT_COMMON) {
        script = of;
        firstLetter = std::string_view(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
      }
    }
  }
  if (script == PANGO_SCRIPT_LATIN) return &face.latin;
  if (script == PANGO_SCRIPT_COMMON) return &face.common;
  if (!simpleScript(script)) return nullptr;
  auto [at, added] = face.others.try_emplace(static_cast<int>(script));
  if (!added) return at->second.get();
  PangoLayout* sample = make(firstLetter);
  PangoFont* font = nullptr;
  std::optional<LineRun> run = sampleRunOf(sample, &font);
  if (run && font == face.font && run->analysis.script == script) {
    at->second = std::make_unique<LineRun>(*run);
    at->second->analysis.font = face.font;
    at->second->checks = &checksOf(at->second->analysis);
  }
  g_object_unref(sample);
  return at->second.get();
}

// How the text is shaped in the run (see `Shaping`): each character is looked up, and tried
// between two spaces, the first time it comes in the face and script.
PdfLayoutContext::LineWords::Shaping PdfLayoutContext::LineWords::shapingOf(LineRun& run, std::string_view text) {
  const auto known = [&](gunichar c) -> const Checks::Character& {
    auto [at, added] = run.checks->characters.try_emplace(c);
    if (added) {
      at->second.has = pango_font_has_char(run.analysis.font, c);
      at->second.stops = at->second.has && run.checks->substitutionsStop && stopsAtSpaces(run.analysis, c);
    }
    return at->second;
  };
  bool stops = true;
  for (const char* p = text.data(); p < text.data() + text.size();) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x80) {
      const std::size_t i = byte - 0x20;
      if (!run.asciiKnown[i]) {
        const Checks::Character& c = known(byte);
        run.asciiKnown[i] = true;
        run.asciiHas[i] = c.has;
        run.asciiStops[i] = c.stops;
      }
      if (!run.asciiHas[i]) return Shaping::byPango;
      stops = stops && run.asciiStops[i];
      ++p;
    } else {
      const Checks::Character& c = known(g_utf8_get_char(p));
      if (!c.has) return Shaping::byPango;
      stops = stops && c.stops;
      p = g_utf8_next_char(p);
    }
  }
  return stops ? Shaping::byWords : Shaping::whole;
}

PdfLayoutContext::SharedText::~SharedText() {
  if (layout) g_object_unref(layout);
}

PdfLayoutContext::PdfLayoutContext(std::size_t textsPerGeneration)
    : texts_(std::make_unique<TextLayouts>(textsPerGeneration)), words_(std::make_unique<LineWords>()) {
  fontMap_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!fontMap_) throw std::runtime_error("PDF layout: no FreeType font map");
  generation_ = pdfFontGeneration();
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_), pdfFontConfig());
  context_ = pango_font_map_create_context(fontMap_);
  pango_cairo_context_set_resolution(context_, 72.0);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context_, FALSE);
}

PdfLayoutContext::~PdfLayoutContext() {
  g_object_unref(context_);
  g_object_unref(fontMap_);
}

PangoContext* PdfLayoutContext::pango() {
  // Faces added since the font map last looked: let it see them.
  if (const unsigned now = pdfFontGeneration(); now != generation_) {
    generation_ = now;
    pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(fontMap_));
    pango_context_changed(context_);
    // Texts shaped before may now find a face they lacked.
    texts_->clear();
    words_->clear();
  }
  return context_;
}

void PdfLayoutContext::releaseSharedTexts() {
  texts_->clear();
  words_->clear();
}

std::shared_ptr<const PdfLayoutContext::SharedText> PdfLayoutContext::sharedText(
    const std::string& key, const std::function<PangoLayout*()>& make) {
  pango();  // drops the shared texts when the font set changed
  if (auto text = texts_->find(key)) return text;
  auto made = std::make_shared<SharedText>();
  PangoLayout* layout = make();
  pango_layout_get_extents(layout, nullptr, &made->logical);
  made->glyphs = pdfTextGlyphsOf(layout);
  if (made->glyphs) g_object_unref(layout);
  else made->layout = layout;
  texts_->add(key, made);
  return made;
}

std::shared_ptr<const PdfLayoutContext::SharedText> PdfLayoutContext::sharedLine(
    const std::string& key, std::string_view style, std::string_view text,
    const std::function<PangoLayout*(std::string_view)>& make) {
  pango();  // drops the shared texts when the font set changed
  if (auto shared = texts_->find(key)) return shared;
  LineFace* face = words_->faceOf(style, make);
  LineRun* run = face ? words_->runOf(*face, text, make) : nullptr;
  const LineWords::Shaping shaping = run ? words_->shapingOf(*run, text) : LineWords::Shaping::byPango;
  if (shaping == LineWords::Shaping::byPango) return sharedText(key, [&] { return make(text); });
  const PangoAnalysis& analysis = run->analysis;
  if (shaping == LineWords::Shaping::whole) {
    // One run of the face, shaped at once as Pango's layout shapes it.
    PangoGlyphString* shaped = pango_glyph_string_new();
    pango_shape_with_flags(text.data(), static_cast<int>(text.size()), text.data(), static_cast<int>(text.size()),
                           &analysis, shaped, PANGO_SHAPE_NONE);
    auto made = std::make_shared<SharedText>();
    made->glyphs = pdfTextGlyphsOfRun(shaped, text, face->font, run->baseline);
    made->logical = {0, run->y, pango_glyph_string_get_width(shaped), run->height};
    pango_glyph_string_free(shaped);
    if (!made->glyphs) return sharedText(key, [&] { return make(text); });
    texts_->add(key, made);
    return made;
  }
  std::string wordKey(reinterpret_cast<const char*>(&run), sizeof run);
  const std::size_t wordAt = wordKey.size();
  if (words_->words.size() >= LineWords::kWordsKept) words_->clearWords();
  std::vector<PangoGlyphInfo> glyphs;
  std::vector<int> clusters;
  int width = 0;
  PangoGlyphString* shaped = nullptr;
  for (std::size_t start = 0; start < text.size();) {
    // A word, or the spaces between two.
    const bool space = text[start] == ' ';
    std::size_t end = start;
    while (end < text.size() && (text[end] == ' ') == space) ++end;
    const std::string_view piece = text.substr(start, end - start);
    wordKey.resize(wordAt);
    wordKey += piece;
    auto [word, fresh] = words_->words.try_emplace(wordKey);
    if (fresh) {
      if (!shaped) shaped = pango_glyph_string_new();
      pango_shape_with_flags(piece.data(), static_cast<int>(piece.size()), piece.data(), static_cast<int>(piece.size()),
                             &analysis, shaped, PANGO_SHAPE_NONE);
      word->second = {static_cast<std::uint32_t>(words_->glyphs.size()), static_cast<std::uint32_t>(shaped->num_glyphs)};
      for (int i = 0; i < shaped->num_glyphs; ++i) {
        const PangoGlyphGeometry& g = shaped->glyphs[i].geometry;
        words_->glyphs.push_back({shaped->glyphs[i].glyph, g.width, g.x_offset, g.y_offset, shaped->log_clusters[i]});
      }
    }
    const LineWords::Glyph* shapedGlyph = words_->glyphs.data() + word->second.at;
    for (std::uint32_t i = 0; i < word->second.count; ++i, ++shapedGlyph) {
      glyphs.push_back({shapedGlyph->glyph, {shapedGlyph->width, shapedGlyph->x, shapedGlyph->y}, {}});
      clusters.push_back(shapedGlyph->cluster + static_cast<int>(start));
      width += shapedGlyph->width;
    }
    start = end;
  }
  if (shaped) pango_glyph_string_free(shaped);
  PangoGlyphString line{};
  line.num_glyphs = static_cast<int>(glyphs.size());
  line.glyphs = glyphs.data();
  line.log_clusters = clusters.data();
  auto made = std::make_shared<SharedText>();
  made->glyphs = pdfTextGlyphsOfRun(&line, text, face->font, run->baseline);
  if (!made->glyphs) return sharedText(key, [&] { return make(text); });
  made->logical = {0, run->y, width, run->height};
  texts_->add(key, made);
  return made;
}

namespace {

void setColor(cairo_t* cr, const PdfColor& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

class TextNode : public PdfNode {
 public:
  TextNode(std::string_view text, const PdfTextStyle& style, PdfAlign align)
      : key_(keyOf(text, style, align)), color_(style.color.value_or(PdfColor{})), fontSize_(style.size),
        lineSpacing_(style.lineSpacing), maxLines_(style.maxLines), align_(align) {}

  PdfSize layout(PdfLayoutContext& ctx, double maxWidth) override {
    const bool bounded = std::isfinite(maxWidth);
    const int width = bounded ? static_cast<int>(std::max(0.0, maxWidth) * PANGO_SCALE) : -1;
    if (!shaped_ || width != width_ || &ctx != laidOutIn_) {
      shaped_ = nullptr;
      // A start-aligned text that fits the width on its own lines is laid out as it is without
      // one: it is shaped once for every width it fits (a word of the lyrics in cells of many
      // widths), and again only for a width it must wrap at.
      const bool widthFree = align_ == PdfAlign::start && maxLines_ == 0;
      if (widthFree) {
        shaped_ = shapedFor(ctx, -1);
        if (bounded && shaped_->logical.x + shaped_->logical.width > width) shaped_ = nullptr;
      }
      if (!shaped_) shaped_ = shapedFor(ctx, width);
      width_ = width;
      laidOutIn_ = &ctx;
    }
    const PangoRectangle& logical = shaped_->logical;
    double w = static_cast<double>(logical.width) / PANGO_SCALE;
    if (bounded && align_ != PdfAlign::start) w = maxWidth;
    if (bounded) w = std::min(w, maxWidth);
    size_ = {w, static_cast<double>(logical.height) / PANGO_SCALE};
    return size_;
  }

  void paint(cairo_t* cr, double x, double y) const override {
    if (!shaped_ || text().empty()) return;
    if (shaped_->glyphs) {
      pdfShowTextGlyphs(cr, *shaped_->glyphs, x, y, color_);
      return;
    }
    cairo_save(cr);
    setColor(cr, color_);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, shaped_->layout);
    cairo_restore(cr);
  }

 private:
  // The node keeps what its layout depends on in one string, its key in the context's shared
  // texts (see keyOf): the text and the families' number are read from it, so that a node holds no
  // copy of its style.
  std::string key_;
  PdfColor color_;  // painted, no part of the key
  double fontSize_, lineSpacing_;
  int maxLines_;
  PdfAlign align_;
  std::shared_ptr<const PdfLayoutContext::SharedText> shaped_;  // shared with the nodes of the same text, style and width
  int width_ = -1;
  const PdfLayoutContext* laidOutIn_ = nullptr;

  static constexpr std::size_t kFamiliesAt = 2 * sizeof(double) + 2 * sizeof(int);
  static constexpr std::size_t kTextAt = kFamiliesAt + sizeof(std::uint32_t);

  std::string_view text() const { return std::string_view(key_).substr(kTextAt, key_.size() - kTextAt - sizeof(int)); }

  // The text laid out at `width` (-1: unbounded), shared with the nodes of its key.
  std::shared_ptr<const PdfLayoutContext::SharedText> shapedFor(PdfLayoutContext& ctx, int width) {
    std::memcpy(key_.data() + key_.size() - sizeof width, &width, sizeof width);
    if (width < 0 && align_ == PdfAlign::start && maxLines_ == 0) {
      return ctx.sharedLine(key_, std::string_view(key_).substr(0, kTextAt), text(),
                            [&](std::string_view shown) { return make(ctx, width, shown); });
    }
    return ctx.sharedText(key_, [&] { return make(ctx, width, text()); });
  }

  // What the layout depends on, the width last (its bytes are set for each layout): the fixed-size
  // fields (the families by their number), then the text. Colour is painted, not laid out: it is no
  // part of the key.
  static std::string keyOf(std::string_view text, const PdfTextStyle& style, PdfAlign alignment) {
    const int align = static_cast<int>(alignment), width = 0;
    const std::uint32_t families = familiesNumberOf(style);
    std::string key;
    key.reserve(kTextAt + text.size() + sizeof width);
    const auto append = [&key](const auto& value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
    append(style.size);
    append(style.lineSpacing);
    append(style.maxLines);
    append(align);
    append(families);
    key += text;
    append(width);
    return key;
  }

  // A number for each list of families that texts use (a book uses a handful), the same on every
  // thread: the keys of a book's thousands of shared texts name their families by it.
  struct FamilyLists {
    std::mutex mutex;
    std::unordered_map<std::string, std::uint32_t> numbers;
    std::vector<std::string> names;  // by number
  };
  static FamilyLists& familyLists() {
    static auto* lists = new FamilyLists;  // never freed: used until exit
    return *lists;
  }
  static std::uint32_t familiesNumber(const std::string& names) {
    FamilyLists& lists = familyLists();
    std::lock_guard lock(lists.mutex);
    const auto [at, added] = lists.numbers.try_emplace(names, static_cast<std::uint32_t>(lists.names.size()));
    if (added) lists.names.push_back(names);
    return at->second;
  }
  // The number of the style's face and fallback faces. A thread keeps the lists of faces it was
  // last asked about with their numbers (a book's texts use a handful, thousands of times), holding
  // the faces, so that a list is compared by its faces instead of being spelt out and looked up.
  static std::uint32_t familiesNumberOf(const PdfTextStyle& style) {
    struct Known {
      std::vector<PdfFontRef> faces;  // the face, then the fallback faces that are set
      std::uint32_t number;
    };
    thread_local std::vector<Known> known;
    const PdfFontRef font = style.font ? style.font : builtInPdfFont();
    const auto sameFaces = [&](const Known& k) {
      if (k.faces.front() != font) return false;
      std::size_t at = 1;
      for (const auto& f : style.fallback) {
        if (!f) continue;
        if (at == k.faces.size() || k.faces[at] != f) return false;
        ++at;
      }
      return at == k.faces.size();
    };
    for (const Known& k : known) {
      if (sameFaces(k)) return k.number;
    }
    Known added{{font}, 0};
    std::string names = font->alias;
    for (const auto& f : style.fallback) {
      if (f) {
        added.faces.push_back(f);
        names += ',';
        names += f->alias;
      }
    }
    added.number = familiesNumber(names);
    if (known.size() >= kKnownFaceLists) known.clear();
    known.push_back(std::move(added));
    return known.back().number;
  }
  static constexpr std::size_t kKnownFaceLists = 32;

  // The families the text is shaped with: the face, then its fallback faces.
  std::string families() const {
    std::uint32_t number = 0;
    std::memcpy(&number, key_.data() + kFamiliesAt, sizeof number);
    FamilyLists& lists = familyLists();
    std::lock_guard lock(lists.mutex);
    return lists.names[number];
  }

  PangoLayout* make(PdfLayoutContext& ctx, int width, std::string_view shown) const {
    PangoLayout* layout = pango_layout_new(ctx.pango());
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, families().c_str());
    pango_font_description_set_absolute_size(desc, fontSize_ * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, shown.data(), static_cast<int>(shown.size()));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (lineSpacing_ > 0) pango_layout_set_spacing(layout, static_cast<int>(lineSpacing_ * PANGO_SCALE));
    if (maxLines_ > 0) {
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
      pango_layout_set_height(layout, -maxLines_);
    }
    if (align_ == PdfAlign::center) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    if (align_ == PdfAlign::end) pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
    pango_layout_set_width(layout, width);
    return layout;
  }
};

double crossOffset(PdfAlign align, double space, double extent) {
  switch (align) {
    case PdfAlign::start: return 0;
    case PdfAlign::center: return (space - extent) / 2;
    case PdfAlign::end: return space - extent;
  }
  return 0;
}

class ColumnNode : public PdfNode {
 public:
  ColumnNode(std::vector<PdfContent> children, PdfAlign cross, double spacing)
      : children_(std::move(children)), cross_(cross), spacing_(spacing) {}
  PdfSize layout(PdfLayoutContext& ctx, double maxWidth) override {
    double width = 0, height = 0;
    bool first = true;
    for (auto& c : children_) {
      if (!c) continue;
      const PdfSize s = c->layout(ctx, maxWidth);
      width = std::max(width, s.width);
      height += s.height + (first ? 0 : spacing_);
      first = false;
    }
    if (cross_ != PdfAlign::start && std::isfinite(maxWidth)) width = std::max(width, maxWidth);
    size_ = {width, height};
    return size_;
  }
  void paint(cairo_t* cr, double x, double y) const override {
    double cy = y;
    bool first = true;
    for (const auto& c : children_) {
      if (!c) continue;
      if (!first) cy += spacing_;
      first = false;
      c->paint(cr, x + crossOffset(cross_, size_.width, c->size().width), cy);
      cy += c->size().height;
    }
  }

 private:
  std::vector<PdfContent> children_;
  PdfAlign cross_;
  double spacing_;
};

class ExpandedNode : public PdfNode {
 public:
  ExpandedNode(PdfContent child, int flex) : child_(std::move(child)), flex_(std::max(1, flex)) {}
  PdfSize layout(PdfLayoutContext& ctx, double maxWidth) override {
    PdfSize s = child_ ? child_->layout(ctx, maxWidth) : PdfSize{};
    size_ = {finiteOr(maxWidth, s.width), s.height};
    return size_;
  }
  void paint(cairo_t* cr, double x, double y) const override {
    if (child_) child_->paint(cr, x, y);
  }
  int flex() const override { return flex_; }

 private:
  PdfContent child_;
  int flex_;
};

class RowNode : public PdfNode {
 public:
  RowNode(std::vector<PdfContent> children, PdfAlign cross, double spacing)
      : children_(std::move(children)), cross_(cross), spacing_(spacing) {}
  PdfSize layout(PdfLayoutContext& ctx, double maxWidth) override {
    double fixed = 0;
    int flexTotal = 0, count = 0;
    for (auto& c : children_) {
      if (!c) continue;
      ++count;
      if (c->flex() > 0) {
        flexTotal += c->flex();
      } else {
        fixed += c->layout(ctx, kUnbounded).width;
      }
    }
    const double gaps = count > 1 ? spacing_ * (count - 1) : 0;
    double width = fixed + gaps;
    if (flexTotal > 0) {
      const double left = std::max(0.0, finiteOr(maxWidth, width) - fixed - gaps);
      for (auto& c : children_) {
        if (c && c->flex() > 0) c->layout(ctx, left * c->flex() / flexTotal);
      }
      width = std::max(width, finiteOr(maxWidth, width));
    }
    double height = 0;
    for (auto& c : children_) {
      if (c) height = std::max(height, c->size().height);
    }
    size_ = {width, height};
    return size_;
  }
  void paint(cairo_t* cr, double x, double y) const override {
    double cx = x;
    for (const auto& c : children_) {
      if (!c) continue;
      c->paint(cr, cx, y + crossOffset(cross_, size_.height, c->size().height));
      cx += c->size().width + spacing_;
    }
  }

 private:
  std::vector<PdfContent> children_;
  PdfAlign cross_;
  double spacing_;
};

class WrapNode : public PdfNode {
 public:
  WrapNode(std::vector<PdfContent> children, PdfAlign cross, double spacing, double runSpacing)
      : children_(std::move(children)), cross_(cross), spacing_(spacing), runSpacing_(runSpacing) {}
  PdfSize layout(PdfLayoutContext& ctx, double maxWidth) override {
    places_.clear();
    runs_.clear();
    double x = 0, runHeight = 0, y = 0, width = 0;
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < children_.size(); ++i) {
      auto& c = children_[i];
      if (!c) {
        places_.push_back({0, 0});
        continue;
      }
      const PdfSize s = c->layout(ctx, maxWidth);
      if (x > 0 && x + s.width > maxWidth + 1e-6) {
        runs_.push_back({runStart, i, y, runHeight});
        y += runHeight + runSpacing_;
        x = 0;
        runHeight = 0;
        runStart = i;
      }
      places_.push_back({x, y});
      x += s.width + spacing_;
      width = std::max(width, x - spacing_);
      runHeight = std::max(runHeight, s.height);
    }
    runs_.push_back({runStart, children_.size(), y, runHeight});
    size_ = {width, children_.empty() ? 0 : y + runHeight};
    return size_;
  }
  void paint(cairo_t* cr, double x, double y) const override {
    for (const Run& run : runs_) {
      for (std::size_t i = run.begin; i < run.end; ++i) {
        const auto& c = children_[i];
        if (!c) continue;
        c->paint(cr, x + places_[i].first, y + run.top + crossOffset(cross_, run.height, c->size().height));
      }
    }
  }

 private:
  struct Run {
    std::size_t begin, end;
    double top, height;
  };
  std::vector<PdfContent> children_;
  PdfAlign cross_;
  double spacing_, runSpacing_;
  std::vector<std::pair<double, double>> places_;
  std::vector<Run> runs_;
};

class BoxNode : public PdfNode {
 public:
  BoxNode(std::optional<double> width, std::optional<double> height, PdfContent child)
      : width_(width), height_(height), child_(std::move(child)) {}
  PdfSize layout(PdfLayoutContext& ctx, double maxWidth) override {
    PdfSize s = child_ ? child_->layout(ctx, width_ ? *width_ : maxWidth) : PdfSize{};
    size_ = {width_.value_or(s.width), height_.value_or(s.height)};
    return size_;
  }
  void paint(cairo_t* cr, double x, double y) const override {
    if (child_) child_->paint(cr, x, y);
  }

 private:
  std::optional<double> width_, height_;
  PdfContent child_;
};

class PaddingNode : public PdfNode {
 public:
  PaddingNode(PdfInsets insets, PdfContent child) : insets_(insets), child_(std::move(child)) {}
  PdfSize layout(PdfLayoutContext& ctx, double maxWidth) override {
    const double inner = std::isfinite(maxWidth) ? std::max(0.0, maxWidth - insets_.left - insets_.right) : maxWidth;
    const PdfSize s = child_ ? child_->layout(ctx, inner) : PdfSize{};
    size_ = {s.width + insets_.left + insets_.right, s.height + insets_.top + insets_.bottom};
    return size_;
  }
  void paint(cairo_t* cr, double x, double y) const override {
    if (child_) child_->paint(cr, x + insets_.left, y + insets_.top);
  }

 protected:
  PdfInsets insets_;
  PdfContent child_;
};

class AlignNode : public PdfNode {
 public:
  AlignNode(PdfContent child, PdfAlign align) : child_(std::move(child)), align_(align) {}
  PdfSize layout(PdfLayoutContext& ctx, double maxWidth) override {
    const PdfSize s = child_->layout(ctx, maxWidth);
    size_ = {std::max(s.width, finiteOr(maxWidth, s.width)), s.height};
    return size_;
  }
  void paint(cairo_t* cr, double x, double y) const override {
    child_->paint(cr, x + crossOffset(align_, size_.width, child_->size().width), y);
  }

 private:
  PdfContent child_;
  PdfAlign align_;
};

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

class FramedNode : public PaddingNode {
 public:
  FramedNode(PdfContent child, PdfInsets padding, double border, PdfColor color, double radius,
             std::optional<PdfColor> fill)
      : PaddingNode({padding.left + border, padding.top + border, padding.right + border, padding.bottom + border},
                    std::move(child)),
        border_(border), color_(color), radius_(radius), fill_(fill) {}
  void paint(cairo_t* cr, double x, double y) const override {
    if (fill_ || border_ > 0) {
      // Frames alike (a grid's diagram cells) are one drawing that the document paints again.
      std::string key = "frame";
      for (double d : {size_.width, size_.height, border_, radius_, color_.r, color_.g, color_.b, color_.a}) {
        appendKeyBytes(key, d);
      }
      if (fill_) {
        for (double d : {fill_->r, fill_->g, fill_->b, fill_->a}) appendKeyBytes(key, d);
      }
      cairo_save(cr);
      cairo_translate(cr, x, y);
      pdfPaintRecurring(cr, key, size_.width, size_.height, [this](cairo_t* on) { drawFrame(on); });
      cairo_restore(cr);
    }
    PaddingNode::paint(cr, x, y);
  }

 private:
  double border_;
  PdfColor color_;
  double radius_;
  std::optional<PdfColor> fill_;

  // The fill and the border, at the origin.
  void drawFrame(cairo_t* cr) const {
    if (fill_) {
      setColor(cr, *fill_);
      roundedRect(cr, 0, 0, size_.width, size_.height, radius_);
      cairo_fill(cr);
    }
    if (border_ > 0) {
      setColor(cr, color_);
      cairo_set_line_width(cr, border_);
      roundedRect(cr, border_ / 2, border_ / 2, size_.width - border_, size_.height - border_, radius_);
      pdfStroke(cr);
    }
  }
};

class PaintNode : public PdfNode {
 public:
  PaintNode(double width, double height, std::function<void(cairo_t*)> fn) : fn_(std::move(fn)) {
    size_ = {width, height};
  }
  PdfSize layout(PdfLayoutContext&, double) override { return size_; }
  void paint(cairo_t* cr, double x, double y) const override {
    if (!fn_) return;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    fn_(cr);
    cairo_restore(cr);
  }

 private:
  std::function<void(cairo_t*)> fn_;
};

class InvisibleNode : public PdfNode {
 public:
  explicit InvisibleNode(PdfContent child) : child_(std::move(child)) {}
  PdfSize layout(PdfLayoutContext& ctx, double maxWidth) override {
    size_ = child_ ? child_->layout(ctx, maxWidth) : PdfSize{};
    return size_;
  }
  void paint(cairo_t*, double, double) const override {}

 private:
  PdfContent child_;
};

class ShiftedNode : public PdfNode {
 public:
  ShiftedNode(PdfContent child, double dx, double dy) : child_(std::move(child)), dx_(dx), dy_(dy) {}
  PdfSize layout(PdfLayoutContext& ctx, double maxWidth) override {
    size_ = child_->layout(ctx, maxWidth);
    return size_;
  }
  void paint(cairo_t* cr, double x, double y) const override { child_->paint(cr, x + dx_, y + dy_); }

 private:
  PdfContent child_;
  double dx_, dy_;
};

// Lays the child out on one line, as wide as it wants, and paints it scaled down to the width
// given when it is wider.
class FitWidthNode : public PdfNode {
 public:
  explicit FitWidthNode(PdfContent child) : child_(std::move(child)) {}
  PdfSize layout(PdfLayoutContext& ctx, double maxWidth) override {
    const PdfSize natural = child_->layout(ctx, kUnboundedWidth);
    scale_ = natural.width > maxWidth && natural.width > 0 ? std::max(0.0, maxWidth) / natural.width : 1.0;
    size_ = {natural.width * scale_, natural.height * scale_};
    return size_;
  }
  void paint(cairo_t* cr, double x, double y) const override {
    if (scale_ == 1.0) {
      child_->paint(cr, x, y);
      return;
    }
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale_, scale_);
    child_->paint(cr, 0, 0);
    cairo_restore(cr);
  }

 private:
  static constexpr double kUnboundedWidth = 1e6;
  PdfContent child_;
  double scale_ = 1.0;
};

struct PngReader {
  const std::string* bytes;
  std::size_t offset = 0;
  static cairo_status_t read(void* closure, unsigned char* data, unsigned int length) {
    auto* self = static_cast<PngReader*>(closure);
    if (self->offset + length > self->bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::copy_n(self->bytes->data() + self->offset, length, data);
    self->offset += length;
    return CAIRO_STATUS_SUCCESS;
  }
};

class ImageNode : public PdfNode {
 public:
  ImageNode(cairo_surface_t* image, double width, double height) : image_(image) { size_ = {width, height}; }
  ~ImageNode() override { cairo_surface_destroy(image_); }
  PdfSize layout(PdfLayoutContext&, double) override { return size_; }
  void paint(cairo_t* cr, double x, double y) const override {
    const double iw = cairo_image_surface_get_width(image_), ih = cairo_image_surface_get_height(image_);
    if (iw <= 0 || ih <= 0) return;
    const double scale = std::min(size_.width / iw, size_.height / ih);
    cairo_save(cr);
    cairo_translate(cr, x + (size_.width - iw * scale) / 2, y + (size_.height - ih * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, image_, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }

 private:
  cairo_surface_t* image_;
};

class StackNode : public PdfNode {
 public:
  StackNode(double width, double height, std::vector<PdfPositioned> children) : children_(std::move(children)) {
    size_ = {width, height};
  }
  PdfSize layout(PdfLayoutContext& ctx, double) override {
    for (auto& c : children_) {
      if (c.child) c.child->layout(ctx, std::max(0.0, size_.width - c.left));
    }
    return size_;
  }
  void paint(cairo_t* cr, double x, double y) const override {
    for (const auto& c : children_) {
      if (c.child) c.child->paint(cr, x + c.left, y + c.top);
    }
  }

 private:
  std::vector<PdfPositioned> children_;
};

}  // namespace

PdfContent pdfText(std::string_view text, const PdfTextStyle& style, PdfAlign align) {
  return std::make_shared<TextNode>(text, style, align);
}
PdfContent pdfColumn(std::vector<PdfContent> children, PdfAlign cross, double spacing) {
  return std::make_shared<ColumnNode>(std::move(children), cross, spacing);
}
PdfContent pdfRow(std::vector<PdfContent> children, PdfAlign cross, double spacing) {
  return std::make_shared<RowNode>(std::move(children), cross, spacing);
}
PdfContent pdfExpanded(PdfContent child, int flex) { return std::make_shared<ExpandedNode>(std::move(child), flex); }
PdfContent pdfSpacer() { return std::make_shared<ExpandedNode>(nullptr, 1); }
PdfContent pdfWrap(std::vector<PdfContent> children, PdfAlign cross, double spacing, double runSpacing) {
  return std::make_shared<WrapNode>(std::move(children), cross, spacing, runSpacing);
}
PdfContent pdfBox(std::optional<double> width, std::optional<double> height, PdfContent child) {
  return std::make_shared<BoxNode>(width, height, std::move(child));
}
PdfContent pdfPadding(PdfInsets insets, PdfContent child) {
  return std::make_shared<PaddingNode>(insets, std::move(child));
}
PdfContent pdfAlign(PdfContent child, PdfAlign align) { return std::make_shared<AlignNode>(std::move(child), align); }
PdfContent pdfCentered(PdfContent child, double height) {
  class CenteredNode : public PdfNode {
   public:
    CenteredNode(PdfContent child, double height) : child_(std::move(child)), height_(height) {}
    PdfSize layout(PdfLayoutContext& ctx, double maxWidth) override {
      const PdfSize s = child_->layout(ctx, maxWidth);
      size_ = {std::max(s.width, finiteOr(maxWidth, s.width)), std::max(s.height, height_)};
      return size_;
    }
    void paint(cairo_t* cr, double x, double y) const override {
      child_->paint(cr, x + (size_.width - child_->size().width) / 2, y + (size_.height - child_->size().height) / 2);
    }

   private:
    PdfContent child_;
    double height_;
  };
  return std::make_shared<CenteredNode>(std::move(child), height);
}
PdfContent pdfFramed(PdfContent child, PdfInsets padding, double borderWidth, PdfColor borderColor, double radius,
                     std::optional<PdfColor> fill) {
  return std::make_shared<FramedNode>(std::move(child), padding, borderWidth, borderColor, radius, fill);
}
PdfContent pdfRule(double thickness, PdfColor color, std::optional<double> width) {
  // As wide as the width given: laid out through an expanding box.
  class RuleNode : public PdfNode {
   public:
    RuleNode(double t, PdfColor c, std::optional<double> w) : t_(t), c_(c), w_(w) {}
    PdfSize layout(PdfLayoutContext&, double maxWidth) override {
      size_ = {w_.value_or(finiteOr(maxWidth, 0)), t_};
      return size_;
    }
    void paint(cairo_t* cr, double x, double y) const override {
      cairo_save(cr);
      setColor(cr, c_);
      cairo_rectangle(cr, x, y, size_.width, size_.height);
      cairo_fill(cr);
      cairo_restore(cr);
    }

   private:
    double t_;
    PdfColor c_;
    std::optional<double> w_;
  };
  return std::make_shared<RuleNode>(thickness, color, width);
}
PdfContent pdfInvisible(PdfContent child) { return std::make_shared<InvisibleNode>(std::move(child)); }
PdfContent pdfFitWidth(PdfContent child) { return std::make_shared<FitWidthNode>(std::move(child)); }
PdfContent pdfShifted(PdfContent child, double dx, double dy) {
  return std::make_shared<ShiftedNode>(std::move(child), dx, dy);
}
PdfContent pdfPaint(double width, double height, std::function<void(cairo_t*)> paint) {
  return std::make_shared<PaintNode>(width, height, std::move(paint));
}
std::string imageAsPng(const std::string& bytes) {
  if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return bytes;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error) &&
                    gdk_pixbuf_loader_close(loader, &error);
  g_clear_error(&error);
  GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::string png;
  if (pixbuf) {
    gchar* buffer = nullptr;
    gsize size = 0;
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) png.assign(buffer, size);
    g_clear_error(&error);
    g_free(buffer);
  }
  if (!read) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  if (png.empty()) throw std::invalid_argument("PDF image: the bytes are not an image");
  return png;
}

PdfContent pdfImage(const std::string& imageBytes, double width, double height) {
  const std::string png = imageAsPng(imageBytes);
  PngReader reader{&png};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(&PngReader::read, &reader);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    throw std::invalid_argument("PDF image: the bytes are not a PNG image");
  }
  return std::make_shared<ImageNode>(image, width, height);
}
PdfContent pdfStack(double width, double height, std::vector<PdfPositioned> children) {
  return std::make_shared<StackNode>(width, height, std::move(children));
}

}  // namespace qzv::printing
