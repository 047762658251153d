// The song source panel of the print screen.
#include "editor/ui/song_source_panel.h"

#include <glibmm/markup.h>

#include "core/container.h"
#include "core/errors.h"
#include "database/library_database.h"
#include "diagnostics/log.h"
#include "editor/conflict_copy.h"
#include "l10n/messages/chord_editor.h"
#include "l10n/messages/conflicts.h"
#include "l10n/messages/failure_notices.h"
#include "l10n/messages/print_dialog.h"
#include "library/song_rows.h"
#include "library/song_save.h"
#include "library/storage_errors.h"
#include "settings/persisted_flag.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::editor {

BreakInsertion insertBreakDirective(const std::string& text, std::size_t a, std::size_t b, std::string_view directive) {
  a = std::min(a, text.size());
  b = std::min(std::max(a, b), text.size());
  const bool leadingBreak = a >= 1 && text[a - 1] != '\n';
  const std::string inserted = (leadingBreak ? "\n" : "") + std::string(directive) + "\n";
  return {text.substr(0, a) + inserted + text.substr(b), a + inserted.size()};
}

namespace {
Gtk::Image* sourceIcon(const std::string& name, int size) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(size);
  return image;
}
}  // namespace

SongSourcePanel::SongSourcePanel(core::Container& services, std::string songId, std::string title,
                                 std::function<void()> onDone)
    : services_(services),
      songId_(std::move(songId)),
      onDone_(std::move(onDone)),
      column_(Gtk::ORIENTATION_VERTICAL, 8),
      header_(Gtk::ORIENTATION_HORIZONTAL, 8),
      breaks_(Gtk::ORIENTATION_HORIZONTAL, 8) {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::ChordEditorMessages editor(catalog);
  get_style_context()->add_class("qzv-card");
  column_.set_border_width(12);
  header_.pack_start(*sourceIcon("text-x-generic-symbolic", 18), Gtk::PACK_SHRINK);
  title_.set_text(title);
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  header_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  spinner_.set_size_request(14, 14);
  header_.pack_start(spinner_, Gtk::PACK_SHRINK);
  const std::string doneLabel(editor.editorDone());
  done_.set_label(doneLabel);
  done_.set_image(*sourceIcon("object-select-symbolic", 16));
  done_.set_always_show_image(true);
  widgets::setAccessible(done_, doneLabel);
  done_.signal_clicked().connect([this] { lifetime_.spawn(applyCodePanelText(), "song source done", "editor"); });
  header_.pack_start(done_, Gtk::PACK_SHRINK);
  column_.pack_start(header_, Gtk::PACK_SHRINK);
  const std::string pageLabel(editor.pageBreak()), columnLabel(editor.columnBreak());
  pageBreak_.set_label(pageLabel);
  pageBreak_.set_image(*sourceIcon("view-paged-symbolic", 16));
  pageBreak_.set_always_show_image(true);
  widgets::setAccessible(pageBreak_, pageLabel);
  pageBreak_.signal_clicked().connect([this] { insertBreak("{new_page}"); });
  columnBreak_.set_label(columnLabel);
  columnBreak_.set_image(*sourceIcon("view-dual-symbolic", 16));
  columnBreak_.set_always_show_image(true);
  widgets::setAccessible(columnBreak_, columnLabel);
  columnBreak_.signal_clicked().connect([this] { insertBreak("{column_break}"); });
  breaks_.pack_start(pageBreak_, Gtk::PACK_SHRINK);
  breaks_.pack_start(columnBreak_, Gtk::PACK_SHRINK);
  column_.pack_start(breaks_, Gtk::PACK_SHRINK);
  loadingSpinner_.set_size_request(24, 24);
  body_.add(loadingSpinner_, "loading");
  view_.get_buffer()->signal_changed().connect([this] { currentText_ = view_.get_buffer()->get_text(); });
  view_.set_monospace(true);
  view_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  widgets::setAccessible(view_, title);
  scroller_.add(view_);
  scroller_.set_shadow_type(Gtk::SHADOW_IN);
  body_.add(scroller_, "source");
  body_.set_vexpand(true);
  column_.pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
  failure_.set_xalign(0);
  failure_.set_line_wrap(true);
  failure_.get_style_context()->add_class("error");
  column_.pack_start(failure_, Gtk::PACK_SHRINK);
  help_.set_text(std::string(l10n::PrintDialogMessages(catalog).songSourceHelp()));
  help_.set_xalign(0);
  help_.set_line_wrap(true);
  help_.get_style_context()->add_class("qzv-muted");
  column_.pack_start(help_, Gtk::PACK_SHRINK);
  add(column_);
  show_all_children();
  failure_.set_no_show_all(true);
  failure_.hide();
  spinner_.set_no_show_all(true);
  spinner_.hide();
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(&done_), static_cast<Gtk::Widget*>(&pageBreak_),
                         static_cast<Gtk::Widget*>(&columnBreak_)}) {
    w->set_sensitive(false);
  }
  loadingSpinner_.start();
  body_.set_visible_child("loading");
  lifetime_.spawn(load(), "load song source", "editor");
}

namespace {

// The text a panel left without applying it: saved over the text it started from; when the stored
// text changed meanwhile and cannot be merged, kept as a copy of the song.
core::Task<void> saveLeftText(core::Container& c, std::string songId, std::string text, std::string base) {
  const bool strip = co_await c.get<settings::PersistedFlags>().flag(settings::flagkeys::kAutoremoveFieldDirectives).loaded();
  const auto saved =
      co_await library::saveSongChordPro(c.get<database::LibraryDatabase>(), text, songId, base, false, strip);
  if (saved.conflictText || saved.songGone) co_await keepConflictCopy(songId, text);
}

}  // namespace

SongSourcePanel::~SongSourcePanel() {
  if (!loading_ && currentText_ != lastSavedText_) {
    core::spawn(saveLeftText(services_, songId_, currentText_, lastSavedText_), "song source left unapplied", "editor");
  }
}

std::string SongSourcePanel::text() const { return view_.get_buffer()->get_text(); }

void SongSourcePanel::setText(const std::string& text) { view_.get_buffer()->set_text(text); }

core::Task<void> SongSourcePanel::load() {
  library::SongsDao songs(services_.get<database::LibraryDatabase>());
  const auto row = co_await songs.findById(songId_);
  const std::string text = row ? row->chordproText.value_or("") : std::string();
  view_.get_buffer()->set_text(text);
  lastSavedText_ = text;
  loading_ = false;
  loadingSpinner_.stop();
  body_.set_visible_child("source");
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(&done_), static_cast<Gtk::Widget*>(&pageBreak_),
                         static_cast<Gtk::Widget*>(&columnBreak_)}) {
    w->set_sensitive(true);
  }
  view_.grab_focus();
}

void SongSourcePanel::insertBreak(std::string_view directive) {
  auto buffer = view_.get_buffer();
  Gtk::TextIter start, end;
  std::size_t a = 0, b = 0;
  const std::string current = buffer->get_text();
  if (buffer->get_selection_bounds(start, end)) {
    a = buffer->get_text(buffer->begin(), start).bytes();
    b = buffer->get_text(buffer->begin(), end).bytes();
  } else {
    a = b = buffer->get_text(buffer->begin(), buffer->get_insert()->get_iter()).bytes();
  }
  const BreakInsertion next = insertBreakDirective(current, a, b, directive);
  buffer->set_text(next.text);
  const auto caretText = Glib::ustring(next.text.substr(0, next.caret));
  buffer->place_cursor(buffer->get_iter_at_offset(static_cast<int>(caretText.size())));
  view_.grab_focus();
}

core::Task<bool> SongSourcePanel::save() {
  const std::string sent = text();
  if (sent == lastSavedText_) co_return true;
  saving_ = true;
  spinner_.show();
  spinner_.start();
  failure_.hide();
  const auto& catalog = *widgets::catalogOf(*this);
  std::optional<std::string> failure;
  try {
    const bool strip =
        co_await services_.get<settings::PersistedFlags>().flag(settings::flagkeys::kAutoremoveFieldDirectives).loaded();
    // The text as loaded is the base: a stored text changed since is merged, not overwritten.
    const auto saved = co_await library::saveSongChordPro(services_.get<database::LibraryDatabase>(),
                                                          sent, songId_, lastSavedText_, false, strip);
    if (saved.conflictText) {
      failure = l10n::ConflictsMessages(catalog).conflictNotSaved(std::string(title_.get_text()));
    } else if (saved.songGone) {
      failure = l10n::FailureNoticesMessages(catalog).saveFailedNotice("the song is no longer in the library");
    } else {
      lastSavedText_ = sent;
      if (saved.rebasedText && text() == sent) {
        view_.get_buffer()->set_text(*saved.rebasedText);
        lastSavedText_ = *saved.rebasedText;
      }
    }
  } catch (...) {
    const std::string error = core::errorText(std::current_exception());
    diagnostics::logWarning("editor", "song source save failed: " + error);
    failure = l10n::FailureNoticesMessages(catalog).saveFailedNotice(
        library::storageErrorText(catalog, std::current_exception()).value_or(error));
  }
  // The save ended, whichever way: the panel is usable again.
  saving_ = false;
  spinner_.stop();
  spinner_.hide();
  if (failure) {
    failure_.set_text(*failure);
    failure_.show();
    co_return false;
  }
  co_return true;
}

core::Task<void> SongSourcePanel::applyCodePanelText() {
  if (saving_ || loading_) co_return;
  if (!co_await save()) co_return;
  if (onDone_) onDone_();
}

}  // namespace qzv::editor
