// Markdown (release notes, help texts) as Pango markup for a label.
#pragma once

#include <string>

namespace qzv::widgets {

// Paragraphs and bullets, strong text at weight 700, emphasis in italics; everything else is shown
// as plain text.
std::string markdownMarkup(const std::string& markdown);

}  // namespace qzv::widgets
