// Small square controls shared by toolbars, side panels and settings pages: the toolbar icon
// button and the header chips' look.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/button.h>
#include <gtkmm/gesturelongpress.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/connections.h"
#include "widgets/toolbar_look.h"
#include "settings/theme_data.h"

namespace qzv::widgets {

// Puts a style sheet made from the theme in force on the screen, once per sheet, and makes it
// again whenever the theme changes (the small controls' looks use it).
void installThemeStyle(std::string (*css)(const settings::AppThemeData& theme));

// The look of the header chips (the set-list chip, the list view button, the archive switch, the
// sort chip): the surface with a muted rim (the highest surface container while hovered), the
// primary colour with its on-colour while active, red in the trash view; a light shadow; colour
// changes move over 80 ms. The style follows the theme in force.
enum class HeaderChipState { inactive, active, trash };
void setHeaderChipLook(Gtk::Widget& widget, HeaderChipState state);
// The style sheet of the header chips for a theme.
std::string headerChipCss(const settings::AppThemeData& theme);

// A disabled toolbar button takes no space in theater mode, unless it is marked to stay.
bool toolbarButtonShown(bool enabled, bool theaterMode, bool stays);

// A 26-pixel tile (× UI scale) with an icon (or a short text, or a progress ring), a tooltip that
// is also its accessible name, a press and an optional long press.
class ToolbarIconButton : public Gtk::Button {
 public:
  ToolbarIconButton(const std::string& icon, const std::string& tooltip, std::function<void()> onPressed,
                    std::function<void()> onLongPress = {}, int iconSize = 15);
  ~ToolbarIconButton() override;
  void setEnabled(bool enabled);
  void setIcon(const std::string& icon);
  void setText(const std::string& text);  // a short text instead of the icon
  void setBusy(bool busy);                // a progress ring instead of the content
  void setTooltip(const std::string& tooltip);
  // The icon's colour; none: the foreground of the tile's state.
  void setIconColor(std::optional<core::Argb> color);
  // An SVG picture (a file path) drawn instead of the icon, at the icon's size and tinted with the
  // icon's colour; none: the icon. A file that cannot be read leaves the icon.
  void setAsset(std::optional<std::string> path);
  // A colour that replaces the computed background while the tile is enabled (a beat flash).
  void setBackground(std::optional<core::Argb> color);
  // Buttons that stay in theater mode although disabled (the download button, an active accidental).
  void setStaysInTheater(bool stays);
  // What the centre shows ("icon:<name>", "asset:<path>" or "text:<text>", each with "-" and the
  // icon colour's value after a picture); a change, also of the colour alone, cross-fades over 90 ms.
  const std::string& contentIdentity() const { return identity_; }
  // The form of the tile (plain, raised, accidental, steps) and, for an accidental, whether it is
  // active; the tile's colours follow its form, state and the theme in force.
  void setForm(ToolbarTileForm form, bool active = false);
  // The style sheet of the tile's look (what the tests read).
  const std::string& lookCss() const { return lookCss_; }

 private:
  void applyTheater();
  void applyLook();
  // Puts the picture (or, without one, the text) on the face not shown and cross-fades to it.
  void showContent();
  core::Argb iconColor() const;
  std::function<void()> onPressed_;
  Gtk::Box content_;
  struct Face {
    Gtk::Box box;
    Gtk::Image image;
    Gtk::Label text;
  };
  Gtk::Stack faces_;
  Face face_[2];
  Glib::RefPtr<Gtk::CssProvider> faceColor_[2];
  std::string icon_, text_;
  std::optional<std::string> asset_;
  std::optional<core::Argb> iconColor_, background_;
  int iconPixels_ = 15;
  int shownFace_ = 0;
  std::string identity_;
  Gtk::Spinner ring_;
  Glib::RefPtr<Gtk::GestureLongPress> longPress_;
  bool enabled_ = true, stays_ = false, longPressed_ = false;
  ToolbarTileForm form_ = ToolbarTileForm::plain;
  bool active_ = false;
  std::string lookCss_;
  Glib::RefPtr<Gtk::CssProvider> look_;
  core::Connections watches_;
};

}  // namespace qzv::widgets
