// A band of three as its people make it, each at a device of their own: three processes of the
// program (three homes, three session buses, three X servers, three accounts) against the
// stand-in, driven only through their windows. Each control is found in the program's
// accessibility tree and pressed with the X server's own pointer and keys where it is drawn; what
// the test checks, it reads from the windows, and from the stand-in's tables where only the server
// can tell (what every device agreed on). Beside the band, two musicians send each other a PDF
// sheet song the same way.
#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cluster.h"
#include "tests/support/program_windows.h"

namespace qzv::backend::testing {
namespace {

namespace fs = std::filesystem;
using testing_support::Control;
using testing_support::ProgramDisplay;
using testing_support::ProgramWindows;
using Node = ProgramWindows::Node;

const std::string kPassword = "Secret-1a";

// One person's device: the program in a home of its own, on an X server of its own, with a
// session bus of its own (the program keeps one instance per session) and the shared
// accessibility bus.
class Device {
 public:
  Device(const std::string& name, const fs::path& home, const std::string& bus) : name_(name), home_(home) {
    fs::create_directories(home / "run");
    std::ofstream(home / "session.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><keep_umask/><listen>unix:tmpdir=/tmp</listen>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    fs::permissions(home / "run", fs::perms::owner_all);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      setenv("DISPLAY", display_.name().c_str(), 1);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
      setenv("QZV_SKIP_GL_PROBE", "1", 1);
      setenv("GDK_BACKEND", "x11", 1);
      setenv("AT_SPI_BUS_ADDRESS", bus.c_str(), 1);
      setenv("QZV_BACKEND_URL", Cluster::gatewayUrl.c_str(), 1);
      setenv("QZV_BACKEND_PUBLISHABLE_KEY", Cluster::publishableKey.c_str(), 1);
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
      FILE* out = fopen((home / "program.log").c_str(), "w");
      if (out) {
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
      }
      // A session bus that starts no services (a desktop's keyring would ask for a password of
      // its own in a window of its own), with the device's keyring started on it, made and
      // unlocked with a password on standard input and without the display, as a desktop session
      // unlocks it at login; once it owns its name on the bus, the program.
      const auto config = (home / "session.conf").string();
      const std::string session =
          "printf 'device-keyring' | env -u DISPLAY gnome-keyring-daemon --unlock --components=secrets "
          ">/dev/null 2>&1; for i in $(seq 100); do gdbus call --session --dest org.freedesktop.DBus "
          "--object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets "
          "2>/dev/null | grep -q true && break; sleep 0.1; done; exec \"$0\"";
      execlp("dbus-run-session", "dbus-run-session", "--config-file", config.c_str(), "--", "/bin/sh", "-c",
             session.c_str(), QZV_PROGRAM, static_cast<char*>(nullptr));
      _exit(127);
    }
    ui_ = std::make_unique<ProgramWindows>(pid_, display_);
  }
  ~Device() { end(0); }

  // Closes the window as a window manager's close button does, and waits at most `seconds` for
  // the program to end (killed then); whether it ended by itself.
  bool end(int seconds) {
    if (pid_ <= 0) return true;
    bool ended = false;
    const auto exited = [&] { return ended = ended || waitpid(pid_, nullptr, WNOHANG) == pid_; };
    if (seconds > 0) {
      auto frame = ui_->waitFor({"frame", ""}, 2000);
      const gint64 until = g_get_monotonic_time() + gint64(seconds) * 1000000;
      // A modal prompt takes the keys: one that is up, or comes up as the keys go, is answered
      // and the keys pressed again, as the user would.
      while (frame && !exited() && g_get_monotonic_time() < until) {
        answerSyncPrompt();
        ui_->hover(frame);
        ui_->key("q", true);
        ProgramWindows::waitUntil([&] { return exited() || ui_->waitFor({"label", "Cloud sync needed"}, 0); },
                                  int(std::max<gint64>(0, until - g_get_monotonic_time()) / 1000));
      }
      if (!exited()) ui_->saveScreen("band-trial-not-ended-" + name_);
    }
    if (!ended) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
    return ended;
  }

  ProgramWindows& ui() { return *ui_; }
  const std::string& name() const { return name_; }
  std::string log() const {
    std::ifstream in(home_ / "program.log");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
  }

  // The lines of the program's output where GLib, GTK or ATK report a critical fault.
  std::string criticals() const {
    std::ifstream in(home_ / "program.log");
    std::string line, found;
    while (std::getline(in, line))
      if (line.find("-CRITICAL **") != std::string::npos) found += line + "\n";
    return found;
  }

  // The control, waited for; the test fails with the window's outline when it does not come.
  Node need(const Control& control, int timeoutMs = 30000, const Node& under = nullptr) {
    auto node = ui_->waitFor(control, timeoutMs, under);
    if (!node) {
      ui_->saveScreen("band-trial-missing-" + name_);
      ADD_FAILURE() << name_ << ": no " << control.role << " \"" << control.name << "\" came\n"
                    << ui_->outline(under, 600);
    }
    return node;
  }
  void press(const Control& control, int timeoutMs = 30000) {
    answerSyncPrompt();
    if (auto node = need(control, timeoutMs)) ui_->click(node);
  }
  // With sync set to manual, the program asks "Cloud sync needed" over the window after a
  // sign-in and after changes: the user answers "Sync now" (a modal prompt takes every other press).
  bool answerSyncPrompt() {
    auto prompt = ui_->waitFor({"label", "Cloud sync needed"}, 0);
    if (!prompt) return false;
    ++syncPrompts_;
    if (auto button = ui_->waitFor({"push button", "Sync now"}, 2000)) ui_->click(button);
    ProgramWindows::waitUntil([&] { return !ui_->waitFor({"label", "Cloud sync needed"}, 0); }, 5000);
    return true;
  }
  int syncPrompts() const { return syncPrompts_; }
  // Presses the control until `shown` comes (at most three presses, 8 s apart): a press that lands
  // while the window still takes in the previous step's answer is a press a user makes again.
  void pressUntil(const Control& control, const Control& shown) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      answerSyncPrompt();
      if (auto node = need(control)) ui_->click(node);
      if (ui_->waitFor(shown, 8000)) return;
    }
    need(shown, 1000);
  }

 private:
  std::string name_;
  fs::path home_;
  ProgramDisplay display_;
  pid_t pid_ = 0;
  std::unique_ptr<ProgramWindows> ui_;
  int syncPrompts_ = 0;
};

class BandWindowTrial : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.must("truncate public.bands, public.band_account_memberships, public.band_songs, public.songs, "
               "public.setlists, public.setlist_songs, auth.users cascade");
    for (const auto& [id, email] : {std::pair{kAlice, "alice@example.com"}, std::pair{kBob, "bob@example.com"},
                                    std::pair{kCarol, "carol@example.com"}})
      admin.must("insert into auth.users (id, email, encrypted_password, email_confirmed_at) values ($1, $2, "
                 "crypt($3, gen_salt('bf')), now())",
                 {id, email, kPassword});
    work = fs::path(Cluster::folder()) / "band-window-trial";
    fs::remove_all(work);
    bus = testing_support::accessibilityBus();
  }
  void TearDown() override {
    devices.clear();
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }

  Device& start(const std::string& name) {
    devices.push_back(std::make_unique<Device>(name, work / name, bus));
    return *devices.back();
  }


  // The owner's library as another device of hers left it on the server: 20 songs and a set list
  // of all of them.
  void seedOwnersLibrary() {
    admin.must("insert into public.songs (id, owner_id, title, artist, chordpro_text, sync_status) select "
               "'trial-song-' || g, $1, 'Trial Song ' || lpad(g::text, 2, '0'), 'The Trial', "
               "'{title: Trial Song ' || lpad(g::text, 2, '0') || E'}\\n[C]Line of song ' || g || E' [G]here\\n', "
               "'synced' from generate_series(1, 20) g",
               {kAlice});
    admin.must("insert into public.setlists (id, owner_id, title, sync_status) values ('trial-gig', $1, 'Trial Gig', "
               "'synced')",
               {kAlice});
    admin.must("insert into public.setlist_songs (id, owner_id, setlist_id, song_id, position, sync_status) select "
               "'trial-entry-' || g, $1, 'trial-gig', 'trial-song-' || g, g - 1, 'synced' "
               "from generate_series(1, 20) g",
               {kAlice});
  }

  // Answers the manual mode's "Cloud sync needed" prompt with its "Sync now" when it is up.
  static void syncWhenAsked(Device& d, int timeoutMs = 1500) {
    if (d.ui().waitFor({"label", "Cloud sync needed"}, timeoutMs)) d.answerSyncPrompt();
  }
  // Sync now from the status bar (Ctrl+Shift+S's button), then the prompt if one comes.
  static void syncNow(Device& d) {
    syncWhenAsked(d, 300);
    d.press({"push button", "Sync now (Ctrl+Shift+S)"});
    syncWhenAsked(d, 1500);
    // The cycle's end: the button's state is not in the tree, so a few seconds for it to run.
    ProgramWindows::waitUntil([] { return false; }, 4000);
  }

  // The window made as narrow as it goes (as one beside another program's is; 480 pixels asked,
  // it keeps to its content's least width) for the screenshot `shot`, then given back its size.
  static void shootCompact(Device& d, const std::string& shot) {
    const auto before = d.ui().resizeWindow(480, 780);
    EXPECT_TRUE(before) << d.name() << "'s window did not take the narrow size";
    ProgramWindows::waitUntil([] { return false; }, 1500);
    d.ui().saveScreen(shot);
    if (before) d.ui().resizeWindow(before->width, before->height);
    ProgramWindows::waitUntil([] { return false; }, 1000);
  }

  // From the first start: the tour stopped, then Settings → Sync: e-mail, password, Sign In.
  void signIn(Device& d, const std::string& email) {
    d.press({"push button", "Stop tour"}, 90000);
    d.pressUntil({"push button", "Settings (Ctrl+,)"}, {"page tab", "Sync"});
    d.press({"page tab", "Sync"});
    d.press({"text", "Email"});
    d.ui().type(email);
    d.press({"password text", "Password"});
    d.ui().type(kPassword);
    d.press({"push button", "Sign In"});
    ASSERT_TRUE(d.need({"push button", "Sign Out"}, 30000)) << d.log();
    syncWhenAsked(d, 5000);
    d.press({"push button", "Close", false});
    ProgramWindows::waitUntil([&] { return !d.ui().waitFor({"page tab", "Maintenance"}, 100); }, 5000);
  }

  // The owner's invite for `role` ("Admin", "Member"): its code as the dialog shows it.
  std::string invite(Device& owner, const std::string& role) {
    owner.press({"push button", "Invite code"});
    if (auto accept = owner.ui().waitFor({"push button", "Accept and continue"}, 3000)) owner.ui().click(accept);
    owner.press({"combo box", "Role for the invitee"});
    owner.press({"menu item", role});
    owner.press({"push button", "Create invite"});
    std::string code;
    ProgramWindows::waitUntil(
        [&] {
          for (const auto& label : owner.ui().findAll({"label", ""})) {
            const auto t = ProgramWindows::text(label);
            if (t.size() == 7 && t[3] == '-') code = t;
          }
          return !code.empty();
        },
        20000);
    EXPECT_FALSE(code.empty()) << owner.ui().outline();
    owner.ui().saveScreen("band-trial-invite-" + role);
    owner.press({"push button", "Done"});
    return code;
  }

  // A member joins by the code from the bands section's "Join a band".
  void join(Device& d, const std::string& code) {
    d.press({"page tab", "Bands"});
    d.press({"push button", "Join a band"});
    if (auto accept = d.ui().waitFor({"push button", "Accept and continue"}, 3000)) d.ui().click(accept);
    d.press({"entry", "Invite code"});
    d.ui().type(code);
    d.press({"push button", "Join"});
    EXPECT_TRUE(d.need({"label", "Trial Band"}, 30000)) << d.name() << " did not join\n" << d.log();
  }


  // Opens the song titled `title` from the Songs section and its ChordPro editor (Ctrl+E); the
  // editor's text view, or null.
  Node openEditor(Device& d, const std::string& title) {
    d.press({"page tab", "Songs"});
    d.press({"text", "Search songs"});
    d.ui().key("a", true);
    d.ui().type(title);
    auto row = d.need({"push button", title + ", ", true}, 20000);
    if (!row) return nullptr;
    d.ui().click(row);
    if (!d.ui().waitFor({"toggle button", "Show the ChordPro editor (Ctrl+E)"}, 10000)) return nullptr;
    Node editor;
    const auto find = [&] {
      for (const auto& t : d.ui().findAll({"text", ""}))
        if (ProgramWindows::text(t).find("{title: " + title + "}") != std::string::npos) editor = t;
      return editor != nullptr;
    };
    // A press while the song is still being shown can go before its editor exists: pressed again.
    for (int attempt = 0; attempt < 3 && !find(); ++attempt) {
      d.press({"toggle button", "Show the ChordPro editor (Ctrl+E)"});
      ProgramWindows::waitUntil(find, 8000);
    }
    if (!editor) ADD_FAILURE() << d.name() << ": no editor with " << title << "\n" << d.ui().outline(nullptr, 1500);
    return editor;
  }

  // `shows` makes a code in People's "Connect with a musician", `enters` types it in the same
  // dialog of its own; whether `enters` lists the new connection, `account` (the name its list
  // gives the account of `shows`).
  bool connectByCode(Device& shows, const std::string& account, Device& enters) {
    shows.press({"page tab", "Bands"});
    shows.press({"page tab", "People"});
    shows.press({"push button", "Connect with a musician"});
    if (auto accept = shows.ui().waitFor({"push button", "Accept and continue"}, 3000)) shows.ui().click(accept);
    shows.press({"push button", "Generate a code to share", true});
    std::string code;
    ProgramWindows::waitUntil(
        [&] {
          for (const auto& label : shows.ui().findAll({"label", ""})) {
            std::string t;
            for (char ch : ProgramWindows::text(label))
              if (ch != '-' && ch != ' ') t += ch;
            const bool isCode = t.size() == 6 && std::all_of(t.begin(), t.end(), [](char ch) {
                                  return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
                                });
            if (isCode) code = t;
          }
          return !code.empty();
        },
        20000);
    if (code.empty()) {
      ADD_FAILURE() << shows.name() << " shows no connect code\n" << shows.ui().outline(nullptr, 1500);
      return false;
    }
    shows.ui().saveScreen("band-trial-connect-code");
    shows.press({"push button", "Close"});
    enters.press({"page tab", "Bands"});
    enters.press({"page tab", "People"});
    enters.press({"push button", "Connect with a musician"});
    if (auto accept = enters.ui().waitFor({"push button", "Accept and continue"}, 3000)) enters.ui().click(accept);
    enters.press({"push button", "Enter someone's code", true});
    enters.press({"entry", "6-char code", true});
    enters.ui().type(code);
    enters.press({"push button", "Connect"});
    // The dialog closes itself on success; the new connection is in the list.
    return enters.need({"list item", account, true}, 20000) != nullptr;
  }

  // A one-page sheet of music as a score-writing program prints it: a title over five staves.
  static void writeSheetPdf(const fs::path& path, const std::string& title) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 40);
    cairo_move_to(cr, 72, 110);
    cairo_show_text(cr, title.c_str());
    cairo_set_line_width(cr, 3);
    for (int staff = 0; staff < 5; ++staff)
      for (int line = 0; line < 5; ++line) {
        const double y = 200 + staff * 120 + line * 12;
        cairo_move_to(cr, 72, y);
        cairo_line_to(cr, 523, y);
      }
    cairo_stroke(cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
  }

  // The file chosen in the import's "From file" (its path typed in the chooser's location field)
  // and taken as a sheet; whether the library then lists the song `title`.
  bool importSheet(Device& d, const fs::path& file, const std::string& title) {
    d.press({"page tab", "Songs"});
    d.press({"push button", "Import songs from file", true});
    d.press({"toggle button", "From file"});
    d.press({"push button", "Choose file…"});
    auto chooser = d.need({"file chooser", ""}, 20000);
    if (!chooser) return false;
    d.ui().hover(chooser);
    d.ui().key("l", true);
    d.ui().type(file.string());
    d.ui().key("Return");
    // The import's choices ("Ask each time" for a PDF), then the PDF's own: text or sheet.
    d.press({"push button", "Import"});
    d.press({"push button", "Import as sheet"});
    d.ui().saveScreen("band-trial-sheet-imported-" + d.name());
    // A sheet without an artist: its row reads the title alone.
    return d.need({"push button", title}, 30000) != nullptr;
  }

  // Presses the row's hover action `action` (its accessible action's name) where the row draws
  // it: the row's hover actions stand right-aligned, 24 pixels each, 4 from the list's edge.
  static void pressRowAction(Device& d, const Node& row, const std::string& action) {
    std::vector<std::string> drawn;
    for (const auto& a : ProgramWindows::actions(row))
      if (a != "click" && a != "colour mark") drawn.push_back(a);
    const auto at = std::find(drawn.begin(), drawn.end(), action);
    if (at == drawn.end()) {
      ADD_FAILURE() << d.name() << ": the row \"" << ProgramWindows::name(row) << "\" has no " << action;
      return;
    }
    const auto b = ProgramWindows::box(row);
    const int fromRight = 4 + 24 * int(drawn.end() - at) - 12;
    d.ui().hover(row);
    d.ui().clickAt(row, b.width - fromRight, b.height / 2);
  }

  std::string server(const std::string& sql) {
    auto r = admin.must(sql);
    return r.rows.empty() || r.rows[0].empty() ? "" : r.rows[0][0];
  }

  Db admin{"postgres"};
  fs::path work;
  std::string bus;
  std::vector<std::unique_ptr<Device>> devices;
};


// The owner makes the band with the section's visible "New Band", invites an admin and a member
// by code, and gives her set list of 20 songs to the band in the set-list editor's details; after
// a sync both members hold the 20 band copies.
TEST_F(BandWindowTrial, ABandOfThreeMadeAndGivenASetListFromTheirWindows) {
  gchar* dbus = g_find_program_in_path("dbus-run-session");
  const bool hasDbus = dbus != nullptr;
  g_free(dbus);
  if (!hasDbus) GTEST_SKIP() << "dbus-run-session is not installed";
  seedOwnersLibrary();
  auto& owner = start("owner");
  auto& bob = start("admin");
  auto& carol = start("member");
  signIn(owner, "alice@example.com");
  signIn(bob, "bob@example.com");
  signIn(carol, "carol@example.com");
  if (HasFatalFailure()) return;

  // The band, from the section's own command.
  owner.press({"page tab", "Bands"});
  owner.press({"push button", "New Band"});
  auto nameField = owner.need({"text", "Band name"});
  ASSERT_TRUE(nameField);
  ProgramWindows::waitUntil([&] { return ProgramWindows::has(nameField, "focused"); }, 5000);
  owner.ui().key("a", true);
  owner.ui().type("Trial Band");
  owner.ui().key("Return");
  EXPECT_TRUE(owner.need({"label", "Trial Band"}, 10000)) << "the new band's name did not take";
  syncWhenAsked(owner, 3000);
  syncNow(owner);
  ASSERT_TRUE(ProgramWindows::waitUntil([&] { return server("select count(*) from public.bands") == "1"; }, 30000))
      << owner.log();
  const auto adminCode = invite(owner, "Admin");
  const auto memberCode = invite(owner, "Member");
  ASSERT_FALSE(adminCode.empty());
  ASSERT_FALSE(memberCode.empty());
  join(bob, adminCode);
  join(carol, memberCode);
  EXPECT_EQ(server("select string_agg(role, ',' order by role) from public.band_account_memberships"), "admin,member");

  // The set list given to the band in its editor's details.
  syncNow(owner);
  owner.press({"page tab", "Setlists"});
  auto gig = owner.need({"label", "Trial Gig"}, 30000);
  ASSERT_TRUE(gig) << owner.log();
  owner.ui().clickAt(gig, 12, ProgramWindows::box(gig).height / 2);
  owner.press({"push button", "Show the date, location, description and band"});
  auto bandChooser = owner.need({"combo box", "Band"});
  ASSERT_TRUE(bandChooser);
  EXPECT_GT(owner.ui().drawnPixels(bandChooser), 40) << "the band chooser is not drawn";
  owner.ui().click(bandChooser);
  owner.press({"menu item", "Trial Band"});
  owner.ui().saveScreen("band-trial-setlist-editor-details");
  syncWhenAsked(owner, 3000);
  syncNow(owner);
  ASSERT_TRUE(ProgramWindows::waitUntil(
      [&] { return server("select count(*) from public.setlists where band_id is not null") == "1"; }, 30000))
      << owner.log();
  EXPECT_TRUE(ProgramWindows::waitUntil(
      [&] { return server("select count(*) from public.band_songs where deleted_at is null") == "20"; }, 60000))
      << server("select count(*) from public.band_songs") << "\n" << owner.log();

  // Each member syncs and finds the band's 20 songs on its band page.
  for (Device* member : {&bob, &carol}) {
    syncNow(*member);
    member->press({"page tab", "Bands"});
    member->press({"label", "Trial Band"});
    EXPECT_TRUE(ProgramWindows::waitUntil(
        [&] {
          syncWhenAsked(*member, 200);
          return member->ui().findAll({"", "Trial Song", true}).size() >= 20;
        },
        60000))
        << member->name() << " shows " << member->ui().findAll({"", "Trial Song", true}).size() << " band songs\n"
        << member->ui().outline() << member->log();
    member->ui().saveScreen("band-trial-band-page-" + member->name());
    if (member == &carol) shootCompact(carol, "band-trial-band-page-member-compact");
  }
  owner.press({"page tab", "Bands"});
  owner.press({"label", "Trial Band"});
  owner.ui().saveScreen("band-trial-band-page-owner");
  shootCompact(owner, "band-trial-band-page-owner-compact");

  // The owner removes three entries in the editor and adds the same songs again from its song
  // picker; after a sync every device plays the same 20 entries (the set-list bar counts them).
  owner.press({"page tab", "Setlists"});
  gig = owner.need({"label", "Trial Gig"}, 30000);
  ASSERT_TRUE(gig);
  owner.ui().clickAt(gig, 12, ProgramWindows::box(gig).height / 2);
  for (int removed = 0; removed < 3; ++removed) {
    const auto before = owner.ui().findAll({"label", "Trial Song 0" + std::to_string(removed + 1)}).size();
    // The first entry's remove button: the first drawn of them.
    auto removes = owner.ui().findAll({"push button", "Remove this song from the setlist (it stays in your library)"});
    ASSERT_FALSE(removes.empty()) << owner.ui().outline(nullptr, 1500);
    owner.ui().click(removes.front());
    syncWhenAsked(owner, 500);
    EXPECT_TRUE(ProgramWindows::waitUntil(
        [&] {
          return owner.ui().findAll({"label", "Trial Song 0" + std::to_string(removed + 1)}).size() < before;
        },
        10000))
        << "entry " << removed + 1 << " stayed";
  }
  if (owner.ui().findAll({"push button", "Add to setlist"}).empty()) owner.press({"push button", "Add songs"});
  owner.need({"push button", "Add to setlist"}, 10000);
  for (int song = 1; song <= 3; ++song) {
    auto adds = owner.ui().findAll({"push button", "Add to setlist"});
    if (adds.empty()) {
      ADD_FAILURE() << "no \"Add to setlist\" in the picker\n" << owner.ui().outline(nullptr, 1500);
      break;
    }
    owner.ui().click(adds.front());
    syncWhenAsked(owner, 500);
  }
  owner.ui().saveScreen("band-trial-setlist-readded");
  syncNow(owner);
  EXPECT_TRUE(ProgramWindows::waitUntil(
      [&] {
        return server("select count(*) from public.setlist_songs where setlist_id = 'trial-gig' and deleted_at is "
                      "null") == "20";
      },
      30000))
      << server("select count(*) from public.setlist_songs where setlist_id = 'trial-gig' and deleted_at is null");
  // Each device starts the set list; its bar reads the first of 20.
  for (auto& d : devices) {
    if (d.get() != &owner) syncNow(*d);
    d->press({"page tab", "Setlists"});
    auto row = d->need({"label", "Trial Gig"}, 30000);
    if (!row) continue;
    d->ui().clickAt(row, 12, ProgramWindows::box(row).height / 2);
    d->press({"push button", "Start Setlist"});
    EXPECT_TRUE(d->ui().waitFor({"push button", "1 / 20 ·", true}, 15000))
        << d->name() << ": the set-list bar does not read 1/20\n"
        << [&] {
             std::string names;
             for (auto& b : d->ui().findAll({"push button", "/", true})) names += ProgramWindows::name(b) + "\n";
             return names;
           }();
    d->ui().saveScreen("band-trial-setlist-started-" + d->name());
    d->press({"push button", "Leave the setlist"});
  }


  // The admin edits a band song; after their syncs the owner and the member hold the edit.
  const auto hashBefore = server("select payload_hash from public.band_songs where song_id = 'trial-song-5'");
  if (auto editor = openEditor(bob, "Trial Song 05")) {
    EXPECT_TRUE(ProgramWindows::has(editor, "editable")) << "an admin's band song is locked";
    EXPECT_FALSE(bob.ui().waitFor({"notification", "Read-only band song"}, 500));
    bob.ui().click(editor);
    bob.ui().key("End", true);
    bob.ui().type("\nEdited by the admin\n");
    bob.ui().key("s", true);
    bob.ui().saveScreen("band-trial-admin-editor");
    syncWhenAsked(bob, 2000);
    syncNow(bob);
    EXPECT_TRUE(ProgramWindows::waitUntil(
        [&] {
          return server("select payload_hash from public.band_songs where song_id = 'trial-song-5'") != hashBefore;
        },
        30000))
        << "the admin's edit did not reach the band copy\n" << bob.log();
  }
  for (Device* other : {&owner, &carol}) {
    // The song as its view shows it, opened from the Songs section after a sync.
    EXPECT_TRUE(ProgramWindows::waitUntil(
        [&] {
          syncNow(*other);
          other->press({"page tab", "Songs"});
          other->press({"text", "Search songs"});
          other->ui().key("a", true);
          other->ui().type("Trial Song 05");
          if (auto row = other->ui().waitFor({"push button", "Trial Song 05, ", true}, 10000)) other->ui().click(row);
          return other->ui().waitFor({"paragraph", "Edited by the admin"}, 5000) != nullptr;
        },
        90000))
        << other->name() << " does not show the admin's edit\n" << other->ui().outline(nullptr, 1500);
  }
  // The owner opens the song's editor with the pointer (on a first start its button is framed by
  // a tip): the editor holds the admin's edit and takes typing.
  if (auto editor = openEditor(owner, "Trial Song 05")) {
    EXPECT_NE(ProgramWindows::text(editor).find("Edited by the admin"), std::string::npos)
        << "the owner's editor: " << ProgramWindows::text(editor);
    EXPECT_TRUE(ProgramWindows::has(editor, "editable")) << "the owner's band song is locked";
    owner.ui().saveScreen("band-trial-owner-editor");
  }
  // The member is told why the editor takes no typing.
  if (auto editor = openEditor(carol, "Trial Song 05")) {
    EXPECT_NE(ProgramWindows::text(editor).find("Edited by the admin"), std::string::npos);
    auto note = carol.need({"notification", "Read-only band song"}, 10000);
    EXPECT_TRUE(note) << "the member's editor does not say it is read-only";
    EXPECT_FALSE(ProgramWindows::description(note).empty());
    EXPECT_FALSE(ProgramWindows::has(editor, "editable")) << "the member's editor takes typing";
    carol.ui().saveScreen("band-trial-member-read-only-editor");
  }

  // The member and the admin connect by code in People; the member then blocks the admin from
  // the admin's row menu.
  ASSERT_TRUE(connectByCode(carol, "carol", bob));
  carol.press({"push button", "Refresh connections"});
  auto more = carol.need({"toggle button", "More actions"}, 30000);
  ASSERT_TRUE(more) << carol.ui().outline(nullptr, 1500);
  carol.ui().saveScreen("band-trial-people-list");
  carol.ui().click(more);
  carol.press({"menu item", "Disconnect and block"});
  // The confirmation names what blocking does; its button blocks.
  auto confirm = carol.ui().waitFor({"push button", "and block", true}, 10000);
  if (!confirm) confirm = carol.need({"push button", "Block"}, 5000);
  carol.ui().saveScreen("band-trial-block-confirm");
  if (confirm) carol.ui().click(confirm);
  EXPECT_TRUE(ProgramWindows::waitUntil([&] { return server("select count(*) from public.user_blocks") == "1"; }, 20000))
      << carol.ui().outline(nullptr, 1500);
  carol.ui().saveScreen("band-trial-blocked");

  for (auto& d : devices) {
    EXPECT_TRUE(d->end(30)) << d->name() << " did not end after its window was closed\n" << d->log();
    EXPECT_EQ(d->criticals(), "") << d->name();
  }
}

// One musician imports a one-page PDF as a sheet song and sends it from the song's row to a
// musician connected by code; the other accepts it from the incoming-share tile in People, and
// the song opens with its page drawn.
TEST_F(BandWindowTrial, APdfSheetSentFromTheShareDialogIsAcceptedAndOpens) {
  gchar* dbus = g_find_program_in_path("dbus-run-session");
  const bool hasDbus = dbus != nullptr;
  g_free(dbus);
  if (!hasDbus) GTEST_SKIP() << "dbus-run-session is not installed";
  auto& bob = start("sender");
  auto& carol = start("recipient");
  signIn(bob, "bob@example.com");
  signIn(carol, "carol@example.com");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(connectByCode(carol, "carol", bob));

  const auto file = work / "sender" / "Blue Moon.pdf";
  writeSheetPdf(file, "Blue Moon");
  ASSERT_TRUE(importSheet(bob, file, "Blue Moon")) << bob.log();
  auto row = bob.need({"push button", "Blue Moon"});
  ASSERT_TRUE(row);
  pressRowAction(bob, row, "share");
  if (auto accept = bob.ui().waitFor({"push button", "Accept and continue"}, 3000)) bob.ui().click(accept);
  auto recipient = bob.need({"check box", "carol", true}, 20000);
  ASSERT_TRUE(recipient) << bob.ui().outline(nullptr, 1500);
  bob.ui().click(recipient);
  ProgramWindows::waitUntil([&] { return ProgramWindows::has(recipient, "checked"); }, 3000);
  bob.ui().saveScreen("band-trial-share-dialog");
  bob.press({"push button", "Send"});
  ASSERT_TRUE(ProgramWindows::waitUntil(
      [&] { return server("select count(*) from public.shares where status = 'pending'") == "1"; }, 30000))
      << bob.ui().outline(nullptr, 1500) << bob.log();

  // The recipient's People page lists the share; its tile's Accept brings the song and its file.
  carol.press({"page tab", "Bands"});
  carol.press({"page tab", "People"});
  auto tile = carol.ui().waitFor({"label", "Blue Moon, ", true}, 15000);
  if (!tile) {
    carol.press({"push button", "Refresh incoming shares"});
    tile = carol.need({"label", "Blue Moon, ", true});
  }
  ASSERT_TRUE(tile) << carol.ui().outline(nullptr, 1500);
  carol.ui().saveScreen("band-trial-incoming-share");
  carol.press({"push button", "Accept"});
  EXPECT_TRUE(carol.ui().waitFor({"", "Added 1 song from bob.", true}, 20000)) << "no word of the added song";
  EXPECT_TRUE(ProgramWindows::waitUntil(
      [&] { return server("select status from public.shares") == "confirmed"; }, 30000))
      << server("select status from public.shares") << "\n" << carol.log();
  EXPECT_TRUE(ProgramWindows::waitUntil([&] { return !carol.ui().waitFor({"label", "Blue Moon, ", true}, 0); }, 15000))
      << "the accepted share's tile stayed";
  carol.ui().saveScreen("band-trial-share-accepted");

  // The song opens on its sheet: the page drawn, white with the title's and the staves' ink.
  carol.press({"page tab", "Songs"});
  carol.press({"push button", "Blue Moon"});
  auto sheet = carol.need({"document frame", "Sheet preview"});
  ASSERT_TRUE(sheet) << carol.ui().outline(nullptr, 1500);
  const auto area = ProgramWindows::box(sheet).width * ProgramWindows::box(sheet).height;
  const auto paper = [](int r, int g, int b) { return r > 245 && g > 245 && b > 245; };
  const auto ink = [](int r, int g, int b) { return r < 90 && g < 90 && b < 90; };
  EXPECT_TRUE(ProgramWindows::waitUntil(
      [&] { return carol.ui().pixelsWhere(sheet, paper) > area / 10 && carol.ui().pixelsWhere(sheet, ink) > 800; },
      20000))
      << "the page is not drawn: " << carol.ui().pixelsWhere(sheet, paper) << " paper and "
      << carol.ui().pixelsWhere(sheet, ink) << " ink pixels of " << area;
  carol.ui().saveScreen("band-trial-shared-pdf-open");

  for (auto& d : devices) {
    EXPECT_TRUE(d->end(30)) << d->name() << " did not end after its window was closed\n" << d->log();
    EXPECT_EQ(d->criticals(), "") << d->name();
  }
}

}  // namespace
}  // namespace qzv::backend::testing
