// The shared list of font choices.
#include "styles/font_choices.h"

#include "core/container.h"
#include "styles/downloaded_fonts.h"
#include "styles/local_fonts.h"

namespace qzv::styles {

using settings::PdfFontChoice;

// Keeps the shared list of font choices in its notifier. A reload builds the list anew from both
// font services, while adding and removing edit a copy of the current state; each hands the result
// back through `set`. The lookup reads a list it is given and falls back to the choice with the
// empty family.
std::shared_ptr<PdfFontChoicesNotifier> PdfFontChoicesNotifier::create(core::Container&) {
  return std::make_shared<PdfFontChoicesNotifier>();
}

core::Task<void> reloadPdfFontChoices(PdfFontChoicesNotifier& holder, DownloadedFontService& downloaded,
                                      LocalSystemFontService& local) {
  // The list is replaced only once both results are in, so no half-built list is published. The
  // arguments are references held across the suspensions and must outlive the task.
  auto downloadedChoices = co_await downloaded.downloadedFamilyChoices();
  auto localChoices = co_await local.localSystemFontChoices();
  // Built-in, then downloaded, then local: the first list given comes first.
  holder.set(settings::pdfFontChoices(downloadedChoices, localChoices));
}

core::Task<void> reloadPdfFontChoices() {
  auto& c = core::Container::global();
  co_await reloadPdfFontChoices(c.get<PdfFontChoicesNotifier>(), c.get<DownloadedFontService>(),
                                c.get<LocalSystemFontService>());
}

void addFontChoice(PdfFontChoicesNotifier& holder, const PdfFontChoice& choice) {
  for (const auto& c : holder.state()) {
    // Only the family is compared, so a local font named like a downloaded one is not added beside
    // it.
    if (c.family == choice.family) return;
  }
  auto next = holder.state();
  next.push_back(choice);
  holder.set(std::move(next));
}

void removeFontChoice(PdfFontChoicesNotifier& holder, std::string_view family, settings::PdfFontSource source) {
  auto next = holder.state();
  std::erase_if(next, [&](const PdfFontChoice& c) { return c.family == family && c.source == source; });
  holder.set(std::move(next));
}

// A match is returned as a reference into `choices`, so that vector must outlive the use of the
// result.
const settings::PdfFontChoice& findPdfFontChoice(const std::vector<settings::PdfFontChoice>& choices,
                                                 std::optional<std::string_view> family) {
  if (family && !family->empty()) {
    for (const auto& c : choices) {
      if (c.family == *family) return c;
    }
  }
  for (const auto& c : choices) {
    if (c.family.empty()) return c;
  }
  return settings::builtInPdfFontChoices().front();
}

}  // namespace qzv::styles
