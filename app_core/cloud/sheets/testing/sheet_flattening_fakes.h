// The tests' side of the attachments store's flattening seam: stored PDFs kept as they came, or
// passed through a test's own flattener.
#pragma once

#include <memory>
#include <utility>

#include "cloud/sheets/attachment_store.h"
#include "core/seams.h"

namespace qzv::cloud::fakes {

struct SheetFlattening : SheetPdfFlattening {
  SheetPdfFlattener flatten;
  SheetPdfFlattener flattener() override { return flatten; }
  static std::shared_ptr<SheetFlattening> install(SheetPdfFlattener flatten = {}, core::Seams& seams = core::seams()) {
    auto fake = std::make_shared<SheetFlattening>();
    fake->flatten = std::move(flatten);
    seams.provide<SheetPdfFlattening>(fake);
    return fake;
  }
};

}  // namespace qzv::cloud::fakes
