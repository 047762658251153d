// Small settings kept under preference keys of their own, each with its reader and its holder:
// the Art-Net output, the font choices of PDF export, the audio preferences (recording format,
// last pick folder, recent addresses), the active print layout of songs and of set lists, and two
// one-time warning flags.
//
// Every reader turns a missing, empty or malformed stored value into the default. A holder shows
// its first value at once and loads the stored one in the background (core::LoadedHolder).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_list.h"
#include "core/enums.h"
#include "core/holders.h"
#include "core/json/tolerant_json.h"
#include "core/task.h"
#include "settings/print_settings.h"

namespace qzv::settings {

// ---- Art-Net output ("dmx.settings_json") ----

inline constexpr const char* kArtNetSettingsKey = "dmx.settings_json";

struct ArtNetOutputSettings {
  static constexpr const char* kDefaultDestination = "255.255.255.255";  // broadcast
  static constexpr int kDefaultPort = 6454;

  std::string destinationIp = kDefaultDestination;
  int port = kDefaultPort;
  bool outputEnabled = true;
  int defaultFadeMs = 0;

  bool operator==(const ArtNetOutputSettings&) const = default;

  // None when a present value has the wrong type (the caller keeps what it has). The destination
  // is kept as stored (the output holds itself when it is no address); a port outside 1..65535
  // and a negative fade each give that field's default.
  static std::optional<ArtNetOutputSettings> fromJson(const core::Json& object);
  // The four keys in order, nothing else.
  core::Json toJson() const;
};

// The stored record: defaults when absent, empty or unreadable.
core::Task<ArtNetOutputSettings> loadArtNetOutputSettings();

// Starts with the defaults and loads the stored record at once.
class ArtNetOutputSettingsHolder : public core::LoadedHolder<ArtNetOutputSettings> {
 public:
  ArtNetOutputSettingsHolder();
  // Replaces the state when `next` differs, then writes its JSON text.
  core::Task<void> update(ArtNetOutputSettings next);
};

// ---- Font choices of PDF export ----

#define QZV_PDF_FONT_SOURCE(X) X(builtIn, "builtIn") X(system, "system") X(downloaded, "downloaded")
enum class PdfFontSource { QZV_PDF_FONT_SOURCE(QZV_ENUM_MEMBER) };

struct PdfFontChoice {
  std::string label;
  std::string family;  // empty: the system default
  bool monospace = false;
  // Paths under the shipped fonts folder for built-in entries; absolute paths otherwise. Empty
  // when the family has no such face.
  std::string regularFile, boldFile, italicFile, boldItalicFile;
  PdfFontSource source = PdfFontSource::builtIn;
  bool operator==(const PdfFontChoice&) const = default;
};

// The shipped font folder that built-in entries' files are relative to.
inline constexpr const char* kBundledFontFolder = "assets/fonts/";

// The twelve built-in entries, "System Default" first.
const std::vector<PdfFontChoice>& builtInPdfFontChoices();
// The built-in entries, then each installed and then each downloaded family not already listed.
std::vector<PdfFontChoice> pdfFontChoices(const std::vector<PdfFontChoice>& installed,
                                          const std::vector<PdfFontChoice>& downloaded);
// True when the family name contains "mono", "courier", "consolas", "jetbrains" or "menlo" in any
// letter case.
bool isMonospaceFontFamily(std::string_view family);

// ---- Audio preferences ----

#define QZV_RECORDING_AUDIO_FORMAT(X) X(aac, "aac") X(wav, "wav") X(flac, "flac")
enum class RecordingAudioFormat { QZV_RECORDING_AUDIO_FORMAT(QZV_ENUM_MEMBER) };
// ".m4a", ".wav" or ".flac".
std::string_view recordingFileExtension(RecordingAudioFormat format);

inline constexpr const char* kRecordingAudioFormatKey = "recording_audio_format";
inline constexpr const char* kLastAudioPickDirectoryKey = "last_audio_pick_directory";
inline constexpr const char* kRecentAudioImportUrlsKey = "recent_audio_import_urls";

// The stored member name (exact case), else aac.
core::Task<RecordingAudioFormat> loadRecordingAudioFormat();
core::Task<std::optional<std::string>> loadLastAudioPickDirectory();
core::Task<std::vector<std::string>> loadRecentAudioImportUrls();

class RecordingAudioFormatHolder : public core::LoadedHolder<RecordingAudioFormat> {
 public:
  RecordingAudioFormatHolder();
  // Replaces the state, then stores the member name.
  core::Task<void> setRecordingAudioFormat(RecordingAudioFormat format);
};

class LastAudioPickDirectoryHolder : public core::LoadedHolder<std::optional<std::string>> {
 public:
  LastAudioPickDirectoryHolder();
};

class RecentAudioUrlsHolder : public core::LoadedHolder<std::vector<std::string>> {
 public:
  RecentAudioUrlsHolder();
  // Removes every entry equal to `url`; when that removed anything, replaces the state and stores
  // the list. Nothing is written otherwise.
  core::Task<void> forgetRecentAudioUrl(std::string url);
};

// ---- Active print layout ----

#define QZV_PRINT_LAYOUT_KIND(X) X(song, "song") X(setlist, "setlist")
enum class PrintLayoutKind { QZV_PRINT_LAYOUT_KIND(QZV_ENUM_MEMBER) };

struct ActivePrintLayout {
  std::string name;
  PrintSettings settings;
  bool operator==(const ActivePrintLayout&) const = default;
};

// "print_activeLayout_name_<kind>" and "print_activeLayout_settings_<kind>", kind "song" or
// "setlist".
std::string activePrintLayoutNameKey(PrintLayoutKind kind);
std::string activePrintLayoutSettingsKey(PrintLayoutKind kind);
// The stored text of print settings as a record: the defaults when it is not a JSON object.
PrintSettings decodePrintSettings(std::string_view text);
// The same for set-list print settings.
SetlistPrintSettings decodeSetlistPrintSettings(std::string_view text);
// The layout when both keys are stored, else none.
core::Task<std::optional<ActivePrintLayout>> loadActivePrintLayout(PrintLayoutKind kind);

class ActivePrintLayoutHolder : public core::LoadedHolder<std::optional<ActivePrintLayout>> {
 public:
  explicit ActivePrintLayoutHolder(PrintLayoutKind kind);
  // Makes the layout the active one and stores its name and settings (as JSON text); none clears
  // it and removes both keys.
  core::Task<void> setActive(std::optional<ActivePrintLayout> layout);

 private:
  PrintLayoutKind kind_;
};
// One per kind, through the container.
struct ActiveSongPrintLayout : ActivePrintLayoutHolder {
  ActiveSongPrintLayout() : ActivePrintLayoutHolder(PrintLayoutKind::song) {}
};
struct ActiveSetlistPrintLayout : ActivePrintLayoutHolder {
  ActiveSetlistPrintLayout() : ActivePrintLayoutHolder(PrintLayoutKind::setlist) {}
};

// ---- One-time warning flags ----

inline constexpr const char* kSuppressBandRemoveSyncWarningKey = "suppress_band_remove_sync_warning_v1";
inline constexpr const char* kSyncManualPermissionNeverAskKey = "sync_manual_permission_never_ask_v1";

// Starts false and reads its key once.
class WarningFlagHolder : public core::LoadedHolder<bool> {
 public:
  explicit WarningFlagHolder(std::string key);
};
struct SuppressBandRemoveSyncWarning : WarningFlagHolder {
  SuppressBandRemoveSyncWarning() : WarningFlagHolder(kSuppressBandRemoveSyncWarningKey) {}
};
struct SyncManualPermissionNeverAsk : WarningFlagHolder {
  SyncManualPermissionNeverAsk() : WarningFlagHolder(kSyncManualPermissionNeverAskKey) {}
};

}  // namespace qzv::settings

namespace qzv::core {
QZV_ENUM_NAMES(settings::RecordingAudioFormat, "RecordingAudioFormat", QZV_RECORDING_AUDIO_FORMAT)
QZV_ENUM_NAMES(settings::PdfFontSource, "PdfFontSource", QZV_PDF_FONT_SOURCE)
QZV_ENUM_NAMES(settings::PrintLayoutKind, "PrintLayoutKind", QZV_PRINT_LAYOUT_KIND)
}  // namespace qzv::core
#undef QZV_RECORDING_AUDIO_FORMAT
#undef QZV_PDF_FONT_SOURCE
#undef QZV_PRINT_LAYOUT_KIND
