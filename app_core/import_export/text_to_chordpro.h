// Loose song text to ChordPro: pasted text to a song draft (metadata lines taken off the top, the
// body normalised), chord lines written above lyric lines merged into the lyrics, the header
// directives written in front of an imported body, and a draft to the values of a new song row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "database/rows.h"

namespace qzv::import_export {

struct ImportedSongDraft {
  std::string title;
  std::string artist;
  std::optional<std::string> album;
  std::string notes;
  std::string body;
  std::string sourceUrlText;
  std::string sourceHost;
  std::optional<std::string> key;
  std::optional<std::int64_t> capo;
  std::optional<std::int64_t> tempo;
  bool operator==(const ImportedSongDraft&) const = default;

  ImportedSongDraft withTitle(std::string t) const {
    auto copy = *this;
    copy.title = std::move(t);
    return copy;
  }
};

// A draft, or the message of a failure.
struct SongDraftFailure {
  std::string message;
  bool operator==(const SongDraftFailure&) const = default;
};
using SongDraftResult = std::variant<ImportedSongDraft, SongDraftFailure>;

struct TokenAt {
  std::size_t start = 0;  // UTF-16 column
  std::string text;
  bool operator==(const TokenAt&) const = default;
};

SongDraftResult parsePastedSongText(std::string_view text);
// What other ChordPro programs write and this one does not read, made readable: a "{+...}"
// configuration line becomes a comment, and "%{name}" (or "%{name|when set|when not}", "%{}"
// standing for the value inside) is expanded from the song's own fields as ChordPro does.
std::string keepForeignChordPro(std::string_view text);
bool looksLikeChordsOverLyrics(std::string_view text);
std::string convertChordsOverLyrics(std::string_view text);
std::string normalizePastedText(std::string_view text);
bool looksLikeHtml(std::string_view text);
std::string buildImportedChordPro(const ImportedSongDraft& draft, std::string_view body);
std::string cleanImportedChordPro(std::string_view text);
database::SongsCompanion songFromWebImport(const ImportedSongDraft& draft);
// A new song row (new id, created and updated now) with the draft's key, capo and tempo.
database::SongsCompanion importedSongRow(const ImportedSongDraft& draft, std::string text, std::string title,
                                         std::string artist, std::optional<std::string> album);

// The pieces, exposed for tests.
std::vector<TokenAt> tokenizeLine(std::string_view line);
std::optional<std::string> asChordToken(std::string_view token);
bool isChordLine(std::string_view line);
bool isChordLineWithTrailer(std::string_view line);
std::string mergeChordsIntoLyrics(std::string_view chordLine, std::string_view lyricLine);
std::string inlineChordLine(std::string_view line, std::size_t count);
std::optional<std::int64_t> firstInteger(const std::optional<std::string>& value);

}  // namespace qzv::import_export
