// The song screen's edit half.
#include "editor/ui/song_edit_pane.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/window.h>

#include "core/app_state.h"
#include "core/container.h"
#include "l10n/messages/editor_menus.h"
#include "library/current_song.h"
#include "library/song_commands.h"
#include "library/song_selection.h"
#include "library/ui/save_conflict_dialog.h"
#include "editor/ui/unsaved_changes_dialog.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/field_directive_notice.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::editor::ui {

namespace {

constexpr int kNarrowWindow = 600;

// Bytes of the UTF-8 sequence that starts with `c`.
int sequenceLength(unsigned char c) { return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

}  // namespace

int utf16FromCharOffset(std::string_view text, int charOffset) {
  int units = 0;
  std::size_t i = 0;
  for (int n = 0; n < charOffset && i < text.size(); ++n) {
    const int len = sequenceLength(static_cast<unsigned char>(text[i]));
    units += len == 4 ? 2 : 1;
    i += static_cast<std::size_t>(len);
  }
  return units;
}

int charOffsetFromUtf16(std::string_view text, int target) {
  int units = 0;
  int chars = 0;
  std::size_t i = 0;
  while (units < target && i < text.size()) {
    const int len = sequenceLength(static_cast<unsigned char>(text[i]));
    units += len == 4 ? 2 : 1;
    i += static_cast<std::size_t>(len);
    ++chars;
  }
  return chars;
}

SongEditPane::SongEditPane(std::optional<SongEditServices> services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_name("song-edit-pane");
  auto& c = core::Container::global();
  state_ = SongEditState::create(services ? std::move(*services) : SongEditServices::fromContainer(), makeHost());

  view_.set_monospace(true);
  view_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  view_.set_left_margin(12);
  view_.set_right_margin(12);
  view_.set_top_margin(8);
  view_.set_bottom_margin(8);
  view_.get_style_context()->add_class("qzv-code-editor");
  const l10n::EditorMenusMessages text(*widgets::catalogOf(*this));
  widgets::setAccessible(view_, std::string(text.editLyricsAndChords()));
  scroll_.add(view_);
  scroll_.set_hexpand(true);
  scroll_.set_vexpand(true);
  pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();

  auto buffer = view_.get_buffer();
  connections_.push_back(buffer->signal_changed().connect([this] { viewToModel(); }));
  connections_.push_back(buffer->signal_mark_set().connect(
      [this](const Gtk::TextBuffer::iterator&, const Glib::RefPtr<Gtk::TextBuffer::Mark>& mark) {
        if (mark && (mark->get_name() == "insert" || mark->get_name() == "selection_bound")) viewToModel();
      }));
  connections_.push_back(state_->controller().onChanged([this] { modelToView(); }));
  connections_.push_back(view_.signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false));

  // Requests posted by the keyboard and the menus.
  connections_.push_back(c.get<core::ToggleEditorRequest>().watch([this](int) { state_->toggleEditMode(); }));
  connections_.push_back(c.get<core::HistoryRequest>().watch([this](const core::HistoryRequestValue& r) {
    if (state_->editorSongId() != r.songId) return;
    if (r.redo) {
      state_->redoInEditor();
    } else {
      state_->undoInEditor();
    }
  }));
  connections_.push_back(c.get<core::EditorInsertRequest>().watch([this](const core::EditorInsertValue& r) {
    if (r.snippet || r.text.empty()) return;  // snippets belong to the directive panel
    state_->insertTextAtCaret(r.text, r.flag, r.caret);
  }));
  theater_ = c.get<core::TheaterMode>().state();
  connections_.push_back(c.get<core::TheaterMode>().watch([this](bool on) {
    const bool previous = theater_;
    theater_ = on;
    state_->onTheaterModeChanged(previous, on);
  }));

  // The screen's save, for the menu's save items, the quit and the session end.
  c.get<library::SaveHandlerRegistry>().set(state_->saveOperation());
  // The row listener: the song on screen and every rewrite of its row.
  auto& current = c.get<library::CurrentSong>();
  connections_.push_back(current.watch([this](const std::optional<library::Song>& row) { state_->receiveRow(row); }));
  if (current.state()) state_->receiveRow(current.state());
}

SongEditPane::~SongEditPane() {
  for (auto& c : connections_) c.disconnect();
  state_->unmount();
  auto& registry = core::Container::global().get<library::SaveHandlerRegistry>();
  registry.set(std::nullopt);
}

SongEditHost SongEditPane::makeHost() {
  SongEditHost h;
  h.afterNextFrame = [](std::function<void()> fn) {
    Glib::signal_idle().connect_once([fn = std::move(fn)] { fn(); }, Glib::PRIORITY_LOW);
  };
  h.hideCurrentNotice = [this] {
    if (auto* layer = widgets::OverlayLayer::of(*this)) layer->hideSnackBar();
  };
  h.showNotice = [this](EditorNotice n) {
    auto* layer = widgets::OverlayLayer::of(*this);
    if (!layer) return;
    std::optional<std::string> label;
    if (!n.actionLabel.empty()) label = n.actionLabel;
    layer->showSnackBar({std::move(n.text), n.duration, std::move(label), std::move(n.action)});
  };
  h.showSaveConflictDialog = [this](std::string title) {
    return library::ui::showSaveConflictDialog(*this, std::move(title));
  };
  h.promptUnsavedChanges = [this](std::vector<std::string> titles) {
    return promptUnsavedChanges(this, std::move(titles));
  };
  h.showAutoremoveNotice = [this](std::vector<chordpro::FieldDirectiveKind> kinds) -> core::Task<std::optional<bool>> {
    std::set<widgets::CpbFieldDirective> moved;
    for (auto k : kinds) {
      switch (k) {
        case chordpro::FieldDirectiveKind::capo: moved.insert(widgets::CpbFieldDirective::capo); break;
        case chordpro::FieldDirectiveKind::playtime: moved.insert(widgets::CpbFieldDirective::playtime); break;
        case chordpro::FieldDirectiveKind::transpose: moved.insert(widgets::CpbFieldDirective::transpose); break;
      }
    }
    co_return co_await widgets::showFieldDirectiveNotice(*this, std::move(moved));
  };
  h.copyToClipboard = [](const std::string& text) { library::ui::copyToClipboardAndStore(text); };
  h.closeFindBar = [] {};
  h.requestEditorFocus = [this] { view_.grab_focus(); };
  h.theaterMode = [] { return core::Container::global().get<core::TheaterMode>().state(); };
  h.hideLibraryPanelOnNarrowWindow = [this] {
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    auto& sidebar = core::Container::global().get<core::SidebarOpen>();
    if (!window || window->get_width() >= kNarrowWindow || !sidebar.state()) return;
    if (!hiddenLibraryPanel_) hiddenLibraryPanel_ = sidebar.state();
    sidebar.set(false);
  };
  h.applyPendingScreenFlag = [this] {
    if (!hiddenLibraryPanel_) return;
    const bool value = *hiddenLibraryPanel_;
    hiddenLibraryPanel_.reset();
    core::Container::global().get<core::SidebarOpen>().set(value);
  };
  return h;
}

void SongEditPane::viewToModel() {
  if (applyingModel_) return;
  auto buffer = view_.get_buffer();
  EditorValue v;
  v.text = buffer->get_text(true);
  const int insert = buffer->get_insert()->get_iter().get_offset();
  const int bound = buffer->get_selection_bound()->get_iter().get_offset();
  v.selectionBase = utf16FromCharOffset(v.text, std::min(insert, bound));
  v.selectionExtent = utf16FromCharOffset(v.text, std::max(insert, bound));
  if (v == state_->controller().value()) return;
  applyingView_ = true;
  state_->controller().setValue(std::move(v));
  applyingView_ = false;
}

void SongEditPane::modelToView() {
  if (applyingView_) return;
  const auto& v = state_->controller().value();
  auto buffer = view_.get_buffer();
  applyingModel_ = true;
  if (buffer->get_text(true) != v.text) buffer->set_text(v.text);
  if (v.selectionValid()) {
    auto a = buffer->get_iter_at_offset(charOffsetFromUtf16(v.text, v.selectionBase));
    auto b = buffer->get_iter_at_offset(charOffsetFromUtf16(v.text, v.selectionExtent));
    buffer->select_range(a, b);
  }
  applyingModel_ = false;
}

bool SongEditPane::onKey(GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_z || event->keyval == GDK_KEY_Z)) {
    state_->undoInEditor();
    return true;
  }
  if ((mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && (event->keyval == GDK_KEY_z || event->keyval == GDK_KEY_Z)) ||
      (mods == GDK_CONTROL_MASK && event->keyval == GDK_KEY_y)) {
    state_->redoInEditor();
    return true;
  }
  return false;
}

}  // namespace qzv::editor::ui
