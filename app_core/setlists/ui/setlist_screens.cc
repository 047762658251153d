// The set-list list, the detail pane's content, the entry rows and the song picker.
#include "setlists/ui/setlist_screens.h"

#include <gtkmm/calendar.h>
#include <gtkmm/cellrenderertext.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/popover.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separator.h>
#include <gtkmm/targetentry.h>

#include <algorithm>
#include <chrono>

#include "commands/commands.h"
#include "audio/playback_transport.h"
#include "core/errors.h"
#include "chordpro/music/transpose.h"
#include "chordpro/text_util.h"
#include "cloud/sheets/attachment_store.h"
#include "cloud/engine/receive_only.h"
#include "core/app_state.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/paths.h"
#include "controls/control_actions.h"
#include "diagnostics/log.h"
#include "editor/ui/setlist_screen_split.h"
#include "library/ui/workflow_status.h"
#include "setlists/setlist_seams.h"
#include "l10n/messages/account_devices.h"
#include "l10n/messages/band_members.h"
#include "l10n/messages/band_player.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/dmx_settings.h"
#include "l10n/messages/export_trash.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/library_views.h"
#include "l10n/messages/mapping.h"
#include "l10n/messages/print_dialog.h"
#include "l10n/messages/print_hints.h"
#include "l10n/messages/print_toolbar.h"
#include "l10n/messages/reachability.h"
#include "l10n/messages/setlist_panel.h"
#include "l10n/messages/sharing.h"
#include "l10n/messages/song_appearance.h"
#include "l10n/messages/song_book.h"
#include "l10n/messages/song_details.h"
#include "library/song_actions.h"
#include "library/song_row_text.h"
#include "library/song_list_state.h"
#include "library/song_selection.h"
#include "library/song_watchers.h"
#include "settings/navigation_state.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"
#include "setlists/band_operation_error.h"
#include "setlists/band_setlist_data.h"
#include "setlists/setlist_bundle.h"
#include "setlists/setlist_print_request.h"
#include "setlists/setlist_seams.h"
#include "setlists/setlist_controller.h"
#include "setlists/setlist_dao.h"
#include "setlists/setlist_list_filter.h"
#include "setlists/ui/setlist_band_filter.h"
#include "widgets/field_resync.h"
#include "setlists/ui/setlist_entry_controls.h"
#include "l10n/messages/band_song_view.h"
#include "widgets/drag_payloads.h"
#include "widgets/friendly_error.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/controls.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/file_chooser.h"
#include "widgets/ui/list_rows.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/theme_service.h"
#include "widgets/theme_colors.h"

namespace qzv::setlists {

using namespace std::chrono_literals;
using database::Setlist;

namespace {

SetlistController& controller(core::Container& services) { return services.get<SetlistController>(); }
SetlistRun& stageRun(core::Container& services) { return services.get<SetlistRun>(); }
SetlistListState& listState(core::Container& services) { return services.get<SetlistListState>(); }
core::SelectedSetlistId& selectedSetlist(core::Container& services) { return services.get<core::SelectedSetlistId>(); }
const l10n::AppLocalizations& catalog(const Gtk::Widget& w) { return *widgets::catalogOf(w); }

void showNotice(Gtk::Widget& anchor, std::string text, std::chrono::milliseconds duration,
                std::optional<std::string> actionLabel = std::nullopt, std::function<void()> action = {}) {
  if (auto* layer = widgets::OverlayLayer::of(anchor))
    layer->showSnackBar({std::move(text), duration, std::move(actionLabel), std::move(action)});
}

using widgets::NoticeTarget;

std::string trimmed(const std::string& text) { return chordpro::trim(text); }

// A stored date in the locale's own short form.
// A stored date GLib cannot represent (outside years 1 to 9999) has no text.
std::string localDateText(const database::DateTime& date) {
  const auto local = Glib::DateTime::create_now_local(date.microsSinceEpoch() / 1'000'000);
  return local ? local.format("%x").raw() : std::string();
}

const std::vector<Gtk::TargetEntry>& songTargets() {
  static const std::vector<Gtk::TargetEntry> t{Gtk::TargetEntry(widgets::kSongDragTarget, Gtk::TARGET_SAME_APP)};
  return t;
}

// ---- the set-list file commands

namespace {

Glib::RefPtr<Gtk::FileFilter> setlistFileFilter(const l10n::AppLocalizations& texts) {
  auto filter = Gtk::FileFilter::create();
  filter->set_name(std::string(l10n::BandStartMessages(texts).setlistFilesFilter()));
  filter->add_pattern("*.qzvl");
  return filter;
}

Gtk::Window* windowOf(Gtk::Widget& widget) { return dynamic_cast<Gtk::Window*>(widget.get_toplevel()); }

}  // namespace

core::Task<void> importSetlistFile(core::Container& services, NoticeTarget notices, std::filesystem::path file);

// Sheets travel from and into the attachments store of the application-data folder.
SheetFiles programSheetFiles(core::Container& services) {
  return attachmentStoreSheetFiles(services.get<core::PathProvider>().applicationSupportDirectory(),
                                   cloud::sheetPdfFlattener());
}

void runExportCommand(core::Container& services, Gtk::Widget& from, std::string setlistId) {
  auto run = [](core::Container& services, NoticeTarget notices, Gtk::Window* parent,
                std::string id) -> core::Task<void> {
    auto& database = services.get<database::LibraryDatabase>();
    l10n::SharingMessages texts(*notices.texts);
    std::optional<SetlistExport> file;
    try {
      file = co_await exportSetlistBundle(database, id, programSheetFiles(services));
    } catch (const std::exception& e) {
      diagnostics::logAdvanced("setlist_bundle", "export_fail", {{"err", std::string(e.what())}});
      notices.show(widgets::friendlyErrorText(*notices.texts, std::current_exception()), 4000ms);
      co_return;
    }
    if (!file) co_return;
    auto chooser = Gtk::FileChooserNative::create(std::string(texts.setlistFileExportAction()), *parent,
                                                  Gtk::FILE_CHOOSER_ACTION_SAVE);
    chooser->set_current_name(file->fileName);
    chooser->set_do_overwrite_confirmation(true);
    chooser->add_filter(setlistFileFilter(*notices.texts));
    auto path = co_await widgets::runFileChooser(chooser);
    if (!path) co_return;
    // Written to a temporary name beside the target and renamed over it: no partial file is left.
    std::exception_ptr failure;
    try {
      co_await file->writeTo(*path);
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    if (failure) {
      diagnostics::logAdvanced("setlist_bundle", "export_fail", {{"err", core::errorText(failure)}});
      notices.show(widgets::friendlyErrorText(*notices.texts, failure), 4000ms);
      co_return;
    }
    diagnostics::logBasic("setlist_bundle", "export_ok", {{"songs", file->songs}});
    notices.show(std::string(texts.setlistFileExported()), 4000ms);
  };
  if (auto* window = windowOf(from))
    core::spawn(run(services, NoticeTarget(from), window, std::move(setlistId)), "export set list", "setlist_bundle");
}

void runImportCommand(core::Container& services, Gtk::Widget& from) {
  auto run = [](core::Container& services, NoticeTarget notices, Gtk::Window* parent) -> core::Task<void> {
    auto chooser = Gtk::FileChooserNative::create(
        std::string(l10n::BandStartMessages(*notices.texts).importSetlistFileAction()), *parent,
        Gtk::FILE_CHOOSER_ACTION_OPEN);
    chooser->add_filter(setlistFileFilter(*notices.texts));
    auto path = co_await widgets::runFileChooser(chooser);
    if (!path) co_return;
    co_await importSetlistFile(services, notices, std::filesystem::path(*path));
  };
  if (auto* window = windowOf(from))
    core::spawn(run(services, NoticeTarget(from), window), "import set list", "setlist_bundle");
}

core::Task<void> importSetlistFile(core::Container& services, NoticeTarget notices, std::filesystem::path file) {
  try {
    auto result = co_await importSetlistBundle(services.get<database::LibraryDatabase>(), std::move(file),
                                               controller(services).signedInUserId(), programSheetFiles(services));
    if (result.setlistId) selectedSetlist(services).set(*result.setlistId);
    notices.show(l10n::SharingMessages(*notices.texts)
                     .setlistFileImported(static_cast<std::int64_t>(result.songIds.size()),
                                          result.setlistTitle.value_or("")),
                 4000ms);
  } catch (const std::exception&) {
    notices.show(setlistFileImportErrorText(*notices.texts, std::current_exception()), 4000ms);
  }
}

}  // namespace

void runSetlistFileImport(core::Container& services, Gtk::Widget& from) { runImportCommand(services, from); }

std::string setlistErrorText(const Gtk::Widget& context, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const cloud::ReceiveOnlyLockedException&) {
    return std::string(l10n::AccountDevicesMessages(catalog(context)).receiveOnlyLockBand());
  } catch (const SetlistNotEditableByMeException&) {
    return std::string(l10n::ReachabilityMessages(catalog(context)).bandServiceSetlistReadOnly());
  } catch (...) {
  }
  return widgets::friendlyErrorText(catalog(context), error);
}

// --- SetlistErrorNotices -----------------------------------------------------------------------

SetlistErrorNotices::SetlistErrorNotices(core::Container& services, Gtk::Widget& anchor)
    : services_(services) {
  shown_ = controller(services_).state().errorCount;
  watch_ = controller(services_).watch([this, &anchor](const SetlistControllerState& s) {
    if (s.kind != SetlistControllerState::Kind::error || s.errorCount == shown_) return;
    shown_ = s.errorCount;
    showNotice(anchor, setlistErrorText(anchor, s.error), 4000ms);
  });
}

SetlistErrorNotices::~SetlistErrorNotices() { watch_.disconnect(); }

// --- SetlistListRow ----------------------------------------------------------------------------

SetlistListRow::SetlistListRow(core::Container& services, const Setlist& setlist, std::optional<std::string> bandName)
    : services_(services), setlist_(setlist),
      line_(Gtk::ORIENTATION_HORIZONTAL, 4),
      texts_(Gtk::ORIENTATION_VERTICAL, 1),
      actions_(Gtk::ORIENTATION_HORIZONTAL, 0) {
  const bool deleted = setlist_.deletedAt.has_value();
  const bool archived = setlist_.archivedAt.has_value();
  title_.set_text(setlist_.title);
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  std::string subtitle;
  if (setlist_.eventDate) {
    subtitle = localDateText(*setlist_.eventDate);
  } else if (setlist_.description) {
    subtitle = *setlist_.description;
  }
  // A band's set list names its band (when the band is known).
  if (bandName) subtitle += (subtitle.empty() ? "" : " \u2022 ") + *bandName;
  subtitle_.set_text(subtitle);
  subtitle_.set_xalign(0);
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.get_style_context()->add_class("qzv-muted");
  subtitle_.set_no_show_all(true);
  subtitle_.set_visible(!subtitle.empty());
  widgets::setAccessible(renameField_, std::string(l10n::SongDetailsMessages(catalog(*this)).renameSetlist()));
  // The field takes the title's room, never more: an entry asks for about 150 px by default, which
  // with the row's actions made the row wider than the sidebar.
  renameField_.set_width_chars(1);
  renameField_.set_hexpand(true);
  stack_.add(title_, "title");
  stack_.add(renameField_, "rename");
  texts_.pack_start(stack_, Gtk::PACK_SHRINK);
  texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  line_.pack_start(texts_, true, true);
  line_.pack_start(actions_, Gtk::PACK_SHRINK);
  line_.set_margin_start(8);
  line_.set_margin_end(4);
  line_.set_margin_top(4);
  line_.set_margin_bottom(4);
  frame_.add(line_);
  add(frame_);

  l10n::MappingMessages mapping(catalog(*this));
  l10n::SongAppearanceMessages appearance(catalog(*this));
  // A deleted band set list offers its restore only to the band's owners and admins.
  const bool bandSetlist = setlist_.bandId && !setlist_.bandId->empty();
  const std::string id = setlist_.id;
  const std::string title = setlist_.title;
  if (deleted && bandSetlist) {
    lifetime_.spawn(
        [](core::Container& services, SetlistListRow* self) -> core::Task<void> {
          if (!co_await controller(services).canEditSetlist(self->setlist_.id)) co_return;
          self->addRestoreAction();
          self->buttons_.at("restore")->show();
        }(services_, this),
        "set-list restore check", "setlist");
  } else if (deleted) {
    addRestoreAction();
  }
  if (!deleted) {
    addAction("rename", "document-edit-symbolic",
              std::string(l10n::SongDetailsMessages(catalog(*this)).renameSetlist()), false,
              [this, id] { listState(services_).renamingSetlistId.set(id); });
    addAction("export", "document-save-as-symbolic", std::string(mapping.setlistActionExport()), false,
              [this, id] { runExportCommand(services_, *this, id); });
    if (auto& sharing = services_.get<core::Seams>().get<SetlistSharing>(); sharing.offersSharing())
      addAction("share", "emblem-shared-symbolic", std::string(l10n::SharingMessages(catalog(*this)).shareSetlistAction()),
                false, [this, id] { services_.get<core::Seams>().get<SetlistSharing>().shareSetlist(id); });
    addAction("duplicate", "edit-copy-symbolic", std::string(appearance.duplicateSetlist()), false, [this, id, title] {
      lifetime_.spawn(
          [](core::Container& services, NoticeTarget notices, std::string id, std::string title) -> core::Task<void> {
            auto copy = co_await controller(services).duplicateSetlist(id);
            if (!copy) co_return;
            selectedSetlist(services).set(*copy);
            notices.show(l10n::SongAppearanceMessages(*notices.texts).setlistDuplicated(title), 2000ms);
          }(services_, NoticeTarget(*this), id, title),
          "duplicate set list", "setlist");
    });
    if (listState(services_).editMode.state()) {
      if (archived) {
        addAction("unarchive", "document-open-symbolic", std::string(appearance.unarchiveSetlist()), false,
                  [this, id] { lifetime_.spawn(controller(services_).unarchiveSetlist(id), "unarchive set list", "setlist"); });
      } else {
        addAction("archive", "document-save-symbolic", std::string(appearance.archiveSetlist()), false,
                  [this, id, title] {
                    lifetime_.spawn(
                        [](core::Container& services, NoticeTarget notices, std::string id, std::string title) -> core::Task<void> {
                          if (!co_await controller(services).archiveSetlist(id)) co_return;
                          notices.hide();
                          notices.show(l10n::SongAppearanceMessages(*notices.texts).setlistArchived(title),
                                     10000ms, std::string(l10n::CommonMessages(*notices.texts).undoAction()),
                                     [&services, id] { core::spawn(controller(services).unarchiveSetlist(id), "undo archive", "setlist"); });
                        }(services_, NoticeTarget(*this), id, title),
                        "archive set list", "setlist");
                  });
      }
      addAction("delete", "user-trash-symbolic", std::string(mapping.setlistActionDelete()), true, [this, id, title] {
        lifetime_.spawn(
            [](core::Container& services, NoticeTarget notices, std::string id, std::string title) -> core::Task<void> {
              if (!co_await controller(services).softDeleteSetlist(id)) co_return;
              notices.hide();
              notices.show(l10n::SongAppearanceMessages(*notices.texts).setlistDeleted(title), 10000ms,
                         std::string(l10n::CommonMessages(*notices.texts).undoAction()), [&services, id] {
                           auto undo = [](core::Container& services, std::string id) -> core::Task<void> {
                             if (co_await controller(services).restoreSetlist(id)) selectedSetlist(services).set(id);
                           };
                           core::spawn(undo(services, id), "undo set-list delete", "setlist");
                         });
            }(services_, NoticeTarget(*this), id, title),
            "delete set list", "setlist");
      });
    }
  }

  // Rename in place: submit, focus moving elsewhere in the window and Escape end it. The window
  // losing the focus to another one (the user looks something up) leaves the field open.
  renameField_.signal_activate().connect([this] { commitSetlistRename(); });
  renameField_.signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        auto* window = dynamic_cast<Gtk::Window*>(renameField_.get_toplevel());
        if (!window || window->has_toplevel_focus()) commitSetlistRename();
        return false;
      },
      false);
  // A row made while its set list is being renamed (a new set list) is in no window yet when it
  // opens the field, so the focus could not go there: the field takes the keyboard once it is on
  // screen, as a field that shows a caret must.
  // The name it opens with is selected, so that the first key typed replaces it, unless the user
  // placed the caret with the pointer first.
  renameField_.signal_map().connect([this] {
    if (!renaming() || committed_) return;
    if (!renameField_.has_focus()) renameField_.grab_focus();
    if (replaceNameOnType_) renameField_.select_region(0, -1);
  });
  renameField_.signal_button_press_event().connect(
      [this](GdkEventButton*) {
        replaceNameOnType_ = false;
        return false;
      },
      false);
  renameField_.signal_key_press_event().connect(
      [this](GdkEventKey*) {
        if (replaceNameOnType_) {
          replaceNameOnType_ = false;
          int start = 0, end = 0;
          if (!renameField_.get_selection_bounds(start, end) && renameField_.get_text() == setlist_.title)
            renameField_.select_region(0, -1);
        }
        return false;
      },
      false);
  watches_.push_back(listState(services_).renamingSetlistId.watch([this](const auto&) { showState(); }));
  watches_.push_back(selectedSetlist(services_).watch([this](const auto&) { showState(); }));

  // Tap selects; a double tap renames (not for archived or deleted set lists).
  widgets::connectRowPointer(frame_, {.blocked = [this, deleted] { return deleted || renaming(); },
                                      .select = [this] { selectedSetlist(services_).set(setlist_.id); },
                                      .rename = archived ? std::function<void()>()
                                                         : [this] { listState(services_).renamingSetlistId.set(setlist_.id); },
                                      .hover =
                                          [this](bool hovered) {
                                            hovered_ = hovered;
                                            showState();
                                          }});

  // Songs dropped on the row are appended and the set list selected.
  if (!archived && !deleted) {
    drag_dest_set(songTargets(), Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_COPY);
    signal_drag_motion().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, int, int, guint) {
          get_style_context()->add_class("qzv-drop-target");
          return false;
        },
        false);
    signal_drag_leave().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, guint) { get_style_context()->remove_class("qzv-drop-target"); });
    signal_drag_data_received().connect([this](const Glib::RefPtr<Gdk::DragContext>& context, int, int,
                                               const Gtk::SelectionData& data, guint, guint time) {
      get_style_context()->remove_class("qzv-drop-target");
      auto songs = acceptSongs(data.get_data_as_string());
      context->drag_finish(songs.has_value(), false, time);
      if (!songs) return;
      lifetime_.spawn(
          [](core::Container& services, std::string id, std::vector<std::string> songs) -> core::Task<void> {
            co_await controller(services).addSongs(id, std::move(songs));
            selectedSetlist(services).set(id);
          }(services_, setlist_.id, std::move(*songs)),
          "add dropped songs", "setlist");
    });
  }
  show_all_children();
  actions_.set_no_show_all(true);  // shown by showState
  showState();
}

void SetlistListRow::addRestoreAction() {
  l10n::MappingMessages mapping(catalog(*this));
  const std::string id = setlist_.id;
  const std::string title = setlist_.title;
  addAction("restore", "edit-undo-symbolic", std::string(mapping.setlistActionRestore()), false, [this, id, title] {
    lifetime_.spawn(
        [](core::Container& services, NoticeTarget notices, std::string id, std::string title) -> core::Task<void> {
          if (!co_await controller(services).restoreSetlist(id)) co_return;
          notices.hide();
          notices.show(l10n::SongAppearanceMessages(*notices.texts).setlistRestored(title), 10000ms,
                     std::string(l10n::CommonMessages(*notices.texts).undoAction()),
                     [&services, id] { core::spawn(controller(services).softDeleteSetlist(id), "undo set-list restore", "setlist"); });
        }(services_, NoticeTarget(*this), id, title),
        "restore set list", "setlist");
  });
  actions_.reorder_child(*buttons_.at("restore"), 0);
}

SetlistListRow::~SetlistListRow() {
}

void SetlistListRow::addAction(const std::string& name, const std::string& icon, const std::string& label,
                               bool destructive, std::function<void()> run) {
  auto* button = widgets::rowIconButton(icon, label, {.destructive = destructive});
  button->signal_clicked().connect(std::move(run));
  actions_.pack_start(*button, Gtk::PACK_SHRINK);
  buttons_[name] = button;
}

Gtk::Button& SetlistListRow::actionButton(const std::string& name) { return *buttons_.at(name); }

std::optional<std::vector<std::string>> SetlistListRow::acceptSongs(const std::string& payload) const {
  if (setlist_.archivedAt || setlist_.deletedAt) return std::nullopt;
  auto data = widgets::decodeSongDragData(payload);
  if (!data || data->songIds.empty()) return std::nullopt;
  return data->songIds;
}

void SetlistListRow::showState() {
  const bool renaming = listState(services_).renamingSetlistId.state() == setlist_.id;
  const bool wasRenaming = this->renaming();
  if (renaming && !wasRenaming) {
    committed_ = false;
    replaceNameOnType_ = true;
    renameField_.set_text(setlist_.title);
    stack_.set_visible_child("rename");
    renameField_.grab_focus();
    renameField_.select_region(0, -1);
  } else if (!renaming && wasRenaming) {
    stack_.set_visible_child("title");
  }
  const bool selected = selectedSetlist(services_).state() == setlist_.id;
  if (selected) {
    get_style_context()->add_class("qzv-selected");
  } else {
    get_style_context()->remove_class("qzv-selected");
  }
  // The actions take room only while the pointer is over the row: otherwise (and while renaming)
  // the name and its rename field have the row's width to themselves.
  actions_.set_visible(hovered_ && !renaming);
  widgets::setAccessible(*this, setlist_.title, ATK_ROLE_LIST_ITEM, selected ? "selected" : "");
}

void SetlistListRow::commitSetlistRename() {
  if (!renaming() || committed_ || detached_) return;
  committed_ = true;
  const std::string title = trimmed(renameField_.get_text());
  const std::string id = setlist_.id;
  const bool changed = !title.empty() && title != setlist_.title;
  auto finish = [](core::Container& services, std::string id, std::string title, bool changed) -> core::Task<void> {
    if (changed) co_await controller(services).renameSetlist(id, title);
    if (listState(services).renamingSetlistId.state() == id) listState(services).renamingSetlistId.set(std::nullopt);
  };
  core::spawn(finish(services_, id, title, changed), "rename set list", "setlist");
}

// --- SetlistListPanel --------------------------------------------------------------------------

SetlistListPanel::SetlistListPanel(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      services_(services),
      toolbar_(3, 4),
      sort_(
          [this](int value) {
            // The shown field again changes nothing; another takes its remembered direction.
            auto& holder = services_.get<settings::SetlistSortHolder>();
            const auto field = static_cast<settings::SetlistSortField>(value);
            if (field == holder.state().field) return;
            holder.selectSetlistSortField(field);
            const auto& s = holder.state();
            core::spawn(settings::saveSetlistListSort(s.field, s.ascending), "store the set-list sort", "setlist");
          },
          [this] {
            auto& holder = services_.get<settings::SetlistSortHolder>();
            holder.setAscending(!holder.state().ascending);
            const auto& s = holder.state();
            core::spawn(settings::saveSetlistListSort(s.field, s.ascending), "store the set-list sort", "setlist");
          }) {
  auto& sortHolder = services_.get<settings::SetlistSortHolder>();

  // The edit switch: an edit icon, an open lock while the rows show their actions; never shown
  // pressed.
  editSwitch_.set_image(editIcon_);
  editSwitch_.set_relief(Gtk::RELIEF_NONE);
  editSwitch_.signal_clicked().connect([this] { listState(services_).editMode.set(!listState(services_).editMode.state()); });
  auto showEditSwitch = [this] {
    const bool editing = listState(services_).editMode.state();
    editIcon_.set_from_icon_name(editing ? "changes-allow-symbolic" : "document-edit-symbolic", Gtk::ICON_SIZE_BUTTON);
    l10n::LibraryActionsMessages actions(catalog(*this));
    const std::string name(editing ? actions.hideRowActionsTooltip() : actions.showRowActionsTooltip());
    editSwitch_.set_tooltip_text(name);
    widgets::setAccessible(editSwitch_, name);
  };
  showEditSwitch();
  watches_.push_back(listState(services_).editMode.watch([showEditSwitch](const bool&) { showEditSwitch(); }));
  auto* add = Gtk::make_managed<Gtk::Image>();
  add->set_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
  newButton_.add(*add);
  newButton_.set_relief(Gtk::RELIEF_NONE);
  newButton_.signal_clicked().connect([this] { createSetlist(); });
  toolbar_.packStart(sort_);
  newButton_.set_margin_start(4);
  newButton_.set_margin_end(4);
  toolbar_.packEnd(newButton_);
  toolbar_.packEnd(editSwitch_);
  auto* rule = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL);
  rule->set_margin_start(3);
  rule->set_margin_end(3);
  // The row places a child at its natural height, which for a separator is one pixel: a dot.
  rule->set_size_request(-1, 18);
  toolbar_.packEnd(*rule);
  pack_start(toolbar_, Gtk::PACK_SHRINK);

  list_.set_selection_mode(Gtk::SELECTION_NONE);
  scroll_.add(list_);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  empty_.get_style_context()->add_class("qzv-muted");
  empty_.set_line_wrap(true);
  empty_.set_justify(Gtk::JUSTIFY_CENTER);
  error_.set_line_wrap(true);
  error_.set_justify(Gtk::JUSTIFY_CENTER);
  error_.override_color(Gdk::RGBA("#FF3B30"));
  body_.add(scroll_, "list");
  body_.add(empty_, "empty");
  body_.add(loading_, "loading");
  body_.add(error_, "error");
  pack_start(body_, true, true);

  auto& state = listState(services_);
  watches_.push_back(sortHolder.watch([this](const auto&) {
    showSort();
    rebuild();
  }));
  watches_.push_back(state.showDeleted.watch([this](const auto&) { watchSource(); }));
  for (auto* n : {&state.showArchived, &state.editMode})
    watches_.push_back(n->watch([this](const auto&) { rebuild(); }));
  watches_.push_back(state.searchText.watch([this](const auto&) { rebuild(); }));
  watches_.push_back(state.bandFilter.watch([this](const auto&) { rebuild(); }));
  bands_ = BandSetlistData(services_.get<database::LibraryDatabase>()).watchBands();
  watches_.push_back(bands_->notifier().watch([this](const auto&) { rebuild(); }));
  const auto relabel = [this, showEditSwitch] {
    const std::string newName(l10n::ControlRowsMessages(catalog(*this)).newSetlistAction());
    newButton_.set_tooltip_text(newName);
    widgets::setAccessible(newButton_, newName);
    widgets::setAccessible(list_, std::string(l10n::MappingMessages(catalog(*this)).listLabelSetlists()), ATK_ROLE_LIST);
    empty_.set_text(std::string(l10n::SongDetailsMessages(catalog(*this)).noSetlists()));
    showEditSwitch();
    showSort();
  };
  relabel();
  widgets::followLanguage(*this, [this, relabel] {
    relabel();
    rebuild();
  });
  show_all_children();
  watchSource();
}

void SetlistListPanel::showSort() {
  const auto& c = catalog(*this);
  const auto& s = services_.get<settings::SetlistSortHolder>().state();
  sort_.show({{std::string(l10n::FormatPanelMessages(c).sortTitleLabel()), settings::SetlistSortField::title},
              {std::string(l10n::ExportTrashMessages(c).sortFieldEventDate()), settings::SetlistSortField::eventDate},
              {std::string(l10n::FormatPanelMessages(c).sortModifiedLabel()), settings::SetlistSortField::lastModified}},
             s.field, s.ascending);
}

std::optional<std::string> SetlistListPanel::errorText() const {
  if (body_.get_visible_child_name() != "error") return std::nullopt;
  return error_.get_text().raw();
}

SetlistListPanel::~SetlistListPanel() {
  sourceWatch_.disconnect();
  sourceFailureWatch_.disconnect();
  for (auto* row : rows()) row->detach();
  widgets::deleteChildren(list_);
}

void SetlistListPanel::watchSource() {
  sourceWatch_.disconnect();
  SetlistsDao dao(services_.get<database::LibraryDatabase>());
  source_ = listState(services_).showDeleted.state() ? dao.watchTrashedSetlists() : dao.watchSetlists();
  sourceWatch_ = source_->notifier().watch([this](const auto&) { rebuild(); });
  sourceFailureWatch_.disconnect();
  sourceFailureWatch_ = source_->failure().watch([this](const auto&) { rebuild(); });
  rebuild();
}

std::vector<SetlistListRow*> SetlistListPanel::rows() const {
  std::vector<SetlistListRow*> out;
  for (auto* child : const_cast<Gtk::ListBox&>(list_).get_children())
    if (auto* row = dynamic_cast<SetlistListRow*>(child)) out.push_back(row);
  return out;
}

void SetlistListPanel::rebuild() {
  for (auto* row : rows()) row->detach();
  widgets::deleteChildren(list_);
  auto rows = source_ ? source_->current() : nullptr;
  if (const auto failure = source_ ? source_->failure().state() : nullptr) {
    // A failed read of the set lists shows its error, not the rows of an earlier read.
    loading_.stop();
    error_.set_text(setlistErrorText(*this, failure));
    body_.set_visible_child("error");
    return;
  }
  if (!rows) {
    body_.set_visible_child("loading");
    loading_.start();
    return;
  }
  loading_.stop();
  const auto& state = listState(services_);
  SetlistListView view;
  view.showDeleted = state.showDeleted.state();
  view.showArchived = state.showArchived.state();
  view.search = state.searchText.state();
  view.bandFilter = state.bandFilter.state();
  view.sort = services_.get<settings::SetlistSortHolder>().state();
  const auto shown = filteredSetlists(*rows, view);
  const auto bands = bands_ ? bands_->current() : nullptr;
  const auto names = bands ? bandNamesById(*bands) : std::map<std::string, std::string>{};
  for (const auto& s : shown) {
    std::optional<std::string> bandName;
    if (s.bandId)
      if (auto it = names.find(*s.bandId); it != names.end()) bandName = it->second;
    auto* row = new SetlistListRow(services_, s, bandName);
    list_.append(*row);
    row->show();
  }
  body_.set_visible_child(shown.empty() ? "empty" : "list");
}

void SetlistListPanel::createSetlist() {
  auto run = [](core::Container& services, SetlistListPanel* self, std::string title) -> core::Task<void> {
    services.get<settings::MainTabHolder>().selectTab(settings::TabType::setlists);
    auto& state = listState(services);
    state.searchText.set(std::string());
    state.showArchived.set(false);
    state.showDeleted.set(false);
    auto id = co_await controller(services).createSetlistRow(title);
    if (!id) co_return;
    selectedSetlist(services).set(*id);
    state.renamingSetlistId.set(*id);
  };
  lifetime_.spawn(run(services_, this, std::string(l10n::SetlistPanelMessages(catalog(*this)).newSetlistDefaultTitle())),
                  "create set list", "setlist");
}

// --- SetlistEntryRow ---------------------------------------------------------------------------

SetlistEntryRow::SetlistEntryRow(core::Container& services,
                                 std::string setlistId, ResolvedSetlistEntry entry, int index, int count,
                                 bool editable, EntryRowContext context)
    : services_(services), setlistId_(std::move(setlistId)),
      entry_(std::move(entry)),
      context_(context),
      index_(index),
      count_(count),
      editable_(editable),
      column_(Gtk::ORIENTATION_VERTICAL, 2),
      line_(Gtk::ORIENTATION_HORIZONTAL, 6),
      texts_(Gtk::ORIENTATION_VERTICAL, 1),
      actions_(Gtk::ORIENTATION_HORIZONTAL, 0),
      details_(Gtk::ORIENTATION_HORIZONTAL, 6) {
  l10n::SetlistPanelMessages panel(catalog(*this));
  l10n::PrintToolbarMessages toolbar(catalog(*this));

  // The drag handle: the row's entry is dragged by it.
  handleIcon_.set_from_icon_name("list-drag-handle-symbolic", Gtk::ICON_SIZE_BUTTON);
  handle_.add(handleIcon_);
  widgets::setAccessible(handle_, std::string(panel.setlistEntryDragHandle()));
  if (editable_) line_.pack_start(handle_, Gtk::PACK_SHRINK);

  // "N." in a column wide enough for the list's longest number.
  number_.set_text(std::to_string(index_ + 1) + ".");
  number_.set_width_chars(std::max(2, static_cast<int>(std::to_string(std::max(count_, 1)).size()) + 1));
  number_.set_xalign(1);
  line_.pack_start(number_, Gtk::PACK_SHRINK);

  const auto& song = entry_.song;
  const auto& trashed = entry_.trashedSong;
  // The workflow-status badge of a song the library holds; a tap moves it on.
  if (song && context_.statusShown && context_.pendingMarks &&
      (!context_.localSongIds || context_.localSongIds->count(song->id))) {
    const auto pending = context_.pendingMarks->state().find(song->id);
    const auto status = pending != context_.pendingMarks->state().end() ? pending->second
                                                                         : database::workflowStatusOf(song->workflowStatus);
    auto* badge = Gtk::make_managed<Gtk::Button>();
    badge->add(*Gtk::make_managed<library::ui::WorkflowStatusBadge>(status, nullptr, 12));
    badge->set_relief(Gtk::RELIEF_NONE);
    const std::string badgeName(l10n::DmxSettingsMessages(catalog(*this)).workflowStatusTitle());
    badge->set_tooltip_text(badgeName);
    widgets::setAccessible(*badge, badgeName, ATK_ROLE_PUSH_BUTTON);
    badge->signal_clicked().connect([this, status] {
      if (context_.cycleMark) context_.cycleMark(entry_.song->id, status);
    });
    line_.pack_start(*badge, Gtk::PACK_SHRINK);
  }
  if (song) {
    title_.set_text(song->title);
  } else if (trashed) {
    title_.set_text(panel.songInTrash(trashed->title));
    title_.get_style_context()->add_class("qzv-muted");
  } else if (context_.bandSongsRecovering) {
    title_.set_text(std::string(panel.syncingBandSong()));
  } else {
    title_.set_text(std::string(panel.songNoLongerAvailable()));
    title_.get_style_context()->add_class("error");
  }
  std::vector<std::string> parts;
  if (song) {
    if (!chordpro::isBlank(song->artist)) parts.push_back(song->artist);
    std::optional<std::string> key = library::songDisplayKey(*song);
    if (key && !key->empty()) {
      int steps = static_cast<int>(song->transposeSteps);
      if (entry_.entry.keyOverride && !entry_.entry.keyOverride->empty())
        steps = entry_.entry.transposeSteps ? static_cast<int>(*entry_.entry.transposeSteps) : steps;
      std::string moved = chordpro::transposeChordText(*key, steps, *key);
      parts.push_back(moved.empty() ? *key : moved);
    } else if (entry_.entry.keyOverride && !entry_.entry.keyOverride->empty()) {
      parts.push_back(*entry_.entry.keyOverride);
    }
    if (song->tempo) parts.push_back(std::to_string(*song->tempo) + " bpm");
    if (context_.bandName) parts.push_back(*context_.bandName);
  } else if (trashed && !chordpro::isBlank(trashed->artist)) {
    parts.push_back(trashed->artist);
  } else if (!trashed && context_.bandId && !context_.bandSongsRecovering) {
    // A band song this device does not hold: why.
    parts.push_back(std::string(context_.bandKeyMissing ? panel.bandKeyNotYetArrived() : panel.bandSongNotSyncedYet()));
  }
  std::string subtitle;
  for (const auto& p : parts) subtitle += (subtitle.empty() ? "" : " \u2022 ") + p;
  subtitle_.set_text(subtitle);
  subtitle_.get_style_context()->add_class("qzv-muted");
  subtitle_.set_no_show_all(true);
  subtitle_.set_visible(!subtitle.empty());
  for (auto* l : {&title_, &subtitle_}) {
    l->set_xalign(0);
    l->set_ellipsize(Pango::ELLIPSIZE_END);
  }
  texts_.pack_start(title_, Gtk::PACK_SHRINK);
  texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  line_.pack_start(texts_, true, true);

  // A band's set list this user cannot change shows a lock.
  if (context_.bandSetlist && !editable_) {
    auto* lock = Gtk::make_managed<Gtk::Image>();
    lock->set_from_icon_name("changes-prevent-symbolic", Gtk::ICON_SIZE_MENU);
    lock->set_pixel_size(14);
    lock->set_tooltip_text(std::string(l10n::ReachabilityMessages(catalog(*this)).bandServiceSetlistReadOnly()));
    line_.pack_start(*lock, Gtk::PACK_SHRINK);
  }

  const std::string entryId = entry_.entry.id;
  const std::string setlist = setlistId_;
  if (editable_) {
    addAction("moveUp", "go-up-symbolic", std::string(toolbar.setlistMoveSongEarlierTooltip()), index_ > 0, false,
              [this, setlist] { lifetime_.spawn(controller(services_).moveEntry(index_ - 1, index_, setlist)); });
    addAction("moveDown", "go-down-symbolic", std::string(toolbar.setlistMoveSongLaterTooltip()), index_ < count_ - 1,
              false, [this, setlist] { lifetime_.spawn(controller(services_).moveEntry(index_ + 1, index_, setlist)); });
  }
  if (trashed && editable_) {
    const std::string trashedId = trashed->id;
    addAction("restoreSong", "edit-undo-symbolic",
              std::string(l10n::PrintHintsMessages(catalog(*this)).restoreSongToLibraryHint()), true, false,
              [this, trashedId] {
                core::spawn(services_.get<library::SongActionsController>().restoreDeletedSong(trashedId),
                            "restore the entry's song", "setlist");
              });
  }
  const bool missingBandSong = !song && !trashed && context_.bandId.has_value();
  if (missingBandSong)
    addAction("refreshBandSong", "view-refresh-symbolic", std::string(panel.setlistEntryRefreshBandSong()), true, false,
              [this] {
                if (context_.refreshBandSong) context_.refreshBandSong();
              });
  if (song)
    addAction("editSong", "document-edit-symbolic", std::string(panel.setlistEntryEditSong()), true, false,
              [this] { editSong(); });
  addAction("toggleDetails", "document-properties-symbolic", std::string(panel.setlistEntryDetails()), true, false,
            [this] {
              const bool open = !details_.get_visible();
              details_.set_visible(open);
              if (context_.expanded) {
                if (open) {
                  context_.expanded->insert(entry_.entry.id);
                } else {
                  context_.expanded->erase(entry_.entry.id);
                }
              }
            });
  if (editable_)
    addAction("remove", "window-close-symbolic", std::string(toolbar.setlistRemoveSongTooltip()), true, true,
              [this, entryId] { core::spawn(controller(services_).removeEntry(entryId), "remove set-list entry", "setlist"); });
  // Narrower than 340 the same actions are one menu.
  SetlistEntryMenuState menuState;
  menuState.canReorder = editable_;
  menuState.canMoveUp = index_ > 0;
  menuState.canMoveDown = index_ < count_ - 1;
  menuState.canEdit = song.has_value();
  menuState.canRestore = trashed.has_value() && editable_;
  menuState.canRefreshBandSong = missingBandSong;
  menuState.detailsExpanded = context_.expanded && context_.expanded->count(entryId);
  more_ = std::make_unique<SetlistEntryActionsMenu>(menuState, [this](SetlistEntryMenuAction a) {
    static const std::map<SetlistEntryMenuAction, const char*> names = {
        {SetlistEntryMenuAction::refreshBandSong, "refreshBandSong"},
        {SetlistEntryMenuAction::restoreSong, "restoreSong"},
        {SetlistEntryMenuAction::moveUp, "moveUp"},
        {SetlistEntryMenuAction::moveDown, "moveDown"},
        {SetlistEntryMenuAction::editSong, "editSong"},
        {SetlistEntryMenuAction::toggleDetails, "toggleDetails"},
        {SetlistEntryMenuAction::remove, "remove"}};
    if (auto it = names.find(a); it != names.end())
      if (auto run = runs_.find(it->second); run != runs_.end()) run->second();
  });
  actionStack_.add(actions_, "inline");
  actionStack_.add(*more_, "menu");
  line_.pack_start(actionStack_, Gtk::PACK_SHRINK);
  column_.pack_start(line_, Gtk::PACK_SHRINK);

  // Details: the entry's transposition and its notes.
  const int steps = entry_.entry.transposeSteps ? static_cast<int>(*entry_.entry.transposeSteps)
                                                : (song ? static_cast<int>(song->transposeSteps) : 0);
  const bool canTranspose = editable_ && (song || (entry_.entry.keyOverride && !entry_.entry.keyOverride->empty()));
  stepper_ = std::make_unique<SetlistEntryTransposeStepper>(
      std::string(l10n::BandSongViewMessages(catalog(*this)).transposeAction()), steps, canTranspose,
      [this, entryId](int to) {
        // The list outlives this row, which the write rebuilds.
        core::spawn(controller(services_).setEntryTranspose(entryId, to), "transpose set-list entry", "setlist");
      });
  details_.pack_start(*stepper_, Gtk::PACK_SHRINK);
  notes_.set_text(entry_.entry.notes.value_or(""));
  notes_.set_placeholder_text(std::string(panel.setlistNotes()));
  notes_.set_sensitive(editable_);
  widgets::setAccessible(notes_, std::string(panel.setlistNotes()));
  notes_.signal_activate().connect([this] { saveNotes(); });
  notes_.signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        saveNotes();
        return false;
      },
      false);
  details_.pack_start(notes_, true, true);
  // The lighting cue, while the lighting feature is on.
  if (services_.get<settings::PersistedFlags>().flag(settings::flagkeys::kDmxEnabled).value()) {
    auto& cues = services_.get<core::Seams>().get<SetlistEntryCues>();
    const std::string cueName(l10n::DmxSettingsMessages(catalog(*this)).dmxCueLabel());
    auto* cue = Gtk::make_managed<Gtk::Button>(cues.cueLabel(*this, entry_.entry.dmxCueRef));
    cue->set_tooltip_text(std::string(l10n::DmxSettingsMessages(catalog(*this)).dmxCueBindHint()));
    widgets::setAccessible(*cue, cueName + ": " + cue->get_label());
    cue->set_sensitive(editable_);
    cue->signal_clicked().connect([this, entryId, &cues] {
      auto pickCue = [](core::Container& services, SetlistEntryRow* row, std::string id, SetlistEntryCues* cues) -> core::Task<void> {
        const auto pick = co_await cues->pickCue(*row, row->entry_.entry.dmxCueRef);
        if (!pick) co_return;
        co_await controller(services).writeEntryCue(id, *pick);
      };
      lifetime_.spawn(pickCue(services_, this, entryId, &cues), "pick the entry's cue", "setlist");
    });
    details_.pack_start(*cue, Gtk::PACK_SHRINK);
  }
  details_.set_margin_start(32);
  details_.set_no_show_all(true);
  if (context_.expanded && context_.expanded->count(entryId)) details_.set_visible(true);
  column_.pack_start(details_, Gtk::PACK_SHRINK);
  // The entry's sticky notes: their count, an add button and a dot per note.
  if (services_.get<settings::PersistedFlags>().flag(settings::flagkeys::kStickyNotesEnabled).value()) {
    auto* notes = services_.get<core::Seams>().get<SetlistStickyNotes>().makeEntryStrip(services_, setlistId_, entryId);
    notes->set_margin_start(32);
    column_.pack_start(*notes, Gtk::PACK_SHRINK);
  }
  column_.set_margin_start(4);
  column_.set_margin_end(4);
  column_.set_margin_top(2);
  column_.set_margin_bottom(2);
  add(column_);

  const bool active = services_.get<core::ActiveSetlistEntryId>().state() == entryId;
  if (active) get_style_context()->add_class("qzv-active-entry");
  widgets::setAccessible(*this, title_.get_text(), ATK_ROLE_LIST_ITEM, active ? "selected" : "");

  // Drags: the handle drags this entry; the row takes songs (inserted here) and entries (moved here).
  if (editable_) {
    handle_.drag_source_set({Gtk::TargetEntry(widgets::kSetlistEntryDragTarget, Gtk::TARGET_SAME_APP)},
                            Gdk::BUTTON1_MASK, Gdk::ACTION_MOVE);
    handle_.signal_drag_begin().connect([this](const Glib::RefPtr<Gdk::DragContext>&) { dropped_ = false; });
    handle_.signal_drag_data_get().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
          const std::string payload = widgets::encodeDragData(
              widgets::SetlistEntryDragData{entry_.entry.id, setlistId_, entry_.entry.position, index_});
          data.set(data.get_target(), 8, reinterpret_cast<const guint8*>(payload.data()),
                   static_cast<int>(payload.size()));
        });
    handle_.signal_drag_failed().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, Gtk::DragResult result) {
          if (result == Gtk::DRAG_RESULT_NO_TARGET) removeByDragOut();
          return false;
        },
        false);
    drag_dest_set({Gtk::TargetEntry(widgets::kSongDragTarget, Gtk::TARGET_SAME_APP),
                   Gtk::TargetEntry(widgets::kSetlistEntryDragTarget, Gtk::TARGET_SAME_APP)},
                  Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_COPY | Gdk::ACTION_MOVE);
    signal_drag_data_received().connect([this](const Glib::RefPtr<Gdk::DragContext>& context, int, int,
                                               const Gtk::SelectionData& data, guint, guint time) {
      dropHover_ = false;
      queue_draw();
      const std::string payload = data.get_data_as_string();
      const bool taken = data.get_target() == widgets::kSongDragTarget ? dropSongs(payload) : dropEntry(payload);
      context->drag_finish(taken, false, time);
    });
    // While a drag passes over the row: a line along its top, and the list scrolls near its edges.
    signal_drag_motion().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, int x, int y, guint) {
          if (!dropHover_) dropHover_ = true, queue_draw();
          if (context_.listDragHover) context_.listDragHover(true);
          for (Gtk::Widget* w = get_parent(); w; w = w->get_parent()) {
            auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(w);
            if (!scroll) continue;
            int sx = 0, sy = 0;
            if (!translate_coordinates(*scroll, x, y, sx, sy)) break;
            auto adjustment = scroll->get_vadjustment();
            const int edge = 40, height = scroll->get_allocated_height();
            if (sy < edge) adjustment->set_value(adjustment->get_value() - 20);
            if (sy > height - edge) adjustment->set_value(adjustment->get_value() + 20);
            break;
          }
          return false;
        },
        false);
    signal_drag_leave().connect([this](const Glib::RefPtr<Gdk::DragContext>&, guint) {
      dropHover_ = false;
      queue_draw();
      if (context_.listDragHover) context_.listDragHover(false);
    });
  }
  show_all_children();
}

SetlistEntryRow::~SetlistEntryRow() = default;

void SetlistEntryRow::addAction(const std::string& name, const std::string& icon, const std::string& tooltip,
                                bool enabled, bool destructive, std::function<void()> run) {
  auto* button = widgets::rowIconButton(icon, tooltip, {.destructive = destructive});
  button->set_sensitive(enabled);
  button->signal_clicked().connect(run);
  actions_.pack_start(*button, Gtk::PACK_SHRINK);
  buttons_[name] = button;
  runs_[name] = std::move(run);
}

bool SetlistEntryRow::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const bool handled = Gtk::ListBoxRow::on_draw(cr);
  if (dropHover_) {
    const core::Argb primary = widgets::themePrimaryColor(widgets::themeOf(*this));
    cr->set_source_rgba(core::redOf(primary) / 255.0, core::greenOf(primary) / 255.0, core::blueOf(primary) / 255.0, 1);
    cr->rectangle(0, 0, get_allocated_width(), 2);
    cr->fill();
  }
  return handled;
}

void SetlistEntryRow::on_size_allocate(Gtk::Allocation& allocation) {
  const char* shown = actionsInline(allocation.get_width()) ? "inline" : "menu";
  if (actionStack_.get_visible_child_name() != shown) actionStack_.set_visible_child(shown);
  Gtk::ListBoxRow::on_size_allocate(allocation);
}

void SetlistEntryRow::editSong() {
  // A running transport stops first; when it refuses, nothing more happens.
  if (audio::playbackTransport().state().phase != audio::PlaybackPhase::stopped &&
      !controls::applyTransportCommand(controls::LocalTransportCommand::stop))
    return;
  stageRun(services_).selectSongFromList(entry_);
  services_.get<settings::MainTabHolder>().selectTab(settings::TabType::songs);
  if (!services_.get<core::SongEditModeShown>().state())
    services_.get<commands::CommandRegistry>().perform(commands::CommandId::toggleEditor);
}

Gtk::Button* SetlistEntryRow::action(const std::string& name) {
  auto it = buttons_.find(name);
  return it == buttons_.end() ? nullptr : it->second;
}

void SetlistEntryRow::saveNotes() {
  const std::string text = trimmed(notes_.get_text());
  if (text == entry_.entry.notes.value_or("")) return;
  entry_.entry.notes = text.empty() ? std::nullopt : std::optional<std::string>(text);
  core::spawn(controller(services_).setEntryNotes(entry_.entry.id, entry_.entry.notes), "store entry notes", "setlist");
}

bool SetlistEntryRow::dropSongs(const std::string& payload) {
  auto data = widgets::decodeSongDragData(payload);
  if (!data || data->songIds.empty()) return false;
  core::spawn(controller(services_).addSongs(setlistId_, data->songIds, index_), "insert dropped songs", "setlist");
  return true;
}

bool SetlistEntryRow::dropEntry(const std::string& payload) {
  auto data = widgets::decodeSetlistEntryDragData(payload);
  if (!data || data->setlistId != setlistId_ || data->entryId == entry_.entry.id) return false;
  dropped_ = true;
  auto query = services_.get<SetlistEntries>().of(setlistId_);
  auto entries = query->current();
  if (!entries) return false;
  const int from = indexOfSetlistEntry(data->entryId, *entries, std::nullopt);
  if (from < 0) return false;
  core::spawn(controller(services_).moveEntry(index_, from, setlistId_), "move dropped entry", "setlist");
  return true;
}

void SetlistEntryRow::removeByDragOut() { removeEntryWithUndo(services_, *this, entry_.entry.id, index_); }

void removeEntryWithUndo(core::Container& services, Gtk::Widget& anchor, std::string entryId, int index) {
  // The undo puts the entry back at its place in the list.
  core::spawn(
      [](core::Container& services, NoticeTarget notices, std::string entryId, int index) -> core::Task<void> {
        co_await controller(services).removeEntry(entryId);
        if (controller(services).state().kind == SetlistControllerState::Kind::error) co_return;
        notices.hide();
        notices.show(std::string(l10n::FormatPanelMessages(*notices.texts).removedFromSetlist()), 10000ms,
                   std::string(l10n::CommonMessages(*notices.texts).undoAction()), [&services, entryId, index] {
                     core::spawn(controller(services).restoreEntry(entryId, index), "undo entry removal", "setlist");
                   });
      }(services, NoticeTarget(anchor), std::move(entryId), index),
      "remove dragged-out entry", "setlist");
}

// --- SetlistPaneContent ------------------------------------------------------------------------

SetlistPaneContent::SetlistPaneContent(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      services_(services),
      header_(Gtk::ORIENTATION_VERTICAL, 4),
      fields_(Gtk::ORIENTATION_HORIZONTAL, 6),
      footer_(Gtk::ORIENTATION_HORIZONTAL, 4) {
  l10n::SetlistPanelMessages panel(catalog(*this));
  l10n::SongBookMessages book(catalog(*this));
  titleField_.set_placeholder_text(std::string(l10n::CommonMessages(catalog(*this)).titleLabel()));
  widgets::setAccessible(titleField_, std::string(l10n::CommonMessages(catalog(*this)).titleLabel()));
  descriptionField_.set_placeholder_text(std::string(panel.setlistDescription()));
  widgets::setAccessible(descriptionField_, std::string(panel.setlistDescription()));
  locationField_.set_placeholder_text(std::string(panel.setlistLocation()));
  widgets::setAccessible(locationField_, std::string(panel.setlistLocation()));
  for (auto* f : {&titleField_, &descriptionField_, &locationField_}) {
    f->signal_activate().connect([this] { saveHeader(); });
    f->signal_focus_out_event().connect(
        [this](GdkEventFocus*) {
          saveHeader();
          return false;
        },
        false);
  }
  buildHeader();
  header_.set_margin_start(8);
  header_.set_margin_end(8);
  header_.set_margin_top(6);
  header_.set_margin_bottom(6);
  pack_start(header_, Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);

  list_.set_selection_mode(Gtk::SELECTION_NONE);
  widgets::setAccessible(list_, std::string(l10n::MappingMessages(catalog(*this)).listLabelSetlistEntries()),
                         ATK_ROLE_LIST);
  list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    if (auto* entry = dynamic_cast<SetlistEntryRow*>(row)) stageRun(services_).selectSongFromList(entry->entry());
  });
  list_.set_activate_on_single_click(true);
  scroll_.add(list_);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  body_.add(spinner_, "loading");
  // Entries that could not be read: the error's text, centred, in red.
  entriesError_.set_line_wrap(true);
  entriesError_.set_justify(Gtk::JUSTIFY_CENTER);
  entriesError_.override_color(Gdk::RGBA("#FF3B30"));
  body_.add(entriesError_, "error");
  body_.add(emptyHint_, "empty");
  endLine_.set_size_request(-1, 3);
  endLine_.set_valign(Gtk::ALIGN_END);
  endLine_.set_no_show_all(true);
  endLine_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    widgets::setSourceColor(cr, widgets::themePrimaryColor(widgets::themeOf(endLine_)));
    cr->paint();
    return true;
  });
  listArea_.add(scroll_);
  listArea_.add_overlay(endLine_);
  listArea_.set_overlay_pass_through(endLine_, true);
  body_.add(listArea_, "list");
  pack_start(body_, true, true);
  // Songs or an entry dropped below the rows: songs are appended, an entry moves to the end.
  scroll_.drag_dest_set({Gtk::TargetEntry(widgets::kSongDragTarget, Gtk::TARGET_SAME_APP),
                         Gtk::TargetEntry(widgets::kSetlistEntryDragTarget, Gtk::TARGET_SAME_APP)},
                        Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_COPY | Gdk::ACTION_MOVE);
  scroll_.signal_drag_motion().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>&, int, int, guint) {
        setListDragHover(true);
        return false;  // the default handling answers the drag
      },
      false);
  scroll_.signal_drag_leave().connect([this](const Glib::RefPtr<Gdk::DragContext>&, guint) { setListDragHover(false); });
  scroll_.signal_drag_data_received().connect([this](const Glib::RefPtr<Gdk::DragContext>& context, int, int,
                                                     const Gtk::SelectionData& data, guint, guint time) {
    setListDragHover(false);
    bool taken = false;
    const std::string payload = data.get_data_as_string();
    if (setlistId_ && data.get_target() == widgets::kSongDragTarget) {
      if (auto songs = widgets::decodeSongDragData(payload); songs && !songs->songIds.empty()) {
        core::spawn(controller(services_).addSongs(*setlistId_, songs->songIds), "append dropped songs", "setlist");
        taken = true;
      }
    } else if (setlistId_ && entries_) {
      auto entry = widgets::decodeSetlistEntryDragData(payload);
      if (entry && entry->setlistId == *setlistId_) {
        const int from = indexOfSetlistEntry(entry->entryId, *entries_, std::nullopt);
        const int last = static_cast<int>(entries_->size()) - 1;
        if (from >= 0 && from != last)
          core::spawn(controller(services_).moveEntry(last, from, *setlistId_), "move entry to the end", "setlist");
        taken = from >= 0;
      }
    }
    context->drag_finish(taken, false, time);
  });
  pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);

  rebuildActionBar();
  // The picker toggle: its arrow points left while the picker is hidden, right while it is shown.
  pickerToggle_.signal_toggled().connect([this] {
    core::spawn(services_.get<settings::PreferencesNotifier>().set(&settings::AppPreferences::setlistPickerVisible, pickerToggle_.get_active()),
                "store the picker toggle", "setlist");
  });
  auto showToggle = [this] {
    const bool shown = services_.get<settings::PreferencesNotifier>().state().setlistPickerVisible;
    if (pickerToggle_.get_active() != shown) pickerToggle_.set_active(shown);
    l10n::PrintHintsMessages hints(catalog(*this));
    pickerToggle_.setTooltip(std::string(shown ? l10n::SetlistPanelMessages(catalog(*this)).hideLibraryForFullWidth()
                                               : hints.showLibraryToAddSongsHint()));
  };
  watches_.push_back(services_.get<settings::PreferencesNotifier>().watch(&settings::AppPreferences::setlistPickerVisible,
                                                                           [this, showToggle](const auto&) {
    showToggle();
    rebuildActionBar();
  }));
  showToggle();
  footer_.pack_end(pickerToggle_, Gtk::PACK_SHRINK);
  pack_start(footer_, Gtk::PACK_SHRINK);

  setlists_ = SetlistsDao(services_.get<database::LibraryDatabase>()).watchSetlists();
  watches_.push_back(setlists_->notifier().watch([this](const auto&) { showHeader(); }));
  watches_.push_back(selectedSetlist(services_).watch([this](const auto&) { follow(); }));
  watches_.push_back(services_.get<core::ActiveSetlistEntryId>().watch([this](const auto&) { showEntries(); }));
  watches_.push_back(pendingMarks_.watch([this](const auto&) { showEntries(); }));
  // The songs with a row of their own (band copies have none): only they show a workflow mark.
  auto& watchers = services_.get<library::SongWatchers>();
  auto keepLocalIds = [this, &watchers] {
    std::set<std::string> ids;
    if (const auto songs = watchers.libraryWithBandCopies().state())
      for (const auto& song : *songs) ids.insert(song.id);
    if (ids == localSongIds_) return false;
    localSongIds_ = std::move(ids);
    return true;
  };
  keepLocalIds();
  watches_.push_back(watchers.libraryWithBandCopies().watch([this, keepLocalIds](const auto&) {
    if (keepLocalIds()) showEntries();
  }));
  watches_.push_back(services_
                         .get<settings::PersistedFlags>()
                         .flag(settings::flagkeys::kWorkflowStatusEnabled)
                         .watch([this](const bool&) { showEntries(); }));
  show_all_children();
  follow();
}

std::optional<std::string> SetlistPaneContent::entriesErrorText() const {
  if (const_cast<Gtk::Stack&>(body_).get_visible_child_name() != "error") return std::nullopt;
  return entriesError_.get_text().raw();
}

SetlistPaneContent::~SetlistPaneContent() {
  entriesWatch_.disconnect();
  entriesFailureWatch_.disconnect();
  widgets::deleteChildren(list_);
}

void SetlistPaneContent::setListDragHover(bool hover) {
  if (endLine_.get_visible() != hover) endLine_.set_visible(hover);
}

void SetlistPaneContent::follow() {
  const auto id = selectedSetlist(services_).state();
  if (id == setlistId_) return;
  if (setlistId_) saveHeader();  // fields typed for the set list shown before stay with it
  setlistId_ = id;
  entriesWatch_.disconnect();
  entriesFailureWatch_.disconnect();
  query_.reset();
  entries_.reset();
  setlist_.reset();
  if (!id) return;
  query_ = services_.get<SetlistEntries>().of(*id);
  entriesWatch_ = query_->notifier().watch([this](const auto&) { showEntries(); });
  entriesFailureWatch_ = query_->failure().watch([this](const auto&) { showEntries(); });
  showHeader();
  refreshEditable();
  showEntries();
}

void SetlistPaneContent::refreshEditable() {
  if (!setlistId_) return;
  editable_ = !(setlist_ && setlist_->bandId && !setlist_->bandId->empty());
  lifetime_.spawn(
      [](core::Container& services, SetlistPaneContent* self, std::string id) -> core::Task<void> {
        const bool editable = co_await controller(services).canEditSetlist(id);
        if (self->setlistId_ != id) co_return;
        self->editable_ = editable;
        self->titleField_.set_sensitive(editable);
        self->descriptionField_.set_sensitive(editable);
        self->locationField_.set_sensitive(editable);
        self->showEntries();
      }(services_, this, *setlistId_),
      "set-list edit check", "setlist");
}

void SetlistPaneContent::showHeader() {
  if (!setlistId_) return;
  auto rows = setlists_->current();
  if (!rows) return;
  std::optional<Setlist> found;
  for (const auto& s : *rows)
    if (s.id == *setlistId_) found = s;
  if (!found) return;
  const bool changedList = !setlist_ || setlist_->id != found->id;
  // Another set list reloads the fields; for the same one a field follows its stored value only
  // while it still shows the previous value, so typed text is never overwritten.
  const std::optional<Setlist> previous = setlist_;
  auto put = [&](Gtk::Entry& field, std::optional<std::string> Setlist::*member, const std::optional<std::string>& value) {
    const std::optional<std::string> before = previous && member ? (*previous).*member : std::nullopt;
    if (auto text = widgets::resyncFieldText(field.get_text(), before, value, !changedList)) field.set_text(*text);
  };
  setlist_ = found;
  // The set list's own sticky notes under its details.
  if (changedList) {
    if (notesPanel_) details_.remove(*notesPanel_);
    notesPanel_.reset();
    if (services_.get<settings::PersistedFlags>().flag(settings::flagkeys::kStickyNotesEnabled).value()) {
      notesPanel_ = services_.get<core::Seams>().get<SetlistStickyNotes>().makeSetlistPanel(services_, found->id);
      details_.pack_start(*notesPanel_, Gtk::PACK_SHRINK);
      notesPanel_->show();
    }
    showDetails(false);  // each set list opens with its details folded
  }
  if (auto text = widgets::resyncFieldText(titleField_.get_text(), previous ? std::optional(previous->title) : std::nullopt,
                                             found->title, !changedList))
    titleField_.set_text(*text);
  put(descriptionField_, &Setlist::description, found->description);
  put(locationField_, &Setlist::eventLocation, found->eventLocation);
  l10n::SetlistPanelMessages panel(catalog(*this));
  std::string date(panel.setlistNoDateSet());
  if (found->eventDate)
    date = localDateText(*found->eventDate);
  dateLabel_.set_text(date);
  widgets::setAccessible(dateButton_, std::string(panel.setlistEventDate()) + ": " + date, ATK_ROLE_PUSH_BUTTON);
  dateClear_.set_visible(found->eventDate.has_value());
  showBand();
}

void SetlistPaneContent::buildHeader() {
  l10n::SetlistPanelMessages panel(catalog(*this));
  titleLine_.pack_start(titleField_, true, true);
  detailsToggle_.add(detailsIcon_);
  detailsToggle_.set_relief(Gtk::RELIEF_NONE);
  detailsToggle_.signal_clicked().connect([this] { showDetails(!details_.get_visible()); });
  titleLine_.pack_start(detailsToggle_, Gtk::PACK_SHRINK);
  header_.pack_start(titleLine_, Gtk::PACK_SHRINK);
  // The band's name, when the set list has a known band.
  auto* group = Gtk::make_managed<Gtk::Image>();
  group->set_from_icon_name("system-users-symbolic", Gtk::ICON_SIZE_MENU);
  bandName_.set_xalign(0);
  bandName_.set_ellipsize(Pango::ELLIPSIZE_END);
  bandName_.get_style_context()->add_class("qzv-muted");
  bandLine_.pack_start(*group, Gtk::PACK_SHRINK);
  bandLine_.pack_start(bandName_, true, true);
  bandLine_.set_no_show_all(true);
  group->show();
  bandName_.show();
  header_.pack_start(bandLine_, Gtk::PACK_SHRINK);
  // The details: event date and location, description, band, the set list's notes.
  dateLabel_.set_xalign(0);
  dateButton_.add(dateLabel_);
  dateButton_.signal_clicked().connect([this] { pickEventDate(); });
  auto* clearIcon = Gtk::make_managed<Gtk::Image>();
  clearIcon->set_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_MENU);
  dateClear_.add(*clearIcon);
  dateClear_.set_relief(Gtk::RELIEF_NONE);
  const std::string clearName(panel.setlistClearEventDate());
  dateClear_.set_tooltip_text(clearName);
  widgets::setAccessible(dateClear_, clearName, ATK_ROLE_PUSH_BUTTON);
  dateClear_.set_no_show_all(true);
  clearIcon->show();
  dateClear_.signal_clicked().connect([this] {
    if (setlist_ && setlist_->eventDate && editable_)
      core::spawn(controller(services_).updateSetlist({.id = setlist_->id, .clearEventDate = true}), "clear the event date",
                  "setlist");
  });
  auto* dateBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 2);
  dateBox->pack_start(dateButton_, true, true);
  dateBox->pack_start(dateClear_, Gtk::PACK_SHRINK);
  fields_.set_homogeneous(true);
  fields_.pack_start(*dateBox, true, true);
  fields_.pack_start(locationField_, true, true);
  details_.pack_start(fields_, Gtk::PACK_SHRINK);
  details_.pack_start(descriptionField_, Gtk::PACK_SHRINK);
  bandStore_ = Gtk::ListStore::create(bandColumns_);
  bandChooser_.set_model(bandStore_);
  auto* cell = Gtk::make_managed<Gtk::CellRendererText>();
  bandChooser_.pack_start(*cell, true);
  bandChooser_.add_attribute(cell->property_text(), bandColumns_.name);
  bandChooser_.add_attribute(cell->property_sensitive(), bandColumns_.enabled);
  widgets::setAccessible(bandChooser_, std::string(l10n::BandMembersMessages(catalog(*this)).setlistBandLabel()));
  bandChooser_.signal_changed().connect([this] { chooseBand(); });
  details_.pack_start(bandChooser_, Gtk::PACK_SHRINK);
  details_.set_no_show_all(true);
  header_.pack_start(details_, Gtk::PACK_SHRINK);
  bands_ = BandSetlistData(services_.get<database::LibraryDatabase>()).watchBands();
  assignable_ = BandSetlistData(services_.get<database::LibraryDatabase>())
                    .watchAssignableBands(controller(services_).signedInUserId());
  watches_.push_back(bands_->notifier().watch([this](const auto&) { showBand(); }));
  watches_.push_back(assignable_->notifier().watch([this](const auto&) { showBand(); }));
  showDetails(false);
}

void SetlistPaneContent::showDetails(bool shown) {
  details_.set_visible(shown);
  if (shown) {
    widgets::showWithContents(details_);
    if (setlist_) dateClear_.set_visible(setlist_->eventDate.has_value());
  }
  l10n::SetlistPanelMessages panel(catalog(*this));
  const std::string name(shown ? panel.setlistHideDetails() : panel.setlistShowDetails());
  detailsIcon_.set_from_icon_name(shown ? "pan-up-symbolic" : "pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);
  detailsToggle_.set_tooltip_text(name);
  widgets::setAccessible(detailsToggle_, name, ATK_ROLE_PUSH_BUTTON);
}

void SetlistPaneContent::showBand() {
  if (!setlist_) return;
  const auto known = bands_->current();
  const auto assignable = assignable_->current();
  // The band line: the set list's band, when the band is known.
  std::optional<std::string> name;
  if (known && setlist_->bandId)
    for (const auto& b : *known)
      if (b.id == *setlist_->bandId) name = b.name;
  bandName_.set_text(name.value_or(""));
  bandLine_.set_visible(name.has_value());
  const auto chooser = bandChooserFor(assignable ? *assignable : std::vector<database::Band>{},
                                      known ? *known : std::vector<database::Band>{}, setlist_->bandId,
                                      std::string(l10n::PrintToolbarMessages(catalog(*this)).noBandLabel()));
  fillingBands_ = true;
  bandStore_->clear();
  int current = 0, i = 0;
  for (const auto& item : chooser.items) {
    auto row = *bandStore_->append();
    row[bandColumns_.id] = item.bandId.value_or("");
    row[bandColumns_.name] = item.name;
    row[bandColumns_.enabled] = item.enabled;
    if (item.bandId == chooser.current) current = i;
    ++i;
  }
  bandChooser_.set_active(current);
  bandChooser_.set_sensitive(editable_);
  fillingBands_ = false;
}

void SetlistPaneContent::chooseBand() {
  if (fillingBands_ || !setlist_) return;
  auto it = bandChooser_.get_active();
  if (!it) return;
  const std::string id = Glib::ustring((*it)[bandColumns_.id]).raw();
  std::optional<std::string> band = id.empty() ? std::nullopt : std::optional<std::string>(id);
  if (band == setlist_->bandId || (!band && (!setlist_->bandId || setlist_->bandId->empty()))) return;
  lifetime_.spawn(
      [](core::Container& services, SetlistPaneContent* self, std::optional<std::string> band, std::string setlist) -> core::Task<void> {
        // A refused assignment shows the stored band again (the notice tells why).
        if (!co_await controller(services).assignSetlistToBand(band, setlist)) self->showBand();
      }(services_, this, band, setlist_->id),
      "assign the set list to a band", "setlist");
}

void SetlistPaneContent::pickEventDate() {
  if (!setlist_ || !editable_) return;
  auto* popover = Gtk::make_managed<Gtk::Popover>(dateButton_);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  auto* calendar = Gtk::make_managed<Gtk::Calendar>();
  const auto now = Glib::DateTime::create_now_local();
  auto initial = setlist_->eventDate
                     ? Glib::DateTime::create_now_local(setlist_->eventDate->microsSinceEpoch() / 1'000'000)
                     : now;
  if (!initial) initial = now;
  calendar->select_month(initial.get_month() - 1, initial.get_year());
  calendar->select_day(initial.get_day_of_month());
  widgets::setAccessible(*calendar, std::string(l10n::SetlistPanelMessages(catalog(*this)).setlistEventDate()));
  auto* done = Gtk::make_managed<Gtk::Button>(std::string(l10n::BandMembersMessages(catalog(*this)).setlistEditorDone()));
  widgets::setAccessible(*done, done->get_label(), ATK_ROLE_PUSH_BUTTON);
  const int currentYear = now.get_year();
  done->signal_clicked().connect([this, popover, calendar, currentYear] {
    guint year = 0, month = 0, day = 0;
    calendar->get_date(year, month, day);
    popover->popdown();
    if (!setlist_ || !eventDateOffered(static_cast<int>(year), static_cast<int>(month) + 1, static_cast<int>(day),
                                       currentYear))
      return;
    const auto local = Glib::DateTime::create_local(static_cast<int>(year), static_cast<int>(month) + 1,
                                                    static_cast<int>(day), 0, 0, 0);
    core::spawn(controller(services_).updateSetlist({.id = setlist_->id,
                                            .eventDate = database::DateTime::fromUnixSeconds(local.to_unix())}),
                "store the event date", "setlist");
  });
  box->pack_start(*calendar, Gtk::PACK_SHRINK);
  box->pack_start(*done, Gtk::PACK_SHRINK);
  box->set_margin_start(6);
  box->set_margin_end(6);
  box->set_margin_top(6);
  box->set_margin_bottom(6);
  popover->add(*box);
  box->show_all();
  popover->popup();
}

void SetlistPaneContent::saveHeader() {
  if (!setlist_ || !editable_) return;
  SetlistUpdate update{.id = setlist_->id};
  const std::string title = trimmed(titleField_.get_text());
  const std::string description = trimmed(descriptionField_.get_text());
  const std::string location = trimmed(locationField_.get_text());
  bool changed = false;
  if (!title.empty() && title != setlist_->title) update.title = title, changed = true;
  if (description != setlist_->description.value_or("")) {
    if (description.empty()) {
      update.clearDescription = true;
    } else {
      update.description = description;
    }
    changed = true;
  }
  if (location != setlist_->eventLocation.value_or("")) {
    if (location.empty()) {
      update.clearEventLocation = true;
    } else {
      update.eventLocation = location;
    }
    changed = true;
  }
  if (!changed) return;
  // The row read back from the database replaces this copy; until then it holds the new fields.
  if (update.title) setlist_->title = *update.title;
  setlist_->description = description.empty() ? std::nullopt : std::optional<std::string>(description);
  setlist_->eventLocation = location.empty() ? std::nullopt : std::optional<std::string>(location);
  core::spawn(controller(services_).updateSetlist(std::move(update)), "store set-list fields", "setlist");
}

std::vector<SetlistEntryRow*> SetlistPaneContent::rows() const {
  std::vector<SetlistEntryRow*> out;
  for (auto* child : const_cast<Gtk::ListBox&>(list_).get_children())
    if (auto* row = dynamic_cast<SetlistEntryRow*>(child)) out.push_back(row);
  return out;
}

void SetlistPaneContent::showEntries() {
  widgets::deleteChildren(list_);
  if (!query_) return;
  entries_ = query_->current();
  rebuildActionBar();
  if (!entries_) {
    if (const auto failure = query_->failure().state()) {
      spinner_.stop();
      entriesError_.set_text(setlistErrorText(*this, failure));
      body_.set_visible_child("error");
      return;
    }
    body_.set_visible_child("loading");
    spinner_.start();
    return;
  }
  spinner_.stop();
  if (entries_->empty()) {
    body_.set_visible_child("empty");
    return;
  }
  const int count = static_cast<int>(entries_->size());
  EntryRowContext context;
  context.bandSetlist = setlist_ && setlist_->bandId && !setlist_->bandId->empty();
  if (context.bandSetlist) {
    const std::string band = *setlist_->bandId;
    context.bandId = band;
    auto& missing = core::seams().get<MissingBandSongs>();
    context.bandSongsRecovering = missing.isRecovering(band);
    context.bandKeyMissing = !missing.hasBandKey(band);
    // The notice lasts 45 s from the band's last failure mark; the rows are shown again after it.
    if (context.bandSongsRecovering) recoveringEnds_.start(std::chrono::seconds(45), [this] { showEntries(); });
    context.refreshBandSong = [this, band] {
      lifetime_.spawn(
          [](SetlistPaneContent* self, std::string band) -> core::Task<void> {
            co_await core::seams().get<MissingBandSongs>().refreshMissingBandSong(band);
            self->showEntries();
          }(this, band),
          "refresh a band song", "setlist");
    };
  }
  if (context.bandSetlist && bands_)
    if (const auto known = bands_->current())
      for (const auto& b : *known)
        if (b.id == *setlist_->bandId) context.bandName = b.name;
  context.statusShown =
      services_.get<settings::PersistedFlags>().flag(settings::flagkeys::kWorkflowStatusEnabled).value();
  context.localSongIds = &localSongIds_;
  context.pendingMarks = &pendingMarks_;
  context.expanded = &expandedEntries_;
  context.listDragHover = [this](bool hover) { setListDragHover(hover); };
  context.cycleMark = [this](const std::string& songId, std::optional<database::WorkflowStatus> current) {
    lifetime_.spawn(library::ui::cycleSongColorMark(*this, services_.get<library::SongActionsController>(),
                                                    pendingMarks_, songId, current),
                    "cycle the entry's colour mark", "setlist");
  };
  for (int i = 0; i < count; ++i) {
    auto* row = new SetlistEntryRow(services_, *setlistId_, (*entries_)[i], i, count, editable_, context);
    list_.append(*row);
    row->show();
  }
  body_.set_visible_child("list");
}

void SetlistPaneContent::start() {
  if (!setlistId_) return;
  core::spawn(stageRun(services_).startSetlistFromView(*setlistId_), "start set list", "setlist");
}

void SetlistPaneContent::rebuildActionBar() {
  const bool pickerShown = services_.get<settings::PreferencesNotifier>().state().setlistPickerVisible;
  const bool printable = entries_ && !entries_->empty();
  if (bar_ && barShape_ == std::make_pair(pickerShown, printable)) return;
  barShape_ = {pickerShown, printable};
  l10n::SongBookMessages book(catalog(*this));
  const l10n::PrintDialogMessages print(catalog(*this));
  std::vector<widgets::SetlistAction> actions;
  if (!pickerShown) {
    const std::string addSongs(l10n::SetlistPanelMessages(catalog(*this)).setlistAddSongs());
    actions.push_back({"list-add-symbolic", addSongs,
                       [this] {
                         core::spawn(services_.get<settings::PreferencesNotifier>().set(&settings::AppPreferences::setlistPickerVisible, true),
                                     "show the song picker", "setlist");
                       },
                       std::string(l10n::BandMembersMessages(catalog(*this)).setlistEditorAddMoreSongs())});
  }
  actions.push_back({"media-playback-start-symbolic", std::string(book.setlistPaneStart()), [this] { start(); },
                     std::string(book.setlistPaneStartHint())});
  // Printing needs at least one live entry.
  std::function<void()> printList, printBook;
  if (printable) {
    printList = [this] {
      if (setlistId_) services_.get<SetlistPrintRequest>().request(*setlistId_, false);
    };
    printBook = [this] {
      if (setlistId_) services_.get<SetlistPrintRequest>().request(*setlistId_, true);
    };
  }
  actions.push_back({"view-list-symbolic", std::string(print.printRunSheetAction()), std::move(printList),
                     std::string(book.setlistPanePrintRunSheetHint())});
  actions.push_back({"accessories-dictionary-symbolic", std::string(print.printBookAction()), std::move(printBook),
                     std::string(book.setlistPanePrintBookHint())});
  if (bar_) footer_.remove(*bar_);
  bar_ = std::make_unique<widgets::SetlistActionBar>(std::move(actions), std::string(book.setlistPaneSongMoreActions()));
  footer_.pack_start(*bar_, true, true);
  bar_->show_all();
}

// --- SetlistScreen -----------------------------------------------------------------------------

SetlistScreen::SetlistScreen(core::Container& services, bool showErrors)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), services_(services) {
  editor::SetlistDetailPane::Links links;
  links.acceptsSongs = [this] { return selectedSetlist(services_).state().has_value() && content_.editable(); };
  links.entriesEmpty = [this] { return content_.entriesEmpty(); };
  links.songsDropped = [this](std::vector<std::string> songs) {
    if (auto id = selectedSetlist(services_).state())
      core::spawn(controller(services_).addSongs(*id, std::move(songs)), "add songs dropped on the pane", "setlist");
  };
  pane_ = std::make_unique<editor::SetlistDetailPane>(content_, std::move(links));
  split_ = std::make_unique<editor::SetlistScreenSplit>(services_, *pane_, picker_);
  pack_start(*split_, true, true);
  if (showErrors) notices_ = std::make_unique<SetlistErrorNotices>(services_, *this);
  selection_ = selectedSetlist(services_).watch([this](const auto& id) { pane_->showSetlist(id.has_value()); });
  pane_->showSetlist(selectedSetlist(services_).state().has_value());
  show_all_children();
}

SetlistScreen::~SetlistScreen() { selection_.disconnect(); }

}  // namespace qzv::setlists
