// Loose text to ChordPro: pasted-text drafts, chords over lyrics, header directives, new song rows.
#include "import_export/text_to_chordpro.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "chordpro/directives.h"
#include "chordpro/meta_directives.h"
#include "chordpro/song_settings.h"
#include "chordpro/text_util.h"
#include "core/regex.h"
#include "core/utf16.h"
#include "core/uuid.h"
#include "import_export/web_page.h"

namespace qzv::import_export {

namespace {

constexpr std::string_view kPasteSomething = "Paste or drop some song text first.";

bool isEcmaSpace(char16_t c) {
  return c == u'\t' || c == u'\n' || c == 0x0B || c == 0x0C || c == u'\r' || c == u' ' || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF;
}

std::vector<std::string> splitLines(std::string_view text, char at = '\n') {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t e = text.find(at, start);
    lines.emplace_back(text.substr(start, e == std::string_view::npos ? std::string_view::npos : e - start));
    if (e == std::string_view::npos) break;
    start = e + 1;
  }
  return lines;
}

std::vector<std::string> splitAnyLineBreak(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(std::move(current));
      current.clear();
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current += text[i];
    }
  }
  lines.push_back(std::move(current));
  return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += sep;
    out += parts[i];
  }
  return out;
}

std::string trimRight(std::string_view s) {
  while (const std::size_t n = chordpro::whiteSpaceBefore(s, s.size())) s.remove_suffix(n);
  return std::string(s);
}
std::string trimLeft(std::string_view s) {
  while (const std::size_t n = chordpro::whiteSpaceAt(s, 0)) s.remove_prefix(n);
  return std::string(s);
}

bool digitsAt(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > start;
}

// "^[A-G][b#]?(?:m|min|maj|aug|dim|sus[24]?|add\d+|\d+|M?\d+|[b#]\d+)*(?:/[A-G][b#]?)?$", as the
// language it accepts: every position the repeated group can reach is tried.
bool matchesChordPattern(std::string_view s) {
  if (s.empty() || s[0] < 'A' || s[0] > 'G') return false;
  std::size_t root = 1;
  if (root < s.size() && (s[root] == 'b' || s[root] == '#')) ++root;
  auto bassFrom = [&s](std::size_t i) {
    if (i == s.size()) return true;
    if (s[i] != '/' || i + 1 >= s.size() || s[i + 1] < 'A' || s[i + 1] > 'G') return false;
    std::size_t j = i + 2;
    if (j < s.size() && (s[j] == 'b' || s[j] == '#')) ++j;
    return j == s.size();
  };
  std::vector<char> reached(s.size() + 1, 0);
  std::vector<std::size_t> todo{root};
  reached[root] = 1;
  while (!todo.empty()) {
    const std::size_t i = todo.back();
    todo.pop_back();
    if (bassFrom(i)) return true;
    auto reach = [&](std::size_t j) {
      if (j <= s.size() && !reached[j]) {
        reached[j] = 1;
        todo.push_back(j);
      }
    };
    const std::string_view rest = s.substr(i);
    for (std::string_view w : {"m", "min", "maj", "aug", "dim", "sus", "sus2", "sus4"})
      if (rest.starts_with(w)) reach(i + w.size());
    std::size_t j = i;
    if (rest.starts_with("add") && digitsAt(s, j = i + 3)) reach(j);
    if (j = i; digitsAt(s, j)) reach(j);
    if (rest.starts_with("M") && digitsAt(s, j = i + 1)) reach(j);
    if ((rest.starts_with("b") || rest.starts_with("#")) && digitsAt(s, j = i + 1)) reach(j);
  }
  return false;
}

struct U16Token {
  std::size_t start = 0, end = 0;
};

std::vector<U16Token> tokens16(std::u16string_view line) {
  std::vector<U16Token> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isEcmaSpace(line[i])) ++i;
    if (i >= line.size()) break;
    const std::size_t s = i;
    while (i < line.size() && !isEcmaSpace(line[i])) ++i;
    out.push_back({s, i});
  }
  return out;
}

std::size_t countLeadingChords(std::u16string_view line, const std::vector<U16Token>& tokens) {
  std::size_t n = 0;
  for (const auto& t : tokens) {
    if (!asChordToken(core::toUtf8(line.substr(t.start, t.end - t.start)))) break;
    ++n;
  }
  return n;
}

bool chordLine16(std::u16string_view line) {
  const auto tokens = tokens16(line);
  return !tokens.empty() && countLeadingChords(line, tokens) == tokens.size();
}

bool chordLineWithTrailer16(std::u16string_view line) {
  static const core::Regex repeatMark(R"(^\(?(?:\d+\s*(?:x|times)|x\s*\d+)\)?$)", {.caseSensitive = false});
  const auto tokens = tokens16(line);
  const std::size_t n = countLeadingChords(line, tokens);
  if (n == 0 || n == tokens.size()) return false;
  if (n >= 2) return true;
  std::string rest;
  for (std::size_t i = n; i < tokens.size(); ++i) {
    if (i > n) rest += ' ';
    rest += core::toUtf8(line.substr(tokens[i].start, tokens[i].end - tokens[i].start));
  }
  return repeatMark.hasMatch(rest);
}

std::u16string bracketed(std::u16string_view token) {
  return u"[" + core::toUtf16(asChordToken(core::toUtf8(token)).value_or(core::toUtf8(token))) + u"]";
}

std::u16string merge16(std::u16string_view chords, std::u16string_view lyric) {
  std::u16string out;
  const std::size_t L = lyric.size();
  std::size_t p = 0;
  for (const auto& t : tokens16(chords)) {
    const std::size_t c = t.start;
    const std::u16string chord = bracketed(chords.substr(t.start, t.end - t.start));
    if (c > L) {
      out.append(lyric.substr(p));
      p = L;
      if (!out.empty() && out.back() != u' ' && out.back() != u']') out += u' ';
      out += chord;
    } else if (c <= p) {
      out += chord;
    } else {
      out.append(lyric.substr(p, c - p));
      out += chord;
      p = c;
    }
  }
  out.append(lyric.substr(p));
  return out;
}

std::u16string inline16(std::u16string_view line, std::size_t count) {
  std::u16string out;
  std::size_t p = 0;
  const auto tokens = tokens16(line);
  for (std::size_t i = 0; i < tokens.size() && i < count; ++i) {
    out.append(line.substr(p, tokens[i].start - p));
    out += bracketed(line.substr(tokens[i].start, tokens[i].end - tokens[i].start));
    p = tokens[i].end;
  }
  out.append(line.substr(p));
  return out;
}

std::string sectionKindFor(std::string word) {
  word = chordpro::toLowerCase(word);
  std::erase(word, '-');
  if (word == "verse") return "verse";
  if (word == "chorus" || word == "refrain") return "chorus";
  if (word == "prechorus") return "pre_chorus";
  if (word == "bridge") return "bridge";
  return "verse";
}

struct HeaderScan {
  std::optional<std::string> title, artist, album, key, capo, tempo;
  std::vector<std::string> notes;
  std::string body;
};

HeaderScan extractHeaderLines(std::string_view text) {
  static const core::Regex keyLine(R"(^\s*([A-Za-z][\w .'/&-]*?)\s*:\s*(.+?)\s*$)");
  static const core::Regex spaces(R"(\s+)");
  HeaderScan scan;
  const auto lines = splitAnyLineBreak(text);
  bool taken = false;
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (chordpro::isBlank(line)) continue;
    if (trimLeft(line).starts_with('(')) {
      std::vector<std::string> block{chordpro::trim(line)};
      while (block.back().find(')') == std::string::npos && i + 1 < lines.size()) block.push_back(chordpro::trim(lines[++i]));
      scan.notes.push_back(chordpro::trim(spaces.replaceAll(join(block, " "), " ")));
      taken = true;
      continue;
    }
    const auto m = keyLine.firstMatch(line);
    if (!m) break;
    taken = true;
    const std::string key = chordpro::toLowerCase(m->text(1));
    const std::string value = chordpro::trim(m->text(2));
    std::optional<std::string>* field = nullptr;
    if (key == "song" || key == "title") field = &scan.title;
    else if (key == "artist" || key == "band" || key == "performer") field = &scan.artist;
    else if (key == "album") field = &scan.album;
    else if (key == "key") field = &scan.key;
    else if (key == "capo") field = &scan.capo;
    else if (key == "tempo" || key == "bpm") field = &scan.tempo;
    if (field) {
      if (!*field) *field = value;
    } else {
      scan.notes.push_back(chordpro::trim(m->text(1)) + ": " + value);
    }
  }
  scan.body = taken ? join(lines, "\n", i) : std::string(text);
  return scan;
}

std::string directiveValue(std::string_view body, std::string_view names) {
  const core::Regex pattern("^\\{\\s*(" + std::string(names) + ")\\s*:\\s*([^}]*)\\}",
                            {.multiLine = true, .caseSensitive = false});
  const auto m = pattern.firstMatch(body);
  return m ? chordpro::trim(m->text(2)) : std::string();
}

}  // namespace

std::vector<TokenAt> tokenizeLine(std::string_view line) {
  const std::u16string u = core::toUtf16(line);
  std::vector<TokenAt> out;
  for (const auto& t : tokens16(u)) out.push_back({t.start, core::toUtf8(std::u16string_view(u).substr(t.start, t.end - t.start))});
  return out;
}

std::optional<std::string> asChordToken(std::string_view token) {
  if (token.size() >= 3 && token.front() == '(' && token.back() == ')') token = token.substr(1, token.size() - 2);
  if (!matchesChordPattern(token)) return std::nullopt;
  return std::string(token);
}

bool isChordLine(std::string_view line) { return chordLine16(core::toUtf16(line)); }
bool isChordLineWithTrailer(std::string_view line) { return chordLineWithTrailer16(core::toUtf16(line)); }

std::string mergeChordsIntoLyrics(std::string_view chordLine, std::string_view lyricLine) {
  return core::toUtf8(merge16(core::toUtf16(chordLine), core::toUtf16(lyricLine)));
}

std::string inlineChordLine(std::string_view line, std::size_t count) {
  return core::toUtf8(inline16(core::toUtf16(line), count));
}

std::optional<std::int64_t> firstInteger(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::size_t s = value->find_first_of("0123456789");
  if (s == std::string::npos) return std::nullopt;
  std::size_t e = s;
  while (e < value->size() && (*value)[e] >= '0' && (*value)[e] <= '9') ++e;
  std::int64_t out = 0;
  const auto r = std::from_chars(value->data() + s, value->data() + e, out);
  if (r.ec != std::errc()) return std::nullopt;
  return out;
}

bool looksLikeHtml(std::string_view text) {
  static const core::Regex tag(R"(</?[a-zA-Z][a-zA-Z0-9]*(?:\s[^>]*)?>)");
  int count = 0;
  std::size_t from = 0;
  const std::u16string u = core::toUtf16(text);
  while (count < 3) {
    const auto m = tag.firstMatch16(u, from);
    if (!m) return false;
    ++count;
    from = std::max(m->end, m->start + 1);
  }
  return true;
}

std::string normalizePastedText(std::string_view input) {
  static const core::Regex bracket(R"(\[([^\[\]\n]{1,30})\])");
  std::string text;
  text.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '\r') {
      text += '\n';
      if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
    } else if (c == '\t') {
      text += "    ";
    } else if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < input.size() &&
               static_cast<unsigned char>(input[i + 1]) == 0xA0) {
      text += ' ';
      ++i;
    } else {
      text += c;
    }
  }
  text = bracket.replaceAll(text, [](const core::RegexMatch& m) {
    const std::string inner = chordpro::trim(m.text(1));
    if (asChordToken(inner) && inner.find('(') == std::string::npos) return m.text(0);
    return "(" + inner + ")";
  });
  std::vector<std::string> lines = splitLines(text);
  for (auto& l : lines) l = trimRight(l);
  std::string joined = join(lines, "\n");
  const std::size_t first = joined.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  const std::size_t last = joined.find_last_not_of('\n');
  return joined.substr(first, last - first + 1);
}

SongDraftResult parsePastedSongText(std::string_view text) {
  if (chordpro::isBlank(text)) return SongDraftFailure{std::string(kPasteSomething)};
  if (looksLikeHtml(text)) return songFromWebPageHtml("about:pasted", text);
  static const core::Regex markers(R"(\[/?(?:ch|tab)\])", {.caseSensitive = false});
  const std::string stripped = markers.replaceAll(text, "");
  HeaderScan scan = extractHeaderLines(stripped);
  const std::string dTitle = directiveValue(scan.body, "title|t");
  const std::string dArtist = directiveValue(scan.body, "artist|a|subtitle|st");
  std::string body = normalizePastedText(scan.body);
  if (chordpro::isBlank(body)) return SongDraftFailure{std::string(kPasteSomething)};
  ImportedSongDraft draft;
  draft.title = !dTitle.empty() ? dTitle : scan.title.value_or("");
  draft.artist = !dArtist.empty() ? dArtist : scan.artist.value_or("");
  draft.album = scan.album;
  draft.notes = join(scan.notes, "\n");
  draft.body = std::move(body);
  draft.key = scan.key;
  draft.capo = firstInteger(scan.capo);
  draft.tempo = firstInteger(scan.tempo);
  return draft;
}

bool looksLikeChordsOverLyrics(std::string_view text) {
  static const core::Regex bracketChord(R"(\[[A-Ga-g])");
  const auto lines = splitLines(text);
  if (lines.size() < 2 || bracketChord.hasMatch(text)) return false;
  int count = 0;
  for (const auto& line : lines) {
    const std::u16string u = core::toUtf16(line);
    if ((chordLine16(u) || chordLineWithTrailer16(u)) && ++count >= 2) return true;
  }
  return false;
}

std::string convertChordsOverLyrics(std::string_view text) {
  static const core::Regex header(
      R"(^(Verse|Chorus|Pre-?Chorus|Bridge|Intro|Outro|Interlude|Coda|Tag|Hook|Refrain)\s*(\d*)\s*:?\s*$)",
      {.caseSensitive = false});
  const auto lines = splitLines(text);
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::u16string line = core::toUtf16(lines[i]);
    if (chordLine16(line)) {
      if (i + 1 < lines.size() && !chordpro::isBlank(lines[i + 1])) {
        const std::u16string next = core::toUtf16(lines[i + 1]);
        if (!chordLine16(next) && !chordLineWithTrailer16(next)) {
          out.push_back(core::toUtf8(merge16(line, next)));
          ++i;
          continue;
        }
      }
      out.push_back(core::toUtf8(inline16(line, tokens16(line).size())));
    } else if (chordLineWithTrailer16(line)) {
      out.push_back(core::toUtf8(inline16(line, countLeadingChords(line, tokens16(line)))));
    } else if (chordpro::isBlank(lines[i])) {
      out.emplace_back();
    } else if (const auto m = header.firstMatch(chordpro::trim(lines[i]))) {
      out.push_back("{start_of_" + sectionKindFor(m->text(1)) + "}");
    } else {
      out.push_back(lines[i]);
    }
  }
  return join(out, "\n");
}

std::string buildImportedChordPro(const ImportedSongDraft& draft, std::string_view body) {
  static const core::Regex existing(R"(^\{([A-Za-z_][A-Za-z0-9_]*)(?::|}))", {.multiLine = true});
  std::vector<std::string> names;
  for (const auto& m : existing.allMatches(body)) names.push_back(chordpro::toLowerCase(m.text(1)));
  std::vector<std::string> header;
  auto add = [&](const char* name, const std::optional<std::string>& value) {
    if (!value || chordpro::isBlank(*value)) return;
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
    header.push_back(std::string("{") + name + ": " + chordpro::trim(*value) + "}");
  };
  auto number = [](const std::optional<std::int64_t>& n) {
    return n ? std::optional<std::string>(std::to_string(*n)) : std::nullopt;
  };
  add("title", draft.title);
  add("artist", draft.artist);
  add("album", draft.album);
  add("key", draft.key);
  add("capo", number(draft.capo));
  add("tempo", number(draft.tempo));
  header.emplace_back("{tag: Imported}");
  if (!chordpro::isBlank(draft.sourceUrlText)) header.push_back("# Imported from " + draft.sourceUrlText);
  for (const auto& note : splitLines(draft.notes))
    if (!chordpro::isBlank(note)) header.push_back("{comment: " + chordpro::trim(note) + "}");
  return join(header, "\n") + "\n" + trimLeft(body);
}

std::string cleanImportedChordPro(std::string_view text) {
  const auto directives = chordpro::parseSongSettingDirectives(text);
  return chordpro::normalizeChordProLines(directives.body);
}

database::SongsCompanion importedSongRow(const ImportedSongDraft& draft, std::string text, std::string title,
                                         std::string artist, std::optional<std::string> album) {
  database::SongsCompanion v;
  v.id = core::newUuid();
  v.title = std::move(title);
  v.artist = std::move(artist);
  if (album) v.album = std::move(*album);
  if (draft.key) v.songKey = *draft.key;
  v.capo = draft.capo;
  if (draft.tempo) v.tempo = *draft.tempo;
  v.chordproText = std::move(text);
  const auto now = database::DateTime::now();
  v.createdAt = now;
  v.updatedAt = now;
  return v;
}

database::SongsCompanion songFromWebImport(const ImportedSongDraft& draft) {
  std::string body = draft.body;
  if (looksLikeChordsOverLyrics(body)) body = convertChordsOverLyrics(body);
  return importedSongRow(draft, cleanImportedChordPro(buildImportedChordPro(draft, body)), draft.title, draft.artist,
                         draft.album);
}

namespace {

// The end of the "%{...}" that opens at `at` (the index after its closing brace), braces nested
// inside counted; npos when it is not closed on the line.
std::size_t substitutionEnd(std::string_view line, std::size_t at) {
  int depth = 0;
  for (std::size_t i = at + 1; i < line.size(); ++i) {
    if (line[i] == '{') ++depth;
    if (line[i] == '}' && --depth == 0) return i + 1;
  }
  return std::string_view::npos;
}

// Nested substitutions deeper than this stay as written.
constexpr int kMaxSubstitutionDepth = 8;

std::string expandSubstitutions(std::string_view line, const std::map<std::string, std::string>& meta,
                                const std::string* inner, int level = 0) {
  if (level > kMaxSubstitutionDepth) return std::string(line);
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t at = line.find("%{", i);
    const std::size_t end = at == std::string_view::npos ? at : substitutionEnd(line, at);
    if (end == std::string_view::npos) {
      out.append(line.substr(i));
      break;
    }
    out.append(line.substr(i, at - i));
    const std::string_view body = line.substr(at + 2, end - at - 3);
    // "name", or "name|when set|when not set" (the second part optional).
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t from = 0;
    for (std::size_t k = 0; k <= body.size(); ++k) {
      if (k < body.size() && body[k] == '{') ++depth;
      if (k < body.size() && body[k] == '}') --depth;
      if (k == body.size() || (body[k] == '|' && depth == 0)) {
        parts.push_back(body.substr(from, k - from));
        from = k + 1;
      }
    }
    const std::string name = chordpro::toLowerCase(chordpro::trim(parts[0]));
    const std::string* value = nullptr;
    if (name.empty()) {
      value = inner;
    } else if (const auto it = meta.find(name); it != meta.end() && !it->second.empty()) {
      value = &it->second;
    }
    if (parts.size() == 1) {
      if (value) out += *value;
    } else if (value) {
      out += expandSubstitutions(parts[1], meta, value, level + 1);
    } else if (parts.size() > 2) {
      out += expandSubstitutions(parts[2], meta, nullptr, level + 1);
    }
    i = end;
  }
  return out;
}

}  // namespace

std::string keepForeignChordPro(std::string_view text) {
  std::map<std::string, std::string> meta;
  for (auto& [k, v] : chordpro::readMetaDirectives(text)) meta.emplace(k, v);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, nl - start);
    if (const std::string_view t = chordpro::trimView(line); t.starts_with("{+") && t.ends_with("}")) {
      // Kept as a comment without its braces, which the reader would take for a directive.
      out += "# ";
      out.append(t.substr(1, t.size() - 2));
    } else if (line.find("%{") != std::string_view::npos) {
      out += expandSubstitutions(line, meta, nullptr);
    } else {
      out.append(line);
    }
    if (nl == text.size()) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace qzv::import_export
