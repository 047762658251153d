// The fixed colours of printed pages: the greys of running headers and footers, notes and rules.
#pragma once

#include "printing/pdf/pdf_layout.h"

namespace qzv::printing {

inline constexpr PdfColor kHeaderGrey = PdfColor::rgb(117, 117, 117);  // running headers and footers
inline constexpr PdfColor kNoteGrey = PdfColor::rgb(97, 97, 97);        // subtitles, artists, notes
inline constexpr PdfColor kRuleGrey = PdfColor::rgb(189, 189, 189);     // rules

}  // namespace qzv::printing
