// The notice shown in place of the application while the library folder cannot be read (a documents
// folder on a drive that is not mounted, say).
#include "shell/ui/library_notice.h"

#include <glibmm/markup.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/scrolledwindow.h>

#include <algorithm>
#include <stdexcept>

#include "diagnostics/log.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/reachability.h"
#include "l10n/providers.h"
#include "l10n/ui/localization_root.h"
#include "shell/guarded_zone.h"
#include "shell/platform.h"
#include "shell/shutdown.h"
#include "shell/ui/root_widget.h"
#include "widgets/ui/theme_service.h"

namespace qzv::shell {

namespace {

constexpr int kNoticeMaxWidth = 520;

// A column that asks for no more than 520 of width inside its padding (which GTK adds around
// it): its wrapping texts break within it.
class NoticeColumn : public Gtk::Box {
 public:
  NoticeColumn() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {}

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    Gtk::Box::get_preferred_width_vfunc(minimum, natural);
    natural = std::max(minimum, std::min(natural, kNoticeMaxWidth));
  }
};

// The text styles of the notice: a small headline, then large, medium and small body text.
void styleText(Gtk::Label& label, const char* cssClass) {
  static const Glib::RefPtr<Gtk::CssProvider> css = [] {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(
        ".qzv-notice-title { font-size: 24px; font-weight: 400; } .qzv-notice-cause { font-size: 16px; } "
        ".qzv-notice-body { font-size: 14px; } .qzv-notice-detail { font-size: 12px; }");
    return provider;
  }();
  label.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  label.get_style_context()->add_class(cssClass);
}

}  // namespace

LibraryUnreachableNotice::LibraryUnreachableNotice(engine::Engine& engine, const std::string& title,
                                                   const database::LibraryUnreachable& record,
                                                   database::LibraryProbe probe, std::function<void()> onReachable)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      engine_(engine),
      catalog_(l10n::systemAppLocalizations()),
      probe_(std::move(probe)),
      onReachable_(std::move(onReachable)) {
  l10n::ui::installLocalizations(*this, catalog_);
  l10n::ReachabilityMessages l10n{*catalog_};
  set_name("library-unreachable-notice");
  // The notice stands before the preferences are read: the two default themes, system mode. Its
  // page takes the theme's page colour and text colour, as every other screen does.
  widgets::themeService().installOnScreen();
  get_style_context()->add_class("background");
  retry_.get_style_context()->add_class("qzv-tonal");
  // A column of at most 520 centred on the page with 24 around it, scrolling when the window is
  // too small for it.
  column_ = Gtk::make_managed<NoticeColumn>();
  column_->set_halign(Gtk::ALIGN_CENTER);
  column_->set_valign(Gtk::ALIGN_CENTER);
  column_->set_border_width(24);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*column_);
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroller->get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  heading_.set_text(title);
  heading_.set_line_wrap(true);
  heading_.set_justify(Gtk::JUSTIFY_CENTER);
  styleText(heading_, "qzv-notice-title");
  styleText(body_, "qzv-notice-cause");
  styleText(explanation_, "qzv-notice-body");
  styleText(failed_, "qzv-notice-body");
  styleText(detail_, "qzv-notice-detail");
  icon_.set_from_icon_name("network-offline-symbolic", Gtk::ICON_SIZE_DIALOG);
  icon_.set_pixel_size(48);
  icon_.get_style_context()->add_class("qzv-primary-icon");
  explanation_.set_text(std::string(l10n.reachabilityNothingChanged()));
  explanation_.set_line_wrap(true);
  explanation_.set_justify(Gtk::JUSTIFY_CENTER);
  failed_.set_text(std::string(l10n.reachabilityStillNotReachable()));
  failed_.get_style_context()->add_class("error");
  failed_.set_no_show_all(true);
  retry_.set_label(std::string(l10n.reachabilityRetry()));
  // The button's icon: the refresh icon, or a small progress ring while a retry runs.
  refreshIcon_.set_from_icon_name("view-refresh-symbolic", Gtk::ICON_SIZE_BUTTON);
  spinner_.set_size_request(18, 18);
  retry_.set_image(refreshIcon_);
  retry_.set_always_show_image(true);
  retry_.set_tooltip_text(std::string(l10n.reachabilityRetryHint()));
  body_.set_line_wrap(true);
  body_.set_justify(Gtk::JUSTIFY_CENTER);
  // The path in the page's own text colour: a dimmed line would fall below readable contrast.
  detail_.set_selectable(true);
  retry_.set_halign(Gtk::ALIGN_CENTER);
  retry_.signal_clicked().connect([this] { lifetime_.spawn(retry(), "library retry", "db"); });
  // Icon, title (16 below), the cause (12), the explanation (8), the detail (16), the button (24)
  // and the failed-retry line (12).
  heading_.set_margin_top(16);
  body_.set_margin_top(12);
  explanation_.set_margin_top(8);
  detail_.set_margin_top(16);
  retry_.set_margin_top(24);
  failed_.set_margin_top(12);
  detail_.set_line_wrap(true);
  detail_.set_lines(2);
  detail_.set_ellipsize(Pango::ELLIPSIZE_END);
  detail_.set_justify(Gtk::JUSTIFY_CENTER);
  column_->pack_start(icon_, Gtk::PACK_SHRINK);
  column_->pack_start(heading_, Gtk::PACK_SHRINK);
  column_->pack_start(body_, Gtk::PACK_SHRINK);
  column_->pack_start(explanation_, Gtk::PACK_SHRINK);
  column_->pack_start(detail_, Gtk::PACK_SHRINK);
  column_->pack_start(retry_, Gtk::PACK_SHRINK);
  column_->pack_start(failed_, Gtk::PACK_SHRINK);
  show_all_children();
  showRecord(record);

  // While the notice stands, the run's session marker follows the lifecycle as it would under
  // the root screen.
  lifecycleListener_ = engine_.addLifecycleListener([this](engine::LifecycleState state) {
    auto marker = quitSessionServices().markerLifecycle;
    if (!marker) return;
    auto apply = [](std::function<core::Task<void>(engine::LifecycleState)> marker,
                    engine::LifecycleState state) -> core::Task<void> {
      try {
        co_await marker(state);
      } catch (...) {
        diagnostics::logToChannel("lifecycle", "session marker lifecycle failed", std::current_exception());
      }
    };
    lifetime_.spawn(apply(marker, state), "session marker lifecycle", "lifecycle");
  });
}

LibraryUnreachableNotice::~LibraryUnreachableNotice() { engine_.removeLifecycleListener(lifecycleListener_); }

bool LibraryUnreachableNotice::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  get_style_context()->render_background(cr, 0, 0, get_allocated_width(), get_allocated_height());
  return Gtk::Box::on_draw(cr);
}

void LibraryUnreachableNotice::showRecord(const database::LibraryUnreachable& record) {
  record_ = record;
  if (record.cause == database::LibraryUnreachableCause::newerVersion) {
    body_.set_text(std::string(l10n::AccountModesMessages{*catalog_}.newerVersionDataNotice()));
  } else if (record.cause == database::LibraryUnreachableCause::readOnly) {
    body_.set_text(std::string(l10n::ReachabilityMessages{*catalog_}.reachabilityReadOnly()));
  } else {
    body_.set_text(std::string(l10n::ReachabilityMessages{*catalog_}.reachabilityUnreadable()));
  }
  detail_.set_text(record.path ? l10n::ReachabilityMessages{*catalog_}.reachabilityLocation(*record.path)
                               : record.detail);
  detail_.set_visible(!detail_.get_text().empty());
}

void LibraryUnreachableNotice::showStillUnreachable(const database::LibraryUnreachable& result) {
  // In one change: the new cause, the retry button back, and the still-unreachable line.
  showRecord(result);
  spinner_.stop();
  retry_.set_image(refreshIcon_);
  retrying_ = false;
  retry_.set_sensitive(true);
  failed_.show();
}

core::Task<void> LibraryUnreachableNotice::retry() {
  // A second press while a probe runs does nothing.
  if (retrying_) co_return;
  retrying_ = true;
  retry_.set_sensitive(false);
  failed_.hide();
  spinner_.show();
  spinner_.start();
  retry_.set_image(spinner_);
  std::optional<database::LibraryUnreachable> still;
  try {
    still = co_await probe_();
  } catch (...) {
    // A probe that fails keeps the cause on screen.
    diagnostics::logToChannel("db", "library probe failed on retry", std::current_exception());
    still = record_;
  }
  if (still) {
    diagnostics::LogData data;
    for (auto& [key, value] : still->toLog()) data.emplace_back(key, diagnostics::LogValue(value));
    diagnostics::logToChannel("db", "library still unreachable", nullptr, data);
    showStillUnreachable(*still);
    co_return;
  }
  spinner_.stop();
  retry_.set_image(refreshIcon_);
  retrying_ = false;
  retry_.set_sensitive(true);
  auto done = std::move(onReachable_);
  onReachable_ = nullptr;
  if (done) done();
}

void EngineLibraryNotice::present(const std::string& title, const database::LibraryUnreachable& record,
                                  database::LibraryProbe probe, std::function<void()> onReachable) {
  engine::Engine* engine = engine_ ? engine_ : engineAccess().engine();
  if (!engine) throw std::logic_error("the library notice has no engine to show it on");
  installRootWidget(*engine, *Gtk::make_managed<LibraryUnreachableNotice>(*engine, title, record, std::move(probe),
                                                                        std::move(onReachable)));
}

}  // namespace qzv::shell
