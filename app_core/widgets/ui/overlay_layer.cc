// The one overlay layer over the application's content.
#include "widgets/ui/overlay_layer.h"

#include <glibmm/main.h>

#include <algorithm>
#include <deque>

#include <gtkmm/menubar.h>
#include <gtkmm/window.h>
#include <pangomm/attrlist.h>

#include "widgets/ui/accessibility.h"

namespace qzv::widgets {

namespace {
// Stacks three kinds of widgets over the content: a snack bar that a timer hides, one banner under
// the menu bar, and floating widgets at given rectangles. The overlay asks placeChild() where each
// goes; the banner and the floating widgets get computed places, the snack bar keeps its
// alignment. The banner also pushes the content down through a top margin on the widget beneath
// it, so that widget and its own margin are remembered until the space is released. Code elsewhere
// finds the layer through the data key, which of() looks for around a widget.
constexpr const char* kLayerKey = "qzv-overlay-layer";

// The first menu bar on screen under `widget` (depth first), or none.
Gtk::Widget* shownMenuBar(Gtk::Widget& widget) {
  // An unmapped widget ends the search of its whole branch, so a menu bar on a hidden page does
  // not count.
  if (!widget.get_mapped()) return nullptr;
  if (dynamic_cast<Gtk::MenuBar*>(&widget)) return &widget;
  auto* container = dynamic_cast<Gtk::Container*>(&widget);
  if (!container) return nullptr;
  for (Gtk::Widget* child : container->get_children()) {
    if (Gtk::Widget* bar = shownMenuBar(*child)) return bar;
  }
  return nullptr;
}
}  // namespace

OverlayLayer::OverlayLayer() : snackBox_(Gtk::ORIENTATION_HORIZONTAL, 12) {
  set_name("overlay-layer");
  set_data(kLayerKey, this);
  snackBox_.get_style_context()->add_class("qzv-snackbar");
  snackBox_.set_halign(Gtk::ALIGN_CENTER);
  snackBox_.set_valign(Gtk::ALIGN_END);
  snackBox_.set_margin_bottom(16);
  snackText_.set_line_wrap(true);
  snackText_.set_max_width_chars(60);
  snackBox_.pack_start(snackText_, Gtk::PACK_EXPAND_WIDGET);
  snackBox_.pack_start(snackAction_, Gtk::PACK_SHRINK);
  snackAction_.set_valign(Gtk::ALIGN_CENTER);  // a button's height beside a text of several lines
  snackAction_.signal_clicked().connect([this] {
    // Copied first because hideSnackBar() clears the callback. Hiding comes before the action, so
    // a snack bar that the action shows stays up.
    auto action = snackCallback_;
    hideSnackBar();
    if (action) action();
  });
  snackColors_ = Gtk::CssProvider::create();
  // A provider added to a style context styles that widget alone, not its children, so box and
  // label each need it. The priority of one above the application's lets these colors win over its
  // style sheet.
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(&snackBox_), static_cast<Gtk::Widget*>(&snackText_)})
    w->get_style_context()->add_provider(snackColors_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  // A show_all() on a parent must not bring up an idle snack bar.
  snackBox_.set_no_show_all(true);
  add_overlay(snackBox_);
  // Connected ahead of the default handler, which would otherwise place the children by their
  // alignment before placeChild() is asked.
  signal_get_child_position().connect(sigc::mem_fun(*this, &OverlayLayer::placeChild), false);
}

OverlayLayer::~OverlayLayer() {
  // Makes the idle callbacks that showBanner() may have left pending do nothing.
  alive_.reset();
  snackTimer_.disconnect();
  for (auto& [widget, _] : floating_) Gtk::Container::remove(*const_cast<Gtk::Widget*>(widget));
  floating_.clear();
}

void OverlayLayer::showSnackBar(SnackBar bar, SnackBarColors colors, SnackBarText text) {
  // The timer of the bar shown before would otherwise hide this one too early.
  snackTimer_.disconnect();
  snackText_.set_text(bar.text);
  Pango::AttrList attributes;
  if (text.points) {
    // Pango counts sizes in 1024ths of a point: 10.5 points become 10752.
    auto size = Pango::Attribute::create_attr_size(static_cast<int>(*text.points * PANGO_SCALE));
    attributes.insert(size);
  }
  if (text.lineHeight) {
    // With false the wrapper takes over the new attribute instead of copying it.
    Pango::Attribute height(pango_attr_line_height_new(*text.lineHeight), false);
    attributes.insert(height);
  }
  snackText_.set_attributes(attributes);
  snackCallback_ = bar.action;
  snackBackground_ = colors.background;
  std::string css;
  if (colors.background) css += "box { background-color: " + core::cssColor(*colors.background) + "; border-radius: 0; } ";
  if (colors.foreground) css += "label { color: " + core::cssColor(*colors.foreground) + "; }";
  // Loading replaces what the provider held, so the colors of the bar before do not carry over.
  snackColors_->load_from_data(css);
  if (bar.actionLabel) {
    snackAction_.set_label(*bar.actionLabel);
    snackAction_.show();
  } else {
    snackAction_.hide();
  }
  snackText_.show();
  snackBox_.show();
  announce(snackBox_, bar.text);
  snackTimer_ = Glib::signal_timeout().connect(
      [this] {
        hideSnackBar();
        return false;
      },
      static_cast<unsigned>(bar.duration.count()));
}

void OverlayLayer::hideSnackBar() {
  snackTimer_.disconnect();
  snackBox_.hide();
  snackCallback_ = nullptr;
}

void OverlayLayer::showBanner(Gtk::Widget& banner) {
  // One banner at a time: the former one gives back its margin and its watches before the new one
  // is measured.
  hideBanner();
  banner_ = &banner;
  banner.set_halign(Gtk::ALIGN_FILL);
  banner.set_valign(Gtk::ALIGN_START);
  add_overlay(banner);
  banner.show();
  reserveBannerSpace();
  // A new width may wrap the banner's text to another height, and a banner whose text or style
  // changes takes another height in the same width: either way the space is reserved anew.
  const auto reserveLater = [this] {
    // Changing a margin inside a size allocation would ask for a new layout in the middle of the
    // current one, so it waits for idle. By then the layer or the banner may be gone, hence both
    // checks.
    Glib::signal_idle().connect_once([this, alive = core::AliveToken(alive_)] {
      if (alive && banner_) reserveBannerSpace();
    });
  };
  bannerWatch_ = signal_size_allocate().connect([this, reserveLater](Gtk::Allocation& allocation) {
    // reserveBannerSpace() records the width it worked with, so the layout it causes arrives with
    // the same width and does not start another round.
    if (banner_ && allocation.get_width() != bannerSpaceWidth_) reserveLater();
  });
  bannerHeightWatch_ = banner.signal_size_allocate().connect([this, reserveLater](Gtk::Allocation& allocation) {
    if (banner_ && allocation.get_height() != bannerSpaceHeight_) reserveLater();
  });
}

void OverlayLayer::hideBanner() {
  if (!banner_) return;
  bannerWatch_.disconnect();
  bannerHeightWatch_.disconnect();
  // Gives the widget beneath the banner its own margin back.
  releaseBannerSpace();
  Gtk::Container::remove(*banner_);
  banner_ = nullptr;
}

void OverlayLayer::reserveBannerSpace() {
  Gtk::Widget* content = get_child();
  if (!banner_ || !content) return;
  Gtk::Widget* below = content;
  // In a box of menu bar, toolbar and page, the toolbar gets the margin, so the menu bar stays in
  // place. With no shown menu bar, one outside a box or one that is the last child, the whole
  // content moves down.
  if (Gtk::Widget* bar = shownMenuBar(*content))
    if (auto* box = dynamic_cast<Gtk::Box*>(bar->get_parent())) {
      const auto children = box->get_children();
      const auto at = std::find(children.begin(), children.end(), bar);
      if (at != children.end() && std::next(at) != children.end()) below = *std::next(at);
    }
  // The target changes when the menu bar appears or goes. Its own margin is read only at that
  // moment, before the banner's height is added; read each time, the heights would pile up.
  if (below != bannerBelow_) {
    releaseBannerSpace();
    bannerBelow_ = below;
    belowOwnMargin_ = below->get_margin_top();
  }
  bannerSpaceWidth_ = get_allocated_width();
  int minH = 0, natH = 0;
  banner_->get_preferred_height_for_width(std::max(1, bannerSpaceWidth_), minH, natH);
  // Once drawn, the banner's own height is what it covers (the overlay gives it its preferred
  // size, which can differ from its height for this width).
  if (banner_->get_mapped() && banner_->get_allocated_width() == bannerSpaceWidth_)
    natH = std::max(1, banner_->get_allocated_height());
  bannerSpaceHeight_ = natH;
  // Always counted from the widget's own margin: with 4 and a banner of 30 it is 34, and a banner
  // grown to 44 makes it 48, not 78. An unchanged value is not set again, which spares a layout.
  if (below->get_margin_top() != belowOwnMargin_ + natH) below->set_margin_top(belowOwnMargin_ + natH);
}

void OverlayLayer::releaseBannerSpace() {
  if (bannerBelow_) bannerBelow_->set_margin_top(belowOwnMargin_);
  bannerBelow_ = nullptr;
  // No allocated size is -1, so these never match a real width or height.
  bannerSpaceWidth_ = -1;
  bannerSpaceHeight_ = -1;
}

void OverlayLayer::addFloating(Gtk::Widget& widget, Rect where) {
  // Stored before the widget is added, so that placeChild() finds the rectangle when the overlay
  // first asks.
  floating_[&widget] = where;
  add_overlay(widget);
  widget.show();
}

void OverlayLayer::moveFloating(Gtk::Widget& widget, Rect where) {
  floating_[&widget] = where;
  // The new rectangle takes effect at the next layout, when the overlay asks for positions again.
  queue_resize();
}

void OverlayLayer::removeFloating(Gtk::Widget& widget) {
  // A widget that is not floating here is left alone.
  if (!floating_.erase(&widget)) return;
  Gtk::Container::remove(widget);
}

bool OverlayLayer::placeBanner(Gdk::Rectangle& where) {
  int top = 0;
  if (Gtk::Widget* content = get_child()) {
    if (Gtk::Widget* bar = shownMenuBar(*content)) {
      int x = 0, y = 0;
      // The bar's lower edge in the layer's coordinates: a bar of height 28 at the very top puts
      // the banner at y = 28.
      if (bar->translate_coordinates(*this, 0, bar->get_allocated_height(), x, y)) top = std::max(0, y);
    }
  }
  const int width = get_allocated_width();
  int minH = 0, natH = 0;
  banner_->get_preferred_height_for_width(width, minH, natH);
  where.set_x(0);
  where.set_y(top);
  where.set_width(width);
  where.set_height(natH);
  return true;
}

bool OverlayLayer::placeChild(Gtk::Widget* child, Gdk::Rectangle& where) {
  if (child == banner_) return placeBanner(where);
  auto it = floating_.find(child);
  // False leaves the place to the overlay's default handler, which goes by alignment and margins;
  // the snack bar is placed this way.
  if (it == floating_.end()) return false;
  int minW = 0, natW = 0, minH = 0, natH = 0;
  child->get_preferred_width(minW, natW);
  // A width or height of zero or less means the natural size. The height is asked for the width
  // really used, since wrapped text grows taller when narrow. Fractions are cut off: 10.7 becomes
  // 10.
  const int width = it->second.width > 0 ? static_cast<int>(it->second.width) : natW;
  child->get_preferred_height_for_width(width, minH, natH);
  where.set_x(static_cast<int>(it->second.x));
  where.set_y(static_cast<int>(it->second.y));
  where.set_width(width);
  where.set_height(it->second.height > 0 ? static_cast<int>(it->second.height) : natH);
  return true;
}

// Climbs the parents first, so a widget inside a layer gets the nearest one around it. Only a
// window is searched downwards; another widget outside a layer gives null, and callers have to
// expect that.
OverlayLayer* OverlayLayer::of(const Gtk::Widget& widget) {
  for (const Gtk::Widget* w = &widget; w; w = w->get_parent()) {
    if (auto* l = static_cast<OverlayLayer*>(const_cast<Gtk::Widget*>(w)->get_data(kLayerKey))) return l;
  }
  // A window holds its layer below it (reports made after a dialog closed name the main window):
  // the nearest layer inside the window, breadth first.
  if (!dynamic_cast<const Gtk::Window*>(&widget)) return nullptr;
  std::deque<Gtk::Widget*> waiting{const_cast<Gtk::Widget*>(&widget)};
  while (!waiting.empty()) {
    Gtk::Widget* w = waiting.front();
    waiting.pop_front();
    if (auto* l = static_cast<OverlayLayer*>(w->get_data(kLayerKey))) return l;
    if (auto* container = dynamic_cast<Gtk::Container*>(w)) {
      for (Gtk::Widget* child : container->get_children()) waiting.push_back(child);
    }
  }
  return nullptr;
}

}  // namespace qzv::widgets
