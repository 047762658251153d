// The layouts section of the format sidebar, the save-as dialog and the layout manager.
#include "song_view/ui/format_sidebar/layouts_panel.h"

#include <gtkmm/entrycompletion.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/liststore.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separatormenuitem.h>

#include <any>
#include <cmath>

#include "core/container.h"
#include "core/task.h"
#include "l10n/messages/common.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/format_sidebar.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/print_toolbar.h"
#include "l10n/messages/song_appearance.h"
#include "l10n/messages/support_legal.h"
#include "l10n/messages/theater_setlists.h"
#include "song_view/format_sidebar/format_sidebar_rules.h"
#include "styles/display_layout_actions.h"
#include "styles/display_layouts.h"
#include "styles/display_layouts_dao.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/menu_popup.h"
#include "widgets/ui/accessibility.h"
#include "widgets/fitting_text.h"
#include "widgets/text_measure.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/theme_service.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::song_view {

using chordpro::DisplaySettings;
using database::DisplayLayout;

namespace {

std::string layoutText(std::string_view v) { return std::string(v); }
database::LibraryDatabase& layoutsDatabase(core::Container& services) { return services.get<database::LibraryDatabase>(); }
styles::DisplayLayoutActions& layoutActions(core::Container& services) { return services.get<styles::DisplayLayoutActions>(); }

// The tooltip falls back on the accessible name when it is empty; the layout picker and the
// theater layout button rely on this by passing `{}`.
void nameLayoutControl(Gtk::Widget& w, const std::string& name, const std::string& tooltip) {
  widgets::setAccessible(w, name);
  w.set_tooltip_text(tooltip.empty() ? name : tooltip);
}

}  // namespace

// The dialog collects a name and stores nothing itself. `DisplayLayoutsManager::rebuild()` opens
// it, reads the field in a response handler and pops the route there.
RenameLayoutDialog::RenameLayoutDialog(const Gtk::Widget& context, const std::string& name) {
  const auto& catalog = *widgets::catalogOf(context);
  const std::string title = layoutText(l10n::LibraryActionsMessages(catalog).renameLayoutTitle());
  set_title(title);
  widgets::setAccessible(*this, title);
  // GTK counts this limit in characters and applies it to `set_text` as well as to typing and
  // pasting, so a longer name handed in here would be shown cut to the limit.
  field_.set_max_length(styles::kDisplayLayoutNameMax);
  field_.set_text(name);
  // Enter in the field triggers the default button, which takes both the can-default flag and the
  // default response set below; without them Enter would do nothing.
  field_.set_activates_default(true);
  field_.set_placeholder_text(layoutText(l10n::FormatPanelMessages(catalog).nameMax30Chars()));
  widgets::setAccessible(field_, layoutText(l10n::FormatPanelMessages(catalog).nameMax30Chars()));
  add_button(layoutText(l10n::CommonMessages(catalog).cancelAction()), Gtk::RESPONSE_CANCEL);
  auto* ok = add_button(layoutText(l10n::CommonMessages(catalog).saveAction()), Gtk::RESPONSE_OK);
  ok->set_can_default(true);
  set_default_response(Gtk::RESPONSE_OK);
  setBuilder([this](Gtk::Box& content, const widgets::DialogFitMetrics& metrics) {
    content.set_border_width(metrics.compact ? 0 : 16);
    content.set_margin_start(metrics.compact ? 40 : 0);
    content.set_margin_end(metrics.compact ? 40 : 0);
    content.pack_start(field_, Gtk::PACK_SHRINK);
  });
  show_all_children();
}

namespace {

// Gives ownership of the dialog to the navigator and waits until its route is popped; the value
// passed to the pop is the result. A raw pointer to the dialog taken before the call may be used
// in its signal handlers, but not after the result has arrived. Without a navigator above
// `context` it fails with a StateError and the dialog is destroyed unshown.
core::Task<std::any> runLayoutDialog(Gtk::Widget& context, std::unique_ptr<Gtk::Dialog> dialog) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) throw core::StateError("no navigator to show the dialog in");
  auto& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  co_return co_await std::move(result);
}

}  // namespace

// The panel holds no display settings of its own. It asks `current` whenever it needs the record,
// sends picked layouts and theater changes through `report`, and uses `save` for applying the
// default layout. What it shows is brought up to date by `refresh()`.
LayoutsPanel::LayoutsPanel(core::Container& services, Current current, Report report, Report save)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6),
      services_(services),
      current_(std::move(current)),
      report_(std::move(report)),
      save_(std::move(save)),
      header_(Gtk::ORIENTATION_HORIZONTAL, 6),
      actions_(Gtk::ORIENTATION_HORIZONTAL, 6),
      pickerBox_(Gtk::ORIENTATION_HORIZONTAL, 4),
      theaterRow_(Gtk::ORIENTATION_VERTICAL, 4) {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::SongAppearanceMessages appearance(catalog);
  l10n::FormatSidebarMessages own(catalog);
  l10n::SupportLegalMessages legal(catalog);

  saveDefault_.set_label(layoutText(l10n::PrintToolbarMessages(catalog).saveDefaultsButton()));
  nameLayoutControl(saveDefault_, saveDefault_.get_label(), layoutText(appearance.saveAppearanceAsDefaultTooltip()));
  saveDefault_.signal_clicked().connect([this] {
    // The record is read at the click, so what gets stored is the appearance at that moment.
    lifetime_.spawn(layoutActions(services_).saveDisplaySettingsAsDefault(current_()), "save default layout", "ui");
  });
  applyDefault_.set_label(layoutText(own.applyDefaultLayout()));
  nameLayoutControl(applyDefault_, applyDefault_.get_label(), layoutText(appearance.restoreSongAppearanceTooltip()));
  applyDefault_.signal_clicked().connect([this] { lifetime_.spawn(applyDefault(), "apply default layout", "ui"); });
  defaultButtons_ = Gtk::make_managed<SidebarButtonPair>(
      saveDefault_, std::vector<std::string>{saveDefault_.get_label(), layoutText(appearance.saveDefaultsShort())},
      applyDefault_, std::vector<std::string>{applyDefault_.get_label()});
  pack_start(*defaultButtons_, false, false);

  pickerLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
  pickerLabel_.set_xalign(0);
  pickerArrow_.set_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_MENU);
  pickerArrow_.set_pixel_size(14);
  // Kept out of show-all, because `fitPickerLabel()` hides the arrow when room is short and the
  // `show_all_children()` at the end of the constructor must not decide that. For the same reason
  // it needs its own `show()` here.
  pickerArrow_.set_no_show_all(true);
  pickerArrow_.show();
  pickerBox_.pack_start(pickerLabel_, true, true);
  pickerBox_.pack_start(pickerArrow_, false, false);
  // Fitted to the box inside the button, not to the button, so the width passed on is already free
  // of the button's frame and padding.
  pickerBox_.signal_size_allocate().connect([this](Gtk::Allocation& a) { fitPickerLabel(a.get_width()); });
  picker_.add(pickerBox_);
  nameLayoutControl(picker_, layoutText(l10n::TheaterSetlistsMessages(catalog).selectLayoutHint()), {});
  picker_.signal_clicked().connect([this] { openMenu(picker_, [this](const DisplayLayout& l) { chooseLayout(l); }); });
  edit_.set_image_from_icon_name("document-edit-symbolic", Gtk::ICON_SIZE_MENU);
  edit_.set_relief(Gtk::RELIEF_NONE);
  nameLayoutControl(edit_, layoutText(legal.editLayouts()), layoutText(legal.editLayoutsDescription()));
  edit_.signal_clicked().connect([this] { lifetime_.spawn(showDisplayLayoutsManager(services_, *this), "layout manager", "ui"); });
  saveAs_.set_label(layoutText(own.saveLayoutAs()));
  nameLayoutControl(saveAs_, saveAs_.get_label(), layoutText(appearance.saveLayoutPresetHint()));
  saveAs_.signal_clicked().connect([this] {
    // The matched name and the record are passed by value and so are fixed at the click: later
    // changes to the song's settings while the dialog is open do not get into the saved layout.
    lifetime_.spawn(showSaveLayoutAsDialog(services_, *this, matched_, current_()), "save layout as", "ui");
  });
  header_.pack_start(picker_, true, true);
  header_.pack_start(edit_, false, false);
  header_.pack_start(saveAs_, false, false);
  pack_start(header_, false, false);
  actions_.set_halign(Gtk::ALIGN_END);
  // Hidden while edit and save-as sit in the header; `placeHeader()` shows this row when it moves
  // them here, and show-all must not bring up the empty row.
  actions_.set_no_show_all(true);
  pack_start(actions_, false, false);
  header_.signal_size_allocate().connect([this](Gtk::Allocation& a) { placeHeader(a.get_width()); });
  // This row is aligned to the end and so is allocated no more than its buttons need. The decision
  // to stack depends on the full width, which is why the panel's own width is passed instead of
  // the allocation.
  actions_.signal_size_allocate().connect([this](Gtk::Allocation&) { placeHeader(get_allocated_width()); });

  theater_.set_label(layoutText(l10n::TheaterSetlistsMessages(catalog).theaterOwnLayoutLabel()));
  nameLayoutControl(theater_, theater_.get_label(), layoutText(appearance.theaterLayoutOverrideHint()));
  // `toggled` fires for `set_active()` as well as for clicks, hence the `settingTheater_` guard. A
  // click is first undone, then turned into a request. Example: off, clicked, `wanted` is true;
  // the box goes back to off and the menu opens. Picking a layout reports a record with its id,
  // and the next `refresh()` ticks the box; closing the menu without a choice leaves it off with
  // nothing to undo.
  theater_.signal_toggled().connect([this] {
    if (settingTheater_) return;
    const bool wanted = theater_.get_active();
    settingTheater_ = true;
    theater_.set_active(!wanted);  // the record decides what shows
    settingTheater_ = false;
    if (wanted) {
      openMenu(theater_, [this](const DisplayLayout& l) { chooseTheaterLayout(l); });
    } else {
      // Cleared with the carried keys too, so that an old id cannot come back on the next save.
      chordpro::DisplaySettings::Changes clear;
      clear.clearTheaterLayoutId = true;
      report_(current_().copyWith(clear));
    }
  });
  theaterName_.set_ellipsize(Pango::ELLIPSIZE_END);
  theaterName_.set_xalign(0);
  theaterPick_.add(theaterName_);
  nameLayoutControl(theaterPick_, layoutText(l10n::TheaterSetlistsMessages(catalog).theaterLayoutLabel()), {});
  theaterPick_.signal_clicked().connect(
      [this] { openMenu(theaterPick_, [this](const DisplayLayout& l) { chooseTheaterLayout(l); }); });
  theaterPick_.set_no_show_all(true);
  theaterRow_.pack_start(theater_, false, false);
  theaterRow_.pack_start(theaterPick_, false, false);
  pack_start(theaterRow_, false, false);

  watched_ = styles::DisplayLayoutsDao(layoutsDatabase(services_)).watchLayouts();
  // Runs at each change of the saved layouts; a missing result counts as no layouts. The default
  // layout is read again too, and as that read is asynchronous, `refresh()` runs here at once and
  // a second time when `loadDefault()` is done.
  watch_ = watched_->notifier().watch([this](const auto& rows) {
    layouts_ = rows ? *rows : std::vector<DisplayLayout>{};
    lifetime_.spawn(loadDefault(), "default layout", "ui");
    refresh();
  });
  // The watch may already hold rows, in which case the first `refresh()` below can show them
  // without waiting for a notification.
  if (auto rows = watched_->current()) layouts_ = *rows;
  lifetime_.spawn(loadDefault(), "default layout", "ui");
  show_all_children();
  refresh();
}

// The watch callback captures `this`, so it is cut off before the members it writes to are
// destroyed.
LayoutsPanel::~LayoutsPanel() { watch_.disconnect(); }

// Until the first read is done `defaults_` is unset, and a record equal to the default layout is
// labelled as custom; the `refresh()` here corrects that.
core::Task<void> LayoutsPanel::loadDefault() {
  defaults_ = co_await styles::defaultLayoutSettings(layoutsDatabase(services_));
  refresh();
}

// Reads the default layout afresh instead of using `defaults_`, so it also works before
// `loadDefault()` has finished. `current_()` is asked after the wait, which makes the default go
// on top of the record as it stands then, not as it was at the click.
core::Task<void> LayoutsPanel::applyDefault() {
  auto defaults = co_await styles::defaultLayoutSettings(layoutsDatabase(services_));
  save_(styles::applyDisplayLayout(*defaults, current_(), false));
}

// Decides whether the picker shares its row with edit and save-as. The text now in the picker is
// measured at full size against the room left beside the save-as label; if it does not fit, the
// two buttons go to the row below. Runs during size allocation, so it returns early when the
// outcome is unchanged.
void LayoutsPanel::placeHeader(double width) {
  core::TextStyle style;
  style.size = 11;
  const auto ctx = widgets::textContextOf(*this);
  core::TextStyle buttonStyle = style;
  buttonStyle.weight = 500;
  // Rounded up to whole pixels, so that a fraction lost in measuring cannot make the label count
  // as narrower than it is.
  const double saveAsWidth = std::ceil(widgets::measureLineWidth(ctx, buttonStyle, saveAs_.get_label()));
  const bool stacked = !widgets::anyLabelFits({pickerLabel_.get_text()}, layoutsPickerRoom(width, saveAsWidth), style, 1, ctx);
  if (stacked == headerStacked_) return;
  // Set before the move takes place, so further allocations in the meantime do not queue the same
  // move again.
  headerStacked_ = stacked;
  // Moved after this allocation: the picker alone on its row, edit and save-as right-aligned below.
  Glib::signal_idle().connect_once(sigc::track_obj(
      [this] {
        // The direction comes from `headerStacked_` as it is when the idle handler runs. If the
        // width went narrow and wide again before that, both queued handlers see false: they look
        // for the buttons in `actions_`, find them still in `header_`, and move nothing.
        // `track_obj` drops the handler if the panel is destroyed first.
        Gtk::Box& from = headerStacked_ ? header_ : actions_;
        Gtk::Box& to = headerStacked_ ? actions_ : header_;
        // Edit goes before save-as, which keeps their order the same in either row; in the header
        // they land after the picker, which stays there.
        for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(&edit_), static_cast<Gtk::Widget*>(&saveAs_)}) {
          if (w->get_parent() == &from) {
            from.remove(*w);
            to.pack_start(*w, false, false);
          }
        }
        actions_.set_visible(headerStacked_);
        edit_.show();
        saveAs_.show();
      },
      *this));
}

// Picks the wording, text scale and arrow for a given width. `pickerLabels_` lists the wordings,
// the full one first, and `fit.label` is an index into it, so `widths` must keep the same order
// and length.
void LayoutsPanel::fitPickerLabel(int width) {
  if (pickerLabels_.empty()) return;
  core::TextStyle style;
  style.size = 11;
  const auto ctx = widgets::textContextOf(*this);
  std::vector<double> widths;
  for (const auto& label : pickerLabels_) widths.push_back(std::ceil(widgets::measureLineWidth(ctx, style, label)));
  const PickerLabelFit fit = fitLayoutsPickerLabel(widths, width);
  // Stops the cycle of allocation, new text and new allocation. The text is compared as well as
  // the fit because `refresh()` puts the full wording back: with the short one chosen (index 1),
  // the fit can be equal while the label shows index 0.
  if (fit == pickerFit_ && pickerLabel_.get_text() == pickerLabels_[fit.label]) return;
  pickerFit_ = fit;
  pickerLabel_.set_text(pickerLabels_[fit.label]);
  Pango::AttrList attributes;
  if (fit.scale < 1.0) {
    auto scale = Pango::Attribute::create_attr_scale(fit.scale);
    attributes.insert(scale);
  }
  // Set even when the list is empty: at scale 1.0 this removes the shrinking left from an earlier,
  // narrower fit.
  pickerLabel_.set_attributes(attributes);
  pickerArrow_.set_visible(fit.arrow);
}

// Brings the widgets in line with the current record, the saved layouts and the default layout,
// and reports nothing. The picker shows the name of the matching saved layout; failing that, the
// default layout's name if the record equals it; otherwise the label for a custom appearance. A
// saved layout that equals the default therefore shows under its own name.
void LayoutsPanel::refresh() {
  const auto& catalog = *widgets::catalogOf(*this);
  const DisplaySettings record = current_();
  matched_ = styles::matchedDisplayLayoutName(record, layouts_);
  const bool any = !layouts_.empty();
  std::string label;
  if (matched_) {
    label = *matched_;
  } else if (defaults_ && styles::matchesDefaultDisplayLayout(record, *defaults_)) {
    label = layoutText(l10n::SupportLegalMessages(catalog).defaultLayoutName());
  } else {
    label = layoutText(l10n::FormatPanelMessages(catalog).customLayoutLabel());
  }
  // The full wording comes first. A second one to fall back on is added just for the default
  // layout; a saved layout's name and the custom label have one entry, leaving scale and arrow to
  // make them fit.
  pickerLabels_ = {label};
  if (!matched_ && defaults_ && styles::matchesDefaultDisplayLayout(record, *defaults_)) {
    pickerLabels_.push_back(layoutText(l10n::SupportLegalMessages(catalog).defaultPresetName()));
  }
  pickerLabel_.set_text(label);
  // GTK reports a width of 1 before the first allocation, which would give a meaningless fit. In
  // that case the box's size-allocate handler does the fitting later.
  if (pickerBox_.get_allocated_width() > 1) fitPickerLabel(pickerBox_.get_allocated_width());
  picker_.set_sensitive(any);
  edit_.set_sensitive(any);
  theaterRow_.set_visible(any);
  const DisplayLayout* theater = nullptr;
  for (const auto& l : layouts_) {
    // An id that none of the saved layouts has, such as that of a deleted one, leaves `theater`
    // null, and the box then shows as off although the record still holds the id.
    if (record.theaterLayoutId == l.id) theater = &l;
  }
  // Without the guard a change made here would be taken for a click: ticking the box would untick
  // it again and open the menu, and unticking it would report a record with the theater layout
  // cleared.
  settingTheater_ = true;
  theater_.set_active(theater != nullptr);
  settingTheater_ = false;
  theaterPick_.set_visible(theater != nullptr);
  if (theater) theaterName_.set_text(theater->name);
}

// The layout's stored settings are reported as a whole record; nothing from the current one is
// merged in here. `chooseTheaterLayout()` does the opposite and changes a single field of the
// current record.
void LayoutsPanel::chooseLayout(const DisplayLayout& layout) {
  report_(*chordpro::decodeSongDisplaySettings(layout.settingsJson));
}

void LayoutsPanel::chooseTheaterLayout(const DisplayLayout& layout) {
  auto record = current_();
  record.theaterLayoutId = layout.id;
  report_(record);
}

void LayoutsPanel::openMenu(Gtk::Widget& anchor, std::function<void(const DisplayLayout&)> chosen) {
  if (layouts_.empty()) return;
  // Held in a member because the popup call returns while the menu is still open; a local menu
  // would vanish at once. Opening a menu again replaces the one before.
  menu_ = std::make_unique<Gtk::Menu>();
  for (const auto& layout : layouts_) {
    auto* item = Gtk::make_managed<Gtk::MenuItem>(layout.name);
    item->set_size_request(-1, 32);
    // Callback and layout are captured by copy, so an open menu still works on what it listed when
    // the watch replaces `layouts_` in the meantime.
    item->signal_activate().connect([chosen, layout] { chosen(layout); });
    menu_->append(*item);
  }
  menu_->show_all();
  menu_->attach_to_widget(anchor);
  widgets::popUpMenuAtWidget(*menu_, anchor, Gdk::GRAVITY_SOUTH_WEST, Gdk::GRAVITY_NORTH_WEST);
}

// ---- save as

SaveLayoutAsDialog::SaveLayoutAsDialog(const Gtk::Widget& context, const std::string& matchedName,
                                       const std::vector<DisplayLayout>& layouts) {
  const auto& catalog = *widgets::catalogOf(context);
  l10n::CommonMessages common(catalog);
  const std::string title = layoutText(l10n::PrintToolbarMessages(catalog).saveLayoutTooltip());
  set_title(title);
  get_style_context()->add_class("qzv-dialog");
  auto* box = get_content_area();
  box->set_spacing(8);
  box->set_border_width(16);
  name_.set_max_length(styles::kDisplayLayoutNameMax);
  name_.set_width_chars(28);
  name_.set_placeholder_text(layoutText(l10n::FormatPanelMessages(catalog).nameMax30Chars()));
  name_.set_text(matchedName);
  name_.set_activates_default(true);
  widgets::setAccessible(name_, layoutText(l10n::FormatPanelMessages(catalog).nameMax30Chars()));
  // The saved layouts as suggestions; picking one takes over its include-instrument flag.
  auto store = Gtk::ListStore::create(columns_);
  for (const auto& l : layouts) {
    (*store->append())[columns_.name] = l.name;
    // Keyed by name, as a picked suggestion is identified by its text. If two layouts share a
    // name, the flag of the later one counts.
    musicalOf_[l.name] = chordpro::decodeSongDisplaySettings(l.settingsJson)->layoutIncludesMusical;
  }
  auto completion = Gtk::EntryCompletion::create();
  completion->set_model(store);
  completion->set_text_column(columns_.name);
  // With a minimum of 0, emptying the field still brings up suggestions, so the saved names can be
  // seen without knowing how they start.
  completion->set_minimum_key_length(0);
  // Connected to run before GTK's own handler, and returning true ends the handling there. The
  // field's text is thus set once, by this code, together with the checkbox.
  completion->signal_match_selected().connect(
      [this](const Gtk::TreeModel::iterator& it) {
        const std::string picked = Glib::ustring((*it)[columns_.name]).raw();
        name_.set_text(picked);
        if (auto m = musicalOf_.find(picked); m != musicalOf_.end()) musical_.set_active(m->second);
        return true;
      },
      false);
  name_.set_completion(completion);
  box->pack_start(name_, Gtk::PACK_SHRINK);
  musical_.set_label(layoutText(l10n::SongAppearanceMessages(catalog).includeInstrumentAndTuning()));
  widgets::setAccessible(musical_, musical_.get_label());
  box->pack_start(musical_, Gtk::PACK_SHRINK);
  add_button(layoutText(common.cancelAction()), Gtk::RESPONSE_CANCEL);
  auto* ok = add_button(layoutText(common.saveAction()), Gtk::RESPONSE_OK);
  ok->set_can_default(true);
  ok->grab_default();
  set_default_response(Gtk::RESPONSE_OK);
  widgets::setAccessible(*this, title);
  // Pops with true for save and false for the other responses, including closing the window. The
  // route check covers a response that arrives when the dialog is no longer on the navigator,
  // where there is nothing to pop.
  signal_response().connect([this](int response) {
    if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this, response == Gtk::RESPONSE_OK);
  });
  show_all_children();
  // Focus and selection wait until the dialog is mapped. With the whole name selected, typing
  // replaces it, while Enter straight away keeps the matched layout's name.
  signal_map().connect([this] {
    name_.grab_focus();
    name_.select_region(0, -1);
  });
}

// Waits for the list of layouts, shows the dialog, then saves `current` under the typed name.
// `services` and `context` are references used after a suspension, so both must outlive the
// dialog; the name and record are copies owned by the coroutine.
core::Task<void> showSaveLayoutAsDialog(core::Container& services, Gtk::Widget& context,
                                        std::optional<std::string> matchedName, DisplaySettings current) {
  auto watched = styles::DisplayLayoutsDao(layoutsDatabase(services)).watchLayouts();
  const auto layouts = co_await watched->first();
  auto dialog = std::make_unique<SaveLayoutAsDialog>(context, matchedName.value_or(""),
                                                     layouts ? *layouts : std::vector<DisplayLayout>{});
  auto* raw = dialog.get();
  std::string name;
  bool musical = false;
  // The final `false` makes this run before the dialog's own response handler, which is connected
  // with gtkmm's default of running after. That order matters: the dialog's handler pops the
  // route, and the field and checkbox have to be read before that. The two locals live in the
  // coroutine frame while it is suspended.
  raw->signal_response().connect(
      [raw, &name, &musical](int) {
        name = raw->nameField().get_text().raw();
        musical = raw->includeMusical().get_active();
      },
      false);
  const std::any answer = co_await runLayoutDialog(context, std::move(dialog));
  // The pointer form of `any_cast` gives null for an empty or differently typed result instead of
  // throwing, so a route that ends without a bool counts as cancelled.
  const auto* saved = std::any_cast<bool>(&answer);
  if (!saved || !*saved) co_return;
  co_await layoutActions(services).saveDisplaySettingsAsLayout(name, current, musical);
}

// ---- the layout manager

DisplayLayoutsManager::DisplayLayoutsManager(core::Container& services, const Gtk::Widget& context)
    : services_(services) {
  const auto& catalog = *widgets::catalogOf(context);
  const std::string title = layoutText(l10n::SupportLegalMessages(catalog).editLayouts());
  set_title(title);
  get_style_context()->add_class("qzv-dialog");
  auto* box = get_content_area();
  box->set_size_request(320, -1);
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  widgets::setAccessible(list_, title, ATK_ROLE_LIST);
  box->pack_start(list_, Gtk::PACK_SHRINK);
  empty_.set_text(layoutText(l10n::SupportLegalMessages(catalog).noSavedLayoutsFound()));
  empty_.set_margin_top(16);
  empty_.set_margin_bottom(16);
  // `rebuild()` decides when this text shows; show-all would otherwise display it above a filled
  // list's buttons.
  empty_.set_no_show_all(true);
  box->pack_start(empty_, Gtk::PACK_SHRINK);
  add_button(layoutText(l10n::CommonMessages(catalog).closeAction()), Gtk::RESPONSE_CLOSE);
  widgets::setAccessible(*this, title);
  // Whatever the response, the dialog just closes: renames, deletions and moves have been sent off
  // from the rows already. The popped value is ignored by `showDisplayLayoutsManager()`.
  signal_response().connect([this](int) {
    if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this, true);
  });
  watched_ = styles::DisplayLayoutsDao(layoutsDatabase(services_)).watchLayouts();
  watch_ = watched_->notifier().watch([this](const auto& rows) { rebuild(rows ? *rows : std::vector<DisplayLayout>{}); });
  // Draws the rows the watch already holds, or the empty state if it has none yet; the callback
  // above redraws when they arrive.
  rebuild(watched_->current() ? *watched_->current() : std::vector<DisplayLayout>{});
  show_all_children();
}

DisplayLayoutsManager::~DisplayLayoutsManager() { watch_.disconnect(); }

// `from` is a row index and `to` the gap to insert at, counted before the row is taken out. Both
// refer to `shown_`, the order last drawn. An empty id list means there is nothing to store. The
// rows are not moved here; a new order shows when the watch calls `rebuild()`.
void DisplayLayoutsManager::moveRow(int from, int to) {
  std::vector<std::string> current;
  for (const auto& l : shown_) current.push_back(l.id);
  const auto ids = reorderedLayoutIds(current, from, to);
  if (ids.empty()) return;
  lifetime_.spawn(layoutActions(services_).reorderDisplayLayouts(ids), "reorder layouts", "ui");
}

// Replaces the rows completely instead of updating them. The drag handlers of a row carry its
// index, and building them anew with `shown_` keeps those indices in step with the order that
// `moveRow()` reads.
void DisplayLayoutsManager::rebuild(const std::vector<DisplayLayout>& layouts) {
  shown_ = layouts;
  widgets::deleteChildren(list_);
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::LibraryActionsMessages actions(catalog);
  static const std::vector<Gtk::TargetEntry> kTargets{Gtk::TargetEntry("qzv-layout-row", Gtk::TARGET_SAME_APP, 0)};
  for (int i = 0; i < static_cast<int>(layouts.size()); ++i) {
    // A copy for the button handlers to capture: they run long after this call, when the `layouts`
    // argument may be gone.
    const DisplayLayout layout = layouts[i];
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    row->set_border_width(4);
    auto* handle = Gtk::make_managed<Gtk::EventBox>();
    auto* grip = Gtk::make_managed<Gtk::Image>();
    grip->set_from_icon_name("list-drag-handle-symbolic", Gtk::ICON_SIZE_MENU);
    grip->set_pixel_size(18);
    handle->add(*grip);
    // The grip alone starts a drag, so pressing the name or the buttons does not; the whole row
    // accepts the drop. The payload is the row's index as text, for example "2" for the third row.
    handle->drag_source_set(kTargets, Gdk::BUTTON1_MASK, Gdk::ACTION_MOVE);
    handle->signal_drag_data_get().connect(
        [i](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
          data.set("qzv-layout-row", std::to_string(i));
        });
    row->pack_start(*handle, false, false);
    auto* name = Gtk::make_managed<Gtk::Label>(layout.name);
    name->set_xalign(0);
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    row->pack_start(*name, true, true);
    auto* rename = Gtk::make_managed<Gtk::Button>();
    rename->set_image_from_icon_name("document-edit-symbolic", Gtk::ICON_SIZE_MENU);
    rename->set_relief(Gtk::RELIEF_NONE);
    // The accessible name includes the layout's name, because the rename buttons would otherwise
    // sound alike from row to row; the tooltip can do without it.
    nameLayoutControl(*rename, layoutText(actions.renameLayoutTitle()) + ": " + layout.name, layoutText(actions.renameLayoutTitle()));
    rename->signal_clicked().connect([this, layout] {
      // The coroutine lambda captures nothing and gets its data as parameters. Parameters are
      // copied into the coroutine frame, while captures would belong to the lambda object, which
      // is gone once this statement ends. The copied layout also survives a `rebuild()` that
      // deletes the clicked button during the dialog.
      lifetime_.spawn(
          [](DisplayLayoutsManager* self, DisplayLayout l) -> core::Task<void> {
            auto dialog = std::make_unique<RenameLayoutDialog>(*self, l.name);
            std::string typed;
            auto* raw = dialog.get();
            // Reads the text first and pops the route second, since the field may not outlive the
            // pop. The text is stored for a cancel too, but is then dropped by the check of the
            // answer below.
            raw->signal_response().connect(
                [raw, &typed](int response) {
                  typed = raw->field().get_text().raw();
                  if (widgets::Navigator::routeOf(*raw)) widgets::popRouteSafely(*raw, response == Gtk::RESPONSE_OK);
                },
                false);
            dialog->show_all_children();
            const std::any answer = co_await runLayoutDialog(*self, std::move(dialog));
            const auto* saved = std::any_cast<bool>(&answer);
            if (!saved || !*saved) co_return;
            co_await layoutActions(self->services_).renameDisplayLayout(l.id, typed);
          }(this, layout),
          "rename layout", "ui");
    });
    row->pack_start(*rename, false, false);
    auto* remove = Gtk::make_managed<Gtk::Button>();
    remove->set_image_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_MENU);
    remove->set_relief(Gtk::RELIEF_NONE);
    nameLayoutControl(*remove, layoutText(actions.deleteThisSavedLayoutTooltip()) + ": " + layout.name, layoutText(actions.deleteThisSavedLayoutTooltip()));
    remove->signal_clicked().connect([this, layout] {
      lifetime_.spawn(
          [](DisplayLayoutsManager* self, DisplayLayout l) -> core::Task<void> {
            const auto& catalog = *widgets::catalogOf(*self);
            l10n::LibraryActionsMessages text(catalog);
            widgets::ConfirmDialogOptions options;
            options.title = layoutText(text.deleteSavedLayoutTitle());
            options.message = text.deleteSavedLayoutQuestion(l.name);
            options.confirmLabel = layoutText(l10n::CommonMessages(catalog).deleteAction());
            options.destructive = true;
            // The question is asked before anything is touched; declining ends the coroutine with
            // the layout kept.
            if (!co_await widgets::showConfirmDialog(*self, std::move(options))) co_return;
            co_await layoutActions(self->services_).deleteDisplayLayout(l.id);
          }(this, layout),
          "delete layout", "ui");
    });
    row->pack_start(*remove, false, false);
    auto* listRow = Gtk::make_managed<Gtk::ListBoxRow>();
    listRow->add(*row);
    widgets::setAccessible(*listRow, layout.name, ATK_ROLE_LIST_ITEM);
    listRow->drag_dest_set(kTargets, Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_MOVE);
    listRow->signal_drag_data_received().connect(
        [this, i](const Glib::RefPtr<Gdk::DragContext>& context, int, int, const Gtk::SelectionData& data, guint,
                  guint time) {
          // The gap depends on the direction, as taking out a row above shifts the target up by
          // one. With rows A B C D, A (0) dropped on C (2) gives gap 3, hence B C A D; D (3)
          // dropped on B (1) gives gap 1, hence A D B C. Either way the dragged row ends at the
          // target's index.
          const int from = std::stoi(data.get_data_as_string());
          context->drag_finish(true, false, time);
          // Dropped on a row: it takes that row's place.
          moveRow(from, from < i ? i + 1 : i);
        });
    listRow->show_all();
    list_.append(*listRow);
  }
  list_.set_visible(!layouts.empty());
  empty_.set_visible(layouts.empty());
}

// Completes when the manager is closed. The dialog holds on to `services`, which therefore has to
// outlive it.
core::Task<void> showDisplayLayoutsManager(core::Container& services, Gtk::Widget& context) {
  co_await runLayoutDialog(context, std::make_unique<DisplayLayoutsManager>(services, context));
}

}  // namespace qzv::song_view
