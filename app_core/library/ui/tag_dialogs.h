// Tags in the song list: the chips, the tag dialog (the tag filter of a list, or the tags of one
// song), the bulk tagging dialog of a selection, and the row of active tag filters above the list.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/connections.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "library/library_sort.h"
#include "library/tags_dao.h"
#include "settings/state_holders.h"

namespace qzv::core {
class Container;
}

namespace qzv::library::ui {

// The tag dialog: without a song it edits the tag filter of the list scope (every tag cycles
// between neutral, include and exclude; audio and sheet songs are offered while there are any);
// with a song it edits that song's tags. Typed names (split at "," and ";") create tags, and in
// song mode link them to the song; a tag's close button deletes it after a confirmation.
class TagDialog : public Gtk::Dialog {
 public:
  TagDialog(core::Container& services,
            const Gtk::Widget& context, std::optional<std::string> songId, SongListScope scope);
  ~TagDialog() override;
  // Reads the tags and the song's links again and redraws the chips.
  void reload();
  Gtk::Entry& field() { return field_; }
  void addTagsFromText();

 private:
  core::Container& services_;
  void rebuild();
  std::optional<std::string> songId_;
  SongListScope scope_;
  std::vector<Tag> tags_;
  std::set<std::string> songTags_;
  // The tags, and the song's tags, as they change (also through other screens or a sync).
  std::shared_ptr<database::WatchedQuery<std::vector<Tag>>> tagsQuery_;
  std::shared_ptr<database::WatchedQuery<std::vector<Tag>>> songTagsQuery_;
  Gtk::Label hint_;
  Gtk::ScrolledWindow scroller_;
  Gtk::FlowBox chips_;
  Gtk::Entry field_;
  Gtk::Button add_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// The bulk tagging dialog for a copy of the selected songs: each tag shows whether all, some or
// none of them carry it; a tap gives it to all (or, from all, takes it away).
class BulkTagDialog : public Gtk::Dialog {
 public:
  BulkTagDialog(core::Container& services, const Gtk::Widget& context, std::vector<std::string> songIds);
  ~BulkTagDialog() override;
  void reload();
  void tapTag(const std::string& tagId);
  void addTagsToSelection();
  Gtk::Entry& field() { return field_; }
  bool busy() const { return busy_; }

 private:
  core::Container& services_;
  void rebuild();
  std::vector<std::string> songIds_;
  std::vector<Tag> tags_;
  std::map<std::string, int> counts_;
  bool busy_ = false;
  Gtk::ScrolledWindow scroller_;
  Gtk::FlowBox chips_;
  Gtk::Entry field_;
  Gtk::Button add_;
  core::Lifetime lifetime_;
};

// Shows the tag dialog over the context's navigator; completes when it closes.
core::Task<void> openTagDialog(core::Container& services,
                               Gtk::Widget& context, std::optional<std::string> songId, SongListScope scope);
core::Task<void> openBulkTagDialog(core::Container& services, Gtk::Widget& context, std::vector<std::string> songIds);

// A row of chips that scrolls sideways and fades out towards its right edge: fully drawn up to
// `kFadeStart` of its width, transparent at the edge.
class FadingChipStrip : public Gtk::ScrolledWindow {
 public:
  static constexpr double kFadeStart = 0.88;
  FadingChipStrip();
  Gtk::Box& chips() { return chips_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Gtk::Box chips_;
};

// Above the song list while tags are on: clear, the filter dialog, and, while anything filters,
// one chip per filtered tag or attachment kind in a strip that takes the rest of the row (a chip's
// close button drops it from the filter). Switching tags off clears the filter.
class ActiveTagFilterBar : public Gtk::Box {
 public:
  ActiveTagFilterBar(core::Container& services, SongListScope scope);
  ~ActiveTagFilterBar() override;
  FadingChipStrip& strip() { return strip_; }

 private:
  core::Container& services_;
  void refresh();
  SongListScope scope_;
  FadingChipStrip strip_;
  Gtk::Box& chips_ = strip_.chips();
  std::vector<Tag> tags_;
  std::shared_ptr<database::WatchedQuery<std::vector<Tag>>> tagsQuery_;
  bool tagsOn_ = false;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// The tags of one song while tags are on: a chip for linked audio and one for a sheet song (both
// automatic), one chip per tag of the song (a tap takes the tag off the song), and a chip that
// opens the tag dialog for the song. The chips wrap.
class SongTagStrip : public Gtk::FlowBox {
 public:
  SongTagStrip(core::Container& services, std::string songId);
  ~SongTagStrip() override;

 private:
  core::Container& services_;
  void rebuild();
  std::string songId_;
  std::shared_ptr<database::WatchedQuery<std::vector<Tag>>> songTagsQuery_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::library::ui
