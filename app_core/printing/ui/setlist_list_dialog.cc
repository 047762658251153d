// The set-list list print dialog.
#include "printing/ui/setlist_list_dialog.h"

#include <glibmm/markup.h>
#include <gtkmm/separator.h>

#include <algorithm>

#include "core/container.h"
#include "core/errors.h"
#include "core/worker.h"
#include "diagnostics/debug_console.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/help_fonts.h"
#include "l10n/messages/print_dialog.h"
#include "l10n/messages/print_hints.h"
#include "l10n/messages/print_share.h"
#include "l10n/messages/setlist_panel.h"
#include "l10n/messages/song_book.h"
#include "printing/compose/page_formats.h"
#include "printing/dialogs/print_dialog_rules.h"
#include "printing/output/print_preferences.h"
#include "printing/ui/pdf_share.h"
#include "printing/ui/print_dialog_frame.h"
#include "printing/ui/system_print.h"
#include "printing/ui/user_visible_error.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/navigator.h"

namespace qzv::printing {

using settings::SetlistPrintSettings;

namespace {
// Copies the text, so labels and lambdas can keep it without depending on the view it came from.
std::string listText(std::string_view v) { return std::string(v); }
// The result of catalogOf is dereferenced without a check, so a catalog must be found for the
// widget. Both constructors here already call this on themselves.
const auto& listCatalog(const Gtk::Widget& w) { return *widgets::catalogOf(w); }

using ListFlag = bool SetlistPrintSettings::*;
// One switch row of the options panel. The pointer to member names the bool it edits, so a single
// loop can build, read and write all ten switches.
struct ListSwitch {
  ListFlag field;
  std::string title, hint;
};
}  // namespace

// Builds the controls from a local copy of the settings. A user's change is handed to onChanged_
// and not written to settings_ here; the owner is expected to bring the accepted value back
// through setSettings, which then updates the controls.
SetlistListOptionsPanel::SetlistListOptionsPanel(SetlistPrintSettings settings,
                                                 std::function<void(SetlistPrintSettings)> onChanged)
    : settings_(std::move(settings)), onChanged_(std::move(onChanged)), column_(Gtk::ORIENTATION_VERTICAL, 4) {
  const auto& catalog = listCatalog(*this);
  l10n::SongBookMessages book(catalog);
  get_style_context()->add_class("qzv-card");
  set_size_request(320, -1);
  column_.set_margin_start(8);
  column_.set_margin_end(8);
  column_.set_margin_top(12);
  column_.set_margin_bottom(12);
  const std::string scaleTitle(l10n::PrintDialogMessages(catalog).scaleCaption());
  column_.pack_start(*Gtk::make_managed<OptionCaption>(scaleTitle), Gtk::PACK_SHRINK);
  auto* hint = Gtk::make_managed<Gtk::Label>(listText(book.runSheetScaleHint()));
  hint->set_xalign(0);
  hint->set_line_wrap(true);
  hint->get_style_context()->add_class("qzv-muted");
  column_.pack_start(*hint, Gtk::PACK_SHRINK);
  // The slider covers 0.5 to 2.0, so a stored scale outside that range is clamped for display: 2.6
  // is shown as 2.0. The clamp does not alter settings_, and the value reported by the slider is
  // clamped again before it goes out.
  scale_ = std::make_unique<widgets::SettingsSlider>(
      std::clamp(settings_.scale, 0.5, 2.0), 0.5, 2.0, widgets::SliderValueKind::percent,
      printSliderTexts(*this, scaleTitle),
      [this](double v) { change([&](SetlistPrintSettings& s) { s.scale = std::clamp(v, 0.5, 2.0); }); });
  column_.pack_start(*scale_, Gtk::PACK_SHRINK);
  auto* position = Gtk::make_managed<OptionCaption>(listText(book.runSheetPosition()));
  position->set_margin_top(8);
  column_.pack_start(*position, Gtk::PACK_SHRINK);
  numbering_ = std::make_unique<ListNumberingToggle>(settings_.positionStyle, [this](settings::SetlistListPositionStyle s) {
    change([&](SetlistPrintSettings& next) { next.positionStyle = s; });
  });
  column_.pack_start(*numbering_, Gtk::PACK_SHRINK);
  auto* rule = Gtk::make_managed<Gtk::Separator>();
  rule->set_margin_top(8);
  rule->set_margin_bottom(8);
  column_.pack_start(*rule, Gtk::PACK_SHRINK);
  // The order here must match the fields array in setSettings, because tiles_ is addressed by
  // index in both places. The last entry, index 9, is the artist's own line, which setSettings
  // enables and disables by that number.
  const std::array<ListSwitch, 10> switches{{
      {&SetlistPrintSettings::showDescription, listText(book.runSheetDescription()), listText(book.runSheetDescriptionHint())},
      {&SetlistPrintSettings::showBandName, listText(book.runSheetBandName()), listText(book.runSheetBandNameHint())},
      {&SetlistPrintSettings::showEventDate, listText(book.runSheetEventDate()), listText(book.runSheetEventDateHint())},
      {&SetlistPrintSettings::showEventLocation, listText(book.runSheetEventLocation()),
       listText(book.runSheetEventLocationHint())},
      {&SetlistPrintSettings::showStickyNotes, listText(l10n::HelpFontsMessages(catalog).stickyNotesLabel()),
       listText(book.runSheetStickyNotesHint())},
      {&SetlistPrintSettings::showElementNotes, listText(book.runSheetSlotNotes()), listText(book.runSheetSlotNotesHint())},
      {&SetlistPrintSettings::showPlaytime, listText(book.runSheetPlaytime()), listText(book.runSheetPlaytimeHint())},
      {&SetlistPrintSettings::showKey, listText(book.runSheetKey()), listText(book.runSheetKeyHint())},
      {&SetlistPrintSettings::showArtist, listText(book.runSheetArtist()), listText(book.runSheetArtistHint())},
      {&SetlistPrintSettings::artistOnSecondLine, listText(book.runSheetArtistOwnLine()),
       listText(book.runSheetArtistOwnLineHint())},
  }};
  for (std::size_t i = 0; i < switches.size(); ++i) {
    // Copied out of the array so that the lambda can hold it by value; switches is a local and is
    // gone once the constructor returns.
    const ListFlag field = switches[i].field;
    tiles_[i] = std::make_unique<OptionSwitchTile>(switches[i].title, switches[i].hint, settings_.*field, [this, field](bool v) {
      // The artist's own line has no effect while the artist is not printed.
      if (field == &SetlistPrintSettings::artistOnSecondLine && !settings_.showArtist) return;
      change([&](SetlistPrintSettings& s) { s.*field = v; });
    });
    tiles_[i]->set_margin_start(12);
    tiles_[i]->set_margin_end(12);
    column_.pack_start(*tiles_[i], Gtk::PACK_SHRINK);
  }
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(column_);
  add(scroller_);
  show_all_children();
  // Has to come after the slider, the numbering toggle and all ten tiles exist, since it writes to
  // each of them. Its visible effect here is to grey out the artist's own line when the artist is
  // off.
  setSettings(settings_);
}

// Applies the edit to a copy and reports the copy only if it differs from settings_. A control
// that echoes back the value it has just been given therefore causes no further write. settings_
// stays as it was until setSettings is called.
void SetlistListOptionsPanel::change(const std::function<void(SetlistPrintSettings&)>& edit) {
  SetlistPrintSettings next = settings_;
  edit(next);
  if (next == settings_) return;
  if (onChanged_) onChanged_(std::move(next));
}

void SetlistListOptionsPanel::setSettings(const SetlistPrintSettings& s) {
  // Stored before the controls are touched, so that if a control reports its new value at once,
  // change() compares it with the new settings and not with the old ones.
  settings_ = s;
  scale_->setValue(std::clamp(s.scale, 0.5, 2.0));
  // The toggle works with positions: 1 is the bullet style, and any other style selects 0.
  numbering_->setSelected(s.positionStyle == settings::SetlistListPositionStyle::bullet ? 1 : 0);
  // Same order as the switches array in the constructor; fields[i] supplies the value of
  // tiles_[i]. A new switch has to be added at the same place in both.
  const std::array<ListFlag, 10> fields{&SetlistPrintSettings::showDescription,   &SetlistPrintSettings::showBandName,
                                        &SetlistPrintSettings::showEventDate,     &SetlistPrintSettings::showEventLocation,
                                        &SetlistPrintSettings::showStickyNotes,   &SetlistPrintSettings::showElementNotes,
                                        &SetlistPrintSettings::showPlaytime,      &SetlistPrintSettings::showKey,
                                        &SetlistPrintSettings::showArtist,        &SetlistPrintSettings::artistOnSecondLine};
  for (std::size_t i = 0; i < fields.size(); ++i) tiles_[i]->setValue(s.*fields[i]);
  // Index 9 is artistOnSecondLine. Its stored value is kept while the artist is off, so switching
  // the artist on again brings back the earlier choice.
  tiles_[9]->set_sensitive(s.showArtist);
}

// The list is laid out in portrait whatever orientation the print settings hold, as only the paper
// size is passed in. A4 gets 56.6929 on all four sides, every other paper size 72.0.
PdfPageFormat setlistListPageFormat(settings::PaperSize paper) {
  PdfPageFormat format = paperFormat(paper).portrait();
  format.margins = PdfInsets::all(paper == settings::PaperSize::a4 ? 56.6929 : 72.0);
  return format;
}

// Takes everything it needs as arguments and touches no widget, which is what lets the preview
// call it on a worker. Preview, print, save and share all go through it, so equal inputs are
// composed the same way for each of them.
std::string buildSetlistListBytes(const SetlistListData& data, const SetlistPrintSettings& options,
                                  const PdfPageFormat& format, const std::string& localeTag) {
  SetlistListInput input;
  // Without a header the title, description and location keep their defaults, while the date, band
  // name, rows and notes are still filled in.
  if (data.header) {
    input.title = data.header->title;
    input.description = data.header->description;
    input.eventLocation = data.header->eventLocation;
  }
  input.eventDate = data.eventDate;
  input.bandName = data.bandName;
  input.rows = data.rows;
  input.notes = data.boardNotes;
  input.localeTag = localeTag;
  input.pageFormat = format;
  input.settings = options;
  return buildSetlistListPdf(input);
}

namespace {
// Turns an underscore locale name into a hyphenated tag, for example pt_BR into pt-BR. It reads
// the catalog through the widget, so callers take the tag before handing work to a worker or a
// renderer.
std::string localeTagOf(const Gtk::Widget& w) {
  std::string name = listCatalog(w).localeName();
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}
}  // namespace

// Builds the fixed frame first, then the preview, then the data provider and the watches, and
// finally calls refresh() to choose the page. The options panel and the preview column are left to
// refresh(), which adds them once there are rows to print.
SetlistListPrintDialog::SetlistListPrintDialog(core::Container& services, std::string setlistId,
                                               SetlistBookOutputs outputs)
    : services_(services),
      setlistId_(std::move(setlistId)),
      outputs_(std::move(outputs)),
      content_(Gtk::ORIENTATION_VERTICAL, 0),
      workspace_(Gtk::ORIENTATION_VERTICAL, 0),
      notices_(Gtk::ORIENTATION_VERTICAL, 12),
      mainRow_(Gtk::ORIENTATION_HORIZONTAL, 16),
      previewColumn_(Gtk::ORIENTATION_VERTICAL, 6),
      bar_(Gtk::ORIENTATION_HORIZONTAL, 8) {
  auto& c = services_;
  // shareList() calls this hook without testing it, so an empty one is replaced here. A caller's
  // own hook is kept.
  if (!outputs_.share) outputs_.share = sharePdfBytes;
  const auto& catalog = listCatalog(*this);
  l10n::SongBookMessages book(catalog);
  l10n::PrintHintsMessages hints(catalog);
  const std::string title(book.setlistPanePrint());
  setUpPrintDialog(*this, title, {900, 560, 1280, 860, 1100, 760});
  heading_.set_margin_start(4);
  content_.pack_start(*printDialogHeader("view-list-symbolic", title, heading_), Gtk::PACK_SHRINK);
  content_.pack_start(*printDialogRule(8, 16), Gtk::PACK_SHRINK);
  // Two of the three pages of the stack. The third, "error", is added by refresh() when it is
  // needed.
  body_.add(loading_, "loading");
  body_.add(workspace_, "workspace");
  body_.set_vexpand(true);
  content_.pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
  content_.pack_start(*printDialogRule(16, 12), Gtk::PACK_SHRINK);
  busySpinner_.set_size_request(18, 18);
  bar_.pack_start(busySpinner_, Gtk::PACK_SHRINK);
  bar_.pack_start(*Gtk::make_managed<Gtk::Box>(), Gtk::PACK_EXPAND_WIDGET);
  printActionButton(cancel_, listText(l10n::CommonMessages(catalog).cancelAction()), nullptr);
  printActionButton(save_, listText(l10n::ControlRowsMessages(catalog).savePdfAction()), "document-save-symbolic", 18);
  printActionButton(share_, listText(hints.shareAction()), "emblem-shared-symbolic", 18);
  printActionButton(print_, listText(hints.printAction()), "document-print-symbolic", 18);
  print_.get_style_context()->add_class("suggested-action");
  for (Gtk::Button* b : {&cancel_, &save_, &share_, &print_}) bar_.pack_start(*b, Gtk::PACK_SHRINK);
  cancel_.signal_clicked().connect([this] { close(); });
  save_.signal_clicked().connect([this] { lifetime_.spawn(saveList(), "save set-list list", "print"); });
  share_.signal_clicked().connect([this] { lifetime_.spawn(shareList(), "share set-list list", "print"); });
  print_.signal_clicked().connect([this] { lifetime_.spawn(printList(), "print set-list list", "print"); });
  content_.pack_start(bar_, Gtk::PACK_SHRINK);
  content_.set_border_width(20);
  scroll_ = std::make_unique<widgets::MinHeightScrollArea>(300, content_);
  layer_.add(*scroll_);
  get_content_area()->pack_start(layer_, Gtk::PACK_EXPAND_WIDGET);

  // Both references are captured by the preview's lambda, so they must stay valid for as long as
  // preview_ can render. They belong to the service container, not to the dialog.
  auto& options = c.get<SetlistListPrintSettingsHolder>();
  auto& print = c.get<PrintSettingsNotifier>();
  preview_ = std::make_unique<PdfPreview>(
      [this, &options, &print]() -> core::Task<std::string> {
        // Suspends once before reading any state. The data, options and paper size below are
        // therefore those current when the task resumes, not those at the time render() was
        // called.
        co_await core::sleepFor(std::chrono::milliseconds(0));
        // With no data loaded the render yields an empty string instead of a PDF. This can happen
        // when an option or the paper size changes before the first load has finished.
        if (!shown_) co_return std::string();
        // Laid out on a worker, from copies of what the dialog shows now.
        co_return co_await core::onWorker([data = shown_, options = options.state(),
                                           format = setlistListPageFormat(print.state().paperSize),
                                           locale = localeTagOf(*this)] {
          // Runs on the worker and uses nothing but the captured values. Anything read from the
          // dialog or its widgets, such as the locale, has to be captured beforehand.
          return buildSetlistListBytes(*data, options, format, locale);
        });
      },
      kSongPreviewDpi);
  watches_.push_back(preview_->watch([this](const PdfPreviewState& s) { showPreview(s); }));
  // Created after preview_, because the watch on it calls refresh(), which may start a render.
  data_ = std::make_unique<SetlistListDataProvider>(c.get<database::LibraryDatabase>(), setlistId_);
  watches_.push_back(data_->watch([this](const SetlistListDataState&) { refresh(); }));
  // Closes the loop for option changes: the panel passes an edit to the settings holder, and the
  // holder's new state comes back here to update the controls and the preview. options_ is still
  // null until refresh() has first seen a list with rows.
  watches_.push_back(options.watch([this](const SetlistPrintSettings& s) {
    if (options_) options_->setSettings(s);
    lifetime_.spawn(preview_->render(), "set-list list preview", "print");
  }));
  // Paper size is shared print state, not one of the list's own options, so it has its own watch
  // and causes a new layout as well.
  watches_.push_back(print.watch([this](const settings::PrintSettings&) {
    lifetime_.spawn(preview_->render(), "set-list list preview", "print");
  }));
  show_all_children();
  // Set after show_all_children(), then hidden, so that a later show_all() on a parent skips the
  // spinner. From here on setBusy() decides whether it is seen.
  busySpinner_.set_no_show_all(true);
  busySpinner_.hide();
  refresh();
}

SetlistListPrintDialog::~SetlistListPrintDialog() {
}

// Common base for the three outputs. If it comes out as Gig, the print job is named Gig_setlist
// and the shared file Gig.pdf; saving passes it on as the title.
std::string SetlistListPrintDialog::fileBase() const {
  return songPrintFileBaseName(shown_ && shown_->header ? shown_->header->title : std::string(), "setlist");
}

// Chooses between the loading, error and workspace pages each time the data reports, and once from
// the constructor. The workspace widgets are built on the first pass that has rows and then
// reused; the notices are rebuilt on every such pass.
void SetlistListPrintDialog::refresh() {
  const auto& catalog = listCatalog(*this);
  const auto& state = data_->state();
  // Loading counts only while there is no value yet. During a reload that still holds the previous
  // value, the workspace stays up instead of flashing back to the spinner.
  if (state.loading && !state.value) {
    loading_.start();
    body_.set_visible_child("loading");
    return;
  }
  shown_ = state.value;
  heading_.set_text("— " + (shown_ && shown_->header ? shown_->header->title : std::string()));
  const auto panel = [this](const std::string& message, std::optional<std::string> iconName) {
    // The page name "error" is reused, so the old panel has to leave the stack before errorPanel_
    // is replaced and added again. The name check also covers the first call, when errorPanel_ is
    // still null.
    if (body_.get_child_by_name("error")) body_.remove(*errorPanel_);
    errorPanel_ = std::make_unique<PrintErrorPanel>(PrintErrorPanel::Variant::list, message, [this] { close(); },
                                                    std::move(iconName));
    body_.add(*errorPanel_, "error");
    // A GtkStack switches only to a child that is itself visible, so the panel is shown before it
    // is selected.
    errorPanel_->show_all();
    body_.set_visible_child("error");
  };
  const std::string empty(l10n::SetlistPanelMessages(catalog).setlistNoSongsYet());
  // A load that ended without a value, or with a value that has no header, gets the same text as
  // an empty set list, without an icon.
  if (!shown_ || !shown_->header) {
    panel(empty, std::nullopt);
    return;
  }
  l10n::ControlRowsMessages rows(catalog);
  // No printable rows. The text then explains why: with 2 trashed and 1 missing it holds both
  // sentences, separated by a blank line, under the trash icon. With only missing songs it is that
  // one sentence with the offline icon, and with neither it is the plain empty text.
  if (shown_->rows.empty()) {
    std::string message;
    std::optional<std::string> icon;
    if (shown_->trashed > 0) {
      message = rows.trashedSongsNotPrinted(shown_->trashed);
      icon = "user-trash-symbolic";
    }
    if (shown_->missing > 0) {
      message += (message.empty() ? "" : "\n\n") + rows.unsyncedBandSongsNotPrinted(shown_->missing);
      if (!icon) icon = "network-offline-symbolic";
    }
    panel(message.empty() ? empty : message, message.empty() ? std::nullopt : icon);
    return;
  }
  loading_.stop();
  // Runs once. Packing these members a second time would fail because they already have a parent.
  // A non-null options_ also tells showPreview() and the settings watch that the workspace exists.
  if (!options_) {
    options_ = std::make_unique<SetlistListOptionsPanel>(
        services_.get<SetlistListPrintSettingsHolder>().state(), [&services = services_](SetlistPrintSettings next) {
          // Captures the services and not the dialog, and is spawned outside lifetime_, so storing
          // the last change does not depend on the dialog still being open.
          core::spawn(services.get<SetlistListPrintSettingsHolder>().update(std::move(next)),
                      "store set-list list options", "print");
        });
    mainRow_.pack_start(*options_, Gtk::PACK_SHRINK);
    auto* previewTitle = Gtk::make_managed<Gtk::Label>(listText(l10n::SongBookMessages(catalog).runSheetPreview()));
    previewTitle->set_xalign(0);
    previewColumn_.pack_start(*previewTitle, Gtk::PACK_SHRINK);
    previewColumn_.pack_start(previewPane_, Gtk::PACK_EXPAND_WIDGET);
    previewColumn_.set_hexpand(true);
    mainRow_.pack_start(previewColumn_, Gtk::PACK_EXPAND_WIDGET);
    workspace_.pack_start(notices_, Gtk::PACK_SHRINK);
    workspace_.pack_start(mainRow_, Gtk::PACK_EXPAND_WIDGET);
    // These children were added after the constructor's show_all_children(), so they need to be
    // shown here.
    workspace_.show_all();
  }
  // Each notice is taken out of the box before clear() destroys it; new ones are then made from
  // the current counts, so a notice disappears once its count is back to zero.
  for (auto& notice : noticeWidgets_) notices_.remove(*notice);
  noticeWidgets_.clear();
  if (shown_->missing > 0) {
    noticeWidgets_.push_back(std::make_unique<DroppedEntriesNotice>("network-offline-symbolic",
                                                                    rows.unsyncedBandSongsNotPrinted(shown_->missing)));
  }
  if (shown_->trashed > 0) {
    noticeWidgets_.push_back(
        std::make_unique<DroppedEntriesNotice>("user-trash-symbolic", rows.trashedSongsNotPrinted(shown_->trashed)));
  }
  for (auto& notice : noticeWidgets_) {
    notice->set_margin_bottom(12);
    notices_.pack_start(*notice, Gtk::PACK_SHRINK);
  }
  notices_.show_all();
  body_.set_visible_child("workspace");
  // New data needs a new layout. The settings watches start renders for their own changes, so this
  // call covers the set list itself.
  lifetime_.spawn(preview_->render(), "set-list list preview", "print");
}

// Until the options panel exists the preview pane is not in the workspace, so earlier states are
// dropped. refresh() starts a render after building the pane, which delivers the state again.
void SetlistListPrintDialog::showPreview(const PdfPreviewState& state) {
  if (!options_) return;
  previewPane_.show(state.pages, state.error, state.loading,
                    setlistListPageFormat(services_.get<PrintSettingsNotifier>().state().paperSize));
}

// Each output sets this on entry and clears it on its way out, including the error branches here.
// busy_ is what the outputs test to refuse a second start; the insensitive buttons, Cancel among
// them, are the visible side of it.
void SetlistListPrintDialog::setBusy(bool busy) {
  busy_ = busy;
  busySpinner_.set_visible(busy);
  if (busy) busySpinner_.start(); else busySpinner_.stop();
  for (Gtk::Button* b : {&cancel_, &save_, &share_, &print_}) b->set_sensitive(!busy);
}

void SetlistListPrintDialog::close() { closePrintDialog(*this); }

// Press and release share escapeDown_, so both handlers must call the helper with the same flag. A
// press the helper handles stops here, while a release is still passed on to the base class.
bool SetlistListPrintDialog::on_key_press_event(GdkEventKey* event) {
  if (closeDialogOnEscape(*this, *event, escapeDown_)) return true;
  return Gtk::Dialog::on_key_press_event(event);
}

bool SetlistListPrintDialog::on_key_release_event(GdkEventKey* event) {
  closeDialogOnEscape(*this, *event, escapeDown_);
  return Gtk::Dialog::on_key_release_event(event);
}

core::Task<void> SetlistListPrintDialog::printList() {
  if (busy_ || !shown_) co_return;
  setBusy(true);
  // The renderer is used after the dialog has closed, so it owns the data, options and locale by
  // value and must not capture this.
  const auto data = shown_;
  const SetlistPrintSettings options = services_.get<SetlistListPrintSettingsHolder>().state();
  const std::string locale = localeTagOf(*this);
  const auto renderer = [data, options, locale](const PdfPageFormat& format) {
    return buildSetlistListBytes(*data, options, format, locale);
  };
  try {
    // A trial layout whose result is discarded. It brings out a layout failure while the dialog is
    // still open, so the error can be reported on it and the user can change an option and try
    // again.
    renderer(setlistListPageFormat(services_.get<PrintSettingsNotifier>().state().paperSize));
  } catch (...) {
    const auto error = std::current_exception();
    diagnostics::debugPrint("Setlist-list print failed: " + core::errorText(error));
    reportUserVisibleError(*this, "setlist_list_print_print",
                           l10n::PrintShareMessages(listCatalog(*this)).printFailed(core::errorText(error)), printFailureOptions(*this, error));
    setBusy(false);
    co_return;
  }
  // The list is laid out again for the paper the printer is given.
  core::spawn(printAfterDialogCloses(get_transient_for(), fileBase() + "_setlist", renderer, false, outputs_.print,
                                     std::nullopt),
              "print set-list list", "print");
  setBusy(false);
  close();
}

core::Task<void> SetlistListPrintDialog::saveList() {
  if (busy_ || !shown_) co_return;
  setBusy(true);
  // Copied before the first suspension: while the save is waiting, refresh() may replace shown_
  // and the settings may change, and the saved file should match what was there at the click.
  const auto data = shown_;
  const SetlistPrintSettings options = services_.get<SetlistListPrintSettingsHolder>().state();
  const std::string locale = localeTagOf(*this);
  SongPrintInput named;
  // Only the title is filled in. It carries the file base name into the song saving routine, which
  // this dialog shares.
  named.title = fileBase();
  co_await saveSongPdf(
      *this, named, [data, options, locale](const PdfPageFormat& f) { return buildSetlistListBytes(*data, options, f, locale); },
      setlistListPageFormat(services_.get<PrintSettingsNotifier>().state().paperSize), outputs_.save,
      SavePdfReport{"setlist_list_print_build", "setlist_list_print_save_file", "Setlist-list build (save) failed: ",
                    "Setlist-list save failed: "});
  setBusy(false);
}

core::Task<void> SetlistListPrintDialog::shareList() {
  if (busy_ || !shown_) co_return;
  setBusy(true);
  std::string bytes;
  try {
    // Built without suspending, so shown_ and the settings can be read directly, unlike in
    // saveList(). A failure is reported and leaves the dialog open with its buttons enabled again.
    bytes = buildSetlistListBytes(*shown_, services_.get<SetlistListPrintSettingsHolder>().state(),
                                  setlistListPageFormat(services_.get<PrintSettingsNotifier>().state().paperSize),
                                  localeTagOf(*this));
  } catch (...) {
    const auto error = std::current_exception();
    diagnostics::debugPrint("Setlist-list share failed: " + core::errorText(error));
    reportUserVisibleError(*this, "setlist_list_print_share",
                           l10n::PrintShareMessages(listCatalog(*this)).shareFailed(core::errorText(error)), printFailureOptions(*this, error));
    setBusy(false);
    co_return;
  }
  // The buttons stay disabled until the share hook has finished. Its bool result is not used, and
  // the dialog stays open either way.
  co_await outputs_.share(*this, fileBase() + ".pdf", std::move(bytes));
  setBusy(false);
}

// Completes when the dialog's route delivers its result, which is dropped. Without a navigator
// above the context widget it returns at once and shows nothing.
core::Task<void> showSetlistListPrintDialog(Gtk::Widget& context, core::Container& services, std::string setlistId) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) co_return;
  auto dialog = std::make_unique<SetlistListPrintDialog>(services, std::move(setlistId));
  // Ownership of the dialog passes to the navigator here, so the local pointer is empty afterwards
  // and the route is used instead.
  widgets::Route& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  co_await std::move(result);
}

}  // namespace qzv::printing
