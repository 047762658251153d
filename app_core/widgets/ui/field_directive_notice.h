// The notice the song editor shows after it moved field directives (key, capo, transpose, play
// time) out of the song text into the song's fields: one line per moved field in a fixed order,
// a hint, a do-not-show-again box, and one button that closes it with the box's value.
#pragma once

#include <gtkmm/checkbutton.h>
#include <gtkmm/dialog.h>

#include <set>

#include "core/enum_list.h"
#include "core/task.h"

namespace qzv::widgets {

#define QZV_CPB_FIELD_DIRECTIVE(X) X(key, "key") X(capo, "capo") X(transpose, "transpose") X(playtime, "playtime")
enum class CpbFieldDirective { QZV_CPB_FIELD_DIRECTIVE(QZV_ENUM_MEMBER) };

class FieldDirectiveNotice : public Gtk::Dialog {
 public:
  FieldDirectiveNotice(const std::set<CpbFieldDirective>& moved, const Gtk::Widget& context);
  // The field lines shown, in order.
  const std::vector<std::string>& lines() const { return lines_; }
  Gtk::CheckButton& dontShowAgain() { return dontShow_; }

 private:
  std::vector<std::string> lines_;
  Gtk::CheckButton dontShow_;
};

// Opens the notice over the context's navigator; completes with the box's value when its button
// closes it (false when it is closed otherwise).
core::Task<bool> showFieldDirectiveNotice(Gtk::Widget& context, std::set<CpbFieldDirective> moved);

}  // namespace qzv::widgets

namespace qzv::core {
QZV_ENUM_NAMES(widgets::CpbFieldDirective, "CpbFieldDirective", QZV_CPB_FIELD_DIRECTIVE)
}  // namespace qzv::core
#undef QZV_CPB_FIELD_DIRECTIVE
