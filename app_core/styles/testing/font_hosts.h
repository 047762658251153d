// A stand-in of both font hosts on 127.0.0.1 for tests: the web-font service's style sheets (one
// naming a TTF for "Good Sans", one naming only WOFF2 for "Woff Sans", 404 for any other family),
// the program's font host (Roboto's regular file, and a bold one byte off its pinned file), and a
// second address that takes connections and never answers. Test-only: no program library
// includes it.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qzv::styles::font_test {

inline std::string fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class FontHosts {
 public:
  FontHosts() {
    font_ = fileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &FontHosts::handle, this, nullptr);
    GError* error = nullptr;
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    EXPECT_EQ(error, nullptr);
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // A host that takes connections and never answers.
    silent_ = g_socket_service_new();
    silentPort_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(silent_), nullptr, &error);
    EXPECT_EQ(error, nullptr);
    g_signal_connect(silent_, "incoming", G_CALLBACK(+[](GSocketService*, GSocketConnection* c, GObject*, gpointer self) {
                       static_cast<FontHosts*>(self)->held_.push_back(G_IO_STREAM(g_object_ref(c)));
                       return TRUE;
                     }),
                     this);
    g_socket_service_start(silent_);
  }
  ~FontHosts() {
    for (auto* c : held_) g_object_unref(c);
    g_socket_service_stop(silent_);
    g_object_unref(silent_);
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string silentBase() const { return "http://127.0.0.1:" + std::to_string(silentPort_); }
  const std::string& font() const { return font_; }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
    auto* self = static_cast<FontHosts*>(data);
    const std::string p = path;
    auto reply = [msg](int status, const std::string& body, const char* type) {
      soup_server_message_set_status(msg, status, nullptr);
      soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
    };
    if (p == "/css2") {
      const char* family = query ? static_cast<const char*>(g_hash_table_lookup(query, "family")) : nullptr;
      const std::string f = family ? family : "";
      if (f == "Good Sans:wght@400") {
        reply(200, "@font-face { src: url(" + self->base() + "/files/good.ttf) format('truetype'); }", "text/css");
      } else if (f == "Woff Sans:wght@400") {
        reply(200, "@font-face { src: url(" + self->base() + "/files/woff.woff2) format('woff2'); }", "text/css");
      } else {
        reply(404, "", "text/plain");
      }
    } else if (p == "/files/good.ttf" || p == "/files/fonts/Roboto/Regular.ttf") {
      reply(200, self->font_, "font/ttf");
    } else if (p == "/files/fonts/Roboto/Bold.ttf") {
      reply(200, self->font_ + "x", "font/ttf");  // one byte off its pinned file
    } else if (p == "/files/woff.woff2") {
      reply(200, std::string("wOF2") + std::string(64, '\0'), "font/woff2");
    } else {
      reply(404, "", "text/plain");
    }
  }
  std::string font_;
  SoupServer* server_ = nullptr;
  guint port_ = 0;
  GSocketService* silent_ = nullptr;
  guint16 silentPort_ = 0;
  std::vector<GIOStream*> held_;
};

}  // namespace qzv::styles::font_test
