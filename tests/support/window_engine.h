// An engine for tests and benchmarks that draw screens: a real top-level window with a bin as the
// engine's view, the lifecycle listeners, and post-frame callbacks that run at once or wait to be
// run, as the caller chooses. Nothing of the embedder's messaging leaves the process.
#pragma once

#include <gtkmm/eventbox.h>
#include <gtkmm/window.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace qzv::testing {

class WindowEngine : public engine::Engine {
 public:
  struct Options {
    // Post-frame callbacks run when added (a benchmark's frame is drawn by then), else they wait
    // in `postFrame` for the test to run them.
    bool runPostFrameAtOnce = false;
    bool producingFrames = false;
    // Paint black under the screen as the launcher's view does, so that a screen that leaves its
    // background unpainted shows it.
    bool blackBase = false;
  };

  WindowEngine() : WindowEngine(Options{}) {}
  explicit WindowEngine(Options options) : options_(options) {
    box.blackBase = options.blackBase;
    topLevel.add(box);
  }

  engine::BinaryMessenger& messenger() override { return messengers->application(); }
  const std::vector<std::string>& entrypointArguments() const override { return args; }
  const std::string& assetsPath() const override { return assets; }
  GtkWidget* view() const override { return GTK_WIDGET(box.gobj()); }
  GtkWindow* window() const override { return const_cast<Gtk::Window&>(topLevel).gobj(); }
  void setRootWidget(GtkWidget* widget) override {
    if (box.get_child()) box.remove();
    box.add(*Glib::wrap(widget));
    root = widget;
  }
  engine::ListenerId addFrameTimingsListener(std::function<void(const std::vector<engine::FrameTiming>&)>) override {
    return 0;
  }
  void removeFrameTimingsListener(engine::ListenerId) override {}
  void addPostFrameCallback(std::function<void()> cb) override {
    if (options_.runPostFrameAtOnce) cb();
    else postFrame.push_back(std::move(cb));
  }
  void scheduleFrame() override {}
  bool isProducingFrames() const override { return options_.producingFrames; }
  engine::LifecycleState lifecycleState() const override { return engine::LifecycleState::resumed; }
  engine::ListenerId addLifecycleListener(std::function<void(engine::LifecycleState)> l) override {
    listeners[++next] = std::move(l);
    return next;
  }
  void removeLifecycleListener(engine::ListenerId id) override { listeners.erase(id); }
  std::map<std::int64_t, std::int64_t> pressedKeys() const override { return {}; }
  engine::AppExitResponse exitApplication(engine::AppExitType, int) override { return engine::AppExitResponse::exit; }
  void setExitRequestHandler(std::function<engine::AppExitResponse()>) override {}

  // Tells every lifecycle listener of `state`.
  void lifecycle(engine::LifecycleState state) {
    auto copy = listeners;
    for (auto& [id, l] : copy) l(state);
  }

  std::shared_ptr<engine::MessengerPair> messengers = std::make_shared<engine::MessengerPair>();
  std::vector<std::string> args;
  std::string assets;
  GtkWidget* root = nullptr;
  std::vector<std::function<void()>> postFrame;
  std::map<engine::ListenerId, std::function<void(engine::LifecycleState)>> listeners;
  engine::ListenerId next = 0;

 private:
  Options options_;

 public:
  // Last, so that the screens inside go before the listeners they remove.
  Gtk::Window topLevel;
  struct View : Gtk::EventBox {
    View() { set_app_paintable(true); }
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
      if (blackBase) {
        cr->set_source_rgb(0, 0, 0);
        cr->paint();
      }
      return Gtk::EventBox::on_draw(cr);
    }
    bool blackBase = false;
  } box;
};

}  // namespace qzv::testing
