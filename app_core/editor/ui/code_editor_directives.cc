// The directive insert menu and the insert sidebar.
#include "editor/ui/code_editor_directives.h"

#include "editor/code_editor_layout.h"

#include <gtkmm/viewport.h>

#include <glibmm/main.h>
#include <gtkmm/menuitem.h>

#include "library/ui/song_menus.h"

#include "l10n/messages/band_song_view.h"
#include "l10n/messages/snippets.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"

namespace qzv::editor::ui {

DirectiveInsertMenu::DirectiveInsertMenu() {
  set_name("directive-list");
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  box_.set_margin_start(4);
  box_.set_margin_end(4);
  add(box_);
  set_vexpand(true);
}

DirectiveInsertMenu::~DirectiveInsertMenu() {
  // The group buttons go before their menus, so that each detaches a menu that still exists.
  widgets::deleteChildren(box_);
}

void DirectiveInsertMenu::setEntries(std::vector<library::SnippetEntry> entries) {
  widgets::deleteChildren(box_);
  groups_.clear();
  menus_.clear();
  // Each header starts a group; its entries go into the group's menu.
  std::vector<std::pair<std::string, std::vector<library::SnippetEntry>>> groups;
  for (auto& e : entries) {
    if (!e.action) {
      groups.push_back({e.label, {}});
    } else if (!groups.empty()) {
      groups.back().second.push_back(std::move(e));
    }
  }
  for (auto& [title, items] : groups) {
    if (items.empty()) continue;
    auto menu = library::ui::buildSnippetMenu(*this, items, false, {});
    for (auto* child : menu->get_children()) {
      if (auto* item = dynamic_cast<Gtk::MenuItem*>(child)) item->signal_activate().connect([this] { picked(); });
    }
    auto* button = Gtk::make_managed<Gtk::MenuButton>();
    auto* label = Gtk::make_managed<Gtk::Label>(title);
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_lines(4);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    button->add(*label);
    button->set_relief(Gtk::RELIEF_NONE);
    button->set_direction(Gtk::ARROW_RIGHT);
    button->set_popup(*menu);
    widgets::setAccessible(*button, title);
    box_.pack_start(*button, Gtk::PACK_SHRINK);
    groups_.push_back(button);
    menus_.push_back(std::move(menu));
  }
  box_.show_all();
}

std::vector<Gtk::MenuItem*> DirectiveInsertMenu::itemsOf(Gtk::MenuButton& group) const {
  std::vector<Gtk::MenuItem*> out;
  if (auto* menu = group.get_popup()) {
    for (auto* child : menu->get_children()) {
      if (auto* item = dynamic_cast<Gtk::MenuItem*>(child)) out.push_back(item);
    }
  }
  return out;
}

MenuHeaderText::MenuHeaderText(const std::string& text) {
  label_.set_text(text);
  label_.set_xalign(0);
  label_.set_line_wrap(true);
  label_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  auto attrs = Pango::AttrList();
  auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
  attrs.insert(weight);
  label_.set_attributes(attrs);
  add(label_);
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
  // As high as the text up to two lines, and no scroll bar: the rest is cut off.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_EXTERNAL);
  set_shadow_type(Gtk::SHADOW_NONE);
  set_propagate_natural_height(true);
  int width = 0;
  label_.create_pango_layout("X\nX")->get_pixel_size(width, twoLines_);
  set_max_content_height(twoLines_);
  set_hexpand(true);
  show_all_children();
}

Gtk::SizeRequestMode MenuHeaderText::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void MenuHeaderText::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  int labelMin = 0, labelNat = 0;
  label_.get_preferred_height_for_width(std::max(1, width), labelMin, labelNat);
  minimum = natural = std::min(labelNat, twoLines_);
}

MenuHeaderText* menuHeaderText(const std::string& text) { return Gtk::make_managed<MenuHeaderText>(text); }

InsertSidebar::InsertSidebar() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4) {
  set_name("directive-sidebar");
  const auto& catalog = *widgets::catalogOf(*this);
  const std::string unpin(l10n::SnippetsMessages(catalog).unpinSidebar());
  unpin_.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  unpin_.set_relief(Gtk::RELIEF_NONE);
  unpin_.set_tooltip_text(unpin);
  widgets::setAccessible(unpin_, unpin);
  header_.pack_start(*menuHeaderText(std::string(l10n::BandSongViewMessages(catalog).insertChordPro())),
                     Gtk::PACK_EXPAND_WIDGET);
  header_.pack_start(unpin_, Gtk::PACK_SHRINK);
  header_.set_border_width(4);
  pack_start(header_, Gtk::PACK_SHRINK);
  pack_start(list_, Gtk::PACK_EXPAND_WIDGET);
  // Its header fills the sidebar's width; the sidebar itself never takes the editor's room.
  set_hexpand(false);
}

void InsertSidebar::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = static_cast<int>(kDirectiveSidebarWidth);
}

void InsertSidebar::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

}  // namespace qzv::editor::ui
