// The heading block of a dialog or card: its title in bold and, under it, its message, wrapped and
// aligned at the start edge. The message line is left out while it is empty.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

namespace qzv::widgets {

// Shows `text` in bold in the label; the text is escaped, never read as markup.
void setBoldText(Gtk::Label& label, const std::string& text);
// Shows `text` as a dialog's title inside its content: bold and larger; escaped as above.
void setTitleText(Gtk::Label& label, const std::string& text);

class DialogHeading : public Gtk::Box {
 public:
  // `maxWidthChars` is where the message wraps; `spacing` the gap between title and message.
  explicit DialogHeading(const std::string& title, const std::string& message = {}, int maxWidthChars = 56,
                         int spacing = 12);
  void setTitle(const std::string& title);
  void setMessage(const std::string& message);
  Gtk::Label& titleLabel() { return title_; }
  Gtk::Label& messageLabel() { return message_; }

 private:
  Gtk::Label title_;
  Gtk::Label message_;
};

}  // namespace qzv::widgets
