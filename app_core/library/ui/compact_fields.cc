// The compact committing fields.
#include "library/ui/compact_fields.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/window.h>

#include "core/color.h"
#include "l10n/messages/song_list.h"
#include "library/field_texts.h"
#include "widgets/ui/toolbar_controls.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::library::ui {

// Returns one sheet for both families of fields, so CommitField and LabelledTimeField each install
// the whole of it. The class names in the selectors must match the strings given to add_class in
// the constructors below.
std::string compactFieldCss(const settings::AppThemeData& theme) {
  const auto& s = theme.scheme;
  const auto css = [](core::Argb c) { return core::cssColor(c); };
  // An inset shadow takes no room in the layout, so going from a 1px to a 1.5px rim on focus does
  // not shift the text, as a wider border would.
  const auto outline = [&](const char* width, core::Argb c) {
    return std::string("box-shadow: inset 0 0 0 ") + width + " " + css(c) + "; ";
  };
  const std::string body = css(widgets::themeBodyTextColor(theme));
  // The committing fields: filled, no rim until focused.
  std::string out = "entry.qzv-compact-field { min-height: 28px; padding: 6px 8px; font-size: 12px; border: none; "
                    "border-radius: 5px; background-image: none; background-color: " + css(s.surface) + "; color: " +
                    css(s.onSurface) + "; box-shadow: none; }\n";
  out += "entry.qzv-compact-field:focus { " + outline("1.5px", s.primary) + "}\n";
  out += "label.qzv-compact-unit { font-size: 11px; color: " + body + "; }\n";
  // The key field: a muted rim, red while the text is not a key.
  out += "entry.qzv-compact-field.qzv-key-field { " + outline("1px", widgets::themeMutedForeground(theme)) + "}\n";
  // The key field needs its own focus rule: the muted rim above is as specific as the general
  // focus rule and comes later, so it would win over it.
  out += "entry.qzv-compact-field.qzv-key-field:focus { " + outline("1.5px", s.primary) + "}\n";
  // Kept after the focus rule so that red wins while the field still has the focus, as it does
  // when Enter commits a text that is not a key.
  out += "entry.qzv-compact-field.qzv-key-field.invalid, entry.qzv-compact-field.qzv-key-field.invalid:focus { " +
         outline("1.5px", s.error) + "}\n";
  // The labelled time field: a bold small label over a dense outlined box.
  out += "label.qzv-time-field-label { font-size: 11px; font-weight: 600; color: " + body + "; }\n";
  out += "entry.qzv-time-field { min-height: 0; padding: 8px; font-size: 13px; border: 1px solid " + css(s.outline) +
         "; border-radius: 4px; box-shadow: none; }\n";
  out += "entry.qzv-time-field:focus { border-color: " + css(s.primary) + "; box-shadow: none; }\n";
  return out;
}

// The editors below pass a `commit` that captures their own `this` before their members exist, so
// it must not be called until the whole object is built.
CommitField::CommitField(const std::string& name, const std::string& hint, const std::string& unitText,
                         bool escapeLeaves, std::function<void()> commit)
    : widgets::CompactTextField(name, hint, unitText, std::move(commit)) {
  widgets::installThemeStyle(compactFieldCss);
  entry().get_style_context()->add_class("qzv-compact-field");
  trailing().get_style_context()->add_class("qzv-compact-unit");
  // A short value's room (an entry asks for about 150 px by default), widened by its row: a narrow
  // sidebar keeps its width with two fields side by side.
  entry().set_width_chars(kCompactFieldChars);
  // The key field passes false here, so Escape gets no special handling in it.
  if (escapeLeaves) {
    entry().signal_key_press_event().connect(
        [this](GdkEventKey* e) {
          if (e->keyval != GDK_KEY_Escape) return false;
          // Leaving the field commits what was typed.
          if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) window->unset_focus();
          // Claims the key, so that Escape does not also act on the window around the field, such
          // as closing a dialog.
          return true;
        },
        false);
  }
}

DurationField::DurationField(const std::string& name, std::chrono::seconds value, const std::string& hint,
                             const std::string& unitText, std::function<void(std::chrono::seconds)> onChanged)
    : CommitField(name, hint, unitText, true, [this] { commit(); }), value_(value), onChanged_(std::move(onChanged)) {
  entry().set_text(formatMinutesSeconds(value_));
}

// Replaces whatever is typed but not yet committed, and does not call `onChanged_`, so an owner
// can push a value back without being told of it again.
void DurationField::setValue(std::chrono::seconds value) {
  value_ = value;
  entry().set_text(formatMinutesSeconds(value_));
}

void DurationField::commit() {
  const auto parsed = parseDurationText(entry().get_text().raw());
  if (!parsed) {
    entry().set_text(formatMinutesSeconds(value_));  // not a duration: the value stays
    return;
  }
  // Value and text are settled before the callback, so an owner that calls `setValue` from inside
  // it has the last word. The callback runs on each commit that parses, even when the value is the
  // same as before.
  value_ = *parsed;
  entry().set_text(formatMinutesSeconds(value_));
  if (onChanged_) onChanged_(value_);
}

WholeNumberField::WholeNumberField(const std::string& name, int value, const std::string& unitText,
                                   std::function<void(int)> onChanged)
    : CommitField(name, "0", unitText, true, [this] { commit(); }), onChanged_(std::move(onChanged)) {
  // Only a hint for on-screen keyboards; the filter below is what keeps other characters out.
  entry().set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  // Digits only.
  entry().signal_insert_text().connect(
      [this](const Glib::ustring& text, int*) {
        // One bad character refuses the whole insertion: pasting "12a" adds nothing, not "12".
        for (auto c : text)
          if (c < '0' || c > '9') {
            // Stopping the signal works because this handler is connected to run before the
            // entry's default one, which does the inserting.
            entry().signal_insert_text().emission_stop();
            return;
          }
      },
      false);
  setValue(value);
}

// The text set here passes through the digit filter too, so the value must be 0 or more: a minus
// sign would have the whole text refused.
void WholeNumberField::setValue(int value) { entry().set_text(std::to_string(value)); }

// There is no failure branch, as the parser gives a number for whatever text is there. Writing it
// back shows the user what was read: "007" read as 7 becomes "7".
void WholeNumberField::commit() {
  const int n = parseWholeNumberText(entry().get_text().raw());
  entry().set_text(std::to_string(n));
  if (onChanged_) onChanged_(n);
}

KeyNameField::KeyNameField(const std::string& name, std::optional<std::string> value, const std::string& hint,
                           std::function<void(std::optional<std::string>)> onChanged)
    : CommitField(name, hint, "", false, [this] { commit(); }),
      lastCommitted_(std::move(value)),
      onChanged_(std::move(onChanged)) {
  entry().get_style_context()->add_class("qzv-key-field");
  entry().set_text(lastCommitted_.value_or(""));
  entry().signal_changed().connect([this] {
    if (invalid_) showInvalid(false);  // typing clears the error
  });
  // The flag is already false; this call is for the tooltip, which would otherwise be missing
  // until the first error.
  showInvalid(false);
}

// Flag, style class and tooltip change together here, so `invalid()` agrees with what the user
// sees.
void KeyNameField::showInvalid(bool invalid) {
  invalid_ = invalid;
  auto style = entry().get_style_context();
  if (invalid) {
    style->add_class("invalid");
  } else {
    style->remove_class("invalid");
  }
  const auto& c = *widgets::catalogOf(*this);
  entry().set_tooltip_text(std::string(invalid ? l10n::SongListMessages(c).songListKeyInvalid()
                                               : l10n::SongListMessages(c).songListKeyHint()));
}

// Three outcomes: a blank text commits "no key", a key commits its parsed spelling, and anything
// else raises the error and leaves the typed text for the user to correct, where DurationField
// puts the old value back.
void KeyNameField::commit() {
  const std::string text = entry().get_text().raw();
  const auto key = parseKeyName(text);
  const bool blank = text.find_first_not_of(" \t") == std::string::npos;
  if (!blank && !key) {
    showInvalid(true);  // not a key: the owner's value stays
    return;
  }
  if (invalid_) showInvalid(false);
  const std::optional<std::string> committed = blank ? std::nullopt : key;
  // Enter followed by leaving the field reports a key once. Going back from a wrong text to the
  // old key clears the error without a report.
  if (committed == lastCommitted_) return;
  // Stored before the text and the callback, so a commit set off by either of them finds nothing
  // new and stops at the check above.
  lastCommitted_ = committed;
  if (committed && *committed != text) entry().set_text(*committed);  // f#m shows as F#m
  if (onChanged_) onChanged_(committed);
}

PasswordField::PasswordField(const std::string& name, bool compact, std::function<void()> onSubmitted)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  entry_.set_visibility(false);
  entry_.set_invisible_char(U'\u2022');
  entry_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  entry_.set_hexpand(true);
  if (onSubmitted) entry_.signal_activate().connect(std::move(onSubmitted));
  widgets::setAccessible(entry_, name);
  const int size = compact ? 28 : 36;
  // The pixel size takes precedence over the icon size named in `relabel`, so the picture keeps
  // its size when the icon is swapped.
  eye_.set_pixel_size(compact ? 16 : 20);
  toggle_.set_image(eye_);
  toggle_.set_relief(Gtk::RELIEF_NONE);
  toggle_.set_size_request(size, size);
  toggle_.signal_clicked().connect([this] {
    // While the owner has the entry disabled, a click on the button does not reveal the text.
    if (!entry_.get_sensitive()) return;
    entry_.set_visibility(!entry_.get_visibility());
    relabel();
  });
  pack_start(entry_, true, true);
  pack_start(toggle_, false, false);
  relabel();
  show_all_children();
}

// The entry's visibility is the only record of the state, so this must run after each change of
// it. Icon and tip tell what a click will do: a hidden text gets the "reveal" icon and the "show"
// tip.
void PasswordField::relabel() {
  const auto& c = *widgets::catalogOf(*this);
  const bool hidden = !entry_.get_visibility();
  eye_.set_from_icon_name(hidden ? "view-reveal-symbolic" : "view-conceal-symbolic", Gtk::ICON_SIZE_BUTTON);
  const std::string tip(hidden ? l10n::SongListMessages(c).songListShowPassword()
                               : l10n::SongListMessages(c).songListHidePassword());
  toggle_.set_tooltip_text(tip);
  widgets::setAccessible(toggle_, tip);
}

LabelledTimeField::LabelledTimeField(const std::string& label, Handlers handlers)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2), label_(label) {
  widgets::installThemeStyle(compactFieldCss);
  label_.set_xalign(0);
  label_.get_style_context()->add_class("qzv-time-field-label");
  entry_.get_style_context()->add_class("qzv-time-field");
  entry_.set_placeholder_text("0:00.0");
  widgets::setAccessible(entry_, label);
  // This signal also fires when code changes the text through `entry()`, so an owner that rewrites
  // the text must expect the call. Handlers left empty are not connected, as calling an empty
  // function would throw.
  if (handlers.changed) entry_.signal_changed().connect(std::move(handlers.changed));
  if (handlers.submitted) entry_.signal_activate().connect(std::move(handlers.submitted));
  if (handlers.focusLost) {
    entry_.signal_focus_out_event().connect([lost = std::move(handlers.focusLost)](GdkEventFocus*) {
      lost();
      return false;
    });
  }
  pack_start(label_, false, false);
  pack_start(entry_, false, false);
  show_all_children();
}

}  // namespace qzv::library::ui
