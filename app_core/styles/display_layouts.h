// Display layouts (named, reusable display settings) and the effective display settings of the
// selected song: the built-in record, the layout form of a record, applying a layout to a song
// (which keeps the song's capo, fingering choices and, unless the layout carries them, instrument
// and tuning), and the settings the sheet shows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/records/display_settings.h"

namespace qzv::styles {

using chordpro::DisplaySettings;

// What a song shows before anybody formats it.
const std::shared_ptr<const DisplaySettings>& builtInDisplaySettings();

// The layout form: capo 0, no fingering choices, no theater layout, no unknown keys; instrument
// and tuning kept only with `includesMusical`.
DisplaySettings layoutSettingsFromDisplaySettings(const DisplaySettings& settings, bool includesMusical = false);

// The song's settings after the layout: the layout's, with the song's capo, fingering choices and
// (unless `includesMusical`) instrument and tuning; unknown keys of the song survive unless the
// layout has them too.
DisplaySettings applyDisplayLayout(const DisplaySettings& layout, const DisplaySettings& song, bool includesMusical = false);

// The same for a song that is not open: its stored display-settings text and its row's capo.
DisplaySettings applyLayoutToSongSettings(const DisplaySettings& layout, int capo, std::optional<std::string_view> storedText);

// A display-settings record waiting to be stored, and the song it belongs to.
struct PendingDisplaySettings {
  std::string songId;
  std::shared_ptr<const DisplaySettings> settings;
};

// The inputs of the effective display settings of the selected song.
struct EffectiveDisplayInputs {
  bool hasSong = false;
  std::string songId;
  std::optional<std::string> storedSettings;  // the row's display_settings text
  std::optional<int> rowCapo;
  std::shared_ptr<const DisplaySettings> defaultLayout;  // none while loading or failed
  std::string defaultSongInstrument = "guitar";
  std::string defaultSongTuningId = "guitar_standard";
  bool theaterMode = false;
  bool useTheaterLayout = false;
  std::optional<std::string> theaterLayoutIdPreference;
  // The live named layouts: id and settings JSON text.
  std::vector<std::pair<std::string, std::string>> layouts;
  std::optional<PendingDisplaySettings> pending;
  std::optional<int> selectedSongCapo;
};

// The effective display settings. A pending record is used only for its own song: the next song
// never shows (and so never saves) another song's settings.
std::shared_ptr<const DisplaySettings> effectiveDisplaySettings(const EffectiveDisplayInputs& inputs);

// The effective settings recomputed only when an input changes: unchanged inputs give the very
// same record, so the sheet's memo answers by identity.
class EffectiveDisplaySettings {
 public:
  std::shared_ptr<const DisplaySettings> get(const EffectiveDisplayInputs& inputs);

 private:
  std::optional<std::string> lastKey_;
  std::shared_ptr<const DisplaySettings> last_;
};

// The distinct chord names between "[" and "]" (trimmed, empty ones skipped), in order of first
// appearance.
std::vector<std::string> songChordNames(std::string_view chordProText);

}  // namespace qzv::styles
