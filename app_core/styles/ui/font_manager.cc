// The font manager.
#include "styles/ui/font_manager.h"

#include <gtkmm/image.h>
#include <gtkmm/separator.h>

#include "core/container.h"
#include "l10n/messages/fonts_styles.h"
#include "l10n/messages/help_fonts.h"
#include "styles/downloaded_fonts.h"
#include "styles/font_choices.h"
#include "styles/font_downloads.h"
#include "styles/font_registration.h"
#include "styles/local_fonts.h"
#include "styles/ui/font_browser.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"

namespace qzv::styles {

using settings::PdfFontChoice;
using settings::PdfFontSource;

namespace {

std::string managerText(std::string_view v) { return std::string(v); }
PdfFontChoicesNotifier& choices(core::Container& services) { return services.get<PdfFontChoicesNotifier>(); }

// An icon-only button has no text, so the name serves as both tooltip and accessible name. Callers
// may replace the tooltip afterwards without touching the accessible name.
Gtk::Button* iconButton(const std::string& icon, const std::string& name) {
  auto* b = Gtk::make_managed<Gtk::Button>();
  b->set_image_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  b->set_relief(Gtk::RELIEF_NONE);
  b->set_tooltip_text(name);
  widgets::setAccessible(*b, name);
  return b;
}

// The family's label drawn in its own face.
Gtk::Label* familyLabel(const PdfFontChoice& choice) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  // Family and label are both escaped because they land inside Pango markup: a name such as "A &
  // B" becomes "A &amp;amp; B". Unescaped, the ampersand would make the markup invalid and the
  // label would not show the name.
  label->set_markup("<span font_family=\"" + Glib::Markup::escape_text(choice.family).raw() + "\" size=\"14pt\">" +
                    Glib::Markup::escape_text(choice.label).raw() + "</span>");
  label->set_xalign(0);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  return label;
}

}  // namespace

// Builds the fixed header once, then leaves everything below it to rebuild(), which redraws the
// list from the current font choices. The disk usage arrives later through refreshSize(), so the
// list appears without waiting for it. Button clicks start coroutines through lifetime_; these
// change the stores and the choices, and the watcher on the choices brings the list up to date.
FontManager::FontManager(core::Container& services) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), services_(services), list_(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("font-manager");
  const auto& catalog = *widgets::catalogOf(*this);
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("font-x-generic-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  icon->set_pixel_size(18);
  auto* title = Gtk::make_managed<Gtk::Label>();
  widgets::setBoldText(*title, managerText(l10n::FontsStylesMessages(catalog).fontsTitle()));
  header->pack_start(*icon, false, false);
  header->pack_start(*title, false, false);
  addFonts_.set_label(managerText(l10n::FontsStylesMessages(catalog).addFontsButton()));
  addFonts_.set_image_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_MENU);
  addFonts_.set_always_show_image(true);
  addFonts_.set_relief(Gtk::RELIEF_NONE);
  addFonts_.signal_clicked().connect([this] { lifetime_.spawn(openFontBrowserAndRefresh(), "font browser", "ui"); });
  header->pack_end(addFonts_, false, false);
  pack_start(*header, false, false);
  // This button and the size label are set up here but not packed. rebuild() places them in the
  // list, and only when there are downloaded families.
  removeAll_.set_label(managerText(l10n::HelpFontsMessages(catalog).deleteAllButton()));
  removeAll_.set_relief(Gtk::RELIEF_NONE);
  removeAll_.get_style_context()->add_class("destructive-action");
  widgets::setAccessible(removeAll_, removeAll_.get_label());
  removeAll_.signal_clicked().connect([this] { lifetime_.spawn(confirmRemoveAll(), "remove all downloaded fonts", "ui"); });
  sizeLabel_.set_xalign(0);
  sizeLabel_.get_style_context()->add_class("qzv-muted");
  pack_start(list_, false, false);
  // The watcher ignores the state it is handed, since rebuild() reads the notifier itself. The
  // first build therefore needs its own call below.
  choices_ = choices(services_).watch([this](const auto&) { rebuild(); });
  rebuild();
  show_all_children();
  lifetime_.spawn(refreshSize(), "downloaded fonts size", "ui");
}

// The watcher captures this, so it is disconnected in the destructor body, before the list and the
// maps that rebuild() touches are destroyed.
FontManager::~FontManager() { choices_.disconnect(); }

// Each source has its own map because one family name can be present both as a download and as a
// local font. The result is null when the family has no row, and the pointer is good only until
// the next rebuild().
Gtk::Button* FontManager::removeButton(const std::string& family, PdfFontSource source) {
  auto& map = source == PdfFontSource::downloaded ? downloadedRemove_ : localRemove_;
  auto it = map.find(family);
  return it == map.end() ? nullptr : it->second;
}

// Null also for a listed family whose styles are complete, because only rows with missing styles
// get this button.
Gtk::Button* FontManager::refetchButton(const std::string& family) {
  auto it = refetch_.find(family);
  return it == refetch_.end() ? nullptr : it->second;
}

// Throws the rows away and builds them anew instead of patching them, so button pointers obtained
// earlier become stale.
void FontManager::rebuild() {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::FontsStylesMessages fonts(catalog);
  l10n::HelpFontsMessages help(catalog);
  // The size label and the remove-all button are members reused by each rebuild. They must leave
  // their old line before the list's children are deleted, or they would still sit inside a row
  // being destroyed.
  if (sizeLabel_.get_parent()) sizeLabel_.get_parent()->remove(sizeLabel_);
  if (removeAll_.get_parent()) removeAll_.get_parent()->remove(removeAll_);
  widgets::deleteChildren(list_);
  // The maps hold plain pointers to buttons that were just deleted with their rows, so they are
  // emptied before new ones are entered.
  downloadedRemove_.clear();
  localRemove_.clear();
  refetch_.clear();
  std::vector<PdfFontChoice> downloaded, local;
  // Choices from any other source get no row here, so a state holding only those still shows the
  // empty message.
  for (const auto& c : choices(services_).state()) {
    if (c.source == PdfFontSource::downloaded) downloaded.push_back(c);
    if (c.source == PdfFontSource::system) local.push_back(c);
  }
  if (downloaded.empty() && local.empty()) {
    auto* empty = Gtk::make_managed<Gtk::Label>(managerText(fonts.noExtraFontsInstalled()));
    empty->get_style_context()->add_class("qzv-muted");
    empty->set_margin_top(16);
    empty->set_margin_bottom(16);
    list_.pack_start(*empty, false, false);
    list_.show_all();
    return;
  }
  if (!downloaded.empty()) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    line->pack_start(sizeLabel_, true, true);
    line->pack_start(removeAll_, false, false);
    list_.pack_start(*line, false, false);
    list_.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false, 4);
    auto& store = services_.get<DownloadedFontService>();
    for (const auto& c : downloaded) {
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
      auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
      texts->pack_start(*familyLabel(c), false, false);
      // The missing styles come from the download store, not from the choice, so a change in the
      // files alone does not show until the next rebuild.
      const auto missing = store.missingDownloadedVariants(c.family);
      if (!missing.empty()) {
        std::string styles;
        for (auto key : missing) {
          // The separator goes before each name except the first: bold and italic missing give two
          // names with one comma between them, and a single missing style gives no comma.
          if (!styles.empty()) styles += ", ";
          switch (key) {
            case FontStyleKey::bold: styles += managerText(fonts.fontStyleBold()); break;
            case FontStyleKey::italic: styles += managerText(fonts.fontStyleItalic()); break;
            case FontStyleKey::boldItalic: styles += managerText(fonts.fontStyleBoldItalic()); break;
            // Regular uses the key's own name, while the other three styles use translated texts.
            case FontStyleKey::regular: styles += std::string(fontStyleKeyName(key)); break;
          }
        }
        auto* missingLabel = Gtk::make_managed<Gtk::Label>(fonts.fontMissingStyles(styles));
        missingLabel->set_xalign(0);
        missingLabel->get_style_context()->add_class("error");
        texts->pack_start(*missingLabel, false, false);
      }
      row->pack_start(*texts, true, true);
      if (!missing.empty()) {
        auto* again = iconButton("folder-download-symbolic", managerText(fonts.fontStylesRefetchTooltip()) + ": " + c.label);
        // Shortens the tooltip to the action alone. The accessible name set by iconButton keeps
        // the family label, so rows with identical icons can be told apart by a screen reader.
        again->set_tooltip_text(managerText(fonts.fontStylesRefetchTooltip()));
        // The family is captured by value because c refers to a vector local to rebuild(), which
        // is gone by the time of the click.
        again->signal_clicked().connect([this, f = c.family] { lifetime_.spawn(refetch(f), "refetch font", "ui"); });
        refetch_[c.family] = again;
        row->pack_start(*again, false, false);
      }
      auto* remove = iconButton("user-trash-symbolic", managerText(help.removeDownloadedFontTooltip()) + ": " + c.label);
      remove->set_tooltip_text(managerText(help.removeDownloadedFontTooltip()));
      remove->signal_clicked().connect([this, f = c.family] { lifetime_.spawn(removeDownloaded(f), "remove font", "ui"); });
      downloadedRemove_[c.family] = remove;
      row->pack_start(*remove, false, false);
      list_.pack_start(*row, false, false);
    }
  }
  if (!local.empty()) {
    auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    // The gap separates this section from the downloaded one, so it is left out when the local
    // fonts come first.
    if (!downloaded.empty()) heading->set_margin_top(16);
    auto* computer = Gtk::make_managed<Gtk::Image>();
    computer->set_from_icon_name("computer-symbolic", Gtk::ICON_SIZE_MENU);
    computer->set_pixel_size(18);
    auto* title = Gtk::make_managed<Gtk::Label>();
    widgets::setBoldText(*title, managerText(fonts.thisComputer()));
    heading->pack_start(*computer, false, false);
    heading->pack_start(*title, false, false);
    list_.pack_start(*heading, false, false, 4);
    for (const auto& c : local) {
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
      row->pack_start(*familyLabel(c), true, true);
      auto* remove = iconButton("user-trash-symbolic", managerText(help.stopUsingFontTooltip()) + ": " + c.label);
      remove->set_tooltip_text(managerText(help.stopUsingFontTooltip()));
      remove->signal_clicked().connect([this, f = c.family] { lifetime_.spawn(removeLocal(f), "stop using font", "ui"); });
      localRemove_[c.family] = remove;
      row->pack_start(*remove, false, false);
      list_.pack_start(*row, false, false);
    }
  }
  // Until the first size has been read, size_ is empty and the label stays as it is.
  if (size_) sizeLabel_.set_text(fonts.fontsDiskUsage(formatByteSize(*size_)));
  // GTK 3 widgets start hidden, and the constructor's show_all_children() reaches only the rows of
  // the first build, so later rows are shown here.
  list_.show_all();
}

// If reading the size throws, the error is logged and both size_ and the label keep their previous
// values. The label is a member, so setting its text works even while it is in no row.
core::Task<void> FontManager::refreshSize() {
  try {
    size_ = co_await services_.get<DownloadedFontService>().downloadedFontsSize();
  } catch (const std::exception& e) {
    fontConsoleLine(std::string("downloaded fonts size: ") + e.what());
    co_return;
  }
  sizeLabel_.set_text(l10n::FontsStylesMessages(*widgets::catalogOf(*this)).fontsDiskUsage(formatByteSize(*size_)));
}

// The family is taken by value: a rebuild during a suspension deletes the clicked button together
// with the lambda that holds the name. The files go first and the choice second, so if the removal
// throws, the family stays listed.
core::Task<void> FontManager::removeDownloaded(std::string family) {
  co_await services_.get<DownloadedFontService>().removeDownloadedFamily(family);
  removeFontChoice(choices(services_), family, PdfFontSource::downloaded);
  co_await refreshSize();
}

// No size refresh follows, because the figure covers downloaded fonts only.
core::Task<void> FontManager::removeLocal(std::string family) {
  co_await services_.get<LocalSystemFontService>().removeLocalSystemFamily(family);
  removeFontChoice(choices(services_), family, PdfFontSource::system);
}

// Reloads the choices as a whole after the files are gone, instead of removing them family by
// family.
core::Task<void> FontManager::removeAllDownloaded() {
  co_await services_.get<DownloadedFontService>().removeAllDownloadedFonts();
  co_await reloadPdfFontChoices();
  co_await refreshSize();
}

// Downloads a family again by looking up its catalogue entry under exactly the same name. A failed
// catalogue read and an unknown family both end without changing anything.
core::Task<void> FontManager::refetch(std::string family) {
  auto downloader = co_await FontDownloader::obtain();
  std::optional<FontCatalogueEntry> entry;
  try {
    for (const auto& e : downloader->loadFontCatalogue()) {
      if (e.family == family) {
        // The entry is copied so that it remains usable after the loop and throughout the awaited
        // download.
        entry = e;
        break;
      }
    }
  } catch (const std::exception& e) {
    fontConsoleLine(std::string("font catalogue: ") + e.what());
  }
  if (!entry) co_return;
  try {
    co_await downloader->downloadFontFamily(*entry);
  } catch (const std::exception& e) {
    fontConsoleLine("re-download of " + family + " failed: " + e.what());
  }
  // Reached after a failed download too, so choices and size are read again whatever the attempt
  // left on disk.
  co_await reloadPdfFontChoices();
  co_await refreshSize();
  // The choices can be the same before and after, since the missing styles are not part of them.
  // The explicit rebuild makes the error line and the download button follow the store.
  rebuild();
}

// The family picked in the browser is not used here. Closing the dialog matters only because
// downloads or removals made in it can have changed the disk usage.
core::Task<void> FontManager::openFontBrowserAndRefresh() {
  co_await showFontBrowserDialog(*this);
  co_await refreshSize();
}

core::Task<void> FontManager::confirmRemoveAll() {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::FontsStylesMessages fonts(catalog);
  widgets::ConfirmDialogOptions options;
  options.title = managerText(fonts.deleteDownloadedFontsTitle());
  options.message = managerText(fonts.deleteDownloadedFontsBody());
  // Reuses the button's own label, so the confirming button reads the same as the one that was
  // clicked.
  options.confirmLabel = removeAll_.get_label();
  options.destructive = true;
  // Anything but a confirmation ends here, before any font is touched.
  if (!co_await widgets::showConfirmDialog(*this, std::move(options))) co_return;
  co_await removeAllDownloaded();
}

}  // namespace qzv::styles
