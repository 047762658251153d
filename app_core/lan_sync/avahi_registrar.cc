// Announcing the Wi-Fi sync server through Avahi's client library on the GLib main loop.
#include "lan_sync/avahi_registrar.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-glib/glib-watch.h>

#include <stdexcept>

#include "core/completer.h"
#include "lan_sync/avahi_handles.h"
#include "core/timeout.h"
#include "diagnostics/log.h"

namespace qzv::lan_sync {

namespace {

// Publishes one service through Avahi and keeps it announced while the returned object lives.
// announce fills the object, opens a client on the GLib loop, adds the service and then waits on
// established, which the static callbacks complete or fail. A taken name goes through rename back
// into addService, so several rounds can pass before the wait ends. Avahi holds the object's
// address as callback data, so the object must stay on the heap at one address.
struct AvahiAnnouncement final : MdnsRegistration {
  AvahiGLibPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  std::string name;
  std::string type;
  int port = 0;
  AvahiStringList* txt = nullptr;
  core::Completer<void> established;

  ~AvahiAnnouncement() override { withdraw(); }
  // The order matters: the group belongs to the client and the client runs on the poll, so each
  // goes before what it depends on.
  void withdraw() override {
    freeAvahiHandle(group, avahi_entry_group_free);
    freeAvahiHandle(client, avahi_client_free);
    freeAvahiHandle(poll, avahi_glib_poll_free);
    freeAvahiHandle(txt, avahi_string_list_free);
  }
  // Only the first outcome counts. A failure after the service was established changes nothing for
  // the caller, whose wait is already over.
  void fail(const std::string& why) {
    if (!established.isCompleted()) established.completeError(std::make_exception_ptr(std::runtime_error("mDNS: " + why)));
  }
  void addService() {
    if (!group) group = avahi_entry_group_new(client, &AvahiAnnouncement::groupChanged, this);
    if (!group) return fail(avahi_strerror(avahi_client_errno(client)));
    const int added = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                                           name.c_str(), type.c_str(), nullptr, nullptr,
                                                           static_cast<std::uint16_t>(port), txt);
    // A clash with a service on this same machine is reported here at once; a clash with another
    // device arrives later through groupChanged.
    if (added == AVAHI_ERR_COLLISION) return rename();
    if (added < 0) return fail(avahi_strerror(added));
    const int committed = avahi_entry_group_commit(group);
    if (committed < 0) fail(avahi_strerror(committed));
  }
  // Another device holds the name: Avahi's next one ("Name #2"), as every mDNS publisher does.
  void rename() {
    char* next = avahi_alternative_service_name(name.c_str());
    diagnostics::logBasic("lan_sync", "service name taken", {{"next", std::string(next)}});
    name = next;
    avahi_free(next);
    // The reset empties the group so that addService can fill the same group again under the new
    // name.
    avahi_entry_group_reset(group);
    addService();
  }
  static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* data) {
    auto* self = static_cast<AvahiAnnouncement*>(data);
    // Avahi can call back before avahi_entry_group_new has returned, so the group is stored here
    // for rename to use.
    self->group = g;
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
      // A rename after the first success brings this state a second time, and a completer takes
      // one completion.
      if (!self->established.isCompleted()) self->established.complete();
    } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
      self->rename();
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      self->fail(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
    }
  }
  static void clientChanged(AvahiClient* c, AvahiClientState state, void* data) {
    auto* self = static_cast<AvahiAnnouncement*>(data);
    if (state == AVAHI_CLIENT_FAILURE) self->fail(avahi_strerror(avahi_client_errno(c)));
  }
};

}  // namespace

core::Task<std::unique_ptr<MdnsRegistration>> AvahiRegistrar::announce(std::string name, std::string type, int port, TxtRecord txt) {
  auto announcement = std::make_unique<AvahiAnnouncement>();
  announcement->name = std::move(name);
  announcement->type = std::move(type);
  announcement->port = port;
  // Avahi's list grows at its head, so walking the record backwards leaves the entries in their
  // given order.
  for (auto it = txt.rbegin(); it != txt.rend(); ++it) {
    announcement->txt = avahi_string_list_add_pair(announcement->txt, it->first.c_str(), it->second.c_str());
  }
  announcement->poll = avahi_glib_poll_new(nullptr, G_PRIORITY_DEFAULT);
  int error = 0;
  announcement->client = avahi_client_new(avahi_glib_poll_get(announcement->poll), AvahiClientFlags(0),
                                          &AvahiAnnouncement::clientChanged, announcement.get(), &error);
  // Throwing here destroys the announcement, which releases the poll and the TXT list made above.
  if (!announcement->client) throw std::runtime_error(std::string("mDNS: ") + avahi_strerror(error));
  announcement->addService();
  co_await core::withTimeout(announcement->established.future(), kAvahiRegistrationLimit);
  co_return announcement;
}

}  // namespace qzv::lan_sync
