// A song page's HTML to a song draft: the song text picked out of "pre" elements or text blocks
// with chords, and the title and artist from the page's meta data, title or first heading.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "import_export/text_to_chordpro.h"

namespace qzv::import_export {

inline constexpr const char* kPageNotHtml = "This page could not be read as HTML.";
inline constexpr const char* kNoSongOnPage =
    "No chords or lyrics were found on this page. It may require JavaScript to display its content, or it may not be a "
    "chord page.";
inline constexpr const char* kNoTitleOnPage = "Chords were found, but the song title could not be determined.";

// The page-to-song step for a fetched page (its address) or pasted HTML ("about:pasted").
SongDraftResult songFromWebPageHtml(std::string_view address, std::string_view html);

// The pieces, on the page's text (parsed inside).
std::pair<std::string, std::string> webPageTitleAndArtist(std::string_view html);
std::optional<std::string> extractWebSongText(std::string_view html);
std::pair<std::string, std::string> splitTitleAndArtist(std::string_view text);  // title, artist
// The body's text in the character set of the Content-Type (UTF-8, Latin-1 or ASCII; Latin-1 when
// none or another is named, UTF-8 for "application/json"); decoded again as Latin-1 when the first
// reading holds U+FFFD or is not valid in its character set.
std::string decodeWebPageBody(std::string_view body, std::string_view contentType);

}  // namespace qzv::import_export
