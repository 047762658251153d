// A set list printed as a list: title, an information line (band, date, place), description and
// notes, then one row per entry with its number or a bullet, title, artist, key, playtime and notes;
// what shows and how large is the SetlistPrintSettings' choice.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "printing/pdf/pdf_document.h"
#include "settings/print_settings.h"

namespace qzv::printing {

struct SetlistNote {
  std::optional<std::string> title, content;
};

struct SetlistListRow {
  int position = 1;
  std::string title;                  // "(untitled)" when the song has none
  std::optional<std::string> artist;
  std::string key;
  std::optional<int> playtimeSeconds;
  std::optional<std::string> elementNote;
  std::vector<SetlistNote> stickyNotes;
};

struct LocalDate {
  int year = 1970, month = 1, day = 1;
};

struct SetlistListInput {
  std::optional<std::string> bandName;
  std::optional<std::string> description;
  std::optional<LocalDate> eventDate;
  std::optional<std::string> eventLocation;
  std::vector<SetlistListRow> rows;
  std::string localeTag = "en-US";
  PdfPageFormat pageFormat;
  std::vector<SetlistNote> notes;
  settings::SetlistPrintSettings settings;
  std::string title;
};

std::string buildSetlistListPdf(const SetlistListInput& input);

// The locale's short numeric year-month-day form; "2025-03-07" when the locale cannot format.
std::string formatLocalDate(const LocalDate& date, const std::string& localeTag);
// "m:ss" (negative counts as 0): 75 → "1:15", 3600 → "60:00".
std::string formatPlaytime(int seconds);
// Title and content trimmed, the empty ones left out, joined with " — ".
std::string stickyNoteText(const SetlistNote& note);

}  // namespace qzv::printing
