// The invite dialogs of a band: the owner's or admin's create-invite dialog (role, lifetime, then
// the code shown "ABC-DEF" and copied "ABCDEF"), and the join dialog in which a user types a code;
// both behind the sharing terms; and the join-with-code action of the bands section.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <memory>
#include <optional>
#include <string>

#include "bands/band_invites.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands::ui {

// `CreateInviteDialog` (380 wide): the form while no invite exists, then the code.
class CreateInviteDialog : public Gtk::Dialog {
 public:
  CreateInviteDialog(core::Container& services, const Gtk::Widget& context, std::string bandId);
  ~CreateInviteDialog() override;
  BandRole role() const { return role_; }
  int ttlHours() const { return ttlHours_; }
  bool busy() const { return busy_; }
  const std::optional<BandInvite>& invite() const { return invite_; }
  const std::optional<std::string>& errorText() const { return errorText_; }
  Gtk::ComboBoxText& roleChooser() { return roles_; }
  Gtk::ComboBoxText& lifetimeChooser() { return lifetimes_; }
  Gtk::Button& createButton() { return *create_; }
  Gtk::Button& cancelButton() { return *cancel_; }
  Gtk::Button& doneButton() { return *done_; }
  Gtk::Button& copyButton() { return copy_; }
  Gtk::Label& codeLabel() { return code_; }

 private:
  core::Task<void> create();
  void showState();
  core::Container& services_;
  std::string bandId_;
  BandRole role_ = BandRole::member;
  int ttlHours_ = kDefaultInviteLifetime;
  bool busy_ = false;
  std::optional<BandInvite> invite_;
  std::optional<std::string> errorText_;
  Gtk::Stack pages_;
  Gtk::Box form_, created_;
  Gtk::ComboBoxText roles_, lifetimes_;
  Gtk::Label error_, code_;
  Gtk::ProgressBar progress_;
  Gtk::Button copy_;
  Gtk::Button* create_ = nullptr;
  Gtk::Button* cancel_ = nullptr;
  Gtk::Button* done_ = nullptr;
  widgets::NoticeTarget notice_;  // the screen's, the dialog opened over it
  sigc::connection pulse_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;
};

// `JoinBandDialog` (360 wide): closes with the joined band's id, or with none when cancelled.
class JoinBandDialog : public Gtk::Dialog {
 public:
  JoinBandDialog(core::Container& services, const Gtk::Widget& context);
  ~JoinBandDialog() override;
  Gtk::Entry& codeField() { return field_; }
  Gtk::Button& joinButton() { return *join_; }
  Gtk::Button& cancelButton() { return *cancel_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& errorText() const { return errorText_; }

 private:
  core::Task<void> join();
  void showState();
  core::Container& services_;
  bool busy_ = false;
  std::optional<std::string> errorText_;
  Gtk::Entry field_;
  Gtk::Label error_;
  Gtk::Spinner progress_;
  Gtk::Button* join_ = nullptr;
  Gtk::Button* cancel_ = nullptr;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;
};

// `openCreateInviteDialog`: the sharing terms first (refused, or the screen gone: nothing more),
// then the dialog.
core::Task<void> openCreateInviteDialog(Gtk::Widget& context, core::Container& services, std::string bandId);
// The join dialog over the context's screen: the joined band's id, or none.
core::Task<std::optional<std::string>> runJoinBandDialog(Gtk::Widget& context, core::Container& services);
// `joinBandWithCodeAction`: the sharing terms, the join dialog, then the bands section with the
// joined band selected and a 4 s notice.
core::Task<void> joinBandWithCodeAction(Gtk::Widget& context, core::Container& services);

// The bands section's join button (input icon; it runs `joinBandWithCodeAction`), shown in the
// sidebar's filter bar while the bands section is.
class JoinBandButton : public Gtk::Button {
 public:
  explicit JoinBandButton(core::Container& services);
  ~JoinBandButton() override;

 private:
  core::Container& services_;
  sigc::connection tab_, subTab_;
};

}  // namespace qzv::bands::ui
