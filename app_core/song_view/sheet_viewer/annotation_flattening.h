// Burning a PDF sheet's annotations (highlights, notes, drawings, form fields) into its page content,
// so that every viewer, the page renderer included, shows the same picture. Works on bytes; the
// caller writes the file, and only when a change is reported.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qzv::song_view {

struct FlattenResult {
  bool changed = false;
  std::optional<std::string> bytes;  // the new PDF, only when changed
  bool operator==(const FlattenResult&) const = default;
};

// The platform's own flattener, when there is one (none here): the flattened bytes or none.
using PlatformFlattener = std::function<std::optional<std::string>(const std::string& pdf)>;

// The platform flattener's non-empty answer, else qpdf's: every page with annotations flattened.
// A PDF without annotations, bytes that are no PDF, a failure, or a result that does not open
// again with the same number of pages give changed = false, so the only copy is never replaced by
// a broken one. Never throws.
FlattenResult flattenSheetAnnotations(const std::string& pdf, const PlatformFlattener& platform = {});

}  // namespace qzv::song_view
