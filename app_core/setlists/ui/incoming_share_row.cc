// The row of one incoming share.
#include "setlists/ui/incoming_share_row.h"

#include <gdkmm/general.h>

#include <algorithm>
#include <map>
#include <set>

#include "l10n/messages/band_start.h"
#include "l10n/messages/sharing.h"
#include "setlists/setlist_bundle.h"
#include "widgets/friendly_error.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/drawn_face.h"
#include "widgets/ui/symbolic_icon.h"

namespace qzv::setlists {

namespace {

// The accepts that run, by share id, with the rows that show each. An accept belongs to no row: a
// reload of the list (its refresh, the account's token renewed, the program back in front)
// replaces the rows while the download and the import run, and the row made anew for the share
// shows it busy until it ends. Touched on the main thread only.
std::map<std::string, std::set<IncomingShareRow*>>& runningAccepts() {
  static auto* accepts = new std::map<std::string, std::set<IncomingShareRow*>>();
  return *accepts;
}

}  // namespace

// The kind's icon, 18 pixels, then the title over the muted second line, both cut with an ellipsis
// where the row is narrow: drawn as one widget, read by a screen reader as one text.
class IncomingShareFace : public widgets::DrawnFace {
 public:
  IncomingShareFace(std::string icon, std::string title, std::string subtitle)
      : icon_(std::move(icon)), title_(std::move(title)), subtitle_(std::move(subtitle)) {
    set_name("incomingShareSummary");
    widgets::setAccessible(*this, title_ + ", " + subtitle_, ATK_ROLE_LABEL);
  }
  const std::string& title() const { return title_; }
  const std::string& subtitle() const { return subtitle_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    const_cast<IncomingShareFace*>(this)->prepare();
    minimum = kIcon + kGap;
    natural = kIcon + kGap + std::max(titleWidth_, subtitleWidth_);
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    const_cast<IncomingShareFace*>(this)->prepare();
    minimum = natural = std::max(kIcon, titleHeight_ + kLineGap + subtitleHeight_);
  }
  void restyled() override {
    // Only a new font changes the size; a new colour is only drawn.
    const auto font = get_pango_context()->get_font_description().to_string();
    if (font == font_) return;
    font_ = font;
    titleLayout_.reset();
    subtitleLayout_.reset();
    queue_resize();
  }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    prepare();
    const int width = get_allocated_width();
    const int height = get_allocated_height();
    widgets::paintSymbolicIcon(*this, cr, icon_, kIcon, 0, (height - kIcon) / 2.0);
    // Cut to the room there is (laid out again only when that room changes).
    if (const int textWidth = std::max(1, width - kIcon - kGap); textWidth != laidOutWidth_) {
      laidOutWidth_ = textWidth;
      titleLayout_->set_width(textWidth * Pango::SCALE);
      subtitleLayout_->set_width(textWidth * Pango::SCALE);
    }
    const int th = titleHeight_;
    const double top = std::max(0, (height - (th + kLineGap + subtitleHeight_)) / 2);
    Gdk::Cairo::set_source_rgba(cr, textColour());
    cr->move_to(kIcon + kGap, top);
    titleLayout_->show_in_cairo_context(cr);
    Gdk::Cairo::set_source_rgba(cr, mutedColour());
    cr->move_to(kIcon + kGap, top + th + kLineGap);
    subtitleLayout_->show_in_cairo_context(cr);
    return false;
  }

 private:
  static constexpr int kIcon = 18, kGap = 8, kLineGap = 2;
  void prepare() {
    if (titleLayout_) return;
    titleLayout_ = create_pango_layout(title_);
    titleLayout_->set_ellipsize(Pango::ELLIPSIZE_END);
    titleLayout_->set_single_paragraph_mode(true);
    subtitleLayout_ = create_pango_layout(subtitle_);
    subtitleLayout_->set_ellipsize(Pango::ELLIPSIZE_END);
    subtitleLayout_->set_single_paragraph_mode(true);
    // Measured once, uncut.
    titleLayout_->get_pixel_size(titleWidth_, titleHeight_);
    subtitleLayout_->get_pixel_size(subtitleWidth_, subtitleHeight_);
    laidOutWidth_ = -1;
  }
  std::string icon_, title_, subtitle_;
  Glib::RefPtr<Pango::Layout> titleLayout_, subtitleLayout_;
  int titleWidth_ = 0, titleHeight_ = 0, subtitleWidth_ = 0, subtitleHeight_ = 0, laidOutWidth_ = -1;
  std::string font_;
};

IncomingShareRow::IncomingShareRow(IncomingShare share, IncomingShareLinks links)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      share_(std::move(share)),
      links_(std::move(links)),
      flow_(Gtk::ORIENTATION_HORIZONTAL, 8),
      buttons_(Gtk::ORIENTATION_HORIZONTAL, 4) {
  const auto& catalog = *widgets::catalogOf(*this);
  const l10n::SharingMessages m(catalog);
  const auto summary = incomingShareSummary(share_);
  const std::string sender = l10n::BandStartMessages(catalog).fromSender(share_.senderName);
  face_ = std::make_unique<IncomingShareFace>(
      summary.setlist ? "view-list-symbolic" : "audio-x-generic-symbolic", summary.title,
      summary.setlist ? m.incomingSharesSongCount(summary.songCount) + " \u00B7 " + sender : sender);

  const std::string declineName(m.incomingSharesDecline());
  const std::string acceptName(m.incomingSharesAccept());
  decline_.content().setText(declineName);
  decline_.set_relief(Gtk::RELIEF_NONE);
  widgets::setAccessible(decline_, declineName, ATK_ROLE_PUSH_BUTTON);
  accept_.content().setText(acceptName);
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
  flow_.pack_start(*face_, true, true);
  flow_.pack_start(buttons_, Gtk::PACK_SHRINK);
  pack_start(flow_, Gtk::PACK_SHRINK);
  set_margin_start(8);
  set_margin_end(8);
  set_margin_top(4);
  set_margin_bottom(4);
  show_all_children();
  if (auto running = runningAccepts().find(share_.id); running != runningAccepts().end()) {
    running->second.insert(this);
    setBusy(true);
  }
}

IncomingShareRow::~IncomingShareRow() {
  if (auto running = runningAccepts().find(share_.id); running != runningAccepts().end()) running->second.erase(this);
}

std::string IncomingShareRow::titleText() const { return face_->title(); }
std::string IncomingShareRow::subtitleText() const { return face_->subtitle(); }

std::optional<std::string> IncomingShareRow::errorText() const {
  if (!error_ || !error_->get_visible()) return std::nullopt;
  return error_->get_text().raw();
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
  // The spinner takes the text's place and the button keeps its width.
  if (busy && !accept_.get_child()) {
    if (!spinner_) {
      spinner_ = std::make_unique<Gtk::Spinner>();
      spinner_->set_size_request(16, 16);
    }
    accept_.set_size_request(accept_.get_allocated_width(), -1);
    accept_.content().setText("");
    accept_.add(*spinner_);
    spinner_->show();
    spinner_->start();
  } else if (!busy && spinner_ && accept_.get_child() == spinner_.get()) {
    spinner_->stop();
    accept_.remove();
    accept_.content().setText(std::string(l10n::SharingMessages(*widgets::catalogOf(*this)).incomingSharesAccept()));
    accept_.set_size_request(-1, -1);
  }
}

void IncomingShareRow::showError(std::optional<std::string> text) {
  if (!error_) {
    if (!text) return;
    error_ = std::make_unique<Gtk::Label>();
    error_->set_xalign(0);
    error_->set_line_wrap(true);
    error_->get_style_context()->add_class("error");
    pack_start(*error_, Gtk::PACK_SHRINK);
  }
  error_->set_text(text.value_or(""));
  error_->set_visible(text.has_value());
}

void IncomingShareRow::acceptShare() {
  if (busy_ || !links_.receiveShare || runningAccepts().contains(share_.id)) return;
  setBusy(true);
  showError(std::nullopt);
  runningAccepts()[share_.id].insert(this);
  // Run apart from the row (see runningAccepts); the rows showing the share when it ends are told.
  auto run = [](std::function<core::Task<bool>(IncomingShare)> receive, IncomingShare share,
                std::string fallbackError) -> core::Task<void> {
    bool done = false;
    std::optional<std::string> error;
    try {
      done = co_await receive(share);
    } catch (const std::exception& e) {
      error = std::string(e.what());  // the failure's own text, as a decline shows it: a file refused says why
    } catch (...) {
      error = std::move(fallbackError);
    }
    auto rows = std::move(runningAccepts()[share.id]);
    runningAccepts().erase(share.id);
    // On success the rows stay busy until the list reloads without the share.
    if (done && !error) co_return;
    for (IncomingShareRow* row : rows) {
      row->setBusy(false);
      if (error) row->showError(*error);
    }
  };
  core::spawn(run(links_.receiveShare, share_,
                  std::string(l10n::SharingMessages(*widgets::catalogOf(*this)).incomingSharesAcceptFailed())),
              "accept a share", "share_receive");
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
