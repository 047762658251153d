// The review of files that differ between devices.
#include "lan_sync/ui/lan_divergence_dialog.h"

#include "diagnostics/log.h"
#include "l10n/messages/common.h"
#include "l10n/messages/diagrams_notes.h"
#include "l10n/messages/wifi_logging.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/navigator.h"

namespace qzv::lan_sync::ui {

LanDivergenceDialog::LanDivergenceDialog(LanSync& lanSync) : lan_(lanSync) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::WifiLoggingMessages wifi(*catalog);
  const std::string title(wifi.divergedFilesReviewDifferences());
  set_title(title);
  set_modal(true);
  set_default_size(520, 420);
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
  error_.set_no_show_all(true);
  content->pack_start(error_, false, false);
  auto* close = add_button(std::string(l10n::CommonMessages(*catalog).closeAction()), Gtk::RESPONSE_CLOSE);
  widgets::setAccessible(*close, close->get_label(), ATK_ROLE_PUSH_BUTTON);
  signal_response().connect([this](int) { widgets::popRouteSafely(*this); });
  widgets::setAccessible(*this, title, ATK_ROLE_DIALOG);
  watches_.push_back(lan_.divergences.watch([this](const auto&) { render(); }));
  render();
  show_all_children();
}

LanDivergenceDialog::~LanDivergenceDialog() = default;

void LanDivergenceDialog::render() {
  for (auto* child : rows_.get_children()) {
    rows_.remove(*child);
    delete child;
  }
  const auto catalog = widgets::catalogOf(*this);
  const l10n::WifiLoggingMessages wifi(*catalog);
  const auto& list = lan_.divergences.state();
  if (list.empty()) {
    auto* none = new Gtk::Label(std::string(wifi.divergedFilesNothingToReview()));
    none->set_xalign(0);
    rows_.pack_start(*none, false, false);
    none->show();
    return;
  }
  for (const auto& d : list) {
    auto* row = new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto* name = Gtk::make_managed<Gtk::Label>();
    const std::string file = d.filename.value_or(d.songId);
    widgets::setBoldText(*name, file);
    name->set_xalign(0);
    name->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    auto* from = Gtk::make_managed<Gtk::Label>(lanPeerDisplayName(d.peerName) + " · " + formatMiB(d.peerSize));
    from->set_xalign(0);
    from->get_style_context()->add_class("qzv-muted");
    texts->pack_start(*name, false, false);
    texts->pack_start(*from, false, false);
    row->pack_start(*texts, true, true);
    auto* keep = Gtk::make_managed<Gtk::Button>(std::string(wifi.divergedFilesKeepMine()));
    auto* take = Gtk::make_managed<Gtk::Button>(std::string(wifi.divergedFilesTakeTheirs()));
    keep->set_valign(Gtk::ALIGN_CENTER);
    take->set_valign(Gtk::ALIGN_CENTER);
    widgets::setAccessible(*keep, keep->get_label() + ": " + file, ATK_ROLE_PUSH_BUTTON);
    widgets::setAccessible(*take, take->get_label() + ": " + file, ATK_ROLE_PUSH_BUTTON);
    keep->signal_clicked().connect([this, d] { resolve(d, false); });
    take->signal_clicked().connect([this, d] { resolve(d, true); });
    row->pack_start(*keep, false, false);
    row->pack_start(*take, false, false);
    widgets::setAccessible(*row, file, ATK_ROLE_LIST_ITEM);
    rows_.pack_start(*row, false, false);
    row->show_all();
  }
}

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
    error_.set_text(l10n::DiagramsNotesMessages(*widgets::catalogOf(*this)).wifiSyncCouldNotSave(1));
    error_.set_visible(true);
  }
}

core::Task<void> openLanDivergenceDialog(Gtk::Widget& context, LanSync& lanSync) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) navigator = widgets::Navigator::root();
  if (!navigator) co_return;
  auto& route = navigator->pushDialog(std::make_unique<LanDivergenceDialog>(lanSync));
  auto result = route.result();
  co_await std::move(result);
}

}  // namespace qzv::lan_sync::ui
