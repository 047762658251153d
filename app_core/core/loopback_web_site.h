// Test support: a web site on loopback whose paths answer with a status and a body, or a handler
// that answers every request itself; the requests are counted per path. Linked by tests only (the
// includer adds libsoup), never into the program.
#pragma once

#include <glib.h>
#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <string>

namespace qzv::core {

// A web site on 127.0.0.1 answering each path of `answers` with a status and a body (chunked:
// without a length), any other path with 404; or, made with a handler, answering as it says.
class LoopbackWebSite {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    bool chunked = false;
    std::string contentType = "application/octet-stream";
  };
  using Handler = std::function<void(SoupServerMessage*, const std::string& path)>;
  LoopbackWebSite() : LoopbackWebSite(nullptr) {}
  explicit LoopbackWebSite(Handler handler) : handler_(std::move(handler)) {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        server_, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
          auto* host = static_cast<LoopbackWebSite*>(self);
          ++host->requests[path];
          if (host->handler_) return host->handler_(msg, path);
          auto it = host->answers.find(path);
          if (it == host->answers.end()) {
            soup_server_message_set_status(msg, 404, nullptr);
            return;
          }
          if (it->second.chunked) {
            soup_server_message_set_status(msg, static_cast<guint>(it->second.status), nullptr);
            soup_message_headers_set_encoding(soup_server_message_get_response_headers(msg), SOUP_ENCODING_CHUNKED);
            auto* body = soup_server_message_get_response_body(msg);
            soup_message_body_append(body, SOUP_MEMORY_COPY, it->second.body.data(), it->second.body.size());
            soup_message_body_complete(body);
          } else {
            respond(msg, it->second.status, it->second.contentType.c_str(), it->second.body);
          }
        },
        this, nullptr);
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList* uris = soup_server_get_uris(server_);
    gchar* s = g_uri_to_string(static_cast<GUri*>(uris->data));
    base = s;
    if (base.ends_with("/")) base.pop_back();
    g_free(s);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~LoopbackWebSite() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  // Answers a request with a status and a whole body of the given type.
  static void respond(SoupServerMessage* msg, int status, const char* type, const std::string& body) {
    soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
    soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
  }
  std::string base;
  std::map<std::string, Answer> answers;
  std::map<std::string, int> requests;

 private:
  Handler handler_;
  SoupServer* server_;
};

}  // namespace qzv::core
