// An element that draws nothing and keeps the received-shares watcher of the signed-in account
// while it is part of the screen (the root screen holds one, so the received shares stay current
// wherever their list is shown).
#pragma once

#include <gtkmm/drawingarea.h>

#include "cloud/account/received_shares.h"

namespace qzv::cloud::ui {

class ReceivedSharesKeepAlive : public Gtk::DrawingArea {
 public:
  ReceivedSharesKeepAlive();
  ~ReceivedSharesKeepAlive() override;

 private:
  ReceivedSharesWatcherProvider::Keep keep_;
};

}  // namespace qzv::cloud::ui
