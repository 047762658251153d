// The song print dialog: the print options beside a live preview of the song's pages, and below
// them the paper size, the orientation, the named layouts and Cancel, Save, Share and Print. It
// edits the remembered print options; every change renders the preview again.
#pragma once

#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <functional>
#include <memory>
#include <optional>

#include "core/container.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "printing/engine/pdf_previews.h"
#include "printing/output/print_preferences.h"
#include "printing/output/song_pdf_output.h"
#include "printing/ui/print_layout_picker.h"
#include "printing/ui/print_options_panel.h"
#include "printing/ui/print_preview_viewer.h"
#include "printing/ui/song_pdf_save.h"
#include "printing/ui/system_print.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::printing {

// What printing the song on screen hands to the dialog.
struct SongPrintRequest {
  SongPrintInput song;
  std::shared_ptr<const chordpro::DisplaySettings> display;
  PrintChordVoicings voicings;
  // The song on screen: while the dialog shows, a change of the display settings in effect for it
  // renders the preview again with them.
  std::optional<std::string> songId;
};

// The outputs as the dialog reaches them (tests replace the platform's).
struct SongPrintOutputs {
  SavePdfHooks save = systemSavePdfHooks();
  SystemPrintOptions print;
  std::function<core::Task<bool>(Gtk::Widget&, std::string fileName, std::string bytes)> share;
};

// The preview panel: renders the song for the page format when first shown and whenever the tick
// or any of the format's six numbers changes; shows a spinner, the error, the pages or a note
// that there is nothing to preview.
class SongPrintPreview : public PreviewPane {
 public:
  // Gives, on the main thread, the function that builds the PDF for a page format; that function
  // runs on a worker.
  using Render = std::function<SongPdfGenerator()>;
  explicit SongPrintPreview(Render render);
  ~SongPrintPreview() override;
  void rebuild(int tick, PdfPageFormat format);
  const PdfPreviewState& state() const { return preview_.state(); }

 private:
  void start();
  Render render_;
  int tick_ = 0;
  bool rendered_ = false, dirty_ = false;
  PdfPageFormat format_;
  PdfPreview preview_;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

// The manual's topic of the dialog, by which the help finds it (the dialog's widget name).
inline constexpr const char* kSongPrintDialogAnchor = "manual.printDialog";

// The dialog keeps its content clear of an on-screen keyboard: when the height left to it is
// under 300, it drops its top and bottom padding, and its content scrolls below 300.
class SongPrintDialog : public widgets::KeyboardFitDialog {
 public:
  SongPrintDialog(core::Container& services, SongPrintRequest request, SongPrintOutputs outputs = {});
  ~SongPrintDialog() override;

  // The actions of the bottom bar; a press while an output runs is ignored. Each first passes the
  // font gate when families the song's styles name are not on this device.
  core::Task<void> save();
  core::Task<void> share();
  core::Task<void> print();
  bool outputRunning() const { return outputRunning_; }

  SongPrintPreview& preview() { return preview_; }
  PrintOptionsPanel& options() { return *options_; }
  PaperSizeMenu& paperMenu() { return *paper_; }
  OrientationToggle& orientation() { return *orientation_; }
  PrintLayoutPicker& layoutPicker() { return *picker_; }
  Gtk::Button& cancelButton() { return cancel_; }
  Gtk::Button& saveButton() { return save_; }
  Gtk::Button& shareButton() { return share_; }
  Gtk::Button& printButton() { return print_; }
  widgets::OverlayLayer& overlay() { return layer_; }

 private:
  core::Container& services_;
  void settingsChanged(const settings::PrintSettings& settings);
  void displayChanged();
  void change(settings::PrintSettings next);
  SongPdfGenerator generator() const;
  // False when the user cancels at the font gate.
  core::Task<bool> fontsReady();
  void close();

  SongPrintRequest request_;
  SongPrintOutputs outputs_;
  PrintSettingsNotifier& notifier_;
  bool outputRunning_ = false;
  std::optional<int> lastFontFailures_;
  widgets::OverlayLayer layer_;
  Gtk::Box content_;
  Gtk::Label songTitle_;
  std::unique_ptr<PrintOptionsPanel> options_;
  SongPrintPreview preview_;
  std::unique_ptr<PaperSizeMenu> paper_;
  std::unique_ptr<OrientationToggle> orientation_;
  std::unique_ptr<PrintLayoutPicker> picker_;
  Gtk::Button cancel_, save_, share_, print_;
  std::unique_ptr<Gtk::ScrolledWindow> scroll_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// Opens the dialog over the context's window and completes when it closes.
core::Task<void> showSongPrintDialog(Gtk::Widget& context, core::Container& services, SongPrintRequest request,
                                     SongPrintOutputs outputs = {});

}  // namespace qzv::printing
