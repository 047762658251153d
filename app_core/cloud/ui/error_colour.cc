// The account screens' error texts in the theme's error colour.
#include "cloud/ui/error_colour.h"

#include "core/color.h"
#include "settings/theme_data.h"
#include "widgets/ui/theme_service.h"

namespace qzv::cloud::ui {

ErrorColour::ErrorColour(std::initializer_list<Gtk::Widget*> widgets) {
  for (auto* w : widgets) w->get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  watches_ += widgets::themeService().signalChanged().connect([this] { refresh(); });
  refresh();
}

void ErrorColour::refresh() {
  css_->load_from_data("label { color: " + core::cssColor(widgets::themeService().current().scheme.error) + "; }");
}

}  // namespace qzv::cloud::ui
