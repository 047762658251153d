// Saving an edited ChordPro text into the song's row.
#include "library/song_save.h"

#include "chordpro/meta_directives.h"
#include "chordpro/song_fields.h"
#include "chordpro/text_util.h"
#include "core/errors.h"
#include "core/seams.h"
#include "core/utf16.h"
#include "diagnostics/log.h"
#include "library/save_plan.h"
#include "library/song_action_seams.h"
#include "library/song_rows.h"

namespace qzv::library {

namespace {

constexpr const char* kSaveChannel = "song";

// Only s is folded, so the prefix must be given in lower case.
bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    // Setting the bit 0x20 turns an ASCII capital into its small letter, 'T' (0x54) into 't'
    // (0x74). Other bytes, including those of UTF-8 sequences, stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    if (c != prefix[i]) return false;
  }
  return true;
}

// "{title:" or "{t:" (blanks allowed before the colon) at the start of a trimmed line.
bool isTitleDirective(std::string_view line) {
  // "{t" is also a prefix of other directives, so the colon decides: in "{tempo: 90}" an 'e'
  // follows "{t" and the line is refused.
  for (std::string_view name : {"{title", "{t"}) {
    if (!startsWithIgnoreCase(line, name)) continue;
    std::size_t i = name.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] == ':') return true;
  }
  return false;
}

// The band-copy path: a song the member sees only as a band copy is saved into its band copies.
core::Task<ChordProSaveResult> saveIntoBandCopies(SongBands& bands, std::string text, std::string songId,
                                                  std::optional<std::string> baseText, bool force, bool strip) {
  ChordProSaveResult result;
  // The edit itself stays untouched in text, because it is compared with the saved text at the
  // end.
  std::string toSave = text;
  if (baseText) {
    // Without a readable copy text there is nothing to merge with, and the edit goes on as it is.
    if (const auto bandText = co_await bands.bandCopyText(songId)) {
      const auto merged = chordpro::mergeChordProEdits(strip, *baseText, text, *bandText);
      if (merged.conflict && !force) {
        diagnostics::logBasic(kSaveChannel, "chordpro_save_conflict", {{"band_copy", true}});
        result.conflictText = chordpro::stripSongSettingDirectives(*bandText, strip);
        result.savedText = std::move(text);
        co_return result;
      }
      // A forced save with a conflict keeps the plain edit, so it replaces the other side.
      if (!merged.conflict) toSave = merged.text;
    }
  }
  // Both are filled by the callback below and read after the await. They live in the coroutine's
  // frame, so the references stay valid meanwhile.
  int fields = 0;
  std::optional<std::string> rebased;
  const bool written = co_await bands.editBandSongPayload(
      [&](const core::Json& opened) {
        // The base text is passed on only if the opened payload has a text of its own. Otherwise
        // there is nothing the edit could be rebased on.
        const auto copyText = chordpro::bandCopyTextField(opened, "chordpro_text");
        auto change = chordpro::rebaseBandCopyFields(
            toSave, copyText ? std::optional<std::string_view>(baseText) : std::nullopt, opened, strip);
        fields = static_cast<int>(change.fields.size());
        rebased = change.rebasedText;
        return change.fields;
      },
      songId);
  // Raised inside saveSongChordPro's try block, so the editor's status changes to failed before
  // the caller sees the error.
  if (!written) throw core::StateError("Song not found");
  // The text rebased during the write wins over the one merged before it, since it is what went
  // into the payload.
  const std::string saved = rebased.value_or(toSave);
  diagnostics::logBasic(kSaveChannel, "chordpro_saved_bandpayload",
                        {{"text_lb", textLengthBucket(core::utf16Length(saved))},
                         {"fields", fields},
                         {"rebased", rebased.has_value() || saved != text}});
  result.settingKinds = chordpro::bandCopyFieldsFromText(saved, strip).directives.strippedFieldDirectives;
  // Compared with the original edit, so a change from either merge step is reported to the editor.
  if (saved != text) result.rebasedText = saved;
  result.savedText = saved;
  co_return result;
}

}  // namespace

// Each limit belongs to the smaller class: 16 gives "s", 17 gives "m", 4096 gives "xl" and 4097
// gives "xxl".
std::string textLengthBucket(std::size_t n) {
  if (n == 0) return "e";
  if (n <= 16) return "s";
  if (n <= 64) return "m";
  if (n <= 256) return "l";
  if (n <= 4096) return "xl";
  return "xxl";
}

std::string syncMetaDirectives(std::string_view text, std::string_view title) {
  std::size_t start = 0;
  // The comparison includes the end, so an empty text or the empty line after a final newline is
  // still looked at once.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::string_view trimmed = chordpro::trimView(line);
    if (isTitleDirective(trimmed)) {
      const std::size_t close = trimmed.find('}');
      // The trimmed view points into line, so the pointer difference is the number of leading
      // blanks. For "  {t: Old} x" from is start + 2 and to is from + 8, which keeps the indent
      // and the " x".
      const std::size_t from = start + static_cast<std::size_t>(trimmed.data() - line.data());
      // Without a closing brace the directive is taken to run to the end of the trimmed line.
      const std::size_t to = close == std::string_view::npos ? from + trimmed.size() : from + close + 1;
      return std::string(text.substr(0, from)) + "{title: " + std::string(title) + "}" + std::string(text.substr(to));
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return "{title: " + std::string(title) + "}\n" + std::string(text);
}

core::Task<ChordProSaveResult> saveSongChordPro(database::LibraryDatabase& database, std::string text,
                                                std::string songId, std::optional<std::string> baseText,
                                                bool force, bool strip) {
  SongsDao songs(database);
  ChordProSaveResult result;
  // One shared status for all saves. Each way out of this function has to set it again, or the
  // screens would stay busy.
  auto& status = core::Container::global().get<SongEditor>();
  status.set({SongEditorState::Phase::busy, {}, std::nullopt});
  try {
    const auto row = co_await songs.findById(songId);
    // loadById also finds trashed rows, so a song in the trash never takes the band path and ends
    // as songGone below. It is queried only when there is no live row.
    if (!row && !co_await songs.loadById(songId) && core::seams().has<SongBands>()) {
      result = co_await saveIntoBandCopies(core::seams().get<SongBands>(), std::move(text), std::move(songId),
                                           std::move(baseText), force, strip);
      status.set({});
      co_return result;
    }
    if (!row) {
      // Deleted here or elsewhere, or a band copy (not written from this path): nothing is
      // written, and the caller is told so that the edit is not taken for saved.
      diagnostics::logBasic(kSaveChannel, "chordpro_save_skipped_deleted",
                            {{"text_lb", textLengthBucket(core::utf16Length(text))}});
      result.savedText = std::move(text);
      result.songGone = true;
      status.set({});
      co_return result;
    }
    std::string toSave = text;
    if (baseText) {
      // A song without text is merged as if its text were empty.
      const std::string stored = row->chordproText.value_or("");
      const auto merged = chordpro::mergeChordProEdits(strip, *baseText, text, stored);
      if (merged.conflict && !force) {
        diagnostics::logBasic(kSaveChannel, "chordpro_save_conflict", {{"band_copy", false}});
        result.conflictText = songChordProBody(*row, strip);
        result.savedText = std::move(text);
        status.set({});
        co_return result;
      }
      // The editor gets a rebased text only if the merge really changed the edit. After a forced
      // conflict toSave stays the edit, and the stored text is overwritten.
      if (!merged.conflict && merged.text != text) {
        toSave = merged.text;
        result.rebasedText = merged.text;
      }
    }
    const auto plan = planChordProSave(*row, toSave, strip);
    // The writes are awaited one after another, in the order the plan gives. If one throws, those
    // after it are not started.
    for (auto& write : songRowWrites(plan)) co_await songs.storeRowWrite(std::move(write));
    // Published only after the row is stored, and only for a changed body, so a change of settings
    // alone sends nothing to the bands.
    if (plan.needsWrite && plan.bodyChanged && core::seams().has<SongBands>())
      core::seams().get<SongBands>().publishForSong(songId);
    diagnostics::logBasic(kSaveChannel, "chordpro_saved",
                          {{"wrote", plan.needsWrite}, {"text_lb", textLengthBucket(core::utf16Length(plan.body))}});
    result.settingKinds = plan.strippedFieldDirectives;
    // The plan's body is returned, not toSave, because setting directives may have been moved out
    // of it.
    result.savedText = plan.body;
    status.set({});
    co_return result;
  } catch (...) {
    // The exception is still current only inside this handler, so its text and storage kind are
    // read here, before it is passed on to the caller.
    status.set({SongEditorState::Phase::failed, core::errorText(std::current_exception()),
                storageFailureKind(std::current_exception())});
    diagnostics::logBasic(kSaveChannel, "chordpro_save_err", {{"kind", "write"}});
    throw;
  }
}

}  // namespace qzv::library
