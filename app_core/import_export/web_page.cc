// Song pages read with libxml2's HTML parser: the song text block, title and artist, body decoding.
#include "import_export/web_page.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "chordpro/text_util.h"
#include "core/regex.h"
#include "core/utf16.h"

namespace qzv::import_export {

namespace {

// Turns a downloaded page into a song draft, or into a failure that names what was not found. The
// body is first decoded to UTF-8, since the parser is told to expect that; the page is then parsed
// into a tree that this deleter frees. One search over the tree picks the block of text that looks
// most like a song, another tries the page's headings for title and artist. Both read the same
// tree without changing it, and what they return is copied out, so nothing points into the tree
// once it is gone.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Recovers from broken markup, stays quiet about it and fetches nothing from the network. The
// length is clamped because libxml2 takes it as an int. The result can be null, which callers
// check before use.
Doc parseHtml(std::string_view html) {
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  return Doc(htmlReadMemory(html.data(), static_cast<int>(std::min<std::size_t>(html.size(), INT32_MAX)), nullptr,
                            "UTF-8", options));
}

std::string_view nameOf(const xmlNode* n) { return n->name ? reinterpret_cast<const char*>(n->name) : ""; }

// xmlGetProp hands over a copy that must be released with xmlFree. A missing attribute and an
// empty one both come back as an empty string.
std::string attribute(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return {};
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

// Elements in document order, stopping when `visit` gives true.
template <class F>
bool walkElements(xmlNode* node, F&& visit) {
  // The siblings after the given node are walked too, so callers pass a root or a first child. A
  // null node simply gives false.
  for (xmlNode* c = node; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (visit(c)) return true;
    if (walkElements(c->children, visit)) return true;
  }
  return false;
}

xmlNode* firstElement(xmlDoc* doc, const std::function<bool(xmlNode*)>& test) {
  xmlNode* found = nullptr;
  walkElements(xmlDocGetRootElement(doc), [&](xmlNode* n) {
    if (!test(n)) return false;
    found = n;
    return true;
  });
  return found;
}

std::string textContent(xmlNode* n) {
  xmlChar* t = xmlNodeGetContent(n);
  if (!t) return {};
  std::string out(reinterpret_cast<const char*>(t));
  xmlFree(t);
  return out;
}

// The whole document is searched by "property" before "name" is tried, and the first matching
// element decides.
std::string metaContent(xmlDoc* doc, const std::string& name) {
  for (const char* attr : {"property", "name"}) {
    if (xmlNode* m = firstElement(doc, [&](xmlNode* n) { return nameOf(n) == "meta" && attribute(n, attr) == name; }))
      return chordpro::trim(attribute(m, "content"));
  }
  return {};
}

// Rebuilds the lines a reader would see: a br breaks at its place, a block element after its
// content, so "<p>Am<br>Hi</p>" gives "Am\nHi\n". Like the walk above it goes on to later
// siblings, which is why elementSongText starts from the children.
void songText(xmlNode* node, std::string& out) {
  for (xmlNode* c = node; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      if (c->content) out += reinterpret_cast<const char*>(c->content);
    } else if (c->type == XML_ELEMENT_NODE) {
      const std::string_view n = nameOf(c);
      if (n == "br") {
        out += '\n';
      } else if (n != "script" && n != "style") {
        songText(c->children, out);
        if (n == "p" || n == "div" || n == "tr" || n == "li") out += '\n';
      }
    }
  }
}

std::string elementSongText(xmlNode* n) {
  std::string out;
  songText(n->children, out);
  return out;
}

int countChordLines(std::string_view text) {
  int count = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t e = std::min(text.find('\n', start), text.size());
    const std::string_view line = chordpro::trimView(text.substr(start, e - start));
    // On the last line e equals the text's size, so start moves one past it and the loop ends;
    // substr is never called with a start beyond the end.
    start = e + 1;
    if (!line.empty() && isChordLine(line)) ++count;
  }
  return count;
}

// Finds "[Am7]" anywhere, or an opening brace with a letter or underscore at the start of a line.
// Both patterns are built once and kept.
bool hasInlineChordsOrDirectives(std::string_view text) {
  static const core::Regex bracket(R"(\[[A-Ga-g][^\]]{0,12}\])");
  static const core::Regex directive(R"(^\{[a-zA-Z_])", {.multiLine = true});
  return bracket.hasMatch(text) || directive.hasMatch(text);
}

// Keeps the highest-scoring candidate seen so far. Chord lines count one each and inline chords or
// directives add 5, so 3 chord lines with inline chords (8) beat 7 chord lines without (7).
struct Best {
  std::optional<std::string> text;
  int score = -1;
  std::size_t budget = 0;  // characters of candidate text still to examine
  void consider(xmlNode* n) {
    if (budget == 0) return;
    std::string text = elementSongText(n);
    // Tested before subtracting because the budget is unsigned and would wrap. The candidate that
    // uses it up is still scored in full; later ones are not looked at.
    budget = text.size() >= budget ? 0 : budget - text.size();
    if (core::utf16Length(chordpro::trimView(text)) < 40) return;
    const int lines = countChordLines(text);
    const bool inline_ = hasInlineChordsOrDirectives(text);
    // A single chord line may be chance, so it takes two, or an inline chord or directive.
    if (lines < 2 && !inline_) return;
    const int score = lines + (inline_ ? 5 : 0);
    // On a tie the earlier candidate stays, so document order matters.
    if (score > this->score) {
      this->score = score;
      this->text = std::move(text);
    }
  }
};

// What the block search asks of each element, gathered in one pass over the tree so that the
// search stays linear in the page's size however deeply its blocks nest.
struct BlockFacts {
  int brs = 0;  // br elements below, counted up to 4
  bool lineFeed = false;
  bool pre = false;  // a pre element below
};

// Children are finished before their parent, and each element's sum is stored under its node. The
// element itself is not counted: a pre reports only what lies below it.
BlockFacts gatherFacts(xmlNode* node, std::unordered_map<const xmlNode*, BlockFacts>& facts) {
  BlockFacts sum;
  for (xmlNode* c = node->children; c; c = c->next) {
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content &&
        std::strchr(reinterpret_cast<const char*>(c->content), '\n'))
      sum.lineFeed = true;
    if (c->type != XML_ELEMENT_NODE) continue;
    const BlockFacts inner = gatherFacts(c, facts);
    const std::string_view name = nameOf(c);
    // Capped because the search only asks whether there are at least 4: 3 so far, 2 inside and the
    // br itself would give 4, not 6.
    sum.brs = std::min(4, sum.brs + inner.brs + (name == "br" ? 1 : 0));
    sum.lineFeed = sum.lineFeed || inner.lineFeed;
    sum.pre = sum.pre || inner.pre || name == "pre";
  }
  facts[node] = sum;
  return sum;
}

std::optional<std::string> extractFrom(xmlDoc* doc, std::size_t pageSize) {
  // Nested blocks examine their text again at every level; the budget keeps a deeply nested page
  // from costing the square of its size.
  const std::size_t budget = 2 * pageSize + (256u << 10);
  Best best{std::nullopt, -1, budget};
  xmlNode* root = xmlDocGetRootElement(doc);
  walkElements(root, [&](xmlNode* n) {
    if (nameOf(n) == "pre") best.consider(n);
    return false;
  });
  // Pre elements come first, since they keep their line breaks; other blocks are searched only
  // when no pre qualified.
  if (!best.text && root) {
    std::unordered_map<const xmlNode*, BlockFacts> facts;
    gatherFacts(root, facts);
    // The first pass may have spent the budget, so the second starts with a full one.
    best.budget = budget;
    walkElements(root, [&](xmlNode* n) {
      const std::string_view name = nameOf(n);
      if (name != "div" && name != "section" && name != "article" && name != "p" && name != "td") return false;
      const BlockFacts& f = facts[n];
      // Blocks around a pre are left out here, as pre elements had their turn in the first pass.
      if (f.pre) return false;
      if (f.brs >= 4 || f.lineFeed) best.consider(n);
      return false;
    });
  }
  if (!best.text) return std::nullopt;
  return normalizePastedText(*best.text);
}

// Tries og:title, then the title element, then the first h1, and takes the first that yields a
// title. The author meta tag fills in the artist only when the heading names none.
std::pair<std::string, std::string> titleAndArtistOf(xmlDoc* doc) {
  std::vector<std::string> candidates;
  candidates.push_back(metaContent(doc, "og:title"));
  if (xmlNode* t = firstElement(doc, [](xmlNode* n) { return nameOf(n) == "title"; }))
    candidates.push_back(chordpro::trim(textContent(t)));
  if (xmlNode* h = firstElement(doc, [](xmlNode* n) { return nameOf(n) == "h1"; }))
    candidates.push_back(chordpro::trim(textContent(h)));
  for (const auto& c : candidates) {
    if (c.empty()) continue;
    auto [title, artist] = splitTitleAndArtist(c);
    if (title.empty()) continue;
    if (artist.empty()) artist = metaContent(doc, "author");
    return {title, artist};
  }
  return {};
}

std::string hostOf(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = address.substr(scheme + 3);
  // The path, query and fragment go first, so that an "@" or ":" in them is not taken for user
  // info or a port. When none is present, npos keeps the whole rest.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // A bracketed IPv6 host has colons of its own, so it is not cut at the first one.
  if (!rest.starts_with('[')) rest = rest.substr(0, rest.find(':'));
  return chordpro::toLowerCase(rest);
}

// Every byte is a valid Latin-1 character, so this cannot fail. Bytes from 0x80 up become two:
// 0xE9 gives 0xC3 0xA9.
std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

// The order of the cuts matters: what follows " | " is dropped first, then " by " is tried, then "
// - ". "Artist - Song | Site" becomes "Artist - Song" and gives title "Song", artist "Artist".
std::pair<std::string, std::string> splitTitleAndArtist(std::string_view input) {
  static const core::Regex by(R"(^(.*?)\s+by\s+(.*)$)", {.caseSensitive = false});
  std::string text = chordpro::trim(input);
  if (const std::size_t bar = text.find(" | "); bar != std::string::npos) text = chordpro::trim(text.substr(0, bar));
  // The first group is lazy, so the split falls at the first "by": "Song by X by Y" gives "Song"
  // and "X by Y".
  if (const auto m = by.firstMatch(text)) return {chordpro::trim(m->text(1)), chordpro::trim(m->text(2))};
  if (const std::size_t dash = text.find(" - "); dash != std::string::npos && dash > 0)
    return {chordpro::trim(text.substr(dash + 3)), chordpro::trim(text.substr(0, dash))};
  return {text, ""};
}

std::pair<std::string, std::string> webPageTitleAndArtist(std::string_view html) {
  const Doc doc = parseHtml(html);
  if (!doc) return {};
  return titleAndArtistOf(doc.get());
}

std::optional<std::string> extractWebSongText(std::string_view html) {
  const Doc doc = parseHtml(html);
  if (!doc) return std::nullopt;
  return extractFrom(doc.get(), html.size());
}

// The checks run from page to text to title, so a page lacking both text and title reports the
// missing text. Parsing once here serves both searches.
SongDraftResult songFromWebPageHtml(std::string_view address, std::string_view html) {
  const Doc doc = parseHtml(html);
  if (!doc || !xmlDocGetRootElement(doc.get())) return SongDraftFailure{kPageNotHtml};
  auto text = extractFrom(doc.get(), html.size());
  if (!text || chordpro::isBlank(*text)) return SongDraftFailure{kNoSongOnPage};
  auto [title, artist] = titleAndArtistOf(doc.get());
  if (title.empty()) return SongDraftFailure{kNoTitleOnPage};
  ImportedSongDraft draft;
  draft.title = std::move(title);
  draft.artist = std::move(artist);
  draft.body = std::move(*text);
  draft.sourceUrlText = std::string(address);
  draft.sourceHost = hostOf(address);
  return draft;
}

// UTF-8 is used when the header declares it, or for JSON without a charset, and only if the bytes
// bear it out; everything else is read as Latin-1.
std::string decodeWebPageBody(std::string_view body, std::string_view contentType) {
  const std::string type = chordpro::toLowerCase(contentType);
  std::string charset;
  if (const std::size_t at = type.find("charset="); at != std::string::npos) {
    // Skips the 8 characters of "charset=", stops at a semicolon or space and drops quotes:
    // charset="UTF-8" gives utf-8, the type being lowercased already.
    charset = type.substr(at + 8);
    charset = charset.substr(0, charset.find_first_of("; "));
    std::erase(charset, '"');
  }
  bool utf8 = charset == "utf-8" || charset == "utf8" || (charset.empty() && type.find("application/json") != std::string::npos);
  const bool ascii = charset == "us-ascii" || charset == "ascii";
  if (utf8 || ascii) {
    const bool valid = core::isValidUtf8(body) && (!ascii || std::all_of(body.begin(), body.end(), [](char c) {
                                                     return static_cast<unsigned char>(c) < 0x80;
                                                   }));
    // These three bytes are U+FFFD, the replacement character; a body containing it is treated
    // like invalid UTF-8.
    if (valid && std::string_view(body).find("\xEF\xBF\xBD") == std::string_view::npos) return std::string(body);
  }
  return latin1ToUtf8(body);
}

}  // namespace qzv::import_export
