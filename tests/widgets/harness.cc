#include "tests/widgets/harness.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <functional>
#include <map>

#include "core/notifier.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/quitting_overlay.h"

namespace qzv::widgets::harness {

namespace {

using Builder = std::function<std::unique_ptr<Gtk::Widget>()>;

const std::map<std::string, Builder>& builders() {
  static const std::map<std::string, Builder> table{
      {"FittingLabel",
       [] {
         return std::make_unique<FittingLabel>(
             FittingText{{"A rather long song title for a narrow column", "Short title"}, std::nullopt, 2, std::nullopt, false});
       }},
      {"WrappingText", [] { return std::make_unique<WrappingText>("Donau\u00ADdampf\u00ADschiff\u00ADfahrt"); }},
      {"WrappingLabel", [] { return std::make_unique<WrappingLabel>("Supercalifragilisticexpialidocious"); }},
      {"OverlayLayer",
       [] {
         auto layer = std::make_unique<OverlayLayer>();
         layer->add(*Gtk::make_managed<Gtk::Label>("Content under the layer"));
         layer->showSnackBar(SnackBar{"Song saved", std::chrono::milliseconds(60000), std::string("Undo"), [] {}});
         return layer;
       }},
      {"QuittingOverlay",
       [] {
         static core::Notifier<bool> quitting(true);
         auto overlay = std::make_unique<QuittingOverlay>(quitting, [] { return std::string("Closing…"); });
         overlay->add(*Gtk::make_managed<Gtk::Label>("Application"));
         return overlay;
       }},
  };
  return table;
}

}  // namespace

std::vector<std::string> controlNames() {
  std::vector<std::string> names;
  for (const auto& [name, _] : builders()) names.push_back(name);
  return names;
}

std::unique_ptr<Gtk::Widget> buildControl(const std::string& name) {
  auto it = builders().find(name);
  if (it == builders().end()) return nullptr;
  return it->second();
}

}  // namespace qzv::widgets::harness
