// A screen reader's client of the accessibility bus, for display tests: it reads the program's
// accessibility tree over D-Bus from a process of its own, as a screen reader does, while the test
// drives the program.
//
//   screen_reader_client <pid>
//
// It finds the application of process <pid> on the bus, says "ready" on its standard output, and
// then answers each line of its standard input:
//   walk   re-reads every object it has met so far (objects that went away meanwhile included: a
//          screen reader holds what it read), then walks the whole tree afresh, and says
//          "walked <nodes read> <objects held>";
//   quit   ends.
// Of each node it reads the name, description, role, states, attributes, relations and their
// targets, the place in its parent, the extents, the actions, the value, the text (whole, by line
// at the start and at the caret, and a range past its end, as a careless client asks), and the
// children (at most a few hundred of one node, as a reader asks for those in view). Between
// commands it listens to the events a screen reader listens to and reads each event's source and
// the object the event names (the child added or taken out, the new active descendant).
// An answer that does not come in time, or a program no longer on the bus, ends it with status 1;
// so does a command that has not ended within two and a half minutes (it says what it was doing).
#include <atspi/atspi.h>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kChildrenRead = 400;
constexpr int kDepth = 80;

std::vector<AtspiAccessible*> held;
std::unordered_set<AtspiAccessible*> heldSet;
int timeouts = 0;

// What the client is doing, for the message of a command that does not end.
const char* volatile doing = "waiting";
constexpr unsigned kCommandSeconds = 150;

void commandTooLong(int) {
  char message[160];
  const int n = std::snprintf(message, sizeof message, "screen_reader_client: no end within %u s while %s\n",
                              kCommandSeconds, doing);
  if (n > 0) static_cast<void>(write(STDERR_FILENO, message, static_cast<std::size_t>(n)));
  _exit(1);
}

// Forgets a failed request's error: an object that went away answers with one. A request that no
// answer met in time is counted: the program stopped answering.
void drop(GError*& error) {
  if (!error) return;
  if (std::strstr(error->message, "Timeout") || std::strstr(error->message, "timeout") ||
      std::strstr(error->message, "timed out") || std::strstr(error->message, "NoReply"))
    ++timeouts;
  g_clear_error(&error);
}

void hold(AtspiAccessible* node) {
  if (!heldSet.insert(node).second) return;
  held.push_back(ATSPI_ACCESSIBLE(g_object_ref(node)));
}

void readText(AtspiAccessible* node) {
  AtspiText* text = atspi_accessible_get_text_iface(node);
  if (!text) return;
  GError* error = nullptr;
  const gint count = atspi_text_get_character_count(text, &error);
  drop(error);
  g_free(atspi_text_get_text(text, 0, -1, &error));
  drop(error);
  // A range past the end: the program must read no further than its text.
  g_free(atspi_text_get_text(text, 0, count + 8, &error));
  drop(error);
  const gint caret = atspi_text_get_caret_offset(text, &error);
  drop(error);
  for (gint offset : {0, caret < 0 ? 0 : caret}) {
    if (AtspiTextRange* line = atspi_text_get_string_at_offset(text, offset, ATSPI_TEXT_GRANULARITY_LINE, &error)) {
      g_free(line->content);
      g_free(line);
    }
    drop(error);
  }
  if (GHashTable* attributes = atspi_text_get_attribute_run(text, 0, FALSE, nullptr, nullptr, &error))
    g_hash_table_unref(attributes);
  drop(error);
  g_object_unref(text);
}

// Reads one object as a screen reader reads what it meets.
void readNode(AtspiAccessible* node, bool deep) {
  GError* error = nullptr;
  g_free(atspi_accessible_get_name(node, &error));
  drop(error);
  g_free(atspi_accessible_get_description(node, &error));
  drop(error);
  atspi_accessible_get_role(node, &error);
  drop(error);
  g_free(atspi_accessible_get_role_name(node, &error));
  drop(error);
  if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) {
    atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    g_object_unref(states);
  }
  atspi_accessible_get_index_in_parent(node, &error);
  drop(error);
  if (AtspiAccessible* parent = atspi_accessible_get_parent(node, &error)) g_object_unref(parent);
  drop(error);
  if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
    for (AtspiCoordType type : {ATSPI_COORD_TYPE_WINDOW, ATSPI_COORD_TYPE_SCREEN}) {
      g_free(atspi_component_get_extents(component, type, &error));
      drop(error);
    }
    g_object_unref(component);
  }
  readText(node);
  if (!deep) return;
  if (GHashTable* attributes = atspi_accessible_get_attributes(node, &error)) g_hash_table_unref(attributes);
  drop(error);
  if (GArray* relations = atspi_accessible_get_relation_set(node, &error)) {
    for (guint i = 0; i < relations->len; ++i) {
      AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
      for (gint t = 0; t < atspi_relation_get_n_targets(relation); ++t) {
        if (AtspiAccessible* target = atspi_relation_get_target(relation, t)) {
          g_free(atspi_accessible_get_name(target, &error));
          drop(error);
          g_object_unref(target);
        }
      }
      g_object_unref(relation);
    }
    g_array_free(relations, TRUE);
  }
  drop(error);
  if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
    const gint n = atspi_action_get_n_actions(action, &error);
    drop(error);
    for (gint i = 0; i < n; ++i) {
      g_free(atspi_action_get_action_name(action, i, &error));
      drop(error);
      g_free(atspi_action_get_key_binding(action, i, &error));
      drop(error);
    }
    g_object_unref(action);
  }
  if (AtspiValue* value = atspi_accessible_get_value_iface(node)) {
    atspi_value_get_current_value(value, &error);
    drop(error);
    g_object_unref(value);
  }
  if (AtspiSelection* selection = atspi_accessible_get_selection_iface(node)) {
    atspi_selection_get_n_selected_children(selection, &error);
    drop(error);
    g_object_unref(selection);
  }
}

int walk(AtspiAccessible* node, int depth) {
  hold(node);
  readNode(node, true);
  int count = 1;
  GError* error = nullptr;
  gint n = atspi_accessible_get_child_count(node, &error);
  drop(error);
  if (depth >= kDepth) return count;
  if (n > kChildrenRead) n = kChildrenRead;
  for (gint i = 0; i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
    drop(error);
    if (!child) continue;
    count += walk(child, depth + 1);
    g_object_unref(child);
  }
  return count;
}

AtspiAccessible* findApplication(pid_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = nullptr;
  GError* error = nullptr;
  const gint n = atspi_accessible_get_child_count(desktop, &error);
  drop(error);
  for (gint i = 0; i < n && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    drop(error);
    if (!app) continue;
    if (static_cast<pid_t>(atspi_accessible_get_process_id(app, &error)) == pid)
      found = app;
    else
      g_object_unref(app);
    drop(error);
  }
  g_object_unref(desktop);
  return found;
}

// The sources of the events heard, read once the client is back in its own loop: the bus hands
// an event over while a request waits for its answer, and a request made inside that handing over
// waits for ever.
std::vector<AtspiAccessible*> told;

void heard(AtspiEvent* event, void*) {
  if (event->source) told.push_back(ATSPI_ACCESSIBLE(g_object_ref(event->source)));
  if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE))
    if (auto* named = static_cast<AtspiAccessible*>(g_value_get_object(&event->any_data)))
      told.push_back(ATSPI_ACCESSIBLE(g_object_ref(named)));
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// Between commands (`between`) the reading has a bound of its own; within a command, the command's.
void readWhatTold(bool between) {
  if (told.empty()) return;
  if (between) {
    doing = "reading the objects the events named";
    alarm(kCommandSeconds);
  }
  while (!told.empty()) {
    std::vector<AtspiAccessible*> sources;
    sources.swap(told);
    // An object told of many times in a row (a list filling) is read once.
    std::unordered_set<AtspiAccessible*> read;
    for (AtspiAccessible* source : sources) {
      if (read.insert(source).second) {
        hold(source);
        readNode(source, false);
      }
      g_object_unref(source);
    }
  }
  if (between) {
    alarm(0);
    doing = "waiting";
  }
}

// The events between two commands are read while the client waits for the next line.
bool waitForLine(std::string& line) {
  line.clear();
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    readWhatTold(true);
    fd_set in;
    FD_ZERO(&in);
    FD_SET(STDIN_FILENO, &in);
    timeval tick{0, 20000};
    if (select(STDIN_FILENO + 1, &in, nullptr, nullptr, &tick) <= 0) continue;
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) == 1) {
      if (c == '\n') return true;
      line += c;
    }
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: screen_reader_client <pid>\n");
    return 2;
  }
  const pid_t pid = static_cast<pid_t>(std::atoi(argv[1]));
  prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that ended leaves no client behind
  signal(SIGALRM, commandTooLong);
  if (atspi_init() < 0) {
    std::fprintf(stderr, "screen_reader_client: no accessibility bus\n");
    return 1;
  }
  atspi_set_timeout(20000, 60000);
  AtspiAccessible* app = nullptr;
  for (int tries = 0; tries < 200 && !app; ++tries) {
    app = findApplication(pid);
    if (!app) g_usleep(50000);
  }
  if (!app) {
    std::fprintf(stderr, "screen_reader_client: process %d is not on the accessibility bus\n", static_cast<int>(pid));
    return 1;
  }
  // The client keeps the cache a screen reader keeps (names, roles and states, which the program
  // sends with each object it adds and each change): without it the client library asks the program
  // for an object's states while it hands over an event, and waits for ever for its own answer.
  AtspiEventListener* listener = atspi_event_listener_new(heard, nullptr, nullptr);
  for (const char* event : {"object:state-changed", "object:children-changed", "object:property-change",
                            "object:text-changed", "object:text-caret-moved", "object:active-descendant-changed",
                            "object:selection-changed", "object:visible-data-changed", "window:activate",
                            "window:deactivate", "window:create", "window:destroy", "focus:"})
    atspi_event_listener_register(listener, event, nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  int status = 0;
  while (waitForLine(line)) {
    if (line == "quit") break;
    if (line != "walk") continue;
    alarm(kCommandSeconds);
    doing = "reading again the objects held";
    const std::vector<AtspiAccessible*> before = held;
    for (AtspiAccessible* node : before) readNode(node, false);
    readWhatTold(false);
    doing = "walking the tree";
    const int read = walk(app, 0);
    alarm(0);
    doing = "waiting";
    std::printf("walked %d %zu\n", read, held.size());
    std::fflush(stdout);
    if (timeouts > 0) {
      std::fprintf(stderr, "screen_reader_client: %d requests met no answer in time\n", timeouts);
      status = 1;
      break;
    }
  }
  for (AtspiAccessible* node : told) g_object_unref(node);
  for (AtspiAccessible* node : held) g_object_unref(node);
  g_object_unref(listener);
  g_object_unref(app);
  atspi_exit();
  return status;
}
