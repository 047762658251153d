// The shell's screens on a display: the home frame's quitting veil and lifecycle wiring, and the
// notice that stands in while the library cannot be reached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/window.h>

#include "core/container.h"
#include "core/fake_clock.h"
#include "core/lifecycle_steps.h"
#include "database/lifecycle_steps.h"
#include "core/temp_home.h"
#include "engine/binary_messenger.h"
#include "l10n/providers.h"
#include "shell/exit.h"
#include "shell/guarded_zone.h"
#include "shell/monitors.h"
#include "shell/platform.h"
#include "shell/shutdown.h"
#include "shell/ui/home_frame.h"
#include "shell/ui/library_notice.h"
#include "shell/ui/root_widget.h"
#include "shell/window_manager.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/theme_service.h"

namespace qzv::shell {
namespace {

// The engine as far as the screens reach it: a window to draw into and the lifecycle listeners.
class FakeEngine : public engine::Engine {
 public:
  FakeEngine() { topLevel.add(box); }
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
  void addPostFrameCallback(std::function<void()> cb) override { postFrame.push_back(std::move(cb)); }
  void scheduleFrame() override {}
  bool isProducingFrames() const override { return false; }
  engine::LifecycleState lifecycleState() const override { return engine::LifecycleState::resumed; }
  engine::ListenerId addLifecycleListener(std::function<void(engine::LifecycleState)> l) override {
    listeners[++next] = std::move(l);
    return next;
  }
  void removeLifecycleListener(engine::ListenerId id) override { listeners.erase(id); }
  std::map<std::int64_t, std::int64_t> pressedKeys() const override { return {}; }
  engine::AppExitResponse exitApplication(engine::AppExitType, int) override { return engine::AppExitResponse::exit; }
  void setExitRequestHandler(std::function<engine::AppExitResponse()>) override {}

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
  // Last, so that the screens inside go before the listeners they remove.
  Gtk::Window topLevel;
  Gtk::EventBox box;  // a bin, as the engine's view is
};

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    core::installFakeClock();
    core::installTempHome();
    database::registerLifecycleSteps(core::Container::global().get<core::StartupSteps>(),
                                     core::Container::global().get<core::ShutdownSteps>());
    // In the container, so that it outlives the services that use it.
    owned = std::make_shared<FakeEngine>();
    core::Container::global().override<FakeEngine>(owned);
    engineAccess().attach(engine());
    // The window-manager plug-in answers every request.
    plugin = std::make_unique<engine::MethodChannel>(engine().messengers->native(), kWindowManagerChannelName);
    plugin->setMethodCallHandler([this](const engine::MethodCall& c, engine::MethodResponder r) {
      calls.push_back(c.method);
      r.success();
    });
  }
  void TearDown() override {
    if (plugin) plugin->setMethodCallHandler({});
    owned.reset();
  }
  FakeEngine& engine() { return *owned; }
  std::shared_ptr<FakeEngine> owned;
  std::unique_ptr<engine::MethodChannel> plugin;
  std::vector<std::string> calls;
};

TEST_F(ScreensTest, HomeFrameCoversItselfWhileQuittingAndActsAsTheRootScreen) {
  auto* home = Gtk::make_managed<HomeFrame>(engine());
  installRootWidget(engine(), *home);
  core::drainMainLoop();
  EXPECT_FALSE(home->veilShown());
  widgets::testing::expectEveryControlNamed(*home);
  // The frame takes the theme the preferences choose (the default light theme in light mode).
  EXPECT_GT(widgets::themeService().cssLoads(), 0);
  EXPECT_THAT(calls, ::testing::Contains("addListener"));
  EXPECT_TRUE(static_cast<bool>(exitState().quitGuard));
  EXPECT_TRUE(shutdownCoordinator().databaseClose().has_value());

  // Lifecycle changes reach the monitors.
  engine().lifecycle(engine::LifecycleState::paused);
  EXPECT_TRUE(stallMonitor().backgroundSince().has_value());

  appQuitting().set(true);
  EXPECT_TRUE(home->veilShown());
  widgets::testing::expectEveryControlNamed(*home);

  installRootWidget(engine(), *Gtk::make_managed<Gtk::Box>());  // the frame goes
  EXPECT_FALSE(static_cast<bool>(exitState().quitGuard));
  EXPECT_TRUE(engine().listeners.empty());
}

TEST_F(ScreensTest, LibraryNoticeRetriesUntilTheLibraryCanBeRead) {
  int probes = 0;
  bool reachable = false;
  database::LibraryProbe probe = [&]() -> core::Task<std::optional<database::LibraryUnreachable>> {
    ++probes;
    if (probes < 2) {
      database::LibraryUnreachable still;
      still.detail = "filesystem_error os=5";
      co_return still;
    }
    co_return std::nullopt;
  };
  database::LibraryUnreachable record;
  record.path = "/media/usb/Documents/Tamberlo Korvel/tamberlo.db";
  core::Container::global().override(std::make_shared<l10n::SystemLocales>(l10n::SystemLocales{[] {
    return std::vector<l10n::Locale>{};
  }}));
  libraryNoticePresenter(engine())("Tamberlo Korvel", record, probe, [&] { reachable = true; });
  auto* notice = dynamic_cast<LibraryUnreachableNotice*>(Glib::wrap(engine().root));
  ASSERT_NE(notice, nullptr);
  Gtk::Button* retry = nullptr;
  for (auto* child : notice->get_children()) {
    if (auto* b = dynamic_cast<Gtk::Button*>(child)) retry = b;
  }
  ASSERT_NE(retry, nullptr);
  // The texts come from the catalog (English: no system language is set here).
  EXPECT_EQ(retry->get_label(), "Try again");
  std::vector<std::string> texts;
  for (auto* child : notice->get_children())
    if (auto* l = dynamic_cast<Gtk::Label*>(child)) texts.push_back(l->get_text());
  EXPECT_THAT(texts, ::testing::Contains("Location: /media/usb/Documents/Tamberlo Korvel/tamberlo.db"));
  widgets::testing::expectEveryControlNamed(*notice);
  retry->clicked();
  core::drainMainLoop();
  EXPECT_EQ(probes, 1);
  EXPECT_FALSE(reachable);
  retry->clicked();
  core::drainMainLoop();
  EXPECT_EQ(probes, 2);
  EXPECT_TRUE(reachable);
}

TEST_F(ScreensTest, LibraryNoticeNamesALibraryFromANewerBuild) {
  core::Container::global().override(std::make_shared<l10n::SystemLocales>(l10n::SystemLocales{[] {
    return std::vector<l10n::Locale>{};
  }}));
  database::LibraryUnreachable record;
  record.cause = database::LibraryUnreachableCause::newerVersion;
  record.path = "/home/me/Documents/Tamberlo Korvel/tamberlo.db";
  record.detail = "version 45, supported 38";
  auto probe = [record]() -> core::Task<std::optional<database::LibraryUnreachable>> { co_return record; };
  libraryNoticePresenter(engine())("Tamberlo Korvel", record, probe, [] {});
  auto* notice = dynamic_cast<LibraryUnreachableNotice*>(Glib::wrap(engine().root));
  ASSERT_NE(notice, nullptr);
  std::vector<std::string> texts;
  for (auto* child : notice->get_children()) {
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) texts.push_back(label->get_text());
  }
  EXPECT_THAT(texts, ::testing::Contains(::testing::HasSubstr("A newer version of Tamberlo Korvel has written data")));
  EXPECT_THAT(texts, ::testing::Contains("Location: " + *record.path));
}

}  // namespace
}  // namespace qzv::shell
