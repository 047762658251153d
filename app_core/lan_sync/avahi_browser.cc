// Browsing for Wi-Fi sync servers through Avahi's client library on the GLib main loop.
#include "lan_sync/avahi_browser.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-glib/glib-watch.h>

#include <set>
#include <stdexcept>

#include "lan_sync/avahi_handles.h"

namespace qzv::lan_sync {

namespace {

// Turns Avahi's C callbacks into the events of one running browse. AvahiBrowser::browse opens the
// poll, the client and the service browser in that order; browsed then records where each name is
// seen, and resolve uses that record to ask for a host, port and attributes, which resolved
// delivers. The callbacks get the AvahiBrowse as a raw pointer, so it has to outlive its handles;
// stop, which the destructor also calls, frees them.
struct Where {
  AvahiIfIndex interface = AVAHI_IF_UNSPEC;
  AvahiProtocol protocol = AVAHI_PROTO_INET;
  std::string domain;
};

struct AvahiBrowse final : MdnsBrowse {
  AvahiGLibPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiServiceBrowser* browser = nullptr;
  std::string type;
  MdnsBrowser::Events events;
  MdnsBrowser::Errors errors;
  // Where each found name was seen (a name may be seen on several interfaces: it is lost when the
  // last one removes it).
  std::map<std::string, std::map<AvahiIfIndex, Where>> seen;
  std::set<AvahiServiceResolver*> resolvers;

  ~AvahiBrowse() override { stop(); }

  // Goes from the dependents to what they rest on: avahi_client_free also frees the resolvers and
  // browsers still attached to it, so freeing those afterwards would free them twice, and the
  // client needs its poll until it is gone. A second call finds empty sets and null handles and
  // does nothing.
  void stop() override {
    for (auto* r : resolvers) avahi_service_resolver_free(r);
    resolvers.clear();
    freeAvahiHandle(browser, avahi_service_browser_free);
    freeAvahiHandle(client, avahi_client_free);
    freeAvahiHandle(poll, avahi_glib_poll_free);
    seen.clear();
  }

  // Hands the error over as a value and does not throw, because its callers are callbacks run from
  // inside the C library.
  void fail(const std::string& why) {
    if (errors) errors(std::make_exception_ptr(std::runtime_error("mDNS: " + why)));
  }

  void resolve(const std::string& name) override {
    // After stop there is no client, and the request ends without an event.
    if (!client) return;
    const auto it = seen.find(name);
    if (it == seen.end() || it->second.empty()) {
      events({MdnsServiceEvent::Kind::resolveFailed, name, std::nullopt, std::nullopt, 0});
      return;
    }
    // The map is ordered by interface index, so the lowest one is asked. For a name seen on 2 and
    // 3 that is 2, and 3 once 2 has removed it.
    const Where& where = it->second.begin()->second;
    auto* resolver = avahi_service_resolver_new(client, where.interface, where.protocol, name.c_str(), type.c_str(),
                                                where.domain.c_str(), AVAHI_PROTO_INET, AvahiLookupFlags(0),
                                                &AvahiBrowse::resolved, this);
    if (!resolver) {
      events({MdnsServiceEvent::Kind::resolveFailed, name, std::nullopt, std::nullopt, 0});
      return;
    }
    // Kept so that stop can free a request that is still unanswered.
    resolvers.insert(resolver);
  }

  static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                      const char* name, const char*, const char* domain, AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<AvahiBrowse*>(data);
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        auto& places = self->seen[name];
        // Taken before the insertion below, which would make it false each time. A name seen on
        // interface 2 and then 3 is reported as found once.
        const bool first = places.empty();
        places[interface] = Where{interface, protocol, domain ? domain : "local"};
        if (first) self->events({MdnsServiceEvent::Kind::found, name, std::nullopt, std::nullopt, 0});
        break;
      }
      case AVAHI_BROWSER_REMOVE: {
        auto it = self->seen.find(name);
        if (it == self->seen.end()) break;
        it->second.erase(interface);
        if (it->second.empty()) {
          // Erased before the event goes out, so a handler that calls resolve for this name gets
          // resolveFailed and not a stale place.
          self->seen.erase(it);
          self->events({MdnsServiceEvent::Kind::lost, name, std::nullopt, std::nullopt, 0});
        }
        break;
      }
      case AVAHI_BROWSER_FAILURE:
        self->fail(avahi_strerror(avahi_client_errno(self->client)));
        break;
      // Avahi's notices that its cache is used up or that no more is expected for now change
      // nothing here; the browse goes on.
      default:
        break;
    }
  }

  static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char* name,
                       const char*, const char*, const char*, const AvahiAddress* address, std::uint16_t port,
                       AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<AvahiBrowse*>(data);
    MdnsServiceEvent out;
    out.name = name ? name : "";
    if (event == AVAHI_RESOLVER_FOUND) {
      out.kind = MdnsServiceEvent::Kind::resolved;
      if (address) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        // The buffer starts zeroed, so when no address was written the host stays unset.
        if (text[0]) out.host = text;
      }
      out.port = port;
      std::map<std::string, std::string> attributes;
      for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        // An entry without "=" has a null value and is stored with an empty text. When a key comes
        // twice, emplace keeps the first value.
        if (avahi_string_list_get_pair(item, &key, &value, nullptr) == 0 && key) {
          attributes.emplace(key, value ? value : "");
        }
        // Both strings were allocated by Avahi and need its own free function, which accepts null.
        avahi_free(key);
        avahi_free(value);
      }
      out.txt = std::move(attributes);
    } else {
      out.kind = MdnsServiceEvent::Kind::resolveFailed;
    }
    // One request gives one answer: a resolver left alive would go on reporting changes. It leaves
    // the set first so that stop cannot free it again, and the event goes last, when out holds its
    // own copies and nothing of the resolver is used any more.
    self->resolvers.erase(resolver);
    avahi_service_resolver_free(resolver);
    self->events(out);
  }

  static void clientChanged(AvahiClient*, AvahiClientState state, void* data) {
    auto* self = static_cast<AvahiBrowse*>(data);
    // Avahi may call this while avahi_client_new is still running. The client member is null then,
    // and browse reports that failure from the returned error code.
    if (state == AVAHI_CLIENT_FAILURE && self->client) self->fail(avahi_strerror(avahi_client_errno(self->client)));
  }
};

}  // namespace

core::Task<std::unique_ptr<MdnsBrowse>> AvahiBrowser::browse(std::string type, Events events, Errors errors) {
  auto browse = std::make_unique<AvahiBrowse>();
  browse->type = std::move(type);
  browse->events = std::move(events);
  browse->errors = std::move(errors);
  browse->poll = avahi_glib_poll_new(nullptr, G_PRIORITY_DEFAULT);
  int error = 0;
  // With no flags set, a missing daemon makes this call fail; it does not wait for one to appear.
  browse->client = avahi_client_new(avahi_glib_poll_get(browse->poll), AvahiClientFlags(0), &AvahiBrowse::clientChanged,
                                    browse.get(), &error);
  // On a throw the unique_ptr destroys the browse, and stop frees whatever was opened up to here.
  if (!browse->client) throw std::runtime_error(std::string("mDNS: ") + avahi_strerror(error));
  browse->browser = avahi_service_browser_new(browse->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, browse->type.c_str(),
                                              nullptr, AvahiLookupFlags(0), &AvahiBrowse::browsed, browse.get());
  if (!browse->browser) throw std::runtime_error(std::string("mDNS: ") + avahi_strerror(avahi_client_errno(browse->client)));
  // Only the pointer moves to the caller. The object keeps its address, which the callbacks rely
  // on.
  co_return browse;
}

}  // namespace qzv::lan_sync
