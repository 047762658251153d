// The maker's notices on screen: the bell with its unread marker (status bar), the banner of the
// most serious open notice and one strip per blocked service (top of the main column), the list of
// notices as cards in a sheet, and the dialog that puts each critical notice in front of the user
// once. Every element watches the notices state and rebuilds when it changes.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "shell/notices.h"

namespace qzv::widgets {
class NoticeBellButton;
}

namespace qzv::shell {

// The UI language as a tag ("pt-BR") for choosing among a notice's translations.
std::string noticeLanguageTag(const Gtk::Widget& context);

// Opens a notice's or manifest's link in the desktop's browser: nothing for an empty link; a link
// that is not https (or http to this machine) is logged and ignored.
core::Task<void> openNoticeLink(std::optional<std::string> link);

// Marks the visible notices seen (not awaited) and shows the sheet over the context's navigator.
void openNoticesSheet(RemoteNoticesNotifier& notices, Gtk::Widget& context);

// The bell: shown while the state holds a notice or a gate, disabled in theater mode, with a small
// marker on its top right corner while notices are unread.
class NoticesButton : public Gtk::Overlay {
 public:
  explicit NoticesButton(core::Container& services);
  ~NoticesButton() override;
  widgets::NoticeBellButton& bell() { return *bell_; }
  bool markerShown() const { return marker_.get_visible(); }

 private:
  void update();
  RemoteNoticesNotifier& notices_;
  core::TheaterMode& theater_;
  std::unique_ptr<widgets::NoticeBellButton> bell_;
  Gtk::Box marker_;
  core::Connections watches_;
};

// One notice in the sheet: severity icon, bold title, the body as Markdown with its links, the
// call-to-action button and the dismiss button.
class NoticeCard : public Gtk::Box {
 public:
  NoticeCard(RemoteNoticesNotifier& notices, const AppNotice& notice, const std::string& languageTag);
  Gtk::Button* ctaButton() { return cta_; }
  Gtk::Button* dismissButton() { return dismiss_; }
  const Gtk::Label& title() const { return title_; }
  const Gtk::Label& body() const { return body_; }

 private:
  Gtk::Image icon_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label title_, body_;
  Gtk::Button* cta_ = nullptr;
  Gtk::Button* dismiss_ = nullptr;
  core::Lifetime lifetime_;
};

// The list of notices: the heading, then the visible notices as cards, or the empty text.
class NoticesSheet : public Gtk::Dialog {
 public:
  explicit NoticesSheet(RemoteNoticesNotifier& notices);
  ~NoticesSheet() override;
  const std::vector<NoticeCard*>& cards() const { return cards_; }
  bool emptyShown() const { return empty_.get_visible(); }

 private:
  void rebuild();
  RemoteNoticesNotifier& notices_;
  Gtk::Label heading_, empty_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 10};
  std::vector<NoticeCard*> cards_;
  core::Connections watches_;
};

// The strip of the banner notice (warning or critical); a press opens the list.
class NoticeBanner : public Gtk::EventBox {
 public:
  explicit NoticeBanner(core::Container& services);
  ~NoticeBanner() override;
  const Gtk::Label& title() const { return title_; }
  Gtk::Button& closeButton() { return close_; }
  std::optional<std::string> shownId() const { return shownId_; }

 protected:
  bool on_button_release_event(GdkEventButton* event) override;

 private:
  void update();
  RemoteNoticesNotifier& notices_;
  core::TheaterMode& theater_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Image icon_;
  Gtk::Label title_;
  Gtk::Button close_;
  std::optional<std::string> shownId_;
  std::string severityClass_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// One strip per blocked service, in the error colours; a press opens the list.
class BlockedServiceRows : public Gtk::Box {
 public:
  explicit BlockedServiceRows(core::Container& services);
  ~BlockedServiceRows() override;
  std::vector<std::string> rowTexts() const;

 private:
  void update();
  RemoteNoticesNotifier& notices_;
  core::TheaterMode& theater_;
  std::vector<std::unique_ptr<Gtk::EventBox>> rows_;
  core::Connections watches_;
};

// The critical notice's dialog: a large error icon, the title, the body as Markdown, and the
// call-to-action (which closes, then opens the link) and dismiss (which only closes) buttons.
class NoticeDialog : public Gtk::Dialog {
 public:
  NoticeDialog(const AppNotice& notice, const std::string& languageTag);
  Gtk::Button* ctaButton() { return cta_; }
  Gtk::Button& dismissButton() { return *dismiss_; }
  const Gtk::Label& title() const { return title_; }
  bool closesOnOutsidePress() const { return dismissible_; }

 protected:
  bool on_button_press_event(GdkEventButton* event) override;

 private:
  Gtk::Label title_, body_;
  Gtk::Button* cta_ = nullptr;
  Gtk::Button* dismiss_ = nullptr;
  bool dismissible_;
  core::Lifetime lifetime_;
};

// Takes no space: shows each critical notice once as a dialog (outside theater mode), marking it
// shown first; a change that names the notice already shown opens nothing more.
class NoticeDialogPresenter : public Gtk::Box {
 public:
  explicit NoticeDialogPresenter(core::Container& services);
  ~NoticeDialogPresenter() override;
  std::optional<std::string> showingId() const { return showingId_; }

 private:
  void check();
  core::Task<void> show(AppNotice notice);
  RemoteNoticesNotifier& notices_;
  core::TheaterMode& theater_;
  std::optional<std::string> showingId_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::shell
