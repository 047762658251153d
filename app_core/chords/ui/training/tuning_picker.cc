// Setting the chord instrument and tuning of many songs at once.
#include "chords/ui/training/tuning_picker.h"

#include "chords/instrument_presets.h"
#include "chords/ui/custom_tuning_dialog.h"
#include "core/container.h"
#include "database/writes.h"
#include "l10n/messages/chord_library.h"
#include "l10n/messages/common.h"
#include "l10n/messages/preferences.h"
#include "library/maintenance_actions.h"
#include "library/song_actions.h"
#include "library/tags_dao.h"
#include "settings/persisted_flag.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::chords {

using settings::TagFilterMode;

// Picks songs by their tags, shows how many a choice affects and, once confirmed, passes them with
// an instrument and tuning to the maintenance controller. The view keeps the user's choice in
// plain fields: handlers change these, rebuild() draws the controls from them, and refreshCount()
// starts a count that ends in another rebuild(). Applying runs the match again instead of relying
// on the number on display. Coroutines that use the view take a token from its lifetime and test
// it after every wait, because the dialog may have been closed meanwhile.
bool songMatchesTagStates(const std::set<std::string>& songTags, const TagStates& states) {
  // The first mark that fails decides. With "r" included and "d" excluded, a song tagged r and l
  // passes, while one tagged r, l and d fails on "d". An empty filter passes every song, and a
  // filter of exclusions alone passes a song without tags.
  for (const auto& [tag, mode] : states) {
    const bool has = songTags.contains(tag);
    if (mode == TagFilterMode::include && !has) return false;
    if (mode == TagFilterMode::exclude && has) return false;
  }
  return true;
}

// Reads the live song ids first, then the links of the marked tags, and joins the two in memory.
// The states are taken by value so that they live in the coroutine's frame across the waits; the
// database is a reference and must outlive the task.
core::Task<std::set<std::string>> matchingSongIds(database::LibraryDatabase& database, bool allSongs,
                                                  TagStates states) {
  const std::vector<std::string> songIds = co_await database.run([](database::Connection& db) {
    std::vector<std::string> ids;
    for (const auto& row : db.query("SELECT id FROM songs WHERE deleted_at IS NULL", {})) {
      if (const database::SqlValue* id = row.find("id"); id && id->isText()) ids.push_back(id->text());
    }
    return ids;
  });
  std::set<std::string> out;
  if (allSongs || states.empty()) {
    out.insert(songIds.begin(), songIds.end());
    co_return out;
  }
  // Excluded tags are asked for as well. Without their links, a song carrying an excluded tag
  // would look as if it lacked the tag and would pass.
  std::vector<std::string> tagIds;
  for (const TagFilterMode wanted : {TagFilterMode::include, TagFilterMode::exclude}) {
    for (const auto& [tag, mode] : states) {
      if (mode == wanted) tagIds.push_back(tag);
    }
  }
  std::map<std::string, std::set<std::string>> tagsBySong;
  for (const auto& link : co_await library::TagsDao(database).linksForTags(std::move(tagIds))) {
    tagsBySong[link.songId].insert(link.tagId);
  }
  static const std::set<std::string> kNone;
  for (const auto& id : songIds) {
    // A song linked to none of the marked tags has no entry in the map. It is tested against the
    // empty set instead of being skipped, so that a filter of exclusions alone keeps it.
    const auto it = tagsBySong.find(id);
    if (songMatchesTagStates(it == tagsBySong.end() ? kNone : it->second, states)) out.insert(id);
  }
  co_return out;
}

// The starting tuning has to belong to the instrument that chosenInstrument_ starts with, the
// guitar, because rebuild() selects it by id in a menu filled with that instrument's presets.
TuningPickerView::TuningPickerView(core::Container& services, std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      services_(services),
      close_(std::move(close)),
      chosenTuning_(defaultTuningFor(chordpro::ChordInstrument::guitar)),
      tagsBox_(Gtk::ORIENTATION_VERTICAL, 6) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::PreferencesMessages p(*catalog);
  const l10n::ChordLibraryMessages c(*catalog);
  set_border_width(12);
  set_size_request(420, -1);
  auto caption = [](const std::string& text) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_markup("<small>" + Glib::Markup::escape_text(text) + "</small>");
    label->set_halign(Gtk::ALIGN_START);
    return label;
  };
  pack_start(*caption(std::string(c.chordTabInstrumentLabel())), Gtk::PACK_SHRINK);
  // Each entry's id is the instrument's name, which the change handler turns back into the value;
  // the translated label is for display only.
  for (const ChordInstrument i : kChordInstruments) {
    instrument_.append(std::string(chordpro::chordInstrumentName(i)), instrumentKindLabel(*catalog, i));
  }
  widgets::setAccessible(instrument_, std::string(c.chordTabInstrumentLabel()));
  pack_start(instrument_, Gtk::PACK_SHRINK);
  pack_start(*caption(std::string(c.chordTabTuningLabel())), Gtk::PACK_SHRINK);
  widgets::setAccessible(tuning_, std::string(c.chordTabTuningLabel()));
  pack_start(tuning_, Gtk::PACK_SHRINK);

  // Read once, so a change of the flag shows in the next dialog. With tags off the whole tag box
  // stays unpacked, and counting and applying both treat the choice as all songs.
  tagsEnabled_ = services_.get<settings::PersistedFlags>().flag(settings::flagkeys::kTagsEnabled).value();
  if (tagsEnabled_) {
    tagsBox_.pack_start(*caption(std::string(p.applyInstrumentTo())), Gtk::PACK_SHRINK);
    auto* options = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    options->set_homogeneous(true);
    all_.set_label(std::string(p.applyToAllSongs()));
    tagged_.set_label(std::string(p.songsMatchingTagFilter()));
    tagged_.join_group(all_);
    for (Gtk::RadioButton* option : {&all_, &tagged_}) {
      widgets::setAccessible(*option, option->get_label());
      options->pack_start(*option, Gtk::PACK_EXPAND_WIDGET);
    }
    tagsBox_.pack_start(*options, Gtk::PACK_SHRINK);
    hint_.set_line_wrap(true);
    hint_.set_xalign(0);
    tagsBox_.pack_start(hint_, Gtk::PACK_SHRINK);
    chipWrap_.set_selection_mode(Gtk::SELECTION_NONE);
    chipWrap_.set_row_spacing(6);
    chipWrap_.set_column_spacing(6);
    tagsBox_.pack_start(chipWrap_, Gtk::PACK_SHRINK);
    pack_start(tagsBox_, Gtk::PACK_SHRINK);
  }
  count_.set_halign(Gtk::ALIGN_START);
  count_.set_margin_top(6);
  pack_start(count_, Gtk::PACK_SHRINK);

  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_halign(Gtk::ALIGN_END);
  cancel_.set_label(std::string(l10n::CommonMessages(*catalog).cancelAction()));
  apply_.set_label(std::string(p.applyInstrumentAction()));
  apply_.get_style_context()->add_class("suggested-action");
  for (Gtk::Button* b : {&cancel_, &apply_}) {
    widgets::setAccessible(*b, b->get_label());
    actions->pack_start(*b, Gtk::PACK_SHRINK);
  }
  pack_start(*actions, Gtk::PACK_SHRINK);

  instrument_.signal_changed().connect([this] {
    // rebuild() sets the menus itself, which raises this same signal; the flag keeps such changes
    // from being taken for the user's.
    if (updating_) return;
    const auto chosen = chordpro::chordInstrumentFromName(instrument_.get_active_id().raw());
    if (!chosen || *chosen == chosenInstrument_) return;
    chosenInstrument_ = *chosen;
    // The old tuning belongs to the previous instrument, so the new one starts from its default.
    // No recount follows, since the instrument has no part in which songs match.
    chosenTuning_ = defaultTuningFor(*chosen);
    rebuild();
  });
  tuning_.signal_changed().connect([this] {
    if (updating_) return;
    // Takes over the whole preset whose id is active; if none matches, the choice stays as it was.
    // The menu already shows the result, so nothing is rebuilt.
    for (const auto& t : tuningPresetsFor(chosenInstrument_)) {
      if (t.id == tuning_.get_active_id().raw()) chosenTuning_ = t;
    }
  });
  // The two options form one group, so this button toggles whichever of them is picked, and one
  // handler covers both directions.
  all_.signal_toggled().connect([this] {
    if (updating_ || all_.get_active() == allSongs_) return;
    allSongs_ = all_.get_active();
    rebuild();
    refreshCount();
  });
  cancel_.signal_clicked().connect([this] {
    if (close_) close_();
  });
  apply_.signal_clicked().connect([this] { lifetime_.spawn(applyToMatchingSongs(), "apply instrument to songs"); });

  // The view and the token are parameters, not captures: parameters are copied into the
  // coroutine's frame, while captures would vanish with the temporary lambda at the first
  // suspension.
  lifetime_.spawn(
      [](TuningPickerView* self, core::AliveToken alive) -> core::Task<void> {
        auto tags = co_await library::TagsDao(self->services_.get<database::LibraryDatabase>()).liveTags();
        if (!alive) co_return;
        for (const auto& t : tags) self->tags_.emplace_back(t.id, t.name);
        self->rebuild();
      }(this, lifetime_.token()),
      "tuning picker tags");
  rebuild();
  refreshCount();
}

TuningPickerView::~TuningPickerView() = default;

// Brings every control in line with the fields. It must not start a count itself, because each
// finished count calls it and the two would then go round without end.
void TuningPickerView::rebuild() {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::PreferencesMessages p(*catalog);
  updating_ = true;
  instrument_.set_active_id(std::string(chordpro::chordInstrumentName(chosenInstrument_)));
  tuning_.remove_all();
  // The menu has to be refilled before the tuning is selected, as an id can only be made active
  // once its entry exists.
  for (const auto& t : tuningPresetsFor(chosenInstrument_)) tuning_.append(t.id, tuningDisplayLabel(*catalog, t));
  tuning_.set_active_id(chosenTuning_.id);
  (allSongs_ ? all_ : tagged_).set_active(true);
  updating_ = false;

  // chips_ holds plain pointers to the buttons destroyed here, so the list is emptied along with
  // them.
  widgets::deleteChildren(chipWrap_);
  chips_.clear();
  const bool filtering = tagsEnabled_ && !allSongs_;
  hint_.set_visible(filtering);
  chipWrap_.set_visible(filtering);
  if (filtering) {
    hint_.set_markup("<small>" +
                     Glib::Markup::escape_text(tags_.empty() ? std::string(p.noTagsDefinedYet())
                                                             : std::string(p.tagFilterTapHint())) +
                     "</small>");
    for (const auto& [id, name] : tags_) {
      // Stays empty for an unmarked tag, which is then drawn as its plain name without sign or
      // colour.
      std::optional<TagFilterMode> mode;
      for (const auto& [tag, m] : tagStates_) {
        if (tag == id) mode = m;
      }
      const std::string shown = mode == TagFilterMode::include   ? "+ " + name
                                : mode == TagFilterMode::exclude ? "\u2212 " + name
                                                                 : name;
      auto* chip = Gtk::make_managed<Gtk::Button>();
      auto* label = Gtk::make_managed<Gtk::Label>();
      const std::string colour = mode == TagFilterMode::include ? "#34C759" : "#FF3B30";
      // Names are escaped because the label is parsed as markup; a tag called "R&B" would
      // otherwise be malformed.
      label->set_markup(mode ? "<b><span foreground=\"" + colour + "\">" + Glib::Markup::escape_text(shown) +
                                   "</span></b>"
                             : Glib::Markup::escape_text(shown));
      chip->add(*label);
      widgets::setAccessible(*chip, shown);
      const std::string tagId = id;
      chip->signal_clicked().connect([this, tagId] {
        // rebuild() destroys the very button whose click is being handled, so the work waits for
        // the idle loop, after the signal has finished. track_obj drops the pending call if the
        // view is destroyed first. The tag id is a copy of its own, independent of the chip.
        Glib::signal_idle().connect_once(sigc::track_obj(
            [this, tagId] {
              auto it = std::find_if(tagStates_.begin(), tagStates_.end(),
                                     [&](const auto& entry) { return entry.first == tagId; });
              // Each tap moves the tag one step on: unmarked, included, excluded, then unmarked
              // again. A newly marked tag goes to the end, which keeps the list in the order of
              // marking.
              if (it == tagStates_.end()) tagStates_.emplace_back(tagId, TagFilterMode::include);
              else if (it->second == TagFilterMode::include) it->second = TagFilterMode::exclude;
              else tagStates_.erase(it);
              rebuild();
              refreshCount();
            },
            *this));
      });
      chipWrap_.add(*chip);
      chips_.push_back(chip);
    }
    chipWrap_.show_all();
  }
  // The ellipsis stands until the first count arrives, and during a later count the previous
  // number stays. The apply button needs a known count other than zero.
  count_.set_text(matchCount_ ? p.tagFilterAffectedSongs(*matchCount_) : std::string("\u2026"));
  apply_.set_sensitive(matchCount_.value_or(0) != 0);
}

// Counts may overlap, so each takes the next number and reports only if it is still the latest. If
// requests 2 and 3 run together and 2 finishes last, it finds countRequest_ at 3 and drops its
// result.
void TuningPickerView::refreshCount() {
  const std::uint64_t request = ++countRequest_;
  lifetime_.spawn(
      [](TuningPickerView* self, core::AliveToken alive, std::uint64_t request, bool all,
         TagStates states) -> core::Task<void> {
        const auto ids = co_await matchingSongIds(self->services_.get<database::LibraryDatabase>(), all, std::move(states));
        if (!alive || request != self->countRequest_) co_return;
        self->matchCount_ = static_cast<std::int64_t>(ids.size());
        self->rebuild();
      }(this, lifetime_.token(), request, allSongs_ || !tagsEnabled_, tagStates_),
      "tuning picker count");
}

core::Task<void> TuningPickerView::applyToMatchingSongs() {
  const auto alive = lifetime_.token();
  // Fixed before the first wait, so that the songs counted for the question and the scope passed
  // on later follow the same choice.
  const bool all = allSongs_ || !tagsEnabled_;
  const auto ids = co_await matchingSongIds(services_.get<database::LibraryDatabase>(), all, tagStates_);
  if (!alive) co_return;
  // The match may have become empty since the last count; the dialog then closes without a
  // question.
  if (ids.empty()) {
    if (close_) close_();
    co_return;
  }
  const auto catalog = widgets::catalogOf(*this);
  const l10n::PreferencesMessages p(*catalog);
  const bool confirmed = co_await widgets::showConfirmDialog(
      *this, {.confirmLabel = std::string(p.applyInstrumentAction()),
              .message = p.overwriteInstrumentConfirm(static_cast<std::int64_t>(ids.size())),
              .title = std::string(p.applyInstrumentTitle())});
  if (!confirmed || !alive) co_return;
  // The process's one controller: one library-wide action at a time, the maintenance page included.
  auto& maintenance = services_.get<library::MaintenanceController>();
  // For all songs no set of ids is passed, and the ids found above serve only for the number in
  // the question. Otherwise exactly the songs that were counted are handed over.
  const std::int64_t count = co_await maintenance.applyInstrumentToSongs(
      std::string(chordpro::chordInstrumentName(chosenInstrument_)),
      all ? std::nullopt : std::optional<std::set<std::string>>(ids), chosenTuning_.id);
  if (!alive) co_return;
  // The notice goes to the window's layer, which outlives this dialog.
  widgets::OverlayLayer* layer = widgets::OverlayLayer::of(*this);
  // Closing may destroy this view, so the layer is looked up before it and only locals are used
  // after it.
  if (close_) close_();
  if (!layer) co_return;
  // The state decides, not the count: a failed run can also return 0, just as one that found
  // nothing to change.
  if (maintenance.state().kind == library::MaintenanceState::Kind::failed) {
    layer->showSnackBar({.text = p.applyInstrumentFailed(maintenance.state().message), .duration = std::chrono::seconds(4)});
  } else {
    layer->showSnackBar({.text = p.instrumentAppliedToSongs(count), .duration = std::chrono::seconds(3)});
  }
}

core::Task<void> showTuningPicker(core::Container& services, Gtk::Widget& context) {
  const auto catalog = widgets::catalogOf(context);
  const std::string title(l10n::PreferencesMessages(*catalog).applyInstrumentTitle());
  co_await showInDialog(context, title, [&services](std::function<void()> close) -> Gtk::Widget* {
    return Gtk::make_managed<TuningPickerView>(services, std::move(close));
  });
}

// The button's coroutine belongs to the row's own lifetime, and the row serves as the context from
// which the dialog finds its place and its language.
ApplyInstrumentRow::ApplyInstrumentRow(core::Container& services, std::function<bool()> busy)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), services_(services) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::PreferencesMessages p(*catalog);
  auto* title = Gtk::make_managed<Gtk::Label>();
  widgets::setBoldText(*title, std::string(p.applyInstrumentTitle()));
  title->set_halign(Gtk::ALIGN_START);
  auto* description = Gtk::make_managed<Gtk::Label>(std::string(p.applyInstrumentHint()));
  description->set_line_wrap(true);
  description->set_xalign(0);
  button_.set_label(std::string(p.applyInstrumentAction()) + "\u2026");
  button_.set_halign(Gtk::ALIGN_START);
  widgets::setAccessible(button_, button_.get_label());
  pack_start(*title, Gtk::PACK_SHRINK);
  pack_start(*description, Gtk::PACK_SHRINK);
  pack_start(button_, Gtk::PACK_SHRINK);
  button_.signal_clicked().connect([this, busy] {
    // Asked at each click, so the answer is current; while it is true the click does nothing. An
    // empty function counts as idle.
    if (busy && busy()) return;
    lifetime_.spawn(showTuningPicker(services_, *this), "open tuning picker");
  });
}

}  // namespace qzv::chords
