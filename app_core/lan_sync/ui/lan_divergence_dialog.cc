// The review of files that differ between devices.
#include "lan_sync/ui/lan_divergence_dialog.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/separator.h>

#include <cctype>
#include <filesystem>
#include <utility>

#include "diagnostics/log.h"
#include "l10n/messages/common.h"
#include "l10n/messages/diagrams_notes.h"
#include "l10n/messages/wifi_logging.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/navigator.h"

namespace qzv::lan_sync::ui {

// Lists every file whose content differs between this device and another, lets the user settle
// each one, and offers a banner that leads there. The dialog and the banner each watch
// `lanBlobDivergences` and redraw from its current state, so neither keeps a list of its own. A
// row only reports a choice as a bool; the dialog's `resolve` turns it into an accept or a decline
// on LanSync. `resolve` does not touch the rows: they change when the watched state changes. The
// banner starts the opening coroutine, which ends when the dialog's route has its result.
LanDivergenceDialog::LanDivergenceDialog(LanSync& lanSync) : lan_(lanSync) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::WifiLoggingMessages wifi(*catalog);
  const std::string title(wifi.divergedFilesReviewDifferences());
  set_title(title);
  set_modal(true);
  set_default_size(520, 480);
  set_name("lan-divergence-dialog");
  get_style_context()->add_class("qzv-dialog");
  auto* content = get_content_area();
  content->set_spacing(10);
  content->set_margin_start(16);
  content->set_margin_end(16);
  content->set_margin_top(12);
  hint_.set_text(std::string(wifi.divergedFilesHint()));
  hint_.set_xalign(0);
  hint_.set_line_wrap(true);
  content->pack_start(hint_, false, false);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(rows_);
  content->pack_start(scroller_, true, true);
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  error_.get_style_context()->add_class("error");
  // Keeps the label hidden through the `show_all_children` at the end of the constructor;
  // `resolve` shows it by an explicit `set_visible` once something failed.
  error_.set_no_show_all(true);
  content->pack_start(error_, false, false);
  auto* close = add_button(std::string(l10n::CommonMessages(*catalog).closeAction()), Gtk::RESPONSE_CLOSE);
  widgets::setAccessible(*close, close->get_label(), ATK_ROLE_PUSH_BUTTON);
  // The response id is ignored because the Close button, Escape and the window frame all mean the
  // same here: leave the route. Choices were already applied by the row buttons.
  signal_response().connect([this](int) { widgets::popRouteSafely(*this); });
  widgets::setAccessible(*this, title, ATK_ROLE_DIALOG);
  // Registered after `rows_` is in place, since the callback rebuilds it. The direct `render` that
  // follows fills the list from the present state, so the first content does not depend on the
  // watch firing at once.
  watches_.push_back(lan_.lanBlobDivergences.watch([this](const auto&) { render(); }));
  render();
  show_all_children();
}

LanDivergenceDialog::~LanDivergenceDialog() = default;

// Rebuilds the whole list on each call. The old children go first, otherwise a second call would
// append to them. Widgets made here start hidden and the constructor's `show_all_children` does
// not cover later calls, so each one is shown where it is packed.
void LanDivergenceDialog::render() {
  widgets::deleteChildren(rows_);
  const auto catalog = widgets::catalogOf(*this);
  const l10n::WifiLoggingMessages wifi(*catalog);
  const auto& list = lan_.lanBlobDivergences.state();
  if (list.empty()) {
    auto* none = new Gtk::Label(std::string(wifi.divergedFilesNothingToReview()));
    none->set_xalign(0);
    rows_.pack_start(*none, false, false);
    none->show();
    return;
  }
  bool first = true;
  for (const auto& d : list) {
    // `exchange` returns the old value and leaves false behind, so the first row gets no divider
    // and every later one gets it above itself: three divergences give two dividers.
    if (!std::exchange(first, false)) {
      auto* divider = new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL);
      divider->set_margin_top(12);
      divider->set_margin_bottom(12);
      rows_.pack_start(*divider, false, false);
      divider->show();
    }
    // The callback holds its own copy of `d`, because `list` is a reference into state that can
    // change while the row waits for a click.
    auto* row = new LanDivergenceRow(lan_, d, [this, d](bool takeTheirs) { resolve(d, takeTheirs); });
    rows_.pack_start(*row, false, false);
    row->show_all();
  }
}

// Only the text from the last dot on counts: "Cover.JPG" gives ".jpg" and is an image,
// "scan.png.pdf" gives ".pdf" and is not. A missing name or one without a dot is no image.
bool isImageFileName(const std::optional<std::string>& name) {
  if (!name) return false;
  const auto dot = name->rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name->substr(dot);
  // The cast to unsigned char is required: `tolower` is undefined for negative values, which bytes
  // of a UTF-8 name can be where char is signed.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* image : {".png", ".jpg", ".jpeg", ".webp", ".gif", ".bmp"}) {
    if (ext == image) return true;
  }
  return false;
}

// Reads the divergence once and subscribes to nothing, so a row shows the state at its creation; a
// newer state needs a new row, which the dialog's `render` makes.
LanDivergenceRow::LanDivergenceRow(LanSync& lanSync, const LanBlobDivergence& d, std::function<void(bool)> resolve)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::WifiLoggingMessages wifi(*catalog);
  const l10n::DiagramsNotesMessages notes(*catalog);
  // Falls back to the id when no title is found, and the same text later names the row and its
  // buttons for assistive tools.
  const std::string title = lanSync.songTitleForId(d.songId).value_or(d.songId);
  icon_.set_from_icon_name(d.kind == BlobKind::audio ? "audio-x-generic-symbolic" : "x-office-document-symbolic",
                           Gtk::ICON_SIZE_BUTTON);
  icon_.set_valign(Gtk::ALIGN_START);
  widgets::setBoldText(title_, title);
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  // Lets a long title without spaces break inside a word; beyond two lines it ends in an ellipsis.
  title_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  title_.set_lines(2);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  header_.pack_start(icon_, false, false);
  header_.pack_start(title_, true, true);
  pack_start(header_, false, false);

  // This device's file at its current size (none when it is gone), beside the other device's copy.
  const bool image = isImageFileName(d.filename);
  std::optional<std::int64_t> localSize;
  std::error_code error;
  // Both calls take the error code and so do not throw. The file can vanish between the check and
  // the size query, in which case `localSize` stays empty like that of a file already gone.
  if (!d.localPath.empty() && std::filesystem::is_regular_file(d.localPath, error)) {
    const auto bytes = std::filesystem::file_size(d.localPath, error);
    if (!error) localSize = static_cast<std::int64_t>(bytes);
  }
  std::optional<std::string> theirs;
  if (const auto path = lanSync.quarantinePathOf(d)) theirs = path->string();
  // An empty path becomes no path at all, while the path of a missing file is still passed, just
  // without a size. Both tiles share `image`, which comes from the file name and not from the
  // content. The tiles are managed by their container; `mine_` and `other_` only point to them.
  mine_ = Gtk::make_managed<widgets::FileVersionTile>(std::string(notes.conflictYourCopy()),
                                                      d.localPath.empty() ? std::nullopt : std::optional(d.localPath),
                                                      localSize, image);
  other_ = Gtk::make_managed<widgets::FileVersionTile>(notes.conflictCopyFromDevice(lanPeerDisplayName(d.peerName)), theirs,
                                                       d.peerSize, image);
  tiles_.set_homogeneous(true);
  tiles_.pack_start(*mine_, true, true);
  tiles_.pack_start(*other_, true, true);
  pack_start(tiles_, false, false);

  keep_.set_label(std::string(wifi.divergedFilesKeepMine()));
  keep_.set_relief(Gtk::RELIEF_NONE);
  take_.set_label(std::string(wifi.divergedFilesTakeTheirs()));
  take_.get_style_context()->add_class("suggested-action");
  // The visible labels repeat on every row, so the accessible name adds the song title to tell the
  // buttons apart.
  widgets::setAccessible(keep_, keep_.get_label() + ": " + title, ATK_ROLE_PUSH_BUTTON);
  widgets::setAccessible(take_, take_.get_label() + ": " + title, ATK_ROLE_PUSH_BUTTON);
  keep_.signal_clicked().connect([resolve] { resolve(false); });
  take_.signal_clicked().connect([resolve] { resolve(true); });
  actions_.set_halign(Gtk::ALIGN_END);
  actions_.pack_start(keep_, false, false);
  actions_.pack_start(take_, false, false);
  pack_start(actions_, false, false);
  widgets::setAccessible(*this, title, ATK_ROLE_LIST_ITEM);
}

// Runs synchronously from a row's click. A success clears the message of an earlier failure; a
// failure is logged and shown, and stops here instead of leaving the signal handler as an
// exception.
void LanDivergenceDialog::resolve(const LanBlobDivergence& divergence, bool takeTheirs) {
  try {
    if (takeTheirs) {
      lan_.acceptDivergence(divergence);
    } else {
      lan_.declineDivergence(divergence);
    }
    error_.set_visible(false);
  } catch (...) {
    diagnostics::logWarning("lan_sync", "divergence not resolved", std::current_exception());
    // The count is 1 because one call settles exactly one divergence.
    error_.set_text(l10n::DiagramsNotesMessages(*widgets::catalogOf(*this)).wifiSyncCouldNotSave(1));
    error_.set_visible(true);
  }
}

// Takes the nearest navigator, then the root one, and completes without showing anything when
// there is neither. The dialog is handed over to the navigator, and `route` is not used again
// after the wait.
core::Task<void> openLanDivergenceDialog(Gtk::Widget& context, LanSync& lanSync) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) navigator = widgets::Navigator::root();
  if (!navigator) co_return;
  auto& route = navigator->pushDialog(std::make_unique<LanDivergenceDialog>(lanSync));
  auto result = route.result();
  co_await std::move(result);
}

LanDivergenceBanner::LanDivergenceBanner(LanSync& lanSync) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), lan_(lanSync) {
  set_name("lan-divergence-banner");
  // Tinted with the selection colour, rounded.
  auto css = Gtk::CssProvider::create();
  // The selector matches the name set above, so the two must change together. The factor 0.12
  // keeps 88% of the background: channels of 200 and 100 mix to 188.
  css->load_from_data(
      "#lan-divergence-banner { background-color: mix(@theme_bg_color, @theme_selected_bg_color, 0.12);"
      " border-radius: 6px; padding: 4px 6px 4px 10px; }");
  get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  const l10n::WifiLoggingMessages wifi(*widgets::catalogOf(*this));
  icon_.set_from_icon_name("view-dual-symbolic", Gtk::ICON_SIZE_BUTTON);
  icon_.set_pixel_size(16);
  text_.set_xalign(0);
  text_.set_line_wrap(true);
  text_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  review_.set_label(std::string(wifi.divergedFilesReview()));
  review_.set_relief(Gtk::RELIEF_NONE);
  review_.set_valign(Gtk::ALIGN_CENTER);
  widgets::setAccessible(review_, std::string(wifi.divergedFilesReviewDifferences()), ATK_ROLE_PUSH_BUTTON);
  pack_start(icon_, false, false);
  pack_start(text_, true, true);
  pack_start(review_, false, false);
  review_.signal_clicked().connect([this] { lifetime_.spawn(openLanDivergenceDialog(*this, lan_), "wifi divergences", "lan_sync"); });
  show_all_children();
  // From here a parent's `show_all` skips the banner and everything in it, which is why the
  // children are shown just before. Visibility is then left to `render`.
  set_no_show_all(true);
  watches_.push_back(lan_.lanBlobDivergences.watch([this](const auto&) { render(); }));
  render();
}

LanDivergenceBanner::~LanDivergenceBanner() = default;

void LanDivergenceBanner::render() {
  const auto& list = lan_.lanBlobDivergences.state();
  set_visible(!list.empty());
  // The text of the last count stays in the label, unseen, until the list fills again.
  if (list.empty()) return;
  const std::string text = l10n::WifiLoggingMessages(*widgets::catalogOf(*this)).divergedFilesCount(static_cast<std::int64_t>(list.size()));
  text_.set_text(text);
  widgets::setAccessible(*this, text, ATK_ROLE_NOTIFICATION);
}

}  // namespace qzv::lan_sync::ui
