// The switch of the anonymous usage statistics, for the support section of the about page: it
// shows the stored consent once read (off and locked until then); switching it on records the
// consent and sends the statistics at once, past the hourly limit; switching it off records the
// refusal and asks the backend to delete what it holds for this installation.
#pragma once

#include <gtkmm/box.h>

#include <memory>

#include <sigc++/connection.h>

#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::settings {
class SwitchSettingRow;
}

namespace qzv::shell {

class UsageStatsSwitch : public Gtk::Box {
 public:
  UsageStatsSwitch();
  ~UsageStatsSwitch() override;
  settings::SwitchSettingRow& row() { return *row_; }
  // Whether the stored consent has been read and the switch can be changed.
  bool loaded() const { return loaded_; }

 private:
  settings::SwitchSettingRow* row_ = nullptr;
  bool loaded_ = false;
  core::Lifetime lifetime_;  // last: the consent read ends with the switch
};

// The switch that lets incident reports be sent without asking ("support_auto_send", on when
// absent), beside the usage switch: shown only while a user is signed in; it shows on and is locked
// until the stored value is read.
inline constexpr const char* kSupportAutoSendKey = "support_auto_send";
core::Task<void> setSupportAutoSend(bool on);

class SupportAutoSendSwitch : public Gtk::Box {
 public:
  SupportAutoSendSwitch();
  ~SupportAutoSendSwitch() override;
  settings::SwitchSettingRow& row() { return *row_; }
  bool loaded() const { return loaded_; }

 private:
  settings::SwitchSettingRow* row_ = nullptr;
  bool loaded_ = false;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::shell
