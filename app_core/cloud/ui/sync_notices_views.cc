// The account page's sync direction note and withheld-rows banner.
#include "cloud/ui/sync_notices_views.h"

#include "core/color.h"
#include "core/container.h"
#include "l10n/messages/conflicts.h"
#include "l10n/messages/sync_notices.h"
#include "l10n/messages/sync_status.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/theme_service.h"

namespace qzv::cloud::ui {

namespace {

void smallText(Gtk::Label& label, const std::string& text, int points, const char* weight = nullptr) {
  std::string span = "<span size='" + std::to_string(points * 1024) + "'";
  if (weight) span += std::string(" weight='") + weight + "'";
  label.set_markup(span + ">" + Glib::Markup::escape_text(text) + "</span>");
  widgets::setAccessible(label, text, ATK_ROLE_LABEL);
}

// A text that wraps to its row's width. Its narrowest is some twenty characters: a label that may
// shrink to one character asks, at that width, for a height of one line per character, and a
// window sized from it grows taller than the screen.
void wrapped(Gtk::Label& label) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_width_chars(20);
}

template <class F>
void followSyncState(core::Container& c, core::Connections& watches, F render) {
  if (!c.has<cloud::SyncEngineState>()) {
    render(settings::SyncState{});
    return;
  }
  auto& state = c.get<cloud::SyncEngineState>().state;
  watches += state.watch([render](const settings::SyncState& s) { render(s); });
  render(state.state());
}

}  // namespace

int withheldRowsTotal(const std::map<std::string, std::pair<int, int>>& withheld) {
  int total = 0;
  for (const auto& [table, counts] : withheld) total += counts.first + counts.second;
  return total;
}

SyncDirectionNotice::SyncDirectionNotice(core::Container& services) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("syncDirectionNotice");
  set_halign(Gtk::ALIGN_FILL);
  set_no_show_all(true);
  icon_.set_valign(Gtk::ALIGN_START);
  icon_.set_margin_top(1);
  icon_.set_pixel_size(12);
  icon_.get_style_context()->add_class("qzv-muted");
  wrapped(text_);
  text_.get_style_context()->add_class("qzv-muted");
  row_.pack_start(icon_, Gtk::PACK_SHRINK);
  row_.pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  row_.set_margin_top(4);
  lockIcon_.set_from_icon_name("changes-prevent-symbolic", Gtk::ICON_SIZE_MENU);
  lockIcon_.set_pixel_size(12);
  lockIcon_.set_valign(Gtk::ALIGN_START);
  lockIcon_.get_style_context()->add_class("qzv-muted");
  wrapped(lockText_);
  lockText_.get_style_context()->add_class("qzv-muted");
  lockRow_.pack_start(lockIcon_, Gtk::PACK_SHRINK);
  lockRow_.pack_start(lockText_, Gtk::PACK_EXPAND_WIDGET);
  lockRow_.set_margin_top(2);
  pack_start(row_, Gtk::PACK_SHRINK);
  pack_start(lockRow_, Gtk::PACK_SHRINK);
  row_.show_all();
  lockRow_.show_all();
  lockRow_.set_no_show_all(true);
  icon_.set_no_show_all(true);
  followSyncState(services, watches_, [this](const settings::SyncState& s) { render(s); });
}

void SyncDirectionNotice::render(const settings::SyncState& state) {
  using settings::SyncDirection;
  const auto catalog = widgets::catalogOf(*this);
  const l10n::SyncStatusMessages status(*catalog);
  if (state.direction == SyncDirection::bidirectional) {
    hide();
    return;
  }
  if (state.direction == SyncDirection::receiveOnly && state.receiveOnlyEffect == settings::ReceiveOnlyEffect::paused) {
    icon_.set_from_icon_name("dialog-information-symbolic", Gtk::ICON_SIZE_MENU);
    icon_.set_pixel_size(12);
    icon_.show();
    smallText(text_, std::string(l10n::ConflictsMessages(*catalog).receiveOnlyPaused()), 11);
    lockRow_.hide();
    show();
    return;
  }
  icon_.hide();
  const bool receiveOnly = state.direction == SyncDirection::receiveOnly;
  smallText(text_,
            std::string(receiveOnly ? status.syncDirectionReceiveOnlyDescription()
                                    : status.syncDirectionSendOnlyDescription()),
            11);
  if (receiveOnly)
    smallText(lockText_, receiveOnlyLockMessage(ReceiveOnlyLock::syncedPrefs, *catalog), 11);
  lockRow_.set_visible(receiveOnly);
  show();
}

WithheldRowsBanner::WithheldRowsBanner(core::Container& services) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("withheldRowsBanner");
  set_no_show_all(true);
  card_.set_name("withheldRowsCard");
  card_.set_margin_top(8);
  card_.get_style_context()->add_provider(look_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  icon_.set_from_icon_name("changes-prevent-symbolic", Gtk::ICON_SIZE_MENU);
  icon_.set_pixel_size(14);
  icon_.set_valign(Gtk::ALIGN_START);
  icon_.get_style_context()->add_provider(look_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  wrapped(title_);
  wrapped(explanation_);
  explanation_.get_style_context()->add_class("qzv-muted");
  texts->pack_start(title_, Gtk::PACK_SHRINK);
  texts->pack_start(explanation_, Gtk::PACK_SHRINK);
  card_.pack_start(icon_, Gtk::PACK_SHRINK);
  card_.pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  pack_start(card_, Gtk::PACK_SHRINK);
  card_.show_all();
  restyle();
  watches_ += widgets::themeService().signalChanged().connect([this] { restyle(); });
  followSyncState(services, watches_,
                  [this](const settings::SyncState& s) { render(withheldRowsTotal(s.unreadableRows)); });
}

void WithheldRowsBanner::restyle() {
  const auto& scheme = widgets::themeOf(*this).scheme;
  look_->load_from_data("#withheldRowsCard { background-color: " +
                        core::cssColor(core::withAlpha(scheme.tertiaryContainer, 0.4)) + "; border: 1px solid " +
                        core::cssColor(core::withAlpha(scheme.tertiary, 0.4)) +
                        "; border-radius: 4px; padding: 8px; } image { color: " + core::cssColor(scheme.tertiary) + "; }");
}

void WithheldRowsBanner::render(int total) {
  total_ = total;
  if (total < 1) {
    hide();
    return;
  }
  const auto catalog = widgets::catalogOf(*this);
  const l10n::SyncNoticesMessages notices(*catalog);
  smallText(title_, notices.withheldRowsTitle(total), 11, "600");
  const std::string explanation(notices.withheldRowsExplanation());
  explanation_.set_markup("<span size='11264' line_height='1.3'>" + Glib::Markup::escape_text(explanation) + "</span>");
  widgets::setAccessible(explanation_, explanation, ATK_ROLE_LABEL);
  show();
}

}  // namespace qzv::cloud::ui
