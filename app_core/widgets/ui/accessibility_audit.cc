// Test helper: walks the accessibility tree below a widget and lists every operable control without
// a name.
#include "widgets/ui/accessibility_audit.h"

#include <atk/atk.h>
#include <gtkmm/container.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "widgets/ui/accessibility.h"

namespace qzv::widgets::testing {

namespace {

bool isOperable(AtkRole role) {
  static const std::set<AtkRole> roles{ATK_ROLE_PUSH_BUTTON, ATK_ROLE_TOGGLE_BUTTON, ATK_ROLE_CHECK_BOX,
                                       ATK_ROLE_RADIO_BUTTON, ATK_ROLE_ENTRY,        ATK_ROLE_PASSWORD_TEXT,
                                       ATK_ROLE_SLIDER,       ATK_ROLE_SPIN_BUTTON,  ATK_ROLE_COMBO_BOX,
                                       ATK_ROLE_PAGE_TAB,     ATK_ROLE_MENU_ITEM};
  return roles.count(role) != 0;
}

void walk(AtkObject* node, const std::string& path, std::vector<AuditEntry>& out, int depth) {
  if (!node || depth > 200) return;
  const AtkRole role = atk_object_get_role(node);
  const char* name = atk_object_get_name(node);
  const std::string roleName = atk_role_get_name(role) ? atk_role_get_name(role) : "unknown";
  const std::string here = path.empty() ? roleName : path + " > " + roleName;
  // Hidden parts of the tree (widgets not shown) are not offered to users.
  AtkStateSet* states = atk_object_ref_state_set(node);
  const bool showing = !states || atk_state_set_contains_state(states, ATK_STATE_VISIBLE);
  const bool editable = states && atk_state_set_contains_state(states, ATK_STATE_EDITABLE);
  if (states) g_object_unref(states);
  if (!showing) return;
  out.push_back(AuditEntry{roleName, name ? name : "", here, (role == ATK_ROLE_TEXT && editable) || isOperable(role)});
  const int n = atk_object_get_n_accessible_children(node);
  for (int i = 0; i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(node, i);
    walk(child, here, out, depth + 1);
    if (child) g_object_unref(child);
  }
}

}  // namespace

std::vector<AuditEntry> accessibleTree(Gtk::Widget& root) {
  std::vector<AuditEntry> out;
  walk(gtk_widget_get_accessible(root.gobj()), "", out, 0);
  return out;
}

std::vector<AuditEntry> unnamedControls(Gtk::Widget& root) {
  std::vector<AuditEntry> out;
  std::vector<AuditEntry> all;
  walk(gtk_widget_get_accessible(root.gobj()), "", all, 0);
  for (auto& e : all) {
    if (e.operable && e.name.find_first_not_of(" \t\n") == std::string::npos) out.push_back(e);
  }
  return out;
}

void expectEveryControlNamed(Gtk::Widget& root) {
  for (const auto& e : unnamedControls(root)) ADD_FAILURE() << "unnamed " << e.role << " at " << e.path;
}

std::vector<Gtk::Widget*> widgetsNamed(Gtk::Widget& root, const std::string& name) {
  std::vector<Gtk::Widget*> out;
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
    if (accessibleName(w) == name) out.push_back(&w);
    if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
      for (auto* child : c->get_children()) walk(*child);
    }
  };
  walk(root);
  return out;
}

}  // namespace qzv::widgets::testing
