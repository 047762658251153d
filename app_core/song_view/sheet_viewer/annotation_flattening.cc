// Annotation flattening: the platform step, then qpdf.
#include "song_view/sheet_viewer/annotation_flattening.h"

#include "core/report.h"

namespace qzv::song_view {

// In qpdf_flatten.cc: the flattened copy, or none when nothing was flattened or it failed.
std::optional<std::string> flattenWithQpdf(const std::string& pdf);

FlattenResult flattenSheetAnnotations(const std::string& pdf, const PlatformFlattener& platform) {
  if (platform) {
    std::optional<std::string> flattened;
    try {
      flattened = platform(pdf);
    } catch (...) {
      core::ignoreFailure("sheet_annot", "platform flattening");
    }
    if (flattened && !flattened->empty()) {
      core::report(core::ReportLevel::note, "sheet_annot",
                   "flattened PDF annotations via the platform (" + std::to_string(flattened->size()) + " bytes)");
      return {true, std::move(flattened)};
    }
  }
  auto flattened = flattenWithQpdf(pdf);
  if (!flattened) return {};
  return {true, std::move(flattened)};
}

}  // namespace qzv::song_view
