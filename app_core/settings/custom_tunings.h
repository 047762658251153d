// The user's own tunings as stored: one JSON list kept in the preference "chord_custom_tunings_v1"
// and mirrored to the synced user setting of the same key.
//
// Reading never fails and writing loses nothing: keys of an entry that this version does not know
// are written back in that entry, and entries it cannot read are written back verbatim after the
// readable ones. Loading, saving and mirroring belong to the chord screens; they keep the process-
// wide registry (chordpro::setCustomTuningsRegistry), this holder and the stored text in step.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/music/tunings.h"
#include "core/json/tolerant_json.h"
#include "core/notifier.h"

namespace qzv::settings {

using chordpro::TuningPreset;

inline constexpr const char* kCustomTuningsKey = "chord_custom_tunings_v1";

// True for the ids of the user's own tunings ("custom_...").
bool isCustomTuningId(std::string_view id);

// One stored entry; none when it is malformed (not an object, "id" or "name" not texts,
// "openNotes" not a list of one to ten pitch classes 0..11, "instrument" present but no member
// name).
std::optional<TuningPreset> tuningPresetFromJson(const core::Json& entry);

struct CustomTuningsParse {
  std::vector<TuningPreset> tunings;
  // Per tuning id, the keys of its entry other than id, name, instrument and openNotes.
  std::map<std::string, core::UnknownJsonKeys> extraKeys;
  // Entries that could not be read, exactly as stored.
  std::vector<std::shared_ptr<const core::Json>> unreadable;
  // The whole text was not JSON, or not a list.
  bool wholeBlobUnreadable = false;
};
CustomTuningsParse parseCustomTunings(std::optional<std::string_view> blob);

// Holds the list of custom tunings, and what must survive its next rewrite.
class CustomTunings : public core::Notifier<std::vector<TuningPreset>> {
 public:
  // Publishes an empty registry; the list stays empty until a load replaces it.
  CustomTunings();

  // Takes the further keys and unreadable entries of `parse`, unless its whole blob was unreadable.
  void keepUnread(const CustomTuningsParse& parse);

  const std::map<std::string, core::UnknownJsonKeys>& extraKeys() const { return extraKeys_; }
  const std::vector<std::shared_ptr<const core::Json>>& unreadable() const { return unreadable_; }
  // The last pulled blob that was found unreadable (kept so that it is not overwritten).
  const std::optional<std::string>& unreadablePulledBlob() const { return unreadablePulledBlob_; }
  void setUnreadablePulledBlob(std::optional<std::string> blob) { unreadablePulledBlob_ = std::move(blob); }

 private:
  std::map<std::string, core::UnknownJsonKeys> extraKeys_;
  std::vector<std::shared_ptr<const core::Json>> unreadable_;
  std::optional<std::string> unreadablePulledBlob_;
};

// The stored text of `tunings`: each as {"id", "name", "instrument", "openNotes"} followed by the
// further keys held for its id, then the unreadable entries.
std::string encodeCustomTunings(const CustomTunings& holder, const std::vector<TuningPreset>& tunings);

}  // namespace qzv::settings
