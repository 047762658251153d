// An application logic for tests, loaded by the engine in place of libapp_core.so. It records
// what reaches it in the file named by QZV_TEST_OUTPUT, one line per event:
//   "args: <arg>|<arg>..."   the entry-point arguments
//   "open: <uri>|<uri>..."   a later start's arguments, forwarded by the running instance
//   "sessionEnd"             the launcher's session-end call
// and is steered by the environment:
//   QZV_TEST_ROOT_TRIGGER   a file: the first screen is installed once it exists (default: at once)
//   QZV_TEST_EXIT_TRIGGER   a file: once it exists, the application asks the engine to exit
//   QZV_TEST_PENDING_TRIGGER  a file: the application does not handle "open"; once the file
//                           exists it fetches the links kept for it ("pending: <uri>|...")
//   QZV_TEST_SESSION_END    "never" leaves "sessionEnd" unanswered, "error" answers with an error,
//                           else the milliseconds after which it answers (default 0)
//   QZV_TEST_RECORD_LOAD    set: the library's initialiser records "initialising", waits 200 ms,
//                           opens a module through GModule (as libsoup's initialiser does) and
//                           records "initialised on the main thread" or "... on another thread"
#include <gmodule.h>
#include <gtk/gtk.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/app_entry.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

namespace {

using qzv::engine::Engine;
using qzv::engine::MethodCall;
using qzv::engine::MethodChannel;
using qzv::engine::MethodResponder;

void record(const std::string& line) {
  const char* path = g_getenv("QZV_TEST_OUTPUT");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void installRoot(Engine& engine) {
  GtkWidget* label = gtk_label_new("test screen");
  gtk_widget_show(label);
  engine.setRootWidget(label);
}

__attribute__((constructor)) void recordLoad() {
  if (g_getenv("QZV_TEST_RECORD_LOAD") == nullptr) return;
  record("initialising");
  g_usleep(200 * 1000);
  if (GModule* self = g_module_open(nullptr, G_MODULE_BIND_LOCAL)) g_module_close(self);
  const bool mainThread = syscall(SYS_gettid) == getpid();
  record(mainThread ? "initialised on the main thread" : "initialised on another thread");
}

MethodChannel* lifecycle = nullptr;
MethodChannel* application = nullptr;

}  // namespace

extern "C" __attribute__((visibility("default"))) void qzv_app_main(QzvEngineHandle* handle, int argc,
                                                                    const char* const* argv) {
  Engine& engine = qzv::engine::fromHandle(handle);
  std::string args = "args:";
  for (int i = 0; i < argc; ++i) args += (i == 0 ? " " : "|") + std::string(argv[i]);
  record(args);

  lifecycle = new MethodChannel(engine.messenger(), "tamberlokorvel/lifecycle");
  lifecycle->setMethodCallHandler([](const MethodCall& call, MethodResponder r) {
    if (call.method != "sessionEnd") return r.success();
    record("sessionEnd");
    std::string mode = g_getenv("QZV_TEST_SESSION_END") ? g_getenv("QZV_TEST_SESSION_END") : "0";
    if (mode == "never") {
      new MethodResponder(r);  // held forever
      return;
    }
    if (mode == "error") return r.error("failed", "session-end save failed");
    auto* held = new MethodResponder(r);
    g_timeout_add(std::stoi(mode), [](gpointer p) -> gboolean {
      auto* responder = static_cast<MethodResponder*>(p);
      responder->success();
      delete responder;
      return G_SOURCE_REMOVE;
    }, held);
  });

  application = new MethodChannel(engine.messenger(), "qzv/gtk_application");
  if (const char* pendingTrigger = g_getenv("QZV_TEST_PENDING_TRIGGER")) {
    g_timeout_add(20, [](gpointer p) -> gboolean {
      if (!g_file_test(static_cast<const char*>(p), G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
      application->invokeMethod("takePending", {}, [](qzv::engine::MethodResult result) {
        std::string line = "pending:";
        bool first = true;
        for (const auto& uri : result.valueOrThrow().get<qzv::engine::ValueList>()) {
          line += (first ? " " : "|") + uri.get<std::string>();
          first = false;
        }
        record(line);
      });
      return G_SOURCE_REMOVE;
    }, g_strdup(pendingTrigger));
  } else application->setMethodCallHandler([](const MethodCall& call, MethodResponder r) {
    std::string line = call.method + ":";
    bool first = true;
    for (const auto& uri : call.arguments.get<qzv::engine::ValueList>()) {
      line += (first ? " " : "|") + uri.get<std::string>();
      first = false;
    }
    record(line);
    r.success();
  });

  if (const char* exitTrigger = g_getenv("QZV_TEST_EXIT_TRIGGER")) {
    auto* state = new std::pair<Engine*, std::string>(&engine, exitTrigger);
    g_timeout_add(20, [](gpointer p) -> gboolean {
      auto* s = static_cast<std::pair<Engine*, std::string>*>(p);
      if (!g_file_test(s->second.c_str(), G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
      s->first->exitApplication(qzv::engine::AppExitType::required, 0);
      return G_SOURCE_REMOVE;
    }, state);
  }

  const char* trigger = g_getenv("QZV_TEST_ROOT_TRIGGER");
  if (trigger == nullptr) {
    installRoot(engine);
    return;
  }
  auto* state = new std::pair<Engine*, std::string>(&engine, trigger);
  g_timeout_add(20, [](gpointer p) -> gboolean {
    auto* s = static_cast<std::pair<Engine*, std::string>*>(p);
    if (!g_file_test(s->second.c_str(), G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
    installRoot(*s->first);
    delete s;
    return G_SOURCE_REMOVE;
  }, state);
}
