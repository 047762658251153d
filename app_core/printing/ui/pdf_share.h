// Share of the print output: the PDF is written under its file name into a private folder and
// handed as an attachment to the desktop's e-mail portal (org.freedesktop.portal.Email). Failures
// are reported to the user ("print_share").
#pragma once

#include <gtkmm/widget.h>

#include <string>

#include "core/task.h"

namespace qzv::printing {

// Hands `bytes` to the portal as the attachment `fileName` (".pdf" added when missing). True when
// the portal took the request; a failure is reported on `context` and gives false.
core::Task<bool> sharePdfBytes(Gtk::Widget& context, std::string fileName, std::string bytes);

}  // namespace qzv::printing
