// The set-list book print screen.
#include "printing/ui/setlist_book_dialog.h"

#include <cairomm/context.h>
#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separator.h>

#include <algorithm>

#include "core/container.h"
#include "core/errors.h"
#include "core/worker.h"
#include "diagnostics/debug_console.h"
#include "l10n/messages/band_members.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/failure_notices.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/print_dialog.h"
#include "l10n/messages/print_hints.h"
#include "l10n/messages/print_share.h"
#include "l10n/messages/print_toolbar.h"
#include "l10n/messages/setlist_panel.h"
#include "l10n/messages/song_book.h"
#include "l10n/messages/song_list.h"
#include "library/library_list.h"
#include "library/song_watchers.h"
#include "printing/compose/page_formats.h"
#include "printing/dialogs/print_dialog_rules.h"
#include "printing/engine/song_pdf_engine.h"
#include "printing/output/print_preferences.h"
#include "printing/output/song_pdf_output.h"
#include "printing/ui/font_seed_gate.h"
#include "printing/ui/pdf_share.h"
#include "printing/ui/print_dialog_frame.h"
#include "printing/ui/user_visible_error.h"
#include "settings/preferences_notifier.h"
#include "setlists/setlist_controller.h"
#include "setlists/setlist_dao.h"
#include "setlists/setlist_print_layouts.h"
#include "styles/font_choices.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/theme_service.h"
#include "widgets/ui/container_children.h"

namespace qzv::printing {

using settings::PrintSettings;

namespace {

// Dereferences the looked-up catalogue without a check, so it needs a widget for which catalogOf
// finds one. The constructors and update methods below call it again each time instead of keeping
// a catalogue.
const auto& catalogFor(const Gtk::Widget& w) { return *widgets::catalogOf(w); }
std::string owned(std::string_view v) { return std::string(v); }

// The image is managed, so the container that takes it also frees it. The pixel size set last
// overrides the nominal button size, which is how one helper serves 16, 18 and 20 px icons.
Gtk::Image* bookIcon(const std::string& name, int size) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(size);
  return image;
}

// An icon alone has no text for a screen reader, so the tooltip text is also given as the
// accessible name.
void bookIconButton(Gtk::Button& b, const std::string& iconName, const std::string& tooltip, int size = 18) {
  b.set_image(*bookIcon(iconName, size));
  b.set_relief(Gtk::RELIEF_NONE);
  b.set_tooltip_text(tooltip);
  widgets::setAccessible(b, tooltip);
}


// Drag sources and drop zones share this one target list, and GTK matches them by its name.
// TARGET_SAME_APP keeps the drag inside this application, where the payload is known to be a row
// index written as text.
const std::vector<Gtk::TargetEntry> kEntryTargets{Gtk::TargetEntry("qzv/print-entry-index", Gtk::TARGET_SAME_APP)};

// Reads the payload that a row's drag_data_get handler wrote. std::stoi throws on text without a
// leading number and on overflow; both become -1 here, since an exception must not escape into
// GTK's C signal code. A dragged third row arrives as "2" and gives 2.
int droppedIndex(const Gtk::SelectionData& data) {
  try {
    return std::stoi(data.get_data_as_string());
  } catch (...) {
    return -1;
  }
}

}  // namespace

// A name without extension. The callers finish it: sharing adds ".pdf", printing adds "_tamberlo"
// for the job name, and saving hands it to savePdf as it is.
std::string bookFileBase(const std::string& setlistTitle) { return songPrintFileBaseName(setlistTitle, "tamberlo"); }

// ---- The entry list ----

SetlistEntryListPanel::SetlistEntryListPanel(core::Container& services, Actions actions)
    : services_(services),
      actions_(std::move(actions)),
      listPage_(Gtk::ORIENTATION_VERTICAL, 0),
      header_(Gtk::ORIENTATION_HORIZONTAL, 4),
      selectionBar_(Gtk::ORIENTATION_HORIZONTAL, 4),
      addPage_(Gtk::ORIENTATION_VERTICAL, 4),
      rowsBox_(Gtk::ORIENTATION_VERTICAL, 0),
      offeredBox_(Gtk::ORIENTATION_VERTICAL, 0) {
  // Builds both pages of the panel once, the entry list and the song picker, as children "list"
  // and "add" of one stack. The rows are not made here: update() fills the list and openAddSongs()
  // fills the picker.
  const auto& catalog = catalogFor(*this);
  l10n::PrintDialogMessages text(catalog);
  l10n::BandMembersMessages editor(catalog);
  set_size_request(248, -1);
  get_style_context()->add_class("qzv-card");
  // A frame takes no keyboard focus by default. Without this, grab_focus() in clickRow would have
  // no effect and the arrow and Delete keys would not reach on_key_press_event.
  set_can_focus(true);
  count_.set_xalign(0);
  count_.set_ellipsize(Pango::ELLIPSIZE_END);
  header_.pack_start(count_, Gtk::PACK_EXPAND_WIDGET);
  selectionToggle_.set_image(*bookIcon("object-select-symbolic", 18));
  selectionToggle_.set_relief(Gtk::RELIEF_NONE);
  selectionToggle_.set_tooltip_text(owned(text.selectionModeOff()));
  widgets::setAccessible(selectionToggle_, owned(text.selectionModeOff()));
  selectionToggle_.signal_toggled().connect([this] {
    // rebuildSelectionBar also sets this toggle from code, which fires the same signal. The flag
    // tells the two apart; without it such a call would enter setSelectionMode again and clear the
    // selection.
    if (!settingToggle_) setSelectionMode(selectionToggle_.get_active());
  });
  bookIconButton(addButton_, "list-add-symbolic", owned(editor.setlistEditorAddMoreSongs()));
  addButton_.signal_clicked().connect([this] { openAddSongs(true); });
  header_.pack_start(selectionToggle_, Gtk::PACK_SHRINK);
  header_.pack_start(addButton_, Gtk::PACK_SHRINK);
  header_.set_border_width(6);
  listPage_.pack_start(header_, Gtk::PACK_SHRINK);
  listPage_.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  selectedCount_.set_xalign(0);
  selectionBar_.pack_start(selectedCount_, Gtk::PACK_EXPAND_WIDGET);
  selectAll_.set_relief(Gtk::RELIEF_NONE);
  selectAll_.signal_clicked().connect([this] { selectAllOrNone(); });
  selectionBar_.pack_start(selectAll_, Gtk::PACK_SHRINK);
  bookIconButton(deleteSelected_, "user-trash-symbolic", owned(editor.setlistEditorRemoveSelected()));
  deleteSelected_.signal_clicked().connect([this] { removeSelected(); });
  selectionBar_.pack_start(deleteSelected_, Gtk::PACK_SHRINK);
  selectionBar_.set_border_width(4);
  listPage_.pack_start(selectionBar_, Gtk::PACK_SHRINK);
  rowsBox_.set_margin_top(4);
  rowsBox_.set_margin_bottom(4);
  // The strip under the last row takes drops meant for the end of the list. Its 24 px remain when
  // the rows fill the view, and expanding lets it cover the free space below a short list.
  endZone_.set_size_request(-1, 24);
  endZone_.set_vexpand(true);
  endZone_.drag_dest_set(kEntryTargets, Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_MOVE);
  endZone_.signal_drag_data_received().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>& context, int, int, const Gtk::SelectionData& data, guint, guint time) {
        const int count = entries_ ? static_cast<int>(entries_->entries.size()) : 0;
        // The count is read at the drop and not when the handler is connected, because this zone
        // lives as long as the panel while the entries are replaced under it.
        const auto move = endDropMove(droppedIndex(data), count);
        if (move && actions_.reorder) actions_.reorder(move->first, move->second);
        context->drag_finish(static_cast<bool>(move), false, time);
      });
  auto* rowsColumn = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  rowsColumn->pack_start(rowsBox_, Gtk::PACK_SHRINK);
  rowsColumn->pack_start(endZone_, Gtk::PACK_EXPAND_WIDGET);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(*rowsColumn);
  listPage_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  stack_.add(listPage_, "list");

  // Adding songs.
  auto* addHeader = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  auto* addTitle = Gtk::make_managed<Gtk::Label>(owned(l10n::SetlistPanelMessages(catalog).setlistAddSongs()));
  addTitle->set_xalign(0);
  addHeader->pack_start(*addTitle, Gtk::PACK_EXPAND_WIDGET);
  printActionButton(addDone_, owned(editor.setlistEditorDone()), nullptr);
  addDone_.signal_clicked().connect([this] { openAddSongs(false); });
  addHeader->pack_start(addDone_, Gtk::PACK_SHRINK);
  addHeader->set_border_width(6);
  addPage_.pack_start(*addHeader, Gtk::PACK_SHRINK);
  search_.set_placeholder_text(owned(editor.setlistEditorSearchSongs()));
  widgets::setAccessible(search_, owned(editor.setlistEditorSearchSongs()));
  // Each edit of the search text rebuilds the offered songs. Clearing the text in
  // openAddSongs(false) comes through here too, and rebuildOffered then just drops its rows
  // because adding_ is already false.
  search_.signal_changed().connect([this] { rebuildOffered(); });
  addPage_.pack_start(search_, Gtk::PACK_SHRINK);
  addScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  addScroller_.add(offeredBox_);
  addPage_.pack_start(addScroller_, Gtk::PACK_EXPAND_WIDGET);
  noMatch_.set_text(owned(l10n::SongListMessages(catalog).songListNoMatch()));
  noMatch_.get_style_context()->add_class("qzv-muted");
  addPage_.pack_start(noMatch_, Gtk::PACK_EXPAND_WIDGET);
  stack_.add(addPage_, "add");
  add(stack_);
  show_all_children();
  // Set after show_all_children, so the bar's contents are already shown, and before the dialog's
  // later show_all on the whole workspace, which would otherwise reveal the bar outside selection
  // mode.
  selectionBar_.set_no_show_all(true);
  selectionBar_.hide();
  noMatch_.set_no_show_all(true);
}

// Takes the current state from the dialog and redraws what depends on it. The dialog calls it on
// each refresh, often with nothing new, so the rows are rebuilt only on a difference while the
// cheap counter and selection bar are refreshed regardless.
void SetlistEntryListPanel::update(EntriesRef entries, std::string currentId, std::set<std::string> ownIds) {
  // Must be worked out before the moves below overwrite the old values. The entries are compared
  // by pointer, not by content: a newly read list counts as changed even when it holds the same
  // songs.
  const bool rowsChanged = entries != entries_ || currentId != currentId_ || ownIds != ownIds_;
  entries_ = std::move(entries);
  currentId_ = std::move(currentId);
  ownIds_ = std::move(ownIds);
  const int n = entries_ ? static_cast<int>(entries_->entries.size()) : 0;
  count_.set_text(l10n::PrintHintsMessages(catalogFor(*this)).songsInThisSetlist(n));
  if (rowsChanged) rebuildRows();
  rebuildSelectionBar();
  // The picker marks songs that are already in the set list, so a song just added gets its tick
  // through this call.
  if (adding_) rebuildOffered();
}

// Looks the id up afresh in each call, so the index fits the present order even after a move.
// Gives -1 without entries or when the current id is no longer among them.
int SetlistEntryListPanel::currentIndex() const {
  if (!entries_) return -1;
  for (std::size_t i = 0; i < entries_->entries.size(); ++i) {
    if (entries_->entries[i].entryId == currentId_) return static_cast<int>(i);
  }
  return -1;
}

namespace {
// The pill the pointer carries while an entry is dragged: the title at 13 pt on the primary colour.
void setTitleDragIcon(const Glib::RefPtr<Gdk::DragContext>& context, Gtk::Widget& source, const std::string& title) {
  // The padding is 12 px left and right and 8 px above and below. A title measuring 100 by 18 px
  // gives a surface of 124 by 34 px, with the text starting at (12, 8).
  const auto& scheme = widgets::themeOf(source).scheme;
  auto layout = source.create_pango_layout(title);
  Pango::FontDescription font = source.get_style_context()->get_font();
  font.set_size(13 * PANGO_SCALE);
  layout->set_font_description(font);
  int textWidth = 0, textHeight = 0;
  layout->get_pixel_size(textWidth, textHeight);
  const int width = textWidth + 24, height = textHeight + 16;
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
  auto cr = Cairo::Context::create(surface);
  widgets::roundedRectPath(cr, 0, 0, width, height, 6);
  widgets::setSourceColor(cr, scheme.primary);
  cr->fill();
  cr->move_to(12, 8);
  widgets::setSourceColor(cr, scheme.onPrimary);
  layout->show_in_cairo_context(cr);
  // GTK reads a negative device offset as the pointer's spot in the icon: 12 px from the left and
  // half way down, so (-12, -17) for a height of 34. It is set after the drawing, because the
  // offset would shift anything painted later.
  cairo_surface_set_device_offset(surface->cobj(), -12, -height / 2.0);
  gtk_drag_set_icon_surface(context->gobj(), surface->cobj());
}
}  // namespace

// Throws away all rows and builds them again from entries_, selectionMode_, selected_ and ownIds_.
// Callers change those fields first and then call this; no row is ever patched in place.
void SetlistEntryListPanel::rebuildRows() {
  // The rows belong to rows_, not to the box, so each one is taken out of the box before the clear
  // destroys it. The managed widgets inside go with their row.
  for (auto& row : rows_) rowsBox_.remove(*row);
  rows_.clear();
  if (!entries_) return;
  const auto& catalog = catalogFor(*this);
  l10n::BandMembersMessages editor(catalog);
  const std::string ownTip(l10n::PrintDialogMessages(catalog).customLayoutBadge());
  for (std::size_t i = 0; i < entries_->entries.size(); ++i) {
    const SetlistPrintEntry& entry = entries_->entries[i];
    const bool current = entry.entryId == currentId_;
    auto row = std::make_unique<Gtk::EventBox>();
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    box->set_border_width(6);
    // A copy for the handlers below. A reference into entries_ could dangle, since the actions
    // they start can lead to the list being replaced.
    const std::string id = entry.entryId;
    if (selectionMode_) {
      auto* check = Gtk::make_managed<Gtk::CheckButton>();
      // The check mark is taken from selected_, which is what lets the selection outlive the
      // widgets when the rows are rebuilt.
      check->set_active(std::find(selected_.begin(), selected_.end(), id) != selected_.end());
      check->set_size_request(28, -1);
      widgets::setAccessible(*check, entry.title);
      // toggle() rebuilds the rows and so destroys this very check button. Waiting for the idle
      // call lets GTK finish emitting the button's signal first.
      check->signal_toggled().connect([this, id] { Glib::signal_idle().connect_once([this, id] { toggle(id); }); });
      box->pack_start(*check, Gtk::PACK_SHRINK);
    } else {
      auto* handle = bookIcon("list-drag-handle-symbolic", 16);
      handle->get_style_context()->add_class("qzv-muted");
      handle->set_tooltip_text(owned(editor.setlistEditorReorderHint()));
      box->pack_start(*handle, Gtk::PACK_SHRINK);
    }
    auto* position = Gtk::make_managed<Gtk::Label>(std::to_string(i + 1));
    position->set_size_request(20, -1);
    position->set_xalign(1);
    position->get_style_context()->add_class("qzv-muted");
    position->set_margin_end(6);
    box->pack_start(*position, Gtk::PACK_SHRINK);
    auto* title = Gtk::make_managed<Gtk::Label>();
    // The title goes into Pango markup for the weight, so it must be escaped: "Salt & Pepper"
    // becomes "Salt &amp; Pepper". Unescaped, the ampersand would make the markup invalid and the
    // label would not show the title.
    title->set_markup(std::string("<span weight=\"") + (current ? "600" : "400") + "\">" +
                      Glib::Markup::escape_text(entry.title) + "</span>");
    if (current) title->get_style_context()->add_class("accent");
    title->set_xalign(0);
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    box->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
    // The dot marks entries in ownIds_, which the dialog fills with the keys of perSong: the songs
    // that have print settings of their own.
    if (ownIds_.count(id)) {
      auto* dot = Gtk::make_managed<Gtk::Label>("●");
      dot->get_style_context()->add_class("accent");
      dot->set_tooltip_text(ownTip);
      dot->set_margin_start(4);
      box->pack_start(*dot, Gtk::PACK_SHRINK);
    }
    if (!selectionMode_) {
      auto* remove = Gtk::make_managed<widgets::CompactIconButton>(
          "window-close-symbolic", owned(editor.setlistEditorRemoveSong()) + ": " + entry.title,
          owned(editor.setlistEditorRemoveSong()), [this, id] {
            // A list of one id, so a single removal takes the same route through the dialog as a
            // bulk removal, including its undo notice.
            if (actions_.remove) actions_.remove({id});
          });
      box->pack_start(*remove, Gtk::PACK_SHRINK);
    }
    row->add(*box);
    if (current && !selectionMode_) row->get_style_context()->add_class("qzv-current-row");
    row->signal_button_press_event().connect([this, i](GdkEventButton* event) {
      // For a double click GDK sends an extra GDK_2BUTTON_PRESS event after the plain presses; the
      // type check leaves that one out. Returning false lets the press travel on, which GTK needs
      // to recognise the start of a drag on this row.
      if (event->type != GDK_BUTTON_PRESS || event->button != 1) return false;
      clickRow(i);
      return false;
    }, false);
    const int index = static_cast<int>(i);
    // In selection mode rows cannot be dragged, in line with the check box that takes the place of
    // the drag handle above.
    if (!selectionMode_) {
      row->drag_source_set(kEntryTargets, Gdk::BUTTON1_MASK, Gdk::ACTION_MOVE);
      row->signal_drag_data_get().connect(
          [index](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
            // The index was fixed when the row was built. It still fits at the drop because any
            // new entry list that reaches update() rebuilds all rows with fresh indices.
            data.set("qzv/print-entry-index", std::to_string(index));
          });
      // The drag handlers keep a plain pointer to the row. They are connected to that same row and
      // go with it, so the pointer is valid whenever they run.
      Gtk::EventBox* raw = row.get();
      row->signal_drag_begin().connect([raw, title = entry.title](const Glib::RefPtr<Gdk::DragContext>& context) {
        raw->set_opacity(0.35);
        setTitleDragIcon(context, *raw, title);
      });
      row->signal_drag_end().connect([raw](const Glib::RefPtr<Gdk::DragContext>&) { raw->set_opacity(1.0); });
    }
    row->drag_dest_set(kEntryTargets, Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_MOVE);
    row->signal_drag_data_received().connect(
        [this, index](const Glib::RefPtr<Gdk::DragContext>& context, int, int, const Gtk::SelectionData& data, guint,
                      guint time) {
          const auto move = rowDropMove(droppedIndex(data), index);
          // A drop that would leave the entry where it is counts as an accepted drop but starts no
          // reorder, so nothing is written for it.
          if (move && move->first != move->second && actions_.reorder) actions_.reorder(move->first, move->second);
          context->drag_finish(static_cast<bool>(move), false, time);
        });
    rowsBox_.pack_start(*row, Gtk::PACK_SHRINK);
    row->show_all();
    rows_.push_back(std::move(row));
  }
}

// Brings the selection bar and the header's toggle in line with selectionMode_ and selected_.
// Whoever changes one of these must call it afterwards; the rows have their own rebuild.
void SetlistEntryListPanel::rebuildSelectionBar() {
  const auto& catalog = catalogFor(*this);
  l10n::FormatPanelMessages format(catalog);
  selectionBar_.set_visible(selectionMode_);
  if (selectionMode_) widgets::showWithContents(selectionBar_);
  const std::size_t n = entries_ ? entries_->entries.size() : 0;
  // An empty selection never counts as everything, so an empty list (0 of 0) still offers to
  // select all. With 5 of 5 chosen the button offers to clear instead. selectAllOrNone tests the
  // same condition, and the two must stay alike or the label would promise the wrong action.
  const bool all = !selected_.empty() && selected_.size() == n;
  selectedCount_.set_text(l10n::CommonMessages(catalog).selectedCount(static_cast<std::int64_t>(selected_.size())));
  selectAll_.set_label(owned(all ? format.clearSelectionAction() : format.selectAllAction()));
  widgets::setAccessible(selectAll_, selectAll_.get_label());
  deleteSelected_.set_sensitive(!selected_.empty());
  l10n::PrintDialogMessages text(catalog);
  const std::string tip(selectionMode_ ? text.selectionModeOn() : text.selectionModeOff());
  selectionToggle_.set_tooltip_text(tip);
  widgets::setAccessible(selectionToggle_, tip);
  // The flag encloses only set_active, whose signal runs synchronously inside the call; it is down
  // again before the user can press the toggle.
  settingToggle_ = true;
  selectionToggle_.set_active(selectionMode_);
  settingToggle_ = false;
}

// Adds the id at the end or takes it out, so selected_ holds no duplicates and keeps the order in
// which entries were picked. Choosing a, b, c and then b again leaves a, c.
void SetlistEntryListPanel::toggle(const std::string& entryId) {
  const auto it = std::find(selected_.begin(), selected_.end(), entryId);
  if (it == selected_.end()) selected_.push_back(entryId); else selected_.erase(it);
  rebuildRows();
  rebuildSelectionBar();
}

// One click, two meanings: in selection mode it flips the row's check mark, otherwise it asks the
// dialog to make the entry the current one. The index is checked against the present list, as it
// was captured when the row was built.
void SetlistEntryListPanel::clickRow(std::size_t index) {
  if (!entries_ || index >= entries_->entries.size()) return;
  grab_focus();
  // Copied before the callback, because select() in the dialog goes on to refresh this panel.
  const std::string id = entries_->entries[index].entryId;
  if (selectionMode_) {
    toggle(id);
  } else if (actions_.select) {
    actions_.select(id);
  }
}

// The selection starts empty on both entering and leaving, so no hidden choice can be removed
// later. The rows are rebuilt since the mode decides between check box and drag handle and whether
// a row has its own remove button.
void SetlistEntryListPanel::setSelectionMode(bool on) {
  selectionMode_ = on;
  selected_.clear();
  rebuildRows();
  rebuildSelectionBar();
}

// From a partial selection this goes to all entries, not to none: 3 of 5 becomes 5 of 5, and only
// the next press gives 0. Starting from an empty vector also puts the ids into list order and
// avoids duplicates.
void SetlistEntryListPanel::selectAllOrNone() {
  const std::size_t n = entries_ ? entries_->entries.size() : 0;
  if (!selected_.empty() && selected_.size() == n) {
    selected_.clear();
  } else {
    selected_.clear();
    if (entries_) {
      for (const auto& e : entries_->entries) selected_.push_back(e.entryId);
    }
  }
  rebuildRows();
  rebuildSelectionBar();
}

// Empties the selection before it calls the action. The removal runs on asynchronously, and a
// second press meanwhile finds nothing selected and returns. The rows disappear when the new entry
// list arrives through update().
void SetlistEntryListPanel::removeSelected() {
  if (selected_.empty()) return;
  auto ids = selected_;
  selected_.clear();
  rebuildSelectionBar();
  if (actions_.remove) actions_.remove(std::move(ids));
}

// Returns whether the key was used. On the picker page and with no entries it takes none, so
// typing and Backspace work in the search field.
bool SetlistEntryListPanel::handleKey(guint keyval) {
  if (adding_ || !entries_ || entries_->entries.empty()) return false;
  const int count = static_cast<int>(entries_->entries.size());
  const int current = currentIndex();
  switch (keyval) {
    case GDK_KEY_Down:
    case GDK_KEY_Up: {
      // Without a target nothing is selected, yet the key still counts as used, so GTK does not
      // move the focus out of the list with it.
      if (const auto target = arrowKeyTarget(current, count, keyval == GDK_KEY_Down)) {
        if (actions_.select) actions_.select(entries_->entries[static_cast<std::size_t>(*target)].entryId);
      }
      return true;
    }
    case GDK_KEY_Delete:
    case GDK_KEY_BackSpace:
      // The checked entries go first. If none is checked, the key applies to the current entry, in
      // selection mode as well; without either it does nothing but is still consumed.
      if (selectionMode_ && !selected_.empty()) {
        removeSelected();
      } else if (current >= 0 && actions_.remove) {
        actions_.remove({entries_->entries[static_cast<std::size_t>(current)].entryId});
      }
      return true;
    default:
      return false;
  }
}

bool SetlistEntryListPanel::on_key_press_event(GdkEventKey* event) {
  // The panel's own keys are tried first; what they leave goes to the frame's default handling.
  if (handleKey(event->keyval)) return true;
  return Gtk::Frame::on_key_press_event(event);
}

// Switches between the two pages and holds the watch on the song list only while the picker is
// open, so changes in the library cost nothing otherwise.
void SetlistEntryListPanel::openAddSongs(bool open) {
  // Set before everything else, because rebuildOffered reads it: clearing the search below calls
  // that method, which must already see the picker as closed.
  adding_ = open;
  if (!open) {
    songsWatch_.disconnect();
    search_.set_text("");
    stack_.set_visible_child("list");
    return;
  }
  // The songs as the library browser lists them for its main scope (its filters and sort).
  auto& list = services_.get<library::LibraryLists>().list(library::SongListScope::library);
  songsWatch_ = list.watch([this](const library::LibraryListState&) { rebuildOffered(); });
  stack_.set_visible_child("add");
  rebuildOffered();
}

// Fills the picker from three inputs: the library's listed songs, the search text and the songs
// already in the set list. It runs again when any of them changes, and starts by dropping the old
// rows, which offeredRows_ owns just as rows_ does on the other page.
void SetlistEntryListPanel::rebuildOffered() {
  for (auto& row : offeredRows_) offeredBox_.remove(*row);
  offeredRows_.clear();
  offered_.clear();
  if (!adding_) return;
  const auto& listed = services_.get<library::LibraryLists>().list(library::SongListScope::library).state().state();
  // While the list loads, none.
  const auto songs = listed.status == library::LibraryListState::Status::data ? listed.songs : nullptr;
  // Gathers song ids, not entry ids: an entry is a place in the set list, and the question here is
  // whether the song itself occurs in it.
  std::set<std::string> inSetlist;
  if (entries_) {
    for (const auto& e : entries_->entries) inSetlist.insert(e.songId);
  }
  const std::string query = search_.get_text();
  if (songs) {
    for (const database::Song* listedSong : songs->songs) {
      const database::Song& song = *listedSong;
      if (!matchesSongSearch(song.title, song.artist, query)) continue;
      const bool present = inSetlist.count(song.id) != 0;
      // offered_ and offeredRows_ grow in step, one item for each song that passes the filter, so
      // a row's position is also its index in offered_. Songs that fail the filter take up no
      // index.
      offered_.emplace_back(song.id, present);
      auto row = std::make_unique<Gtk::Button>();
      row->set_relief(Gtk::RELIEF_NONE);
      auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
      auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
      auto* title = Gtk::make_managed<Gtk::Label>(song.title);
      title->set_xalign(0);
      title->set_ellipsize(Pango::ELLIPSIZE_END);
      texts->pack_start(*title, Gtk::PACK_SHRINK);
      if (!song.artist.empty()) {
        auto* artist = Gtk::make_managed<Gtk::Label>(song.artist);
        artist->set_xalign(0);
        artist->set_ellipsize(Pango::ELLIPSIZE_END);
        artist->get_style_context()->add_class("qzv-muted");
        texts->pack_start(*artist, Gtk::PACK_SHRINK);
      }
      box->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
      box->pack_start(*bookIcon(present ? "object-select-symbolic" : "list-add-symbolic", 18), Gtk::PACK_SHRINK);
      row->add(*box);
      widgets::setAccessible(*row, song.title);
      // Read right after the append: the first match gets 0, the second 1. The handler keeps only
      // this number and addOffered looks the song up.
      const std::size_t index = offered_.size() - 1;
      row->signal_clicked().connect([this, index] { addOffered(index); });
      offeredBox_.pack_start(*row, Gtk::PACK_SHRINK);
      row->show_all();
      offeredRows_.push_back(std::move(row));
    }
  }
  // Exactly one of the two is visible: the scrolling list when there are rows, the note when there
  // are none.
  noMatch_.set_visible(offered_.empty());
  addScroller_.set_visible(!offered_.empty());
}

// The row stays clickable when it carries the tick, so the check for a song already present sits
// here and not in the button. After an addition the tick appears once the new entries reach
// update().
void SetlistEntryListPanel::addOffered(std::size_t index) {
  if (index >= offered_.size() || offered_[index].second) return;  // already in the set list
  if (actions_.addSong) actions_.addSong(offered_[index].first);
}

// ---- The song and book panels ----

namespace {
// The active name shown: the layout's, while its settings equal the shown ones.
std::optional<std::string> activeNameShown(const std::optional<std::string>& name,
                                           const std::optional<PrintSettings>& layoutSettings, const PrintSettings& shown) {
  // A name is shown only while the shown settings still equal those stored with it. Apply a layout
  // and change one option, and the name gives way to the caller's default label; undo the change
  // and it is back, because nothing was erased.
  if (!name || !layoutSettings || !(*layoutSettings == shown)) return std::nullopt;
  return name;
}
}  // namespace

LayoutPickReports::LayoutPickReports(Gtk::Widget& owner, NameOnly nameOnly, Applied applied)
    : owner_(owner), nameOnly_(std::move(nameOnly)), applied_(std::move(applied)) {}

// Choosing a layout can reach the panel as two calls, the name here and its settings through
// apply(). The name is held back for one frame: if apply() follows in time both go out in a single
// write, otherwise the name is reported alone.
void LayoutPickReports::name(std::optional<std::string> name) {
  pendingName_ = std::move(name);
  // Lowered for each new name, so an apply() from an earlier choice does not suppress this one.
  appliedThisFrame_ = false;
  // The token makes the delayed call lapse when this object is gone before the frame comes, as
  // happens when the dialog swaps its song panel.
  widgets::afterNextFrame(owner_, [this] {
    if (appliedThisFrame_) return;
    // Takes the name out before the callback runs, so pendingName_ is already clear for a new
    // report.
    auto taken = std::move(pendingName_);
    pendingName_.reset();
    nameOnly_(std::move(taken));
  }, core::AliveToken(alive_));
}

// Joins the settings with the waiting name and raises the flag, so the delayed call from name()
// does nothing. Example: name("Large") then apply(s) within a frame gives applied_("Large", s).
// Without a waiting name the text is empty, which the panels take as settings without a layout.
void LayoutPickReports::apply(PrintSettings settings) {
  appliedThisFrame_ = true;
  std::string name = pendingName_.value_or("");
  pendingName_.reset();
  applied_(std::move(name), std::move(settings));
}

// Panel for one entry's settings. It writes each change to the controller and does not redraw
// itself: the controller notifies the dialog, which calls update() with the new document. The two
// report callbacks translate what the layout picker says into clearing the name, naming the
// current settings, or storing new ones.
SongLayoutPanel::SongLayoutPanel(core::Container& services, SetlistPrintLayoutController& controller,
                                 SetlistPrintEntry entry, std::function<void()> editSource)
    : services_(services),
      controller_(controller),
      entry_(std::move(entry)),
      document_(controller.state().current()),
      reports_(
          *this,
          [this](std::optional<std::string> name) {
            if (!name) {
              core::spawn(controller_.clearSongActiveLayout(entry_.entryId), "clear song layout", "print");
            } else {
              // Stores the name together with the settings in force now. activeNameShown compares
              // exactly these with the shown ones, so the name appears at once and goes away with
              // the next differing edit.
              core::spawn(controller_.setSongActiveLayout(
                              entry_.entryId, *name, effectiveEntrySettings(controller_.state().current(), entry_.entryId)),
                          "mark song layout", "print");
            }
          },
          [this](std::string name, PrintSettings settings) {
            // An empty name means the settings came without a layout, so they are stored as the
            // entry's own without touching a name here.
            if (!name.empty()) {
              core::spawn(controller_.setSongSettingsWithLayout(entry_.entryId, name, std::move(settings)),
                          "apply song layout", "print");
            } else {
              core::spawn(controller_.setSongSettings(entry_.entryId, std::move(settings)), "apply song layout", "print");
            }
          }),
      column_(Gtk::ORIENTATION_VERTICAL, 8),
      header_(Gtk::ORIENTATION_HORIZONTAL, 8) {
  get_style_context()->add_class("qzv-card");
  column_.set_border_width(12);
  widgets::setBoldText(title_, entry_.title);
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  header_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  header_.pack_start(badge_, Gtk::PACK_SHRINK);
  column_.pack_start(header_, Gtk::PACK_SHRINK);
  const PrintSettings shown = effectiveEntrySettings(document_, entry_.entryId);
  options_ = std::make_unique<PrintOptionsPanel>(PrintOptionsPanel::Form::setlistSong, shown, [this](PrintSettings next) {
    core::spawn(controller_.setSongSettings(entry_.entryId, std::move(next)), "store song print options", "print");
  });
  options_->set_vexpand(true);
  column_.pack_start(*options_, Gtk::PACK_EXPAND_WIDGET);
  column_.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  PrintLayoutPickerOptions picker;
  picker.kind = settings::PrintLayoutKind::song;
  // Asked for at the moment the picker needs them, so it sees the document from the latest
  // update() and not the one from construction.
  picker.currentSettings = [this] { return effectiveEntrySettings(document_, entry_.entryId); };
  picker.onActiveName = [this](std::optional<std::string> name) { reports_.name(std::move(name)); };
  picker.apply = [this](PrintSettings settings) { reports_.apply(std::move(settings)); };
  picker_ = std::make_unique<PrintLayoutPicker>(services_, std::move(picker));
  column_.pack_start(*picker_, Gtk::PACK_SHRINK);
  // The button exists only when a callback was given. An empty std::function converts to false,
  // and calling one would throw.
  if (editSource) {
    printActionButton(editSource_, owned(l10n::PrintDialogMessages(catalogFor(*this)).editSourceAction()), "text-x-generic-symbolic");
    editSource_.set_halign(Gtk::ALIGN_START);
    editSource_.signal_clicked().connect(std::move(editSource));
    column_.pack_start(editSource_, Gtk::PACK_SHRINK);
  }
  add(column_);
  show_all_children();
  update(document_);
}

// Redraws badge, options and layout name from a document. The dialog passes in each change of the
// store, including those that began in this panel.
void SongLayoutPanel::update(const PrintLayoutStore& document) {
  document_ = document;
  l10n::PrintDialogMessages text(catalogFor(*this));
  const PrintSettings shown = effectiveEntrySettings(document_, entry_.entryId);
  // Having an entry in perSong is what makes settings the song's own, even if their values equal
  // the book's. In that case the badge says custom while the picker's default label, which
  // compares values, says that the song follows the book.
  const bool own = document_.perSong.count(entry_.entryId) != 0;
  badge_.set_text(owned(own ? text.customLayoutBadge() : text.followsBookBadge()));
  auto style = badge_.get_style_context();
  if (own) {
    // One of the two style classes is added and the other removed, because the label is reused and
    // would otherwise carry both after a change.
    style->add_class("accent");
    style->remove_class("qzv-muted");
  } else {
    style->add_class("qzv-muted");
    style->remove_class("accent");
  }
  options_->setSettings(shown);
  const auto active = document_.perSongActiveLayout.find(entry_.entryId);
  std::optional<std::string> name;
  if (active != document_.perSongActiveLayout.end()) {
    name = activeNameShown(active->second.name, active->second.settings, shown);
  }
  // The default label: following the book, or custom.
  picker_->setActiveName(name ? name : std::optional<std::string>(owned(shown == document_.book ? text.followsBookBadge()
                                                                                               : text.customLayoutBadge())));
}

// The counterpart of the song panel for the settings of the whole book. It has the same one-way
// flow, with writes to the controller and redraws through update(), and also watches the general
// print settings, since its default label depends on them.
BookLayoutPanel::BookLayoutPanel(core::Container& services, SetlistPrintLayoutController& controller, int entryCount)
    : services_(services),
      controller_(controller),
      document_(controller.state().current()),
      reports_(
          *this,
          [this](std::optional<std::string> name) {
            if (!name) {
              core::spawn(controller_.clearActiveBookLayout(), "clear book layout", "print");
            } else {
              // With only a name reported, the book's present settings are stored under it
              // unchanged. They are read from the controller, not from document_, so a write that
              // has not yet come back through update() is included.
              core::spawn(controller_.applyBookLayout(*name, controller_.state().current().book), "mark book layout", "print");
            }
          },
          [this](std::string name, PrintSettings settings) {
            if (!name.empty()) {
              core::spawn(controller_.applyBookLayout(name, std::move(settings)), "apply book layout", "print");
            } else {
              core::spawn(controller_.setBookSettings(std::move(settings)), "apply book layout", "print");
            }
          }),
      column_(Gtk::ORIENTATION_VERTICAL, 0),
      sections_(Gtk::ORIENTATION_VERTICAL, 8) {
  get_style_context()->add_class("qzv-card");
  // All five sections share this one callback. Each reports a complete PrintSettings, not a single
  // field, so a section must work from the latest settings; that is why update() hands the new
  // ones to every section.
  const auto store = [this](PrintSettings next) {
    core::spawn(controller_.setBookSettings(std::move(next)), "store book print options", "print");
  };
  count_.set_xalign(0);
  count_.get_style_context()->add_class("qzv-muted");
  sections_.set_border_width(8);
  sections_.pack_start(count_, Gtk::PACK_SHRINK);
  cover_ = std::make_unique<CoverPageSection>(document_.book, store);
  contents_ = std::make_unique<ContentsSection>(document_.book, store);
  index_ = std::make_unique<IndexSection>(document_.book, store);
  headerFooter_ = std::make_unique<HeaderFooterSection>(document_.book, store);
  order_ = std::make_unique<SongOrderSection>(document_.book, store);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{cover_.get(), contents_.get(), index_.get(),
                                                           headerFooter_.get(), order_.get()}) {
    sections_.pack_start(*w, Gtk::PACK_SHRINK);
  }
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(sections_);
  scroller_.set_vexpand(true);
  column_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  column_.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  PrintLayoutPickerOptions picker;
  picker.kind = settings::PrintLayoutKind::setlist;
  picker.currentSettings = [this] { return document_.book; };
  picker.onActiveName = [this](std::optional<std::string> name) { reports_.name(std::move(name)); };
  picker.apply = [this](PrintSettings settings) { reports_.apply(std::move(settings)); };
  picker_ = std::make_unique<PrintLayoutPicker>(services_, std::move(picker));
  picker_->set_margin_start(12);
  picker_->set_margin_end(12);
  picker_->set_margin_top(8);
  picker_->set_margin_bottom(8);
  column_.pack_start(*picker_, Gtk::PACK_SHRINK);
  add(column_);
  settingsWatch_ = services_.get<PrintSettingsNotifier>().watch(
      [this](const PrintSettings&) { update(document_, -1); });
  show_all_children();
  update(document_, entryCount);
}

// The notifier belongs to the services and outlives the panel, while the watch holds a pointer to
// it. The dialog destroys this panel at each switch to song scope, so the watch has to end here.
BookLayoutPanel::~BookLayoutPanel() { settingsWatch_.disconnect(); }

void BookLayoutPanel::update(const PrintLayoutStore& document, int entryCount) {
  document_ = document;
  const auto& catalog = catalogFor(*this);
  // A count of 0 is a real value and is shown; only negative ones skip the counter.
  if (entryCount >= 0) count_.set_text(l10n::PrintHintsMessages(catalog).songsInThisSetlist(entryCount));
  cover_->setSettings(document_.book);
  contents_->setSettings(document_.book);
  index_->setSettings(document_.book);
  headerFooter_->setSettings(document_.book);
  order_->setSettings(document_.book);
  l10n::PrintDialogMessages text(catalog);
  const auto name = activeNameShown(document_.activeBookLayoutName, document_.activeBookLayoutSettings, document_.book);
  // Decides the label when no layout name fits: settings equal to the general print settings are
  // named as such, any others as custom.
  const bool likeSongPrinting = document_.book == services_.get<PrintSettingsNotifier>().state();
  picker_->setActiveName(name ? name : std::optional<std::string>(owned(likeSongPrinting ? text.bookUsesPrintSettings()
                                                                                        : text.customLayoutBadge())));
}

// ---- The dialog ----

SetlistPrintDialog::SetlistPrintDialog(core::Container& services, std::string setlistId, SetlistBookOutputs outputs)
    : services_(services),
      setlistId_(std::move(setlistId)),
      outputs_(std::move(outputs)),
      content_(Gtk::ORIENTATION_VERTICAL, 0),
      workspace_(Gtk::ORIENTATION_VERTICAL, 8),
      notices_(Gtk::ORIENTATION_VERTICAL, 4),
      mainRow_(Gtk::ORIENTATION_HORIZONTAL, 16),
      optionsColumn_(Gtk::ORIENTATION_VERTICAL, 8),
      previewColumn_(Gtk::ORIENTATION_VERTICAL, 6),
      bar_(Gtk::ORIENTATION_HORIZONTAL, 8) {
  auto& c = services_;
  auto& db = c.get<database::LibraryDatabase>();
  // A caller may supply its own outputs; an empty share function is replaced here so that
  // shareBook can call it without a check. The print and save functions are handed on as they are.
  if (!outputs_.share) outputs_.share = sharePdfBytes;
  const auto& catalog = catalogFor(*this);
  l10n::PrintDialogMessages text(catalog);
  const std::string dialogTitle(text.setlistBookDialogTitle());
  setUpPrintDialog(*this, dialogTitle, {980, 620, 1400, 900, 1280, 860});
  heading_.set_margin_start(8);
  content_.pack_start(*printDialogHeader("accessories-dictionary-symbolic", dialogTitle, heading_), Gtk::PACK_SHRINK);
  content_.pack_start(*printDialogRule(8, 16), Gtk::PACK_SHRINK);
  loading_.set_size_request(32, 32);
  body_.add(loading_, "loading");
  body_.add(workspace_, "workspace");
  body_.set_vexpand(true);
  content_.pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
  content_.pack_start(*printDialogRule(16, 12), Gtk::PACK_SHRINK);

  // The bottom bar.
  const PrintSettings& book = shownDocument_.book;
  paper_ = std::make_unique<PaperSizeMenu>(book.paperSize, [this](settings::PaperSize paper) {
    // Starts from the book as now shown and changes one field, so the other settings are kept. The
    // lambda reads controller_ when the user picks a paper, by which time the constructor has long
    // filled it.
    core::spawn(controller_->setBookSettings(shownDocument_.book.copyWith([&](PrintSettings& p) { p.paperSize = paper; })),
                "book paper", "print");
  });
  orientation_ = std::make_unique<OrientationToggle>(book.printLandscape, [this](bool landscape) {
    core::spawn(controller_->setBookSettings(
                    shownDocument_.book.copyWith([&](PrintSettings& p) { p.printLandscape = landscape; })),
                "book orientation", "print");
  });
  bar_.pack_start(*paper_, Gtk::PACK_SHRINK);
  bar_.pack_start(*orientation_, Gtk::PACK_SHRINK);
  const std::string resetAllText(text.resetAllSongs());
  reset_.set_image(*bookIcon("view-refresh-symbolic", 20));
  reset_.set_tooltip_text(resetAllText);
  widgets::setAccessible(reset_, resetAllText);
  bar_.pack_start(reset_, Gtk::PACK_SHRINK);
  auto* space = Gtk::make_managed<Gtk::Box>();
  bar_.pack_start(*space, Gtk::PACK_EXPAND_WIDGET);
  busySpinner_.set_size_request(16, 16);
  bar_.pack_start(busySpinner_, Gtk::PACK_SHRINK);
  busyText_.set_text(owned(text.buildingPdf()));
  bar_.pack_start(busyText_, Gtk::PACK_SHRINK);
  l10n::PrintHintsMessages hints(catalog);
  printActionButton(cancel_, owned(l10n::CommonMessages(catalog).cancelAction()), nullptr);
  printActionButton(share_, owned(hints.shareAction()), "emblem-shared-symbolic");
  printActionButton(save_, owned(l10n::CommonMessages(catalog).saveAction()), "document-save-symbolic");
  printActionButton(print_, owned(hints.printAction()), "document-print-symbolic");
  print_.get_style_context()->add_class("suggested-action");
  for (Gtk::Button* b : {&cancel_, &share_, &save_, &print_}) bar_.pack_start(*b, Gtk::PACK_SHRINK);
  cancel_.signal_clicked().connect([this] { close(); });
  // The three outputs run under lifetime_, which ties them to the dialog. Writes of settings go
  // through core::spawn instead, so closing the dialog does not cut them short.
  share_.signal_clicked().connect([this] { lifetime_.spawn(shareBook(), "share set-list book", "print"); });
  save_.signal_clicked().connect([this] { lifetime_.spawn(saveBook(), "save set-list book", "print"); });
  print_.signal_clicked().connect([this] { lifetime_.spawn(printBook(), "print set-list book", "print"); });
  content_.pack_start(bar_, Gtk::PACK_SHRINK);
  content_.set_border_width(20);
  scroll_ = std::make_unique<widgets::MinHeightScrollArea>(300, content_);
  layer_.add(*scroll_);
  get_content_area()->pack_start(layer_, Gtk::PACK_EXPAND_WIDGET);

  // The data.
  controller_ = std::make_unique<SetlistPrintLayoutController>(
      db, setlistId_, [&services = services_] { return services.get<PrintSettingsNotifier>().state(); });
  shownDocument_ = controller_->state().current();
  entries_ = std::make_unique<SetlistPrintEntriesProvider>(db, setlistId_);
  setlists_ = setlists::SetlistsDao(db).watchSetlists();
  // Used as the watcher and once directly below. Null rows mean that no result has arrived, so
  // setlistLoaded_ stays false and the loading page remains.
  const auto setlistsChanged = [this](const auto& rows) {
    if (!rows) return;
    setlistLoaded_ = true;
    // Cleared before the search. If the set list has been deleted meanwhile, it stays empty and
    // refresh() shows the not-found message instead of stale data.
    setlist_.reset();
    for (const auto& s : *rows) {
      if (s.id == setlistId_) setlist_ = s;
    }
    heading_.set_text("— " + title());
    refresh();
  };
  watches_.push_back(setlists_->notifier().watch(setlistsChanged));
  watches_.push_back(controller_->watch([this](const SetlistPrintLayoutState&) { documentChanged(); }));
  watches_.push_back(entries_->watch([this](const SetlistPrintEntriesState&) { entriesChanged(); }));
  preview_ = std::make_unique<FullBookPreview>(fullBookBuilder([this] {
    using Entries = std::shared_ptr<const std::vector<SetlistPrintEntry>>;
    // The entries travel beside the request, not in it, hence the false. The aliasing shared_ptr
    // points at the inner vector but holds the whole state alive, so a long rendering can use the
    // entries without a copy even after the dialog has moved on to newer ones.
    return BookPreviewInputs{bookRequest(pageFormatFor(shownDocument_.book), false),
                             shownEntries_ ? Entries(shownEntries_, &shownEntries_->entries) : nullptr};
  }));
  watches_.push_back(preview_->watch([this](const FullBookPreviewState& s) { showPreview(s); }));
  // Covers rows that are there already, without waiting for the next change to trigger the
  // watcher.
  if (const auto rows = setlists_->current()) setlistsChanged(rows);
  show_all_children();
  // Has to follow show_all_children, which would show both again. From here only setBusy() changes
  // their visibility.
  busySpinner_.set_no_show_all(true);
  busyText_.set_no_show_all(true);
  busySpinner_.hide();
  busyText_.hide();
  refresh();
  refreshBar();
}

SetlistPrintDialog::~SetlistPrintDialog() {
}

// Empty until the set list is loaded or when it does not exist; callers need no check of their
// own.
std::string SetlistPrintDialog::title() const { return setlist_ ? setlist_->title : std::string(); }

// Finds the selected entry, or the first one when nothing is selected or the id is gone. Returns
// null only without entries. The pointer leads into shownEntries_, so it must not be kept across a
// refresh or a co_await.
const SetlistPrintEntry* SetlistPrintDialog::currentEntry() const {
  if (!shownEntries_ || shownEntries_->entries.empty()) return nullptr;
  for (const auto& e : shownEntries_->entries) {
    if (selected_ && e.entryId == *selected_) return &e;
  }
  return &shownEntries_->entries.front();
}

// Collects everything a rendering needs from the services and the dialog's state into one value.
// It runs on the UI thread; the worker then gets the finished request and touches neither.
BookPdfRequest SetlistPrintDialog::bookRequest(const PdfPageFormat& format, bool withEntries) const {
  const settings::AppPreferences prefs = services_.get<settings::PreferencesNotifier>().state();
  BookPdfRequest request;
  request.diagramNameBelow = prefs.chordDiagramNameBelow;
  request.diagramColors = lightThemeDiagramColors(prefs);
  request.fontChoices = services_.get<styles::PdfFontChoicesNotifier>().state();
  if (withEntries && shownEntries_) request.entries = shownEntries_->entries;
  request.header.title = title();
  if (setlist_) {
    request.header.description = setlist_->description;
    request.header.eventLocation = setlist_->eventLocation;
    // The first ten characters of an ISO 8601 text are year, month and day, so the time of day is
    // cut off.
    if (setlist_->eventDate) request.header.eventDate = setlist_->eventDate->toIso8601().substr(0, 10);
  }
  request.numberSectionLabels = prefs.numberSectionLabels;
  request.pageFormat = format;
  // Holds only the songs with settings of their own; the book's settings go along in the next line
  // for the others.
  request.entrySettings = shownDocument_.perSong;
  request.book = shownDocument_.book;
  request.voicingSubscripts = prefs.showVoicingSubscripts;
  request.sourceDrivenSpacing = prefs.sourceDrivenSpacing;
  return request;
}

// Returns a function that is independent of the dialog. The request is captured by value, so it
// can run on a worker or after the dialog has closed, and later edits do not alter it.
std::function<std::string(const PdfPageFormat&)> SetlistPrintDialog::buildBookRenderer() const {
  BookPdfRequest base = bookRequest(pageFormatFor(shownDocument_.book));
  return [base](const PdfPageFormat& format) {
    // The builder consumes its request, so each call works on a copy. printBook relies on this: it
    // runs the function once as a test and then hands it on for printing.
    BookPdfRequest request = base;
    request.pageFormat = format;
    return BookPdfBuilder(SongPdfEngine(songPrintSectionLabels())).buildBookPdf(std::move(request));
  };
}

// Chooses the one page that fits the data, in a fixed order: loading, failed reading, missing set
// list, no printable entries, workspace. Watchers call it on every change, so it may run at any
// time and go from any page to any other.
void SetlistPrintDialog::refresh() {
  const auto& catalog = catalogFor(*this);
  l10n::SongBookMessages book(catalog);
  const auto& entries = entries_->state();
  auto showPanel = [this](const std::string& message, std::optional<std::string> iconName) {
    // The stack does not own the panel, so the old one is taken out before the assignment below
    // destroys it. That also frees the name "error" for the new panel.
    if (body_.get_child_by_name("error")) body_.remove(*errorPanel_);
    errorPanel_ = std::make_unique<PrintErrorPanel>(PrintErrorPanel::Variant::book, message, [this] { close(); },
                                                    std::move(iconName));
    body_.add(*errorPanel_, "error");
    errorPanel_->show_all();
    body_.set_visible_child("error");
  };
  // Entries that are being read again still have their old value, so the workspace stays up during
  // a reload. Only the first read, with neither value nor error, shows the spinner.
  if (!setlistLoaded_ || (entries.loading && !entries.value && !entries.error)) {
    loading_.start();
    body_.set_visible_child("loading");
    return;
  }
  if (entries.error) {
    showPanel(book.bookLoadSongsFailed(*entries.error), std::nullopt);
    return;
  }
  if (!setlist_) {
    showPanel(owned(book.bookSetlistNotFound()), std::nullopt);
    return;
  }
  // Taken over only after the checks above. When a later read fails, the previous entries are
  // kept, and entriesChanged sees the same pointer and starts no new rendering.
  shownEntries_ = entries.value;
  if (!shownEntries_ || shownEntries_->entries.empty()) {
    l10n::ControlRowsMessages rows(catalog);
    std::vector<std::string> reasons;
    std::optional<std::string> firstIcon;
    // Explains an empty book by what was left out. With 2 trashed and 1 missing song both
    // sentences appear, separated by a blank line, and the icon is that of the first, the trash.
    // Without either reason the plain note about an empty set list is used.
    if (shownEntries_ && shownEntries_->trashed > 0) {
      reasons.push_back(rows.trashedSongsNotPrinted(shownEntries_->trashed));
      firstIcon = "user-trash-symbolic";
    }
    if (shownEntries_ && shownEntries_->missing > 0) {
      reasons.push_back(rows.unsyncedBandSongsNotPrinted(shownEntries_->missing));
      if (!firstIcon) firstIcon = "network-offline-symbolic";
    }
    std::string message;
    for (const auto& r : reasons) message += (message.empty() ? "" : "\n\n") + r;
    if (message.empty()) message = owned(l10n::SetlistPanelMessages(catalog).setlistNoSongsYet());
    showPanel(message, firstIcon);
    return;
  }
  loading_.stop();
  showWorkspace();
  body_.set_visible_child("workspace");
}

// Brings the workspace up to date with shownEntries_, shownDocument_ and selected_. The first call
// also builds the three columns; later calls keep them, which preserves scroll positions and
// focus. Needs shownEntries_ to be set, which the callers ensure.
void SetlistPrintDialog::showWorkspace() {
  const auto& catalog = catalogFor(*this);
  // The notices of entries left out.
  for (auto& notice : noticeWidgets_) notices_.remove(*notice);
  noticeWidgets_.clear();
  const auto notice = [this](const char* iconName, const std::string& text) {
    noticeWidgets_.push_back(std::make_unique<DroppedEntriesNotice>(iconName, text));
    notices_.pack_start(*noticeWidgets_.back(), Gtk::PACK_SHRINK);
  };
  l10n::ControlRowsMessages rows(catalog);
  if (shownEntries_->missing > 0) {
    notice("network-offline-symbolic", rows.unsyncedBandSongsNotPrinted(shownEntries_->missing));
  }
  if (shownEntries_->trashed > 0) {
    notice("user-trash-symbolic", rows.trashedSongsNotPrinted(shownEntries_->trashed));
  }
  if (shownEntries_->failed > 0) {
    notice("dialog-warning-symbolic", l10n::PrintDialogMessages(catalog).entriesLeftOut(shownEntries_->failed));
  }
  notices_.show_all();
  // list_ doubles as the sign that the columns exist. documentChanged and entriesChanged test it
  // too before they ask for a rendering.
  if (!list_) {
    SetlistEntryListPanel::Actions actions;
    // Takes the id by value, so select() can refer to it safely while it rebuilds the widgets that
    // the call came from.
    actions.select = [this](std::string id) { select(id); };
    actions.reorder = [this](int from, int to) {
      // The lambda captures nothing and gets all it needs as arguments. A coroutine copies its
      // parameters into its frame, but captures live in the lambda object, which is gone after
      // this statement while the coroutine is still suspended. The two coroutines below follow the
      // same rule.
      core::spawn([](core::Container& services, SetlistPrintDialog* self, int from, int to, std::string setlistId,
                     core::AliveToken alive) -> core::Task<void> {
        // A manual move only shows when the book prints in set-list order. Under another order,
        // the setting is switched first and a notice tells the user so.
        if (self->shownDocument_.book.songOrder != settings::TamberloOrder::setlist) {
          co_await self->controller_->setBookSettings(
              self->shownDocument_.book.copyWith([](PrintSettings& p) { p.songOrder = settings::TamberloOrder::setlist; }));
          // The dialog may have been closed during the wait, so self must not be touched before
          // this check. The token was passed in for that purpose.
          if (!alive) co_return;
          self->layer_.showSnackBar({owned(l10n::BandMembersMessages(catalogFor(*self)).setlistEditorManualOrderNotice()),
                                     std::chrono::milliseconds(4000), std::nullopt, nullptr});
        }
        co_await services.get<setlists::SetlistController>().moveEntry(to, from, setlistId);
      }(services_, this, from, to, setlistId_, core::AliveToken(alive_)), "move set-list entry", "print");
    };
    actions.remove = [this](std::vector<std::string> ids) {
      core::spawn([](core::Container& services, SetlistPrintDialog* self, std::vector<std::string> ids,
                     core::AliveToken alive) -> core::Task<void> {
        // The ids in their shown order are copied before the wait, since shownEntries_ can be
        // replaced while the removal runs.
        std::vector<std::string> shown;
        for (const auto& e : self->shownEntries_->entries) shown.push_back(e.entryId);
        auto& setlists = services.get<setlists::SetlistController>();
        auto removed = co_await setlists::removeSelectedSetlistEntries(setlists, shown, ids);
        // No notice when the dialog is gone or nothing was removed, as there would be nothing to
        // undo.
        if (!alive || removed.empty()) co_return;
        const auto& catalog = catalogFor(*self);
        self->layer_.showSnackBar({owned(l10n::FormatPanelMessages(catalog).removedFromSetlist()),
                                   std::chrono::milliseconds(10000), owned(l10n::CommonMessages(catalog).undoAction()),
                                   [removed, &controller = setlists] {
                                     core::spawn(setlists::restoreRemovedSetlistEntries(controller, removed),
                                                 "undo set-list entry removal", "print");
                                   }});
      }(services_, this, std::move(ids), core::AliveToken(alive_)), "remove set-list entries", "print");
    };
    actions.addSong = [this](std::string songId) {
      core::spawn([](core::Container& services, std::string setlistId, std::string songId) -> core::Task<void> {
        co_await setlists::addPickedSongToSetlist(services.get<setlists::SetlistController>(),
                                                  std::move(setlistId), std::move(songId));
      }(services_, setlistId_, std::move(songId)), "add song to set list", "print");
    };
    list_ = std::make_unique<SetlistEntryListPanel>(services_, std::move(actions));
    mainRow_.pack_start(*list_, Gtk::PACK_SHRINK);
    optionsColumn_.set_size_request(344, -1);
    mainRow_.pack_start(optionsColumn_, Gtk::PACK_SHRINK);
    auto* previewTitle = Gtk::make_managed<Gtk::Label>(owned(l10n::PrintDialogMessages(catalog).bookPreviewTitle()));
    previewTitle->set_xalign(0);
    previewColumn_.pack_start(*previewTitle, Gtk::PACK_SHRINK);
    previewColumn_.pack_start(previewPane_, Gtk::PACK_EXPAND_WIDGET);
    previewFooter_.get_style_context()->add_class("qzv-muted");
    previewFooter_.set_xalign(0);
    previewColumn_.pack_start(previewFooter_, Gtk::PACK_SHRINK);
    previewColumn_.set_hexpand(true);
    mainRow_.pack_start(previewColumn_, Gtk::PACK_EXPAND_WIDGET);
    workspace_.pack_start(notices_, Gtk::PACK_SHRINK);
    workspace_.pack_start(mainRow_, Gtk::PACK_EXPAND_WIDGET);
    workspace_.show_all();
    // Needed after show_all above, which would otherwise leave an empty footer visible;
    // showPreview turns it on when the preview is cut short.
    previewFooter_.set_no_show_all(true);
    previewFooter_.hide();
    // The first selection (not a switch of scope) and the first render, once the workspace shows.
    widgets::afterNextFrame(*this, [this] {
      // Assigned directly and not through select(), which would switch the options to song scope
      // and could make the preview jump.
      if (!selected_ && currentEntry()) selected_ = currentEntry()->entryId;
      rebuildOptions();
      list_->update(shownEntries_, selected_.value_or(""), {});
      // Runs showWorkspace again, now with the real set of songs that have their own settings in
      // place of the empty one above. The document is unchanged at this point, so no rendering is
      // requested here; open() in the next line starts the first.
      documentChanged();
      preview_->open();
    }, core::AliveToken(alive_));
  }
  // An id that names no entry any more falls back to the first.
  if (selected_ && currentEntry() && currentEntry()->entryId != *selected_) {
    selected_ = currentEntry()->entryId;
    rebuildOptions();
  }
  std::set<std::string> own;
  // Only the ids are needed: the list marks these entries with a dot.
  for (const auto& [id, _] : shownDocument_.perSong) own.insert(id);
  list_->update(shownEntries_, selected_.value_or(""), own);
  // The panel exists only in book scope; in song scope the song panel is updated by
  // documentChanged.
  if (bookPanel_) bookPanel_->update(shownDocument_, static_cast<int>(shownEntries_->entries.size()));
}

// Makes an entry the current one. The state is set first, then the options, then the list with its
// highlight, since both redraws read selected_.
void SetlistPrintDialog::select(const std::string& entryId) {
  const auto previous = selected_;
  selected_ = entryId;
  if (scope_ != OptionsScope::song) scope_ = OptionsScope::song;
  rebuildOptions();
  showWorkspace();
  // The preview moves only on a change from one entry to another. Clicking the current entry again
  // leaves the reading position alone.
  if (previous && *previous != entryId) preview_->selectEntry(entryId);
}

void SetlistPrintDialog::setScope(OptionsScope scope) {
  scope_ = scope;
  rebuildOptions();
}

// Keeps one options panel alive at a time, matching scope_ and the current entry. It creates what
// is missing and leaves a fitting panel untouched, so it can be called after any change of state.
void SetlistPrintDialog::rebuildOptions() {
  if (!scopeToggle_) {
    scopeToggle_ = std::make_unique<OptionsScopeToggle>(scope_, [this](OptionsScope s) { setScope(s); });
    optionsColumn_.pack_start(*scopeToggle_, Gtk::PACK_SHRINK);
    scopeToggle_->show_all();
  }
  // Also needed when the scope was changed from code, as select() does; the toggle would otherwise
  // keep showing the old choice.
  scopeToggle_->setScope(scope_);
  const SetlistPrintEntry* entry = currentEntry();
  // Without an entry there is nothing a song panel could edit, so the book panel stands in
  // whatever the scope says.
  if (scope_ == OptionsScope::book || !entry) {
    if (songPanel_) {
      // Out of the box first, then destroyed, because the box holds a plain reference to a widget
      // it does not own.
      optionsColumn_.remove(*songPanel_);
      songPanel_.reset();
    }
    if (!bookPanel_) {
      bookPanel_ = std::make_unique<BookLayoutPanel>(services_, *controller_, shownEntries_ ? static_cast<int>(shownEntries_->entries.size()) : 0);
      bookPanel_->set_vexpand(true);
      optionsColumn_.pack_start(*bookPanel_, Gtk::PACK_EXPAND_WIDGET);
      bookPanel_->show_all();
    }
    return;
  }
  if (bookPanel_) {
    optionsColumn_.remove(*bookPanel_);
    bookPanel_.reset();
  }
  // Keyed by the entry: another entry gets a fresh panel.
  if (songPanel_ && songPanel_->get_name() == entry->entryId) return;
  if (songPanel_) optionsColumn_.remove(*songPanel_);
  songPanel_ = std::make_unique<SongLayoutPanel>(services_, *controller_, *entry, [this] { editSource(); });
  songPanel_->set_name(entry->entryId);
  songPanel_->set_vexpand(true);
  optionsColumn_.pack_start(*songPanel_, Gtk::PACK_EXPAND_WIDGET);
  songPanel_->show_all();
}

void SetlistPrintDialog::editSource() {
  const SetlistPrintEntry* entry = currentEntry();
  // Does nothing for entries with a sheet or while an editor is already open; source_ is also the
  // sign that the editor is showing.
  if (!entry || entry->sheet || source_) return;
  // The two columns are hidden and not removed, so the preview and the options come back as they
  // were.
  optionsColumn_.hide();
  previewColumn_.hide();
  source_ = std::make_unique<editor::SongSourcePanel>(services_, entry->songId, entry->title, [this] {
    // The editor closes after its save: the entries are read again with the edited text.
    Glib::signal_idle().connect_once([this, alive = core::AliveToken(alive_)] {
      // By the time of this idle call the dialog may be gone, or an earlier call may have closed
      // the editor. The panel is destroyed here and not in its own callback, which would pull it
      // away while its code is still running.
      if (!alive || !source_) return;
      mainRow_.remove(*source_);
      source_.reset();
      optionsColumn_.show();
      previewColumn_.show();
      entries_->invalidate();
    });
  });
  source_->set_hexpand(true);
  mainRow_.pack_start(*source_, Gtk::PACK_EXPAND_WIDGET);
  source_->show();
}

// Answers each notice from the controller. It takes over the document, redraws the panels that
// exist, and asks for a new preview only if the content differs.
void SetlistPrintDialog::documentChanged() {
  const PrintLayoutStore& now = controller_->state().current();
  // Compared before the assignment below overwrites the old document. A notice about a failed
  // write can carry the same document; it then shows its message without a new rendering.
  const bool changed = !(now == shownDocument_);
  shownDocument_ = now;
  if (songPanel_) songPanel_->update(shownDocument_);
  if (list_ && shownEntries_) showWorkspace();
  refreshBar();
  if (changed && list_) preview_->inputsChanged();
  if (controller_->state().writeFailed) {
    layer_.showSnackBar({owned(l10n::PrintDialogMessages(catalogFor(*this)).layoutWriteFailed()), std::chrono::milliseconds(4000),
                         std::nullopt, nullptr});
  }
}

// Compares pointers around refresh(), which replaces shownEntries_ only after a successful read.
// Before the workspace exists no rendering is asked for, because its first one comes from open().
void SetlistPrintDialog::entriesChanged() {
  const auto before = shownEntries_;
  refresh();
  if (list_ && shownEntries_ != before) preview_->inputsChanged();
}

void SetlistPrintDialog::showPreview(const FullBookPreviewState& state) {
  std::optional<PreviewPageRequest> request;
  // A counter of 0 means that no jump has been asked for, so the viewer keeps its position. Later
  // the counter goes along with the page and sets one jump apart from the next, even to the same
  // page.
  if (state.jumpCounter > 0) request = PreviewPageRequest{state.jumpPage, state.jumpCounter};
  previewPane_.show(state.pages, state.error, state.loading, pageFormatFor(shownDocument_.book), request);
  // Dereferences the pages, so the state must carry a list even when it is empty. The footer
  // appears only for a shortened preview that has pages and no error; with 50 of 120 pages
  // rendered, its text gets 50 and 120.
  previewFooter_.set_visible(!state.error && !state.pages->empty() && state.truncated);
  if (state.truncated) {
    previewFooter_.set_text(l10n::SongBookMessages(catalogFor(*this))
                                .bookPreviewPageLimit(static_cast<std::int64_t>(state.pages->size()), state.pageCount));
  }
}

// Sets the bottom bar from shownDocument_, selected_ and busy_. It does not store anything, so it
// may run after any change of these.
void SetlistPrintDialog::refreshBar() {
  const PrintSettings& book = shownDocument_.book;
  paper_->setPaper(book.paperSize);
  orientation_->setLandscape(book.printLandscape);
  const bool songReset = selected_ && shownDocument_.perSong.count(*selected_);
  const bool anyReset = !shownDocument_.perSong.empty();
  // The button shows as soon as any song has its own settings. When the selected one has none, the
  // menu opens with only its reset-all item enabled.
  reset_.set_visible(songReset || anyReset);
  reset_.set_sensitive(!busy_);
  auto menu = std::make_unique<Gtk::Menu>();
  const auto& catalog = catalogFor(*this);
  auto* song = Gtk::make_managed<Gtk::MenuItem>(owned(l10n::SongBookMessages(catalog).bookResetSong()));
  song->set_sensitive(songReset);
  song->signal_activate().connect([this] { lifetime_.spawn(resetSong(), "reset song layout", "print"); });
  auto* all = Gtk::make_managed<Gtk::MenuItem>(owned(l10n::PrintDialogMessages(catalog).resetAllSongs()));
  all->set_sensitive(anyReset);
  all->signal_activate().connect([this] { lifetime_.spawn(resetAll(), "reset all song layouts", "print"); });
  menu->append(*song);
  menu->append(*all);
  menu->show_all();
  // The new menu is attached before the assignment below destroys the old one, so the button never
  // points at a deleted menu.
  reset_.set_popup(*menu);
  resetMenu_ = std::move(menu);
  for (Gtk::Button* b : {&cancel_, &share_, &save_, &print_}) b->set_sensitive(!busy_);
}

core::Task<void> SetlistPrintDialog::resetSong() {
  if (!selected_) co_return;
  // Passing no settings takes the entry's own ones away. The panels follow through the
  // controller's notice, like after any other edit.
  co_await controller_->setSongSettings(*selected_, std::nullopt);
}

core::Task<void> SetlistPrintDialog::resetAll() {
  const auto& catalog = catalogFor(*this);
  l10n::SongBookMessages book(catalog);
  widgets::ConfirmDialogOptions options;
  options.title = owned(book.bookResetAllSongsTitle());
  options.message = owned(book.bookResetAllSongsMessage());
  options.confirmLabel = owned(l10n::PrintDialogMessages(catalog).resetAllSongs());
  options.destructive = false;
  // The question is asked before anything is touched, so declining leaves every song's settings as
  // they were.
  const bool confirmed = co_await widgets::showConfirmDialog(*this, options);
  if (!confirmed) co_return;
  co_await controller_->resetAllSongSettings();
}

// busy_ is set first because refreshBar() at the end reads it to disable the buttons. The spinner
// runs only while it is visible.
void SetlistPrintDialog::setBusy(bool busy) {
  busy_ = busy;
  busySpinner_.set_visible(busy);
  busyText_.set_visible(busy);
  if (busy) busySpinner_.start(); else busySpinner_.stop();
  refreshBar();
}

void SetlistPrintDialog::close() { closePrintDialog(*this); }

bool SetlistPrintDialog::on_key_press_event(GdkEventKey* event) {
  // The press and the release of Escape both go to the same helper with the shared escapeDown_, so
  // it can match a release to a press that began in this dialog. Other keys go on to GTK.
  if (closeDialogOnEscape(*this, *event, escapeDown_)) return true;
  return Gtk::Dialog::on_key_press_event(event);
}

bool SetlistPrintDialog::on_key_release_event(GdkEventKey* event) {
  closeDialogOnEscape(*this, *event, escapeDown_);
  return Gtk::Dialog::on_key_release_event(event);
}

namespace {
// Shows the busy state for the length of a scope. In a coroutine that scope spans the waits, so
// the state also ends on each early co_return and on an exception. The token guards the
// destructor: the callback points to the dialog, which may be gone by then.
struct BusyGuard {
  std::function<void(bool)> set;
  core::AliveToken alive;
  BusyGuard(std::function<void(bool)> s, core::AliveToken a) : set(std::move(s)), alive(std::move(a)) { set(true); }
  ~BusyGuard() {
    if (alive) set(false);
  }
};

// Reports a failure twice: with its technical text on the debug console, and as a message to the
// user with options derived from the error.
void reportBookFailure(Gtk::Widget& context, const char* console, const char* area, const std::string& message,
                       std::exception_ptr error) {
  diagnostics::debugPrint(std::string(console) + core::errorText(error));
  reportUserVisibleError(context, area, message, printFailureOptions(context, error));
}
}  // namespace

// Asks about fonts that the songs need but that are missing, and returns false only if the user
// cancels. It comes before each of the three outputs.
core::Task<bool> SetlistPrintDialog::fontsReady() {
  std::vector<const chordpro::DisplaySettings*> displays;
  if (shownEntries_) {
    // Plain pointers into the shown entries. They are used up by missingFontFamilies before the
    // first wait, so a refresh during the question cannot leave them dangling.
    for (const auto& entry : shownEntries_->entries) displays.push_back(entry.display.get());
  }
  const int missing =
      missingFontFamilies(displays, services_.get<styles::PdfFontChoicesNotifier>().state());
  co_return co_await ui::fontSeedGate(*this, missing) != ui::FontSeedGateOutcome::cancel;
}

// Checks the fonts, writes pending settings, renders once as a test and only then closes the
// dialog and prints. A failure up to that point is reported with the dialog still open, so the
// user can change something and try again.
core::Task<void> SetlistPrintDialog::printBook() {
  // The buttons are disabled while busy, but a task that was already started before that could
  // still get here; the check keeps two outputs from overlapping.
  if (busy_) co_return;
  BusyGuard busy([this](bool b) { setBusy(b); }, core::AliveToken(alive_));
  if (!co_await fontsReady()) co_return;
  std::function<std::string(const PdfPageFormat&)> renderer;
  try {
    co_await controller_->flushNow();
    // Built after the wait, so a settings change that arrived during it is part of the printed
    // book.
    renderer = buildBookRenderer();
    // A book that cannot be laid out never reaches the printer.
    co_await core::onWorker([renderer, format = pageFormatFor(shownDocument_.book)] { return renderer(format); });
  } catch (...) {
    const auto error = std::current_exception();
    reportBookFailure(*this, "Tamberlo print failed: ", "setlist_print_print",
                      l10n::PrintShareMessages(catalogFor(*this)).printFailed(core::errorText(error)), error);
    co_return;
  }
  // Fetched now, because the dialog itself is about to close and cannot serve as the parent for
  // what follows.
  Gtk::Window* parent = get_transient_for();
  // Spawned outside lifetime_, since the printing has to outlive the dialog. All it needs is
  // passed by value: the name, the renderer and the orientation.
  core::spawn(printAfterDialogCloses(parent, bookFileBase(title()) + "_tamberlo", renderer,
                                     shownDocument_.book.printLandscape, outputs_.print, std::nullopt),
              "print set-list book", "print");
  // Clearing the token disarms the guard, so its destructor does not re-enable the buttons of a
  // dialog that is being closed.
  busy.alive = {};
  close();
}

core::Task<void> SetlistPrintDialog::saveBook() {
  if (busy_) co_return;
  BusyGuard busy([this](bool b) { setBusy(b); }, core::AliveToken(alive_));
  if (!co_await fontsReady()) co_return;
  // Names the console texts and error areas for both stages, building and writing. savePdf gets it
  // for failures of its own, and the catch below uses the build part.
  const SavePdfReport report{"setlist_print_build", "setlist_print_save_file", "Tamberlo build (save) failed: ",
                             "Tamberlo save failed: "};
  try {
    co_await controller_->flushNow();
  } catch (...) {
    const auto error = std::current_exception();
    reportBookFailure(*this, report.buildConsole->c_str(), report.buildArea.c_str(),
                      l10n::FailureNoticesMessages(catalogFor(*this)).couldNotBuildPdfNotice(core::errorText(error)), error);
    co_return;
  }
  // The book is written into a file of its own as it is made (a long one never held in memory
  // whole) and moved to the chosen place.
  auto request = std::make_shared<BookPdfRequest>(bookRequest(pageFormatFor(shownDocument_.book)));
  auto build = [request]() -> PlacePdf {
    auto file = std::make_shared<BuiltPdfFile>();
    // Moves the request out, so the build function can do its work only once; a second call would
    // find an emptied request.
    BookPdfBuilder(SongPdfEngine(songPrintSectionLabels())).writeBookPdf(std::move(*request), file->path());
    // The returned function shares ownership of the temporary file, which therefore exists until
    // the file has been placed or the function is dropped, for example after a cancelled save.
    return [file](const std::filesystem::path& target) { file->moveTo(target); };
  };
  co_await savePdf(*this, bookFileBase(title()), std::move(build), outputs_.save, report);
}

// Like saving, but the finished PDF is held in memory as bytes, because that is what the share
// function takes. The busy state lasts until sharing has returned.
core::Task<void> SetlistPrintDialog::shareBook() {
  if (busy_) co_return;
  BusyGuard busy([this](bool b) { setBusy(b); }, core::AliveToken(alive_));
  if (!co_await fontsReady()) co_return;
  std::string bytes;
  try {
    co_await controller_->flushNow();
    // The renderer and the page format are evaluated here on the UI thread, when the lambda is
    // created; only the rendering itself moves to the worker.
    bytes = co_await core::onWorker(
        [renderer = buildBookRenderer(), format = pageFormatFor(shownDocument_.book)] { return renderer(format); });
  } catch (...) {
    const auto error = std::current_exception();
    reportBookFailure(*this, "Tamberlo share failed: ", "setlist_print_share",
                      l10n::PrintShareMessages(catalogFor(*this)).shareFailed(core::errorText(error)), error);
    co_return;
  }
  co_await outputs_.share(*this, bookFileBase(title()) + ".pdf", std::move(bytes));
}

// Opens the dialog on the navigator that belongs to the context and finishes when it has closed.
// Without a navigator it returns at once and shows nothing.
core::Task<void> showSetlistPrintDialog(Gtk::Widget& context, core::Container& services, std::string setlistId) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) co_return;
  auto dialog = std::make_unique<SetlistPrintDialog>(services, std::move(setlistId));
  // The navigator takes over the dialog here, so it must not be used through the local pointer
  // afterwards; the route is what remains to wait on.
  widgets::Route& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  co_await std::move(result);
}

}  // namespace qzv::printing
