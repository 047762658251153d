// Saving an edited ChordPro text into the song's row: the edit is merged with a stored text that
// changed since the editor loaded it (the editor's base text is the common ancestor), a merge that
// fails is reported as a conflict instead of overwriting the other side, and the merged text is
// written through the save plan.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "chordpro/song_settings.h"
#include "core/container.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/library_database.h"
#include "library/storage_errors.h"

namespace qzv::library {

// What the song saves are doing, for the screens that show it: idle, busy while
// `saveSongChordPro` runs, or failed with the error of the last save (until the next one starts).
struct SongEditorState {
  enum class Phase { idle, busy, failed };
  Phase phase = Phase::idle;
  std::string error;
  // failed: what kept the library from being written (a full disk, a refused write), which the
  // screens tell in place of the error's text.
  std::optional<FileSystemErrorKind> storage;
  bool operator==(const SongEditorState&) const = default;
};

class SongEditor : public core::Notifier<SongEditorState> {
 public:
  static std::shared_ptr<SongEditor> create(core::Container&) { return std::make_shared<SongEditor>(); }
};

struct ChordProSaveResult {
  // The song-setting kinds the save moved out of the text into the song's columns.
  std::set<chordpro::FieldDirectiveKind> settingKinds;
  // The other side's text (its body without song-setting directives) when a conflict stopped the
  // save; nothing was written.
  std::optional<std::string> conflictText;
  // The merged text, when the edit was merged with a newer stored text and differs from the edit.
  std::optional<std::string> rebasedText;
  // The text as saved (the edit when nothing was saved).
  std::string savedText;
  // The song has no live row (deleted, in the trash, or never here): nothing was written.
  bool songGone = false;
};

// Saves `text` as the song's ChordPro text. With a base text, a stored text that changed since the
// base is merged in; a merge conflict writes nothing unless `force`. `strip` is the preference
// that setting directives live only in the song's columns. Logs on "song"; a failing write is
// raised.
core::Task<ChordProSaveResult> saveSongChordPro(database::LibraryDatabase& database, std::string text,
                                                std::string songId, std::optional<std::string> baseText,
                                                bool force, bool strip);

// The text with its title directive ({title:} or {t:}, the first one) set to `title`; a text
// without one gets "{title: ...}" as its first line.
std::string syncMetaDirectives(std::string_view text, std::string_view title);

// The size class of a text length in characters, for log data.
std::string textLengthBucket(std::size_t characters);

}  // namespace qzv::library
