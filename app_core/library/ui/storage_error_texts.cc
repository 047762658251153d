// The library's failed writes in the kit's friendly error texts.
#include "library/ui/storage_error_texts.h"

#include "library/storage_errors.h"
#include "widgets/friendly_error.h"

namespace qzv::library {

void registerStorageErrorTexts() {
  widgets::registerErrorTextMapper(
      "library storage",
      [](const l10n::AppLocalizations& catalog, std::exception_ptr error) -> std::optional<widgets::KnownErrorText> {
        auto text = storageErrorText(catalog, error);
        if (!text) return std::nullopt;
        return widgets::KnownErrorText{std::move(text)};
      });
}

}  // namespace qzv::library
