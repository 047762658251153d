// Sheet songs to the printer, and PDF annotations flattened through Poppler and Cairo.
#include "printing/output/sheet_print.h"

#include <cairo-pdf.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poppler.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "cloud/sheets/sheet_attachment.h"
#include "core/errors.h"

namespace qzv::printing {

namespace {

// Turns sheets into PDF bytes gathered in a string: both PDF writers hand Cairo `appendTo`, which
// adds each block to the string passed as the closure. `flattenPdfDocument` first looks for a page
// with markup and redraws the document only when it finds one, while `imageSheetPdf` decodes an
// image and paints it on a single page. Cairo delivers the last bytes when the surface is
// finished, so the string is complete only after that. `sheetPrintFileFor` stands apart: it draws
// nothing and only locates a song's stored file.
cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Owns one reference to the document, so that each early return in `flattenPdfDocument` releases
// it; a null document is left alone.
struct PopplerDoc {
  PopplerDocument* doc = nullptr;
  ~PopplerDoc() {
    if (doc) g_object_unref(doc);
  }
};

// The pixbuf as a Cairo image surface (premultiplied ARGB32).
cairo_surface_t* surfaceOfPixbuf(GdkPixbuf* pixbuf) {
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_flush(surface);
  unsigned char* dst = cairo_image_surface_get_data(surface);
  const int dstStride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    // Both strides are in bytes and may include padding at the end of a row, so a row's start
    // comes from its own stride and not from the width.
    const guchar* in = src + static_cast<std::size_t>(y) * stride;
    auto* out = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * dstStride);
    for (int x = 0; x < w; ++x, in += channels) {
      const unsigned a = alpha ? in[3] : 255;
      // Cairo wants colours already multiplied by alpha: red 200 at alpha 128 is stored as 200 *
      // 128 / 255 = 100. At alpha 255 the values stay as they are.
      const unsigned r = in[0] * a / 255, g = in[1] * a / 255, b = in[2] * a / 255;
      out[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  // Cairo must be told of pixels written straight into its memory; this is the counterpart of the
  // flush before the first access.
  cairo_surface_mark_dirty(surface);
  return surface;
}

bool pageHasMarkup(PopplerPage* page) {
  GList* mapping = poppler_page_get_annot_mapping(page);
  bool found = false;
  for (GList* l = mapping; l && !found; l = l->next) {
    auto* m = static_cast<PopplerAnnotMapping*>(l->data);
    const PopplerAnnotType type = poppler_annot_get_annot_type(m->annot);
    found = type != POPPLER_ANNOT_LINK && type != POPPLER_ANNOT_POPUP;
  }
  poppler_page_free_annot_mapping(mapping);
  if (found) return true;
  // A form field counts as markup as well, so a form without a single note is still flattened.
  // Only the emptiness of the list matters, and it is read before the list is freed.
  GList* fields = poppler_page_get_form_field_mapping(page);
  found = fields != nullptr;
  poppler_page_free_form_field_mapping(fields);
  return found;
}

}  // namespace

std::optional<std::string> flattenPdfDocument(const std::string& pdf) {
  try {
    GBytes* data = g_bytes_new(pdf.data(), pdf.size());
    // The document holds its own reference to the bytes, so the local one can go at once. No
    // password is passed: a file that needs one does not open and gives none.
    PopplerDoc document{poppler_document_new_from_bytes(data, nullptr, nullptr)};
    g_bytes_unref(data);
    if (!document.doc) return std::nullopt;
    const int pages = poppler_document_get_n_pages(document.doc);
    if (pages < 1) return std::nullopt;
    bool markup = false;
    for (int i = 0; i < pages && !markup; ++i) {
      PopplerPage* page = poppler_document_get_page(document.doc, i);
      if (!page) return std::nullopt;
      markup = pageHasMarkup(page);
      g_object_unref(page);
    }
    if (!markup) return std::nullopt;
    std::string out;
    // The 1 by 1 size is a placeholder. Each page sets its own size before it is drawn, so a
    // document of mixed page sizes keeps them.
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendTo, &out, 1, 1);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < pages; ++i) {
      PopplerPage* page = poppler_document_get_page(document.doc, i);
      double w = 0, h = 0;
      poppler_page_get_size(page, &w, &h);
      cairo_pdf_surface_set_size(surface, w, h);
      // Keeps the transformation and clip set while one page is rendered from carrying over to the
      // next.
      cairo_save(cr);
      poppler_page_render_for_printing(page, cr);
      cairo_restore(cr);
      cairo_show_page(cr);
      g_object_unref(page);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    // Read after the finish, which writes the end of the file and can still fail, and before the
    // surface is released.
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok || out.empty()) return std::nullopt;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::string imageSheetPdf(const std::string& imageBytes, const PdfPageFormat& format) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(imageBytes.data()),
                                               imageBytes.size(), &error) &&
                       gdk_pixbuf_loader_close(loader, error ? nullptr : &error);
  // The pixbuf belongs to the loader, so the loader is released only after the last use of the
  // image.
  GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    const std::string message = error ? error->message : "not an image";
    if (error) g_error_free(error);
    if (!written) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    throw core::Exception("the sheet image cannot be read: " + message);
  }
  const double iw = gdk_pixbuf_get_width(pixbuf), ih = gdk_pixbuf_get_height(pixbuf);
  // Margins wider than the page would make the area negative; at least 1 point keeps the scale
  // above zero.
  const double areaW = std::max(1.0, format.width - format.margins.left - format.margins.right);
  const double areaH = std::max(1.0, format.height - format.margins.top - format.margins.bottom);
  // The tighter side decides. An image of 1000 x 500 in an area of 500 x 700 gets min(0.5, 1.4) =
  // 0.5, is drawn 500 x 250 and sits 225 below the top margin. Small images are enlarged by the
  // same rule.
  const double scale = std::min(areaW / iw, areaH / ih);
  const double x = format.margins.left + (areaW - iw * scale) / 2;
  const double y = format.margins.top + (areaH - ih * scale) / 2;
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendTo, &out, format.width, format.height);
  cairo_t* cr = cairo_create(surface);
  // Moved first and scaled second, so that `x` and `y` stay in points while the image is drawn in
  // its own pixels.
  cairo_translate(cr, x, y);
  cairo_scale(cr, scale, scale);
  cairo_surface_t* image = surfaceOfPixbuf(pixbuf);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_surface_destroy(image);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  g_object_unref(loader);
  return out;
}

std::variant<SheetPrintFile, SheetPrintProblem> sheetPrintFileFor(const database::Song& song,
                                                                  const std::filesystem::path& dataFolder) {
  const auto pointer = cloud::SheetAttachment::parsePointer(song.attachmentJson);
  if (!pointer) return SheetPrintProblem::noAttachment;
  const auto file = cloud::resolveSheetFile(dataFolder, *pointer);
  if (!file) return SheetPrintProblem::missingFile;
  // Whether it is a PDF is taken from the attachment's pointer, not from the bytes of the file.
  return SheetPrintFile{song.title, *file, pointer->isPdf()};
}

}  // namespace qzv::printing
