// The library status indicator.
#include "song_view/ui/library_status_indicator.h"

#include <variant>

#include "chords/voicing_providers.h"
#include "core/container.h"
#include "import_export/import_run.h"
#include "l10n/messages/help_fonts.h"
#include "l10n/messages/song_details.h"
#include "l10n/messages/song_settings.h"
#include "library/song_watchers.h"
#include "song_view/bottom_bar/playback_strip_rules.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "settings/ui/settings_parts.h"

namespace qzv::song_view {

namespace {

void icon(Gtk::Image& image, const char* name) {
  image.set_from_icon_name(name, Gtk::ICON_SIZE_MENU);
  image.set_pixel_size(13);
}

void small(Gtk::Label& label) {
  label.get_style_context()->add_class("qzv-muted");
  Pango::AttrList attrs;
  auto size = Pango::Attribute::create_attr_size_absolute(11 * PANGO_SCALE);
  attrs.insert(size);
  label.set_attributes(attrs);
}

std::int64_t countOf(const std::shared_ptr<database::WatchedQuery<std::int64_t>>& query) {
  const auto value = query ? query->current() : nullptr;
  return value ? *value : 0;  // loading or failed: 0
}

}  // namespace

LibraryStatusIndicator::LibraryStatusIndicator(core::Container& services)
    : imports_(services.get<import_export::SongImportController>()), library_(services.get<library::SongWatchers>()) {
  set_name("library-status-indicator");
  set_visible_window(false);
  spinner_.set_size_request(10, 10);
  icon(close_, "window-close-symbolic");
  close_.set_pixel_size(11);
  icon(songIcon_, "text-x-generic-symbolic");
  icon(chordIcon_, "audio-x-generic-symbolic");
  icon(fingeringIcon_, "view-grid-symbolic");
  for (auto* label : {&status_, &songs_, &chords_, &fingerings_}) small(*label);
  row_.pack_start(spinner_, false, false);
  row_.pack_start(status_, false, false, 3);
  row_.pack_start(close_, false, false, 2);
  row_.pack_start(songIcon_, false, false);
  row_.pack_start(songs_, false, false);
  row_.pack_start(chordIcon_, false, false, 4);
  row_.pack_start(chords_, false, false);
  row_.pack_start(fingeringIcon_, false, false, 4);
  row_.pack_start(fingerings_, false, false);
  add(row_);
  for (auto* w : row_.get_children()) w->set_no_show_all(true);
  add_events(Gdk::BUTTON_PRESS_MASK);
  signal_button_press_event().connect([this](GdkEventButton*) {
    tap();
    return false;
  });
  watches_.push_back(imports_.watch([this](const import_export::SongImportStatus&) { rebuild(); }));
  watches_.push_back(library_.libraryWithBandCopies().watch([this](const library::SongList&) { rebuild(); }));
  auto& chords = services.get<chords::ChordLiveQueries>();
  chordCount_ = chords.chordCount();
  fingeringCount_ = chords.fingeringCount();
  watches_.push_back(chordCount_->notifier().watch([this](const auto&) { rebuild(); }));
  watches_.push_back(fingeringCount_->notifier().watch([this](const auto&) { rebuild(); }));
  rebuild();
}

LibraryStatusIndicator::~LibraryStatusIndicator() {
}

void LibraryStatusIndicator::tap() {
  if (std::holds_alternative<import_export::ImportAwaitingChoices>(imports_.state())) imports_.cancelPendingImport();
}

std::string LibraryStatusIndicator::shownText() const {
  std::string out;
  for (const auto* label : {&status_, &songs_, &chords_, &fingerings_}) {
    if (!label->get_visible()) continue;
    if (!out.empty()) out += " ";
    out += label->get_text();
  }
  return out;
}

void LibraryStatusIndicator::rebuild() {
  const auto& catalog = *widgets::catalogOf(*this);
  const auto& state = imports_.state();
  const auto* busy = std::get_if<import_export::ImportBusy>(&state);
  const bool waiting = std::holds_alternative<import_export::ImportAwaitingChoices>(state);
  const bool counts = !busy && !waiting;
  spinner_.set_visible(!counts);
  if (counts) spinner_.stop();
  else spinner_.start();
  status_.set_visible(!counts);
  close_.set_visible(waiting);
  for (auto* w : std::initializer_list<Gtk::Widget*>{&songIcon_, &songs_, &chordIcon_, &chords_, &fingeringIcon_, &fingerings_})
    w->set_visible(counts);
  if (busy) {
    std::string text(l10n::HelpFontsMessages(catalog).importingProgress());
    if (const auto left = importFilesLeft(busy->total, busy->done)) text += " " + std::to_string(*left);
    status_.set_text(text);
    set_has_tooltip(false);
    widgets::setAccessible(*this, text, ATK_ROLE_LABEL);
    return;
  }
  const l10n::SongDetailsMessages details(catalog);
  if (waiting) {
    status_.set_text(std::string(details.waitingForYourChoice()));
    const std::string tip(details.cancelPendingImportTooltip());
    set_tooltip_text(tip);
    widgets::setAccessible(*this, tip, ATK_ROLE_PUSH_BUTTON);
    return;
  }
  std::int64_t songs = 0;
  if (const auto& list = library_.libraryWithBandCopies().state()) {
    for (const auto& song : *list)
      if (!song.archivedAt) ++songs;
  }
  const std::int64_t chords = countOf(chordCount_), fingerings = countOf(fingeringCount_);
  songs_.set_text(std::to_string(songs));
  chords_.set_text(std::to_string(chords));
  fingerings_.set_text(std::to_string(fingerings));
  const l10n::SongSettingsMessages m(catalog);
  const std::string tip = m.songCount(songs) + " · " + m.chordCount(chords) + " · " + m.fingeringCount(fingerings);
  set_tooltip_text(tip);
  widgets::setAccessible(*this, tip, ATK_ROLE_LABEL);
}

namespace {
class LibraryStatusIndicatorPart : public settings::SettingsStatusIndicator {
 public:
  explicit LibraryStatusIndicatorPart(core::Container& services) : services_(services) {}
  Gtk::Widget* makeIndicator() override { return Gtk::make_managed<LibraryStatusIndicator>(services_); }

 private:
  core::Container& services_;
};
}  // namespace

std::shared_ptr<settings::SettingsStatusIndicator> libraryStatusIndicatorPart(core::Container& services) {
  return std::make_shared<LibraryStatusIndicatorPart>(services);
}

}  // namespace qzv::song_view
