// The review of files that differ between this device and another of the account, and the banner
// that counts them and opens the review: one row per divergence (the kind and the song's title, this device's copy beside the other device's, each a
// tile with its preview or file icon and size), with "Keep mine" (the other copy is declined and
// not offered again) and "Take theirs" (the other copy replaces the local file).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <gtkmm/image.h>

#include <functional>
#include <optional>
#include <string>

#include "core/connections.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "lan_sync/lan_sync_assembly.h"
#include "widgets/ui/file_transfer_controls.h"

namespace qzv::lan_sync::ui {

// A name whose extension, in lower case, is ".png", ".jpg", ".jpeg", ".webp", ".gif" or ".bmp".
bool isImageFileName(const std::optional<std::string>& name);

class LanDivergenceRow : public Gtk::Box {
 public:
  // `resolve` is called with true for "Take theirs", false for "Keep mine".
  LanDivergenceRow(LanSync& lanSync, const LanBlobDivergence& divergence, std::function<void(bool)> resolve);
  const Gtk::Label& title() const { return title_; }
  widgets::FileVersionTile& mine() { return *mine_; }
  widgets::FileVersionTile& theirs() { return *other_; }
  Gtk::Button& keepButton() { return keep_; }
  Gtk::Button& takeButton() { return take_; }

 private:
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image icon_;
  Gtk::Label title_;
  Gtk::Box tiles_{Gtk::ORIENTATION_HORIZONTAL, 12};
  widgets::FileVersionTile* mine_ = nullptr;
  widgets::FileVersionTile* other_ = nullptr;
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button keep_, take_;
};

class LanDivergenceDialog : public Gtk::Dialog {
 public:
  explicit LanDivergenceDialog(LanSync& lanSync);
  ~LanDivergenceDialog() override;
  Gtk::Box& rows() { return rows_; }
  void render();

 private:
  void resolve(const LanBlobDivergence& divergence, bool takeTheirs);
  LanSync& lan_;
  Gtk::Label hint_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box rows_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label error_;
  core::Connections watches_;
};

// Shows the review over the context's navigator; completes when it closed.
core::Task<void> openLanDivergenceDialog(Gtk::Widget& context, LanSync& lanSync);

// A tinted box with the number of files that differ and the button that opens their review; no
// space at all while there is none. It follows the divergences by itself, and a `show_all` of its
// parent leaves it as it is.
class LanDivergenceBanner : public Gtk::Box {
 public:
  explicit LanDivergenceBanner(LanSync& lanSync);
  ~LanDivergenceBanner() override;
  Gtk::Button& reviewButton() { return review_; }
  const Gtk::Label& text() const { return text_; }
  void render();

 private:
  LanSync& lan_;
  Gtk::Image icon_;
  Gtk::Label text_;
  Gtk::Button review_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::lan_sync::ui
