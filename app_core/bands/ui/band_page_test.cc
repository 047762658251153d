// Display tests of the band page over a real library: what each role sees and may do (handles,
// edit and delete, role pickers and remove buttons, the footer's actions), reordering the line-up
// by dragging, deleting an entry by dragging it out and undoing that, the header's rename and
// description, the member editor's add, the compact rows; and the invite dialogs against a
// recording server on loopback (the code created as a member's for 168 hours, shown "ABC-DEF" and
// copied "ABCDEF"; a typed code redeemed and the joined band selected). Real pointer and keys;
// screenshots under <build>/screens/.
#include <gtest/gtest.h>
#include <gtkmm/clipboard.h>
#include <libsoup/soup.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "bands/band_invites.h"
#include "bands/ui/band_invite_dialogs.h"
#include "bands/ui/band_line_up.h"
#include "bands/ui/band_member_editor.h"
#include "bands/ui/band_page.h"
#include "bands/ui/band_screens_fixture.h"
#include "core/preference_store.h"
#include "settings/navigation_state.h"

namespace qzv::bands::ui {
namespace {

using namespace ::qzv::bands::ui::test_support;

constexpr const char* kSam = "22222222-2222-4222-8222-222222222222";

class BandPage : public BandScreens {
 protected:
  void SetUp() override {
    BandScreens::SetUp();
    if (IsSkipped()) return;
    addBand("b1", "The Owls", kMe);
    membership("m0", kMe, "owner");
    membership("m2", kSam, "member");
    entry("e1", "Me", kMe, "Vocals", 0, "a-me");
    entry("e2", "Sam", kSam, "Bass", 1, "a-sam");
    entry("e3", "Kim", "", "Drums, Percussion", 2, "");
    entry("e4", "Lee", "", "Gesang und Gitarre", 3, "");
    sql("INSERT INTO artists (id, name, user_id, email, sync_status, created_at, updated_at) VALUES"
        " ('a-me', 'Me', ?, 'me@example.com', 'synced', 1, 1), ('a-sam', 'Sam', ?, 'sam@example.com', 'synced', 1, 1),"
        " ('a-joe', 'Joe', '', NULL, 'synced', 1, 1)",
        {SqlValue(kMe), SqlValue(kSam)});
    page = Gtk::make_managed<BandOverviewPanel>(services());
    page->set_size_request(820, 620);
    box->pack_start(*page, true, true);
    window->set_default_size(820, 620);
    window->show_all();
    services().get<BandSelection>().selectedBandId.set(std::string("b1"));
    settleUntil([&] { return page->lineUp() && page->lineUp()->rows().size() == 4; });
    ASSERT_NE(page->lineUp(), nullptr);
  }
  void membership(const std::string& id, const std::string& user, const std::string& role) {
    sql("INSERT INTO band_account_memberships (id, band_id, user_id, role, status, sync_status, created_at, updated_at)"
        " VALUES (?, 'b1', ?, ?, 'active', 'synced', 1, 1)",
        {SqlValue(id), SqlValue(user), SqlValue(role)});
  }
  void entry(const std::string& id, const std::string& name, const std::string& user, const std::string& role, int at,
             const std::string& artist) {
    sql("INSERT INTO band_members (id, band_id, name, user_id, role, position, artist_id, sync_status, created_at,"
        " updated_at) VALUES (?, 'b1', ?, NULLIF(?, ''), ?, ?, NULLIF(?, ''), 'synced', 1, 1)",
        {SqlValue(id), SqlValue(name), SqlValue(user), SqlValue(role), SqlValue(std::int64_t{at}), SqlValue(artist)});
  }
  BandMemberRow* row(const std::string& id) {
    if (!page->lineUp()) return nullptr;
    for (auto* r : page->lineUp()->rows())
      if (r->entry().id == id) return r;
    return nullptr;
  }
  std::string order() {
    return value("SELECT group_concat(id, ',') FROM (SELECT id FROM band_members WHERE band_id = 'b1' AND"
                 " deleted_at IS NULL ORDER BY position, name)");
  }
  Gtk::Button* mappedButton(Gtk::Widget& in, const std::string& label) {
    if (auto* b = dynamic_cast<Gtk::Button*>(&in); b && b->get_mapped() && b->get_label() == label) return b;
    if (auto* c = dynamic_cast<Gtk::Container*>(&in))
      for (auto* child : c->get_children())
        if (auto* found = mappedButton(*child, label)) return found;
    return nullptr;
  }
  void setRole(const std::string& role) {
    sql("UPDATE band_account_memberships SET role = ? WHERE id = 'm0'", {SqlValue(role)});
    settleUntil([&] { return page->access().role == setlists::bandRoleFromName(role); });
    ASSERT_EQ(page->access().role, setlists::bandRoleFromName(role));
  }
  BandOverviewPanel* page = nullptr;
};

TEST_F(BandPage, EachRoleSeesItsOwnControlsAndTheOwnerEditsTheLineUpByHand) {
  // The owner: handles and edit buttons on every row, delete only on entries without an account,
  // the role picker and remove button on another member's badge, none on the own entry.
  for (const char* id : {"e1", "e2", "e3", "e4"}) {
    ASSERT_NE(row(id), nullptr) << id;
    EXPECT_TRUE(row(id)->wide()) << id;
    EXPECT_TRUE(row(id)->hasDragHandle()) << id;
    EXPECT_NE(row(id)->editButton(), nullptr) << id;
  }
  EXPECT_EQ(row("e1")->deleteButton(), nullptr) << "an account's entry";
  EXPECT_NE(row("e3")->deleteButton(), nullptr);
  ASSERT_NE(row("e2")->badge(), nullptr);
  EXPECT_NE(row("e2")->badge()->rolePicker(), nullptr);
  EXPECT_NE(row("e2")->badge()->removeButton(), nullptr);
  // The role menu, opened with the pointer: its choices are round radio items, chosen or not.
  {
    auto* picker = row("e2")->badge()->rolePicker();
    settleFrames(100);
    widgets::testing::RealPointer().click(*picker);
    ASSERT_TRUE(widgets::testing::waitFor([&] { return picker->menu().get_mapped(); }));
    settleFrames(200);
    shoot("band-role-menu", *dynamic_cast<Gtk::Window*>(picker->menu().get_toplevel()));
    widgets::testing::RealKeyboard().press(GDK_KEY_Escape);
    ASSERT_TRUE(widgets::testing::waitFor([&] { return !picker->menu().get_mapped(); }));
  }
  ASSERT_NE(row("e1")->badge(), nullptr);
  EXPECT_EQ(row("e1")->badge()->rolePicker(), nullptr) << "not the own role";
  EXPECT_EQ(row("e1")->badge()->removeButton(), nullptr);
  using cloud::InstrumentKind;
  EXPECT_EQ(row("e4")->instruments(), (std::vector{InstrumentKind::vocals, InstrumentKind::guitar})) << "vocals and guitar";
  EXPECT_EQ(row("e3")->instruments(), std::vector{InstrumentKind::drums}) << "drums once";
  ASSERT_NE(page->actionsBar(), nullptr);
  EXPECT_NE(page->actionsBar()->addMemberButton(), nullptr);
  EXPECT_NE(page->actionsBar()->inviteButton(), nullptr);
  EXPECT_NE(page->actionsBar()->deleteButton(), nullptr);
  EXPECT_EQ(page->actionsBar()->leaveButton(), nullptr) << "the owner cannot leave";
  wt::expectEveryControlNamed(*window);
  shoot("band-page-owner", *window);
  shootDark("band-page-owner-dark", *window);

  // Lee dragged onto the first row goes first; Kim dragged out of the list is deleted, and the
  // notice's Undo brings Kim back at the same place.
  wt::RealPointer pointer;
  pointer.drag(*row("e4"), *row("e1"), 40, 6);
  settleUntil([&] { return order() == "e4,e1,e2,e3"; });
  EXPECT_EQ(order(), "e4,e1,e2,e3");
  EXPECT_EQ(value("SELECT COUNT(*) FROM sync_change_logs WHERE table_name = 'band_members'"), "4")
      << "every entry written once";
  settleUntil([&] { return row("e3") && row("e3")->index() == 3; });
  auto& footer = *page->actionsBar();
  pointer.drag(*row("e3"), footer, footer.get_allocated_width() - 10, 10);
  settleUntil([&] { return layer->snackBarShown(); });
  EXPECT_NE(value("SELECT deleted_at FROM band_members WHERE id = 'e3'"), "<null>");
  EXPECT_NE(layer->snackBarText().find("Kim"), std::string::npos);
  settleUntil([&] { return row("e3") == nullptr; });
  shoot("band-page-entry-removed", *window);
  Gtk::Button* undo = mappedButton(*layer, "Undo");
  ASSERT_NE(undo, nullptr);
  pointer.click(*undo);
  settleUntil([&] { return row("e3") != nullptr; });
  EXPECT_EQ(order(), "e4,e1,e2,e3");

  // The header: the submitted name is stored once though the field loses the focus after.
  auto& name = page->header().nameField();
  pointer.click(name);
  name.set_text("  The Night Owls ");
  wt::RealKeyboard().press(GDK_KEY_Return);
  // The expand button takes the focus: the field loses it after its submit.
  pointer.click(page->header().expandButton());
  settleUntil([&] { return value("SELECT name FROM bands WHERE id = 'b1'") == "The Night Owls"; });
  settleFrames(100);
  EXPECT_FALSE(name.has_focus());
  EXPECT_EQ(value("SELECT COUNT(*) FROM sync_change_logs WHERE table_name = 'bands'"), "1") << "stored once";
  EXPECT_TRUE(page->header().expanded());
  auto& description = page->header().descriptionField();
  ASSERT_TRUE(description.get_mapped());
  pointer.click(description);
  description.set_text(" Friday nights ");
  wt::RealKeyboard().press(GDK_KEY_Return);
  settleUntil([&] { return value("SELECT description FROM bands WHERE id = 'b1'") == "Friday nights"; });
  EXPECT_EQ(value("SELECT description FROM bands WHERE id = 'b1'"), "Friday nights");

  // A viewer: no handle, no edit or delete, plain role labels, and only the leave action.
  setRole("viewer");
  settleUntil([&] { return row("e2") && !row("e2")->hasDragHandle(); });
  for (auto* r : page->lineUp()->rows()) {
    EXPECT_FALSE(r->hasDragHandle());
    EXPECT_EQ(r->editButton(), nullptr);
    EXPECT_EQ(r->deleteButton(), nullptr);
    if (r->badge()) EXPECT_EQ(r->badge()->rolePicker(), nullptr);
    if (r->badge()) EXPECT_EQ(r->badge()->removeButton(), nullptr);
  }
  EXPECT_EQ(page->actionsBar()->addMemberButton(), nullptr);
  EXPECT_EQ(page->actionsBar()->inviteButton(), nullptr);
  EXPECT_EQ(page->actionsBar()->deleteButton(), nullptr);
  EXPECT_NE(page->actionsBar()->leaveButton(), nullptr);
  EXPECT_FALSE(page->lineUp()->accepts(MemberDragData{"b1", "e3"})) << "no drop either";
  EXPECT_TRUE(page->header().nameLabel().get_mapped()) << "plain text";
  wt::expectEveryControlNamed(*window);
  shoot("band-page-viewer", *window);

  // An admin removes another member's account but changes no role.
  setRole("admin");
  settleUntil([&] { return row("e2") && row("e2")->badge() && row("e2")->badge()->removeButton(); });
  EXPECT_EQ(row("e2")->badge()->rolePicker(), nullptr);
  EXPECT_NE(row("e3")->deleteButton(), nullptr);
  EXPECT_EQ(page->actionsBar()->deleteButton(), nullptr);
}

// The live card follows the shown band: the card of the band shown before goes (taken out of the
// page only, it stayed alive with its clock).
TEST_F(BandPage, TheLiveCardOfTheBandShownBeforeGoes) {
  services().get<BandLiveSlots>().makeLiveCard = [](const std::string& bandId) -> Gtk::Widget* {
    return Gtk::make_managed<Gtk::Label>("live " + bandId);
  };
  addBand("b2", "The Larks", kMe);
  sql("INSERT INTO band_account_memberships (id, band_id, user_id, role, status, sync_status, created_at, updated_at)"
      " VALUES ('m9', 'b2', ?, 'owner', 'active', 'synced', 1, 1)",
      {SqlValue(kMe)});
  auto& selected = services().get<BandSelection>().selectedBandId;
  const auto shownCard = [&] {
    auto* card = dynamic_cast<Gtk::Label*>(page->liveCard());
    return card ? card->get_text().raw() : std::string();
  };
  selected.set(std::string("b2"));
  // The page may show the band selected before until the new band's rows arrive.
  settleUntil([&] { return shownCard() == "live b2"; });
  Gtk::Widget* first = page->liveCard();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(shownCard(), "live b2");
  // The flag outlives the test: a card that is not deleted here is deleted with the page, later.
  auto gone = std::make_shared<bool>(false);
  first->add_destroy_notify_callback(new std::shared_ptr<bool>(gone), [](void* flag) -> void* {
    auto* held = static_cast<std::shared_ptr<bool>*>(flag);
    **held = true;
    delete held;
    return nullptr;
  });
  selected.set(std::string("b1"));
  settleUntil([&] { return shownCard() == "live b1" && *gone; });
  EXPECT_EQ(shownCard(), "live b1");
  EXPECT_TRUE(*gone);
}

TEST_F(BandPage, TheMemberEditorAddsAnArtistAndCompactRowsCarryTheirActionsInTheMenu) {
  wt::RealPointer pointer;
  pointer.click(*page->actionsBar()->addMemberButton());
  auto* editor = dynamic_cast<BandMemberEditor*>(topDialog());
  ASSERT_NE(editor, nullptr);
  settleUntil([&] { return editor->ready(); });
  EXPECT_FALSE(editor->saveButton().get_sensitive()) << "a name is required";
  editor->chooseArtist(std::string("a-joe"));
  EXPECT_EQ(editor->nameField().get_text(), "Joe") << "the artist's name fills a blank name";
  editor->roleField().set_text(" Keys ");
  settleFrames(200);
  wt::expectEveryControlNamed(*editor);
  shoot("band-member-editor-add", *editor);
  pointer.click(editor->saveButton());
  settleUntil([&] { return navigator->top() == nullptr; });
  EXPECT_EQ(value("SELECT name || '|' || role || '|' || artist_id || '|' || position FROM band_members WHERE name = 'Joe'"),
            "Joe|Keys|a-joe|4");
  settleUntil([&] { return page->lineUp() && page->lineUp()->rows().size() == 5; });

  // Editing Sam, whose account's artist carries an e-mail: the e-mail is read when the editor opens.
  pointer.click(*row("e2")->editButton());
  editor = dynamic_cast<BandMemberEditor*>(topDialog());
  ASSERT_NE(editor, nullptr);
  settleUntil([&] { return editor->ready(); });
  EXPECT_EQ(editor->emailField().get_text(), "sam@example.com");
  editor->emailField().set_text("sam@band.example");
  editor->roleField().set_text("");
  pointer.click(editor->saveButton());
  settleUntil([&] { return navigator->top() == nullptr; });
  EXPECT_EQ(value("SELECT email FROM artists WHERE id = 'a-sam'"), "sam@band.example");
  EXPECT_EQ(value("SELECT role FROM band_members WHERE id = 'e2'"), "<null>") << "an empty role clears it";

  // Narrow: compact rows, the actions in the row's menu.
  page->set_size_request(340, 620);
  window->resize(340, 620);
  settleUntil([&] { return page->lineUp() && !page->lineUp()->wide() && row("e3") && !row("e3")->wide(); });
  ASSERT_NE(row("e3"), nullptr);
  EXPECT_FALSE(row("e3")->wide());
  EXPECT_NE(row("e3")->accountMenu(), nullptr) << "edit and delete in the menu";
  EXPECT_EQ(row("e3")->editButton(), nullptr);
  ASSERT_NE(row("e2")->badge(), nullptr);
  EXPECT_EQ(row("e2")->badge()->removeButton(), nullptr) << "no remove button in the compact form";
  shoot("band-page-compact", *window);
  // The members follow the last line-up row (the wide rows' layout once left the list at a taller
  // height than its compact rows take, a band of empty page between them).
  const auto last = wt::rectInWindow(*page->lineUp()->rows().back());
  const auto title = wt::rectInWindow(page->membersList().title());
  const int lastBottom = last.y + last.height;
  EXPECT_GE(title.y, lastBottom);
  EXPECT_LE(title.y - lastBottom, 16) << "the members title stands right below the line-up";
  // Drawn so: the strip below the last row shows the title's text.
  const auto shot = wt::WindowPixels::capture(*window);
  EXPECT_GT(shot.strongestContrast({0, lastBottom, window->get_allocated_width(), 36}), 3.0) << "text below the rows";
}

// A server on loopback that answers the band-invites function and the terms query, recording the
// function's bodies.
class InviteServer {
 public:
  InviteServer() {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        server_, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
          auto* self = static_cast<InviteServer*>(data);
          self->paths.push_back(path);
          std::string reply = "[]";
          if (std::string_view(path) == "/functions/v1/band-invites") {
            SoupMessageBody* body = soup_server_message_get_request_body(msg);
            GBytes* bytes = soup_message_body_flatten(body);
            gsize size = 0;
            const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            auto request = nlohmann::json::parse(std::string(text, size));
            g_bytes_unref(bytes);
            self->bodies.push_back(request);
            reply = request["action"] == "create" ? R"({"code":"ABCDEF","expires_at":"2027-01-06T10:00:00Z"})"
                                                  : R"({"band_id":"b9","role":"member"})";
          } else if (std::string_view(path) == "/rest/v1/profiles") {
            reply = R"([{"terms_version":2}])";
          }
          soup_server_message_set_status(msg, 200, nullptr);
          soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, reply.data(), reply.size());
        },
        this, nullptr);
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList* uris = soup_server_get_uris(server_);
    gchar* base = g_uri_to_string(static_cast<GUri*>(uris->data));
    url = base;
    g_free(base);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (url.ends_with("/")) url.pop_back();
  }
  ~InviteServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  std::string url;
  std::vector<nlohmann::json> bodies;
  std::vector<std::string> paths;

 private:
  SoupServer* server_ = nullptr;
};

TEST_F(BandPage, AnInviteIsCreatedForAMemberForAWeekShownWithAHyphenAndACodeIsRedeemed) {
  InviteServer server;
  auto setup = std::make_shared<cloud::BackendSetup>();
  setup->config = cloud::BackendConfig{server.url, "key"};
  setup->preferences = core::PreferenceStore::open(home->root() / "prefs.json");
  services().override(setup);
  auto client = core::runUntilComplete(cloud::backendBootstrap().ensure());
  services().override<BandInvitesClient>(std::make_shared<BandInvitesClient>(client));
  // The client's start found no stored session; the account stays the signed-in one here.
  services().get<cloud::CurrentUserProvider>().set(cloud::AuthUser{kMe, "me@example.com"});

  wt::RealPointer pointer;
  pointer.click(*page->actionsBar()->inviteButton());
  auto* dialog = dynamic_cast<CreateInviteDialog*>(topDialog());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->role(), BandRole::member);
  EXPECT_EQ(dialog->ttlHours(), 168);
  settleFrames(200);
  wt::expectEveryControlNamed(*dialog);
  shoot("band-invite-form", *dialog);
  pointer.click(dialog->createButton());
  settleUntil([&] { return dialog->invite().has_value() || dialog->errorText().has_value(); });
  ASSERT_TRUE(dialog->invite().has_value()) << dialog->errorText().value_or("");
  ASSERT_EQ(server.bodies.size(), 1u);
  EXPECT_EQ(server.bodies[0].dump(), R"({"action":"create","band_id":"b1","role":"member","ttl_hours":168})");
  EXPECT_EQ(dialog->codeLabel().get_text(), "ABC-DEF");
  pointer.click(dialog->copyButton());
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "ABCDEF");
  settleUntil([&] { return layer->snackBarShown(); });
  shoot("band-invite-code", *dialog);
  pointer.click(dialog->doneButton());
  settleUntil([&] { return navigator->top() == nullptr; });

  // Joining: a code of five characters is refused without a call; the whole code is redeemed, and
  // the joined band is selected in the bands section.
  auto* join = Gtk::make_managed<JoinBandButton>(services());
  box->pack_start(*join, Gtk::PACK_SHRINK);
  services().get<settings::MainTabHolder>().selectTab(settings::TabType::bands);
  settleUntil([&] { return join->get_mapped() && join->get_allocated_width() > 1; });
  layer->hideSnackBar();  // the copy's notice
  settleFrames(150);      // laid out where the box now places it
  pointer.click(*join);
  auto* joinDialog = dynamic_cast<JoinBandDialog*>(topDialog());
  ASSERT_NE(joinDialog, nullptr);
  settleFrames(200);
  pointer.click(joinDialog->codeField());
  wt::RealKeyboard keys;
  keys.type("abc-de");
  EXPECT_EQ(joinDialog->codeField().get_text(), "ABC-DE") << "typed in upper case";
  keys.press(GDK_KEY_Return);
  settleUntil([&] { return joinDialog->errorText().has_value(); });
  EXPECT_EQ(server.bodies.size(), 1u) << "no call for an incomplete code";
  shoot("band-join-invalid", *joinDialog);
  pointer.click(joinDialog->codeField());  // the shot parked the pointer, and the keys follow it
  joinDialog->codeField().set_position(-1);
  keys.type("f");
  EXPECT_EQ(joinDialog->codeField().get_text(), "ABC-DEF");
  pointer.click(joinDialog->joinButton());
  settleUntil([&] { return navigator->top() == nullptr; }, 10000);
  ASSERT_EQ(server.bodies.size(), 2u);
  EXPECT_EQ(server.bodies[1].dump(), R"({"action":"redeem","code":"ABCDEF"})");
  EXPECT_EQ(services().get<BandSelection>().selectedBandId.state(), "b9");
  settleUntil([&] { return layer->snackBarShown(); });
  EXPECT_EQ(layer->snackBarText(), "You are now a member of this band.");
  services().get<settings::MainTabHolder>().selectTab(settings::TabType::songs);
}

}  // namespace
}  // namespace qzv::bands::ui
