// Freeing the handles of Avahi's client library: the browser's and the registrar's clean-up.
#pragma once

namespace qzv::lan_sync {

// Frees the handle with the library's free function and forgets it; a null handle is left alone.
template <class Handle, class Result>
void freeAvahiHandle(Handle*& handle, Result (*free)(Handle*)) {
  if (!handle) return;
  free(handle);
  handle = nullptr;
}

}  // namespace qzv::lan_sync
