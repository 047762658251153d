// The maintenance page's card look and the card that applies a layout to every song.
#include "maintenance/ui/maintenance_cards.h"

#include "core/color.h"
#include "core/container.h"
#include "core/required_parts.h"
#include "database/library_database.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/export_trash.h"
#include "l10n/messages/support_legal.h"
#include "l10n/providers.h"
#include "styles/display_layouts_dao.h"
#include "styles/ui/display_layout_choice.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/theme_service.h"

namespace qzv::maintenance::ui {

// The base of the maintenance cards: a title with an explanation on the left and one button on the
// right that runs the press action. A derived card shows progress through setBusy().
BulkChangeCard::BulkChangeCard(const std::string& title, const std::string& explanation, const std::string& action,
                                 std::function<void()> press)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12), press_(core::required("maintenance action row", "press action", std::move(press))) {
  title_.set_text(title);
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  explanation_.set_text(explanation);
  explanation_.set_xalign(0);
  explanation_.set_line_wrap(true);
  explanation_.get_style_context()->add_class("qzv-muted");
  text_.pack_start(title_, Gtk::PACK_SHRINK);
  text_.pack_start(explanation_, Gtk::PACK_SHRINK);
  text_.set_valign(Gtk::ALIGN_CENTER);
  label_.set_text(action + "\u2026");
  spinner_.set_size_request(11, 11);
  // The names "label" and "busy" are the keys by which setBusy() switches the button's face.
  face_.add(label_, "label");
  face_.add(spinner_, "busy");
  button_.add(face_);
  button_.set_valign(Gtk::ALIGN_CENTER);
  button_.set_size_request(-1, 26);
  // Assistive technology gets the card's title and explanation, since the button's own short label
  // says little by itself and is hidden while busy.
  widgets::setAccessible(button_, title, ATK_ROLE_PUSH_BUTTON, explanation);
  button_.signal_clicked().connect([this] {
    if (!busy_) press_();
  });
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&text_, &button_}) {
    w->set_margin_top(12);
    w->set_margin_bottom(12);
  }
  text_.set_margin_start(12);
  button_.set_margin_end(12);
  pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(button_, Gtk::PACK_SHRINK);
  // A provider added to a widget's style context applies to that widget alone and not to its
  // children, so each of the four gets the same one, the label inside the button included.
  css_ = Gtk::CssProvider::create();
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&title_, &explanation_, &button_, &label_})
    w->get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  title_.get_style_context()->add_class("qzv-maintenance-title");
  explanation_.get_style_context()->add_class("qzv-maintenance-text");
  button_.get_style_context()->add_class("qzv-maintenance-button");
  label_.get_style_context()->add_class("qzv-maintenance-label");
  restyle();
  // The colours live in two places: the CSS, which restyle() rebuilds, and on_draw(), which reads
  // the scheme itself and therefore needs a redraw.
  themeWatch_ = widgets::themeService().signalChanged().connect([this] {
    restyle();
    queue_draw();
  });
  show_all_children();
  // A stack can only switch to a child that is visible, so this has to follow show_all_children().
  face_.set_visible_child("label");
}

// The handler captures this and the theme service outlives the card, so a theme change after
// destruction would call into a dead object if the connection stayed.
BulkChangeCard::~BulkChangeCard() { themeWatch_.disconnect(); }

// Loading replaces the provider's earlier rules, so repeated theme changes do not pile up. The
// disabled button keeps the same fill and differs only in opacity, 0.4 instead of 1, which GTK
// fades over 80 ms.
void BulkChangeCard::restyle() {
  const auto& scheme = widgets::themeOf(*this).scheme;
  const std::string fill = core::cssColor(scheme.error);
  css_->load_from_data(".qzv-maintenance-title { font-size: 12pt; font-weight: 500; }\n"
                       ".qzv-maintenance-text { font-size: 11pt; }\n"
                       ".qzv-maintenance-button { background: " + fill + "; border: none; border-radius: 5px; "
                       "padding: 0 12px; min-height: 26px; opacity: 1; transition: opacity 80ms; box-shadow: none; }\n"
                       ".qzv-maintenance-button:disabled { background: " + fill + "; opacity: 0.4; }\n"
                       ".qzv-maintenance-label { font-size: 11pt; font-weight: 500; color: " +
                       core::cssColor(scheme.onError) + "; }\n");
}

// Keeps the flag, the button's sensitivity, its face and the spinner in step. The flag is what the
// click handler tests; the spinner is stopped when hidden so that it does not go on animating.
void BulkChangeCard::setBusy(bool busy) {
  busy_ = busy;
  button_.set_sensitive(!busy);
  face_.set_visible_child(busy ? "busy" : "label");
  if (busy) {
    spinner_.start();
  } else {
    spinner_.stop();
  }
}

// The card is painted before the base class draws, so the texts and the button land on top of it.
bool BulkChangeCard::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& scheme = widgets::themeOf(*this).scheme;
  // A scheme without an error container colour falls back to the error colour, at 0.2 opacity for
  // the fill; the outline uses the error colour at 0.4.
  widgets::paintOutlinedCard(cr, get_allocated_width(), get_allocated_height(),
                             core::withAlpha(scheme.errorContainer ? scheme.errorContainer : scheme.error, 0.2),
                             core::withAlpha(scheme.error, 0.4));
  return Gtk::Box::on_draw(cr);
}

// ---- ApplyLayoutToAllCard ----

ApplyLayoutToAllCard::ApplyLayoutToAllCard(core::Container& services, bool busy)
    // The texts are made before the card exists: the application's catalog.
    : BulkChangeCard(std::string(l10n::ControlRowsMessages(*l10n::appLocalizationsProvider().state()).applyLayoutToAllSongs()),
                      std::string(l10n::SupportLegalMessages(*l10n::appLocalizationsProvider().state()).applyLayoutToAllDescription()),
                      std::string(l10n::ExportTrashMessages(*l10n::appLocalizationsProvider().state()).applyLayout()),
                      [this] { lifetime_.spawn(apply(), "apply layout to all songs", "ui"); }),
      services_(services) {
  auto& c = services;
  // Without an open library there is no layout to apply.
  if (c.has<database::LibraryDatabase>())
    layouts_ = styles::DisplayLayoutsDao(c.get<database::LibraryDatabase>()).watchLayouts();
  // Lets a card made while work is already running start out busy; it does not start apply()
  // itself.
  setBusy(busy);
}

ApplyLayoutToAllCard::~ApplyLayoutToAllCard() = default;

// Started by the button through lifetime_. It works on a copy of the layouts taken at the click,
// so a list that changes during the run does not affect it.
core::Task<void> ApplyLayoutToAllCard::apply() {
  // A list still loading (or failed) counts as empty.
  auto layouts = layouts_ && layouts_->current() ? *layouts_->current() : std::vector<database::DisplayLayout>{};
  // Set before the first wait: the coroutine gives control back to the main loop there, and a
  // second click could otherwise start another run.
  setBusy(true);
  co_await styles::applySavedLayoutToAllSongs(services_, *this, std::move(layouts));
  setBusy(false);
}

}  // namespace qzv::maintenance::ui
