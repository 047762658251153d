// The standard dialogs and route helpers: the yes/no confirmation, closing the route a control
// belongs to, and opening a link outside the application.
#include "widgets/ui/dialogs.h"
#include "widgets/ui/file_chooser.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <giomm/appinfo.h>
#include <gtkmm/application.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/completer.h"
#include "core/errors.h"
#include "l10n/messages/common.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/navigator.h"
#include "widgets/tween.h"

namespace qzv::widgets {

namespace {
bool isEnter(const GdkEventKey* e) {
  return e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter || e->keyval == GDK_KEY_ISO_Enter;
}
bool enterHeldNow() {
  GdkEvent* current = gtk_get_current_event();
  if (!current) return false;
  const bool held = current->type == GDK_KEY_PRESS && isEnter(&current->key);
  gdk_event_free(current);
  return held;
}
constexpr int kConfirm = 1, kCancel = 2;
}  // namespace

ConfirmDialog::ConfirmDialog(const ConfirmDialogOptions& options) : enter_(enterHeldNow()) {
  set_name("confirm-dialog");
  get_style_context()->add_class("qzv-dialog");
  set_title(options.title.value_or(""));
  set_resizable(false);
  auto* box = get_content_area();
  box->set_spacing(12);
  box->set_border_width(16);
  auto* heading = Gtk::make_managed<DialogHeading>(options.title.value_or(""), options.message, 50);
  // A confirmation without a title is its message alone.
  heading->titleLabel().set_visible(options.title.has_value());
  heading->titleLabel().set_no_show_all(true);
  box->pack_start(*heading, Gtk::PACK_SHRINK);
  cancel_ = add_button(options.cancelLabel.value_or(""), kCancel);
  confirm_ = add_button(options.confirmLabel, kConfirm);
  confirm_->get_style_context()->add_class(options.destructive ? "destructive-action" : "suggested-action");
  confirm_->set_can_default(true);
  confirm_->grab_default();
  setAccessible(*this, options.title.value_or(options.message));
  show_all_children();
}

bool ConfirmDialog::on_key_press_event(GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (isEnter(event) && mods == 0) {
    if (enter_.press()) response(kConfirm);
    return true;
  }
  return Gtk::Dialog::on_key_press_event(event);
}

bool ConfirmDialog::on_key_release_event(GdkEventKey* event) {
  if (isEnter(event)) enter_.release();
  return Gtk::Dialog::on_key_release_event(event);
}

core::Task<bool> showConfirmDialog(Gtk::Widget& context, ConfirmDialogOptions options) {
  Navigator* navigator = Navigator::of(context);
  if (!navigator) throw core::StateError("no navigator to show the dialog in");
  if (!options.cancelLabel) options.cancelLabel = std::string(l10n::CommonMessages(*catalogOf(context)).cancelAction());
  auto dialog = std::make_unique<ConfirmDialog>(options);
  ConfirmDialog* raw = dialog.get();
  raw->signal_response().connect([raw](int response) {
    if (Navigator::routeOf(*raw)) popRouteSafely(*raw, response == kConfirm);
  });
  Route& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  const bool* confirmed = std::any_cast<bool>(&answer);
  co_return confirmed && *confirmed;
}

void animateDialogOpening(Gtk::Dialog& dialog, std::chrono::milliseconds duration, int fromInset) {
  Gtk::Box* content = dialog.get_content_area();
  const int start = content->get_margin_start(), end = content->get_margin_end();
  const int top = content->get_margin_top(), bottom = content->get_margin_bottom();
  // The movement lives as long as the dialog's map handler, that is as long as the dialog.
  auto inset = std::make_shared<Tween>([=](double extra) {
    const int by = static_cast<int>(std::lround(extra));
    content->set_margin_start(start + by);
    content->set_margin_end(end + by);
    content->set_margin_top(top + by);
    content->set_margin_bottom(bottom + by);
  });
  inset->jumpTo(fromInset);
  dialog.signal_map().connect([inset, duration, fromInset] {
    inset->jumpTo(fromInset);
    inset->animateTo(0, duration, decelerateCurve, !isReducedMotion());
  });
}

void popRouteSafely(Gtk::Widget& context, std::any result) {
  Route* route = Navigator::routeOf(context);
  if (route && !route->isTopMost()) {
    if (!route->isActive()) return;
    route->navigator().remove(*route, std::move(result));
    return;
  }
  if (Navigator* n = route ? &route->navigator() : Navigator::of(context)) n->pop(std::move(result));
}

namespace {
// The window that takes the input now: the modal dialog that holds the input of `window`'s group
// (of the default group without a window), else `window`.
Gtk::Window* windowTakingInput(Gtk::Window* window) {
  GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(window ? window->gobj() : nullptr));
  GtkWidget* holder = grab ? gtk_widget_get_toplevel(grab) : nullptr;
  if (holder && GTK_IS_WINDOW(holder) && gtk_widget_get_visible(holder)) return Glib::wrap(GTK_WINDOW(holder));
  return window;
}

// The chooser GTK draws itself (where the desktop offers none) asks for about 45 lines of text of
// height, more than a screen of 720 pixels holds: its buttons would lie below the screen's edge.
// Every such chooser is kept 24 pixels inside the work area of the monitor that `parent` is on.
void keepFileChoosersOnScreen(Gtk::Window* parent) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  GdkWindow* where = parent ? parent->get_window() ? parent->get_window()->gobj() : nullptr : nullptr;
  GdkMonitor* monitor = where ? gdk_display_get_monitor_at_window(display, where) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  constexpr int kMargin = 24;
  GdkGeometry limits{};
  limits.max_width = std::max(1, area.width - 2 * kMargin);
  limits.max_height = std::max(1, area.height - 2 * kMargin);
  for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->gobj())) continue;
    gtk_window_set_geometry_hints(w->gobj(), nullptr, &limits, GDK_HINT_MAX_SIZE);
    int width = 0, height = 0;
    w->get_size(width, height);
    if (width > limits.max_width || height > limits.max_height)
      w->resize(std::min(width, limits.max_width), std::min(height, limits.max_height));
  }
}
}  // namespace

core::Task<std::vector<std::string>> runFileChooserForFiles(Glib::RefPtr<Gtk::FileChooserNative> chooser) {
  // A native chooser is not modal unless asked: opened while a modal dialog holds the input
  // (Settings, the song audio dialog), GTK would hand its clicks and keys to that dialog instead, and
  // Return would press the dialog's button again. Modal, over the window that takes the input, it
  // holds the input itself until it closes.
  Gtk::Window* parent = chooser->get_transient_for();
  Gtk::Window* holder = windowTakingInput(parent ? parent : applicationWindow());
  if (holder) chooser->set_transient_for(*holder);
  chooser->set_modal(true);
  keepFileChoosersOnScreen(holder);
  core::Completer<std::vector<std::string>> done;
  auto answer = done.future();
  // The chooser lives in this frame until the answer; the handler holds no reference to it.
  Gtk::FileChooserNative* raw = chooser.get();
  chooser->signal_response().connect([done, raw](int response) mutable {
    if (done.isCompleted()) return;
    std::vector<std::string> chosen;
    if (response == Gtk::RESPONSE_ACCEPT) chosen = raw->get_filenames();
    done.complete(std::move(chosen));
  });
  chooser->show();
  co_return co_await std::move(answer);
}

core::Task<std::optional<std::string>> runFileChooser(Glib::RefPtr<Gtk::FileChooserNative> chooser) {
  chooser->set_select_multiple(false);
  const auto chosen = co_await runFileChooserForFiles(std::move(chooser));
  if (chosen.empty()) co_return std::nullopt;
  co_return chosen.front();
}

Gtk::Window* applicationWindow() {
  GApplication* app = g_application_get_default();
  if (app && GTK_IS_APPLICATION(app)) {
    if (GtkWindow* active = gtk_application_get_active_window(GTK_APPLICATION(app))) return Glib::wrap(active);
  }
  for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
    if (w->get_visible() && w->get_window_type() == Gtk::WINDOW_TOPLEVEL) return w;
  }
  return nullptr;
}

core::Task<bool> openExternalUrl(const std::string& uri) {
  co_return Gio::AppInfo::launch_default_for_uri(uri);
}

}  // namespace qzv::widgets
