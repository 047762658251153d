// Test support for display tests: warnings fail the test, accessibles are read as a screen reader
// reads them (see the header).
#include "widgets/ui/display_test_guard.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace qzv::widgets::testing {

namespace {

// The libraries whose warnings tell of a fault of the program's use of them.
bool watchedDomain(const char* domain) {
  static constexpr const char* kDomains[] = {"GLib", "GLib-GObject", "GLib-GIO", "Gtk", "Gdk", "GdkPixbuf", "Atk",
                                             "Pango"};
  if (!domain) return false;
  return std::any_of(std::begin(kDomains), std::end(kDomains), [&](const char* d) { return std::strcmp(d, domain) == 0; });
}

std::string fieldText(const GLogField& field) {
  const auto* text = static_cast<const char*>(field.value);
  if (!text) return {};
  return field.length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(field.length));
}

// The warnings of the running test: after the first few the test has failed and the rest of a
// flood (one fault met in a loop) is counted, not written.
constexpr int kWarningsWritten = 20;
std::atomic<int> warningsOfTheTest{0};

GLogWriterOutput failOnWarnings(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
    std::string domain;
    std::string message;
    for (gsize i = 0; i < count; ++i) {
      if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = fieldText(fields[i]);
      if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = fieldText(fields[i]);
    }
    if (watchedDomain(domain.c_str())) {
      const int seen = ++warningsOfTheTest;
      if (seen > kWarningsWritten && !(level & G_LOG_FLAG_FATAL)) return G_LOG_WRITER_HANDLED;
      ADD_FAILURE() << domain << ((level & G_LOG_LEVEL_WARNING) ? "-WARNING: " : "-CRITICAL: ") << message
                    << (seen == kWarningsWritten ? " (further warnings of this test are not written)" : "");
    }
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

// Reads an accessible as an assistive technology does: name, description, role, states, parent,
// index and place. False when it has no state set.
bool readAccessible(AtkObject* node) {
  atk_object_get_name(node);
  atk_object_get_description(node);
  atk_object_get_role(node);
  AtkStateSet* states = atk_object_ref_state_set(node);
  if (!states) return false;
  atk_state_set_contains_state(states, ATK_STATE_SHOWING);
  g_object_unref(states);
  atk_object_get_parent(node);
  atk_object_get_index_in_parent(node);
  if (ATK_IS_COMPONENT(node)) {
    gint x = 0, y = 0, w = 0, h = 0;
    atk_component_get_extents(ATK_COMPONENT(node), &x, &y, &w, &h, ATK_XY_WINDOW);
  }
  return true;
}

// A reader asks for the children in view of a long list, not for every row.
constexpr int kChildrenRead = 400;
constexpr int kDepth = 80;

int walk(AtkObject* node, const std::string& path, int depth) {
  const char* role = atk_role_get_name(atk_object_get_role(node));
  const std::string here = path + (path.empty() ? "" : " > ") + (role ? role : "?");
  if (!readAccessible(node)) ADD_FAILURE() << "an accessible without a state set at " << here;
  int count = 1;
  const int n = depth < kDepth ? std::min(atk_object_get_n_accessible_children(node), kChildrenRead) : 0;
  for (int i = 0; i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(node, i);
    if (!child) continue;
    if (!ATK_IS_OBJECT(child)) {
      ADD_FAILURE() << "child " << i << " of " << here << " is not an accessible";
      continue;
    }
    count += walk(child, here, depth + 1);
    g_object_unref(child);
  }
  return count;
}

// Whether a walk runs now: reading makes accessibles, which tell of themselves.
bool walking = false;

// Listens as a screen reader does through the accessibility bridge: the bridge passes on that an
// accessible changed (its states, a property, its children), and the reader then asks for the
// accessible's role, name and states, once the program has returned to its main loop.
std::vector<AtkObject*> toRead;
constexpr const char* kDefunct = "qzv-accessible-defunct";
guint readSource = 0;

void readWhatTold() {
  auto told = std::move(toRead);
  toRead.clear();
  walking = true;
  for (AtkObject* o : told) {
    // An accessible that told it is gone (defunct) is forgotten by the bridge and not read again,
    // nor one whose widget has gone: GTK's own ones (a notebook page's, a popover's) read their
    // widget without asking whether it is still there.
    const bool gone = g_object_get_data(G_OBJECT(o), kDefunct) ||
                      (GTK_IS_ACCESSIBLE(o) && !gtk_accessible_get_widget(GTK_ACCESSIBLE(o)));
    if (!gone && !readAccessible(o))
      ADD_FAILURE() << "an accessible that told of a change has no state set: "
                    << (atk_role_get_name(atk_object_get_role(o)) ? atk_role_get_name(atk_object_get_role(o)) : "?");
    g_object_unref(o);
  }
  walking = false;
}

gboolean heard(GSignalInvocationHint* ihint, guint n, const GValue* params, gpointer) {
  if (n == 0 || !G_VALUE_HOLDS_OBJECT(&params[0])) return TRUE;
  GObject* o = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (!o || !ATK_IS_OBJECT(o)) return TRUE;
  if (n >= 3 && G_VALUE_HOLDS_STRING(&params[1]) && G_VALUE_HOLDS_BOOLEAN(&params[2]) &&
      g_strcmp0(g_value_get_string(&params[1]), "defunct") == 0 && g_value_get_boolean(&params[2]))
    g_object_set_data(o, kDefunct, GINT_TO_POINTER(1));
  if (walking) return TRUE;
  // An accessible told to have lost its parent is not passed on by the bridge (a label's link
  // accessible let go when the label's links change): nothing hears of it.
  if (n >= 2 && G_VALUE_HOLDS_POINTER(&params[1]) && ihint &&
      g_strcmp0(g_signal_name(ihint->signal_id), "property-change") == 0) {
    const auto* values = static_cast<const AtkPropertyValues*>(g_value_get_pointer(&params[1]));
    if (values && g_strcmp0(values->property_name, "accessible-parent") == 0 &&
        !atk_object_get_parent(ATK_OBJECT(o)))
      return TRUE;
  }
  toRead.push_back(ATK_OBJECT(g_object_ref(o)));
  if (!readSource)
    readSource = g_idle_add(
        [](gpointer) -> gboolean {
          readSource = 0;
          readWhatTold();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  return TRUE;
}

// A top-level window about to be hidden (a dialog closing, a test's window destroyed): its tree is
// read while it is still whole.
gboolean windowHidden(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  if (walking || n == 0 || !G_VALUE_HOLDS_OBJECT(&params[0])) return TRUE;
  GObject* o = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (GTK_IS_WINDOW(o)) walkAccessibleTree(gtk_widget_get_accessible(GTK_WIDGET(o)));
  return TRUE;
}

class WalkAtTestEnd : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { warningsOfTheTest = 0; }
  void OnTestEnd(const ::testing::TestInfo&) override {
    readWhatTold();
    walkAllAccessibleTrees();
  }
};

}  // namespace

int walkAccessibleTree(AtkObject* node) {
  if (!node || walking) return 0;
  walking = true;
  const int count = walk(node, "", 0);
  walking = false;
  return count;
}

int walkAllAccessibleTrees() {
  int count = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) g_object_ref(w->data);
  for (GList* w = windows; w; w = w->next) {
    count += walkAccessibleTree(gtk_widget_get_accessible(GTK_WIDGET(w->data)));
    g_object_unref(w->data);
  }
  g_list_free(windows);
  return count;
}

void installDisplayTestGuard() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_log_set_writer_func(failOnWarnings, nullptr, nullptr);
  if (!gtk_init_check(nullptr, nullptr)) return;
  for (const char* event : {"Atk:AtkObject:property-change", "Atk:AtkObject:state-change",
                            "Atk:AtkObject:children-changed", "Atk:AtkObject:visible-data-changed"})
    atk_add_global_event_listener(heard, event);
  g_signal_add_emission_hook(g_signal_lookup("hide", GTK_TYPE_WIDGET), 0, windowHidden, nullptr, nullptr);
  ::testing::UnitTest::GetInstance()->listeners().Append(new WalkAtTestEnd);
}

}  // namespace qzv::widgets::testing
