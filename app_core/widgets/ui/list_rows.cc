// The list rows' icon button and pointer handling.
#include "widgets/ui/list_rows.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <gtkmm/cssprovider.h>

#include <memory>

#include "widgets/ui/accessibility.h"
#include "widgets/ui/symbolic_icon.h"

namespace qzv::widgets {

namespace {

// The room a child of the content's size would add to the button's own (CSS minimum, padding,
// border and margin).
int roomAround(Gtk::Button& button, bool horizontal) {
  auto style = button.get_style_context();
  // CSS can give each state its own lengths, so they are read for the current one. Padding 8 and
  // border 1 on both sides without margin make 18.
  const auto state = style->get_state();
  const auto padding = style->get_padding(state), border = style->get_border(state), margin = style->get_margin(state);
  return horizontal ? padding.get_left() + padding.get_right() + border.get_left() + border.get_right() +
                          margin.get_left() + margin.get_right()
                    : padding.get_top() + padding.get_bottom() + border.get_top() + border.get_bottom() +
                          margin.get_top() + margin.get_bottom();
}

constexpr int kRowIcon = 14;

}  // namespace

void DrawnButtonContent::setText(const std::string& text) {
  // The same text keeps the finished layout and avoids a resize.
  if (text == look_.text) return;
  look_.text = text;
  layout_.reset();
  button_.queue_resize();
}

void DrawnButtonContent::prepare() const {
  // The layout is made on first need and kept until the text or font changes. Empty text leaves it
  // null, and the stored text size may then be an old one, so callers test the text before using
  // it.
  if (layout_ || look_.text.empty()) return;
  layout_ = button_.create_pango_layout(look_.text);
  // Keeps line breaks in the text from starting a second line.
  layout_->set_single_paragraph_mode(true);
  layout_->get_pixel_size(textWidth_, textHeight_);
}

int DrawnButtonContent::contentWidth() const {
  prepare();
  int width = look_.text.empty() ? 0 : textWidth_;
  // The gap counts only between two parts: text 40, gap 4 and symbol 16 make 60, while the symbol
  // alone makes 16.
  if (!look_.symbol.empty()) width += look_.symbolSize + (look_.text.empty() ? 0 : look_.gap);
  return width;
}

int DrawnButtonContent::contentHeight() const {
  prepare();
  return std::max(look_.text.empty() ? 0 : textHeight_, look_.symbol.empty() ? 0 : look_.symbolSize);
}

void DrawnButtonContent::measure(bool horizontal, int& minimum, int& natural) const {
  const int content = horizontal ? contentWidth() : contentHeight();
  // The base class's size comes in and already includes the room around, so the larger one is
  // taken, not the sum: content 14 with room 18 raises a minimum of 24 to 32. The text is never
  // cut, so its full width is part of the minimum.
  minimum = std::max(minimum, content + roomAround(button_, horizontal));
  natural = std::max(natural, minimum);
}

bool DrawnButtonContent::restyled() {
  const auto font = button_.get_pango_context()->get_font_description().to_string();
  // A change of colour alone ends here, since drawing reads the colour afresh; a new font makes
  // the measured layout stale.
  if (font == font_) return false;
  font_ = font;
  layout_.reset();
  return true;
}

void DrawnButtonContent::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  prepare();
  auto style = button_.get_style_context();
  const auto state = style->get_state();
  const auto padding = style->get_padding(state), border = style->get_border(state), margin = style->get_margin(state);
  const int start = padding.get_left() + border.get_left() + margin.get_left();
  const int end = button_.get_allocated_width() - padding.get_right() - border.get_right() - margin.get_right();
  const int height = button_.get_allocated_height();
  // Centred content of 60 in a width of 100 starts at 20. Positions are rounded to whole pixels to
  // keep the drawing sharp.
  double x = look_.spread ? start : std::round((button_.get_allocated_width() - contentWidth()) / 2.0);
  const double symbolY = std::round((height - look_.symbolSize) / 2.0);
  const bool symbol = !look_.symbol.empty();
  if (symbol && look_.symbolFirst) {
    paintSymbolicIcon(button_, cr, look_.symbol, look_.symbolSize, style->get_color(state), x, symbolY);
    x += look_.symbolSize + look_.gap;
  }
  if (layout_) {
    gtk_render_layout(style->gobj(), cr->cobj(), x, std::round((height - textHeight_) / 2.0), layout_->gobj());
    x += textWidth_ + look_.gap;
  }
  if (!symbol || look_.symbolFirst) return;
  // The symbol sits at the end edge but never over the text: with the end at 91 and a size of 16
  // it starts at 75, unless text and gap reach to 80, in which case it starts at 80.
  if (look_.spread) x = std::max(x, static_cast<double>(end - look_.symbolSize));
  paintSymbolicIcon(button_, cr, look_.symbol, look_.symbolSize, style->get_color(state), x, symbolY);
}

Gtk::Button* rowIconButton(const std::string& icon, const std::string& name, const RowIconLook& look) {
  // Managed, so the container it is added to owns it. The text is empty and only the icon is
  // drawn.
  auto* button = Gtk::make_managed<DrawnContentButton<Gtk::Button>>(DrawnButtonLook{{}, icon, kRowIcon});
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_tooltip_text(name);
  auto style = button->get_style_context();
  if (look.destructive) style->add_class("destructive-action");
  if (!look.styleClass.empty()) style->add_class(look.styleClass);
  std::string css;
  // The colour goes into the style sheet as it stands, so it must be a valid CSS value.
  if (look.colour) css += "color: " + *look.colour + ";";
  if (look.compact) css += " min-width: 24px; min-height: 24px; padding: 2px;";
  if (!css.empty()) {
    // One provider per look: rows of a list share their buttons' looks, and reading the style
    // sheet again for each button costs more than the button.
    static std::map<std::string, Glib::RefPtr<Gtk::CssProvider>> providers;
    // The CSS text is the key, so equal looks share a provider. A new key yields an empty pointer,
    // which the test below takes as first use; entries stay until the program ends.
    auto& provider = providers[css];
    if (!provider) {
      provider = Gtk::CssProvider::create();
      provider->load_from_data("button {" + css + " }");
    }
    // Added to this button's context alone, so the `button` selector does not touch other buttons.
    style->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  setAccessible(*button, name, ATK_ROLE_PUSH_BUTTON);
  return button;
}

void connectRowPointer(Gtk::EventBox& area, RowPointer pointer) {
  // The three handlers share one copy of the callbacks, which lives as long as any of them is
  // connected.
  auto shared = std::make_shared<RowPointer>(std::move(pointer));
  area.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  area.signal_button_press_event().connect([shared](GdkEventButton* e) {
    // `blocked` is asked at each press, so its answer may change during the row's life. It does
    // not hold back `hover`.
    if (e->button != 1 || (shared->blocked && shared->blocked())) return false;
    // GTK sends both single presses before the double one, so `select` has run twice by the time
    // `rename` is called. The double press is consumed; a single one goes on to the parents.
    if (e->type == GDK_2BUTTON_PRESS) {
      if (shared->rename) shared->rename();
      return true;
    }
    if (shared->select) shared->select();
    return false;
  });
  area.signal_enter_notify_event().connect([shared](GdkEventCrossing*) {
    // Coming back from a child's window also ends up here, without a `hover(false)` before it, so
    // the callback must accept a repeated true.
    if (shared->hover) shared->hover(true);
    return false;
  });
  area.signal_leave_notify_event().connect([shared](GdkEventCrossing* e) {
    // The pointer moved into a child's window and is still inside the row.
    if (e->detail == GDK_NOTIFY_INFERIOR) return false;
    if (shared->hover) shared->hover(false);
    return false;
  });
}

}  // namespace qzv::widgets
