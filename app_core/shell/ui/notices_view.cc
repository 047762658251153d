// The maker's notices on screen.
#include "shell/ui/notices_view.h"

#include <glibmm/main.h>
#include <glibmm/markup.h>

#include "core/app_state.h"
#include "core/container.h"
#include "core/desktop_handoff.h"
#include "diagnostics/log.h"
#include "l10n/app_localizations.h"
#include "l10n/messages/notices.h"
#include "l10n/messages/setlist_panel.h"
#include "shell/guarded_zone.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/markdown_markup.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/notice_bell_button.h"

namespace qzv::shell {

namespace {


const char* severityIcon(NoticeSeverity severity) {
  switch (severity) {
    case NoticeSeverity::info: return "dialog-information-symbolic";
    case NoticeSeverity::notice: return "mail-mark-important-symbolic";
    case NoticeSeverity::warning: return "dialog-warning-symbolic";
    case NoticeSeverity::critical: return "dialog-error-symbolic";
  }
  // Reached only by a value that matches no case above; it gets the plain information icon.
  return "dialog-information-symbolic";
}

// A text without a usable translation becomes an empty string, so the callers can build their
// labels without a check.
std::string textOf(const Translations& translations, const std::string& tag) {
  return localizedNoticeText(translations, tag).value_or("");
}

// The notice's own label wins when it has one for this language; otherwise the button carries the
// catalog's default label.
std::string ctaLabelOf(const AppNotice& notice, const std::string& tag, const l10n::NoticesMessages& m) {
  if (notice.ctaLabelTranslations) {
    if (auto label = localizedNoticeText(*notice.ctaLabelTranslations, tag)) return *label;
  }
  return std::string(m.noticeDefaultCta());
}

// A label that shows Markdown and opens its links through `openNoticeLink`.
void showMarkdown(Gtk::Label& label, const std::string& markdown, core::Lifetime& lifetime) {
  widgets::setLinkedMarkup(label, widgets::markdownMarkup(markdown, true));
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_xalign(0);
  label.set_selectable(false);
  // Connected before GTK's own handler, and returning true stops that handler from opening the
  // address itself, so a click goes through the checks in openNoticeLink. The lifetime is captured
  // by reference and must therefore live as long as the label can be clicked.
  label.signal_activate_link().connect(
      [&lifetime](const Glib::ustring& uri) {
        lifetime.spawn(openNoticeLink(std::string(uri)), "open notice link", "info");
        return true;
      },
      false);
}

std::string blockedText(const ServiceGate& gate, const std::string& tag, const l10n::SetlistPanelMessages& m) {
  // An empty reason counts as none: the service's built-in sentence is used then, so the row does
  // not end up blank.
  if (auto reason = localizedNoticeText(gate.reasonTranslations, tag); reason && !reason->empty()) return *reason;
  switch (gate.service) {
    case GatedService::sync: return std::string(m.syncDisabledUpdateApp());
    case GatedService::updateCheck: return std::string(m.updateCheckDisabledUpdateApp());
    case GatedService::supportUpload: return std::string(m.sendingDiagnosticsDisabledUpdateApp());
    case GatedService::bandRealtime: return std::string(m.bandRealtimeSyncDisabledUpdateApp());
    case GatedService::liveSession: return std::string(m.liveSessionsDisabledUpdateApp());
  }
  return {};
}

}  // namespace

// Turns the catalog's locale name into a hyphenated tag, as in pt_BR to pt-BR. A widget without a
// catalog gets "en".
std::string noticeLanguageTag(const Gtk::Widget& context) {
  std::string tag = "en";
  if (auto catalog = widgets::catalogOf(context)) tag = catalog->localeName();
  for (auto& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

// The link is taken by value because the coroutine can outlive the caller's string. A missing or
// empty link ends it quietly, one that fails the web link check is logged and dropped, and a
// failed opening is logged without reaching the caller.
core::Task<void> openNoticeLink(std::optional<std::string> link) {
  if (!link || link->empty()) co_return;
  if (!core::isOpenableWebLink(*link)) {
    diagnostics::logToChannel("info", "notice link ignored: not an https link", nullptr, {{"url", *link}});
    co_return;
  }
  try {
    co_await widgets::openExternalUrl(*link);
  } catch (...) {
    diagnostics::logToChannel("info", "notice link could not be opened", std::current_exception(), {{"url", *link}});
  }
}

void openNoticesSheet(RemoteNoticesNotifier& notices, Gtk::Widget& context) {
  // Marking comes before the navigator lookup, so the notices are marked as seen even when no
  // sheet can be pushed.
  runGuardedTask("mark notices seen", notices.markAllNoticesSeen(), "info");
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) return;
  auto sheet = std::make_unique<NoticesSheet>(notices);
  // At most 720 wide, at 0.7 of the window's height.
  if (auto* window = dynamic_cast<Gtk::Window*>(context.get_toplevel())) {
    int w = 0, h = 0;
    window->get_size(w, h);
    // The lower bounds keep the sheet usable in a small window. A window of 1000 by 800 gives 720
    // by 560; one of 380 by 300 would give 340 by 210 and is raised to 360 by 280.
    sheet->set_default_size(std::min(720, std::max(360, w - 40)), std::max(280, static_cast<int>(h * 0.7)));
  } else {
    sheet->set_default_size(720, 560);
  }
  navigator->pushDialog(std::move(sheet));
}

// ---- The bell ----

NoticesButton::NoticesButton(core::Container& services)
    : notices_(services.get<RemoteNoticesNotifier>()), theater_(services.get<core::TheaterMode>()) {
  set_name("notices-button");
  const l10n::NoticesMessages m(*widgets::catalogOf(*this));
  bell_ = std::make_unique<widgets::NoticeBellButton>(true, std::string(m.noticesLabel()),
                                                      [this] { openNoticesSheet(notices_, *this); });
  add(*bell_);
  marker_.get_style_context()->add_class("qzv-notice-marker");
  marker_.set_halign(Gtk::ALIGN_END);
  marker_.set_valign(Gtk::ALIGN_START);
  marker_.set_margin_top(3);
  marker_.set_margin_end(3);
  marker_.set_no_show_all(true);
  add_overlay(marker_);
  // The marker lies over a corner of the bell; passing events through lets a click on it still
  // reach the button.
  set_overlay_pass_through(marker_, true);
  // Visibility belongs to update(), so a show_all() from a parent must not reveal the button. For
  // the same reason the bell's own children have to be shown explicitly on the next line.
  set_no_show_all(true);
  bell_->show_all();
  watches_ += notices_.watch([this](const RemoteNoticesState&) { update(); });
  watches_ += theater_.watch([this](const bool&) { update(); });
  // The watches cover later changes; this call sets the state the button starts with.
  update();
}

NoticesButton::~NoticesButton() = default;

void NoticesButton::update() {
  const RemoteNoticesState& s = notices_.state();
  // A gate alone is enough to show the bell, even with no notice in the list.
  set_visible(!s.notices.empty() || !s.gates.empty());
  // Theater mode disables the bell but leaves it in place, unlike the banner and the blocked rows,
  // which disappear.
  bell_->setEnabled(!theater_.state());
  const int unread = unreadNoticeCount(s);
  marker_.set_visible(unread > 0);
  const l10n::NoticesMessages m(*widgets::catalogOf(*this));
  // The marker is purely visual, so the unread count is also added to the name that assistive
  // technology reads.
  widgets::setAccessible(*bell_, unread > 0 ? std::string(m.noticesLabel()) + ", " + m.noticeUnreadMarker(unread)
                                            : std::string(m.noticesLabel()),
                         ATK_ROLE_PUSH_BUTTON);
}

// ---- Cards and the sheet ----

NoticeCard::NoticeCard(RemoteNoticesNotifier& notices, const AppNotice& notice, const std::string& tag)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
  set_name("notice-card");
  auto style = get_style_context();
  style->add_class("qzv-notice-card");
  // The severity's name doubles as a style class, which lets the style sheet treat each severity
  // differently.
  style->add_class(std::string(noticeSeverityName(notice.severity)));
  const l10n::NoticesMessages m(*widgets::catalogOf(*this));
  icon_.set_from_icon_name(severityIcon(notice.severity), Gtk::ICON_SIZE_LARGE_TOOLBAR);
  icon_.set_valign(Gtk::ALIGN_START);
  pack_start(icon_, false, false);
  pack_start(column_, true, true);
  const std::string title = textOf(notice.titleTranslations, tag);
  widgets::setBoldText(title_, title);
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  column_.pack_start(title_, false, false);
  showMarkdown(body_, textOf(notice.bodyTranslations, tag), lifetime_);
  column_.pack_start(body_, false, false);
  widgets::setAccessible(*this, title, ATK_ROLE_PANEL);
  // An empty address counts as no link. Without a link and a dismiss button the whole row is left
  // out, so no blank space remains under the body.
  const bool hasLink = notice.ctaUrl && !notice.ctaUrl->empty();
  if (hasLink || notice.dismissible) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    if (hasLink) {
      cta_ = Gtk::make_managed<Gtk::Button>();
      const std::string label = ctaLabelOf(notice, tag, m);
      auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
      content->pack_start(*Gtk::make_managed<Gtk::Image>("window-new-symbolic", Gtk::ICON_SIZE_BUTTON), false, false);
      content->pack_start(*Gtk::make_managed<Gtk::Label>(label), false, false);
      cta_->add(*content);
      widgets::setAccessible(*cta_, label, ATK_ROLE_PUSH_BUTTON);
      // The address is copied into the handler because the notice belongs to the caller: the sheet
      // builds its cards from a list that is gone once the rebuild ends.
      cta_->signal_clicked().connect([this, url = notice.ctaUrl] {
        lifetime_.spawn(openNoticeLink(url), "open notice link", "info");
      });
      row->pack_start(*cta_, false, false);
    }
    if (notice.dismissible) {
      dismiss_ = Gtk::make_managed<Gtk::Button>(std::string(m.noticeDismiss()));
      dismiss_->set_relief(Gtk::RELIEF_NONE);
      widgets::setAccessible(*dismiss_, std::string(m.noticeDismiss()) + ": " + title, ATK_ROLE_PUSH_BUTTON);
      // The handler holds the notifier and a copy of the id, not the card. A change of the notices
      // rebuilds the sheet and deletes this card, so the task must not depend on the card's
      // lifetime.
      dismiss_->signal_clicked().connect([&notices, id = notice.id] {
        runGuardedTask("dismiss notice", notices.dismissRemoteNotice(id), "info");
      });
      row->pack_end(*dismiss_, false, false);
    }
    column_.pack_start(*row, false, false, 4);
  }
  show_all_children();
}

NoticesSheet::NoticesSheet(RemoteNoticesNotifier& notices) : notices_(notices) {
  set_name("notices-sheet");
  const l10n::NoticesMessages m(*widgets::catalogOf(*this));
  set_title(std::string(m.noticesHeading()));
  widgets::setAccessible(*this, std::string(m.noticesSheetName()), ATK_ROLE_DIALOG);
  auto* area = get_content_area();
  area->set_spacing(12);
  area->set_border_width(16);
  heading_.set_markup("<span size=\"large\" weight=\"600\">" + Glib::Markup::escape_text(std::string(m.noticesHeading())) +
                      "</span>");
  heading_.set_xalign(0);
  area->pack_start(heading_, false, false);
  empty_.set_text(std::string(m.noNoticesNow()));
  empty_.get_style_context()->add_class("qzv-muted");
  // The empty text and the scroller are both kept out of show_all(), since rebuild() decides which
  // of the two is visible.
  empty_.set_no_show_all(true);
  area->pack_start(empty_, true, true);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.add(list_);
  scroll_.set_no_show_all(true);
  area->pack_start(scroll_, true, true);
  // The scroller is skipped by show_all() together with what it holds, so the list has to be shown
  // by itself.
  list_.show();
  heading_.show();
  watches_ += notices_.watch([this](const RemoteNoticesState&) { rebuild(); });
  rebuild();
}

NoticesSheet::~NoticesSheet() = default;

void NoticesSheet::rebuild() {
  // The cards are created with plain new and are not managed by their container: removing one only
  // detaches it, and the delete frees it.
  for (auto* card : cards_) list_.remove(*card), delete card;
  cards_.clear();
  const auto list = noticeListOrder(notices_.state());
  const std::string tag = noticeLanguageTag(*this);
  for (const auto& n : list) {
    auto* card = new NoticeCard(notices_, n, tag);
    list_.pack_start(*card, false, false);
    // The card's constructor shows its children but not the card itself.
    card->show();
    cards_.push_back(card);
  }
  empty_.set_visible(list.empty());
  scroll_.set_visible(!list.empty());
}

// ---- The banner and the blocked services ----

NoticeBanner::NoticeBanner(core::Container& services)
    : notices_(services.get<RemoteNoticesNotifier>()), theater_(services.get<core::TheaterMode>()) {
  set_name("notice-banner");
  get_style_context()->add_class("qzv-notice-strip");
  // A widget receives only the events in its mask; the click that opens the sheet is taken from
  // the button's release.
  add_events(Gdk::BUTTON_RELEASE_MASK);
  const l10n::NoticesMessages m(*widgets::catalogOf(*this));
  add(row_);
  row_.pack_start(icon_, false, false);
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_lines(2);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  row_.pack_start(title_, true, true);
  close_.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  close_.set_relief(Gtk::RELIEF_NONE);
  close_.set_tooltip_text(std::string(m.noticeDismissTooltip()));
  widgets::setAccessible(close_, std::string(m.noticeDismissTooltip()), ATK_ROLE_PUSH_BUTTON);
  close_.signal_clicked().connect([this] {
    // The id is read at the time of the click, so the button dismisses the notice shown then, and
    // does nothing when there is none.
    if (shownId_) runGuardedTask("dismiss notice", notices_.dismissRemoteNotice(*shownId_), "info");
  });
  // Must be set before the row's show_all() below, which would otherwise show the close button for
  // a notice that cannot be dismissed.
  close_.set_no_show_all(true);
  row_.pack_end(close_, false, false);
  row_.show_all();
  set_no_show_all(true);
  watches_ += notices_.watch([this](const RemoteNoticesState&) { update(); });
  watches_ += theater_.watch([this](const bool&) { update(); });
  update();
}

NoticeBanner::~NoticeBanner() = default;

void NoticeBanner::update() {
  // Theater mode is treated as having no notice: the banner hides and forgets its id. The watch on
  // the mode brings it back afterwards.
  const auto notice = theater_.state() ? std::nullopt : bannerNotice(notices_.state());
  set_visible(notice.has_value());
  if (!notice) {
    shownId_.reset();
    return;
  }
  shownId_ = notice->id;
  auto style = get_style_context();
  // The previous severity's class has to go first; a banner changing from warning to critical
  // would otherwise carry both styles.
  if (!severityClass_.empty()) style->remove_class(severityClass_);
  severityClass_ = std::string(noticeSeverityName(notice->severity));
  style->add_class(severityClass_);
  icon_.set_from_icon_name(severityIcon(notice->severity), Gtk::ICON_SIZE_BUTTON);
  const std::string title = textOf(notice->titleTranslations, noticeLanguageTag(*this));
  // The title is put into markup, so characters such as & and < are escaped; unescaped, they could
  // make the markup invalid.
  title_.set_markup("<span size=\"small\" weight=\"600\">" + Glib::Markup::escape_text(title) + "</span>");
  widgets::setAccessible(*this, title, ATK_ROLE_PUSH_BUTTON);
  close_.set_visible(notice->dismissible);
}

bool NoticeBanner::on_button_release_event(GdkEventButton* event) {
  if (event->button == 1) openNoticesSheet(notices_, *this);
  // Releases of other buttons are consumed as well, though only the primary button opens the
  // sheet.
  return true;
}

BlockedServiceRows::BlockedServiceRows(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      notices_(services.get<RemoteNoticesNotifier>()),
      theater_(services.get<core::TheaterMode>()) {
  set_name("blocked-service-rows");
  set_no_show_all(true);
  watches_ += notices_.watch([this](const RemoteNoticesState&) { update(); });
  watches_ += theater_.watch([this](const bool&) { update(); });
  update();
}

BlockedServiceRows::~BlockedServiceRows() = default;

std::vector<std::string> BlockedServiceRows::rowTexts() const {
  std::vector<std::string> out;
  // The tooltip holds the plain sentence that update() set, while the label holds it wrapped in
  // markup.
  for (const auto& row : rows_) out.push_back(row->get_tooltip_text());
  return out;
}

void BlockedServiceRows::update() {
  // Each row is detached from the box before clear() destroys it through its owning pointer.
  for (auto& row : rows_) remove(*row);
  rows_.clear();
  const RemoteNoticesState& s = notices_.state();
  // Nothing is listed while the running version is unknown or in theater mode; the watches run
  // this again when either changes.
  const auto blocked = theater_.state() || !s.currentVersion ? std::vector<ServiceGate>{} : blockedGates(s);
  const l10n::SetlistPanelMessages m(*widgets::catalogOf(*this));
  const std::string tag = noticeLanguageTag(*this);
  for (const auto& gate : blocked) {
    auto row = std::make_unique<Gtk::EventBox>();
    row->get_style_context()->add_class("qzv-notice-strip");
    row->get_style_context()->add_class("blocked");
    row->add_events(Gdk::BUTTON_RELEASE_MASK);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    line->pack_start(*Gtk::make_managed<Gtk::Image>("software-update-urgent-symbolic", Gtk::ICON_SIZE_BUTTON), false,
                     false);
    const std::string text = blockedText(gate, tag, m);
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_markup("<span size=\"small\" weight=\"600\">" + Glib::Markup::escape_text(text) + "</span>");
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_lines(4);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    line->pack_start(*label, true, true);
    line->pack_end(*Gtk::make_managed<Gtk::Image>("go-next-symbolic", Gtk::ICON_SIZE_BUTTON), false, false);
    row->add(*line);
    // The label is cut with an ellipsis after four lines, so the tooltip offers the full sentence.
    // rowTexts() also reads it from here.
    row->set_tooltip_text(text);
    widgets::setAccessible(*row, text, ATK_ROLE_PUSH_BUTTON);
    row->signal_button_release_event().connect([this](GdkEventButton* event) {
      if (event->button == 1) openNoticesSheet(notices_, *this);
      return true;
    });
    pack_start(*row, false, false);
    row->show_all();
    rows_.push_back(std::move(row));
  }
  set_visible(!rows_.empty());
}

// ---- The critical notice's dialog ----

NoticeDialog::NoticeDialog(const AppNotice& notice, const std::string& tag) : dismissible_(notice.dismissible) {
  set_name("notice-dialog");
  set_modal(true);
  const l10n::NoticesMessages m(*widgets::catalogOf(*this));
  const std::string title = textOf(notice.titleTranslations, tag);
  set_title(title);
  widgets::setAccessible(*this, title, ATK_ROLE_ALERT);
  set_default_size(480, -1);
  auto* area = get_content_area();
  area->set_spacing(12);
  area->set_border_width(18);
  auto* icon = Gtk::make_managed<Gtk::Image>("dialog-error-symbolic", Gtk::ICON_SIZE_DIALOG);
  icon->set_pixel_size(48);
  area->pack_start(*icon, false, false);
  title_.set_markup("<span size=\"large\" weight=\"600\">" + Glib::Markup::escape_text(title) + "</span>");
  title_.set_line_wrap(true);
  title_.set_max_width_chars(48);
  area->pack_start(title_, false, false);
  showMarkdown(body_, textOf(notice.bodyTranslations, tag), lifetime_);
  body_.set_max_width_chars(60);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_propagate_natural_height(true);
  // The body takes its natural height up to this limit and scrolls beyond it: a text 200 high gets
  // 200, one 900 high gets 360.
  scroll->set_max_content_height(360);
  scroll->add(body_);
  area->pack_start(*scroll, true, true);
  if (notice.ctaUrl && !notice.ctaUrl->empty()) {
    const std::string label = ctaLabelOf(notice, tag, m);
    cta_ = add_button(label, 1);
    cta_->set_image_from_icon_name("window-new-symbolic", Gtk::ICON_SIZE_BUTTON);
    cta_->set_always_show_image(true);
    widgets::setAccessible(*cta_, label, ATK_ROLE_PUSH_BUTTON);
    // The link task is not tied to the dialog's lifetime, because the same click closes the
    // dialog. The address is copied for the same reason.
    cta_->signal_clicked().connect(
        [this, url = notice.ctaUrl] {
          // Closed first, then the link: the dialog's route ends before the browser takes over.
          runGuardedTask("open notice link", openNoticeLink(url), "info");
          widgets::popRouteSafely(*this);
        },
        false);
  }
  // This button is added for every notice, so one marked as not dismissible can still be closed
  // here; the flag governs only Escape, the window's close button and presses outside.
  dismiss_ = add_button(std::string(m.noticeDismiss()), Gtk::RESPONSE_CLOSE);
  widgets::setAccessible(*dismiss_, std::string(m.noticeDismiss()), ATK_ROLE_PUSH_BUTTON);
  dismiss_->signal_clicked().connect([this] { widgets::popRouteSafely(*this); }, false);
  // Escape and the window's close button count as a press outside.
  signal_delete_event().connect([this](GdkEventAny*) { return !dismissible_; }, false);
  // Returning true swallows Escape before the dialog's own handling, which would close it. For a
  // dismissible notice, false lets that handling go ahead.
  signal_key_press_event().connect(
      [this](GdkEventKey* event) { return event->keyval == GDK_KEY_Escape && !dismissible_; }, false);
  add_events(Gdk::BUTTON_PRESS_MASK);
  show_all_children();
}

bool NoticeDialog::on_button_press_event(GdkEventButton* event) {
  // A press outside the dialog's window (a grab that reports outside coordinates) closes it only
  // when the notice is dismissible.
  int w = get_allocated_width(), h = get_allocated_height();
  // Coordinates are relative to the dialog, so in one 480 by 300 a press at x -5 or y 310 is
  // outside, while a press exactly at 480, 300 still counts as inside.
  const bool outside = event->x < 0 || event->y < 0 || event->x > w || event->y > h;
  if (outside && dismissible_) widgets::popRouteSafely(*this);
  return Gtk::Dialog::on_button_press_event(event);
}

// A widget that draws nothing and takes no space. It stands in the widget tree so that show() can
// find the navigator from its position.
NoticeDialogPresenter::NoticeDialogPresenter(core::Container& services)
    : notices_(services.get<RemoteNoticesNotifier>()), theater_(services.get<core::TheaterMode>()) {
  set_name("notice-dialog-presenter");
  set_no_show_all(true);
  set_size_request(0, 0);
  watches_ += notices_.watch([this](const RemoteNoticesState&) { check(); });
  watches_ += theater_.watch([this](const bool&) { check(); });
  // After the first frame: nothing is shown while the screen is being built.
  Glib::signal_idle().connect_once(sigc::track_obj([this] { check(); }, *this));
}

NoticeDialogPresenter::~NoticeDialogPresenter() = default;

void NoticeDialogPresenter::check() {
  // A critical notice is only put off here: the watch on theater mode calls this again when the
  // mode ends.
  if (theater_.state()) return;
  const auto notice = criticalNoticeToShow(notices_.state());
  if (!notice || notice->id == showingId_) return;
  // Set before the task starts, because marking the notice can change the state and lead back
  // here; the same notice would then be opened twice.
  showingId_ = notice->id;
  lifetime_.spawn(show(*notice), "show critical notice", "info");
}

// The notice is taken by value: the caller's copy is gone once check() returns, while this
// coroutine waits until the dialog closes.
core::Task<void> NoticeDialogPresenter::show(AppNotice notice) {
  co_await notices_.markNoticeModalShown(notice.id);
  widgets::Navigator* navigator = widgets::Navigator::of(*this);
  if (!navigator) {
    // Releases the id, so that a later check is not held back by a dialog that never opened.
    showingId_.reset();
    co_return;
  }
  widgets::Route& route = navigator->pushDialog(std::make_unique<NoticeDialog>(notice, noticeLanguageTag(*this)));
  auto closed = route.result();
  // Waits for the route to end, however the dialog was closed; until then the id stays set and
  // blocks a second dialog for this notice.
  co_await std::move(closed);
  showingId_.reset();
}

}  // namespace qzv::shell
