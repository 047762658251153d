// `printSheetSong`: a sheet song goes to the system print dialog without the song print dialog;
// its stored PDF unchanged, its image as one page of the printer's format.
#pragma once

#include <gtkmm.h>

#include "core/task.h"
#include "database/rows.h"
#include "printing/ui/system_print.h"

namespace qzv::printing {

core::Task<void> printSheetSong(Gtk::Window& window, database::Song song, SystemPrintOptions options = {});

}  // namespace qzv::printing
