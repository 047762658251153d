// The heading block of dialogs and cards.
#include "widgets/ui/dialog_heading.h"

#include <glibmm/markup.h>

namespace qzv::widgets {

void setBoldText(Gtk::Label& label, const std::string& text) {
  label.set_markup("<b>" + Glib::Markup::escape_text(text) + "</b>");
}

void setTitleText(Gtk::Label& label, const std::string& text) {
  label.set_markup("<span size='large' weight='bold'>" + Glib::Markup::escape_text(text) + "</span>");
}

DialogHeading::DialogHeading(const std::string& title, const std::string& message, int maxWidthChars, int spacing)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, spacing) {
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_max_width_chars(maxWidthChars);
  message_.set_xalign(0);
  message_.set_line_wrap(true);
  message_.set_max_width_chars(maxWidthChars);
  message_.set_no_show_all(true);
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(message_, Gtk::PACK_SHRINK);
  setTitle(title);
  setMessage(message);
  title_.show();
}

void DialogHeading::setTitle(const std::string& title) { setBoldText(title_, title); }

void DialogHeading::setMessage(const std::string& message) {
  message_.set_text(message);
  message_.set_visible(!message.empty());
}

}  // namespace qzv::widgets
