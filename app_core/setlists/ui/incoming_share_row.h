// One share waiting in the received-shares list: what was sent and by whom, Decline, Accept (which
// imports it) and the sender's report-or-block menu. The row's work is done by the sharing
// service through its links; the row keeps only its busy flag and its error text.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/lifetime.h"
#include "core/task.h"
#include "setlists/incoming_share.h"
#include "widgets/ui/list_rows.h"

namespace qzv::setlists {

// Whom the moderation menu reports or blocks, and about what.
struct ModerationSubject {
  std::string contextKind = "share";
  std::string senderId;
  std::string senderDisplayName;
  std::string shareId;
  std::string shareKind;
  std::string previewText;  // the preview as JSON indented by two blanks
};

struct IncomingShareLinks {
  // Imports the share; false when nothing was done (the library refuses imports, say); throws on
  // failure (its text is shown). On success the list reloads without the share.
  std::function<core::Task<bool>(IncomingShare)> receiveShare;
  // Declines the share and reloads the list; throws on failure (its text is shown).
  std::function<core::Task<void>(IncomingShare)> declineShare;
  // The report-or-block menu of the sender; none: no menu.
  std::function<Gtk::Widget*(const ModerationSubject&)> moderationMenu;
};

class IncomingShareFace;

// The row is made of few widgets (a long list makes and draws many of them): the kind's icon, the
// title and the line under it are drawn by one widget, the buttons draw their texts themselves;
// the spinner and the error line are made only when they first show.
class IncomingShareRow : public Gtk::Box {
 public:
  IncomingShareRow(IncomingShare share, IncomingShareLinks links);
  ~IncomingShareRow() override;
  Gtk::Button& acceptButton() { return accept_; }
  Gtk::Button& declineButton() { return decline_; }
  std::string titleText() const;
  std::string subtitleText() const;
  std::optional<std::string> errorText() const;
  bool busy() const { return busy_; }
  bool oneLine() const { return flow_.get_orientation() == Gtk::ORIENTATION_HORIZONTAL; }
  // Lays the row out for a width (one line from 360 pixels).
  void layOutFor(int width);

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void setBusy(bool busy);
  void showError(std::optional<std::string> text);
  void acceptShare();
  void declineShare();
  IncomingShare share_;
  IncomingShareLinks links_;
  Gtk::Box flow_, buttons_;
  std::unique_ptr<IncomingShareFace> face_;
  widgets::DrawnContentButton<Gtk::Button> decline_{{}}, accept_{{}};
  std::unique_ptr<Gtk::Spinner> spinner_;
  std::unique_ptr<Gtk::Label> error_;
  bool busy_ = false;
  core::Lifetime lifetime_;
};

}  // namespace qzv::setlists
