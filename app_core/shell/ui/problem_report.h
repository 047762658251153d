// The problem report: the form in which the user tells the maker about a problem (category,
// comment, e-mail for replies, up to five images or PDF files, a preview of the diagnostic
// report), sent to the backend when the device is online, offered as an e-mail when it is not,
// and always copyable. Opened from the Help menu, the help browser and the about page.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/expander.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/textview.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "shell/support_upload.h"

namespace qzv::core {
class Container;
}

namespace qzv::shell {

inline constexpr std::size_t kMaxReportAttachments = 5;
inline constexpr std::uint64_t kMaxAttachmentBytes = 10'485'760;
// The categories in display order, by their stored ids.
inline constexpr std::array<std::string_view, 6> kReportCategories{"crash", "sync", "data", "chordpro", "chords",
                                                                   "other"};

// "1023 B", "2 KB", "1.0 MB".
std::string formatByteSize(std::uint64_t bytes);

// Whether the device has any network connection, and its changes. The program's own follows
// GNetworkMonitor; tests put theirs into the container.
struct ConnectivitySource {
  std::function<bool()> online;
  // Calls `changed` on every change until the returned function is called.
  std::function<std::function<void()>(std::function<void(bool)>)> watch;
  static std::shared_ptr<ConnectivitySource> create(core::Container&);
};

// The report text the preview shows and the send carries: the sync state, the display and print
// settings, the device line, the screen text; the comment and e-mail trimmed.
core::Task<std::string> buildReportText(std::string category, std::string comment, std::string email,
                                        std::string localeTag, std::string screenText);
// "<physical>x<physical> logical=<w>x<h> dpr=<r>" of the application window; empty without one.
std::string windowScreenText();
// Stores the trimmed address under "support_reporter_email"; an empty one removes the key.
core::Task<void> saveReporterEmail(std::string email);

class ProblemReportForm : public Gtk::Box {
 public:
  // `close` closes the page or dialog that holds the form.
  ProblemReportForm(std::string category, std::function<void()> close);
  ~ProblemReportForm() override;
  Gtk::ComboBoxText& categoryChoice() { return category_; }
  Gtk::TextView& commentField() { return comment_; }
  Gtk::Entry& emailField() { return email_; }
  Gtk::Button& addAttachmentButton() { return addFile_; }
  Gtk::Button& copyButton() { return copy_; }
  Gtk::Button& sendButton() { return send_; }
  Gtk::Expander& preview() { return preview_; }
  bool online() const { return online_; }
  bool submitted() const { return submitted_; }
  std::string statusText() const { return status_.get_text(); }
  const std::vector<SupportAttachment>& attachments() const { return attachments_; }
  // What picking files does, awaitable (tests hand the paths in).
  core::Task<void> addAttachments(std::vector<std::string> paths);
  core::Task<void> submit();
  core::Task<void> sendByMail();
  core::Task<void> copyReport();

 private:
  void setOnline(bool online);
  void refresh();
  void showAttachments();
  void showSuccess();
  // The notice in the form and as the window's snack bar for `duration`, logged as shown.
  void tell(const std::string& text, std::chrono::milliseconds duration);
  core::Task<void> loadPreview();
  std::string categoryId() const;
  std::string commentText() const;
  std::function<void()> close_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label title_;
  Gtk::Button closeButton_;
  Gtk::ComboBoxText category_;
  Gtk::Label commentLabel_, emailLabel_, attachmentsLabel_, hint_, note_, notice_, status_;
  Gtk::TextView comment_;
  Gtk::Entry email_;
  Gtk::Button addFile_;
  Gtk::Box noticeRow_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image noticeIcon_;
  Gtk::Box chips_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Expander preview_;
  Gtk::Box previewBox_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Spinner previewSpinner_;
  Gtk::Label previewText_;
  Gtk::Box footer_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button copy_, send_;
  std::vector<SupportAttachment> attachments_;
  std::optional<std::string> previewCache_;
  bool online_ = true, busy_ = false, submitted_ = false, previewLoading_ = false;
  std::function<void()> stopWatching_;
  core::Lifetime lifetime_;
};

// Opens the form over the context's window: a page when its shorter side is below 600, else a
// dialog at most 520 by 700. Completes when it closes.
core::Task<void> openProblemReport(Gtk::Widget& context, std::string category = "other");

// The dialog of an incident left by an earlier run: the summary (or the text for an unclean end),
// dismiss and report; either clears the pending prompt, report then opens the form on "crash".
class IncidentDialog : public Gtk::Dialog {
 public:
  explicit IncidentDialog(const std::optional<std::string>& summary);
  Gtk::Button& dismissButton() { return *dismiss_; }
  Gtk::Button& reportButton() { return *report_; }
  const Gtk::Label& message() const { return message_; }

 private:
  Gtk::Label message_;
  Gtk::Button* dismiss_ = nullptr;
  Gtk::Button* report_ = nullptr;
};

// Shows it through the one-at-a-time dialog queue over the root screen; the composition root
// registers this as the incident routing's dialog.
core::Task<void> showIncidentDialog(std::optional<std::string> summary);

}  // namespace qzv::shell
