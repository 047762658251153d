// The in-app manual: the help browser page lists the topics of the user's language (filtered by
// the search text, occurrences marked), shows one topic beside the list in a wide window or on a
// page of its own in a narrow one, and offers the PDF manual. `openHelpBrowser` pushes it on the
// root navigator; `openBuiltInManual` opens the PDF manual in the desktop's viewer.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/spinner.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/lifetime.h"
#include "core/task.h"
#include "help/help_content.h"
#include "settings/ui/help_links.h"

namespace qzv::core {
class Container;
}

namespace qzv::help {

class HelpTopicView;
class HelpMatchBar;

// Windows narrower than this show the list alone and each topic on a page of its own.
inline constexpr int kHelpWideLayoutWidth = 720;

// The italic text shown for a topic whose text cannot be read.
inline constexpr const char* kHelpTopicUnreadable = "*Could not load this topic.*";

// The report-a-problem button of the help pages: the problem report form is not part of the
// program yet, so it is shown disabled (as the Help menu's entry is).
Gtk::Button* makeReportProblemButton(Gtk::Widget& context, bool withLabel);

class HelpBrowser : public Gtk::Box {
 public:
  explicit HelpBrowser(std::optional<std::string> initialTopicId = std::nullopt);
  ~HelpBrowser() override;

  // State.
  const std::vector<HelpTopic>& topics() const { return topics_; }
  const std::string& query() const { return query_; }
  const std::optional<std::string>& currentTopicId() const { return currentTopicId_; }
  bool loading() const { return loading_; }
  const std::optional<std::string>& errorText() const { return errorText_; }
  const std::optional<std::string>& topicText() const { return topicText_; }
  bool topicLoading() const { return topicLoading_; }
  HelpMatchNavigator& matches() { return matches_; }
  bool wide() const { return wide_; }

  // Controls of the layout shown now (null when the layout has none).
  Gtk::SearchEntry* searchField() const { return search_; }
  Gtk::ListBox* topicList() const { return list_; }
  HelpTopicView* topicView() const { return view_; }
  HelpMatchBar* matchBar() const { return matchBar_; }
  Gtk::Button* manualButton() const { return manual_; }
  // The topics the list shows now.
  const std::vector<HelpTopic>& listed() const { return listed_; }

  // Loads the topics (once, after the first frame).
  core::Task<void> loadHelpTopics();
  // Shows the topic (wide layout): its text is read again.
  core::Task<void> openHelpTopic(std::string topicId);
  // Taps the listed topic at `index` as the user does.
  void activateListed(std::size_t index);

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_map() override;

 private:
  void rebuild();
  void rebuildList();
  Gtk::Box* header(bool withActions, bool labelled);
  void queryChanged();
  void close();

  std::optional<std::string> initialTopicId_;
  std::vector<HelpTopic> topics_;
  std::vector<HelpTopic> listed_;
  std::string query_;
  std::optional<std::string> currentTopicId_;
  bool loading_ = true;
  std::optional<std::string> errorText_;
  std::optional<std::string> topicText_;
  bool topicLoading_ = false;
  HelpMatchNavigator matches_;
  bool wide_ = true;
  bool started_ = false;
  int layoutWidth_ = -1;

  Gtk::Box* body_ = nullptr;
  Gtk::SearchEntry* search_ = nullptr;
  Gtk::ListBox* list_ = nullptr;
  Gtk::Box* topicPane_ = nullptr;
  HelpTopicView* view_ = nullptr;
  HelpMatchBar* matchBar_ = nullptr;
  Gtk::Button* manual_ = nullptr;
  core::Lifetime lifetime_;
};

// One topic on a page of its own (narrow windows), with its own marks when opened with a query.
class HelpTopicPage : public Gtk::Box {
 public:
  HelpTopicPage(HelpTopic topic, std::optional<std::string> query);
  ~HelpTopicPage() override;
  const HelpTopic& topic() const { return topic_; }
  bool loading() const { return loading_; }
  const std::string& text() const { return text_; }
  HelpMatchNavigator* matches() const { return matches_.get(); }
  HelpTopicView* topicView() const { return view_; }
  HelpMatchBar* matchBar() const { return matchBar_; }

 protected:
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  void showText();
  HelpTopic topic_;
  std::optional<std::string> query_;
  std::unique_ptr<HelpMatchNavigator> matches_;
  bool loading_ = true;
  std::string text_;
  Gtk::Box body_;
  Gtk::Spinner spinner_;
  HelpTopicView* view_ = nullptr;
  HelpMatchBar* matchBar_ = nullptr;
  core::Lifetime lifetime_;
};

// A flag that turns false when the widget goes.
class ShownFlag {
 public:
  explicit ShownFlag(Gtk::Widget& widget) : object_(G_OBJECT(widget.gobj())), shown_(std::make_shared<bool>(true)) {
    g_object_weak_ref(object_, &ShownFlag::gone, shown_.get());
  }
  ~ShownFlag() {
    if (*shown_) g_object_weak_unref(object_, &ShownFlag::gone, shown_.get());
  }
  explicit operator bool() const { return *shown_; }

 private:
  static void gone(gpointer data, GObject*) { *static_cast<bool*>(data) = false; }
  GObject* object_;
  std::shared_ptr<bool> shown_;
};

// Pushes the help browser (at the topic, or at its start) as a full page on the root navigator
// (else the context's); completes when it closes.
core::Task<void> openHelpBrowser(Gtk::Widget& context, std::optional<std::string> topicId = std::nullopt);
// Opens the PDF manual of the application's language in the desktop's viewer: a shipped one, else
// the one downloaded from the web site. Never fails: a failure is logged and shown.
core::Task<void> openBuiltInManual(Gtk::Widget& context);

// The help browser, the manual and the tours panel as the settings' help section, the status bar
// and the shell's help command open them (registered by the composition root).
std::shared_ptr<settings::HelpEntries> helpEntriesPart(core::Container& services);

}  // namespace qzv::help
