// A subtree exempt from the UI scale.
#include "widgets/ui/ui_scale_exemption.h"

#include <gtkmm/stylecontext.h>

#include "settings/ui_scale_style.h"

namespace qzv::widgets {

UiScaleExemption::UiScaleExemption() {
  set_name("ui-scale-exemption");
  get_style_context()->add_class(settings::kUiScaleExemptClass);
}

}  // namespace qzv::widgets
