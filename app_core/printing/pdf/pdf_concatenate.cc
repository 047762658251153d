// Joining PDF documents page after page with qpdf. Built as C++17 on its own (outside the unity
// batches): qpdf 11's JSON header keeps a vector of its own incomplete type, which C++20's constexpr
// vector destructor refuses. qpdf's own pointers are std::shared_ptr here.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qzv::printing {

std::string concatenatePdfs(const std::vector<std::string>& parts);

std::string concatenatePdfs(const std::vector<std::string>& parts) {
  if (parts.empty()) throw std::invalid_argument("no PDF to join");
  if (parts.size() == 1) return parts.front();
  try {
    // The first part is the base: its document information (the title) is kept.
    std::vector<std::unique_ptr<QPDF>> docs;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      auto doc = std::make_unique<QPDF>();
      doc->setSuppressWarnings(true);
      const std::string name = "part" + std::to_string(i);
      doc->processMemoryFile(name.c_str(), parts[i].data(), parts[i].size());
      docs.push_back(std::move(doc));
    }
    QPDFPageDocumentHelper base(*docs.front());
    for (std::size_t i = 1; i < docs.size(); ++i) {
      for (auto& page : QPDFPageDocumentHelper(*docs[i]).getAllPages()) base.addPage(page, false);
    }
    QPDFWriter writer(*docs.front());
    writer.setOutputMemory();
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("PDF writing failed: the parts could not be joined: ") + e.what());
  }
}

}  // namespace qzv::printing
