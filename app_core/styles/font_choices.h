// The one shared list of font choices offered for display and PDF output: the built-in choices,
// then the downloaded families, then the enabled local families. Its notifier is the font
// service's change signal: the font family pickers, the style editor and the PDF output watch it,
// and the font screens change it when a family is downloaded, enabled or removed.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/notifier.h"
#include "core/task.h"
#include "settings/stored_settings.h"

namespace qzv::core {
class Container;
}

namespace qzv::styles {

class DownloadedFontService;
class LocalSystemFontService;

// Starts with the built-in choices alone.
class PdfFontChoicesNotifier : public core::Notifier<std::vector<settings::PdfFontChoice>> {
 public:
  PdfFontChoicesNotifier() : Notifier(settings::builtInPdfFontChoices()) {}
  static std::shared_ptr<PdfFontChoicesNotifier> create(core::Container&);
};

// Recomputes the list from both stores (pruning downloaded records whose regular file is gone).
core::Task<void> reloadPdfFontChoices(PdfFontChoicesNotifier& holder, DownloadedFontService& downloaded,
                                      LocalSystemFontService& local);
// The same with the container's services.
core::Task<void> reloadPdfFontChoices();

// The choice carrying `family`; none, an empty name or a name no choice carries give "System Default"
// (the list's, else the built-in one).
const settings::PdfFontChoice& findPdfFontChoice(const std::vector<settings::PdfFontChoice>& choices,
                                                 std::optional<std::string_view> family);

// Appends `choice` unless a choice of the same family is listed (from any source).
void addFontChoice(PdfFontChoicesNotifier& holder, const settings::PdfFontChoice& choice);
// Drops the choices of `family` from `source`; those of other sources stay.
void removeFontChoice(PdfFontChoicesNotifier& holder, std::string_view family, settings::PdfFontSource source);

}  // namespace qzv::styles
