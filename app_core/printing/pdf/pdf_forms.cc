// Recurring drawings kept per cairo context as recording surfaces, by key.
#include "printing/pdf/pdf_forms.h"

#include <unordered_map>

namespace qzv::printing {

namespace {

struct RecordedForms {
  std::unordered_map<std::string, cairo_surface_t*> byKey;
  ~RecordedForms() {
    for (auto& [key, form] : byKey) cairo_surface_destroy(form);
  }
};

const cairo_user_data_key_t kFormsKey{};

}  // namespace

void pdfPaintRecurring(cairo_t* cr, const std::string& key, double width, double height,
                       const std::function<void(cairo_t*)>& draw) {
  if (cairo_surface_get_type(cairo_get_target(cr)) != CAIRO_SURFACE_TYPE_PDF) {
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    draw(cr);
    cairo_restore(cr);
    return;
  }
  auto* forms = static_cast<RecordedForms*>(cairo_get_user_data(cr, &kFormsKey));
  if (!forms) {
    forms = new RecordedForms;
    cairo_set_user_data(cr, &kFormsKey, forms, [](void* p) { delete static_cast<RecordedForms*>(p); });
  }
  cairo_surface_t*& form = forms->byKey[key];
  if (!form) {
    // Bounded by the box: what lies past it is not drawn.
    const cairo_rectangle_t box{0, 0, width, height};
    form = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &box);
    cairo_t* recording = cairo_create(form);
    draw(recording);
    cairo_destroy(recording);
  }
  cairo_save(cr);
  cairo_set_source_surface(cr, form, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace qzv::printing
