// The notice shown in place of the application while the library folder cannot be read (a
// documents folder on a drive that is not mounted, say): it names the problem, checks again on
// request, and hands over to the start-up once the library can be read.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <functional>

#include "core/lifetime.h"
#include "database/library_gate.h"
#include "engine/engine.h"
#include "l10n/app_localizations.h"

namespace qzv::shell {

class LibraryUnreachableNotice : public Gtk::Box {
 public:
  LibraryUnreachableNotice(engine::Engine& engine, const std::string& title, const database::LibraryUnreachable& record,
                           database::LibraryProbe probe, std::function<void()> onReachable);
  ~LibraryUnreachableNotice() override;

  // Probes again; a press while a probe runs does nothing.
  core::Task<void> retry();
  // After a retry that found the library still unreachable: shows the probe's result, ends the
  // retrying state and shows the still-unreachable line.
  void showStillUnreachable(const database::LibraryUnreachable& result);
  bool retrying() const { return retrying_; }
  // The line saying that the library is still unreachable, after a failed retry.
  bool failedRetryShown() const { return failed_.get_visible(); }
  Gtk::Button& retryButton() { return retry_; }
  // The column of the notice's texts and button (at most 520 wide, scrolling when the window is
  // small).
  Gtk::Box& content() { return *column_; }

 protected:
  // The theme's page colour under the notice: the view under it is black.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void showRecord(const database::LibraryUnreachable& record);

  engine::Engine& engine_;
  Gtk::Box* column_ = nullptr;
  // The notice stands before the preferences are read: it follows the system's languages.
  std::shared_ptr<const l10n::AppLocalizations> catalog_;
  database::LibraryProbe probe_;
  std::function<void()> onReachable_;
  Gtk::Label heading_;
  Gtk::Label body_;
  Gtk::Label detail_;
  Gtk::Image icon_;
  Gtk::Label explanation_;
  Gtk::Label failed_;
  database::LibraryUnreachable record_;
  bool retrying_ = false;
  Gtk::Button retry_;
  Gtk::Spinner spinner_;
  Gtk::Image refreshIcon_;
  engine::ListenerId lifecycleListener_ = 0;
  core::Lifetime lifetime_;
};

// The gate's notice screen: installs the notice as the screen of `engine`, else of the engine the
// entry point was given (shell::engineAccess).
class EngineLibraryNotice final : public database::LibraryNoticeScreen {
 public:
  explicit EngineLibraryNotice(engine::Engine* engine = nullptr) : engine_(engine) {}
  void present(const std::string& title, const database::LibraryUnreachable& record, database::LibraryProbe probe,
               std::function<void()> onReachable) override;

 private:
  engine::Engine* engine_;
};

}  // namespace qzv::shell
