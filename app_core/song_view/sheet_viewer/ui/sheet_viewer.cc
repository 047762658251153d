// The score-sheet viewer.
#include "song_view/sheet_viewer/ui/sheet_viewer.h"

#include <gdkmm/general.h>
#include <gtkmm/adjustment.h>
#include <gdkmm/pixbufloader.h>
#include <glibmm/fileutils.h>
#include <glibmm/main.h>

#include <algorithm>
#include <stdexcept>
#include <cmath>
#include <fstream>
#include <sstream>

#include "audio/linked_audio_player.h"
#include "cloud/sheets/sheet_attachment.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/wifi_file_sync.h"
#include "core/report.h"
#include "core/worker.h"
#include "diagnostics/log.h"
#include "library/sheet_download_state.h"
#include "l10n/messages/print_share.h"
#include "l10n/messages/song_details.h"
#include "l10n/messages/wifi_audio.h"
#include "settings/preferences_notifier.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/window_events.h"

namespace qzv::song_view {

namespace {

// Runs on a worker in both places that call it, so an unopenable file is reported by throwing and
// the exception travels back through the awaited task. An empty file gives an empty string here;
// it is then up to the rasterizer to make something of it.
std::string readSheetBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("the sheet file cannot be read: " + file.string());
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

void logUserVisible(const std::string& area, const std::string& message, std::exception_ptr error = nullptr) {
  core::report(core::ReportLevel::warning, "user_visible", area + ": " + message, error);
}

}  // namespace

// ---- SheetUnavailablePanel

SheetUnavailablePanel::SheetUnavailablePanel() {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  column_.set_halign(Gtk::ALIGN_CENTER);
  column_.set_valign(Gtk::ALIGN_CENTER);
  column_.set_border_width(24);
  column_.set_size_request(std::min(420, 420), -1);
  icon_.set_pixel_size(48);
  icon_.set_opacity(0.6);
  title_.set_line_wrap(true);
  title_.set_justify(Gtk::JUSTIFY_CENTER);
  title_.get_style_context()->add_class("title-4");
  detail_.set_line_wrap(true);
  detail_.set_justify(Gtk::JUSTIFY_CENTER);
  detail_.set_max_width_chars(48);
  spinner_.set_size_request(20, 20);
  wifi_.get_style_context()->add_class("suggested-action");
  wifi_.set_always_show_image(true);
  retry_.set_always_show_image(true);
  retry_.set_image_from_icon_name("view-refresh-symbolic", Gtk::ICON_SIZE_BUTTON);
  column_.pack_start(icon_, Gtk::PACK_SHRINK);
  column_.pack_start(title_, Gtk::PACK_SHRINK, 16);
  column_.pack_start(detail_, Gtk::PACK_SHRINK);
  column_.pack_start(spinner_, Gtk::PACK_SHRINK, 16);
  column_.pack_start(wifi_, Gtk::PACK_SHRINK, 8);
  column_.pack_start(retry_, Gtk::PACK_SHRINK, 8);
  // These four come and go with the kind of panel. Without the no-show-all flag, the
  // show_all_children() below, or one on a parent, would reveal the spinner and the buttons
  // whatever show() had decided.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&detail_, &spinner_, &wifi_, &retry_}) w->set_no_show_all(true);
  add(column_);
  retry_.signal_clicked().connect([this] {
    if (onRetry) onRetry();
  });
  wifi_.signal_clicked().connect([this] {
    if (onFetchOverWifi) onFetchOverWifi();
  });
  show_all_children();
}

// Sets every changeable part again on each call, because the same panel is reused as the state
// moves on, for instance from downloading to downloadFailed. The catalogue is looked up anew each
// time, and the string views taken from it are copied before GTK gets them.
void SheetUnavailablePanel::show(SheetUnavailableKind kind, bool offerWifi, bool wifiBusy) {
  l10n::PrintShareMessages m(*widgets::catalogOf(*this));
  using K = SheetUnavailableKind;
  const char* icon = "image-missing-symbolic";
  std::string_view title, detail, retry = m.sheetTryAgain();
  switch (kind) {
    case K::missingMetadata: title = m.sheetAttachmentMissing(); break;
    case K::fileNotOnDevice:
      icon = "network-offline-symbolic";
      title = m.sheetNotOnDeviceYet();
      // The hint has to match the button: with the Wi-Fi action offered it points to copying,
      // otherwise it tells the user to wait for the other device.
      detail = offerWifi ? m.sheetCopyOverWifiHint() : m.sheetWaitingForOtherDevice();
      retry = m.sheetCheckAgain();
      break;
    case K::downloading:
      icon = "folder-download-symbolic";
      title = m.sheetDownloading();
      detail = m.sheetFetchingForDevice();
      break;
    case K::downloadFailed:
      icon = "network-offline-symbolic";
      title = m.sheetDownloadFailed();
      detail = m.sheetCloudFetchFailed();
      break;
    case K::fileUnreadable:
      icon = "dialog-error-symbolic";
      title = m.sheetCannotDisplay();
      detail = m.sheetFileDamaged();
      break;
  }
  icon_.set_from_icon_name(icon, Gtk::ICON_SIZE_DIALOG);
  icon_.set_pixel_size(48);
  title_.set_text(std::string(title));
  detail_.set_text(std::string(detail));
  // A missing attachment has a title but no detail, so the empty label is hidden and takes no room
  // in the column.
  detail_.set_visible(!detail.empty());
  spinner_.set_visible(kind == K::downloading);
  spinner_.property_active() = kind == K::downloading;
  wifi_.set_label(std::string(m.syncOverWifiNow()));
  // While a fetch runs, the button keeps its label, turns its icon into a spinner and goes
  // insensitive together with the retry button, so neither a second fetch nor a reopening can be
  // started from this panel.
  if (wifiBusy) {
    auto* spin = Gtk::make_managed<Gtk::Spinner>();
    spin->set_size_request(16, 16);
    spin->start();
    wifi_.set_image(*spin);
  } else {
    wifi_.set_image_from_icon_name("network-wireless-symbolic", Gtk::ICON_SIZE_BUTTON);
  }
  wifi_.set_visible(offerWifi);
  wifi_.set_sensitive(!wifiBusy);
  widgets::setAccessible(wifi_, std::string(m.syncOverWifiNow()), ATK_ROLE_PUSH_BUTTON);
  retry_.set_label(std::string(retry));
  retry_.set_visible(kind != K::downloading);
  retry_.set_sensitive(!wifiBusy);
  widgets::setAccessible(retry_, std::string(retry), ATK_ROLE_PUSH_BUTTON);
}

// ---- the view the transport coupling moves: the shown scroller

class SheetViewer::Viewport : public SheetViewport {
 public:
  explicit Viewport(SheetViewer& v) : v_(v) {}
  ~Viewport() override {
    if (tick_) v_.remove_tick_callback(tick_);
  }
  // While the spinner or the panel is showing, this still answers with the pages' scroller, so the
  // adjustment can be read at any time. Whether its numbers mean anything is for laidOut() to say.
  Gtk::ScrolledWindow& scroller() const {
    return v_.get_visible_child_name() == "image" ? v_.imageScroller_ : v_.pagesScroller_;
  }
  Glib::RefPtr<Gtk::Adjustment> adjustment() const { return scroller().get_vadjustment(); }
  // The page size is 0 until the scroller has been allocated. Progress computed from it then would
  // be meaningless, so callers check this before they turn offsets into a share of the sheet.
  bool laidOut() const override {
    const auto name = v_.get_visible_child_name();
    return (name == "pages" || name == "image") && scroller().get_realized() && adjustment()->get_page_size() > 0;
  }
  double offset() const override { return adjustment()->get_value(); }
  double maxExtent() const override { return std::max(0.0, adjustment()->get_upper() - adjustment()->get_page_size()); }
  double viewportHeight() const override { return adjustment()->get_page_size(); }
  std::pair<double, double> viewSize() const override {
    return {static_cast<double>(scroller().get_allocated_width()), static_cast<double>(scroller().get_allocated_height())};
  }
  // GTK emits value_changed from inside set_value, so setting_ is still true when the adjustment's
  // handler runs. That is how the handler tells a move made by the timing code from one made by
  // the user's hand; an assignment outside these two lines would be lost on it.
  void setOffset(double offset) override {
    setting_ = true;
    adjustment()->set_value(std::clamp(offset, 0.0, maxExtent()));
    setting_ = false;
  }
  // Uses the same layout call, width and zoom as drawPages(), so the blocks match the pages as
  // laid out on the screen. A picture sheet has no page blocks and gives an empty list.
  std::vector<editor::PageBlock> pageBlocks() const override {
    std::vector<editor::PageBlock> out;
    if (v_.get_visible_child_name() != "pages") return out;
    std::vector<std::pair<int, int>> sizes;
    for (const auto& p : v_.pages_) sizes.emplace_back(p.width, p.height);
    for (const auto& box : layoutSheetPages(sizes, v_.layoutWidth_, v_.zoom_)) out.push_back({box.top, box.top + box.height});
    return out;
  }
  void showPaging(bool, double, double, double) override {}
  // A request to stop is not acted on here: the running callback asks wantsFrames() after each
  // frame and ends itself. A repeated request to start is ignored while tick_ is set, so there is
  // at most one callback and frame() is not run twice in a frame.
  void wantFrames(bool on) override {
    if (!on || tick_) return;
    tick_ = v_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      v_.timing_->frame();
      const bool more = v_.timing_->wantsFrames();
      // Returning false makes GTK drop the callback. The id has to be cleared with it, or the next
      // wantFrames(true) would believe frames are still coming and the destructor would remove an
      // id that no longer exists.
      if (!more) tick_ = 0;
      return more;
    });
  }
  bool setting() const { return setting_; }

 private:
  SheetViewer& v_;
  guint tick_ = 0;
  bool setting_ = false;
};

// ---- SheetViewer

SheetViewerLinks cloudSheetViewerLinks(core::Container& services) {
  // The lambdas keep a reference to the container, so it has to outlive the links and every viewer
  // that holds them.
  SheetViewerLinks links;
  links.canFetchAttachments = [&services] { return cloud::cloudAttachmentsAvailable(services); };
  links.downloadAttachment = [&services](std::string songId) {
    return services.get<cloud::SheetAttachment>().readPointerRow(std::move(songId));
  };
  links.wifiFetchAvailable = [&services] { return services.get<core::WifiFileSync>().syncAvailable(); };
  links.fetchOverWifi = [&services]() -> core::Task<std::optional<std::string>> {
    auto& wifi = services.get<core::WifiFileSync>();
    // An empty result means there is no failure to show; a string is the text that the viewer puts
    // in its snack bar. With no sync function installed the fetch therefore ends quietly.
    if (!wifi.syncMissingFiles) co_return std::nullopt;
    co_return co_await wifi.syncMissingFiles();
  };
  return links;
}

// Builds the stack's children first, then the viewport, then the timing, and connects the scroll
// handlers last, since those use both. The connections go into watches_. Nothing is loaded here:
// the spinner stays until setSong() brings a song.
SheetViewer::SheetViewer(core::Container& services, SheetViewerLinks links)
    : services_(services), links_(std::move(links)) {
  set_name("sheet-viewer");
  set_hexpand(true);
  set_vexpand(true);
  // The spinner, the panel and the sheet change over one second.
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  set_transition_duration(1000);
  spinner_.set_size_request(32, 32);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  add(spinner_, "spinner");
  add(panel_, "unavailable");
  pagesArea_.set_hexpand(true);
  pagesArea_.signal_draw().connect(sigc::mem_fun(*this, &SheetViewer::drawPages));
  pagesColumn_.pack_start(pagesArea_, Gtk::PACK_SHRINK);
  notice_.set_no_show_all(true);
  notice_.set_margin_top(12);
  notice_.set_margin_bottom(12);
  pagesColumn_.pack_start(notice_, Gtk::PACK_SHRINK);
  pagesScroller_.add(pagesColumn_);
  pagesScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  add(pagesScroller_, "pages");
  imageArea_.signal_draw().connect(sigc::mem_fun(*this, &SheetViewer::drawImage));
  imageScroller_.add(imageArea_);
  imageScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  add(imageScroller_, "image");
  show_all_children();
  set_visible_child("spinner");
  spinner_.start();
  l10n::SongDetailsMessages m(*widgets::catalogOf(*this));
  widgets::setAccessible(pagesArea_, std::string(m.sheetPreview()), ATK_ROLE_DOCUMENT_FRAME);
  widgets::setAccessible(imageArea_, std::string(m.sheetPreview()), ATK_ROLE_IMAGE);

  // A retry is a full reopening: the reset drops what is left of the last attempt, and the
  // attachment is looked up from the start.
  panel_.onRetry = [this] {
    resetSheetViewer();
    lifetime_.spawn(openSheetAttachment(), "sheet open", "sheet_viewer");
  };
  panel_.onFetchOverWifi = [this] {
    if (wifiBusy_ || !links_.fetchOverWifi) return;
    // The viewer is passed as a parameter instead of being captured. The closure is a temporary
    // that is gone after this statement, while the coroutine goes on past its co_await; parameters
    // are kept in the coroutine's frame, captures are not.
    lifetime_.spawn(
        [](SheetViewer* self) -> core::Task<void> {
          self->wifiBusy_ = true;
          // Shows the same kind again just to let the panel pick up wifiBusy_, which turns the
          // button into its busy form.
          if (self->unavailable_) self->showUnavailable(*self->unavailable_);
          const auto failure = co_await self->links_.fetchOverWifi();
          self->wifiBusy_ = false;
          // The sheet is reopened whether or not the fetch reported a failure, since this sheet's
          // file may have arrived even so. The failure text comes last, after the reopened view
          // has settled.
          self->resetSheetViewer();
          co_await self->openSheetAttachment();
          if (failure) showLanSyncFailure(*self, *failure);
        }(this),
        "sheet wifi fetch", "sheet_viewer");
  };

  // Another device coming or going changes whether the Wi-Fi action is offered.
  watches_.push_back(core::Container::global().get<core::WifiFileSync>().changed.watch([this](int) {
    if (unavailable_ && get_visible_child_name() == "unavailable") panel_.show(*unavailable_, offersWifi(*unavailable_), wifiBusy_);
  }));

  // Ctrl or Meta with the wheel zooms the pages and does not scroll them.
  pagesScroller_.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::TOUCH_MASK);
  pagesArea_.add_events(Gdk::TOUCH_MASK);
  // Connected to run before the scroller's own handler (the final false). Returning true then
  // keeps the event from it, so a zoom step does not scroll as well; a wheel event without a
  // modifier returns false and scrolls as usual.
  watches_.push_back(pagesScroller_.signal_scroll_event().connect(
      [this](GdkEventScroll* e) {
        if (!(e->state & (GDK_CONTROL_MASK | GDK_META_MASK | GDK_SUPER_MASK))) return false;
        double dy = 0;
        if (e->direction == GDK_SCROLL_UP) dy = -1;
        else if (e->direction == GDK_SCROLL_DOWN) dy = 1;
        else if (e->direction == GDK_SCROLL_SMOOTH) dy = e->delta_y;
        wheelStep(dy);
        return true;
      },
      false));
  // Two fingers pinch the pages. The touches are observed for the whole window: the scroll view's
  // own drag gesture claims a moving touch before the pages would see it.
  watches_.push_back(widgets::observeWindowTouches([this](const GdkEventTouch& e) { onWindowTouch(e); }));

  auto& c = services_;
  // The timing object keeps a reference to the viewport, so the viewport is made first.
  viewport_ = std::make_unique<Viewport>(*this);
  TransportFollowEnvironment env;
  env.transport = &audio::playbackTransport();
  env.pages = &c.get<core::TheaterPageRequest>();
  env.advanceMode = [&c] { return c.get<settings::PreferencesNotifier>().state().theaterAdvanceMode; };
  env.theaterMode = [&c] { return c.get<core::TheaterMode>().state(); };
  // A viewer that is hidden, or that shows the spinner or the panel, does not count as shown for
  // the timing.
  env.shown = [this] { return get_mapped() && viewport_->laidOut(); };
  env.linkedAudio = [&container = c] {
    return container.has<audio::LinkedAudioPlayer>() ? container.get<audio::LinkedAudioPlayer>().state()
                                                     : audio::MediaPlaybackState{};
  };
  timing_ = std::make_unique<TransportFollow>(*viewport_, FollowedView::scoreSheet, std::move(env));
  advanceMode_ = c.get<settings::PreferencesNotifier>().state().theaterAdvanceMode;
  watches_.push_back(c.get<settings::PreferencesNotifier>().watch([this](const settings::AppPreferences& p) {
    // The watch fires for any preference. Comparing with the remembered mode lets through just the
    // changes of the advance mode, and the old value is needed for the call below.
    if (p.theaterAdvanceMode == advanceMode_) return;
    const auto previous = advanceMode_;
    advanceMode_ = p.theaterAdvanceMode;
    timing_->onAdvanceModeChanged(previous, advanceMode_);
  }));
  for (Gtk::ScrolledWindow* s : {&pagesScroller_, &imageScroller_}) {
    auto adjustment = s->get_vadjustment();
    // Both scrollers share these handlers. Above zoom 1 a scroll also brings pages into view that
    // may still be at the base resolution, so a sharper raster is scheduled; the timing is then
    // told whether the code or the user moved the view.
    watches_.push_back(adjustment->signal_value_changed().connect([this] {
      if (zoom_ > 1 && get_mapped()) scheduleRasterRefine();
      if (viewport_->setting()) timing_->onSheetScroll();
      else timing_->onUserScroll();
    }));
    // The page steps follow the view's size and the sheet's length.
    watches_.push_back(adjustment->signal_changed().connect([this] { timing_->publishSheetPagePosition(); }));
    // Press and release are observed ahead of the scroller and passed on by returning false, so
    // dragging still works while the timing knows that the pointer is held.
    watches_.push_back(s->signal_button_press_event().connect(
        [this](GdkEventButton*) {
          timing_->onPointerDown();
          return false;
        },
        false));
    watches_.push_back(s->signal_button_release_event().connect(
        [this](GdkEventButton*) {
          timing_->onPointerUp();
          return false;
        },
        false));
  }
  // The relayout sets new size requests, and GTK does not take those up reliably in the middle of
  // an allocation, so it waits for idle. Changes of less than half a pixel are ignored, which
  // keeps an allocation that leaves the width alone from causing another relayout.
  watches_.push_back(pagesScroller_.signal_size_allocate().connect([this](Gtk::Allocation& a) {
    if (std::abs(a.get_width() - layoutWidth_) < 0.5) return;
    layoutWidth_ = a.get_width();
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<int>(alive_)] {
      // The viewer can be destroyed between the allocation and the idle call. The weak pointer to
      // alive_ then fails to lock and this is not touched.
      if (alive.lock()) relayoutPages();
    });
  }));
}

SheetViewer::~SheetViewer() {
  // The timer's callback and the timing's environment both use this viewer, and the timing also
  // refers to the viewport, so these two are ended before the members are destroyed.
  refineTimer_.cancel();
  timing_.reset();
}

// song_ is replaced even when the id is the same, so a later retry reads the current attachment
// data. The sheet on the screen is reloaded on a change of id; no song at all leaves the spinner.
void SheetViewer::setSong(const std::optional<library::Song>& song) {
  song_ = song;
  const std::optional<std::string> id = song ? std::optional<std::string>(song->id) : std::nullopt;
  if (id == songId_) return;
  songId_ = id;
  resetSheetViewer();
  if (id) lifetime_.spawn(openSheetAttachment(), "sheet open", "sheet_viewer");
}

// Returns the viewer to its state before any sheet: zoom 1, top of the view, spinner shown.
// refining_ is left alone on purpose, because a raster pass still on the worker clears it itself
// when it comes back.
void SheetViewer::resetSheetViewer() {
  timing_->reset();
  refineTimer_.cancel();
  refinePending_ = false;
  // The new number makes late results recognisable. Idle callbacks and raster passes that
  // remembered the old one compare it with generation_ and drop their work instead of applying it
  // to the next sheet.
  ++generation_;
  pages_.clear();
  dpis_.clear();
  truncated_ = false;
  pdfFile_.reset();
  imageFile_.reset();
  imageSize_.reset();
  imagePixbuf_.reset();
  clearCache();
  zoom_ = 1.0;
  pinch_ = PinchTracker{};
  pagesScroller_.set_kinetic_scrolling(true);
  unavailable_.reset();
  notice_.hide();
  pagesScroller_.get_vadjustment()->set_value(0);
  imageScroller_.get_vadjustment()->set_value(0);
  set_visible_child("spinner");
}

// fetchOverWifi may be empty, which hides the button. wifiFetchAvailable is called without such a
// check and has to be set by whoever builds the links.
bool SheetViewer::offersWifi(SheetUnavailableKind kind) const {
  const bool wifiKind = kind == SheetUnavailableKind::fileNotOnDevice || kind == SheetUnavailableKind::downloadFailed;
  return wifiKind && links_.wifiFetchAvailable() && links_.fetchOverWifi;
}

// The kind is remembered so that the panel can be shown again in place when Wi-Fi availability or
// the busy state changes.
void SheetViewer::showUnavailable(SheetUnavailableKind kind) {
  unavailable_ = kind;
  panel_.show(kind, offersWifi(kind), wifiBusy_);
  set_visible_child("unavailable");
}

void SheetViewer::markSheetUnreadable(const std::string& step, std::exception_ptr error) {
  logUserVisible("sheet_viewer", step + ": unreadable", error);
  showUnavailable(SheetUnavailableKind::fileUnreadable);
}

// Goes from the song's stored pointer to a local file, downloading it if need be, and hands the
// file to the PDF or the picture path. Each way out without a file leaves the panel showing the
// reason, except when there is no song, where the view stays as it is.
core::Task<void> SheetViewer::openSheetAttachment() {
  unavailable_.reset();
  if (!song_) co_return;
  const auto pointer = cloud::SheetAttachment::parsePointer(song_->attachmentJson);
  if (!pointer) {
    showUnavailable(SheetUnavailableKind::missingMetadata);
    co_return;
  }
  std::optional<std::filesystem::path> file;
  try {
    // A lookup that throws is treated like a file that is not there, so the opening can still go
    // on to a download.
    file = cloud::SheetAttachment::localFile(*pointer);
  } catch (...) {
    core::ignoreFailure("sheet_viewer", "sheet file lookup");
  }
  bool downloadedOnce = false;
  while (!file) {
    // The first argument says that no local file was found, which is what brought us into the
    // loop. Any answer but download, or links without a download function, ends with the panel for
    // a file not on this device.
    const auto decision = decideSheetLoad(false, pointer->remote.has_value(), links_.canFetchAttachments());
    if (decision != SheetLoadDecision::download || !links_.downloadAttachment) {
      showUnavailable(SheetUnavailableKind::fileNotOnDevice);
      co_return;
    }
    showUnavailable(SheetUnavailableKind::downloading);
    const auto outcome = co_await links_.downloadAttachment(song_->id);
    switch (presentationAfterDownload(outcome, downloadedOnce)) {
      case SheetDownloadPresentation::render:
        downloadedOnce = true;
        file = cloud::SheetAttachment::localFile(*pointer);
        break;
      case SheetDownloadPresentation::notOnDevice: showUnavailable(SheetUnavailableKind::fileNotOnDevice); co_return;
      // The user sees the general text for a failed download; the detail gathered here goes into
      // the report. Failing to read the stored reason must not hide the download's own failure, so
      // that error is swallowed and the outcome's name is used.
      case SheetDownloadPresentation::transportFailure: {
        // The stored reason of the failure, else the outcome's name.
        std::string detail(attachmentDownloadOutcomeName(outcome));
        try {
          auto& container = services_;
          if (container.has<database::LibraryDatabase>()) {
            const auto row =
                co_await library::readAttachmentDownloadState(container.get<database::LibraryDatabase>(), song_->id);
            if (row && row->lastError && !row->lastError->empty()) detail = *row->lastError;
          }
        } catch (...) {
          core::ignoreFailure("sheet_viewer", "download state read");
        }
        if (!get_mapped()) co_return;
        logUserVisible("sheet_viewer", "download failed", std::make_exception_ptr(std::runtime_error(detail)));
        showUnavailable(SheetUnavailableKind::downloadFailed);
        co_return;
      }
    }
    if (!file && downloadedOnce) {
      // A download that says it fetched the file but left none is not tried again in this opening.
      showUnavailable(SheetUnavailableKind::fileNotOnDevice);
      co_return;
    }
  }
  if (pointer->isPdf()) co_await renderSheetPages(*file);
  else co_await openImage(*file);
}

core::Task<void> SheetViewer::openImage(std::filesystem::path file) {
  std::exception_ptr failure;
  try {
    // Only the header is read for the size; the picture is decoded at the drawn width.
    auto size = co_await core::onWorker([file]() -> std::pair<int, int> {
      int w = 0, h = 0;
      if (!gdk_pixbuf_get_file_info(file.c_str(), &w, &h) || w <= 0 || h <= 0)
        throw std::runtime_error("not an image the decoder reads");
      return {w, h};
    });
    // The size is stored before the view is switched, because relayoutPages() needs it to give the
    // picture its height.
    imageFile_ = file;
    imageSize_ = size;
    showSheetView("image");
  } catch (...) {
    failure = std::current_exception();
  }
  // Failures are handled after the catch block, with the exception held in a variable, so the
  // handler is left before the report and the panel are dealt with.
  if (failure) markSheetUnreadable("image_open", failure);
}

// Rasterizes on a worker at the base resolution, then fills pages_ and dpis_ on return. Sharper
// pages come later from refineSheetRaster(), which needs pdfFile_ to read the document again.
core::Task<void> SheetViewer::renderSheetPages(std::filesystem::path file) {
  std::exception_ptr failure;
  const int generation = generation_;
  try {
    auto pages = co_await core::onWorker([file] {
      // One page more than the cap is asked for, just to learn whether the document goes on. A
      // document of exactly the cap gives no extra page and no notice; a longer one gives cap + 1,
      // which sets truncated_, and the surplus page is dropped below.
      return rasterizePdfPages(readSheetBytes(file), kSheetPageCap + 1, kSheetBaseDpi);
    });
    // Another song may have been set while the worker was busy. Its reset raised the number, and
    // these pages belong to the sheet before it.
    if (generation != generation_) co_return;
    if (pages.empty()) throw std::runtime_error("no pages rendered");
    truncated_ = static_cast<int>(pages.size()) > kSheetPageCap;
    if (truncated_) pages.resize(kSheetPageCap);
    pages_ = std::move(pages);
    // dpis_ runs parallel to pages_, one entry for each page. The refine pass gives up if the two
    // lengths ever differ.
    dpis_.assign(pages_.size(), kSheetBaseDpi);
    pdfFile_ = file;
    zoom_ = 1.0;
    unavailable_.reset();
    l10n::PrintShareMessages m(*widgets::catalogOf(*this));
    notice_.set_text(m.pdfFirstPagesOnly(kSheetPageCap));
    notice_.set_visible(truncated_);
    showSheetView("pages");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) markSheetUnreadable("pdf_raster", failure);
}

void SheetViewer::showSheetView(const std::string& name) {
  try {
    if (name == "pages") {
      // The pages are laid out once the viewer has its width: at most the window's.
      std::vector<std::pair<int, int>> sizes;
      for (const auto& p : pages_) sizes.emplace_back(p.width, p.height);
      const auto* window = get_toplevel();
      // The final 1.0 keeps the width positive when nothing has been allocated yet.
      const double width = std::max({layoutWidth_, static_cast<double>(get_allocated_width()),
                                     window ? static_cast<double>(window->get_allocated_width()) : 0.0, 1.0});
      if (!sheetLayoutFits(sizes, width)) throw std::range_error("the pages are too tall to be drawn");
    }
    set_visible_child(name);
    // The child is made visible first, so that the viewport's scroller() already names the new
    // view when the page position is published.
    relayoutPages();
    publishPagePositionAfterLayout();
  } catch (...) {
    // A view that cannot be built: the spinner now, the report after the frame.
    set_visible_child("spinner");
    Glib::signal_idle().connect_once(
        [this, error = std::current_exception(), generation = generation_, alive = std::weak_ptr<int>(alive_)] {
          if (alive.lock() && generation == generation_) markSheetUnreadable("viewer_build", error);
        });
  }
}

void SheetViewer::publishPagePositionAfterLayout() {
  // After the frame that lays the sheet out: its extent is known then.
  Glib::signal_idle().connect_once([this, generation = generation_, alive = std::weak_ptr<int>(alive_)] {
    if (alive.lock() && generation == generation_) timing_->publishSheetPagePosition();
  });
}

// Turns the page sizes, width and zoom into size requests; the scrollers take their extents from
// those at the next layout, not within this call. With a width of 800 and zoom 1.5 the page area
// asks for 1200 pixels across.
void SheetViewer::relayoutPages() {
  const double width = pagesScroller_.get_allocated_width();
  // GTK reports a width of 1 before the first allocation. Taking that over would lay the sheet out
  // one pixel wide, so the last real width is kept.
  if (width > 1) layoutWidth_ = width;
  if (!pages_.empty()) {
    std::vector<std::pair<int, int>> sizes;
    for (const auto& p : pages_) sizes.emplace_back(p.width, p.height);
    const auto boxes = layoutSheetPages(sizes, layoutWidth_, zoom_);
    const double total = boxes.empty() ? 0 : boxes.back().top + boxes.back().height;
    pagesScroller_.set_policy(zoom_ > 1 && !pinch_.pinching() ? Gtk::POLICY_AUTOMATIC : Gtk::POLICY_NEVER,
                              pinch_.pinching() ? Gtk::POLICY_EXTERNAL : Gtk::POLICY_AUTOMATIC);
    pagesArea_.set_size_request(static_cast<int>(std::lround(layoutWidth_ * zoom_)), static_cast<int>(std::lround(total)));
  }
  if (imageSize_ && imageScroller_.get_allocated_width() > 1) {
    const double w = imageScroller_.get_allocated_width();
    // The height follows from the width by the picture's proportions: a 1000 by 1400 picture in a
    // view 800 wide asks for 1120. The width of -1 leaves that side to the scroller.
    imageArea_.set_size_request(-1, static_cast<int>(std::lround(w * imageSize_->second / imageSize_->first)));
  }
  pagesArea_.queue_draw();
  imageArea_.queue_draw();
}

void SheetViewer::clearCache() {
  cache_.clear();
  cacheBytes_ = 0;
}

// A small least-recently-used cache, keyed by page and decoded width, with the oldest entry in
// front. A hit moves to the back; a miss decodes the PNG at the asked width. An empty result means
// that the page could not be decoded, and drawPages() then leaves just the blank sheet.
Glib::RefPtr<Gdk::Pixbuf> SheetViewer::decodedPage(int index, int width) {
  const std::pair<int, int> key{index, width};
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == key) {
      cache_.splice(cache_.end(), cache_, it);
      return cache_.back().second;
    }
  }
  const auto& page = pages_[static_cast<std::size_t>(index)];
  Glib::RefPtr<Gdk::Pixbuf> pixbuf;
  try {
    auto loader = Gdk::PixbufLoader::create("png");
    // Keeps the page's proportions: a 1000 by 1414 raster decoded at width 500 becomes 707 high.
    // The lower bounds guard against a zero divisor and a zero height.
    const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * page.height / std::max(1, page.width))));
    loader->set_size(width, height);
    loader->write(reinterpret_cast<const guint8*>(page.png.data()), page.png.size());
    loader->close();
    pixbuf = loader->get_pixbuf();
  } catch (const Glib::Error&) {
    core::ignoreFailure("sheet_viewer", "page decode");
    return {};
  }
  if (!pixbuf) return {};
  const std::size_t bytes = static_cast<std::size_t>(pixbuf->get_rowstride()) * pixbuf->get_height();
  cache_.emplace_back(key, pixbuf);
  cacheBytes_ += bytes;
  // The entry just added is at the back and is never evicted, even when it alone exceeds the
  // budget; otherwise a very large page would be decoded again at every draw. The bytes are worked
  // out as they were when added, so the running total stays exact.
  while (cacheBytes_ > kSheetDecodeCacheBytes && cache_.size() > 1) {
    const auto& front = cache_.front().second;
    cacheBytes_ -= static_cast<std::size_t>(front->get_rowstride()) * front->get_height();
    cache_.pop_front();
  }
  return pixbuf;
}

bool SheetViewer::drawPages(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (pages_.empty()) return true;
  std::vector<std::pair<int, int>> sizes;
  for (const auto& p : pages_) sizes.emplace_back(p.width, p.height);
  const auto boxes = layoutSheetPages(sizes, layoutWidth_, zoom_);
  double clipX1 = 0, clipY1 = 0, clipX2 = 0, clipY2 = 0;
  cr->get_clip_extents(clipX1, clipY1, clipX2, clipY2);
  const double dpr = get_scale_factor();
  cr->save();
  if (pinch_.pinching()) {
    // During a pinch only a transformation is applied; the pages are laid out when it ends.
    const double s = pinch_.liveZoom() / pinch_.baseZoom();
    const auto f = pinch_.focus();
    // Moves the focus to the origin, scales, and moves it back, so the point between the fingers
    // stays put. With a base zoom of 1 and a live zoom of 1.5, a point 100 pixels from the focus
    // is drawn 150 pixels from it.
    cr->translate(f.x, f.y);
    cr->scale(s, s);
    cr->translate(-f.x, -f.y);
  }
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const auto& box = boxes[i];
    // The clip was read before the pinch transformation, so it cannot be compared with the boxes
    // during a pinch; every page is drawn then. Otherwise pages wholly above or below the clip are
    // skipped without being decoded.
    if (!pinch_.pinching() && (box.top > clipY2 || box.top + box.height < clipY1)) continue;
    // The page's look: a near-white sheet with a soft shadow down and to the right.
    for (int blur = 4; blur >= 1; blur -= 1) {
      // Four translucent rectangles reach 4, 3.5, 3 and 2.5 pixels past the right and bottom edges
      // and none past the left or top. Where all four overlap, the alpha of 0.1125 each adds up to
      // about 0.38, fading outwards.
      cr->rectangle(2 - blur / 2.0, box.top + 2 - blur / 2.0, box.width + blur, box.height + blur);
      cr->set_source_rgba(0, 0, 0, 0.45 / 4);
      cr->fill();
    }
    cr->rectangle(0, box.top, box.width, box.height);
    cr->set_source_rgb(0.98, 0.98, 0.98);
    cr->fill();
    const int width = sheetDecodeWidth(box.width, dpr, pages_[i].width);
    auto pixbuf = decodedPage(static_cast<int>(i), width);
    if (!pixbuf) continue;
    cr->save();
    cr->translate(0, box.top);
    // The pixbuf is measured in decoded pixels and the box in layout units, so this fits the one
    // to the other whatever width was decoded.
    cr->scale(box.width / pixbuf->get_width(), box.height / pixbuf->get_height());
    Gdk::Cairo::set_source_pixbuf(cr, pixbuf, 0, 0);
    auto pattern = cr->get_source();
    cairo_pattern_set_filter(pattern->cobj(), CAIRO_FILTER_GOOD);
    cr->paint();
    cr->restore();
  }
  cr->restore();
  return true;
}

bool SheetViewer::drawImage(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!imageFile_ || !imageSize_) return true;
  // Counted in device pixels, so the picture is sharp on a scaled display. It is never decoded
  // wider than it is: an area 800 wide at scale 2 wants 1600, but a picture 1200 wide is decoded
  // at 1200 and drawn at a scale of 800 / 1200.
  const int width = std::max(1, imageArea_.get_allocated_width()) * get_scale_factor();
  if (!imagePixbuf_ || imagePixbuf_->get_width() != std::min(width, imageSize_->first)) {
    try {
      imagePixbuf_ = Gdk::Pixbuf::create_from_file(imageFile_->string(), std::min(width, imageSize_->first), -1, true);
    } catch (const Glib::Error&) {
      imagePixbuf_.reset();
      // The switch to the panel changes the stack's visible child, so it is put off until this
      // draw is over.
      Glib::signal_idle().connect_once([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock()) markSheetUnreadable("image_open", std::make_exception_ptr(std::runtime_error("decode failed")));
      });
      return true;
    }
  }
  const double w = imageArea_.get_allocated_width();
  cr->scale(w / imagePixbuf_->get_width(), w / imagePixbuf_->get_width());
  Gdk::Cairo::set_source_pixbuf(cr, imagePixbuf_, 0, 0);
  cr->paint();
  return true;
}

// Applies a zoom while keeping the place in the sheet. The place is taken as a share of the
// extent, since pixel offsets lose their meaning once the pages change height, and it is restored
// after the new layout. A request that changes nothing ends at once.
void SheetViewer::setSheetZoom(double z) {
  const auto next = clampedZoomChange(zoom_, z);
  if (!next) return;
  // The vertical progress before the change.
  std::optional<double> anchor;
  if (viewport_->laidOut()) {
    const double max = viewport_->maxExtent();
    // At 750 of a maximum extent of 1500 the anchor is 0.5. A sheet that fits has no extent to
    // measure by; while the song is not stopped, the transport's position takes its place, so
    // zooming in lands where the song is.
    if (max > 0) anchor = std::clamp(viewport_->offset() / max, 0.0, 1.0);
    else if (audio::playbackTransport().state().phase != audio::PlaybackPhase::stopped)
      anchor = audio::playbackTransport().state().position;
  }
  const double oldZoom = zoom_;
  const double hOffset = pagesScroller_.get_hadjustment()->get_value();
  zoom_ = *next;
  relayoutPages();
  const int generation = generation_;
  // relayoutPages() has only asked for new sizes; the adjustments still hold the old extents here.
  // Setting the offsets now would clamp them to the old range.
  Glib::signal_idle().connect_once([this, anchor, oldZoom, hOffset, generation, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.lock() || generation != generation_) return;
    if (!get_mapped()) return;
    if (anchor) timing_->jumpToZoomAnchor(*anchor);
    auto h = pagesScroller_.get_hadjustment();
    h->set_value(horizontalAnchorOffset(hOffset, layoutWidth_, oldZoom, zoom_, h->get_upper() - h->get_page_size()));
    // The restored offset can differ a little from the song's position, so a playing transport is
    // given the view's place to go on from.
    if (audio::playbackTransport().state().phase == audio::PlaybackPhase::playing) {
      timing_->publishSheetPositionToTransport();
    }
    scheduleRasterRefine();
  });
}

void SheetViewer::wheelStep(double deltaY) {
  if (auto z = wheelZoom(zoom_, deltaY)) setSheetZoom(*z);
}

// Turns window-wide touch events into page coordinates and the kinds 0 (down), 1 (move) and 2 (up
// or cancelled) for touch(). Events of other windows are dropped by comparing the toplevels.
void SheetViewer::onWindowTouch(const GdkEventTouch& e) {
  auto* top = get_toplevel();
  if (!e.window || !top || !top->get_is_toplevel() || !top->get_window()) return;
  if (gdk_window_get_toplevel(e.window) != top->get_window()->gobj()) return;
  auto pages = pagesArea_.get_window();
  if (!pages) return;
  // In the pages' own coordinates.
  int ox = 0, oy = 0;
  pages->get_origin(ox, oy);
  const double x = e.x_root - ox, y = e.y_root - oy;
  const int id = static_cast<int>(reinterpret_cast<std::intptr_t>(e.sequence));
  // Moves and ends are passed on wherever they happen. A finger that went down on the pages and
  // left them must still be able to end its pinch.
  if (e.type != GDK_TOUCH_BEGIN) {
    touch(e.type == GDK_TOUCH_UPDATE ? 1 : 2, id, x, y);
    return;
  }
  // Only a touch that goes down over the shown pages counts.
  if (!get_mapped() || get_visible_child_name() != "pages") return;
  int left = 0, topY = 0, wx = 0, wy = 0;
  if (!pagesScroller_.translate_coordinates(*top, 0, 0, left, topY)) return;
  top->get_window()->get_origin(wx, wy);
  // Measured against the scroller, not the page area, which can be far taller than the part on
  // show and reach under other widgets.
  const double sx = e.x_root - wx - left, sy = e.y_root - wy - topY;
  if (sx < 0 || sy < 0 || sx >= pagesScroller_.get_allocated_width() || sy >= pagesScroller_.get_allocated_height()) return;
  touch(0, id, x, y);
}

void SheetViewer::touch(int kind, int id, double x, double y) {
  if (pages_.empty()) return;
  const bool wasPinching = pinch_.pinching();
  // Set when lifting a finger ends a pinch with a zoom to apply. Until then zoom_ and the layout
  // keep their values and just the drawing is scaled.
  std::optional<double> committed;
  if (kind == 0) pinch_.down(id, {x, y}, zoom_);
  else if (kind == 1) pinch_.move(id, {x, y});
  else committed = pinch_.up(id);
  if (pinch_.pinching() != wasPinching) {
    // The view does not scroll under a pinch (switching its touch scrolling off also drops the drag
    // it had started with the first finger).
    pagesScroller_.set_kinetic_scrolling(!pinch_.pinching());
  }
  if (committed) {
    // The relayout comes first because setSheetZoom() may return without one when the zoom is
    // unchanged, and the scroll policies have to be worked out again now that the pinch is over.
    relayoutPages();
    setSheetZoom(*committed);
  } else if (wasPinching && !pinch_.pinching()) {
    relayoutPages();
  } else if (pinch_.pinching()) {
    pagesArea_.queue_draw();
  }
}

void SheetViewer::scheduleRasterRefine() {
  // Picture sheets have no pages and no PDF file, so they stop here.
  if (pages_.empty() || !pdfFile_) return;
  refineTimer_.start(std::chrono::milliseconds(300), [this] {
    lifetime_.spawn(refineSheetRaster(), "sheet refine", "sheet_viewer");
  });
}

// Rasterizes the pages near the view again at a resolution that suits the zoom and swaps them in.
// Pages already at the target are left out, so calling it again without a change of zoom or place
// costs no worker run.
core::Task<void> SheetViewer::refineSheetRaster() {
  if (pages_.empty() || !pdfFile_ || pages_.size() != dpis_.size()) co_return;
  // One pass at a time. A request during a pass is remembered and scheduled when the pass ends, so
  // the latest zoom and position still get their turn.
  if (refining_) {
    refinePending_ = true;
    co_return;
  }
  const double target = refineDpiForZoom(zoom_);
  // The shown part as shares of the whole sheet: offset 500, viewport 500 and extent 1500 give a
  // total of 2000 and the range 0.25 to 0.5. Without a layout the range stays 0 to 1, the whole
  // sheet.
  double top = 0, bottom = 1;
  if (viewport_->laidOut()) {
    const double total = viewport_->maxExtent() + viewport_->viewportHeight();
    if (total > 0) {
      top = viewport_->offset() / total;
      bottom = (viewport_->offset() + viewport_->viewportHeight()) / total;
    }
  }
  std::vector<double> aspects;
  for (const auto& p : pages_) aspects.push_back(p.width == 0 ? 1.0 : static_cast<double>(p.height) / p.width);
  const auto needed = pagesBelowDpi(pagesNearView(aspects, bottom, top), dpis_, target);
  if (needed.empty()) co_return;
  refining_ = true;
  ++refinePasses_;
  const int generation = generation_;
  // Copied, because a reset during the worker's run clears pdfFile_.
  const auto file = *pdfFile_;
  try {
    auto images = co_await core::onWorker([file, needed, target] {
      return rasterizeSelectedPages(readSheetBytes(file), needed, target);
    });
    // The result is used just when the sheet is still the same one and there is an image for each
    // page asked for.
    if (generation == generation_ && !pages_.empty() && images.size() == needed.size()) {
      for (std::size_t j = 0; j < needed.size(); ++j) {
        const auto index = static_cast<std::size_t>(needed[j]);
        if (index >= pages_.size()) continue;
        pages_[index] = std::move(images[j]);
        // The asked dpi is recorded even when the page was capped, so the refine does not loop.
        dpis_[index] = target;
      }
      // The cache key holds the page and the width but not the resolution, so without this a
      // decode of the old, coarser raster could still be drawn.
      clearCache();
      pagesArea_.queue_draw();
    }
  } catch (...) {
    // The coarser pages stay on the screen. Their recorded dpi is unchanged, so a later scroll or
    // zoom tries them again.
    diagnostics::logWarning("sheet_viewer", "pdf_raster zoom refine failed", std::current_exception());
  }
  refining_ = false;
  if (refinePending_) {
    refinePending_ = false;
    scheduleRasterRefine();
  }
}

// Replaces a snack bar that is already up and stays for twelve seconds. The text is shown as
// given; without an overlay layer above the widget nothing appears.
void showLanSyncFailure(Gtk::Widget& context, const std::string& text) {
  auto* layer = widgets::OverlayLayer::of(context);
  if (!layer) return;
  layer->hideSnackBar();
  const l10n::WifiAudioMessages m(*widgets::catalogOf(context));
  layer->showSnackBar({text, std::chrono::seconds(12), std::string(m.wifiSyncNoticeDismiss()), [] {}}, {}, {16.0, 1.3});
}

}  // namespace qzv::song_view
