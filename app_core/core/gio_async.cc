// Awaiting GIO's asynchronous calls (the ones that take a GCancellable and a GAsyncReadyCallback).
#include "core/gio_async.h"

namespace qzv::core {

GioError toGioError(const GError* error) {
  return GioError(g_quark_to_string(error->domain), error->code, error->message ? error->message : "");
}

void throwIfError(GError* error) {
  if (!error) return;
  auto e = toGioError(error);
  g_error_free(error);
  throw e;
}

}  // namespace qzv::core
