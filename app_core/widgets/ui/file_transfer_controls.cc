// The file version tile and the Wi-Fi sync job's status line.
#include "widgets/ui/file_transfer_controls.h"

#include <cairomm/context.h>
#include <gdkmm/general.h>
#include <gtkmm/cssprovider.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "l10n/messages/format_panel.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"

namespace qzv::widgets {

namespace {

// Builds a tile for one copy of a file and a status line for a Wi-Fi sync run from the values they
// are handed. The tile settles its look once, in the constructor, and from then on only its draw
// handler runs, painting the image loaded there. The status line is reused: each call of its `set`
// derives text, style, wrapping and visibility afresh from the job.
constexpr int kPreviewHeight = 120;
constexpr int kIconBoxHeight = 56;
constexpr double kCornerRadius = 8;

void points(Gtk::Label& label, double size) {
  auto attrs = Pango::AttrList();
  // Pango counts font sizes in 1/1024 point, so 11 becomes 11264. `set_attributes` below replaces
  // the label's whole list, so attributes set earlier do not survive this call.
  auto attr = Pango::Attribute::create_attr_size(static_cast<int>(size * PANGO_SCALE));
  attrs.insert(attr);
  label.set_attributes(attrs);
}

}  // namespace

std::string fileSizeMiBText(std::optional<std::int64_t> bytes) {
  // An unknown size stays distinct from an empty file, which reads "0.00 MiB"; 1,572,864 bytes
  // read "1.50 MiB".
  if (!bytes) return "—";
  char text[48];
  std::snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(*bytes) / 1048576.0);
  return text;
}

FileVersionTile::FileVersionTile(const std::string& caption, std::optional<std::string> path,
                                 std::optional<std::int64_t> size, bool showPreview)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4) {
  caption_.set_text(caption);
  caption_.set_xalign(0);
  caption_.set_ellipsize(Pango::ELLIPSIZE_END);
  points(caption_, 11);
  caption_.get_style_context()->add_class("qzv-muted");
  pack_start(caption_, false, false);

  std::error_code error;
  // The overload with an error code does not throw: a path that cannot be examined counts as no
  // file, and the tile keeps its file icon.
  const bool exists = path && std::filesystem::is_regular_file(*path, error);
  if (showPreview && exists) {
    try {
      image_ = Gdk::Pixbuf::create_from_file(*path);
    } catch (const Glib::Error&) {
      image_.reset();
    }
    look_ = image_ ? Look::preview : Look::brokenImage;
  }
  if (look_ == Look::preview) {
    preview_.set_size_request(-1, kPreviewHeight);
    preview_.signal_draw().connect(sigc::mem_fun(*this, &FileVersionTile::drawPreview), false);
    pack_start(preview_, false, false);
  } else {
    icon_.set_from_icon_name(look_ == Look::brokenImage ? "image-missing-symbolic" : "text-x-generic-symbolic",
                             Gtk::ICON_SIZE_DND);
    iconBox_.set_size_request(-1, kIconBoxHeight);
    // A rounded box of its own, outlined so that it reads on any surface.
    auto css = Gtk::CssProvider::create();
    css->load_from_data("box { border: 1px solid @borders; border-radius: 8px; }");
    // A provider added to one widget's style context applies to that widget alone, so the `box`
    // rule does not reach other boxes.
    iconBox_.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    iconBox_.get_style_context()->add_class("qzv-card");
    iconBox_.pack_start(icon_, true, true);
    pack_start(iconBox_, false, false);
  }

  size_.set_text(fileSizeMiBText(size));
  size_.set_xalign(0);
  points(size_, 11);
  pack_start(size_, false, false);
  setAccessible(*this, caption + ", " + size_.get_text().raw(), ATK_ROLE_PANEL);
  show_all_children();
}

// Cover fit: the image scaled to fill the whole box, centred, its overflow cut by the rounded box.
bool FileVersionTile::drawPreview(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = preview_.get_allocated_width();
  const double h = preview_.get_allocated_height();
  if (!image_ || w < 1 || h < 1) return true;
  const double iw = image_->get_width(), ih = image_->get_height();
  // The larger ratio covers both sides. A 300 by 300 image in a 240 by 120 box takes max(0.8, 0.4)
  // = 0.8, becomes 240 by 240, and is shifted up by 60, which cuts 60 from top and bottom.
  const double scale = std::max(w / iw, h / ih);
  roundedRectPath(cr, 0, 0, w, h, std::min(kCornerRadius, std::min(w, h) / 2));
  // Clip before the transform: the rounded path is in widget units, and scaling first would scale
  // its corners too.
  cr->clip();
  cr->translate((w - iw * scale) / 2, (h - ih * scale) / 2);
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, image_, 0, 0);
  cr->paint();
  return true;
}

LanSyncJobStatusLine::LanSyncJobStatusLine() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  text_.set_xalign(0);
  points(text_, 11);
  // Keeps a parent's `show_all` from revealing an empty line; `set` alone decides the visibility.
  text_.set_no_show_all(true);
  pack_start(text_, true, true);
}

void LanSyncJobStatusLine::set(const core::WifiSyncJob& job) {
  using State = core::WifiSyncJob::State;
  std::string line;
  failure_ = false;
  if (job.state == State::running) {
    line = job.currentItem ? *job.currentItem : std::string(l10n::FormatPanelMessages(*catalogOf(*this)).syncingProgress());
  } else if (job.state == State::done && job.failure) {
    line = *job.failure;
    failure_ = true;
  } else if (job.state == State::done && job.summary) {
    line = *job.summary;
  }
  auto style = text_.get_style_context();
  // Both classes go first because the label is reused; otherwise the error colour would stay on
  // after a failed run.
  style->remove_class("error");
  style->remove_class("qzv-muted");
  style->add_class(failure_ ? "error" : "qzv-muted");
  // A running file name keeps to its lines, cut with an ellipsis; a summary or a failure wraps.
  const bool running = job.state == State::running;
  text_.set_ellipsize(running ? Pango::ELLIPSIZE_END : Pango::ELLIPSIZE_NONE);
  text_.set_line_wrap(!running || runningLines_ > 1);
  // With `runningLines_` at 3 a running name wraps over up to three lines before the ellipsis; -1
  // lifts the limit for other states.
  text_.set_lines(running && runningLines_ > 1 ? runningLines_ : -1);
  text_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  text_.set_text(line);
  text_.set_visible(!line.empty());
  setAccessible(text_, line, ATK_ROLE_LABEL);
}

}  // namespace qzv::widgets
