// One help topic on screen: its Markdown laid out as one read-only text (headings, paragraphs,
// block quotes, lists, code, links and pictures) inside a scrolled view whose text can be selected
// and copied, with every occurrence of the search text marked (`HelpSearchMatch`); the page's
// `HelpMatchNavigator` steps through the marks and `HelpMatchBar` shows where it stands. The text
// view lays out only what it shows first and the rest when idle; a step restyles two runs.
#pragma once

#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/textview.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/lifetime.h"
#include "help/help_content.h"
#include "widgets/tween.h"

namespace qzv::help {

// The program's data folder, where the "assets/..." paths of the help lie (set once at start-up).
void setHelpDataFolder(std::filesystem::path folder);
const std::filesystem::path& helpDataFolder();
// The language code of the help's manifest ("de", "es_419", "pt_BR") and of its pictures (the
// canonical language alone) for the application's locale.
std::string helpLanguageCode();
std::string helpPictureLanguageCode();

// A label's Pango markup of a title or excerpt with the query's occurrences marked (bold on the
// highlight colour).
std::string highlightedHelpText(std::string_view text, std::string_view query);

class HelpTopicView;

// One occurrence of the search text in a topic: drawn bold on a tint of the highlight colour, or
// on the highlight colour itself while it is the current one; registered with its view's registry
// while it exists.
class HelpSearchMatch : public HelpSearchMark {
 public:
  HelpSearchMatch(HelpTopicView& view, int begin, int end, std::shared_ptr<HelpMatchRegistry> registry);
  ~HelpSearchMatch() override;
  std::optional<std::pair<double, double>> layoutPosition() const override;
  void redraw() override;
  void showInView() override;
  bool isCurrent() const { return registry_->active() == this; }
  // Characters of the topic's text.
  int begin() const { return begin_; }
  int end() const { return end_; }

 private:
  HelpTopicView& view_;
  int begin_, end_;
  std::shared_ptr<HelpMatchRegistry> registry_;  // shared: the view's widgets may outlive its members
};

// A picture of a topic: the first candidate that loads (from the help assets folder when the
// downloaded help has it, else from the assets), scaled down to the width it may take (keeping its
// proportions); nothing when none loads.
class HelpImage : public Gtk::DrawingArea {
 public:
  explicit HelpImage(std::vector<std::string> candidates);
  bool loaded() const { return static_cast<bool>(pixbuf_); }
  const std::string& shownCandidate() const { return shown_; }
  // The widest it may be (none: its own width).
  void fitWidth(int width);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Glib::RefPtr<Gdk::Pixbuf> pixbuf_;
  std::string shown_;
  int fit_ = -1;
};

class HelpTopicText;

class HelpTopicView : public Gtk::ScrolledWindow {
 public:
  HelpTopicView(std::string markdown, std::optional<std::string> topicId, std::string query,
                HelpMatchNavigator* navigator);
  ~HelpTopicView() override;

  // A new search text: every mark is built again.
  void setQuery(std::string query);
  const std::string& query() const { return query_; }
  HelpMatchRegistry& registry() { return *registry_; }
  const std::vector<std::unique_ptr<HelpSearchMatch>>& marks() const { return marks_; }
  const std::vector<HelpImage*>& images() const { return images_; }
  // The text of the whole topic as shown.
  std::string shownText() const;
  Gtk::TextView& text();
  // The addresses of the topic's links, in order, and the link at a character of the text.
  std::vector<std::string> links() const;
  std::optional<std::string> linkAt(int offset) const;
  // Opens a link: by default through the desktop's handler for its scheme.
  std::function<void(const std::string&)> openLink;
  // Where a character lies in the view's content (y, x), while the text is on screen.
  std::optional<std::pair<double, double>> contentPosition(int offset) const;
  // Scrolls (animated, 250 ms) so that the content's point `y` lies 20 % down the view.
  void scrollToShow(double y);
  // The scroll position the animation heads for.
  double scrollTarget() const { return scrollTarget_; }

 protected:
  void on_unmap() override;

 private:
  friend class HelpSearchMatch;
  void build();
  void styleMark(const HelpSearchMatch& mark);
  std::optional<std::pair<double, double>> markPosition(const HelpSearchMatch& mark) const;
  void openLinkAt(int offset);

  std::string markdown_;
  std::string query_;
  HelpMatchNavigator* navigator_;
  widgets::Tween scroll_;
  std::shared_ptr<HelpMatchRegistry> registry_;
  HelpTopicText* text_ = nullptr;
  std::vector<std::unique_ptr<HelpSearchMatch>> marks_;
  std::vector<HelpImage*> images_;
  // Every picture is the view's, shown or not: one in a piece of the text not placed yet would be
  // no one's. Deleted, a shown one leaves the text.
  std::vector<std::unique_ptr<HelpImage>> ownedImages_;
  double scrollTarget_ = 0;
  int fillGeneration_ = 0;  // the text's second piece goes in only for the build that made it
  int filled_ = 0;          // characters of the text in the view
  sigc::connection packWatch_;
  core::Lifetime lifetime_;
};

// The position among the marks, a slash and their number, and buttons to the previous and next
// mark (enabled while there are marks).
class HelpMatchBar : public Gtk::Box {
 public:
  explicit HelpMatchBar(HelpMatchNavigator& navigator);
  ~HelpMatchBar() override;
  Gtk::Label& position() { return position_; }
  Gtk::Button& previousButton() { return previous_; }
  Gtk::Button& nextButton() { return next_; }

 private:
  void show_state();
  HelpMatchNavigator& navigator_;
  Gtk::Label position_;
  Gtk::Button previous_, next_;
  sigc::connection watch_;
};

// The progress of a help-pack (help images) download: nothing while none runs; while one does, a
// small card with a 16 px circular indicator (indeterminate at 0) and the percentage.
class HelpPackProgressStrip : public Gtk::Box {
 public:
  HelpPackProgressStrip();
  ~HelpPackProgressStrip() override;
  Gtk::Label& text() { return text_; }

 private:
  void show_value(const std::optional<double>& value);
  Gtk::Spinner spinner_;
  Gtk::DrawingArea ring_;
  Gtk::Label text_;
  double value_ = 0;
  sigc::connection watch_;
};

}  // namespace qzv::help
