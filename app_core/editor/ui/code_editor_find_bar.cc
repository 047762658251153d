// The code editor's find bar.
#include "editor/ui/code_editor_find_bar.h"

#include <gtkmm/cssprovider.h>

#include <gdk/gdkkeysyms.h>

#include "commands/shortcut_labels.h"
#include "l10n/messages/editor_menus.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::editor::ui {

namespace {

// The bar's buttons are compact, so that its first row fits the narrowest editor beside the insert
// sidebar: the icon and a little room around it.
void compact(Gtk::Widget& button) {
  static const auto css = [] {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data("button { padding: 4px; min-width: 22px; min-height: 22px; }");
    return provider;
  }();
  button.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void iconButton(Gtk::Button& button, const char* icon, const std::string& tooltip) {
  compact(button);
  button.set_image_from_icon_name(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_tooltip_text(tooltip);
  widgets::setAccessible(button, tooltip);
}

}  // namespace

CodeEditorFindBar::CodeEditorFindBar(EditorFind& find) : find_(find) {
  set_name("code-editor-find-bar");
  set_shadow_type(Gtk::SHADOW_OUT);
  const l10n::EditorMenusMessages text(*widgets::catalogOf(*this));

  findField_.set_placeholder_text(std::string(text.findFieldHint()));
  findField_.set_hexpand(true);
  // The fields take the width the buttons leave; they never widen the editor pane.
  findField_.set_width_chars(1);
  findField_.set_input_purpose(Gtk::INPUT_PURPOSE_FREE_FORM);
  widgets::setAccessible(findField_, std::string(text.findFieldHint()));
  iconButton(previous_, "go-up-symbolic",
             commands::titleWithShortcuts(text.findPreviousMatch(), {{"G", true, false, true}, {"Enter", false, false, true}}));
  iconButton(next_, "go-down-symbolic", commands::labelWithShortcut(text.findNextMatch(), {"G", true}));
  replaceToggle_.set_relief(Gtk::RELIEF_NONE);
  compact(replaceToggle_);
  compact(caseSwitch_);
  caseSwitch_.set_relief(Gtk::RELIEF_NONE);
  caseSwitch_.set_tooltip_text(std::string(text.matchCase()));
  widgets::setAccessible(caseSwitch_, std::string(text.matchCase()));
  caseSwitch_.get_style_context()->add_class("qzv-case-switch");
  iconButton(close_, "window-close-symbolic", commands::labelWithShortcut(text.closeSearch(), {"Esc"}));
  first_.pack_start(findField_, Gtk::PACK_EXPAND_WIDGET);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&previous_, &next_, &replaceToggle_, &caseSwitch_, &close_}) {
    first_.pack_start(*w, Gtk::PACK_SHRINK);
  }

  replaceField_.set_placeholder_text(std::string(text.replaceFieldHint()));
  replaceField_.set_hexpand(true);
  replaceField_.set_width_chars(1);
  widgets::setAccessible(replaceField_, std::string(text.replaceFieldHint()));
  replace_.set_label(std::string(text.replaceButton()));
  replaceAll_.set_label(std::string(text.replaceAll()));
  for (Gtk::Button* b : {&replace_, &replaceAll_}) {
    compact(*b);
    if (auto* label = dynamic_cast<Gtk::Label*>(b->get_child())) label->set_ellipsize(Pango::ELLIPSIZE_END);
  }
  second_.pack_start(replaceField_, Gtk::PACK_EXPAND_WIDGET);
  second_.pack_start(replace_, Gtk::PACK_SHRINK);
  second_.pack_start(replaceAll_, Gtk::PACK_SHRINK);

  rows_.set_border_width(6);
  rows_.pack_start(first_, Gtk::PACK_SHRINK);
  rows_.pack_start(second_, Gtk::PACK_SHRINK);
  add(rows_);
  show_all_children();
  second_.set_no_show_all(true);

  findField_.signal_changed().connect([this] {
    if (!syncing_) find_.setFindText(findField_.get_text());
  });
  replaceField_.signal_changed().connect([this] {
    if (!syncing_) find_.setReplacementText(replaceField_.get_text());
  });
  findField_.signal_activate().connect([this] { find_.findNextInEditor(); });
  replaceField_.signal_activate().connect([this] { find_.replaceFromField(); });
  previous_.signal_clicked().connect([this] { find_.findPreviousInEditor(); });
  next_.signal_clicked().connect([this] { find_.findNextInEditor(); });
  replaceToggle_.signal_toggled().connect([this] {
    if (syncing_) return;
    find_.setShowReplaceRow(replaceToggle_.get_active());
    sync();
  });
  caseSwitch_.signal_toggled().connect([this] {
    if (!syncing_) find_.setCaseSensitive(caseSwitch_.get_active());
  });
  close_.signal_clicked().connect([this] { find_.closeFindBar(); });
  replace_.signal_clicked().connect([this] { find_.replaceCurrentMatch(); });
  replaceAll_.signal_clicked().connect([this] { find_.replaceAllInEditor(); });
  // Either field with the focus: Shift+Enter and Escape are the bar's.
  for (Gtk::Entry* field : {&findField_, &replaceField_}) {
    field->signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false);
  }
  sync();
}

void CodeEditorFindBar::sync() {
  syncing_ = true;
  const l10n::EditorMenusMessages text(*widgets::catalogOf(*this));
  set_visible(find_.barOpen());
  second_.set_visible(find_.showReplaceRow());
  if (find_.showReplaceRow()) second_.show_all_children();
  replaceToggle_.set_active(find_.showReplaceRow());
  const std::string toggleText(find_.showReplaceRow() ? text.hideReplace() : text.showReplace());
  replaceToggle_.set_image_from_icon_name(find_.showReplaceRow() ? "edit-find-symbolic" : "edit-find-replace-symbolic",
                                          Gtk::ICON_SIZE_LARGE_TOOLBAR);
  replaceToggle_.set_tooltip_text(toggleText);
  widgets::setAccessible(replaceToggle_, toggleText);
  caseSwitch_.set_active(find_.caseSensitive());
  if (findField_.get_text() != find_.findText()) findField_.set_text(find_.findText());
  if (replaceField_.get_text() != find_.replacementText()) replaceField_.set_text(find_.replacementText());
  syncing_ = false;
}

void CodeEditorFindBar::focusFindField() {
  findField_.grab_focus();
  findField_.select_region(0, -1);
}

bool CodeEditorFindBar::onKey(GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (event->keyval == GDK_KEY_Escape) {
    find_.closeFindBar();
    return true;
  }
  if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) && mods == GDK_SHIFT_MASK) {
    find_.findPreviousInEditor();
    return true;
  }
  return false;
}

}  // namespace qzv::editor::ui
