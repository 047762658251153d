// Skip reasons in English and the import error log.
#include "import_export/skip_reasons.h"

#include <ctime>
#include <cstdio>

#include "core/product.h"

namespace qzv::import_export {

std::string importSkipReasonText(const ImportSkipReason& r) {
  using K = ImportSkipReasonKind;
  switch (r.kind) {
    case K::duplicate:
      if (r.artist.empty()) return "Skipped — \"" + r.detail + "\" is already in your library.";
      return "Skipped — \"" + r.detail + "\" by \"" + r.artist + "\" is already in your library.";
    case K::sheetStoreFailed: return "Could not store sheet file: " + r.detail;
    case K::pdfDamaged: return "This PDF is damaged and cannot be displayed.";
    case K::pdfPasswordProtected: return "This PDF is password-protected and cannot be displayed.";
    case K::notAPdf: return "This file is not a PDF — only named like one.";
    case K::notSheetFile: return "Not a sheet import file.";
    case K::pdfTextUnavailable: return "Could not extract text from this PDF.";
    case K::unsupportedType: return "Unsupported file type \"" + r.detail + "\".";
    case K::couldNotImport: return "Could not import this file.";
    case K::importFailed: return "Import failed: " + r.detail;
    case K::readFailed: return "Could not read file: " + r.detail;
    case K::unreadableEncoding: return "File could not be read (may be binary or use an unsupported encoding).";
    case K::readOrParseFailed: return "Could not read or parse this file.";
    case K::unreadable: return "Could not read this file.";
    case K::noText: return "File contains no text.";
    case K::emptyFile: return "File is empty.";
    case K::tooLargeForSong: return "Too large for a song: more than " + r.detail + " MB of text.";
  }
  return {};
}

namespace {

std::tm localTime(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}

}  // namespace

std::string writeImportErrorLog(const std::vector<ImportFileError>& errors, std::chrono::system_clock::time_point now) {
  const std::tm tm = localTime(now);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1'000'000;
  const long long us = micros < 0 ? micros + 1'000'000 : micros;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03lld", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, us / 1000);
  std::string out = std::string(core::kProductName) + " — Import Error Log\nGenerated: ";
  out += stamp;
  if (us % 1000 != 0) {
    char rest[8];
    std::snprintf(rest, sizeof rest, "%03lld", us % 1000);
    out += rest;
  }
  out += '\n';
  for (int i = 0; i < 60; ++i) out += "─";
  out += '\n';
  for (const auto& e : errors) {
    out += e.path + "\n  → " + importSkipReasonText(e.reason) + "\n\n";
  }
  return out;
}

std::string importErrorLogFileName(std::chrono::system_clock::time_point now) {
  const std::tm tm = localTime(now);
  char name[64];
  std::snprintf(name, sizeof name, "import_errors_%d-%02d-%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return name;
}

}  // namespace qzv::import_export
