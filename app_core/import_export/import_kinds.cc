// Import kinds: extension sets, the ChordPro test, junk and safe archive paths, the skipped summary, preferences.
#include "import_export/import_kinds.h"

#include <algorithm>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "chordpro/text_util.h"
#include "core/json/tolerant_json.h"
#include "core/preference_store.h"
#include "core/regex.h"
#include "core/utf16.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::import_export {

namespace {

// Decides from a file's extension, and for plain text also from its content, how it will be
// imported, and filters the paths found in archives. resolveImportActions lowers each extension
// and passes it to importKindForExtension, which matches it against the fixed sets and the user's
// preferences; under autodetect it opens the file and runs the ChordPro test on its beginning. Set
// lookups compare exactly, so extensions must come in lower case with their dot, as lowerExtension
// returns them. Preferences are stored as JSON by enum name, and whatever cannot be read falls
// back to defaults.
bool inSet(const std::vector<std::string>& set, std::string_view ext) {
  return std::find(set.begin(), set.end(), ext) != set.end();
}

// Accepts both kinds of slash. The result is a view into the argument, so the caller's string must
// outlive it; a path ending in a slash gives an empty name.
std::string_view fileNameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<ImportPlanItem> ImportPlan::actionable() const {
  std::vector<ImportPlanItem> out;
  for (const auto& item : items)
    if (item.action != ResolvedAction::skip) out.push_back(item);
  return out;
}

const std::vector<std::string>& chordProExtensions() {
  static const std::vector<std::string> set{".cho", ".chopro", ".chordpro", ".cpm", ".crd", ".gcp", ".pro"};
  return set;
}
const std::vector<std::string>& chordProWithTxtExtensions() {
  static const std::vector<std::string> set = [] {
    auto s = chordProExtensions();
    s.push_back(".txt");
    return s;
  }();
  return set;
}
const std::vector<std::string>& plainTextExtensions() {
  static const std::vector<std::string> set{".txt", ".text"};
  return set;
}
const std::vector<std::string>& wordOdtExtensions() {
  static const std::vector<std::string> set{".docx", ".odt"};
  return set;
}
const std::vector<std::string>& documentExtensions() {
  static const std::vector<std::string> set{".txt", ".text", ".docx", ".odt", ".pdf"};
  return set;
}
const std::vector<std::string>& imageExtensions() {
  static const std::vector<std::string> set{".png", ".jpg", ".jpeg", ".webp"};
  return set;
}
const std::vector<std::string>& importableExtensions() {
  static const std::vector<std::string> set = [] {
    std::vector<std::string> s;
    // The sets overlap in .txt, so an extension is added once, at its first place. The archive
    // type is added here alone, which is why isCandidateExtension says no to ".zip".
    for (const auto* part : {&chordProWithTxtExtensions(), &documentExtensions(), &imageExtensions()})
      for (const auto& e : *part)
        if (!inSet(s, e)) s.push_back(e);
    s.push_back(".zip");
    return s;
  }();
  return set;
}
bool isDocumentExtension(std::string_view ext) { return inSet(documentExtensions(), ext); }
bool isCandidateExtension(std::string_view ext) {
  return inSet(chordProWithTxtExtensions(), ext) || inSet(documentExtensions(), ext) || inSet(imageExtensions(), ext);
}

std::string lowerExtension(std::string_view path) {
  const std::string_view name = fileNameOf(path);
  const std::size_t dot = name.rfind('.');
  // The search covers just the file name, so "dir.d/file" has no extension. A dot in first place
  // marks a hidden file, while a dot at the end gives "." as the extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  return chordpro::toLowerCase(name.substr(dot));
}

// Expects ext in lower case; ".PDF" would come out as unsupported. ".txt" is not in the pure
// ChordPro set, so it reaches the plain text branch and follows that preference.
ImportPlanItem importKindForExtension(std::string_view ext, const std::string& path, const ImportPreferences& prefs) {
  using RA = ResolvedAction;
  if (inSet(chordProExtensions(), ext))
    return {path, ImportCategory::chordPro, prefs.chordPro == ChordProAction::import ? RA::chordProImport : RA::skip};
  if (inSet(plainTextExtensions(), ext)) {
    RA action = RA::skip;
    switch (prefs.plainText) {
      case PlainTextAction::autodetect:
        action = fileLooksLikeChordPro(path) ? RA::chordProImport : RA::chordsOverLyrics;
        break;
      case PlainTextAction::chordsOverLyrics: action = RA::chordsOverLyrics; break;
      case PlainTextAction::skip: break;
    }
    return {path, ImportCategory::plainText, action};
  }
  if (inSet(wordOdtExtensions(), ext))
    return {path, ImportCategory::wordOdt,
            prefs.wordOdt == WordOdtAction::chordsOverLyrics ? RA::chordsOverLyrics : RA::skip};
  if (ext == ".pdf") {
    RA action = RA::skip;
    switch (prefs.pdf) {
      // Asking each time has no action of its own here and resolves to text extraction.
      case PdfAction::askEachTime:
      case PdfAction::extractText: action = RA::pdfExtractText; break;
      case PdfAction::sheet: action = RA::pdfSheet; break;
      case PdfAction::skip: break;
    }
    return {path, ImportCategory::pdf, action};
  }
  if (inSet(imageExtensions(), ext))
    return {path, ImportCategory::image, prefs.image == ImageAction::sheet ? RA::imageSheet : RA::skip};
  return {path, ImportCategory::unsupported, RA::skip};
}

ImportPlan resolveImportActions(const std::vector<std::string>& paths, const ImportPreferences& prefs) {
  ImportPlan plan;
  plan.items.reserve(paths.size());
  for (const auto& p : paths) plan.items.push_back(importKindForExtension(lowerExtension(p), p, prefs));
  return plan;
}

bool looksLikeChordPro(std::string_view text) {
  static const core::Regex lineBreaks("\r\n|\r|\n");
  static const core::Regex directiveLine(R"(^\s*\{[a-zA-Z][\w-]*(?:\s*:[^}]*)?\}\s*$)");
  static const core::Regex bracketChord(
      R"(\[[A-G][#b]?(?:m|maj|min|sus|dim|aug|add|°|ø)?\d{0,2}(?:sus\d?|add\d+|maj\d+|m\d+)?(?:/[A-G][#b]?)?\])");
  // A byte order mark would otherwise stand between the start of the text and the brace of a
  // directive on the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int chordLines = 0;
  for (const auto& line : lineBreaks.split(text)) {
    const std::string_view trimmed = chordpro::trimView(line);
    if (trimmed.empty()) continue;
    if (directiveLine.hasMatch(trimmed)) return true;
    // Counts lines, not chords: "[G]a [C]b" on a single line counts once and is not enough. Two
    // such lines are needed because one bracketed letter may occur in ordinary text.
    if (bracketChord.firstMatch(trimmed) && ++chordLines >= 2) return true;
  }
  return false;
}

bool fileLooksLikeChordPro(const std::filesystem::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Looks at the first 2048 bytes, so later directives do not count. The cut can split a UTF-8
    // character, which is why the bytes pass through sanitizeUtf8 before matching. A shorter file
    // ends the read early without setting bad, and gcount then trims the unused zero bytes.
    std::string bytes(2048, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return false;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return looksLikeChordPro(core::sanitizeUtf8(bytes));
  } catch (const std::exception&) {
    return false;
  }
}

bool isJunkZipEntry(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::string_view rest = p;
  std::string_view name;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // This folder name is junk at any depth, whereas the checks after the loop look at the last
    // segment alone.
    if (segment == "__MACOSX") return true;
    if (slash == std::string_view::npos) {
      name = segment;
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  if (name.starts_with("._")) return true;
  for (std::string_view junk : {".DS_Store", "Thumbs.db", "desktop.ini", ".directory", ".nomedia", ".thumbnails"})
    if (name == junk) return true;
  // A name whose only dot is the first is a hidden file: ".hidden" is junk, ".song.cho" is not.
  return name.starts_with('.') && name.find('.', 1) == std::string_view::npos;
}

std::optional<std::string> safeZipEntryPath(std::string_view entryPath) {
  std::string p(entryPath);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.starts_with('/')) return std::nullopt;
  // A NUL would cut the path short where the file system reads it.
  if (p.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= p.size()) {
    const std::size_t slash = std::min(p.find('/', start), p.size());
    const std::string segment = p.substr(start, slash - start);
    start = slash + 1;
    if (segment.empty() || segment == ".") continue;
    // Removes the folder before it, if there is one. A ".." with nothing left to remove is kept,
    // so such segments can stand only at the front, and checking the first part below is enough.
    // For "a/../../b.cho" the parts go from "a" to none, then "..", then "..", "b.cho", which is
    // refused.
    if (segment == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    parts.push_back(segment);
  }
  if (parts.empty()) return std::nullopt;
  if (parts.front() == "..") return std::nullopt;
  std::string out;
  for (const auto& s : parts) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

SkippedFilesSummary summarizeSkippedFiles(const std::vector<std::string>& paths) {
  SkippedFilesSummary summary;
  // The set makes each extension appear once and in sorted order, whatever the order of the paths.
  std::set<std::string> extensions;
  for (const auto& path : paths) {
    std::string p(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    const std::string_view name = fileNameOf(p);
    if (name.empty() || name.starts_with('.') || isJunkZipEntry(p)) continue;
    const std::string ext = lowerExtension(p);
    if (ext.empty() || ext == ".") continue;
    ++summary.count;
    extensions.insert(ext);
  }
  summary.extensions.assign(extensions.begin(), extensions.end());
  return summary;
}

std::string encodeImportPreferences(const ImportPreferences& prefs) {
  // The ordered type keeps the fields in the order they are set, so equal preferences give the
  // same text.
  nlohmann::ordered_json j;
  j["chordPro"] = core::enumName(prefs.chordPro);
  j["plainText"] = core::enumName(prefs.plainText);
  j["wordOdt"] = core::enumName(prefs.wordOdt);
  j["pdf"] = core::enumName(prefs.pdf);
  j["image"] = core::enumName(prefs.image);
  return j.dump();
}

ImportPreferences decodeImportPreferences(const std::optional<std::string>& stored) {
  ImportPreferences prefs;
  if (!stored || stored->empty()) return prefs;
  const auto j = core::parseOutsidePlainJson(*stored);
  if (j.is_discarded() || !j.is_object()) return prefs;
  // Returns the fallback for a missing field or a value that is not a string, and passes the
  // fallback on for unknown names. One bad field thus leaves the others intact.
  auto field = [&j]<class E>(const char* key, E fallback) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return fallback;
    return core::enumFromNameOr(it->template get<std::string>(), fallback);
  };
  prefs.chordPro = field("chordPro", prefs.chordPro);
  prefs.plainText = field("plainText", prefs.plainText);
  prefs.wordOdt = field("wordOdt", prefs.wordOdt);
  prefs.pdf = field("pdf", prefs.pdf);
  prefs.image = field("image", prefs.image);
  return prefs;
}

ImportPreferences loadImportPreferences(const core::PreferenceStore& store) {
  try {
    return decodeImportPreferences(store.read<std::string>(kImportPreferencesKey));
  } catch (const std::exception&) {
    return {};
  }
}

bool readSkipImportChoices(const core::PreferenceStore& store) {
  try {
    return store.read<bool>(kSkipPlanDialogKey).value_or(false);
  } catch (const std::exception&) {
    return false;
  }
}

// The preferences are taken by value so that they live in the coroutine across its suspensions;
// the store is a reference and must outlive the task.
core::Task<void> saveImportPreferences(core::PreferenceStore& store, ImportPreferences prefs) {
  try {
    // The preferences are written before the flag. If the first write throws, the flag is not set,
    // so readSkipImportChoices does not report choices that were not stored.
    co_await store.setString(kImportPreferencesKey, encodeImportPreferences(prefs));
    co_await store.setBool(kSkipPlanDialogKey, true);
  } catch (...) {
    diagnostics::logBasic("import_song", "prefs_save_err",
                          {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
}

}  // namespace qzv::import_export
