// What the state of the application says to the commands, read each time a key, the menu or a
// button asks whether a command can act: the song on screen, the section, the editor, the
// transport, the edit history and the work that is running.
#pragma once

#include <string>
#include <vector>

namespace qzv::commands {

struct CommandContext {
  bool textFocus = false;            // the focus is in (or around) an editable text field
  bool songOnScreen = false;         // the selected song's row is present
  bool songSelected = false;
  bool sheetSong = false;
  bool songHasContent = false;       // trimmed text, or a readable sheet
  bool chordProTextEmpty = true;     // untrimmed
  int transposition = 0;
  bool transposeFromSong = false;    // the transposition comes from the song and can be made permanent
  double displayScale = 1.0;
  bool songsTab = true;
  bool chordsSection = false;        // the chords section is shown
  bool theaterMode = false;
  bool autoscrollAdvance = false;    // the theater advance mode is autoscroll
  bool transportStopped = true;
  bool transportRunning = false;     // lead-in or playing
  bool transportLocked = false;      // a live session holds the transport
  bool editorShown = false;
  bool editorActive = false;         // the song screen's editor-active flag
  bool editorHasFocus = false;
  std::vector<std::string> chordNames;  // the song's bracketed chords, first appearance order
  bool canUndo = false;
  bool canRedo = false;
  bool unsavedSongs = false;         // some song's editor draft holds unsaved changes
  bool syncRunning = false;
  bool importBusy = false;           // an import or a plan under review, or a web page being fetched
  bool songImportRunning = false;    // a song import runs (the menu's import entry)
  bool chordImportRunning = false;   // a chord-definition import runs
  bool canGoBack = false;            // the root navigator has something above the home page
  double editorFontScale = 1.0;
};

// A song is selected, the songs tab is shown, the transport is stopped and theater mode is off.
inline bool editorShortcutContext(const CommandContext& c) {
  return c.songSelected && c.songsTab && c.transportStopped && !c.theaterMode;
}
inline bool chordDigitShortcutsActive(const CommandContext& c) {
  return editorShortcutContext(c) && c.editorShown && (c.editorActive || c.editorHasFocus);
}
inline bool markAsChordAvailable(const CommandContext& c) {
  return editorShortcutContext(c) && c.editorShown && c.songSelected && !c.sheetSong;
}

}  // namespace qzv::commands
