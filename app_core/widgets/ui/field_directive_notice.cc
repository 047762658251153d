// The notice the song editor shows after it moved field directives (key, capo, transpose, play
// time) out of the song text into the song's fields.
#include "widgets/ui/field_directive_notice.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "l10n/messages/theater_setlists.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::widgets {

// Builds a dialog that lists the moved directives and offers a check box, then shows it as a route
// and waits for its answer. The response handler turns the button and the box into the route's
// result, which the waiting coroutine reads back as a bool. True therefore means that the box was
// ticked and the notice was left by its button.
FieldDirectiveNotice::FieldDirectiveNotice(const std::set<CpbFieldDirective>& moved, const Gtk::Widget& context) {
  const auto catalog = catalogOf(context);
  const l10n::TheaterSetlistsMessages texts(*catalog);
  set_title(std::string(texts.movedToFieldTitle()));
  set_name("field-directive-notice");
  auto* box = get_content_area();
  box->set_spacing(4);
  box->set_border_width(16);
  auto* message = Gtk::make_managed<Gtk::Label>(std::string(texts.movedToFieldMessage()));
  message->set_line_wrap(true);
  message->set_xalign(0);
  message->set_max_width_chars(50);
  message->set_margin_bottom(8);
  box->pack_start(*message, Gtk::PACK_SHRINK);
  // Walking the enum rather than the set gives the lines the enum's order: with capo and key
  // moved, two lines are added and the other members are skipped.
  for (auto field : core::enumMembers<CpbFieldDirective>()) {
    if (!moved.count(field)) continue;
    std::string_view name;
    switch (field) {
      case CpbFieldDirective::key: name = texts.movedToFieldKey(); break;
      case CpbFieldDirective::capo: name = texts.movedToFieldCapo(); break;
      case CpbFieldDirective::transpose: name = texts.movedToFieldTranspose(); break;
      case CpbFieldDirective::playtime: name = texts.movedToFieldPlayTime(); break;
    }
    lines_.push_back("•  " + std::string(name));
    auto* line = Gtk::make_managed<Gtk::Label>(lines_.back());
    line->set_xalign(0);
    line->set_line_wrap(true);
    box->pack_start(*line, Gtk::PACK_SHRINK);
  }
  auto* hint = Gtk::make_managed<Gtk::Label>(std::string(texts.movedToFieldHint()));
  hint->get_style_context()->add_class("qzv-small-body");
  hint->set_line_wrap(true);
  hint->set_xalign(0);
  hint->set_max_width_chars(50);
  hint->set_margin_top(8);
  box->pack_start(*hint, Gtk::PACK_SHRINK);
  dontShow_.set_label(std::string(texts.movedToFieldDontShowAgain()));
  dontShow_.set_margin_top(4);
  box->pack_start(dontShow_, Gtk::PACK_SHRINK);
  add_button(std::string(texts.movedToFieldGotIt()), Gtk::RESPONSE_OK)
      ->get_style_context()
      ->add_class("suggested-action");
  setAccessible(*this, std::string(texts.movedToFieldTitle()));
  show_all_children();
}

core::Task<bool> showFieldDirectiveNotice(Gtk::Widget& context, std::set<CpbFieldDirective> moved) {
  Navigator* navigator = Navigator::of(context);
  // Without a navigator the notice is skipped and counts as not silenced, where showConfirmDialog
  // throws.
  if (!navigator) co_return false;
  auto dialog = std::make_unique<FieldDirectiveNotice>(moved, context);
  FieldDirectiveNotice* raw = dialog.get();
  raw->signal_response().connect([raw](int response) {
    // Once the dialog has no route, popRouteSafely would fall back to the nearest navigator and
    // pop its top-most route, so a late response stops here.
    if (!Navigator::routeOf(*raw)) return;
    if (response == Gtk::RESPONSE_OK) {
      popRouteSafely(*raw, raw->dontShowAgain().get_active());
    } else {
      // The empty result makes the cast below give null, so a ticked box is ignored on this path
      // and the answer is false.
      popRouteSafely(*raw);
    }
  });
  // The handler is connected before ownership moves to the navigator; its raw pointer stays valid
  // because the signal belongs to the dialog itself.
  Route& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  const bool* value = std::any_cast<bool>(&answer);
  co_return value && *value;
}

}  // namespace qzv::widgets
