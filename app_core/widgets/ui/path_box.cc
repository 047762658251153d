// A file path shown with Open (the folder holding it, through the desktop opener) and Copy.
#include "widgets/ui/path_box.h"

#include <gtkmm/clipboard.h>

#include "core/task.h"
#include "core/desktop_handoff.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/live_bands.h"
#include "l10n/messages/setting_controls.h"
#include "widgets/ui/catalog.h"

namespace qzv::widgets {

// Shows a path as selectable text above two buttons, one handing it to the desktop and one copying
// it. The Open button starts core::openWithSystem() as a spawned task, while openFolderCommand()
// only builds an argument list and runs nothing. Copy switches its button to a confirmed look,
// which a timer takes back after two seconds.
std::vector<std::string> openFolderCommand(const std::filesystem::path& path) {
  return {"xdg-open", core::folderToOpen(path).string()};
}

PathBox::PathBox(std::filesystem::path path) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), path_(std::move(path)) {
  const auto& catalog = *catalogOf(*this);
  text_.set_text(path_.string());
  text_.set_selectable(true);
  text_.set_line_wrap(true);
  // A path may hold no blanks to break at, so lines may break between any two characters.
  text_.set_line_wrap_mode(Pango::WRAP_CHAR);
  text_.set_xalign(0);
  text_.get_style_context()->add_class("monospace");
  open_.set_label(std::string(l10n::SettingControlsMessages(catalog).openFolder()));
  copy_.set_label(std::string(l10n::LiveBandsMessages(catalog).bandInviteCopy()));
  buttons_.set_halign(Gtk::ALIGN_END);
  buttons_.pack_start(open_, Gtk::PACK_SHRINK);
  buttons_.pack_start(copy_, Gtk::PACK_SHRINK);
  pack_start(text_, Gtk::PACK_SHRINK);
  pack_start(buttons_, Gtk::PACK_SHRINK);
  open_.signal_clicked().connect(
      [this] { core::spawn(core::openWithSystem(path_.string()), "open the folder of a file", "import_song"); });
  copy_.signal_clicked().connect([this] {
    Gtk::Clipboard::get()->set_text(path_.string());
    // The flag, the label and the style class change together here and are put back together by
    // the timer.
    copied_ = true;
    copy_.set_label(std::string(l10n::LibraryActionsMessages(*catalogOf(*this)).copiedNotice()));
    copy_.get_style_context()->add_class("qzv-copied");
    copiedTimer_.start(std::chrono::seconds(2), [this] {
      copied_ = false;
      // The catalog is looked up again rather than captured, so the label follows the language in
      // use by then.
      copy_.set_label(std::string(l10n::LiveBandsMessages(*catalogOf(*this)).bandInviteCopy()));
      copy_.get_style_context()->remove_class("qzv-copied");
    });
  });
  show_all_children();
}

}  // namespace qzv::widgets
