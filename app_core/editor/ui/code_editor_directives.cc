// The directive list and sidebar.
#include "editor/ui/code_editor_directives.h"

#include <glibmm/main.h>
#include <gtkmm/separator.h>

#include "l10n/messages/band_song_view.h"
#include "l10n/messages/snippets.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::editor::ui {

DirectiveList::DirectiveList() {
  set_name("directive-list");
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  add(list_);
  set_vexpand(true);
}

void DirectiveList::setEntries(std::vector<library::SnippetEntry> entries) {
  entries_ = std::move(entries);
  buttons_.clear();
  for (auto* child : list_.get_children()) list_.remove(*child);
  using Kind = library::SnippetMenuItem::Kind;
  for (const auto& item : library::snippetMenuItems(entries_, false)) {
    Gtk::Widget* row = nullptr;
    if (item.kind == Kind::divider) {
      row = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
    } else if (item.kind == Kind::header) {
      auto* label = Gtk::make_managed<Gtk::Label>();
      label->set_markup("<b>" + Glib::Markup::escape_text(item.text) + "</b>");
      label->set_xalign(0);
      label->set_line_wrap(true);
      label->set_margin_top(4);
      row = label;
    } else {
      auto* button = Gtk::make_managed<Gtk::Button>();
      button->set_relief(Gtk::RELIEF_NONE);
      auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
      auto* label = Gtk::make_managed<Gtk::Label>(item.text);
      label->set_xalign(0);
      label->set_line_wrap(true);
      box->pack_start(*label, Gtk::PACK_SHRINK);
      if (item.hint) {
        auto* hint = Gtk::make_managed<Gtk::Label>(*item.hint);
        hint->set_xalign(0);
        hint->set_line_wrap(true);
        hint->get_style_context()->add_class("dim-label");
        box->pack_start(*hint, Gtk::PACK_SHRINK);
      }
      button->add(*box);
      button->set_sensitive(item.enabled);
      widgets::setAccessible(*button, item.text, std::nullopt, item.hint.value_or(std::string()));
      const auto action = entries_[static_cast<std::size_t>(item.entryIndex)].action;
      button->signal_clicked().connect([this, action] {
        picked();
        Glib::signal_idle().connect_once([action] { action(); }, Glib::PRIORITY_LOW);
      });
      buttons_.push_back(button);
      row = button;
    }
    list_.append(*row);
  }
  list_.show_all();
}

DirectiveSidebar::DirectiveSidebar() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4) {
  set_name("directive-sidebar");
  const auto& catalog = *widgets::catalogOf(*this);
  title_.set_text(std::string(l10n::BandSongViewMessages(catalog).insertChordPro()));
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_lines(2);
  title_.set_hexpand(true);
  const std::string unpin(l10n::SnippetsMessages(catalog).unpinSidebar());
  unpin_.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  unpin_.set_relief(Gtk::RELIEF_NONE);
  unpin_.set_tooltip_text(unpin);
  widgets::setAccessible(unpin_, unpin);
  header_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  header_.pack_start(unpin_, Gtk::PACK_SHRINK);
  header_.set_border_width(4);
  pack_start(header_, Gtk::PACK_SHRINK);
  pack_start(list_, Gtk::PACK_EXPAND_WIDGET);
  set_size_request(150, -1);
}

}  // namespace qzv::editor::ui
