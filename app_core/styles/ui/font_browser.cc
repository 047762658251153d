// The font browser dialog and its rows.
#include "styles/ui/font_browser.h"

#include <gtkmm/filechoosernative.h>
#include <gtkmm/separator.h>

#include "core/completer.h"
#include "core/container.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/common.h"
#include "l10n/messages/fonts_styles.h"
#include "l10n/messages/help_fonts.h"
#include "styles/downloaded_fonts.h"
#include "styles/font_choices.h"
#include "styles/font_registration.h"
#include "styles/local_fonts.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/file_chooser.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/user_visible_error.h"

namespace qzv::styles {

using settings::PdfFontSource;

namespace {

// Shows a dialog that lists font families in two modes, an online catalogue and the fonts of this
// computer, lets the user install or remove them, and returns the family of an installed row that
// was activated. The controls store their state and call filter(), which works out the shown
// families; showList() then picks the progress spinner, the empty note or the list. followView()
// starts previews, through one queue per mode, for rows in the viewport. Installs and removals
// change the shared font choices, whose watch updates the rows. Rows are kept once made, and
// filtering merely hides them.
std::string browserText(std::string_view v) { return std::string(v); }
// The helpers below look their service up in the global container at each call, so the dialog
// keeps no reference to one and lambdas can use them without capturing anything.
core::Container& browserContainer() { return core::Container::global(); }
PdfFontChoicesNotifier& browserChoices() { return browserContainer().get<PdfFontChoicesNotifier>(); }
LocalSystemFontService& localFonts() { return browserContainer().get<LocalSystemFontService>(); }
DownloadedFontService& downloadedFonts() { return browserContainer().get<DownloadedFontService>(); }

// A button with just an icon has no text to read out, so the name serves as both tooltip and
// accessible name.
void iconOnly(Gtk::Button& button, const char* icon, const std::string& name) {
  button.set_image_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_tooltip_text(name);
  button.set_valign(Gtk::ALIGN_CENTER);
  widgets::setAccessible(button, name);
}

// Title and subtitle text in absolute sizes (logical pixels).
Pango::AttrList sizedText(int px, int weight, const std::string& family = {}) {
  Pango::AttrList list;
  // An absolute size is in device units times PANGO_SCALE (1024), so 15 px becomes 15360 and
  // doesn't follow the font resolution as a point size would.
  auto size = Pango::Attribute::create_attr_size_absolute(px * PANGO_SCALE);
  list.insert(size);
  auto w = Pango::Attribute::create_attr_weight(static_cast<Pango::Weight>(weight));
  list.insert(w);
  // Without a family the attribute is left out and the label keeps the theme's font.
  if (!family.empty()) {
    auto f = Pango::Attribute::create_attr_family(family);
    list.insert(f);
  }
  return list;
}

// The downloads and previews keep their downloader alive while they run.
core::Task<bool> previewWith(std::shared_ptr<FontDownloader> downloader, std::string family) {
  co_return co_await downloader->loadFontPreview(std::move(family));
}
// The parameters are taken by value, so they live in the coroutine frame until the download ends,
// whatever happens to the dialog that started it.
core::Task<settings::PdfFontChoice> downloadWith(std::shared_ptr<FontDownloader> downloader, FontCatalogueEntry entry) {
  co_return co_await downloader->downloadFontFamily(std::move(entry));
}

// The folder chooser used when the options bring none of their own. An empty or absent initial
// folder leaves the starting place to the chooser.
core::Task<std::optional<std::string>> chooseFolderNatively(std::string title, std::optional<std::string> initial) {
  auto chooser = Gtk::FileChooserNative::create(title, Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
  if (Gtk::Window* window = widgets::applicationWindow()) chooser->set_transient_for(*window);
  if (initial && !initial->empty()) chooser->set_current_folder(*initial);
  co_return co_await widgets::runFileChooser(chooser);
}

}  // namespace

// ---- rows ----

FontBrowserRow::FontBrowserRow(FontBrowserMode kind, std::string family, std::string subtitle, int height,
                               Actions actions)
    : kind_(kind),
      family_(std::move(family)),
      actions_(std::move(actions)),
      box_(Gtk::ORIENTATION_HORIZONTAL, 8),
      texts_(Gtk::ORIENTATION_VERTICAL, 1),
      leading_(Gtk::ORIENTATION_HORIZONTAL, 0),
      trailing_(Gtk::ORIENTATION_HORIZONTAL, 2) {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::FontsStylesMessages fonts(catalog);
  l10n::HelpFontsMessages help(catalog);
  set_size_request(-1, height);
  box_.set_margin_start(8);
  box_.set_margin_end(8);
  // Reserves 24 px even while the 16 px spinner is hidden, so the title doesn't shift when a
  // preview starts or ends.
  leading_.set_size_request(24, -1);
  previewSpinner_.set_size_request(16, 16);
  previewSpinner_.set_opacity(0.5);
  previewSpinner_.set_valign(Gtk::ALIGN_CENTER);
  leading_.pack_start(previewSpinner_, false, false);
  // Keeps show_all() on the row or the dialog from revealing the spinner; setStatus() alone shows
  // and hides it.
  previewSpinner_.set_no_show_all(true);
  // Up to two lines each, cut with an ellipsis.
  for (auto [label, text, px, weight] : {std::tuple{&title_, family_, 15, 500}, std::tuple{&subtitle_, subtitle, 11, 400}}) {
    label->set_text(text);
    label->set_xalign(0);
    label->set_line_wrap(true);
    // GTK heeds the line limit only on labels that both wrap and ellipsize, so these three
    // settings belong together.
    label->set_lines(2);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    auto attrs = sizedText(px, weight);
    label->set_attributes(attrs);
  }
  subtitle_.get_style_context()->add_class("qzv-muted");
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.pack_start(title_, false, false);
  texts_.pack_start(subtitle_, false, false);
  busy_.set_size_request(20, 20);
  check_.set_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_MENU);
  check_.get_style_context()->add_class("accent");
  check_.set_tooltip_text(browserText(fonts.fontInstalled()));
  // The two modes share one row type and differ in icon and wording: a catalogue font is
  // downloaded and deleted, a local one is merely put into or out of use.
  if (kind_ == FontBrowserMode::catalogue) {
    iconOnly(install_, "folder-download-symbolic", fonts.downloadAndInstallFont(family_));
    iconOnly(remove_, "user-trash-symbolic", browserText(help.removeDownloadedFontTooltip()) + ": " + family_);
  } else {
    iconOnly(install_, "list-add-symbolic", fonts.addFontFromComputer(family_));
    iconOnly(remove_, "user-trash-symbolic", browserText(help.stopUsingFontTooltip()) + ": " + family_);
  }
  // The row doesn't install anything itself: it passes its family to the dialog's callback and
  // waits to be told the new state through setDownloading() and setInstalled().
  install_.signal_clicked().connect([this] {
    if (actions_.install) actions_.install(family_);
  });
  remove_.signal_clicked().connect([this] {
    if (actions_.remove) actions_.remove(family_);
  });
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&busy_, &install_, &check_, &remove_}) {
    // The row gets a show_all() after it is added to its list, which would otherwise show all four
    // of these at once and undo showTrailing().
    w->set_no_show_all(true);
    trailing_.pack_start(*w, false, false);
  }
  box_.pack_start(leading_, false, false);
  box_.pack_start(texts_, true, true);
  box_.pack_start(trailing_, false, false);
  add(box_);
  widgets::setAccessible(*this, family_, ATK_ROLE_LIST_ITEM);
  showTrailing();
}

// A preview callback may still wait in a queue or a running load when the row goes. It holds a
// copy of this shared flag and returns once it reads false.
FontBrowserRow::~FontBrowserRow() { *alive_ = false; }

// Shows the spinner only while loading, and sets the title in its own typeface only when ready.
// Before that Pango would silently draw a substitute font, so the title stays in the theme's font.
void FontBrowserRow::setStatus(FontPreviewStatus status) {
  status_ = status;
  if (status == FontPreviewStatus::loading) {
    previewSpinner_.show();
    previewSpinner_.start();
  } else {
    previewSpinner_.stop();
    previewSpinner_.hide();
  }
  auto attrs = sizedText(15, 500, status == FontPreviewStatus::ready ? family_ : std::string());
  title_.set_attributes(attrs);
}

// Shows one of three states: the busy spinner, the install button, or the check mark with the
// remove button. Downloading wins over installed, so a row with both flags set shows just the
// spinner.
void FontBrowserRow::showTrailing() {
  busy_.set_visible(downloading_);
  if (downloading_) busy_.start();
  else busy_.stop();
  install_.set_visible(!downloading_ && !installed_);
  check_.set_visible(!downloading_ && installed_);
  remove_.set_visible(!downloading_ && installed_);
}

void FontBrowserRow::setInstalled(bool installed) {
  // Only the step from not installed to installed makes the preview ready. Removing a font leaves
  // the status alone, so the title keeps the look it had.
  const bool became = installed && !installed_;
  installed_ = installed;
  if (became) setStatus(FontPreviewStatus::ready);
  showTrailing();
}

void FontBrowserRow::setDownloading(bool downloading) {
  downloading_ = downloading;
  showTrailing();
}

// Called on each pass of followView() that finds the row in view, so started_ makes repeated calls
// do nothing. Installed or already loaded families go straight to ready without using the queue.
void FontBrowserRow::startPreview(FontPreviewLoadQueue& queue, const std::function<bool(const std::string&)>& isLoaded) {
  if (started_) return;
  started_ = true;
  if (installed_ || isLoaded(family_)) {
    setStatus(FontPreviewStatus::ready);
    return;
  }
  setStatus(FontPreviewStatus::loading);
  // The queue may answer after the row is gone, hence the copied flag, which is checked before any
  // member is touched.
  queue.request(family_, [this, alive = alive_](bool ok) {
    if (!*alive) return;
    // setInstalled() may have made the row ready in the meantime; a late failure must not take
    // that back.
    if (status_ == FontPreviewStatus::ready) return;
    // After a failure started_ stays true, so scrolling the row out and in again doesn't request
    // the same preview once more.
    setStatus(ok ? FontPreviewStatus::ready : FontPreviewStatus::idle);
  });
}

// Withdraws a request that is still waiting when the row scrolls out or is filtered away. A load
// that already runs can't be withdrawn: the row then keeps its spinner and waits for the callback.
// Otherwise started_ is reset, so the row asks again when it comes back into view.
void FontBrowserRow::leaveView(FontPreviewLoadQueue& queue) {
  if (!started_ || status_ != FontPreviewStatus::loading) return;
  queue.removeFontFamilyEntry(family_);
  if (!queue.running(family_)) {
    started_ = false;
    setStatus(FontPreviewStatus::idle);
  }
}

// ---- the dialog ----

FontBrowserDialog::FontBrowserDialog(FontBrowserOptions options)
    : options_(std::move(options)),
      content_(Gtk::ORIENTATION_VERTICAL, 8),
      modes_(Gtk::ORIENTATION_HORIZONTAL, 0),
      filterLine_(Gtk::ORIENTATION_HORIZONTAL, 6),
      chips_(Gtk::ORIENTATION_HORIZONTAL, 4) {
  set_name("font-browser");
  set_modal(true);
  set_default_size(520, 640);
  set_size_request(400, 400);
  const auto& catalog = *widgets::catalogOf(*this);
  set_title(browserText(l10n::FontsStylesMessages(catalog).addFontsButton()));
  if (!options_.chooseFolder) options_.chooseFolder = chooseFolderNatively;
  // May be null here; loadCatalogue() then obtains a downloader before it reads the catalogue.
  downloader_ = options_.downloader;
  rowHeight_ = fontBrowserRowExtent(1.0);
  content_.set_border_width(12);
  buildHeader(content_);
  buildFilterLine(content_);
  content_.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
  buildLists(content_);
  buildFooter(content_);
  layer_.add(content_);
  // The content is built once; the frame only places it again with the insets of its fit.
  setBuilder([this](Gtk::Box& area, const widgets::DialogFitMetrics& metrics) {
    // In a compact fit the text starts 40 px from the edge. The content's own border already gives
    // 12 of them, so the margin adds 28.
    const int side = metrics.compact ? 40 - static_cast<int>(content_.get_border_width()) : 0;
    content_.set_margin_start(side);
    content_.set_margin_end(side);
    area.pack_start(layer_, true, true);
  });
  // Has to run before rows are made, since their installed state is read from the two sets it
  // fills.
  readChoices();
  // Any change of the font choices refreshes the marks of the rows in both lists, whichever mode
  // is showing, so a row is right when its list comes back.
  connections_.push_back(browserChoices().watch([this](const auto&) {
    readChoices();
    for (auto& [family, row] : catalogueRows_) row->setInstalled(downloaded_.count(family) > 0);
    for (auto& [family, row] : localRows_) row->setInstalled(enabled_.count(family) > 0);
  }));
  // Comes before filter(): a GtkStack switches only to a child that is itself visible, and
  // show_all_children() would undo the hiding that filter() does for the current mode.
  show_all_children();
  filter();
  lifetime_.spawn(loadCatalogue(), "font catalogue", "ui");
}

FontBrowserDialog::~FontBrowserDialog() {
  // The delayed call captures this, so it must not fire after the dialog is gone.
  searchDebounce_.cancel();
  // The queues' waiting requests go with them; loads that run finish on their own.
  catalogueQueue_.reset();
  localQueue_.reset();
}

void FontBrowserDialog::buildHeader(Gtk::Box& content) {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::FontsStylesMessages fonts(catalog);
  l10n::HelpFontsMessages help(catalog);
  l10n::CommonMessages common(catalog);
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("font-x-generic-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  icon->set_pixel_size(22);
  icon->get_style_context()->add_class("accent");
  auto* title = Gtk::make_managed<Gtk::Label>();
  // The title is a translated text placed in markup, so its special characters are escaped.
  title->set_markup("<span weight=\"600\">" + Glib::Markup::escape_text(browserText(fonts.addFontsButton())).raw() + "</span>");
  title->set_xalign(0);
  auto* closeButton = Gtk::make_managed<Gtk::Button>();
  iconOnly(*closeButton, "window-close-symbolic", browserText(common.closeAction()));
  // An empty result means that no family was picked.
  closeButton->signal_clicked().connect([this] { close({}); });
  header->pack_start(*icon, false, false);
  header->pack_start(*title, true, true);
  header->pack_end(*closeButton, false, false);
  content.pack_start(*header, false, false);

  search_.set_placeholder_text(browserText(help.searchFontsHint()));
  search_.set_icon_from_icon_name("edit-find-symbolic", Gtk::ENTRY_ICON_PRIMARY);
  search_.set_icon_tooltip_text(browserText(common.clearSearch()), Gtk::ENTRY_ICON_SECONDARY);
  widgets::setAccessible(search_, browserText(help.searchFontsHint()));
  search_.signal_changed().connect([this] {
    const std::string text = search_.get_text();
    search_.set_icon_from_icon_name(text.empty() ? "" : "edit-clear-symbolic", Gtk::ENTRY_ICON_SECONDARY);
    // The delayed call reads the entry when it fires, not when it was set up, so it filters by the
    // latest text.
    searchDebounce_.call([this] { applyQuery(search_.get_text()); });
  });
  search_.signal_icon_release().connect([this](Gtk::EntryIconPosition pos, const GdkEventButton*) {
    if (pos != Gtk::ENTRY_ICON_SECONDARY) return;
    searchDebounce_.cancel();
    search_.set_text("");
    // Clearing the text emits the changed signal, which schedules a new delayed query. The second
    // cancel drops that one, and the empty query is applied at once instead.
    searchDebounce_.cancel();
    applyQuery("");
  });
  content.pack_start(search_, false, false);

  modes_.get_style_context()->add_class("linked");
  localMode_.join_group(catalogueMode_);
  const auto modeButton = [](Gtk::RadioButton& b, const char* icon, const std::string& label) -> Gtk::Label* {
    // Draws the radio button as an ordinary toggle button, without the round indicator.
    b.set_mode(false);
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
    auto* text = Gtk::make_managed<Gtk::Label>(label);
    text->set_ellipsize(Pango::ELLIPSIZE_END);
    inner->pack_start(*image, false, false);
    inner->pack_start(*text, true, true);
    inner->set_halign(Gtk::ALIGN_CENTER);
    b.add(*inner);
    widgets::setAccessible(b, label);
    return text;
  };
  modeLabels_[0] = modeButton(catalogueMode_, "weather-overcast-symbolic", browserText(fonts.googleFontsLibrary()));
  modeLabels_[1] = modeButton(localMode_, "computer-symbolic", browserText(fonts.thisComputer()));
  // Set before the handlers are connected, so building the header doesn't trigger selectMode()
  // while the lists don't exist yet.
  catalogueMode_.set_active(true);
  // Switching modes emits toggled on both buttons, so just the one that became active acts.
  // updatingControls_ mutes the signal when selectMode() sets the buttons itself.
  catalogueMode_.signal_toggled().connect([this] {
    if (!updatingControls_ && catalogueMode_.get_active()) selectMode(FontBrowserMode::catalogue);
  });
  localMode_.signal_toggled().connect([this] {
    if (!updatingControls_ && localMode_.get_active()) selectMode(FontBrowserMode::thisComputer);
  });
  modes_.pack_start(catalogueMode_, true, true);
  modes_.pack_start(localMode_, true, true);
  content.pack_start(modes_, false, false);
}

// Puts the two mode buttons below each other when the dialog is narrow: 367 stacks them, 368 keeps
// them side by side. It runs at each allocation, so it returns early when the layout already fits;
// changing the box each time would keep asking for new layouts.
void FontBrowserDialog::fitModeSwitch(int width) {
  const bool stacked = width < 368;
  if (stacked == modesStacked()) return;
  // Stacked, the segments lose the linked look of a segmented button.
  modes_.set_orientation(stacked ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL);
  modes_.set_spacing(stacked ? 4 : 0);
  if (stacked) {
    modes_.get_style_context()->remove_class("linked");
  } else {
    modes_.get_style_context()->add_class("linked");
  }
  const std::array<Gtk::RadioButton*, 2> buttons{&catalogueMode_, &localMode_};
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (stacked) {
      // The labels may be cut with an ellipsis, so the stacked buttons carry the full text as a
      // tooltip. The order of buttons has to match modeLabels_.
      buttons[i]->set_tooltip_text(modeLabels_[i]->get_text());
    } else {
      buttons[i]->set_has_tooltip(false);
    }
  }
}

// The base class allocates first; the switch is then fitted to the dialog's new width.
void FontBrowserDialog::on_size_allocate(Gtk::Allocation& allocation) {
  widgets::KeyboardFitDialog::on_size_allocate(allocation);
  fitModeSwitch(allocation.get_width());
}

void FontBrowserDialog::buildFilterLine(Gtk::Box& content) {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::FontsStylesMessages fonts(catalog);
  for (FontCategory category : kFontCategories) {
    auto* chip = Gtk::make_managed<Gtk::ToggleButton>(std::string(fontCategoryLabel(category)));
    chip->get_style_context()->add_class("font-category-chip");
    chip->set_active(category == category_);
    chip->signal_toggled().connect([this, category, chip] {
      if (updatingControls_) return;
      // A toggle button goes off when clicked again, but one category has to stay chosen, so the
      // chip is switched back on. The flag keeps that change from entering this handler a second
      // time.
      if (!chip->get_active() && category == category_) {  // the selected chip stays selected
        updatingControls_ = true;
        chip->set_active(true);
        updatingControls_ = false;
        return;
      }
      selectCategory(category);
    });
    chipButtons_[category] = chip;
    chips_.pack_start(*chip, false, false);
  }
  chipScroller_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  chipScroller_.add(chips_);
  addFolder_.set_label(browserText(fonts.addFontFolder()));
  addFolder_.set_image_from_icon_name("folder-symbolic", Gtk::ICON_SIZE_MENU);
  addFolder_.set_always_show_image(true);
  addFolder_.set_relief(Gtk::RELIEF_NONE);
  addFolder_.signal_clicked().connect([this] { lifetime_.spawn(addFontFolder(), "add font folder", "ui"); });
  // Belongs to the local mode only, so show_all() must not reveal it; filter() decides.
  addFolder_.set_no_show_all(true);
  installedOnlyChip_.set_label(browserText(fonts.fontInstalled()));
  installedOnlyChip_.set_image_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_MENU);
  installedOnlyChip_.set_always_show_image(true);
  installedOnlyChip_.signal_toggled().connect([this] {
    if (!updatingControls_) setInstalledOnly(installedOnlyChip_.get_active());
  });
  filterLine_.pack_start(chipScroller_, true, true);
  filterLine_.pack_start(addFolder_, true, false);
  filterLine_.pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL), false, false);
  filterLine_.pack_start(installedOnlyChip_, false, false);
  content.pack_start(filterLine_, false, false);
}

void FontBrowserDialog::buildLists(Gtk::Box& content) {
  const auto& catalog = *widgets::catalogOf(*this);
  for (auto* scroller : {&catalogueScroller_, &localScroller_}) {
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // Scrolling moves rows in and out of the viewport without a new allocation, so it has to be
    // followed separately from the lists' size changes below.
    scroller->get_vadjustment()->signal_value_changed().connect([this] { followView(); });
  }
  for (auto* list : {&catalogueList_, &localList_}) {
    list->set_selection_mode(Gtk::SELECTION_NONE);
    list->set_activate_on_single_click(true);
    // Runs for each row when the filter is invalidated, so it just looks the family up in the set
    // that filter() has prepared.
    list->set_filter_func([this](Gtk::ListBoxRow* row) {
      auto* r = dynamic_cast<FontBrowserRow*>(row);
      return r && r->kind() == mode_ && shown_.count(r->family()) > 0;
    });
    list->signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
      if (auto* r = dynamic_cast<FontBrowserRow*>(row)) activate(*r);
    });
    // During an allocation the rows may not have their final places yet, so the check is put off
    // to an idle call.
    list->signal_size_allocate().connect([this](Gtk::Allocation&) { scheduleFollowView(); });
  }
  widgets::setAccessible(catalogueList_, browserText(l10n::FontsStylesMessages(catalog).googleFontsLibrary()));
  widgets::setAccessible(localList_, browserText(l10n::FontsStylesMessages(catalog).thisComputer()));
  catalogueScroller_.add(catalogueList_);
  localScroller_.add(localList_);
  listProgress_.set_size_request(32, 32);
  listProgress_.set_halign(Gtk::ALIGN_CENTER);
  listProgress_.set_valign(Gtk::ALIGN_CENTER);
  noMatch_.set_text(browserText(l10n::BandSongViewMessages(catalog).noFontsFound()));
  noMatch_.get_style_context()->add_class("qzv-muted");
  // showList() switches by these names, so the two places have to agree.
  listStack_.add(catalogueScroller_, "catalogue");
  listStack_.add(localScroller_, "local");
  listStack_.add(listProgress_, "progress");
  listStack_.add(noMatch_, "empty");
  listStack_.set_vexpand(true);
  content.pack_start(listStack_, true, true);
}

void FontBrowserDialog::buildFooter(Gtk::Box& content) {
  content.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
  auto* footer = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* info = Gtk::make_managed<Gtk::Image>();
  info->set_from_icon_name("dialog-information-symbolic", Gtk::ICON_SIZE_MENU);
  info->set_pixel_size(14);
  for (auto* label : {&hint_, &count_}) {
    auto attrs = sizedText(11, 400);
    label->set_attributes(attrs);
    label->get_style_context()->add_class("qzv-muted");
  }
  hint_.set_xalign(0);
  hint_.set_line_wrap(true);
  footer->pack_start(*info, false, false);
  footer->pack_start(hint_, true, true);
  footer->pack_end(count_, false, false);
  content.pack_start(*footer, false, false);
}

core::Task<void> FontBrowserDialog::loadCatalogue() {
  if (!downloader_) downloader_ = co_await FontDownloader::obtain();
  try {
    // catalogue_ points into the downloader, which the downloader_ member keeps alive. If loading
    // throws, the pointer stays null and the list ends up as the empty note.
    catalogue_ = &downloader_->loadFontCatalogue();
  } catch (const std::exception& e) {
    fontConsoleLine(std::string("font catalogue: ") + e.what());
  }
  if (catalogue_) {
    for (const auto& entry : *catalogue_) {
      // A family listed twice gets a single row, made from its first entry.
      if (catalogueRows_.count(entry.family)) continue;
      FontBrowserRow::Actions actions;
      // The row knows just its family name, so the full entry is looked up again. The download
      // gets its own copy of it.
      actions.install = [this](const std::string& family) {
        for (const auto& e : *catalogue_) {
          if (e.family == family) {
            lifetime_.spawn(downloadFromBrowser(e), "download font", "ui");
            return;
          }
        }
      };
      actions.remove = [this](const std::string& family) {
        lifetime_.spawn(removeDownloaded(family), "remove downloaded font", "ui");
      };
      auto* row = Gtk::make_managed<FontBrowserRow>(FontBrowserMode::catalogue, entry.family,
                                                    catalogueRowSubtitle(entry), rowHeight_, std::move(actions));
      row->setInstalled(downloaded_.count(entry.family) > 0);
      catalogueRows_[entry.family] = row;
      catalogueList_.append(*row);
      // The dialog's show_all_children() ran before this row existed, so the row is shown here.
      row->show_all();
    }
  }
  // Cleared after a failed load too, and before filter(); otherwise the progress spinner would
  // stay.
  catalogueLoading_ = false;
  filter();
}

// Rebuilds both sets from the shared choices: downloaded families mark catalogue rows, system
// families mark local ones. Choices from other sources are ignored.
void FontBrowserDialog::readChoices() {
  downloaded_.clear();
  enabled_.clear();
  for (const auto& c : browserChoices().state()) {
    if (c.source == PdfFontSource::downloaded) downloaded_.insert(c.family);
    if (c.source == PdfFontSource::system) enabled_.insert(c.family);
  }
}

// Can be called from code as well as by the buttons, so it sets the buttons itself, with their
// handlers muted.
void FontBrowserDialog::selectMode(FontBrowserMode mode) {
  mode_ = mode;
  updatingControls_ = true;
  (mode == FontBrowserMode::catalogue ? catalogueMode_ : localMode_).set_active(true);
  updatingControls_ = false;
  filter();
  // The scan starts the first time the local mode is opened. Later visits reuse the names found;
  // an empty result is scanned again, but not while a scan is running.
  if (mode == FontBrowserMode::thisComputer && localNames_.empty() && !scanning_) {
    lifetime_.spawn(rescanLocalFonts(), "scan local fonts", "ui");
  }
}

void FontBrowserDialog::selectCategory(FontCategory category) {
  category_ = category;
  updatingControls_ = true;
  // Turns the former chip off along with setting the new one. Without the flag each of these
  // changes would call back into selectCategory().
  for (auto& [c, chip] : chipButtons_) chip->set_active(c == category);
  updatingControls_ = false;
  filter();
}

void FontBrowserDialog::setInstalledOnly(bool on) {
  installedOnly_ = on;
  updatingControls_ = true;
  installedOnlyChip_.set_active(on);
  updatingControls_ = false;
  filter();
}

void FontBrowserDialog::applyQuery(const std::string& text) {
  query_ = text;
  filter();
}

// The one place that recomputes what is shown, from mode, query, category, installed-only flag and
// font choices. shown_ serves the lists' quick lookups, while shownOrder_ keeps the order and the
// count. Call it after a change to any of these inputs, and after scanning_ or catalogueLoading_
// changes.
void FontBrowserDialog::filter() {
  shown_.clear();
  shownOrder_.clear();
  std::size_t total = 0;
  if (mode_ == FontBrowserMode::catalogue) {
    if (catalogue_) {
      total = catalogue_->size();
      for (const auto* e : shownCatalogueEntries(*catalogue_, query_, category_, installedOnly_, downloaded_)) {
        shown_.insert(e->family);
        shownOrder_.push_back(e->family);
      }
    }
  } else {
    total = localNames_.size();
    shownOrder_ = shownLocalFontNames(localNames_, query_, installedOnly_, enabled_);
    shown_.insert(shownOrder_.begin(), shownOrder_.end());
  }
  // Comes after both collections are filled, because the list's filter function reads shown_.
  listOf(mode_).invalidate_filter();
  count_.set_text(fontBrowserCount(shownOrder_.size(), total));
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::FontsStylesMessages fonts(catalog);
  hint_.set_text(browserText(mode_ == FontBrowserMode::catalogue ? fonts.googleFontsDescription()
                                                                  : fonts.deviceFontsDescription()));
  chipScroller_.set_visible(mode_ == FontBrowserMode::catalogue);
  addFolder_.set_visible(mode_ == FontBrowserMode::thisComputer);
  // Adding a folder ends in a rescan, so the button is off while one is already running.
  addFolder_.set_sensitive(!scanning_);
  showList();
}

// Busy comes before empty: while loading or scanning, an empty list doesn't yet mean that nothing
// matches.
void FontBrowserDialog::showList() {
  const bool busy = mode_ == FontBrowserMode::catalogue ? catalogueLoading_ : scanning_;
  if (busy) {
    listProgress_.start();
    listStack_.set_visible_child("progress");
    return;
  }
  listProgress_.stop();
  if (shownOrder_.empty()) {
    listStack_.set_visible_child("empty");
    return;
  }
  listStack_.set_visible_child(mode_ == FontBrowserMode::catalogue ? "catalogue" : "local");
  // The shown rows may have changed without any scrolling, so previews are checked again.
  scheduleFollowView();
}

// Gives what the user can see: nothing while the progress spinner covers the list, even if names
// from an earlier scan are still held.
std::vector<std::string> FontBrowserDialog::shownFamilies() const {
  const bool busy = mode_ == FontBrowserMode::catalogue ? catalogueLoading_ : scanning_;
  return busy ? std::vector<std::string>{} : shownOrder_;
}

// Returns null for a family without a row, which callers have to check.
FontBrowserRow* FontBrowserDialog::row(FontBrowserMode kind, const std::string& family) {
  auto& rows = kind == FontBrowserMode::catalogue ? catalogueRows_ : localRows_;
  auto it = rows.find(family);
  return it == rows.end() ? nullptr : it->second;
}

// Makes each queue at its first use. The catalogue queue copies downloader_ at that moment, so the
// pointer must already be set; followView() returns early until it is. The loaders capture no
// dialog pointer, so a load still running when the dialog closes doesn't touch it.
FontPreviewLoadQueue& FontBrowserDialog::queueOf(FontBrowserMode kind) {
  if (kind == FontBrowserMode::catalogue) {
    if (!catalogueQueue_) {
      catalogueQueue_ = std::make_unique<FontPreviewLoadQueue>(
          [d = downloader_](std::string family) { return previewWith(d, std::move(family)); },
          [](const std::string& family) { return downloadedFonts().isFontFamilyLoaded(family); });
    }
    return *catalogueQueue_;
  }
  if (!localQueue_) {
    localQueue_ = std::make_unique<FontPreviewLoadQueue>(
        [](std::string family) { return localFonts().loadLocalSystemFamily(std::move(family)); },
        [](const std::string& family) { return localFonts().isLocalSystemFamilyLoaded(family); });
  }
  return *localQueue_;
}

bool FontBrowserDialog::familyLoaded(FontBrowserMode kind, const std::string& family) const {
  return kind == FontBrowserMode::catalogue ? downloadedFonts().isFontFamilyLoaded(family)
                                            : localFonts().isLocalSystemFamilyLoaded(family);
}

// Merges a burst of layout changes into one check at idle time. track_obj drops the idle call if
// the dialog is destroyed first.
void FontBrowserDialog::scheduleFollowView() {
  if (followPending_) return;
  followPending_ = true;
  Glib::signal_idle().connect_once(sigc::track_obj(
      [this] {
        // Cleared before the check, so that a change which the check itself causes can schedule
        // another.
        followPending_ = false;
        followView();
      },
      *this));
}

// Rows in the viewport start their previews; rows that left it drop their waiting requests.
void FontBrowserDialog::followView() {
  if (mode_ == FontBrowserMode::catalogue && !downloader_) return;
  auto& scroller = mode_ == FontBrowserMode::catalogue ? catalogueScroller_ : localScroller_;
  auto& list = listOf(mode_);
  // A list that isn't on screen has no useful positions.
  if (!list.get_mapped()) return;
  const auto adjustment = scroller.get_vadjustment();
  const double top = adjustment->get_value(), bottom = top + adjustment->get_page_size();
  auto& rows = mode_ == FontBrowserMode::catalogue ? catalogueRows_ : localRows_;
  auto& queue = queueOf(mode_);
  const auto loaded = [this](const std::string& family) { return familyLoaded(mode_, family); };
  for (auto& [family, row] : rows) {
    bool inView = false;
    // The list box clears the child-visible flag on rows that its filter hides, so such rows count
    // as out of view.
    if (shown_.count(family) && row->get_child_visible()) {
      int x = 0, y = 0;
      if (row->translate_coordinates(list, 0, 0, x, y)) {
        const int h = row->get_allocated_height();
        // Partly visible rows count. With top 200 and bottom 600, a row 50 high at y = 160 ends at
        // 210 and is in view, while one at y = 600 is not. A height of 1 is GTK's size for a
        // widget that has no allocation yet.
        inView = h > 1 && y + h > top && y < bottom;
      }
    }
    if (inView) row->startPreview(queue, loaded);
    else row->leaveView(queue);
  }
}

void FontBrowserDialog::activate(FontBrowserRow& row) {
  // Only an installed font can be picked. The result has to be a std::string, the exact type that
  // showFontBrowserDialog() asks the std::any for.
  if (row.installed()) close(std::string(row.family()));
}

void FontBrowserDialog::close(std::any result) {
  searchDebounce_.cancel();
  if (closer_) closer_(std::move(result));
}

core::Task<void> FontBrowserDialog::downloadFromBrowser(FontCatalogueEntry entry) {
  // Copied first, because entry is moved into the download and the name is needed afterwards.
  const std::string family = entry.family;
  // A family already being downloaded isn't started a second time.
  if (downloading_.count(family)) co_return;
  if (!downloader_) downloader_ = co_await FontDownloader::obtain();
  downloading_.insert(family);
  if (auto* r = row(FontBrowserMode::catalogue, family)) r->setDownloading(true);
  try {
    // The download finishes even when the dialog closes meanwhile.
    auto choice = co_await core::shield(downloadWith(downloader_, std::move(entry)), "download font", "ui");
    // Adds the font to the shared choices; the row's check mark follows through the watch set up
    // in the constructor, not from here.
    addFontChoice(browserChoices(), choice);
  } catch (const std::exception& e) {
    const auto& catalog = *widgets::catalogOf(*this);
    FontBrowserRow* where = row(FontBrowserMode::catalogue, family);
    // The message is attached to the font's row, or to the whole content when there is no such
    // row.
    widgets::reportUserVisibleError(where ? static_cast<Gtk::Widget&>(*where) : content_, "font_browser_download",
                                    l10n::FontsStylesMessages(catalog).fontDownloadFailed(e.what()),
                                    {.error = std::current_exception()});
  }
  // Reached after success and after a caught failure alike, so the row gets its buttons back and a
  // failed download can be tried again.
  downloading_.erase(family);
  if (auto* r = row(FontBrowserMode::catalogue, family)) r->setDownloading(false);
}

// The choice is dropped only after the removal has ended. filter() is needed as well, because the
// watch updates the marks but not which rows are shown, and with installed-only on this row has to
// disappear.
core::Task<void> FontBrowserDialog::removeDownloaded(std::string family) {
  co_await core::shield(downloadedFonts().removeDownloadedFamily(family), "remove downloaded font", "ui");
  removeFontChoice(browserChoices(), family, PdfFontSource::downloaded);
  filter();
}

core::Task<void> FontBrowserDialog::enableLocal(std::string family) {
  auto choice = co_await core::shield(localFonts().addLocalSystemFamily(family), "enable local font", "ui");
  // Without a choice the font could not be added, so the shared choices and the row stay as they
  // were.
  if (!choice) co_return;
  addFontChoice(browserChoices(), *choice);
  filter();
}

core::Task<void> FontBrowserDialog::disableLocal(std::string family) {
  co_await core::shield(localFonts().removeLocalSystemFamily(family), "disable local font", "ui");
  removeFontChoice(browserChoices(), family, PdfFontSource::system);
  filter();
}

// Scans the computer's fonts again and adds rows for new names. The first filter() puts up the
// progress spinner and disables the folder button, the last one takes both back.
core::Task<void> FontBrowserDialog::rescanLocalFonts() {
  scanning_ = true;
  filter();
  try {
    auto& service = localFonts();
    // The old index is cleared before the new scan, so that added or deleted fonts are noticed.
    service.index().clearSystemFontIndex();
    service.index().systemFontIndexMap();
    co_await service.scanLocalFontFiles();
    // Replaced only when the scan succeeds; after an error the earlier names stay in use.
    localNames_ = service.localFontNames();
  } catch (const std::exception& e) {
    fontConsoleLine(std::string("local font scan: ") + e.what());
  }
  for (const auto& name : localNames_) {
    // Rows from an earlier scan are reused. A font that is gone keeps its row, but filter() works
    // from localNames_ and so hides it.
    if (localRows_.count(name)) continue;
    FontBrowserRow::Actions actions;
    actions.install = [this](const std::string& family) { lifetime_.spawn(enableLocal(family), "enable local font", "ui"); };
    actions.remove = [this](const std::string& family) { lifetime_.spawn(disableLocal(family), "disable local font", "ui"); };
    const auto& catalog = *widgets::catalogOf(*this);
    auto* row = Gtk::make_managed<FontBrowserRow>(FontBrowserMode::thisComputer, name,
                                                  browserText(l10n::FontsStylesMessages(catalog).deviceFonts()),
                                                  rowHeight_, std::move(actions));
    row->setInstalled(enabled_.count(name) > 0);
    localRows_[name] = row;
    localList_.append(*row);
    row->show_all();
  }
  // Has to be false before filter(), which otherwise would show the progress spinner again.
  scanning_ = false;
  filter();
}

core::Task<void> FontBrowserDialog::addFontFolder() {
  auto& service = localFonts();
  const auto initial = co_await service.fontFolderPickerInitialDirectory();
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::FontsStylesMessages fonts(catalog);
  // The constructor fills chooseFolder when the caller gave none, so it can be called without a
  // check.
  const auto chosen = co_await options_.chooseFolder(
      browserText(fonts.chooseFontsFolder()), initial ? std::optional<std::string>(initial->string()) : std::nullopt);
  if (!chosen) co_return;
  if (co_await service.addUserFontRoot(*chosen)) {
    // The folder is remembered as the next starting place only once it was accepted; a refused one
    // leads to the message at the button.
    co_await service.rememberFontFolderPickerDir(*chosen);
    co_await rescanLocalFonts();
  } else {
    widgets::reportUserVisibleError(addFolder_, "font_browser", browserText(fonts.fontFolderAddFailed()));
  }
}

// Lays a dark area over the context's overlay layer for as long as the object lives. Without a
// layer it does nothing at all.
FontBrowserBarrier::FontBrowserBarrier(Gtk::Widget& context) : layer_(widgets::OverlayLayer::of(context)) {
  if (!layer_) return;
  alive_ = layer_->aliveToken();
  area_.signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
    cr->set_source_rgba(0, 0, 0, 0.38);
    cr->paint();
    return true;
  });
  area_.show();
  const auto whole = [](Gtk::Widget& w) {
    return widgets::Rect{0, 0, static_cast<double>(w.get_allocated_width()), static_cast<double>(w.get_allocated_height())};
  };
  layer_->addFloating(area_, whole(*layer_));
  // A floating child keeps the rectangle it was given, so it is placed again whenever the layer
  // changes size.
  resized_ = layer_->signal_size_allocate().connect([this, whole](Gtk::Allocation&) {
    if (alive_) layer_->moveFloating(area_, whole(*layer_));
  });
}

// The handler captures this and goes first. The area is a member, so it has to leave the layer
// before it is destroyed, provided the layer still exists.
FontBrowserBarrier::~FontBrowserBarrier() {
  resized_.disconnect();
  if (layer_ && alive_) layer_->removeFloating(area_);
}

core::Task<std::optional<std::string>> showFontBrowserDialog(Gtk::Widget& context, FontBrowserOptions options) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) co_return std::nullopt;
  auto dialog = std::make_unique<FontBrowserDialog>(std::move(options));
  // Kept for setting the closer, since the navigator takes the dialog over.
  FontBrowserDialog* shown = dialog.get();
  // The window below lies under a barrier of black at 38 % while the browser is open.
  FontBrowserBarrier barrier(context);
  widgets::Route& route = navigator->pushDialog(std::move(dialog));
  shown->setCloser([shown](std::any result) { widgets::popRouteSafely(*shown, std::move(result)); });
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  // A closed dialog leaves the std::any empty; the cast then gives null and the caller gets
  // nullopt. The barrier goes away when the coroutine ends.
  if (const auto* family = std::any_cast<std::string>(&answer)) co_return *family;
  co_return std::nullopt;
}

}  // namespace qzv::styles
