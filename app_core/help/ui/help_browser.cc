// The help browser pages and the PDF manual.
#include "help/ui/help_browser.h"

#include <gdk/gdkkeysyms.h>
#include <gdkmm/pixbuf.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include "core/container.h"
#include "core/worker.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "help/downloaded_help.h"
#include "help/ui/help_topic_view.h"
#include "help/ui/onboarding_ui.h"
#include "core/desktop_handoff.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/help_fonts.h"
#include "l10n/messages/print_toolbar.h"
#include "l10n/messages/problem_reports.h"
#include "l10n/messages/sync_failures.h"
#include "l10n/providers.h"
#include "settings/ui/help_links.h"
#include "widgets/fitting_text.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "shell/guarded_zone.h"
#include "shell/ui/problem_report.h"

namespace qzv::help {

namespace {

constexpr const char* kTopicsUnreadableFallback = "Could not load help topics.";

bool isPlainEscape(GdkEventKey* event) {
  return event->keyval == GDK_KEY_Escape &&
         (event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) == 0;
}

void closePage(Gtk::Widget& page) {
  if (auto* route = widgets::Navigator::routeOf(page)) route->navigator().remove(*route);
}

// The text of a topic, or the italic note that it cannot be read.
core::Task<std::string> readTopicText(std::string asset) {
  try {
    co_return co_await core::onWorker([asset] { return readHelpAssetText(helpDataFolder(), asset); });
  } catch (...) {
    co_return std::string(kHelpTopicUnreadable);
  }
}

Gtk::Button* iconButton(const char* icon, const std::string& name, const std::string& tooltip, bool withLabel) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  if (withLabel) {
    button->set_label(name);
    button->set_always_show_image(true);
  } else {
    button->set_relief(Gtk::RELIEF_NONE);
  }
  button->set_tooltip_text(tooltip);
  widgets::setAccessible(*button, name);
  return button;
}

Gtk::Button* makeManualButton(Gtk::Widget& context, bool withLabel) {
  const auto catalog = widgets::catalogOf(context);
  auto* button = iconButton("x-office-document-symbolic", std::string(l10n::ControlRowsMessages(*catalog).pdfManualLabel()),
                            std::string(l10n::PrintToolbarMessages(*catalog).openManualPdfTooltip()), withLabel);
  button->signal_clicked().connect([button] { core::spawn(openBuiltInManual(*button), "open manual", "help_pdf"); });
  return button;
}

// The header's application logo, when it can be read.
Gtk::Widget* logo() {
  try {
    auto pixbuf = Gdk::Pixbuf::create_from_file(helpAssetFile(helpDataFolder(), "assets/icons/Logo.png").string(), 28, 28);
    return Gtk::make_managed<Gtk::Image>(pixbuf);
  } catch (const Glib::Error&) {
    return nullptr;
  }
}

// The bar across the top of a help page.
Gtk::Box* appBar() {
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  bar->set_margin_start(12);
  bar->set_margin_end(8);
  bar->set_margin_top(6);
  bar->set_margin_bottom(6);
  return bar;
}


}  // namespace

Gtk::Button* makeReportProblemButton(Gtk::Widget& context, bool withLabel) {
  const std::string label(l10n::SyncFailuresMessages(*widgets::catalogOf(context)).reportProblem());
  auto* button = iconButton("dialog-warning-symbolic", label, label, withLabel);
  button->signal_clicked().connect([button] {
    shell::runGuardedTask("problem report from the help", shell::openProblemReport(*button), "ui");
  });
  return button;
}

HelpBrowser::HelpBrowser(std::optional<std::string> initialTopicId)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), initialTopicId_(std::move(initialTopicId)) {
  set_name("help-browser");
  set_can_focus(true);
  set_hexpand(true);
  set_vexpand(true);
  rebuild();
}

// The topic view and the match bar use `matches_`: they go first.
HelpBrowser::~HelpBrowser() { widgets::deleteChildren(*this); }

void HelpBrowser::on_map() {
  Gtk::Box::on_map();
  grab_focus();
  if (started_) return;
  started_ = true;
  widgets::afterNextFrame(
      *this, [this] { lifetime_.spawn(loadHelpTopics(), "load help topics", "help"); }, lifetime_.token());
}

void HelpBrowser::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  auto* window = get_toplevel();
  const int width = window && window->get_is_toplevel() ? window->get_allocated_width() : allocation.get_width();
  const bool wide = width >= kHelpWideLayoutWidth;
  if (wide != wide_) {
    wide_ = wide;
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (alive) rebuild();
    });
  }
}

bool HelpBrowser::on_key_press_event(GdkEventKey* event) {
  if (isPlainEscape(event)) {
    close();
    return true;
  }
  return Gtk::Box::on_key_press_event(event);
}

void HelpBrowser::close() { closePage(*this); }

core::Task<void> HelpBrowser::loadHelpTopics() {
  const auto alive = lifetime_.token();
  const auto catalog = widgets::catalogOf(*this);
  try {
    // Help packs do not exist yet: the answer is always yes and starts nothing.
    core::spawn(
        [](core::AliveToken alive) -> core::Task<void> {
          const bool ready = co_await downloadedHelpService().ensureHelpAssets();
          if (!ready && alive) co_await downloadedHelpService().downloadHelpPack();
        }(alive),
        "help assets", "help");
    auto topics = co_await readHelpManifest(helpDataFolder(), helpLanguageCode());
    if (!alive) co_return;
    currentTopicId_ = initialHelpTopic(topics, initialTopicId_);
    topics_ = std::move(topics);
    loading_ = false;
    errorText_.reset();
    rebuild();
    if (currentTopicId_) co_await openHelpTopic(*currentTopicId_);
    if (!alive) co_return;
    const bool requestedExists =
        initialTopicId_ && std::any_of(topics_.begin(), topics_.end(), [&](const HelpTopic& t) { return t.id == *initialTopicId_; });
    if (!wide_ && requestedExists && get_mapped()) {
      auto topic = *std::find_if(topics_.begin(), topics_.end(), [&](const HelpTopic& t) { return t.id == *initialTopicId_; });
      if (auto* navigator = widgets::Navigator::of(*this)) navigator->pushPage(std::make_unique<HelpTopicPage>(topic, std::nullopt));
    }
  } catch (...) {
    if (!alive) co_return;
    diagnostics::logToChannel("help", "help topics load failed", std::current_exception());
    topics_.clear();
    loading_ = false;
    currentTopicId_.reset();
    topicText_.reset();
    const std::string text = catalog ? std::string(l10n::ProblemReportsMessages(*catalog).helpTopicsLoadFailed()) : "";
    errorText_ = text.empty() ? std::string(kTopicsUnreadableFallback) : text;
    rebuild();
  }
}

core::Task<void> HelpBrowser::openHelpTopic(std::string topicId) {
  const auto alive = lifetime_.token();
  auto it = std::find_if(topics_.begin(), topics_.end(), [&](const HelpTopic& t) { return t.id == topicId; });
  if (it == topics_.end()) co_return;
  matches_.reset();
  topicLoading_ = true;
  topicText_.reset();
  rebuild();
  auto text = co_await readTopicText(it->asset);
  if (!alive) co_return;
  topicText_ = std::move(text);
  topicLoading_ = false;
  rebuild();
}

void HelpBrowser::activateListed(std::size_t index) {
  if (index >= listed_.size()) return;
  const auto topic = listed_[index];
  if (wide_) {
    currentTopicId_ = topic.id;
    lifetime_.spawn(openHelpTopic(topic.id), "open help topic", "help");
  } else if (auto* navigator = widgets::Navigator::of(*this)) {
    navigator->pushPage(std::make_unique<HelpTopicPage>(topic, query_));
  }
}

Gtk::Box* HelpBrowser::header(bool withActions, bool labelled) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ControlRowsMessages rows(*catalog);
  auto* bar = appBar();
  if (auto* image = logo()) bar->pack_start(*image, false, false);
  auto* title = Gtk::make_managed<widgets::FittingLabel>(
      widgets::buildFittingText(std::string(rows.userGuideLabel()), std::string(rows.helpLabel())));
  title->set_hexpand(true);
  bar->pack_start(*title, true, true);
  bar->pack_end(*makeReportProblemButton(*this, labelled), false, false);
  manual_ = nullptr;
  if (withActions) {
    manual_ = makeManualButton(*this, labelled);
    bar->pack_end(*manual_, false, false);
  }
  return bar;
}

void HelpBrowser::rebuild() {
  widgets::deleteChildren(*this);
  search_ = nullptr;
  list_ = nullptr;
  view_ = nullptr;
  matchBar_ = nullptr;
  topicPane_ = nullptr;
  const auto catalog = widgets::catalogOf(*this);
  if (loading_) {
    pack_start(*header(false, wide_), false, false);
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    spinner->set_size_request(32, 32);
    spinner->set_vexpand(true);
    pack_start(*spinner, true, true);
    show_all();
    return;
  }
  if (errorText_) {
    pack_start(*header(true, false), false, false);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    column->set_valign(Gtk::ALIGN_CENTER);
    column->set_halign(Gtk::ALIGN_CENTER);
    column->set_vexpand(true);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("help-browser-symbolic", Gtk::ICON_SIZE_DIALOG);
    column->pack_start(*icon, false, false);
    auto* text = Gtk::make_managed<Gtk::Label>(*errorText_);
    text->set_justify(Gtk::JUSTIFY_CENTER);
    text->set_line_wrap(true);
    column->pack_start(*text, false, false);
    column->pack_start(*makeManualButton(*this, true), false, false);
    pack_start(*column, true, true);
    show_all();
    return;
  }
  pack_start(*header(true, wide_), false, false);
  pack_start(*Gtk::make_managed<HelpPackProgressStrip>(), false, false);
  search_ = Gtk::make_managed<Gtk::SearchEntry>();
  const std::string hint(l10n::HelpFontsMessages(*catalog).searchTopicsHint());
  search_->set_placeholder_text(hint);
  widgets::setAccessible(*search_, hint);
  search_->set_text(query_);
  search_->signal_search_changed().connect([this] { queryChanged(); });
  search_->signal_activate().connect([this] {
    if (wide_) matches_.next();
  });
  list_ = Gtk::make_managed<Gtk::ListBox>();
  list_->set_name("help-topics");
  list_->set_selection_mode(wide_ ? Gtk::SELECTION_SINGLE : Gtk::SELECTION_NONE);
  list_->set_activate_on_single_click(true);
  list_->signal_row_activated().connect([this](Gtk::ListBoxRow* row) { activateListed(static_cast<std::size_t>(row->get_index())); });
  auto* listScroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  listScroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  listScroll->set_vexpand(true);
  listScroll->add(*list_);
  if (!wide_) {
    search_->set_margin_start(12);
    search_->set_margin_end(12);
    pack_start(*search_, false, false);
    pack_start(*listScroll, true, true);
  } else {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    auto* left = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    left->set_size_request(320, -1);
    auto* searchRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    searchRow->set_margin_start(8);
    searchRow->set_margin_end(8);
    searchRow->pack_start(*search_, true, true);
    matchBar_ = Gtk::make_managed<HelpMatchBar>(matches_);
    searchRow->pack_start(*matchBar_, false, false);
    left->pack_start(*searchRow, false, false);
    left->pack_start(*listScroll, true, true);
    row->pack_start(*left, false, false);
    row->pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL), false, false);
    topicPane_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    topicPane_->set_hexpand(true);
    if (topicLoading_) {
      auto* spinner = Gtk::make_managed<Gtk::Spinner>();
      spinner->start();
      spinner->set_size_request(32, 32);
      spinner->set_vexpand(true);
      topicPane_->pack_start(*spinner, true, true);
    } else {
      view_ = Gtk::make_managed<HelpTopicView>(topicText_.value_or(""), currentTopicId_, query_, &matches_);
      topicPane_->pack_start(*view_, true, true);
    }
    row->pack_start(*topicPane_, true, true);
    pack_start(*row, true, true);
  }
  rebuildList();
  show_all();
  if (matchBar_) matchBar_->set_visible(query_.find_first_not_of(" \t\n") != std::string::npos);
}

void HelpBrowser::rebuildList() {
  if (!list_) return;
  widgets::deleteChildren(*list_);
  listed_ = filterHelpTopics(topics_, query_);
  for (const auto& topic : listed_) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    box->set_margin_start(12);
    box->set_margin_end(12);
    box->set_margin_top(6);
    box->set_margin_bottom(6);
    auto* title = Gtk::make_managed<Gtk::Label>();
    title->set_markup(highlightedHelpText(topic.title, query_));
    title->set_xalign(0);
    title->set_line_wrap(true);
    box->pack_start(*title, false, false);
    if (!wide_ && !topic.excerpt.empty()) {
      auto* excerpt = Gtk::make_managed<Gtk::Label>();
      excerpt->set_markup("<small>" + highlightedHelpText(topic.excerpt, query_) + "</small>");
      excerpt->set_xalign(0);
      excerpt->set_line_wrap(true);
      excerpt->set_lines(2);
      excerpt->set_ellipsize(Pango::ELLIPSIZE_END);
      box->pack_start(*excerpt, false, false);
    }
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->add(*box);
    widgets::setAccessible(*row, topic.title);
    list_->append(*row);
    if (wide_ && currentTopicId_ == topic.id) list_->select_row(*row);
  }
  list_->show_all();
}

void HelpBrowser::queryChanged() {
  if (!search_) return;
  query_ = search_->get_text();
  rebuildList();
  if (wide_) {
    matches_.reset();
    if (view_) view_->setQuery(query_);
    if (matchBar_) matchBar_->set_visible(query_.find_first_not_of(" \t\n") != std::string::npos);
  }
}

HelpTopicPage::HelpTopicPage(HelpTopic topic, std::optional<std::string> query)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), topic_(std::move(topic)), query_(std::move(query)),
      body_(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("help-topic-page");
  set_can_focus(true);
  const bool marked = query_ && query_->find_first_not_of(" \t\n") != std::string::npos;
  if (marked) matches_ = std::make_unique<HelpMatchNavigator>();
  auto* bar = appBar();
  auto* title = Gtk::make_managed<Gtk::Label>();
  widgets::setBoldText(*title, topic_.title);
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  bar->pack_start(*title, true, true);
  bar->pack_end(*makeReportProblemButton(*this, false), false, false);
  if (matches_) {
    matchBar_ = Gtk::make_managed<HelpMatchBar>(*matches_);
    bar->pack_end(*matchBar_, false, false);
  }
  pack_start(*bar, false, false);
  spinner_.start();
  spinner_.set_size_request(32, 32);
  body_.pack_start(spinner_, true, true);
  body_.set_vexpand(true);
  pack_start(body_, true, true);
  show_all();
  lifetime_.spawn(
      [](HelpTopicPage* self, std::string asset, core::AliveToken alive) -> core::Task<void> {
        auto text = co_await readTopicText(std::move(asset));
        if (!alive) co_return;
        self->text_ = std::move(text);
        self->loading_ = false;
        self->showText();
      }(this, topic_.asset, lifetime_.token()),
      "open help topic", "help");
  signal_map().connect([this] { grab_focus(); });
}

// The bar (its match bar uses `matches_`) goes first; the body is a member.
HelpTopicPage::~HelpTopicPage() {
  for (auto* child : get_children()) {
    if (child == &body_) remove(body_);
    else widgets::deleteChild(*this, *child);
  }
}

void HelpTopicPage::showText() {
  body_.remove(spinner_);
  body_.pack_start(*Gtk::make_managed<HelpPackProgressStrip>(), false, false);
  view_ = Gtk::make_managed<HelpTopicView>(text_, topic_.id, query_.value_or(""), matches_.get());
  body_.pack_start(*view_, true, true);
  body_.show_all();
}

bool HelpTopicPage::on_key_press_event(GdkEventKey* event) {
  if (isPlainEscape(event)) {
    closePage(*this);
    return true;
  }
  return Gtk::Box::on_key_press_event(event);
}

core::Task<void> openHelpBrowser(Gtk::Widget& context, std::optional<std::string> topicId) {
  auto* navigator = widgets::Navigator::root();
  if (!navigator) navigator = widgets::Navigator::of(context);
  if (!navigator) co_return;
  auto done = navigator->pushPage(std::make_unique<HelpBrowser>(std::move(topicId))).result();
  co_await std::move(done);
}

core::Task<void> openBuiltInManual(Gtk::Widget& context) {
  const auto catalog = widgets::catalogOf(context);
  const l10n::ProblemReportsMessages messages(*catalog);
  const std::string cannotOpen(l10n::HelpFontsMessages(*catalog).couldNotOpenPdfManual());
  const std::string fetching(messages.helpDownloadingManual());
  const std::string fileName(messages.userManualFileName());
  auto shown = std::make_shared<ShownFlag>(context);
  const auto snack = [&context, shown](const std::string& text) {
    if (!*shown) return;
    if (auto* layer = widgets::OverlayLayer::of(context)) layer->showSnackBar({text, std::chrono::milliseconds(4000), std::nullopt, nullptr});
  };
  std::optional<std::size_t> length;
  std::exception_ptr failure;
  try {
    auto bytes = co_await manualBytesForLocale(helpDataFolder(), l10n::appLocaleProvider().state(),
                                               [&] { snack(fetching); });
    length = bytes.size();
    co_await core::openPdfInSystemViewer(std::move(bytes), fileName);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const std::string kind = diagnostics::classifyErrorKind(failure);
  diagnostics::logToChannel("help_pdf", "bundled manual open failed", failure, {{"kind", kind}});
  diagnostics::logBasic("help_pdf", "open failed", {{"kind", kind}});
  diagnostics::LogData detail{{"kind", kind}, {"phase", std::string(length ? "open" : "load")}};
  if (length) detail.emplace_back("bytes_lb", std::string(byteSizeClass(*length)));
  diagnostics::logAdvanced("help_pdf", "open failed detail", detail);
  if (*shown) {
    diagnostics::logUserVisible("help_pdf_snackbar", cannotOpen, failure);
    snack(cannotOpen);
  }
}

namespace {

class HelpBrowserEntries final : public settings::HelpEntries {
 public:
  explicit HelpBrowserEntries(core::Container& services) : services_(services) {}
  void openHelpBrowser(Gtk::Widget& context, std::optional<std::string> topicId) override {
    core::spawn(help::openHelpBrowser(context, std::move(topicId)), "help browser", "help");
  }
  void openBuiltInManual(Gtk::Widget& context) override {
    core::spawn(help::openBuiltInManual(context), "pdf manual", "help_pdf");
  }
  void openToursPanel() override { help::openToursPanel(services_); }

 private:
  core::Container& services_;
};

}  // namespace

std::shared_ptr<settings::HelpEntries> helpEntriesPart(core::Container& services) {
  return std::make_shared<HelpBrowserEntries>(services);
}

}  // namespace qzv::help
