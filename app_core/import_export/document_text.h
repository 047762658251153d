// The plain text of a document file before it becomes a song: plain text as it is, Word and
// OpenDocument text from their main XML member, PDF text page by page with the page layout kept
// and cleaned of page numbers, control characters, repeated lines and runs of blank lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace qzv::import_export {

// A document that is not what its name says, or an extension that no reader knows.
class DocumentFormatError : public core::Exception {
 public:
  explicit DocumentFormatError(const std::string& message) : core::Exception(message) {}
};
// The PDF reader's own failure (damaged or encrypted); the text is the reader's.
class PdfReadError : public core::Exception {
 public:
  explicit PdfReadError(const std::string& message) : core::Exception(message) {}
};

// Largest document file read whole, and largest XML member inflated.
inline constexpr std::uintmax_t kMaxDocumentBytes = 256ULL << 20;
inline constexpr std::int64_t kMaxDocumentMemberBytes = 64LL << 20;

// Blocking: run it off the main loop. Throws DocumentFormatError ("Unsupported file format: ." and
// the extension, "Not a valid DOCX file", ...), PdfReadError, or the file system's error.
std::string readDocumentText(const std::filesystem::path& path);

std::string readDocxText(std::string_view bytes);
std::string readOdtText(std::string_view bytes);
std::string readPdfText(std::string_view bytes);
std::string docxDocumentToText(std::string_view xml);
std::string odtContentToText(std::string_view xml);
// XML character and entity references decoded (the five named ones and numeric ones).
std::string decodeXmlText(std::string_view text);

std::string dropPageNumberLines(std::string_view pageText);
bool isPageNumberLine(std::string_view trimmedLine);
std::string normalizeExtractedPdfText(std::string_view text);
// A PDF page's lines in reading order with horizontal gaps given as spaces, from the position of
// each character (exposed for tests).
struct PdfGlyph {
  std::string text;  // one character, UTF-8
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
std::string layoutPdfLines(const std::vector<PdfGlyph>& glyphs);

}  // namespace qzv::import_export
