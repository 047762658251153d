// What the set-list prints read of a set list and its entries: the header of the set list, and one
// entry per song with everything its pages need (text, keys, display settings, chosen voicings, or
// the page images of a sheet song).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "printing/engine/song_layout_context.h"

namespace qzv::printing {

struct SetlistPrintHeader {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> eventDate;  // already formatted for the book's locale
  std::optional<std::string> eventLocation;
};

struct SetlistPrintEntry {
  std::string songId;
  std::string entryId;
  std::string title;                   // "(untitled)" when empty
  std::optional<std::string> artist;   // none when empty
  std::string chordProText;
  std::optional<std::string> key;              // the key it is played in
  std::optional<std::string> untransposedKey;  // the song's own key when transposed
  std::shared_ptr<const chordpro::DisplaySettings> display = chordpro::DisplaySettings::defaults();
  VoicingsByName voicingsByName;
  VoicingsByOccurrence voicingsByOccurrence;
  bool sheet = false;
  std::vector<std::string> pageImages;  // PNG bytes of a sheet song's pages
};

}  // namespace qzv::printing
