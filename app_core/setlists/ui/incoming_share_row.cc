// The row of one incoming share.
#include "setlists/ui/incoming_share_row.h"

#include "l10n/messages/band_start.h"
#include "l10n/messages/sharing.h"
#include "setlists/setlist_bundle.h"
#include "widgets/friendly_error.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::setlists {

IncomingShareRow::IncomingShareRow(IncomingShare share, IncomingShareLinks links)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      share_(std::move(share)),
      links_(std::move(links)),
      flow_(Gtk::ORIENTATION_HORIZONTAL, 8),
      info_(Gtk::ORIENTATION_HORIZONTAL, 8),
      texts_(Gtk::ORIENTATION_VERTICAL, 2),
      buttons_(Gtk::ORIENTATION_HORIZONTAL, 4) {
  const auto& catalog = *widgets::catalogOf(*this);
  const l10n::SharingMessages m(catalog);
  const auto summary = incomingShareSummary(share_);
  const std::string sender = l10n::BandStartMessages(catalog).fromSender(share_.senderName);
  icon_.set_from_icon_name(summary.setlist ? "view-list-symbolic" : "audio-x-generic-symbolic", Gtk::ICON_SIZE_MENU);
  icon_.set_pixel_size(18);
  title_.set_text(summary.title);
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.set_text(summary.setlist ? m.incomingSharesSongCount(summary.songCount) + " \u00B7 " + sender : sender);
  subtitle_.set_xalign(0);
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.get_style_context()->add_class("qzv-muted");
  texts_.pack_start(title_, Gtk::PACK_SHRINK);
  texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  info_.pack_start(icon_, Gtk::PACK_SHRINK);
  info_.pack_start(texts_, true, true);

  const std::string declineName(m.incomingSharesDecline());
  const std::string acceptName(m.incomingSharesAccept());
  decline_.set_label(declineName);
  decline_.set_relief(Gtk::RELIEF_NONE);
  widgets::setAccessible(decline_, declineName, ATK_ROLE_PUSH_BUTTON);
  acceptLabel_.set_text(acceptName);
  spinner_.set_size_request(16, 16);
  acceptFace_.add(acceptLabel_, "label");
  acceptFace_.add(spinner_, "busy");
  accept_.add(acceptFace_);
  accept_.get_style_context()->add_class("suggested-action");
  widgets::setAccessible(accept_, acceptName, ATK_ROLE_PUSH_BUTTON);
  decline_.signal_clicked().connect([this] { declineShare(); });
  accept_.signal_clicked().connect([this] { acceptShare(); });
  buttons_.pack_start(decline_, Gtk::PACK_SHRINK);
  buttons_.pack_start(accept_, Gtk::PACK_SHRINK);
  if (links_.moderationMenu) {
    ModerationSubject subject{"share", share_.senderId, senderDisplayName(share_.senderName, share_.senderEmail),
                              share_.id, share_.kind, incomingSharePreviewText(share_)};
    if (auto* menu = links_.moderationMenu(subject)) buttons_.pack_start(*menu, Gtk::PACK_SHRINK);
  }
  flow_.pack_start(info_, true, true);
  flow_.pack_start(buttons_, Gtk::PACK_SHRINK);
  pack_start(flow_, Gtk::PACK_SHRINK);
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  error_.get_style_context()->add_class("error");
  error_.set_no_show_all(true);
  pack_start(error_, Gtk::PACK_SHRINK);
  set_margin_start(8);
  set_margin_end(8);
  set_margin_top(4);
  set_margin_bottom(4);
  show_all_children();
}

IncomingShareRow::~IncomingShareRow() = default;

std::optional<std::string> IncomingShareRow::errorText() const {
  if (!error_.get_visible()) return std::nullopt;
  return error_.get_text().raw();
}

void IncomingShareRow::layOutFor(int width) {
  const bool one = incomingShareRowOnOneLine(width);
  if (one == oneLine()) return;
  flow_.set_orientation(one ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL);
  buttons_.set_halign(one ? Gtk::ALIGN_FILL : Gtk::ALIGN_END);
}

void IncomingShareRow::on_size_allocate(Gtk::Allocation& allocation) {
  layOutFor(allocation.get_width());
  Gtk::Box::on_size_allocate(allocation);
}

void IncomingShareRow::setBusy(bool busy) {
  busy_ = busy;
  decline_.set_sensitive(!busy);
  accept_.set_sensitive(!busy);
  acceptFace_.set_visible_child(busy ? "busy" : "label");
  if (busy) {
    spinner_.start();
  } else {
    spinner_.stop();
  }
}

void IncomingShareRow::showError(std::optional<std::string> text) {
  error_.set_text(text.value_or(""));
  error_.set_visible(text.has_value());
}

void IncomingShareRow::acceptShare() {
  if (busy_ || !links_.receiveShare) return;
  setBusy(true);
  showError(std::nullopt);
  auto run = [](IncomingShareRow* self) -> core::Task<void> {
    try {
      // On success the row stays busy until the list reloads without it.
      if (!co_await self->links_.receiveShare(self->share_)) self->setBusy(false);
    } catch (const std::exception& e) {
      // The failure's own text, as a decline shows it: a file refused says why.
      self->setBusy(false);
      self->showError(std::string(e.what()));
    } catch (...) {
      self->setBusy(false);
      self->showError(std::string(l10n::SharingMessages(*widgets::catalogOf(*self)).incomingSharesAcceptFailed()));
    }
  };
  lifetime_.spawn(run(this), "accept a share", "share_receive");
}

void IncomingShareRow::declineShare() {
  if (busy_ || !links_.declineShare) return;
  setBusy(true);
  showError(std::nullopt);
  auto run = [](IncomingShareRow* self) -> core::Task<void> {
    try {
      co_await self->links_.declineShare(self->share_);
    } catch (const std::exception& e) {
      self->setBusy(false);
      self->showError(std::string(e.what()));
    } catch (...) {
      self->setBusy(false);
      self->showError(widgets::friendlyErrorText(*widgets::catalogOf(*self), std::current_exception()));
    }
  };
  lifetime_.spawn(run(this), "decline a share", "share_receive");
}

}  // namespace qzv::setlists
