// Two small controls of file transfers: the tile of one copy of a file (its caption, a preview or
// a file icon, and its size), which screens set side by side to compare two copies, and the status
// line of a Wi-Fi sync run. Both show what they are given and hold nothing of their own.
#pragma once

#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "core/wifi_file_sync.h"

namespace qzv::widgets {

// Bytes as MiB with two decimals ("2.50 MiB" for 2,621,440); "—" when the size is unknown.
std::string fileSizeMiBText(std::optional<std::int64_t> bytes);

// A column: the caption (11 pt, muted); with `showPreview` and a file at `path`, the file's image
// the tile's width wide and 120 high (cover fit, rounded corners; a broken-image icon when it
// cannot be decoded), else a rounded box 56 high with a file icon; then the size (11 pt).
class FileVersionTile : public Gtk::Box {
 public:
  FileVersionTile(const std::string& caption, std::optional<std::string> path, std::optional<std::int64_t> size,
                  bool showPreview);
  enum class Look { preview, brokenImage, fileIcon };
  Look look() const { return look_; }
  const Gtk::Label& caption() const { return caption_; }
  const Gtk::Label& sizeText() const { return size_; }

 private:
  bool drawPreview(const Cairo::RefPtr<Cairo::Context>& cr);
  Look look_ = Look::fileIcon;
  Gtk::Label caption_;
  Gtk::DrawingArea preview_;
  Glib::RefPtr<Gdk::Pixbuf> image_;
  Gtk::Box iconBox_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Image icon_;
  Gtk::Label size_;
};

// The line under a Wi-Fi sync control: while running, the file being copied (or the syncing text
// before the first), one line with an ellipsis (or as many as `setRunningLines` allows), muted;
// when done, the summary (muted) or the failure's message (in the error colour); idle, or done
// without a result, nothing.
class LanSyncJobStatusLine : public Gtk::Box {
 public:
  LanSyncJobStatusLine();
  void set(const core::WifiSyncJob& job);
  void setRunningLines(int lines) { runningLines_ = std::max(lines, 1); }
  const Gtk::Label& text() const { return text_; }
  bool showsFailure() const { return failure_; }

 private:
  Gtk::Label text_;
  bool failure_ = false;
  int runningLines_ = 1;
};

}  // namespace qzv::widgets
