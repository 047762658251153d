// The page format of printed output (paper and orientation from the print settings), the overlay
// of a song's own layout on a book's settings, and the song's columns directive.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "core/json/tolerant_json.h"
#include "printing/pdf/pdf_document.h"
#include "settings/print_settings.h"

namespace qzv::printing {

PdfPageFormat paperFormat(settings::PaperSize paper);
// Paper from paperSize, turned by printLandscape. Margins never change with the orientation.
PdfPageFormat pageFormatFor(const settings::PrintSettings& settings);

// The keys of a song's layout, which may differ from song to song inside one book; all others are
// book-wide.
extern const std::array<std::string_view, 19> kSongLayoutSettingKeys;

// The book's settings with the song layout's 19 layout fields; unknown keys merged (the song's win),
// unread values of the layout keys taken from the song layout.
settings::PrintSettings applySongLayoutSettings(const settings::PrintSettings& book,
                                                const settings::PrintSettings& songLayout);
// The map with only the entries whose keys are in `keys` (the same map when nothing goes).
core::UnreadJsonValues retainKeys(const core::UnreadJsonValues& values, std::span<const std::string_view> keys);

// The first {columns: N} ({col: N}, {column: N}, any case) of the text, clamped to 1..4; none without
// one or when N is not a number.
std::optional<int> columnsFromDirective(std::string_view chordProText);

}  // namespace qzv::printing
