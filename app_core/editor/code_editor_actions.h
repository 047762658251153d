// What the song screen does with its code editor's text beyond typing: answering the insertion
// requests that menus, shortcuts and the directive list post (a text at the caret, or a snippet
// that wraps the selection when it can), moving a dragged selection, the entries of the directive
// menu, and the hint on its apply-transposition entry.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "editor/code_editor_snippets.h"
#include "editor/song_edit_state.h"
#include "library/snippet_menu.h"
#include "library/song_actions.h"

namespace qzv::settings {
class PreferencesNotifier;
}

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::editor {

// Applies the snippet at `index` (0 to 24) to the current song's editor: wraps the selection when
// the snippet can, else inserts its text for the style at the caret (on a line of its own where the
// snippet asks for one, the caret where `snippetCaretOffset` puts it). Recorded in the history at
// once; nothing without a song or for another index.
void insertSnippetByIndex(SongEditState& state, int index, ChordProDirectiveStyle style);
// The song screen's answer to an insertion request: a snippet index goes to
// `insertSnippetByIndex`, a text to `insertTextAtCaret`. Requests without a song are dropped.
void answerInsertRequest(SongEditState& state, const core::EditorInsertValue& request, ChordProDirectiveStyle style);
// Drops the selected text at `offset` (`movedSelectionValue`), recorded at once, and focuses the
// editor. Nothing without a song or a non-empty selection, or on the selection itself.
void moveSelectedText(SongEditState& state, int offset);

// Posts the request for one snippet: while text is selected its index (the editor wraps the
// selection), else its text in the style with its own-line flag and caret offset.
void insertDirectiveSnippet(core::EditorInsertRequest& requests, const DirectiveSnippet& snippet, bool hasSelection,
                            ChordProDirectiveStyle style);

// The localised label of a snippet, and the one shown while text is selected (its label where it
// cannot wrap).
std::string snippetLabel(const l10n::AppLocalizations& catalog, const DirectiveSnippet& snippet);
std::string snippetWrapLabel(const l10n::AppLocalizations& catalog, const DirectiveSnippet& snippet);

// Why the view's transposition cannot be written into the text, or none when it can.
std::optional<std::string> transposeSourceHint(bool canApply, const l10n::AppLocalizations& catalog,
                                               library::TransposeOffsetSource source, int steps);

// Keeps the insert sidebar beside the editor, or takes it away: the preference
// "chordpro_insert_sidebar_pinned" is set and stored.
core::Task<void> setDirectiveSidebarPinned(settings::PreferencesNotifier& preferences, bool pinned);

// The hint for the song on screen: `transposeSourceHint` over whether its transposition in effect
// can be applied, the steps and where they come from.
std::optional<std::string> currentTransposeSourceHint(core::Container& container,
                                                      const l10n::AppLocalizations& catalog);

// The entries of the directive menu, list and sidebar: the chords group (the chord placeholder
// with Ctrl+0, then the song's chords with Ctrl+1 to Ctrl+9 for the first nine), the sections
// group and the metadata group (only wrapping snippets while text is selected), then the
// apply-transposition entry, disabled with `disabledReason` as its description when one is given.
// Group headers are entries without an action.
std::vector<library::SnippetEntry> directiveSnippetItems(const std::optional<std::string>& disabledReason,
                                                         const std::string& text,
                                                         const l10n::AppLocalizations& catalog, bool hasSelection,
                                                         ChordProDirectiveStyle style,
                                                         core::EditorInsertRequest& requests,
                                                         std::function<void()> applyTransposition);

}  // namespace qzv::editor
