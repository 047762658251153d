// The ChordPro export: export texts, file names, the archive entries and their encoding.
#include "import_export/chordpro_export.h"

#include <map>
#include <set>

#include "chordpro/meta_directives.h"
#include "chordpro/music/key_detection.h"
#include "chordpro/text_util.h"
#include "core/clock.h"
#include "core/product.h"
#include "core/worker.h"
#include "core/zip_archive.h"
#include "diagnostics/build_info.h"

namespace qzv::import_export {

// Turns song rows into ChordPro text and packs them into a zip archive held in memory. A song's
// text, or a title line when it has none, gets its column values as directives and then a closing
// line. Entries are named separately for active and archived songs, and the encoder adds them to
// the archive in small steps before a worker compresses it. Progress is shared with the caller,
// whose progress object must outlive the encoding task.
std::string chordProTextOrTitleLine(const database::Song& song) {
  if (song.chordproText && !chordpro::isBlank(*song.chordproText)) return *song.chordproText;
  std::string title = song.title;
  // A closing brace would end the directive early and a line break would split it, so "A}B"
  // becomes "{title: A B}".
  for (char& c : title)
    if (c == '}' || c == '\n' || c == '\r') c = ' ';
  title = chordpro::trim(title);
  return "{title: " + (title.empty() ? std::string("Untitled") : title) + "}\n";
}

std::string chordProExportText(const database::Song& song, bool writeDetectedKey, bool trailingPlacement) {
  std::string text = chordProTextOrTitleLine(song);
  const chordpro::SetMetaDirectiveOptions options{.keepExisting = false, .placeAtEnd = trailingPlacement};
  auto setNumber = [&](const char* name, std::int64_t value) {
    const std::string v = std::to_string(value);
    text = chordpro::setMetaDirective(text, name, std::optional<std::string_view>(v), options);
  };
  if (song.playtime && *song.playtime > 0) setNumber("playtime", *song.playtime);
  // Transposition may be negative, so only zero is left out; the other numbers are written only
  // when present and above zero.
  if (song.transposeSteps != 0) setNumber("transpose", song.transposeSteps);
  if (song.tempo && *song.tempo > 0) setNumber("tempo", *song.tempo);
  if (song.capo && *song.capo > 0) setNumber("capo", *song.capo);
  std::optional<std::string> key;
  // A stored key wins over detection. Detection reads the song's stored text, so a song exported
  // as a bare title line gets no detected key.
  if (song.songKey && !song.songKey->empty()) key = *song.songKey;
  else if (writeDetectedKey && song.chordproText) key = chordpro::detectSongKey(*song.chordproText);
  if (key && !key->empty()) text = chordpro::setMetaDirective(text, "key", std::optional<std::string_view>(*key), options);
  return text;
}

std::string appendDirectiveLine(std::string_view text, std::string_view line) {
  // Blanks after the last line break go first, which exposes the line breaks to the second loop:
  // "la\n  " ends up as "la", and the new line follows without a gap.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\f' || text.back() == '\v'))
    text.remove_suffix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return std::string(line) + "\n";
  return std::string(text) + "\n" + std::string(line) + "\n";
}

std::string chordProExportHeader() {
  return std::string("# exported by ") + core::kProductName + " - " +
         diagnostics::versionCore(diagnostics::packageInfo().version);
}

std::string fileNameFromTitle(std::string_view title, std::string_view fallback) {
  std::string s = chordpro::trim(title);
  for (char& c : s) {
    // Bytes of multi-byte UTF-8 characters can be negative as plain char and would then pass for
    // control characters; the unsigned value keeps them.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '"' || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '<' || c == '>' ||
        c == '|')
      c = '_';
  }
  std::string out;
  bool space = false;
  // A run of white space is only remembered here and written as one space before the next visible
  // character, so none can trail: "AC/DC:  Live" gives "AC_DC_ Live".
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t n = chordpro::whiteSpaceAt(s, i)) {
      space = true;
      i += n;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += s[i++];
  }
  return out.empty() ? std::string(fallback) : out;
}

std::string chordProExportFileName(const database::Song& song) { return fileNameFromTitle(song.title, "song") + ".pro"; }

// The same conditions are applied inside chordProZipEntries, so a change to one belongs in both.
bool isZipExportable(const database::Song& song, bool includeArchived) {
  return song.songContentKind != "sheet" && (includeArchived || !song.archivedAt);
}

std::vector<ExportEntry> namedChordProEntries(const std::vector<const database::Song*>& songs,
                                              std::string_view closingLine, bool writeDetectedKey,
                                              bool trailingPlacement) {
  std::map<std::string, int> counts;
  std::set<std::string> taken;
  std::vector<ExportEntry> out;
  out.reserve(songs.size());
  for (const auto* song : songs) {
    const std::string base = chordProExportFileName(*song);
    // The four characters cut off are the ".pro" that chordProExportFileName appends.
    const std::string stem = base.substr(0, base.size() - 4);
    std::string name;
    // A numbered name that another song already holds is numbered on, so no song is lost.
    do {
      // Counters belong to the unnumbered name and go on from song to song. For "A_1", "A", "A"
      // the third song tries "A_1.pro", finds it taken and becomes "A_2.pro".
      const int n = counts[base]++;
      name = n == 0 ? base : stem + "_" + std::to_string(n) + ".pro";
    } while (taken.contains(name));
    taken.insert(name);
    out.push_back({name, appendDirectiveLine(chordProExportText(*song, writeDetectedKey, trailingPlacement), closingLine)});
  }
  return out;
}

std::vector<ExportEntry> chordProZipEntries(const std::vector<database::Song>& songs, std::string_view closingLine,
                                            bool writeDetectedKey, bool includeArchived, bool trailingPlacement) {
  // These point into `songs` and are used only during this call. Naming the two groups separately
  // lets an active and an archived "A" become "A.pro" and "archived/A.pro", neither of them
  // numbered.
  std::vector<const database::Song*> active, archived;
  for (const auto& s : songs) {
    if (s.songContentKind == "sheet") continue;
    (s.archivedAt ? archived : active).push_back(&s);
  }
  auto entries = namedChordProEntries(active, closingLine, writeDetectedKey, trailingPlacement);
  if (includeArchived && !archived.empty()) {
    for (auto& e : namedChordProEntries(archived, closingLine, writeDetectedKey, trailingPlacement)) {
      e.name = "archived/" + e.name;
      entries.push_back(std::move(e));
    }
  }
  return entries;
}

core::Task<std::string> encodeChordProZip(std::vector<ExportEntry> entries, ChordProExportProgress& progress) {
  const int count = static_cast<int>(entries.size());
  // The extra step stands for compression, so even an empty list has a total of 1 and counts as
  // running.
  const int total = count + 1;
  progress.start(total);
  co_await core::sleepFor(std::chrono::milliseconds(0));
  // Shared with the worker that compresses: a cancelled export leaves it to finish on its own.
  auto zip = std::make_shared<core::ZipWriter>();
  for (int j = 0; j < count; ++j) {
    zip->add(entries[static_cast<std::size_t>(j)].name, std::move(entries[static_cast<std::size_t>(j)].text));
    progress.advance(j + 1);
    // With 10 entries the loop pauses after the 4th, 8th and 10th.
    if (j % 4 == 3 || j == count - 1) co_await core::sleepFor(std::chrono::milliseconds(0));
  }
  co_await core::sleepFor(std::chrono::milliseconds(0));
  // The archive is compressed when it is finished, all entries at once: off the main loop.
  std::string bytes = co_await core::onWorker([zip] { return zip->finish(); });
  // The progress object still reports running at this point, because its total stays set until
  // reset() is called.
  progress.advance(total);
  co_return bytes;
}

std::string withZipExtension(std::string path) {
  if (!chordpro::toLowerCase(path).ends_with(".zip")) path += ".zip";
  return path;
}

// Upper bounds are inclusive: 16 bytes is "s" and 17 is "m".
std::string sizeClass(std::size_t bytes) {
  if (bytes == 0) return "e";
  if (bytes <= 16) return "s";
  if (bytes <= 64) return "m";
  if (bytes <= 256) return "l";
  if (bytes <= 4096) return "xl";
  return "xxl";
}

}  // namespace qzv::import_export
