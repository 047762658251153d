// The problem report form.
#include "shell/ui/problem_report.h"

#include <gio/gio.h>
#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/image.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <cmath>
#include <cstdio>

#include "core/container.h"
#include "core/preference_store.h"
#include "core/product.h"
#include "diagnostics/build_info.h"
#include "diagnostics/diagnostic_report.h"
#include "diagnostics/log.h"
#include "diagnostics/pending_prompt.h"
#include "widgets/dialog_queue.h"
#include "diagnostics/support_session_store.h"
#include "diagnostics/upload_redaction.h"
#include "l10n/app_localizations.h"
#include "l10n/messages/common.h"
#include "l10n/messages/problem_reports.h"
#include "l10n/messages/sync_failures.h"
#include "shell/guarded_zone.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/file_chooser.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/user_visible_error.h"

namespace qzv::shell {

namespace {

constexpr const char* kReporterEmailKey = "support_reporter_email";

}  // namespace

// The owner of the incident dialog's chain: the process.
struct IncidentDialogOwner {
  core::Lifetime lifetime;
};

namespace {

std::string categoryLabel(const l10n::ProblemReportsMessages& m, std::string_view id) {
  if (id == "crash") return std::string(m.reportCategoryCrash());
  if (id == "sync") return std::string(m.reportCategorySync());
  if (id == "data") return std::string(m.reportCategoryDataLoss());
  if (id == "chordpro") return "ChordPro";
  if (id == "chords") return std::string(m.reportCategoryChordDiagrams());
  return std::string(m.reportCategoryOther());
}

std::string localeTagOf(const Gtk::Widget& w) {
  std::string tag = "en";
  if (auto c = widgets::catalogOf(w)) tag = c->localeName();
  for (auto& ch : tag) {
    if (ch == '_') ch = '-';
  }
  return tag;
}

std::string versionText() {
  try {
    return diagnostics::appVersionOrUnknown(diagnostics::packageInfo());
  } catch (...) {
    return "unknown";
  }
}

// "mailto:" with the subject and body percent-encoded.
std::string mailtoLink(const std::string& body) {
  const std::string subject = std::string("Bug report - ") + core::kProductName + " (" + versionText() + ")";
  // As a URI component: letters, digits and - _ . ! ~ * ' ( ) stay, all else is escaped.
  gchar* s = g_uri_escape_string(subject.c_str(), "!*'()", false);
  gchar* b = g_uri_escape_string(body.c_str(), "!*'()", false);
  std::string link = "mailto:" + std::string(diagnostics::supportEmailAddress()) + "?subject=" + s + "&body=" + b;
  g_free(s);
  g_free(b);
  return link;
}

}  // namespace

std::string formatByteSize(std::uint64_t n) {
  char buf[32];
  if (n >= 1'048'576) {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / 1'048'576.0);
  } else if (n >= 1024) {
    std::snprintf(buf, sizeof buf, "%.0f KB", std::round(static_cast<double>(n) / 1024.0));
  } else {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
  }
  return buf;
}

std::shared_ptr<ConnectivitySource> ConnectivitySource::create(core::Container&) {
  auto source = std::make_shared<ConnectivitySource>();
  source->online = [] {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    return monitor ? g_network_monitor_get_network_available(monitor) != FALSE : true;
  };
  source->watch = [](std::function<void(bool)> changed) -> std::function<void()> {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    if (!monitor) return [] {};
    auto* slot = new std::function<void(bool)>(std::move(changed));
    const gulong id = g_signal_connect_data(
        monitor, "network-changed",
        G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
          (*static_cast<std::function<void(bool)>*>(data))(available != FALSE);
        }),
        slot, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
        static_cast<GConnectFlags>(0));
    return [monitor, id] {
      if (g_signal_handler_is_connected(monitor, id)) g_signal_handler_disconnect(monitor, id);
    };
  };
  return source;
}

namespace {
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}
}  // namespace

core::Task<void> saveReporterEmail(std::string email) {
  email = trimmed(email);
  auto prefs = co_await core::PreferenceStore::obtain();
  if (email.empty()) co_await prefs->remove(kReporterEmailKey);
  else co_await prefs->setString(kReporterEmailKey, email);
}

std::string windowScreenText() {
  Gtk::Window* window = widgets::applicationWindow();
  if (!window) return "";
  int w = 0, h = 0;
  window->get_size(w, h);
  return diagnostics::reportScreenText(w, h, window->get_scale_factor());
}

core::Task<std::string> buildReportText(std::string category, std::string comment, std::string email,
                                        std::string localeTag, std::string screenText) {
  const diagnostics::ReportSyncInfo sync = co_await reportSyncInfo();
  const std::string displayAndPrint = co_await reportDisplayAndPrint();
  const auto device = co_await diagnostics::describeDeviceWithin(std::chrono::seconds(2));
  co_return diagnostics::formatFullReport(category, device, displayAndPrint, localeTag, screenText, sync,
                                          trimmed(comment), trimmed(email));
}

ProblemReportForm::ProblemReportForm(std::string category, std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), close_(std::move(close)) {
  set_name("problem-report");
  const l10n::ProblemReportsMessages m(*widgets::catalogOf(*this));
  const l10n::CommonMessages common(*widgets::catalogOf(*this));
  const std::string titleText(l10n::SyncFailuresMessages(*widgets::catalogOf(*this)).reportProblem());
  // Header: the title and the close button.
  header_.set_border_width(8);
  title_.set_markup("<span weight=\"600\" size=\"large\">" + Glib::Markup::escape_text(titleText) + "</span>");
  title_.set_xalign(0);
  header_.pack_start(title_, true, true);
  closeButton_.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  closeButton_.set_relief(Gtk::RELIEF_NONE);
  closeButton_.set_tooltip_text(std::string(common.closeAction()));
  widgets::setAccessible(closeButton_, std::string(common.closeAction()), ATK_ROLE_PUSH_BUTTON);
  closeButton_.signal_clicked().connect([this] { close_(); });
  header_.pack_end(closeButton_, false, false);
  pack_start(header_, false, false);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_propagate_natural_height(true);
  scroll->set_max_content_height(640);
  body_.set_border_width(16);
  scroll->add(body_);
  pack_start(*scroll, true, true);

  const auto label = [](Gtk::Label& l, const std::string& text) {
    l.set_text(text);
    l.set_xalign(0);
    l.set_line_wrap(true);
  };
  // Category.
  auto* categoryLabelWidget = Gtk::make_managed<Gtk::Label>(std::string(m.reportCategoryLabel()));
  categoryLabelWidget->set_xalign(0);
  body_.pack_start(*categoryLabelWidget, false, false);
  for (auto id : kReportCategories) category_.append(std::string(id), categoryLabel(m, id));
  if (!category_.set_active_id(category)) category_.set_active_id("other");
  widgets::setAccessible(category_, std::string(m.reportCategoryLabel()), ATK_ROLE_COMBO_BOX);
  body_.pack_start(category_, false, false);
  // Comment.
  label(commentLabel_, std::string(m.reportWhatHappened()));
  body_.pack_start(commentLabel_, false, false);
  comment_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  comment_.set_size_request(-1, 66);
  comment_.set_tooltip_text(std::string(m.reportDetailsHint()));
  widgets::setAccessible(comment_, std::string(m.reportWhatHappened()), ATK_ROLE_TEXT,
                         std::string(m.reportDetailsHint()));
  auto* commentFrame = Gtk::make_managed<Gtk::ScrolledWindow>();
  commentFrame->set_shadow_type(Gtk::SHADOW_IN);
  commentFrame->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  commentFrame->set_min_content_height(66);
  commentFrame->set_max_content_height(132);
  commentFrame->set_propagate_natural_height(true);
  commentFrame->add(comment_);
  body_.pack_start(*commentFrame, false, false);
  // E-mail.
  label(emailLabel_, std::string(m.reportEmailLabel()));
  body_.pack_start(emailLabel_, false, false);
  email_.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  email_.set_placeholder_text(std::string(m.reportEmailReplyNote()));
  widgets::setAccessible(email_, std::string(m.reportEmailLabel()), ATK_ROLE_ENTRY);
  body_.pack_start(email_, false, false);
  // Attachments.
  auto* attachRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  label(attachmentsLabel_, std::string(m.attachmentsLabel()));
  attachRow->pack_start(attachmentsLabel_, true, true);
  addFile_.set_label(std::string(m.attachmentAddFile()));
  addFile_.set_image_from_icon_name("mail-attachment-symbolic", Gtk::ICON_SIZE_BUTTON);
  addFile_.set_always_show_image(true);
  widgets::setAccessible(addFile_, std::string(m.attachmentAddFile()), ATK_ROLE_PUSH_BUTTON);
  addFile_.signal_clicked().connect([this] {
    lifetime_.spawn(
        [](ProblemReportForm* self) -> core::Task<void> {
          const l10n::ProblemReportsMessages msgs(*widgets::catalogOf(*self));
          auto chooser = Gtk::FileChooserNative::create(std::string(msgs.attachmentAddFile()), Gtk::FILE_CHOOSER_ACTION_OPEN);
          if (auto* window = widgets::applicationWindow()) chooser->set_transient_for(*window);
          auto filter = Gtk::FileFilter::create();
          for (const char* p : {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp", "*.heic", "*.pdf", "*.PNG", "*.JPG",
                                "*.JPEG", "*.GIF", "*.WEBP", "*.HEIC", "*.PDF"})
            filter->add_pattern(p);
          filter->set_name(std::string(msgs.attachmentsLabel()));
          chooser->add_filter(filter);
          chooser->set_select_multiple(true);
          auto picked = co_await widgets::runFileChooserForFiles(chooser);
          if (!picked.empty()) co_await self->addAttachments(std::move(picked));
        }(this),
        "pick report attachments", "support");
  });
  attachRow->pack_end(addFile_, false, false);
  body_.pack_start(*attachRow, false, false);
  notice_.set_xalign(0);
  notice_.set_line_wrap(true);
  // The last skipped-files note, with a warning icon.
  noticeRow_.set_no_show_all(true);
  noticeIcon_.set_from_icon_name("dialog-warning-symbolic", Gtk::ICON_SIZE_BUTTON);
  noticeIcon_.set_valign(Gtk::ALIGN_START);
  noticeRow_.pack_start(noticeIcon_, false, false);
  noticeRow_.pack_start(notice_, true, true);
  noticeIcon_.show();
  notice_.show();
  body_.pack_start(noticeRow_, false, false);
  body_.pack_start(chips_, false, false);
  hint_.set_xalign(0);
  hint_.set_line_wrap(true);
  hint_.get_style_context()->add_class("qzv-muted");
  body_.pack_start(hint_, false, false);
  label(note_, std::string(m.diagnosticsContentsNotice()));
  note_.set_markup("<small>" + Glib::Markup::escape_text(std::string(m.diagnosticsContentsNotice())) + "</small>");
  note_.get_style_context()->add_class("qzv-muted");
  body_.pack_start(note_, false, false);
  // Preview.
  preview_.set_label(std::string(m.previewDiagnostics()));
  widgets::setAccessible(preview_, std::string(m.previewDiagnostics()), ATK_ROLE_TOGGLE_BUTTON);
  previewText_.set_selectable(true);
  previewText_.set_xalign(0);
  previewText_.set_line_wrap(true);
  previewText_.set_line_wrap_mode(Pango::WRAP_CHAR);
  previewBox_.pack_start(previewSpinner_, false, false);
  previewBox_.pack_start(previewText_, false, false);
  preview_.add(previewBox_);
  preview_.property_expanded().signal_changed().connect([this] {
    if (preview_.get_expanded()) lifetime_.spawn(loadPreview(), "report preview", "support");
  });
  body_.pack_start(preview_, false, false);
  // Actions.
  status_.set_xalign(0);
  status_.set_line_wrap(true);
  status_.set_no_show_all(true);
  // The notices and the actions stay under the scrolling fields, always in view.
  footer_.set_margin_start(16);
  footer_.set_margin_end(16);
  footer_.set_margin_bottom(16);
  footer_.pack_start(status_, false, false);
  copy_.set_label(std::string(m.copyDiagnosticsToClipboard()));
  widgets::setAccessible(copy_, std::string(m.copyDiagnosticsToClipboard()), ATK_ROLE_PUSH_BUTTON);
  copy_.signal_clicked().connect([this] { lifetime_.spawn(copyReport(), "copy report", "support"); });
  send_.get_style_context()->add_class("suggested-action");
  send_.signal_clicked().connect([this] {
    lifetime_.spawn(online_ ? submit() : sendByMail(), online_ ? "send report" : "send report by mail", "support");
  });
  actions_.set_halign(Gtk::ALIGN_END);
  actions_.pack_start(copy_, false, false);
  actions_.pack_start(send_, false, false);
  footer_.pack_start(actions_, false, false);
  pack_start(footer_, false, false);
  show_all_children();
  previewSpinner_.hide();
  // Connectivity: asked once, then followed while the form is open.
  auto& connectivity = core::Container::global().get<ConnectivitySource>();
  try {
    online_ = connectivity.online ? connectivity.online() : true;
  } catch (...) {
    online_ = true;
  }
  if (connectivity.watch) {
    stopWatching_ = connectivity.watch([this](bool online) {
      Glib::signal_idle().connect_once(sigc::track_obj([this, online] { setOnline(online); }, *this));
    });
  }
  // The stored address, just after opening.
  lifetime_.spawn(
      [](ProblemReportForm* self) -> core::Task<void> {
        auto prefs = co_await core::PreferenceStore::obtain();
        const auto stored = prefs->read<std::string>(kReporterEmailKey);
        if (stored && !stored->empty() && self->email_.get_text().empty()) self->email_.set_text(*stored);
      }(this),
      "reporter e-mail", "support");
  refresh();
}

ProblemReportForm::~ProblemReportForm() {
  if (stopWatching_) stopWatching_();
}

void ProblemReportForm::setOnline(bool online) {
  online_ = online;
  refresh();
}

std::string ProblemReportForm::categoryId() const {
  const std::string id = const_cast<Gtk::ComboBoxText&>(category_).get_active_id();
  return id.empty() ? "other" : id;
}

std::string ProblemReportForm::commentText() const { return comment_.get_buffer()->get_text(); }

void ProblemReportForm::refresh() {
  const l10n::ProblemReportsMessages m(*widgets::catalogOf(*this));
  const std::string label = online_ ? std::string(busy_ ? m.reportSending() : m.problemReportSend())
                                    : std::string(m.reportOpenEmail());
  send_.set_label(label);
  widgets::setAccessible(send_, label, ATK_ROLE_PUSH_BUTTON);
  send_.set_sensitive(!busy_);
  copy_.set_sensitive(!busy_);
  category_.set_sensitive(!busy_);
  addFile_.set_sensitive(!busy_ && attachments_.size() < kMaxReportAttachments);
  const std::string email(diagnostics::supportEmailAddress());
  hint_.set_text(attachments_.empty() ? m.attachmentsOptionalHint(formatByteSize(kMaxAttachmentBytes), email)
                                      : m.videosByEmail(email));
}

void ProblemReportForm::showAttachments() {
  widgets::deleteChildren(chips_);
  for (std::size_t i = 0; i < attachments_.size(); ++i) {
    const auto& a = attachments_[i];
    auto* chip = new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6);
    chip->pack_start(*Gtk::make_managed<Gtk::Image>(
                         a.contentType == "application/pdf" ? "x-office-document-symbolic" : "image-x-generic-symbolic",
                         Gtk::ICON_SIZE_BUTTON),
                     false, false);
    auto* name = Gtk::make_managed<Gtk::Label>(a.fileName + " · " + formatByteSize(a.bytes.size()));
    name->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    name->set_max_width_chars(28);
    name->set_xalign(0);
    chip->pack_start(*name, false, false);
    auto* remove = Gtk::make_managed<Gtk::Button>();
    remove->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    remove->set_relief(Gtk::RELIEF_NONE);
    widgets::setAccessible(*remove, a.fileName, ATK_ROLE_PUSH_BUTTON);
    remove->set_sensitive(!busy_);
    remove->signal_clicked().connect([this, i] {
      if (busy_ || i >= attachments_.size()) return;
      attachments_.erase(attachments_.begin() + static_cast<std::ptrdiff_t>(i));
      Glib::signal_idle().connect_once(sigc::track_obj([this] { showAttachments(); refresh(); }, *this));
    });
    chip->pack_start(*remove, false, false);
    chips_.pack_start(*chip, false, false);
    chip->show_all();
  }
}

core::Task<void> ProblemReportForm::addAttachments(std::vector<std::string> paths) {
  const l10n::ProblemReportsMessages m(*widgets::catalogOf(*this));
  int refused = 0;
  bool tooLarge = false, unreadable = false, unsupported = false;
  const core::AliveToken alive = lifetime_.token();
  for (const auto& path : paths) {
    if (attachments_.size() >= kMaxReportAttachments) break;  // the rest is ignored without a note
    auto read = co_await readSupportAttachment(path, kMaxAttachmentBytes);
    if (!alive) co_return;
    if (auto* a = std::get_if<SupportAttachment>(&read)) {
      attachments_.push_back(std::move(*a));
      continue;
    }
    ++refused;
    switch (std::get<AttachmentRefusal>(read)) {
      case AttachmentRefusal::tooLarge: tooLarge = true; break;
      case AttachmentRefusal::unreadable: unreadable = true; break;
      case AttachmentRefusal::unsupportedType: unsupported = true; break;
    }
  }
  if (refused > 0) {
    std::string reasons;
    const auto add = [&](const std::string& r) { reasons += (reasons.empty() ? "" : " · ") + r; };
    if (tooLarge) add(m.attachmentTooLarge(formatByteSize(kMaxAttachmentBytes)));
    if (unreadable) add(std::string(m.attachmentUnreadable()));
    if (unsupported) add(std::string(m.attachmentUnsupportedType()));
    notice_.set_text(m.attachmentsSkipped(refused, reasons));
    noticeRow_.show();
    widgets::reportUserVisibleError(*this, "support_attach", notice_.get_text().raw(),
                                    {.replaceShown = true, .duration = std::chrono::seconds(10)});
  } else {
    noticeRow_.hide();
  }
  showAttachments();
  refresh();
}

core::Task<void> ProblemReportForm::loadPreview() {
  if (previewCache_ || previewLoading_) co_return;
  previewLoading_ = true;
  previewSpinner_.show();
  previewSpinner_.start();
  const core::AliveToken alive = lifetime_.token();
  std::string text = co_await buildReportText(categoryId(), commentText(), email_.get_text(), localeTagOf(*this), windowScreenText());
  if (!alive) co_return;
  previewLoading_ = false;
  previewSpinner_.stop();
  previewSpinner_.hide();
  previewCache_ = diagnostics::redactForUpload(text);
  previewText_.set_markup("<span font_family=\"Source Code Pro, SF Mono, Menlo, Consolas, Roboto Mono, Droid Sans Mono, "
                          "Courier New, monospace\" size=\"10pt\">" +
                          Glib::Markup::escape_text(previewCache_->empty() ? "—" : *previewCache_) + "</span>");
}

core::Task<void> ProblemReportForm::copyReport() {
  const l10n::ProblemReportsMessages m(*widgets::catalogOf(*this));
  const core::AliveToken alive = lifetime_.token();
  std::string text = co_await buildReportText(categoryId(), commentText(), email_.get_text(), localeTagOf(*this), windowScreenText());
  if (!alive) co_return;
  Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text(diagnostics::redactForUpload(text));
  tell(std::string(m.diagnosticsCopiedToClipboard()), std::chrono::seconds(4));
}

core::Task<void> ProblemReportForm::submit() {
  if (busy_) co_return;
  const l10n::ProblemReportsMessages m(*widgets::catalogOf(*this));
  busy_ = true;
  refresh();
  const core::AliveToken alive = lifetime_.token();
  // What the form holds now; after each wait the form may be gone.
  SupportReport report;
  report.version = versionText();
  report.category = categoryId();
  report.comment = trimmed(commentText());
  report.localeTag = localeTagOf(*this);
  report.reporterEmail = trimmed(email_.get_text());
  report.attachments = attachments_;
  const std::string screen = windowScreenText();
  SupportUploadOutcome outcome;
  std::exception_ptr failure;
  try {
    co_await saveReporterEmail(report.reporterEmail);
    report.payload = co_await buildReportText(report.category, report.comment, report.reporterEmail, report.localeTag,
                                              screen);
    outcome = co_await uploadSupportReport(std::move(report));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  // Busy ends in every case; a failure is passed on after that.
  busy_ = false;
  refresh();
  if (failure) std::rethrow_exception(failure);
  if (!outcome.sent) {
    tell(std::string(m.reportUploadFailedUseEmail()), std::chrono::seconds(4));
    co_return;
  }
  if (outcome.failedAttachments > 0) {
    tell(m.reportSentAttachmentsFailed(outcome.failedAttachments), std::chrono::seconds(6));
  }
  submitted_ = true;
  showSuccess();
}

core::Task<void> ProblemReportForm::sendByMail() {
  const l10n::ProblemReportsMessages m(*widgets::catalogOf(*this));
  const core::AliveToken alive = lifetime_.token();
  const std::string category = categoryId(), comment = commentText(), email = email_.get_text();
  const std::string locale = localeTagOf(*this), screen = windowScreenText();
  co_await saveReporterEmail(email);
  std::string text = co_await buildReportText(category, comment, email, locale, screen);
  if (!alive) co_return;
  text = diagnostics::redactForUpload(text);
  bool opened = false;
  try {
    opened = co_await widgets::openExternalUrl(mailtoLink(text));
  } catch (...) {
    opened = false;
  }
  if (!alive) co_return;
  if (opened) {
    tell(std::string(m.mailAppShouldOpenWithReport()), std::chrono::seconds(4));
    close_();
    co_return;
  }
  Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text(text);
  tell(m.mailAppOpenFailedReportCopied(std::string(diagnostics::supportEmailAddress())), std::chrono::seconds(4));
}

void ProblemReportForm::tell(const std::string& text, std::chrono::milliseconds duration) {
  status_.set_text(text);
  status_.show();
  diagnostics::logUserVisible("problem report", text);
  if (auto* window = widgets::applicationWindow()) {
    if (auto* layer = widgets::OverlayLayer::of(*window)) layer->showSnackBar({text, duration, {}, {}});
  }
}

void ProblemReportForm::showSuccess() {
  const l10n::ProblemReportsMessages m(*widgets::catalogOf(*this));
  const l10n::CommonMessages common(*widgets::catalogOf(*this));
  for (auto* child : body_.get_children()) child->hide();
  footer_.hide();
  auto* done = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  auto* icon = Gtk::make_managed<Gtk::Image>("emblem-ok-symbolic", Gtk::ICON_SIZE_DIALOG);
  icon->set_pixel_size(56);
  done->pack_start(*icon, false, false);
  auto* heading = Gtk::make_managed<Gtk::Label>();
  heading->set_markup("<span weight=\"600\" size=\"large\">" +
                      Glib::Markup::escape_text(std::string(m.problemReportSent())) + "</span>");
  done->pack_start(*heading, false, false);
  auto* text = Gtk::make_managed<Gtk::Label>(std::string(m.reportUploadedThanks()));
  text->set_line_wrap(true);
  done->pack_start(*text, false, false);
  auto* closeDone = Gtk::make_managed<Gtk::Button>(std::string(common.closeAction()));
  closeDone->set_halign(Gtk::ALIGN_CENTER);
  widgets::setAccessible(*closeDone, std::string(common.closeAction()), ATK_ROLE_PUSH_BUTTON);
  closeDone->signal_clicked().connect([this] { close_(); });
  done->pack_start(*closeDone, false, false);
  body_.pack_start(*done, true, true);
  done->show_all();
}

namespace {
class ProblemReportDialog : public Gtk::Dialog {
 public:
  explicit ProblemReportDialog(std::string category)
      : form_(std::move(category), [this] { widgets::popRouteSafely(*this); }) {
    set_name("problem-report-dialog");
    set_title(std::string(l10n::SyncFailuresMessages(*widgets::catalogOf(*this)).reportProblem()));
    widgets::setAccessible(*this, get_title(), ATK_ROLE_DIALOG);
    set_default_size(520, -1);
    get_content_area()->pack_start(form_, true, true);
    form_.show();
  }
  ProblemReportForm form_;
};
}  // namespace

core::Task<void> openProblemReport(Gtk::Widget& context, std::string category) {
  widgets::Navigator* navigator = widgets::Navigator::root();
  if (!navigator) navigator = widgets::Navigator::of(context);
  if (!navigator) co_return;
  int w = 0, h = 0;
  if (auto* window = dynamic_cast<Gtk::Window*>(context.get_toplevel())) window->get_size(w, h);
  if (w > 0 && h > 0 && std::min(w, h) < 600) {
    // A page over the whole window.
    auto holder = std::make_shared<widgets::Navigator*>(navigator);
    auto form = std::make_unique<ProblemReportForm>(std::move(category), [holder] { (*holder)->maybePop(); });
    widgets::Route& route = navigator->pushPage(std::move(form));
    auto closed = route.result();
    co_await std::move(closed);
    co_return;
  }
  widgets::Route& route = navigator->pushDialog(std::make_unique<ProblemReportDialog>(std::move(category)));
  auto closed = route.result();
  co_await std::move(closed);
}

IncidentDialog::IncidentDialog(const std::optional<std::string>& summary) {
  set_name("incident-dialog");
  set_modal(true);
  const l10n::SyncFailuresMessages m(*widgets::catalogOf(*this));
  const l10n::ProblemReportsMessages reports(*widgets::catalogOf(*this));
  set_title(std::string(reports.somethingWentWrongTitle()));
  widgets::setAccessible(*this, get_title(), ATK_ROLE_ALERT);
  std::string text;
  if (summary && *summary == diagnostics::kUncleanSummary) {
    text = std::string(m.previousSessionAbnormalExit()) + "\n\n" + std::string(m.appRecordedProblem());
  } else if (summary && !summary->empty()) {
    text = m.problemDetailsPrompt(*summary);
  } else {
    text = std::string(m.appRecordedProblem());
  }
  message_.set_text(text);
  message_.set_line_wrap(true);
  message_.set_max_width_chars(56);
  message_.set_xalign(0);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_propagate_natural_height(true);
  scroll->set_max_content_height(320);
  scroll->add(message_);
  get_content_area()->set_border_width(18);
  get_content_area()->pack_start(*scroll, true, true);
  dismiss_ = add_button(std::string(m.reportLater()), 0);
  report_ = add_button(std::string(m.sendReport()), 1);
  report_->get_style_context()->add_class("suggested-action");
  widgets::setAccessible(*dismiss_, std::string(m.reportLater()), ATK_ROLE_PUSH_BUTTON);
  widgets::setAccessible(*report_, std::string(m.sendReport()), ATK_ROLE_PUSH_BUTTON);
  dismiss_->signal_clicked().connect([this] { widgets::popRouteSafely(*this, false); }, false);
  report_->signal_clicked().connect([this] { widgets::popRouteSafely(*this, true); }, false);
  // Not closed by a press outside or Escape: one of the two buttons decides.
  signal_delete_event().connect([](GdkEventAny*) { return true; }, false);
  signal_key_press_event().connect([](GdkEventKey* e) { return e->keyval == GDK_KEY_Escape; }, false);
  show_all_children();
}

core::Task<void> showIncidentDialog(std::optional<std::string> summary) {
  widgets::Navigator* navigator = widgets::Navigator::root();
  if (!navigator) co_return;
  Gtk::Widget* context = &navigator->context();
  const core::AliveToken alive = core::Container::global().get<IncidentDialogOwner>().lifetime.token();
  const std::any answer = co_await widgets::runExclusive(alive, [summary]() -> core::Task<std::any> {
    widgets::Navigator* nav = widgets::Navigator::root();
    if (!nav) co_return std::any{};
    widgets::Route& route = nav->pushDialog(std::make_unique<IncidentDialog>(summary));
    auto result = route.result();
    co_return co_await std::move(result);
  });
  // Either button clears the prompt; report then opens the form, preset to a crash.
  auto prefs = co_await core::PreferenceStore::obtain();
  co_await diagnostics::clearPendingSupportPrompt(*prefs);
  const bool* report = std::any_cast<bool>(&answer);
  if (report && *report && widgets::Navigator::root()) co_await openProblemReport(*context, "crash");
}

}  // namespace qzv::shell
