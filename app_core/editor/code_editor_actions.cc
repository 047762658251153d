// The song screen's operations on its code editor's text.
#include "editor/code_editor_actions.h"

#include "editor/chord_occurrences.h"
#include "settings/preferences_notifier.h"
#include "editor/code_editor.h"
#include "library/current_song.h"
#include "library/transpose_offset_source.h"
#include "core/utf16.h"
#include "commands/commands.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/help_fonts.h"
#include "l10n/messages/snippets.h"
#include "l10n/messages/song_appearance.h"

namespace qzv::editor {

// Carries text insertions from menus to the editor and builds the menu entries that start them.
// One side posts: an entry's action puts a snippet index or a finished text into the insert
// request. The other side answers on the song screen, where an index is looked up and tried as a
// wrap of the selection at that moment, and inserted at the caret when no wrap results. Because of
// that fallback, posting an index also works for a snippet that cannot wrap. The remaining
// functions choose localised labels and explain why a transposition cannot be applied.
void insertSnippetByIndex(SongEditState& state, int index, ChordProDirectiveStyle style) {
  if (!state.editorSongId() || index < 0 || index >= kDirectiveSnippetCount) return;
  const auto& snippet = directiveSnippets()[static_cast<std::size_t>(index)];
  if (auto wrapped = wrapSelectionWithSnippet(state.controller().value(), snippet, style)) {
    state.setEditorValue(std::move(*wrapped), true);
    state.host().requestEditorFocus();
    return;
  }
  state.insertTextAtCaret(snippetText(snippet, style), snippet.startsOnNewLine,
                          snippetCaretOffset(snippet, style).value_or(-1));
}

void answerInsertRequest(SongEditState& state, const core::EditorInsertValue& request, ChordProDirectiveStyle style) {
  // A request with sequence 0 is ignored, as is one that arrives while the screen is not mounted
  // or no song is being edited.
  if (request.sequence == 0 || !state.mounted() || !state.editorSongId()) return;
  // Tests whether an index is present, not its value, so index 0 is answered as a snippet too.
  if (request.snippet) {
    insertSnippetByIndex(state, *request.snippet, style);
  } else {
    state.insertTextAtCaret(request.text, request.flag, request.caret);
  }
}

void moveSelectedText(SongEditState& state, int offset) {
  if (!state.editorSongId()) return;
  auto moved = movedSelectionValue(state.controller().value(), offset);
  // Without a result, neither the text nor the focus is touched.
  if (!moved) return;
  state.setEditorValue(std::move(*moved), true);
  state.host().requestEditorFocus();
}

void insertDirectiveSnippet(core::EditorInsertRequest& requests, const DirectiveSnippet& snippet, bool hasSelection,
                            ChordProDirectiveStyle style) {
  // Wrapping needs the selected text, which only the editor holds, so just the index is sent and
  // the wrap is worked out when the request is answered. Without a selection the text can be
  // settled here, in the style given.
  if (hasSelection) {
    requests.insertSnippet(snippetIndex(snippet.id));
    return;
  }
  // The caret argument is -1 for a snippet that has no caret offset of its own.
  requests.insertText(std::string(snippetText(snippet, style)), snippet.startsOnNewLine,
                      snippetCaretOffset(snippet, style).value_or(-1));
}

namespace {

using Id = ChordProSnippetId;

// The label and the wrap label (empty: none) of each snippet.
std::pair<std::string_view, std::string_view> snippetTexts(const l10n::AppLocalizations& catalog, Id id) {
  const l10n::SnippetsMessages m(catalog);
  switch (id) {
    case Id::chordBracket: return {l10n::BandSongViewMessages(catalog).chordLabel(), {}};
    case Id::metaT: return {m.snippetSongTitle(), m.markAsTitle()};
    case Id::metaSt: return {m.snippetSubtitle(), m.markAsSubtitle()};
    case Id::metaA: return {m.snippetSongArtist(), m.markAsArtist()};
    case Id::metaComposer: return {m.snippetComposer(), m.markAsComposer()};
    case Id::metaLyricist: return {m.snippetLyricist(), m.markAsLyricist()};
    case Id::metaArranger: return {m.snippetArranger(), m.markAsArranger()};
    case Id::metaAlbum: return {m.snippetAlbumName(), m.markAsAlbum()};
    case Id::metaCopyright: return {m.snippetCopyright(), m.markAsCopyright()};
    case Id::metaDuration: return {m.snippetDuration(), {}};
    case Id::metaC: return {m.snippetComment(), m.markAsComment()};
    case Id::metaCommentItalic: return {m.snippetItalicComment(), m.markAsItalicComment()};
    case Id::pairChorus: return {m.snippetNewChorus(), m.wrapInChorusBlock()};
    case Id::pairVerse: return {m.snippetNewVerse(), m.wrapInVerseBlock()};
    case Id::pairPreChorus: return {m.snippetNewPreChorus(), m.wrapInPreChorusBlock()};
    case Id::pairBridgeBlock: return {m.snippetNewBridgeBlock(), m.wrapInBridgeBlock()};
    case Id::pairTab: return {m.snippetNewTabStaff(), m.wrapInTabStaff()};
    case Id::pairGrid: return {m.snippetNewChordGrid(), m.wrapInChordGrid()};
    case Id::pairComment: return {m.snippetNewCommentBlock(), m.wrapInCommentBlock()};
    case Id::pairLyrics: return {m.snippetLyricsOnlyBlock(), m.wrapInLyricsOnlyBlock()};
    case Id::pairCustomBlock: return {m.snippetNewCustomBlock(), m.wrapInCustomBlock()};
    case Id::secPrechorus: return {m.snippetPreChorusMarker(), {}};
    case Id::secIntro: return {m.snippetIntroMarker(), {}};
    case Id::secOutro: return {m.snippetOutroMarker(), {}};
    case Id::secNp: return {m.snippetPageBreak(), {}};
  }
  return {};
}

// The snippet's first line ("{soc}" of the chorus pair) and its label: "{soc}  new chorus".
std::string insertLabel(const l10n::AppLocalizations& catalog, const DirectiveSnippet& snippet,
                        ChordProDirectiveStyle style) {
  const std::string_view text = snippetText(snippet, style);
  // A snippet of one line has no line feed; find then gives npos and substr takes the whole text.
  return std::string(text.substr(0, text.find('\n'))) + "  " + snippetLabel(catalog, snippet);
}

}  // namespace

std::string snippetLabel(const l10n::AppLocalizations& catalog, const DirectiveSnippet& snippet) {
  return std::string(snippetTexts(catalog, snippet.id).first);
}

std::string snippetWrapLabel(const l10n::AppLocalizations& catalog, const DirectiveSnippet& snippet) {
  const auto [label, wrap] = snippetTexts(catalog, snippet.id);
  // Both conditions count: a snippet that can wrap but has no wrap text, or has one but cannot
  // wrap, shows its plain label.
  return std::string(snippetCanWrap(snippet) && !wrap.empty() ? wrap : label);
}

std::optional<std::string> transposeSourceHint(bool canApply, const l10n::AppLocalizations& catalog,
                                               library::TransposeOffsetSource source, int steps) {
  if (canApply) return std::nullopt;
  // Comes before the source is looked at: with zero steps there is nothing to apply, wherever the
  // offset would come from.
  if (steps == 0) return std::string(l10n::BandSongViewMessages(catalog).noTransposition());
  if (source == library::TransposeOffsetSource::bandOverlay) {
    return std::string(l10n::SongAppearanceMessages(catalog).transpositionOfBandCopy());
  }
  // Every source other than the band overlay ends here, so a new kind of source would get the
  // setlist text unless it has a branch of its own.
  return std::string(l10n::SongAppearanceMessages(catalog).transpositionOfSetlistEntry());
}

core::Task<void> setDirectiveSidebarPinned(settings::PreferencesNotifier& preferences, bool pinned) {
  // The pointer to member picks the preference to change. The task of that call is handed on, so
  // waiting for it is up to the caller.
  return preferences.set(&settings::AppPreferences::chordProInsertSidebarPinned, pinned);
}

std::optional<std::string> currentTransposeSourceHint(core::Container& container,
                                                      const l10n::AppLocalizations& catalog) {
  const bool hasSong = container.get<library::CurrentSong>().state().has_value();
  // Steps and source are each read once and used both for the decision and for the wording, so the
  // hint cannot contradict the check. The result is a snapshot and has to be asked for again after
  // a change.
  const int steps = shownSongTransposeSteps(container);
  const auto source = library::transposeOffsetSource(container).state();
  return transposeSourceHint(library::canApplyTransposition(hasSong, steps, source), catalog, source, steps);
}

std::vector<library::SnippetEntry> directiveSnippetItems(const std::optional<std::string>& disabledReason,
                                                         const std::string& text,
                                                         const l10n::AppLocalizations& catalog, bool hasSelection,
                                                         ChordProDirectiveStyle style,
                                                         core::EditorInsertRequest& requests,
                                                         std::function<void()> applyTransposition) {
  std::vector<library::SnippetEntry> out;
  // The actions keep this pointer after the function has returned, so `requests` must outlive the
  // entries.
  auto* posts = &requests;
  auto snippetEntry = [&](const DirectiveSnippet& s) {
    library::SnippetEntry e;
    e.label = hasSelection ? snippetWrapLabel(catalog, s) : insertLabel(catalog, s, style);
    // The snippet, the selection flag and the style are copied into the action. An entry thus acts
    // on the state at the time it was built, and the list must be built anew when the selection or
    // the style changes.
    e.action = [posts, s, hasSelection, style] { insertDirectiveSnippet(*posts, s, hasSelection, style); };
    return e;
  };

  // Chords: the placeholder, then the song's chords.
  std::vector<library::SnippetEntry> chords;
  // Unlike the groups below, the placeholder is not filtered by snippetCanWrap, so it is offered
  // with a selection as well.
  for (const auto& s : directiveSnippetsOfCategory(ChordProSnippetCategory::chordPlaceholder)) {
    auto e = snippetEntry(s);
    // The dereference relies on this command having a menu shortcut.
    e.shortcut = commands::shortcutLabel(*commands::commandMenuShortcut(commands::CommandId::insertChordBrackets));
    chords.push_back(std::move(e));
  }
  const auto names = listChordNamesInText(text);
  for (std::size_t i = 0; i < names.size(); ++i) {
    library::SnippetEntry e;
    const std::string bracketed = "[" + names[i] + "]";
    e.label = bracketed;
    // The first nine chords get the digits 1 to 9, index 0 being "1"; from the tenth on an entry
    // has no shortcut.
    if (i < 9) e.shortcut = commands::shortcutLabel({std::to_string(i + 1), true});
    e.action = [posts, bracketed] {
      // The caret offset is the length in UTF-16 units, 4 for "[Am]", which is the position just
      // behind the "]". Chords are posted as text even while something is selected.
      posts->insertText(bracketed, false, static_cast<int>(core::utf16Length(bracketed)));
    };
    chords.push_back(std::move(e));
  }
  if (!chords.empty()) {
    out.push_back({std::string(l10n::FormatPanelMessages(catalog).chordsLabel())});
    for (auto& e : chords) out.push_back(std::move(e));
  }

  auto addGroup = [&](std::string_view title, ChordProSnippetCategory category) {
    std::vector<library::SnippetEntry> entries;
    for (const auto& s : directiveSnippets()) {
      if (s.category != category || (hasSelection && !snippetCanWrap(s))) continue;
      entries.push_back(snippetEntry(s));
    }
    // Entries are collected before the title is added, so a group that the selection filter has
    // emptied leaves no lone header.
    if (entries.empty()) return;
    out.push_back({std::string(title)});
    for (auto& e : entries) out.push_back(std::move(e));
  };
  const l10n::HelpFontsMessages groups(catalog);
  addGroup(groups.sectionsLabel(), ChordProSnippetCategory::section);
  addGroup(groups.metadataLabel(), ChordProSnippetCategory::metadata);

  out.push_back({std::string(l10n::BandSongViewMessages(catalog).transposeAction())});
  library::SnippetEntry apply;
  apply.label = std::string(l10n::FormatPanelMessages(catalog).applyTranspositionToSong());
  apply.action = std::move(applyTransposition);
  // Calling an empty std::function throws, and an entry without an action counts as a group
  // header; the action that does nothing avoids both.
  if (!apply.action) apply.action = [] {};
  // One value decides both: a reason disables the entry and becomes its hint, no reason leaves it
  // enabled without one.
  apply.enabled = !disabledReason;
  apply.hint = disabledReason;
  out.push_back(std::move(apply));
  return out;
}

}  // namespace qzv::editor
