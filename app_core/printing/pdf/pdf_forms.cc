// Recurring drawings kept per cairo context as recording surfaces, by key, with the copies that
// let a page paint one several times.
#include "printing/pdf/pdf_forms.h"

#include <unordered_map>
#include <vector>

namespace qzv::printing {

namespace {

// A recorded drawing and the copies a page paints after the first time it paints it: Cairo names
// each painting of a form in the page's resources, so a form painted twice on one page would name
// the same key twice there (qpdf: "dictionary has duplicated key"). The n-th copy is a form that
// paints the drawing's form, itself painted at most once a page: a page's resources name each form
// once, and the drawing is still written once in the file.
struct RecordedForm {
  cairo_surface_t* drawing = nullptr;
  std::vector<cairo_surface_t*> copies;
  unsigned page = 0;  // the page on which `paintedOnPage` counts
  std::size_t paintedOnPage = 0;
};

struct RecordedForms {
  std::unordered_map<std::string, RecordedForm> byKey;
  unsigned page = 0;
  ~RecordedForms() {
    for (auto& [key, form] : byKey) {
      for (cairo_surface_t* copy : form.copies) cairo_surface_destroy(copy);
      cairo_surface_destroy(form.drawing);
    }
  }
};

const cairo_user_data_key_t kFormsKey{};

// The tolerance (device units) of the strokes a recurring drawing records (see `pdfStroke`): a
// tenth of Cairo's default polygonised the rings and rounded corners of every diagram on every
// page that painted it.
constexpr double kRecordedStrokeTolerance = 1.0;

cairo_surface_t* recordingOf(double width, double height, const std::function<void(cairo_t*)>& draw) {
  // Bounded by the box: what lies past it is not drawn.
  const cairo_rectangle_t box{0, 0, width, height};
  cairo_surface_t* form = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &box);
  cairo_t* recording = cairo_create(form);
  draw(recording);
  cairo_destroy(recording);
  return form;
}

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
  RecordedForm& form = forms->byKey[key];
  if (!form.drawing) form.drawing = recordingOf(width, height, draw);
  if (form.page != forms->page) form.page = forms->page, form.paintedOnPage = 0;
  cairo_surface_t* painted = form.drawing;
  if (const std::size_t copy = form.paintedOnPage++; copy > 0) {
    if (form.copies.size() < copy) {
      cairo_surface_t* drawing = form.drawing;
      form.copies.push_back(recordingOf(width, height, [drawing](cairo_t* on) {
        cairo_set_source_surface(on, drawing, 0, 0);
        cairo_paint(on);
      }));
    }
    painted = form.copies[copy - 1];
  }
  cairo_save(cr);
  cairo_set_source_surface(cr, painted, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

void pdfStroke(cairo_t* cr) {
  if (cairo_surface_get_type(cairo_get_target(cr)) != CAIRO_SURFACE_TYPE_RECORDING) {
    cairo_stroke(cr);
    return;
  }
  const double tolerance = cairo_get_tolerance(cr);
  cairo_set_tolerance(cr, kRecordedStrokeTolerance);
  cairo_stroke(cr);
  cairo_set_tolerance(cr, tolerance);
}

void pdfFormsPageEnded(cairo_t* cr) {
  if (auto* forms = static_cast<RecordedForms*>(cairo_get_user_data(cr, &kFormsKey))) ++forms->page;
}

}  // namespace qzv::printing
