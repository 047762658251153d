// The time field, the count-in rows and the loop-region row of the linked-audio controls.
#include "audio/ui/linked_audio_rows.h"

#include <glibmm/markup.h>
#include <algorithm>
#include <cmath>

#include "audio/region_edits.h"
#include "audio/song_audio_editing.h"
#include "chordpro/text_util.h"
#include "l10n/messages/feature_audio.h"
#include "l10n/messages/wifi_audio.h"
#include "audio/ui/ui_texts.h"
#include "library/field_texts.h"
#include "widgets/ui/accessibility.h"

namespace qzv::audio::ui {
namespace {

using std::chrono::microseconds;

// Enter and leaving the field share one commit, so typing a value, pressing Enter and then moving
// on runs it twice; a commit passed in here has to cope with being repeated.
void commitOnLeave(Gtk::Entry& entry, std::function<void()> commit) {
  entry.signal_activate().connect(commit);
  entry.signal_focus_out_event().connect([commit](GdkEventFocus*) {
    commit();
    // False lets the focus event go on to GTK's own handling of the entry; true would end the
    // emission here.
    return false;
  });
}

void smallMuted(Gtk::Label& label) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.get_style_context()->add_class("qzv-muted");
  auto attrs = Pango::AttrList();
  // The scale is relative to the label's font, so the hint stays smaller than the text beside it
  // whatever size the theme sets.
  auto scale = Pango::Attribute::create_attr_scale(0.85);
  attrs.insert(scale);
  label.set_attributes(attrs);
}

// Reads the whole trimmed text as an integer, or gives nothing. The catch covers both text that
// starts with no number and a number too large for long long.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  const auto t = chordpro::trim(text);
  if (t.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const long long v = std::stoll(t, &used);
    // `stoll` stops at the first character it can't use: for "12abc" it returns 12 with `used` at
    // 2 of 5 characters, and the text is refused.
    if (used != t.size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<double> parseDecimal(std::string_view text) {
  const auto t = chordpro::trim(text);
  if (t.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const double v = std::stod(t, &used);
    // `stod` also accepts words such as "inf" and "nan", which the finiteness test keeps away from
    // the rounding and clamping done by the caller.
    if (used != t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// ---- time field

LinkedAudioTimeField::LinkedAudioTimeField(const std::string& label, OnChange onChange)
    : library::ui::LabelledTimeField(label, {.submitted = [this] { commit(); }, .focusLost = [this] { commit(); }}),
      onChange_(std::move(onChange)) {
  // Seven characters hold a time such as 12:34.5.
  entry().set_width_chars(7);
}

// The value is stored even while the field has the focus; only the text waits. A commit that
// follows therefore compares with the newest value, and falls back to it when the typed text is no
// time.
void LinkedAudioTimeField::setValue(std::optional<microseconds> value) {
  value_ = value;
  if (!entry().has_focus()) show(value);
}

// No value is shown as an empty field, the same form in which `commit` reads "no value" back.
void LinkedAudioTimeField::show(std::optional<microseconds> value) {
  entry().set_text(value ? formatMinutesSecondsTenths(*value) : std::string());
}

void LinkedAudioTimeField::commit() {
  const std::string text = entry().get_text();
  if (chordpro::trim(text).empty()) {
    entry().set_text("");
    // Clearing is reported only when there was a value to clear, so leaving an already empty field
    // stays silent.
    if (value_ && onChange_) onChange_(std::nullopt);
    value_.reset();
    return;
  }
  auto parsed = parseTimeEntry(text);
  if (!parsed) {
    show(value_);
    return;
  }
  // The typed time is held to the limits before it is shown and compared: with a maximum of 1:30,
  // typing 2:00 shows 1:30, and nothing is reported if 1:30 was already the value. Without a
  // maximum only the lower limit of zero applies.
  if (maximum_ && *parsed > *maximum_) parsed = maximum_;
  if (*parsed < microseconds(0)) parsed = microseconds(0);
  show(parsed);
  if (parsed != value_) {
    // Stored before the callback runs, so a `setValue` made from inside the callback is not
    // overwritten afterwards, and the focus leaving after Enter finds nothing new to report.
    value_ = parsed;
    if (onChange_) onChange_(parsed);
  }
}

// ---- count-in

CountInRow::CountInRow(SongAudioEditing& editing) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), editing_(editing) {
  l10n::FeatureAudioMessages audio{audioCatalog()};
  widgets::setAccessible(enabled_, std::string(audio.countInClick()));
  enabled_.set_valign(Gtk::ALIGN_CENTER);
  enabled_.signal_toggled().connect([this] {
    // `set_active` in `update` emits this signal too; the flag keeps a value that came from the
    // link from being sent back as an edit.
    if (!updating_) editing_.setCountInEnabled(enabled_.get_active());
  });
  title_.set_text(std::string(audio.countInClick()));
  title_.set_xalign(0);
  hint_.set_text(std::string(audio.countInClickHint()));
  smallMuted(hint_);
  texts_.pack_start(title_, false, false);
  texts_.pack_start(hint_, false, false);
  clicksCaption_.set_markup("<small><b>" + Glib::Markup::escape_text(std::string(audio.countInClicks())) + "</b></small>");
  clicksCaption_.set_xalign(0);
  clicks_.set_width_chars(3);
  clicks_.set_max_length(3);
  // The purpose is only a hint to input methods and filters nothing, so `commitClicks` still has
  // to parse the text.
  clicks_.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  widgets::setAccessible(clicks_, std::string(audio.countInClicks()));
  commitOnLeave(clicks_, [this] { commitClicks(); });
  clicksBox_.pack_start(clicksCaption_, false, false);
  clicksBox_.pack_start(clicks_, false, false);
  pack_start(enabled_, false, false);
  pack_start(texts_, true, true);
  pack_start(clicksBox_, false, false);
}

void CountInRow::update(const chordpro::MediaLink& link) {
  updating_ = true;
  enabled_.set_active(link.countInEnabled);
  updating_ = false;
  if (!clicks_.has_focus()) clicks_.set_text(std::to_string(link.countInClicks));
}

// Text that is no integer is replaced by the working link's number of clicks, or left as it stands
// when there is no working link. A valid number is passed on even when it equals the current one.
void CountInRow::commitClicks() {
  const auto value = parseInteger(clicks_.get_text().raw());
  const auto& link = editing_.state().workingLink;
  if (!value) {
    if (link) clicks_.set_text(std::to_string(link->countInClicks));
    return;
  }
  // Clamped as a 64-bit value first, so the narrowing to int can't change it: 0 becomes 1 and 999
  // becomes 16.
  const int clicks = static_cast<int>(std::clamp<std::int64_t>(*value, 1, 16));
  clicks_.set_text(std::to_string(clicks));
  editing_.setCountInClicks(clicks);
}

CountInBpmRow::CountInBpmRow(SongAudioEditing& editing) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), editing_(editing) {
  l10n::FeatureAudioMessages audio{audioCatalog()};
  title_.set_text(std::string(audio.bpmUnit()));
  title_.set_xalign(0);
  hint_.set_text(std::string(audio.countInTempoHint()));
  smallMuted(hint_);
  texts_.pack_start(title_, false, false);
  texts_.pack_start(hint_, false, false);
  bpm_.set_width_chars(5);
  bpm_.set_placeholder_text("—");
  bpm_.set_valign(Gtk::ALIGN_CENTER);
  widgets::setAccessible(bpm_, std::string(audio.bpmUnit()));
  commitOnLeave(bpm_, [this] { commitBpm(); });
  tap_.set_label(std::string(audio.tapTempo()));
  tap_.set_image_from_icon_name("input-touchpad-symbolic");
  tap_.set_always_show_image(true);
  tap_.set_relief(Gtk::RELIEF_NONE);
  tap_.set_valign(Gtk::ALIGN_CENTER);
  tap_.signal_clicked().connect([this] { tap(); });
  pack_start(texts_, true, true);
  pack_start(bpm_, false, false);
  pack_start(tap_, false, false);
}

void CountInBpmRow::update(const chordpro::MediaLink& link) {
  // Kept up to date even while the field is being typed into, since `commitBpm` compares with it
  // and restores it.
  shown_ = link.detectedBpm;
  if (!bpm_.has_focus()) bpm_.set_text(library::formatRoundedBpm(link.detectedBpm));
}

void CountInBpmRow::tap() {
  const auto tempo = editing_.tapCountInTempo(std::chrono::system_clock::now());
  // The text is set even if the field has the focus, because the tap is the newer input. With no
  // tempo returned the field keeps its text.
  if (tempo) bpm_.set_text(std::to_string(*tempo));
}

// Empty text removes the tempo, unreadable text brings back the shown one and leaves the taps
// alone, and a number is rounded, held to 30 to 300 and passed on if it differs. `shown_` is not
// changed here; it follows with the next `update`.
void CountInBpmRow::commitBpm() {
  const std::string text = bpm_.get_text();
  if (chordpro::trim(text).empty()) {
    editing_.clearTaps();
    if (shown_) editing_.setCountInBpm(std::nullopt);
    return;
  }
  std::optional<double> value;
  // Whole numbers are tried first; "96.5" fails there because of its tail, is read as a decimal
  // and rounds to 97, halves going away from zero.
  if (auto whole = parseInteger(text)) value = static_cast<double>(*whole);
  else if (auto decimal = parseDecimal(text)) value = static_cast<double>(std::llround(*decimal));
  if (!value) {
    bpm_.set_text(library::formatRoundedBpm(shown_));
    return;
  }
  editing_.clearTaps();
  const double bpm = std::clamp(*value, 30.0, 300.0);
  bpm_.set_text(library::formatRoundedBpm(bpm));
  // An empty `shown_` differs from every number, so a first tempo is always passed on.
  if (bpm != shown_) editing_.setCountInBpm(bpm);
}

// ---- loop region

LoopRegionRow::LoopRegionRow(int index, std::optional<microseconds> maximum, Actions actions)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6),
      actions_(std::move(actions)),
      start_(std::string(l10n::WifiAudioMessages(audioCatalog()).playbackStartLabel()),
             [this](std::optional<microseconds> v) {
               // `region_` is read when the edit happens, not when the row is built, so the edit
               // applies to the region last given to `update`. An empty result from
               // `regionWithStart` reports no change.
               if (auto r = regionWithStart(region_, v); r && actions_.change) actions_.change(*r);
             }),
      end_(std::string(l10n::WifiAudioMessages(audioCatalog()).playbackEndLabel()), [this](std::optional<microseconds> v) {
        if (auto r = regionWithEnd(region_, v); r && actions_.change) actions_.change(*r);
      }) {
  l10n::FeatureAudioMessages audio{audioCatalog()};
  // The index counts from 0 and the name from 1, so the first row asks for the name with number 1.
  const std::string placeholder = audio.loopRegionName(index + 1);
  name_.set_placeholder_text(placeholder);
  name_.set_hexpand(true);
  name_.set_valign(Gtk::ALIGN_END);
  widgets::setAccessible(name_, placeholder);
  commitOnLeave(name_, [this] { commitName(); });
  start_.setMaximum(maximum);
  end_.setMaximum(maximum);
  // Each time field is 90 px wide.
  start_.set_size_request(90, -1);
  end_.set_size_request(90, -1);
  loop_.set_relief(Gtk::RELIEF_NONE);
  loop_.set_valign(Gtk::ALIGN_END);
  loop_.signal_clicked().connect([this] {
    if (actions_.loop) actions_.loop();
  });
  remove_.set_image_from_icon_name("window-close-symbolic");
  remove_.set_relief(Gtk::RELIEF_NONE);
  remove_.set_valign(Gtk::ALIGN_END);
  remove_.set_tooltip_text(std::string(audio.removeLoopRegion()));
  widgets::setAccessible(remove_, std::string(audio.removeLoopRegion()));
  remove_.signal_clicked().connect([this] {
    if (actions_.remove) actions_.remove();
  });
  pack_start(name_, true, true);
  pack_start(start_, false, false);
  pack_start(end_, false, false);
  pack_start(loop_, false, false);
  pack_start(remove_, false, false);
}

void LoopRegionRow::update(const chordpro::MediaRegion& region, bool looping, std::optional<microseconds> maximum) {
  // Stored before the fields are filled, because each later edit is built from this copy. The new
  // maximums don't alter a shown time; they take effect at the field's next commit.
  region_ = region;
  if (!name_.has_focus()) name_.set_text(region.label.value_or(""));
  start_.setMaximum(maximum);
  end_.setMaximum(maximum);
  start_.setValue(region.start);
  end_.setValue(region.end);
  l10n::FeatureAudioMessages audio{audioCatalog()};
  const std::string tip(looping ? audio.stopLoop() : audio.loopThisRegion());
  loop_.set_image_from_icon_name(looping ? "media-playback-stop-symbolic" : "media-playlist-repeat-symbolic");
  loop_.set_tooltip_text(tip);
  widgets::setAccessible(loop_, tip);
  if (looping) loop_.get_style_context()->add_class("suggested-action");
  else loop_.get_style_context()->remove_class("suggested-action");
}

void LoopRegionRow::commitName() {
  const std::string text = name_.get_text();
  const auto renamed = regionWithLabel(region_, text);
  // Compares the label that `regionWithLabel` produced, not the raw text, so an edit that ends in
  // the same label is not reported.
  if (renamed.label == region_.label) return;
  // Unlike the time edits, which wait for `update`, the new name is kept at once, so Enter
  // followed by leaving the field reports it a single time.
  region_ = renamed;
  if (actions_.change) actions_.change(renamed);
}

}  // namespace qzv::audio::ui
