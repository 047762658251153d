// Document text: plain text, Word and OpenDocument members scanned once, PDF pages through Poppler.
#include "import_export/document_text.h"

#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <unordered_set>

#include "chordpro/text_util.h"
#include "core/regex.h"
#include "core/utf16.h"
#include "core/zip_archive.h"

namespace qzv::import_export {

namespace {

// Extracts plain text from a document by choosing a reader from the file extension, after loading
// the whole file into memory within a size limit. Word and OpenDocument files are unzipped to one
// XML member, which is scanned paragraph by paragraph with string searches instead of an XML
// parser. PDF pages are rebuilt from character positions, stripped of page number lines, joined,
// and normalized once as a whole. Failures leave as exceptions, so the readers return text only on
// success.
std::string readWholeFile(const std::filesystem::path& path) {
  std::error_code ec;
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw std::filesystem::filesystem_error("Cannot read file", path, ec);
  if (size > kMaxDocumentBytes) throw DocumentFormatError("File too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::filesystem::filesystem_error("Cannot open file", path, std::make_error_code(std::errc::io_error));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (in.bad()) throw std::filesystem::filesystem_error("Cannot read file", path, std::make_error_code(std::errc::io_error));
  // A file that shrank after its size was taken delivers fewer bytes; the zero padding left in the
  // buffer is cut off.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Unpacks one member as valid UTF-8. `failure` becomes the exception's message when the archive
// has no such member, which is how a zip of another kind is told apart.
std::string memberText(std::string_view bytes, const char* member, const char* failure) {
  core::ZipLimits limits;
  limits.maxEntryBytes = kMaxDocumentMemberBytes;
  limits.maxTotalBytes = 4 * kMaxDocumentMemberBytes;
  const core::ZipReader archive(bytes, limits);
  const auto index = archive.find(member);
  if (!index) throw DocumentFormatError(failure);
  std::string xml = archive.read(*index);
  // Malformed bytes are repaired here, whereas a plain text file with such bytes is rejected by
  // readDocumentText.
  if (!core::isValidUtf8(xml)) xml = core::sanitizeUtf8(xml);
  return xml;
}

// Removes white space one character at a time, by its length in bytes, which also drops the line
// breaks left by the final paragraphs.
std::string rightTrimmed(std::string s) {
  while (const std::size_t n = chordpro::whiteSpaceBefore(s, s.size())) s.resize(s.size() - n);
  return s;
}

// The element at `at` ("<" + name) when the name ends there: followed by white space, "/" or ">".
bool elementAt(std::string_view xml, std::size_t at, std::string_view name) {
  if (xml.compare(at, name.size(), name) != 0) return false;
  const std::size_t e = at + name.size();
  // Without this test "<w:p" would also match "<w:pPr" and "<w:t" would match "<w:tab".
  return e < xml.size() && (xml[e] == '>' || xml[e] == '/' || xml[e] == ' ' || xml[e] == '\t' || xml[e] == '\n' ||
                            xml[e] == '\r');
}

// Paragraphs of a document: the inner text of each "<name ...>…</name>", and the empty text for a
// self-closing "<name .../>". Scans once from start to end.
template <class F>
void forEachParagraph(std::string_view xml, std::string_view open, std::string_view close, F&& paragraph) {
  std::size_t at = 0;
  while ((at = xml.find(open, at)) != std::string_view::npos) {
    if (!elementAt(xml, at, open)) {
      at += open.size();
      continue;
    }
    const std::size_t tagEnd = xml.find('>', at);
    // An unfinished tag, like a missing closing tag below, ends the scan; paragraphs already
    // delivered stay in the result.
    if (tagEnd == std::string_view::npos) return;
    // Self-closing paragraphs must be caught before the search for a closing tag, which would
    // otherwise run on into the next paragraph.
    if (xml[tagEnd - 1] == '/') {
      paragraph(std::string_view());
      at = tagEnd + 1;
      continue;
    }
    const std::size_t end = xml.find(close, tagEnd + 1);
    if (end == std::string_view::npos) return;
    paragraph(xml.substr(tagEnd + 1, end - tagEnd - 1));
    at = end + close.size();
  }
}

std::string withoutTags(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '<') {
      const std::size_t e = s.find('>', i);
      // A tag that never closes drops the rest of the text.
      if (e == std::string_view::npos) break;
      i = e + 1;
    } else {
      const std::size_t e = std::min(s.find('<', i), s.size());
      out.append(s.substr(i, e - i));
      i = e;
    }
  }
  return out;
}

}  // namespace

std::string decodeXmlText(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t semi = text.find(';', i);
    // At most 11 characters may stand between "&" and ";", so a stray ampersand does not pair with
    // a distant semicolon. Only the "&" is written, and scanning goes on right behind it.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += '&';
      continue;
    }
    const std::string_view name = text.substr(i + 1, semi - i - 1);
    std::optional<std::string> value;
    if (name == "amp") value = "&";
    else if (name == "lt") value = "<";
    else if (name == "gt") value = ">";
    else if (name == "quot") value = "\"";
    else if (name == "apos") value = "'";
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string digits(name.substr(hex ? 2 : 1));
      char* end = nullptr;
      const unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      // The whole digit string must have been consumed. Zero, surrogate values and values above
      // the Unicode range are refused, and such a reference stays in the text as written.
      if (!digits.empty() && end && *end == '\0' && cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
        std::u16string u;
        // Code points beyond 16 bits need a surrogate pair: for 0x1F3B5 the offset is 0xF3B5,
        // giving 0xD83C and 0xDFB5.
        if (cp >= 0x10000) {
          u += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
          u += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
          u += static_cast<char16_t>(cp);
        }
        value = core::toUtf8(u);
      }
    }
    if (!value) {
      out += '&';
      continue;
    }
    out += *value;
    // The loop's increment then steps past the semicolon. Decoded output is not scanned again, so
    // "&amp;lt;" gives "&lt;" and not "<".
    i = semi;
  }
  return out;
}

std::string docxDocumentToText(std::string_view xml) {
  std::string out;
  // Only tabs and the contents of text elements are collected: "<w:t>Am</w:t><w:tab/><w:t>C</w:t>"
  // becomes "Am", a tab and "C".
  forEachParagraph(xml, "<w:p", "</w:p>", [&](std::string_view inner) {
    std::string line;
    for (std::size_t i = inner.find('<'); i != std::string_view::npos; i = inner.find('<', i + 1)) {
      if (elementAt(inner, i, "<w:tab")) {
        const std::size_t e = inner.find('>', i);
        if (e != std::string_view::npos && inner[e - 1] == '/') line += '\t';
      } else if (elementAt(inner, i, "<w:t")) {
        const std::size_t e = inner.find('>', i);
        if (e == std::string_view::npos || inner[e - 1] == '/') continue;
        const std::size_t close = inner.find('<', e + 1);
        // The text must run straight up to its own closing tag; otherwise the element is skipped
        // and the scan goes on inside it.
        if (close == std::string_view::npos || inner.compare(close, 6, "</w:t>") != 0) continue;
        line += decodeXmlText(inner.substr(e + 1, close - e - 1));
        i = close;
      }
    }
    out += line;
    // Empty paragraphs add their line break too, which keeps blank lines between verses.
    out += '\n';
  });
  return rightTrimmed(std::move(out));
}

std::string odtContentToText(std::string_view xml) {
  std::string out;
  forEachParagraph(xml, "<text:p", "</text:p>", [&](std::string_view inner) {
    std::string line;
    std::size_t i = 0;
    while (i < inner.size()) {
      // Unlike in the Word reader, characters directly inside the paragraph are content, so
      // everything outside a tag is decoded and kept.
      if (inner[i] != '<') {
        const std::size_t e = std::min(inner.find('<', i), inner.size());
        line += decodeXmlText(inner.substr(i, e - i));
        i = e;
        continue;
      }
      const std::size_t tagEnd = inner.find('>', i);
      if (tagEnd == std::string_view::npos) break;
      const std::string_view tag = inner.substr(i, tagEnd - i + 1);
      if (elementAt(inner, i, "<text:span") && tag[tag.size() - 2] != '/') {
        const std::size_t close = inner.find("</text:span>", tagEnd + 1);
        // A span without a closing tag falls through to the end of the loop, which skips only the
        // opening tag and reads the rest as ordinary text.
        if (close != std::string_view::npos) {
          line += decodeXmlText(withoutTags(inner.substr(tagEnd + 1, close - tagEnd - 1)));
          // 12 is the length of "</text:span>".
          i = close + 12;
          continue;
        }
      } else if (elementAt(inner, i, "<text:s") && tag.ends_with("/>")) {
        static const core::Regex count(R"re(^<text:s(?:\s+text:c="(\d+)")?\s*/>$)re");
        int n = 1;
        // A count of 3 gives three spaces, and a tag without a count gives one. The cap bounds the
        // memory a huge count could claim; strtoul returns its maximum on overflow, which the cap
        // also catches.
        if (const auto m = count.matchWhole(tag); m && m->group(1)) n = static_cast<int>(std::min<std::size_t>(std::strtoul(m->group(1)->c_str(), nullptr, 10), 10'000));
        line.append(static_cast<std::size_t>(n), ' ');
      } else if (elementAt(inner, i, "<text:tab")) {
        line += '\t';
      } else if (elementAt(inner, i, "<text:line-break")) {
        line += '\n';
      }
      i = tagEnd + 1;  // any other element adds nothing
    }
    out += line;
    out += '\n';
  });
  return rightTrimmed(std::move(out));
}

std::string readDocxText(std::string_view bytes) {
  return docxDocumentToText(memberText(bytes, "word/document.xml", "Not a valid DOCX file"));
}

std::string readOdtText(std::string_view bytes) {
  return odtContentToText(memberText(bytes, "content.xml", "Not a valid ODT file"));
}

// Matches bare numbers of up to three digits, so "12" counts as a page number and "1234" does not.
// The "Page 2 of 5" form may have more text behind it, while "Page 2" must fill the line. The
// patterns are built once, on first use.
bool isPageNumberLine(std::string_view trimmedLine) {
  static const core::Regex digits(R"(^\d{1,3}$)");
  static const core::Regex hyphens(R"(^-\s*\d+\s*-$)");
  static const core::Regex pageOf(R"(^(?:Page|Seite|Página|Pagina)\s+\d+\s+(?:of|von|de|di)\s+\d+)",
                                  {.caseSensitive = false});
  static const core::Regex page(R"(^(?:Page|Seite|Página|Pagina)\s+\d+\s*$)", {.caseSensitive = false});
  const std::string_view t = chordpro::trimView(trimmedLine);
  if (t.size() > 200) return false;
  return digits.hasMatch(t) || hyphens.hasMatch(t) || pageOf.hasMatch(t) || page.hasMatch(t);
}

std::string dropPageNumberLines(std::string_view pageText) {
  std::string out;
  std::size_t start = 0;
  bool first = true;
  // The bound is inclusive so that the piece after a final line break is handled as well: "a\n"
  // yields "a" and an empty line.
  while (start <= pageText.size()) {
    const std::size_t nl = std::min(pageText.find('\n', start), pageText.size());
    const std::string_view line = pageText.substr(start, nl - start);
    start = nl + 1;
    const std::string_view trimmed = chordpro::trimView(line);
    // Skipping before the separator is written removes the line together with its break: "Am\n 3
    // \nC" gives "Am\nC".
    if (!trimmed.empty() && isPageNumberLine(trimmed)) continue;
    // The flag is needed because the first kept line may itself be empty, so an empty `out` does
    // not prove that nothing was kept.
    if (!first) out += '\n';
    first = false;
    if (!trimmed.empty()) out += line;
  }
  return out;
}

std::string normalizeExtractedPdfText(std::string_view input) {
  std::string text(input);
  auto replaceAll = [&text](std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t f; (f = text.find(from, at)) != std::string::npos; at = f + from.size()) {
      out.append(text, at, f - at);
      out += to;
    }
    out.append(text, at);
    text = std::move(out);
  };
  // These replace the four visible characters of an escape, such as a backslash and "011", with
  // the real control character. They must run before the tab expansion below, so that an escaped
  // tab also becomes four spaces.
  replaceAll("\\011", "\t");
  replaceAll("\\012", "\n");
  replaceAll("\\015", "\r");
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Tab, line feed and carriage return are spared, as are the bytes of multi-byte characters.
    if (u <= 0x08 || u == 0x0B || u == 0x0C || (u >= 0x0E && u <= 0x1F)) c = ' ';
  }
  replaceAll("\t", "    ");
  std::string out;
  // The views point into `text`, which must not change from here on.
  std::unordered_set<std::string_view> seen;
  std::size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    const std::size_t nl = std::min(text.find('\n', start), text.size());
    const std::string_view line = std::string_view(text).substr(start, nl - start);
    start = nl + 1;
    const std::string_view trimmed = chordpro::trimView(line);
    if (trimmed.empty()) {
      // A blank line ends the block in which repeats are dropped, so a chorus repeated after one
      // is kept.
      seen.clear();
      if (!first) out += '\n';
      first = false;
      continue;
    }
    // Repeats are compared without their surrounding white space and dropped only when shorter
    // than 80 UTF-16 units; longer lines are kept even if repeated.
    if (core::utf16Length(trimmed) < 80 && !seen.insert(trimmed).second) continue;
    if (core::utf16Length(trimmed) >= 80) seen.insert(trimmed);
    if (!first) out += '\n';
    first = false;
    // The untrimmed line is written, because its leading spaces hold chords in their columns.
    out += line;
  }
  // "\n{3,}" becomes "\n\n".
  std::string folded;
  folded.reserve(out.size());
  std::size_t run = 0;
  for (char c : out) {
    if (c == '\n') {
      // Two line breaks in a row make one blank line; further ones are dropped.
      if (++run <= 2) folded += c;
    } else {
      run = 0;
      folded += c;
    }
  }
  return chordpro::trim(folded);
}

std::string layoutPdfLines(const std::vector<PdfGlyph>& glyphs) {
  // The visible characters, grouped into lines by their vertical middle, each line read left to
  // right; a character's column is its distance from the page's left text edge in character
  // widths, so that chords keep their places over the lyrics.
  std::vector<const PdfGlyph*> visible;
  std::vector<double> widths, heights;
  double left = INFINITY;
  for (const auto& g : glyphs) {
    // Blank characters carry no position worth keeping, since spacing is worked out again from the
    // gaps between visible ones.
    if (g.text.empty() || chordpro::isBlank(g.text) || g.x2 <= g.x1) continue;
    visible.push_back(&g);
    widths.push_back(g.x2 - g.x1);
    heights.push_back(std::max(g.y2 - g.y1, 0.5));
    left = std::min(left, g.x1);
  }
  if (visible.empty()) return {};
  auto median = [](std::vector<double>& v) {
    // Only the middle element needs its sorted place. This reorders the vector, which is harmless
    // because the values are no longer matched to characters.
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  // The floor keeps the column division below from blowing up on tiny widths.
  const double cw = std::max(median(widths), 0.5);
  const double lh = median(heights);
  auto middle = [](const PdfGlyph* g) { return (g->y1 + g->y2) / 2; };
  std::stable_sort(visible.begin(), visible.end(), [&](const PdfGlyph* a, const PdfGlyph* b) { return middle(a) < middle(b); });
  std::vector<std::vector<const PdfGlyph*>> lines;
  std::vector<double> lineMiddles;
  for (const PdfGlyph* g : visible) {
    // The distance is measured from the line's first character, not the previous one, so a line
    // cannot drift downwards. With a height of 10 and a first middle at 100, 104 joins the line
    // and 106 starts a new one.
    if (lines.empty() || middle(g) - lineMiddles.back() > lh / 2) {
      lines.emplace_back();
      lineMiddles.push_back(middle(g));
    }
    lines.back().push_back(g);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto& line = lines[i];
    std::stable_sort(line.begin(), line.end(), [](const PdfGlyph* a, const PdfGlyph* b) { return a->x1 < b->x1; });
    if (i > 0) {
      out += '\n';
      // A gap of about two lines or more stands for a blank line.
      if (lineMiddles[i] - lineMiddles[i - 1] > 1.9 * lh) out += '\n';
    }
    std::size_t len = 0;
    double lastEnd = -INFINITY;
    for (const PdfGlyph* g : line) {
      // With the left edge at 50 and a width of 5, a character at 80 lands in column 6. The cap on
      // the next line limits the padding a far-off character can cause.
      const double colF = std::round((g->x1 - left) / cw);
      const std::size_t col = colF > 0 ? static_cast<std::size_t>(std::min(colF, 1000.0)) : 0;
      // Characters apart by more than a third of a width are separate words.
      const bool gap = len > 0 && g->x1 - lastEnd > cw / 3;
      // The target is never below `len`, so the subtraction cannot wrap. Text that has already run
      // past its column continues where it is, with one space at a word gap: length 5, column 4
      // and a gap give 6.
      const std::size_t target = std::max(col, len + (gap ? 1 : 0));
      out.append(target - len, ' ');
      out += g->text;
      // Columns count characters, not UTF-8 bytes, so accented letters do not shift what follows.
      len = target + 1;
      lastEnd = g->x2;
    }
  }
  return out;
}

std::string readPdfText(std::string_view bytes) {
  GError* error = nullptr;
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  PopplerDocument* document = poppler_document_new_from_bytes(data, nullptr, &error);
  g_bytes_unref(data);
  if (!document) {
    // The message is copied before the error that owns it is freed.
    const std::string message = error ? error->message : "Cannot open the PDF";
    if (error) g_error_free(error);
    throw PdfReadError(message);
  }
  // From here on the document is released on every exit, including the exception for an unreadable
  // page.
  std::unique_ptr<PopplerDocument, void (*)(PopplerDocument*)> doc(document, [](PopplerDocument* d) { g_object_unref(d); });
  std::string joined;
  const int pages = poppler_document_get_n_pages(document);
  for (int i = 0; i < pages; ++i) {
    PopplerPage* page = poppler_document_get_page(document, i);
    if (!page) throw PdfReadError("Cannot read page " + std::to_string(i + 1));
    std::unique_ptr<PopplerPage, void (*)(PopplerPage*)> pageHolder(page, [](PopplerPage* p) { g_object_unref(p); });
    char* raw = poppler_page_get_text(page);
    const std::string text = raw ? raw : "";
    g_free(raw);
    PopplerRectangle* rects = nullptr;
    guint count = 0;
    // The page's raw text stands in when no layout can be obtained.
    std::string laidOut = text;
    if (!text.empty() && poppler_page_get_text_layout(page, &rects, &count)) {
      std::vector<PdfGlyph> glyphs;
      glyphs.reserve(count);
      const char* p = text.c_str();
      // The k-th character belongs to the k-th rectangle, so both advance together and the loop
      // stops at the shorter of the two.
      for (guint k = 0; k < count && *p; ++k) {
        const char* next = g_utf8_next_char(p);
        glyphs.push_back({std::string(p, static_cast<std::size_t>(next - p)), rects[k].x1, rects[k].y1, rects[k].x2,
                          rects[k].y2});
        p = next;
      }
      g_free(rects);
      laidOut = layoutPdfLines(glyphs);
    }
    // A page without visible text, such as a scanned image, adds neither text nor a separator.
    if (chordpro::isBlank(laidOut)) continue;
    // The blank line between pages also resets the repeat check in normalizeExtractedPdfText, so a
    // line that ends one page and opens the next is kept.
    if (!joined.empty()) joined += "\n\n";
    joined += dropPageNumberLines(laidOut);
  }
  return normalizeExtractedPdfText(joined);
}

std::string readDocumentText(const std::filesystem::path& path) {
  // Only the comparison uses lower case; the file is opened by its original path, so "Song.PDF"
  // works too.
  const std::string lower = chordpro::toLowerCase(path.string());
  const std::size_t dot = lower.rfind('.');
  const std::string ext = dot == std::string::npos ? lower : lower.substr(dot + 1);
  if (ext == "txt" || ext == "text") {
    std::string bytes = readWholeFile(path);
    // Plain text is returned unchanged, line endings included, once it has proved to be valid
    // UTF-8.
    if (!core::isValidUtf8(bytes)) throw DocumentFormatError("The file is not valid UTF-8 text");
    return bytes;
  }
  if (ext == "docx") return readDocxText(readWholeFile(path));
  if (ext == "odt") return readOdtText(readWholeFile(path));
  if (ext == "pdf") return readPdfText(readWholeFile(path));
  throw DocumentFormatError("Unsupported file format: ." + ext);
}

}  // namespace qzv::import_export
