// The confirmations of the account deletion and the band owner transfer: the dialog that asks to type
#include "widgets/ui/confirm_dialogs.h"

#include "chordpro/text_util.h"
#include "l10n/messages/common.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::widgets {

bool typedNameConfirms(std::string_view typed, std::string_view name) {
  return chordpro::toLowerCase(chordpro::trimView(typed)) == chordpro::toLowerCase(name);
}

TypeToConfirmDialog::TypeToConfirmDialog(const std::string& name, const std::string& title,
                                         const std::string& explanation)
    : name_(name) {
  const auto& catalog = *catalogOf(*this);
  set_title(title);
  set_modal(true);
  explanation_.set_text(explanation);
  explanation_.set_line_wrap(true);
  explanation_.set_xalign(0);
  field_.set_activates_default(false);
  field_.set_placeholder_text(name);
  setAccessible(field_, title);
  get_content_area()->set_spacing(8);
  get_content_area()->set_border_width(12);
  get_content_area()->pack_start(explanation_, Gtk::PACK_SHRINK);
  get_content_area()->pack_start(field_, Gtk::PACK_SHRINK);
  add_button(std::string(l10n::CommonMessages(catalog).cancelAction()), Gtk::RESPONSE_CANCEL);
  confirm_ = add_button(std::string(l10n::CommonMessages(catalog).deleteAction()), Gtk::RESPONSE_OK);
  confirm_->get_style_context()->add_class("destructive-action");
  confirm_->set_sensitive(false);
  field_.signal_changed().connect([this] { confirm_->set_sensitive(typedNameConfirms(field_.get_text().raw(), name_)); });
  field_.grab_focus();
  show_all_children();
}

}  // namespace qzv::widgets
