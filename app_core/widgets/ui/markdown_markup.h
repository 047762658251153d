// Markdown (release notes, help texts) as Pango markup for a label.
#pragma once

#include <string>

namespace qzv::widgets {

// Paragraphs and bullets, strong text at weight 700, emphasis in italics; everything else is shown
// as plain text.
std::string markdownMarkup(const std::string& markdown);
// The same with links as the label's links (`<a href>`), for a label that decides itself what a
// link opens (its "activate-link" signal); without, a link shows its text only.
std::string markdownMarkup(const std::string& markdown, bool links);

}  // namespace qzv::widgets
