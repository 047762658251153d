// Small settings kept under preference keys of their own.
#include "settings/stored_settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "core/preference_store.h"
#include "diagnostics/log.h"

namespace qzv::settings {

using core::Json;
using core::PreferenceStore;
using core::Task;

// ---- Art-Net output ----

namespace {

// A number as an integer (a fraction is cut off); none when it does not fit an int.
std::optional<int> wholeNumber(const Json& value) {
  // Callers check is_number first, because get<double> throws on text.
  const double d = value.get<double>();
  // The check must come before the cast, since converting a double outside int's range is
  // undefined. NaN needs isfinite: both comparisons are false for it, so it would slip through
  // them.
  if (!std::isfinite(d) || d < -2147483648.0 || d > 2147483647.0) return std::nullopt;
  return static_cast<int>(std::trunc(d));
}

}  // namespace

// A value of the wrong type refuses the whole record, while a number out of range only leaves its
// field at the default. So a port of "80" gives none, but a port of 70000 gives a record with the
// default port.
std::optional<ArtNetOutputSettings> ArtNetOutputSettings::fromJson(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  ArtNetOutputSettings s;
  // Treats a missing key and a null alike, so both leave the default. The pointer refers into
  // `object` and is good only as long as that is.
  auto at = [&](const char* key) -> const Json* {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
  };
  if (const Json* v = at("destinationIp")) {
    if (!v->is_string()) return std::nullopt;
    s.destinationIp = v->get<std::string>();
  }
  if (const Json* v = at("port")) {
    if (!v->is_number()) return std::nullopt;
    // The fraction is cut before the range is checked: 80.9 becomes 80, while 0.5 becomes 0 and is
    // refused.
    if (auto port = wholeNumber(*v); port && *port >= 1 && *port <= 65535) s.port = *port;
  }
  if (const Json* v = at("outputEnabled")) {
    if (!v->is_boolean()) return std::nullopt;
    s.outputEnabled = v->get<bool>();
  }
  if (const Json* v = at("defaultFadeMs")) {
    if (!v->is_number()) return std::nullopt;
    if (auto fade = wholeNumber(*v); fade && *fade >= 0) s.defaultFadeMs = *fade;
  }
  return s;
}

Json ArtNetOutputSettings::toJson() const {
  Json out = Json::object();
  out["destinationIp"] = destinationIp;
  out["port"] = port;
  out["outputEnabled"] = outputEnabled;
  out["defaultFadeMs"] = defaultFadeMs;
  return out;
}

// A missing or empty entry, text that does not decode, a record fromJson refuses and a thrown
// error all end in the defaults, so the caller cannot tell them apart.
Task<ArtNetOutputSettings> loadArtNetOutputSettings() {
  try {
    auto store = co_await PreferenceStore::obtain();
    const auto text = store->read<std::string>(kArtNetSettingsKey);
    if (!text || text->empty()) co_return ArtNetOutputSettings{};
    if (auto decoded = core::decodeJsonText(*text)) {
      if (auto record = ArtNetOutputSettings::fromJson(*decoded)) co_return *record;
    }
  } catch (...) {
    // The defaults stay; this setting logs nothing.
  }
  co_return ArtNetOutputSettings{};
}

ArtNetOutputSettingsHolder::ArtNetOutputSettingsHolder()
    : LoadedHolder(ArtNetOutputSettings{}, [] { return loadArtNetOutputSettings(); }) {}

Task<void> ArtNetOutputSettingsHolder::update(ArtNetOutputSettings next) {
  // An equal record is neither set nor written again.
  if (next == state()) co_return;
  // Set before the first suspension, so the holder has the new settings without waiting for the
  // store.
  setValue(next);
  auto store = co_await PreferenceStore::obtain();
  co_await store->setString(kArtNetSettingsKey, core::encodeJsonText(next.toJson()));
}

// ---- Font choices of PDF export ----

namespace {

PdfFontChoice builtIn(const char* label, const char* family, bool mono, std::string regular, std::string bold,
                      std::string italic, std::string boldItalic) {
  return PdfFontChoice{label, family, mono, std::move(regular), std::move(bold), std::move(italic),
                       std::move(boldItalic), PdfFontSource::builtIn};
}

// A family whose four files share a folder and a stem: "<folder>/<stem>-Regular.ttf" and so on.
PdfFontChoice builtInFamily(const char* label, const char* family, const std::string& folderAndStem,
                            bool mono = false) {
  // The stem "Lato/Lato" gives "Lato/Lato-Regular.ttf", "Lato/Lato-Bold.ttf",
  // "Lato/Lato-Italic.ttf" and "Lato/Lato-BoldItalic.ttf".
  return builtIn(label, family, mono, folderAndStem + "-Regular.ttf", folderAndStem + "-Bold.ttf",
                 folderAndStem + "-Italic.ttf", folderAndStem + "-BoldItalic.ttf");
}

}  // namespace

const std::vector<PdfFontChoice>& builtInPdfFontChoices() {
  // Built once, on the first call, and kept to the end of the program, so the returned reference
  // stays valid.
  static const std::vector<PdfFontChoice> choices = [] {
    // Uses the same four files as the Noto Sans entry below; only the label and the family set the
    // two apart.
    PdfFontChoice system = builtInFamily("System Default", "", "Noto_Sans/static/NotoSans");
    return std::vector<PdfFontChoice>{
        system,
        builtInFamily("Lato", "Lato", "Lato/Lato"),
        builtInFamily("Merriweather", "Merriweather", "Merriweather/static/Merriweather_24pt"),
        builtInFamily("Montserrat", "Montserrat", "Montserrat/static/Montserrat"),
        builtInFamily("Noto Sans", "Noto Sans", "Noto_Sans/static/NotoSans"),
        builtInFamily("Open Sans", "Open Sans", "Open_Sans/static/OpenSans"),
        builtIn("Oswald", "Oswald", false, "Oswald/static/Oswald-Regular.ttf", "Oswald/static/Oswald-Bold.ttf", "", ""),
        builtInFamily("Raleway", "Raleway", "Raleway/static/Raleway"),
        builtInFamily("Roboto", "Roboto", "Roboto/static/Roboto"),
        builtInFamily("Source Sans 3", "Source Sans 3", "Source_Sans_3/static/SourceSans3"),
        builtIn("Noto Sans Mono", "Noto Sans Mono", true, "Noto_Sans_Mono/static/NotoSansMono-Regular.ttf",
                "Noto_Sans_Mono/static/NotoSansMono-Bold.ttf", "", ""),
        builtInFamily("Source Code Pro", "Source Code Pro", "Source_Code_Pro/static/SourceCodePro", true),
    };
  }();
  return choices;
}

std::vector<PdfFontChoice> pdfFontChoices(const std::vector<PdfFontChoice>& installed,
                                          const std::vector<PdfFontChoice>& downloaded) {
  // The built-in fonts go in first and their families are noted, so a built-in font wins over an
  // installed one of the same family, and an installed one over a downloaded one.
  std::vector<PdfFontChoice> out = builtInPdfFontChoices();
  std::set<std::string, std::less<>> families;
  for (const auto& c : out) families.insert(c.family);
  for (const auto* list : {&installed, &downloaded}) {
    for (const auto& c : *list) {
      // insert reports false for a family already seen, which also drops repeats within one list.
      // The comparison is exact: "lato" would be added beside "Lato".
      if (families.insert(c.family).second) out.push_back(c);
    }
  }
  return out;
}

bool isMonospaceFontFamily(std::string_view family) {
  std::string lower(family);
  // std::tolower is undefined for negative values, which the bytes of UTF-8 letters can be in a
  // signed char; hence the cast.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Compared with the lowered name, so new words must be in lower case. A word counts anywhere in
  // the name: "Noto Sans Mono" matches by "mono".
  for (std::string_view word : {"mono", "courier", "consolas", "jetbrains", "menlo"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// ---- Audio preferences ----

std::string_view recordingFileExtension(RecordingAudioFormat format) {
  switch (format) {
    case RecordingAudioFormat::wav: return ".wav";
    case RecordingAudioFormat::flac: return ".flac";
    // aac leaves the switch for the shared return below, which also answers a value outside the
    // enumeration.
    case RecordingAudioFormat::aac: break;
  }
  return ".m4a";
}

Task<RecordingAudioFormat> loadRecordingAudioFormat() {
  auto store = co_await PreferenceStore::obtain();
  const auto name = store->read<std::string>(kRecordingAudioFormatKey);
  // A missing entry and an unknown name both give aac.
  co_return name ? core::enumFromNameOr(*name, RecordingAudioFormat::aac) : RecordingAudioFormat::aac;
}

Task<std::optional<std::string>> loadLastAudioPickDirectory() {
  auto store = co_await PreferenceStore::obtain();
  co_return store->read<std::string>(kLastAudioPickDirectoryKey);
}

Task<std::vector<std::string>> loadRecentAudioImportUrls() {
  auto store = co_await PreferenceStore::obtain();
  co_return store->read<std::vector<std::string>>(kRecentAudioImportUrlsKey).value_or(std::vector<std::string>{});
}

RecordingAudioFormatHolder::RecordingAudioFormatHolder()
    : LoadedHolder(RecordingAudioFormat::aac, [] { return loadRecordingAudioFormat(); }) {}

Task<void> RecordingAudioFormatHolder::setRecordingAudioFormat(RecordingAudioFormat format) {
  setValue(format);
  auto store = co_await PreferenceStore::obtain();
  // Stored by name, not by number, so the order of the formats may change; a renamed format would
  // make its stored entry read back as aac.
  co_await store->setString(kRecordingAudioFormatKey, std::string(core::enumName(format)));
}

LastAudioPickDirectoryHolder::LastAudioPickDirectoryHolder()
    : LoadedHolder(std::nullopt, [] { return loadLastAudioPickDirectory(); }) {}

RecentAudioUrlsHolder::RecentAudioUrlsHolder()
    : LoadedHolder(std::vector<std::string>{}, [] { return loadRecentAudioImportUrls(); }) {}

Task<void> RecentAudioUrlsHolder::forgetRecentAudioUrl(std::string url) {
  std::vector<std::string> next = state();
  // Removes every entry equal to the url, not just the first, and returns how many went. With none
  // removed, nothing is set or written.
  const auto removed = std::erase(next, url);
  if (removed == 0) co_return;
  // Passes a copy, because the list is still needed for the store, where it is moved.
  setValue(next);
  auto store = co_await PreferenceStore::obtain();
  co_await store->setStringList(kRecentAudioImportUrlsKey, std::move(next));
}

// ---- Active print layout ----

namespace {
std::string activeLayoutKey(const char* part, PrintLayoutKind kind) {
  // The part keeps a kind's two entries apart, and the kind's name ends the key:
  // "print_activeLayout_name_" and then the name. Changing either piece would leave stored layouts
  // unfound.
  return std::string("print_activeLayout_") + part + std::string(core::enumName(kind));
}
}  // namespace

std::string activePrintLayoutNameKey(PrintLayoutKind kind) { return activeLayoutKey("name_", kind); }
std::string activePrintLayoutSettingsKey(PrintLayoutKind kind) { return activeLayoutKey("settings_", kind); }

PrintSettings decodePrintSettings(std::string_view text) {
  auto decoded = core::decodeJsonText(text);
  // Text that does not decode, or decodes to something other than an object, gives the default
  // settings, so fromJson is handed objects only.
  return decoded && decoded->is_object() ? PrintSettings::fromJson(*decoded) : PrintSettings{};
}

SetlistPrintSettings decodeSetlistPrintSettings(std::string_view text) {
  auto decoded = core::decodeJsonText(text);
  return decoded && decoded->is_object() ? SetlistPrintSettings::fromJson(*decoded) : SetlistPrintSettings{};
}

Task<std::optional<ActivePrintLayout>> loadActivePrintLayout(PrintLayoutKind kind) {
  auto store = co_await PreferenceStore::obtain();
  auto name = store->read<std::string>(activePrintLayoutNameKey(kind));
  auto settings = store->read<std::string>(activePrintLayoutSettingsKey(kind));
  // Both entries are needed for a layout. Settings that are present but cannot be decoded still
  // give one: the stored name with default settings.
  if (!name || !settings) co_return std::nullopt;
  co_return ActivePrintLayout{std::move(*name), decodePrintSettings(*settings)};
}

ActivePrintLayoutHolder::ActivePrintLayoutHolder(PrintLayoutKind kind)
    : LoadedHolder(std::nullopt, [kind] { return loadActivePrintLayout(kind); }), kind_(kind) {}

Task<void> ActivePrintLayoutHolder::setActive(std::optional<ActivePrintLayout> layout) {
  const PrintLayoutKind kind = kind_;
  // Name and settings go to the store as one list in one apply call, since the loader reads a
  // layout only when it finds both.
  std::vector<PreferenceStore::Change> changes;
  if (layout) {
    changes.emplace_back(activePrintLayoutNameKey(kind), core::PreferenceValue{layout->name});
    changes.emplace_back(activePrintLayoutSettingsKey(kind), core::PreferenceValue{core::encodeJsonText(layout->settings.toJson())});
  } else {
    changes.emplace_back(activePrintLayoutNameKey(kind), std::nullopt);
    changes.emplace_back(activePrintLayoutSettingsKey(kind), std::nullopt);
  }
  // Moves the layout away, so the changes above had to be built from it first. From here on the
  // coroutine uses only its locals, not the holder's members.
  setValue(std::move(layout));
  auto store = co_await PreferenceStore::obtain();
  co_await store->apply(std::move(changes));
}

// ---- Warning flags ----

namespace {
// Takes the key by value, so the coroutine has its own copy while it waits for the store. A flag
// not stored yet reads as false.
Task<bool> loadFlag(std::string key) {
  auto store = co_await PreferenceStore::obtain();
  co_return store->read<bool>(key).value_or(false);
}
}  // namespace

// The loader keeps the key in its capture, so it does not depend on the constructor's argument,
// which is gone once construction ends.
WarningFlagHolder::WarningFlagHolder(std::string key)
    : LoadedHolder(false, [key = std::move(key)] { return loadFlag(key); }) {}

}  // namespace qzv::settings
