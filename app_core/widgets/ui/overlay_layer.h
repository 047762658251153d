// The one overlay layer over the application's content: snack bars (one at a time, with a
// duration and an optional action, read out by assistive technology), the top banner, and
// floating controls placed at a position in the layer (anchored popovers, the slider editor).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/revealer.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/color.h"
#include "core/lifetime.h"
#include "widgets/ui/catalog.h"
#include "widgets/layout_rules.h"

namespace qzv::widgets {

struct SnackBar {
  std::string text;
  std::chrono::milliseconds duration{4000};
  std::optional<std::string> actionLabel;
  std::function<void()> action;
};

// The snack bar text's size in points and line height as a multiple of the size; none: the theme's.
struct SnackBarText {
  std::optional<double> points;
  std::optional<double> lineHeight;
};

// Colours of a snack bar and its text; none: the theme's.
struct SnackBarColors {
  std::optional<core::Argb> background;
  std::optional<core::Argb> foreground;
};

class OverlayLayer : public Gtk::Overlay {
 public:
  OverlayLayer();
  ~OverlayLayer() override;

  // Shows a snack bar at the bottom, replacing the one shown; it hides after its duration.
  void showSnackBar(SnackBar bar, SnackBarColors colors = {}, SnackBarText text = {});
  void hideSnackBar();
  bool snackBarShown() const { return snackBox_.get_visible(); }
  std::string snackBarText() const { return snackText_.get_text().raw(); }
  const Gtk::Label& snackBarLabel() const { return snackText_; }
  std::optional<core::Argb> snackBarBackground() const { return snackBackground_; }

  // The banner across the top (one at a time; the layer does not own it). It sits under the
  // window's menu bar while one is shown in the layer's content, so the menu stays reachable, and
  // what lies below it moves down by its height: the banner covers none of the content.
  void showBanner(Gtk::Widget& banner);
  void hideBanner();
  Gtk::Widget* banner() const { return banner_; }

  // A floating control at a position in the layer's coordinates (the layer does not own it).
  void addFloating(Gtk::Widget& widget, Rect where);
  void moveFloating(Gtk::Widget& widget, Rect where);
  void removeFloating(Gtk::Widget& widget);
  bool hasFloating(const Gtk::Widget& widget) const { return floating_.count(&widget) != 0; }

  // Ends when the layer starts going away (controls that placed floating parts check it).
  core::AliveToken aliveToken() const { return core::AliveToken(alive_); }

  // The layer that holds the widget (nearest above it); for a window, the layer inside it; or none.
  static OverlayLayer* of(const Gtk::Widget& widget);

 private:
  bool placeChild(Gtk::Widget* child, Gdk::Rectangle& where);
  bool placeBanner(Gdk::Rectangle& where);
  // The part of the content that moves down under the banner: the one after a shown menu bar, or
  // the content itself; its top margin is the banner's height on top of its own.
  void reserveBannerSpace();
  void releaseBannerSpace();
  Gtk::Box snackBox_;
  Gtk::Label snackText_;
  Gtk::Button snackAction_;
  std::function<void()> snackCallback_;
  Glib::RefPtr<Gtk::CssProvider> snackColors_;
  std::optional<core::Argb> snackBackground_;
  sigc::connection snackTimer_;
  Gtk::Widget* banner_ = nullptr;
  Gtk::Widget* bannerBelow_ = nullptr;
  int belowOwnMargin_ = 0;
  int bannerSpaceWidth_ = -1;
  int bannerSpaceHeight_ = -1;
  sigc::connection bannerWatch_;
  sigc::connection bannerHeightWatch_;
  std::map<const Gtk::Widget*, Rect> floating_;
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
};

// Where a control's notices go: the layer above it, held past the control's own life (an
// action's notice outlives the row that started it, which a list may replace meanwhile).
struct NoticeTarget {
  OverlayLayer* layer;
  core::AliveToken alive;
  std::shared_ptr<const l10n::AppLocalizations> texts;
  explicit NoticeTarget(const Gtk::Widget& w)
      : layer(OverlayLayer::of(w)), alive(layer ? layer->aliveToken() : core::AliveToken()), texts(catalogOf(w)) {}
  void show(std::string text, std::chrono::milliseconds duration, std::optional<std::string> actionLabel = std::nullopt,
            std::function<void()> action = {}) const {
    if (layer && alive) layer->showSnackBar({std::move(text), duration, std::move(actionLabel), std::move(action)});
  }
  void hide() const {
    if (layer && alive) layer->hideSnackBar();
  }
};

}  // namespace qzv::widgets
