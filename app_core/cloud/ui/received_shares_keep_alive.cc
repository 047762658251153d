// The invisible control that keeps the received shares' watcher alive while the home screen exists.
#include "cloud/ui/received_shares_keep_alive.h"

namespace qzv::cloud::ui {

ReceivedSharesKeepAlive::ReceivedSharesKeepAlive() : keep_(receivedSharesWatcherProvider().keep()) {
  set_size_request(0, 0);
  set_no_show_all(true);
  set_can_focus(false);
}

ReceivedSharesKeepAlive::~ReceivedSharesKeepAlive() = default;

}  // namespace qzv::cloud::ui
