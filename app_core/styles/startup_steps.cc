// The font steps of the start-up.
#include "styles/startup_steps.h"

#include "core/container.h"
#include "styles/downloaded_fonts.h"
#include "styles/font_choices.h"
#include "styles/fonts.h"
#include "styles/local_fonts.h"

namespace qzv::styles {

// Queues the font work of the start-up as five named steps, each given its place by a constant
// from `startup_order`. Only the shipped folder is set at once; the step bodies run later and look
// their services up in the global container then.
void registerStartupSteps(core::StartupSteps& steps, std::string shippedFontsFolder) {
  using namespace core::startup_order;
  // Must come before the first step is added, because that lambda's capture moves the string out
  // of the parameter.
  setShippedFontsFolder(shippedFontsFolder);
  steps.add({"register the shipped fonts", shippedFonts,
             [folder = std::move(shippedFontsFolder)](core::StartupContext&) -> core::Task<void> {
               registerBundledFonts(folder);
               co_return;
             }});
  // The lambda is no coroutine: it hands back the service's own task, so this step finishes when
  // the loading does.
  steps.add({"load downloaded fonts", downloadedFonts, [](core::StartupContext&) {
               return core::Container::global().get<DownloadedFontService>().loadDownloadedFonts();
             }});
  steps.add({"load the user's system fonts", localSystemFonts, [](core::StartupContext&) {
               return core::Container::global().get<LocalSystemFontService>().loadLocalSystemFonts();
             }});
  steps.add({"list the font choices", fontChoices, [](core::StartupContext&) { return reloadPdfFontChoices(); }});
  steps.add({"seed bundled fonts", bundledFonts, [](core::StartupContext&) -> core::Task<void> {
               // Started, not awaited: a failure is logged as "background task failed: seed bundled fonts".
               core::spawn(seedBuiltInFonts(core::Container::global().get<BuiltInFontSeeder>()), "seed bundled fonts",
                           "bootstrap");
               co_return;
             }});
}

}  // namespace qzv::styles
