// The qpdf half of annotation flattening. Built as C++17 on its own (outside the unity batches):
// qpdf 11's JSON header keeps a vector of its own incomplete type, which C++20's constexpr vector
// destructor refuses.
// qpdf's own pointers are std::shared_ptr here.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <optional>
#include <string>

namespace qzv::song_view {

std::optional<std::string> flattenWithQpdf(const std::string& pdf);

namespace {

std::size_t pageCountOf(const std::string& pdf) {
  QPDF doc;
  doc.setSuppressWarnings(true);
  doc.processMemoryFile("sheet", pdf.data(), pdf.size());
  return QPDFPageDocumentHelper(doc).getAllPages().size();
}

}  // namespace

std::optional<std::string> flattenWithQpdf(const std::string& pdf) {
  try {
    QPDF doc;
    doc.setSuppressWarnings(true);
    doc.processMemoryFile("sheet", pdf.data(), pdf.size());
    QPDFPageDocumentHelper pages(doc);
    const auto all = pages.getAllPages();
    bool any = false;
    for (auto& page : all)
      if (!QPDFPageObjectHelper(page).getAnnotations().empty()) any = true;
    if (!any) return std::nullopt;
    pages.flattenAnnotations();
    QPDFWriter writer(doc);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    std::string out(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    // The copy replaces the only one: it must open again with the same pages.
    if (out.empty() || pageCountOf(out) != all.size()) return std::nullopt;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qzv::song_view
