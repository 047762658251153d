// The song print dialog and its preview panel.
#include "printing/ui/song_print_dialog.h"

#include <glibmm/markup.h>
#include <gtkmm/separator.h>

#include <algorithm>

#include "core/clock.h"
#include "core/container.h"
#include "core/errors.h"
#include "core/worker.h"
#include "database/app_meta.h"
#include "diagnostics/debug_console.h"
#include "l10n/messages/common.h"
#include "l10n/messages/failure_notices.h"
#include "l10n/messages/print_dialog.h"
#include "l10n/messages/print_hints.h"
#include "l10n/messages/support_legal.h"
#include "printing/compose/page_formats.h"
#include "printing/dialogs/print_dialog_rules.h"
#include "printing/engine/song_pdf_engine.h"
#include "printing/ui/font_seed_gate.h"
#include "printing/ui/pdf_share.h"
#include "printing/ui/print_dialog_frame.h"
#include "printing/ui/user_visible_error.h"
#include "settings/preferences_notifier.h"
#include "settings/stored_settings.h"
#include "song_view/screen/song_display_settings.h"
#include "styles/font_choices.h"
#include "styles/fonts.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/navigator.h"

namespace qzv::printing {

namespace {
// The options column beside the preview, wide enough for a title and its switch.
constexpr int kOptionsColumnWidth = 280;
}  // namespace

using settings::PrintSettings;

// The preview calls its render function for a fresh generator at each render, so it follows the
// current options without holding them. The widget adds the rules for when to render: not while
// hidden, and not twice for the same tick and format.
SongPrintPreview::SongPrintPreview(Render render)
    : render_(std::move(render)),
      preview_(
          [this]() -> core::Task<std::string> {
            // Both captures are evaluated before the work is handed over: the generator is
            // assembled on the calling side and the format copied, and only the PDF build itself
            // runs on the worker. A later change to format_ does not reach a build already under
            // way.
            co_return co_await core::onWorker([generate = render_(), format = format_] { return generate(format); });
          },
          kSongPreviewDpi) {
  watch_ = preview_.watch([this](const PdfPreviewState& state) { show(state.pages, state.error, state.loading, format_); });
  // Covers the first showing and changes that arrived while hidden. Being shown again with nothing
  // changed starts no render.
  signal_map().connect([this] {
    if (!rendered_ || dirty_) start();
  });
  show(preview_.state().pages, preview_.state().error, preview_.state().loading, format_);
}

// The callback uses this widget and format_, so it is cut off before the members go.
SongPrintPreview::~SongPrintPreview() { watch_.disconnect(); }

// A repeated call with the same tick and format is dropped, but only after a first render has
// started. Turning the page at an unchanged tick still renders, because the format differs.
void SongPrintPreview::rebuild(int tick, PdfPageFormat format) {
  if (rendered_ && tick == tick_ && format == format_) return;
  tick_ = tick;
  format_ = format;
  // The tick and format are already stored at this point, so several changes while hidden end in
  // one render with the latest format.
  if (!get_mapped()) {
    dirty_ = true;  // rendered when shown
    return;
  }
  start();
}

// The flags are set as the render starts, not when it succeeds. A failed render is therefore not
// repeated by hiding and showing the widget; it takes a new tick or format.
void SongPrintPreview::start() {
  rendered_ = true;
  dirty_ = false;
  lifetime_.spawn(preview_.render(), "song print preview", "print");
}

// Builds the controls first and connects the watches last, since their callbacks use the panel,
// menus and preview. Option changes make one loop: a control stores new settings through the
// notifier, the notifier's watch updates the controls and bumps the refresh tick, and the tick's
// watch rebuilds the preview.
SongPrintDialog::SongPrintDialog(core::Container& services, SongPrintRequest request, SongPrintOutputs outputs)
    : services_(services),
      request_(std::move(request)),
      outputs_(std::move(outputs)),
      notifier_(services.get<PrintSettingsNotifier>()),
      content_(Gtk::ORIENTATION_VERTICAL, 0),
      preview_([this] { return generator(); }) {
  auto& c = services_;
  auto& tick = c.get<PrintPreviewRefreshTick>();
  // The tick comes from the container rather than from this dialog. It is reset before this dialog
  // watches it, so the reset does not reach the preview.
  tick.reset();
  // Only sharing gets a default here; the save and print outputs are used as they were passed in.
  if (!outputs_.share) outputs_.share = sharePdfBytes;
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::PrintDialogMessages text(catalog);
  l10n::PrintHintsMessages hints(catalog);
  l10n::CommonMessages common(catalog);
  const PrintSettings& s = notifier_.state();
  const std::string title(text.songPrintDialogTitle());
  setUpPrintDialog(*this, title, {860, 560, 1280, 860, 1100, 760});
  set_name(kSongPrintDialogAnchor);

  // Header row.
  songTitle_.set_text("— " + request_.song.title);
  content_.pack_start(*printDialogHeader("", title, songTitle_), Gtk::PACK_SHRINK);
  content_.pack_start(*printDialogRule(8, 16), Gtk::PACK_SHRINK);

  // Options and preview.
  auto* main = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
  options_ = std::make_unique<PrintOptionsPanel>(PrintOptionsPanel::Form::songDialog, s,
                                                 [this](PrintSettings next) { change(std::move(next)); });
  // The column keeps its width: its titles ask to expand, which would centre it in half the row.
  options_->set_size_request(kOptionsColumnWidth, -1);
  options_->set_hexpand(false);
  main->pack_start(*options_, Gtk::PACK_SHRINK);
  preview_.set_hexpand(true);
  preview_.set_vexpand(true);
  main->pack_start(preview_, Gtk::PACK_EXPAND_WIDGET);
  content_.pack_start(*main, Gtk::PACK_EXPAND_WIDGET);
  content_.pack_start(*printDialogRule(16, 12), Gtk::PACK_SHRINK);

  // The bottom bar.
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  paper_ = std::make_unique<PaperSizeMenu>(s.paperSize, [this](settings::PaperSize paper) {
    // Starts from the notifier's state at the moment of the choice, not from the settings read
    // when the dialog opened, so options changed in between are kept.
    change(notifier_.state().copyWith([&](PrintSettings& p) { p.paperSize = paper; }));
  });
  orientation_ = std::make_unique<OrientationToggle>(s.printLandscape, [this](bool landscape) {
    change(notifier_.state().copyWith([&](PrintSettings& p) { p.printLandscape = landscape; }));
  });
  PrintLayoutPickerOptions pickerOptions;
  pickerOptions.kind = settings::PrintLayoutKind::song;
  pickerOptions.defaultLabel = std::string(l10n::SupportLegalMessages(catalog).defaultLayoutName());
  // Read on request, so the picker gets the settings as they are then.
  pickerOptions.currentSettings = [this] { return notifier_.state(); };
  pickerOptions.apply = [this](PrintSettings applied) {
    lifetime_.spawn(notifier_.applyAll(std::move(applied)), "apply print layout", "print");
  };
  pickerOptions.maxWidth = 280;
  picker_ = std::make_unique<PrintLayoutPicker>(services_, std::move(pickerOptions));
  picker_->setCurrentSettings(s);
  picker_->set_halign(Gtk::ALIGN_START);
  bar->pack_start(*paper_, Gtk::PACK_SHRINK);
  orientation_->set_margin_end(8);
  bar->pack_start(*orientation_, Gtk::PACK_SHRINK);
  bar->pack_start(*picker_, Gtk::PACK_EXPAND_WIDGET);
  printActionButton(cancel_, std::string(common.cancelAction()), nullptr);
  printActionButton(save_, std::string(common.saveAction()), "document-save-symbolic");
  printActionButton(share_, std::string(hints.shareAction()), "emblem-shared-symbolic");
  printActionButton(print_, std::string(hints.printAction()), "document-print-symbolic");
  print_.get_style_context()->add_class("suggested-action");
  for (Gtk::Button* b : {&cancel_, &save_, &share_, &print_}) bar->pack_start(*b, Gtk::PACK_SHRINK);
  cancel_.signal_clicked().connect([this] { close(); });
  save_.signal_clicked().connect([this] { lifetime_.spawn(save(), "save song PDF", "print"); });
  share_.signal_clicked().connect([this] { lifetime_.spawn(share(), "share song PDF", "print"); });
  print_.signal_clicked().connect([this] { lifetime_.spawn(print(), "print song", "print"); });
  content_.pack_start(*bar, Gtk::PACK_SHRINK);

  scroll_ = std::make_unique<widgets::MinHeightScrollArea>(300, content_);
  layer_.add(*scroll_);
  get_content_area()->set_border_width(0);
  // In compact metrics the top and bottom margins drop to zero, leaving that height to the
  // content; the side margins stay.
  setBuilder([this](Gtk::Box& area, const widgets::DialogFitMetrics& metrics) {
    content_.set_margin_start(16);
    content_.set_margin_end(16);
    content_.set_margin_top(metrics.compact ? 0 : 16);
    content_.set_margin_bottom(metrics.compact ? 0 : 16);
    area.pack_start(layer_, Gtk::PACK_EXPAND_WIDGET);
  });

  watches_.push_back(notifier_.watch([this](const PrintSettings& next) { settingsChanged(next); }));
  // The page format is worked out again at each tick, so a new paper size or orientation reaches
  // the preview by the same route as any other option.
  watches_.push_back(tick.watch([this](const int& value) { preview_.rebuild(value, pageFormatFor(notifier_.state())); }));
  // The generator reads the app preferences too, so a change there has to refresh the preview
  // although no print option changed.
  watches_.push_back(c.get<settings::PreferencesNotifier>().watch(
      [&tick](const settings::AppPreferences&) { tick.bump(); }));
  auto& seeder = c.get<styles::BuiltInFontSeeder>();
  watches_.push_back(seeder.watch([this, &tick](const styles::FontSeedProgress& progress) {
    // The first report always passes because nothing is remembered yet. After that, reports with
    // failures 0, 0, 1 would refresh only at the 1, so mere progress does not re-render the song.
    if (lastFontFailures_ && *lastFontFailures_ == progress.failures) return;
    lastFontFailures_ = progress.failures;
    tick.bump();
  }));
  // displayChanged dereferences the song id, so it is watched only for a request that has one.
  if (request_.songId) {
    watches_.push_back(c.get<song_view::SongDisplaySettings>().watch([this](const auto&) { displayChanged(); }));
  }
  // The dialog is not on screen yet, so this only records the format and marks the preview dirty;
  // the first render starts when the preview is mapped.
  preview_.rebuild(0, pageFormatFor(s));
  // The song's own columns directive sets the column count once the dialog shows.
  widgets::afterNextFrame(*this, [this] {
    const PrintSettings& now = notifier_.state();
    const int columns = songDialogColumnCount(request_.song.text, now.columnCount);
    // The count goes through the same storing path as a choice made by the user, so the controls
    // and preview follow it. An equal count stores nothing.
    if (columns != now.columnCount) change(now.copyWith([&](PrintSettings& p) { p.columnCount = columns; }));
  });
  show_all_children();
}

SongPrintDialog::~SongPrintDialog() {
}

// Leaves the controls alone: they are brought up to date by settingsChanged when the notifier
// reports the new state.
void SongPrintDialog::change(PrintSettings next) {
  lifetime_.spawn(notifier_.update(std::move(next)), "store print option", "print");
}

// Sets every settings control whatever caused the change, so a layout applied from the picker also
// shows in the options, paper and orientation.
void SongPrintDialog::settingsChanged(const PrintSettings& s) {
  options_->setSettings(s);
  paper_->setPaper(s.paperSize);
  orientation_->setLandscape(s.printLandscape);
  picker_->setCurrentSettings(s);
  services_.get<PrintPreviewRefreshTick>().bump();
}

void SongPrintDialog::displayChanged() {
  const auto& shown = services_.get<song_view::SongDisplaySettings>();
  const auto next = shown.state();
  // The display settings may belong to another song or to none; only those of the requested song
  // are taken over.
  if (!next || !shown.inputs().hasSong || shown.inputs().songId != *request_.songId) return;
  // Compared in encoded form, so a new object with equal content does not trigger a render.
  if (request_.display && chordpro::encodeDisplaySettings(*next) == chordpro::encodeDisplaySettings(*request_.display))
    return;
  // Stored at once, while the refresh waits. An output started in between already uses the new
  // display.
  request_.display = next;
  // Outside the frame being built; not once the dialog has gone.
  lifetime_.spawn(
      [](SongPrintDialog* self) -> core::Task<void> {
        // The dialog is passed as a parameter because parameters are copied into the coroutine's
        // frame; a capture would vanish with the temporary lambda at this first suspension.
        co_await core::sleepFor(std::chrono::milliseconds(0));
        if (self->get_visible()) self->services_.get<PrintPreviewRefreshTick>().bump();
      }(this),
      "print preview after display settings", "print");
}

// Gathers the song, print settings, display, preferences and font choices at the time of the call.
// The preview and all three outputs use it, so with unchanged settings they are built from the
// same inputs.
SongPdfGenerator SongPrintDialog::generator() const {
  return buildSongPdfGenerator(request_.song, notifier_.state(), request_.display,
                               services_.get<settings::PreferencesNotifier>().state(),
                               services_.get<styles::PdfFontChoicesNotifier>().state(), request_.voicings);
}

void SongPrintDialog::close() { closePrintDialog(*this); }

namespace {

// Marks an output as running for as long as it lives.
struct OutputGuard {
  // The guard sits in the output coroutine's frame, so an early co_return or an exception clears
  // the flag as well.
  bool& running;
  explicit OutputGuard(bool& r) : running(r) { running = true; }
  ~OutputGuard() { running = false; }
};

// Builds the PDF once; a failure is reported and gives none.
std::optional<std::string> trialBuild(Gtk::Widget& context, const SongPdfGenerator& generator, const PdfPageFormat& format,
                                      const char* area) {
  try {
    // Runs on the calling thread, unlike the preview's render.
    return generator(format);
  } catch (...) {
    const auto error = std::current_exception();
    reportUserVisibleError(context, area,
                           l10n::FailureNoticesMessages(*widgets::catalogOf(context)).couldNotBuildPdfNotice(core::errorText(error)),
                           printFailureOptions(context, error));
    return std::nullopt;
  }
}

}  // namespace

core::Task<bool> SongPrintDialog::fontsReady() {
  const int missing = missingFontFamilies({request_.display.get()},
                                          services_.get<styles::PdfFontChoicesNotifier>().state());
  // Only cancel stops the output. Any other outcome goes on, even if families are still missing.
  co_return co_await ui::fontSeedGate(*this, missing) != ui::FontSeedGateOutcome::cancel;
}

core::Task<void> SongPrintDialog::save() {
  if (outputRunning_) co_return;
  // Taken before the first wait, so a second click on Save, Share or Print while the font question
  // is open returns at once.
  OutputGuard guard(outputRunning_);
  if (!co_await fontsReady()) co_return;
  // The generator and format are made after the font question, so they reflect the settings at
  // that point.
  co_await saveSongPdf(*this, request_.song, generator(), pageFormatFor(notifier_.state()), outputs_.save);
}

core::Task<void> SongPrintDialog::share() {
  if (outputRunning_) co_return;
  OutputGuard guard(outputRunning_);
  if (!co_await fontsReady()) co_return;
  std::string bytes;
  try {
    bytes = generator()(pageFormatFor(notifier_.state()));
  } catch (...) {
    const auto error = std::current_exception();
    reportUserVisibleError(*this, "print_share",
                           l10n::FailureNoticesMessages(*widgets::catalogOf(*this)).shareFailedNotice(core::errorText(error)),
                           printFailureOptions(*this, error));
    co_return;
  }
  // The name is formed as for Save: a song titled "Harbour" is shared as "Harbour.pdf".
  co_await outputs_.share(*this, songPrintFileBaseName(request_.song.title) + ".pdf", std::move(bytes));
}

core::Task<void> SongPrintDialog::print() {
  if (outputRunning_) co_return;
  OutputGuard guard(outputRunning_);
  if (!co_await fontsReady()) co_return;
  // One generator serves both the trial and the real print, so an option changed in between cannot
  // make them differ.
  const SongPdfGenerator build = generator();
  // A song that cannot be laid out never reaches the printer.
  if (!trialBuild(*this, build, pageFormatFor(notifier_.state()), "print_pdf")) co_return;
  Gtk::Window* parent = get_transient_for();
  // Fetched before the dialog closes, so that counting the use afterwards does not go through
  // services_.
  auto& usage = services_.get<database::LibraryUsageStats>().store();
  // Spawned on its own rather than through lifetime_, since the print has to go on after this
  // dialog has closed. For the same reason it is given the parent window, which may be null, and
  // not the dialog.
  core::spawn(printAfterDialogCloses(parent, request_.song.title, build, notifier_.state().printLandscape,
                                     outputs_.print, std::string("print_layout")),
              "print song", "print");
  close();
  // One use of printing counts once the dialog has closed for it.
  (void)diagnostics::FeatureUsage::recordUse(usage, "print_export");
}

core::Task<void> showSongPrintDialog(Gtk::Widget& context, core::Container& services, SongPrintRequest request,
                                     SongPrintOutputs outputs) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  // Without a navigator no dialog opens, and the task simply ends.
  if (!navigator) co_return;
  auto dialog = std::make_unique<SongPrintDialog>(services, std::move(request), std::move(outputs));
  widgets::Route& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  // Ownership went to the navigator with the push; the task ends when the route delivers its
  // result, so a caller can wait for the dialog to finish.
  co_await std::move(result);
}

}  // namespace qzv::printing
