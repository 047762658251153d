// The closed vocabulary of ChordPro directive names, and the line normaliser that removes
// directives outside it from a song text.
//
// The lookups compare exactly (case-sensitive): callers trim and lower-case a name before they ask,
// except `normalizedDirectiveName`, `isKnownDirective` and the normaliser, which do it themselves.
// The tokenizer consults them in the order: section start, section end, bare name, custom block
// start, custom block end.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "chordpro/token.h"

namespace qzv::chordpro {

// "start_of_chorus"/"soc" -> START_OF_CHORUS and the other section starts; none otherwise.
std::optional<TokenType> chordProSectionAliases(std::string_view name);
// "end_of_chorus"/"eoc" -> END_OF_CHORUS and the other section ends; none otherwise.
std::optional<TokenType> chordProSectionEndAliases(std::string_view name);
// A section's name alone ("chorus", "verse", "bridge", "intro", "outro", "prechorus", "pre_chorus").
std::optional<TokenType> bareSectionKind(std::string_view name);
// "new_page", "np", "new_physical_page", "npp" -> NEW_PAGE; "column_break", "colb", "cb" -> COLUMN_BREAK.
std::optional<TokenType> pageBreakKind(std::string_view name);

// What the directive reader makes of a name, found by one look-up among the fixed names of the
// lookups above and below (section starts and ends, bare names, breaks, aliases, the whole names of
// the custom block starts and ends) and the comment and chord names. The custom blocks' names with
// a prefix ("start_of_solo") are not among them.
struct DirectiveNameInfo {
  std::string_view name;
  // The section start or end (START_OF_BLOCK and END_OF_BLOCK for the block's whole names) or bare
  // section name; EOF_ for none.
  TokenType section = TokenType::EOF_;
  TokenType pageBreak = TokenType::EOF_;  // NEW_PAGE or COLUMN_BREAK; EOF_ for none
  // COMMENT, COMMENT_ITALIC, COMMENT_BOX or CHORD_DIRECTIVE for the name and its aliases;
  // METADATA_KEY for the others.
  TokenType value = TokenType::METADATA_KEY;
  std::string_view canonical;  // `canonicalDirectiveName` of the name
};
// The entry of `name` (trimmed and lower-cased), or null.
const DirectiveNameInfo* findDirectiveName(std::string_view name);

// Reserved names that are never custom blocks ("verse", "chorus", ..., "footer").
bool isReservedBlockName(std::string_view name);
// The block name of a custom block start ("start_of_solo", "so_solo" -> "solo";
// "start_of_block", "sobl", "so_block" -> "block"), or none.
std::optional<std::string> customBlockStartName(std::string_view name);
// The same for custom block ends ("end_of_<name>", "eo_<name>", "end_of_block", "eobl", "eo_block").
std::optional<std::string> customBlockEndName(std::string_view name);

// The canonical name of an alias ("t" -> "title", "c" -> "comment", ...); other names as they are.
std::string_view canonicalDirectiveName(std::string_view name);
// `canonicalDirectiveName` of `text` trimmed and lower-cased.
std::string normalizedDirectiveName(std::string_view text);

// The 49 canonical names that the normaliser keeps on a directive with a colon, in their order.
std::span<const std::string_view> knownDirectiveNames();

// Whether the normaliser keeps the directive whose body (the text between its outer braces) is given.
bool isKnownDirective(std::string_view body);
// One line without the directives that `isKnownDirective` rejects.
std::string stripUnknownDirectives(std::string_view line);
// A whole song text normalised line by line: unknown directives removed, lines that held only
// unknown directives dropped, blank lines kept as empty lines, a final empty line dropped.
std::string normalizeChordProLines(std::string_view text);

}  // namespace qzv::chordpro
