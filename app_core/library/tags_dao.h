// Tags on songs: a tag is a tags row, a song carries it through a song_tags link row. Links are
// soft-deleted and revived, so a song and a tag share one link row over any number of link and
// unlink cycles; every write is change-logged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"
#include "settings/state_holders.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::core {
class Container;
}

namespace qzv::library {

using database::Tag;

class TagsDao {
 public:
  explicit TagsDao(database::LibraryDatabase& database) : database_(database) {}

  // Links the tag to the song; gives the live link's id (existing, revived or new).
  core::Task<std::string> addTagToSong(std::string songId, std::string tagId);
  // Soft-deletes the live link; nothing when there is none.
  core::Task<void> removeTagFromSong(std::string songId, std::string tagId);
  // The live tag whose name equals `name` trimmed, without regard to letter case (Unicode lower
  // case on both sides); none for a blank name, without reading the table.
  core::Task<std::optional<Tag>> findTagByName(std::string name);
  // Soft-deletes the tag and its live links in one transaction; the songs are not changed.
  core::Task<void> deleteTag(std::string tagId);
  // The id of the live tag with that name, or of a new "custom" tag. Throws
  // std::invalid_argument("Tag name must not be empty") for a blank name.
  core::Task<std::string> createTag(std::string name);
  // The typed names trimmed, blanks and repeats (by lower case) dropped, each found or created and
  // linked to the song; gives the tag ids in first-appearance order.
  core::Task<std::vector<std::string>> addTagsByName(std::vector<std::string> names, std::string songId);

  // The live link rows of any of the tags, in the database's order; an empty list reads nothing.
  core::Task<std::vector<database::SongTag>> linksForTags(std::vector<std::string> tagIds);
  // The live tags by name (code-point order).
  core::Task<std::vector<Tag>> liveTags();
  // The song's live tags by name, watched (`songTags`): a link or a tag that is deleted drops out.
  std::shared_ptr<database::WatchedQuery<std::vector<Tag>>> watchSongTags(std::string songId);
  // The live tags a song carries (live links).
  core::Task<std::set<std::string>> tagIdsOfSong(std::string songId);
  // The live tags by name, watched (read again after every write to the tags table).
  std::shared_ptr<database::WatchedQuery<std::vector<Tag>>> watchLiveTags();
  // Per tag, how many of the songs carry it (live links).
  core::Task<std::map<std::string, int>> linkCountsOf(std::vector<std::string> songIds);
  // The tag given to, or taken from, every one of the songs.
  core::Task<void> addTagToSongs(std::vector<std::string> songIds, std::string tagId);
  core::Task<void> removeTagFromSongs(std::vector<std::string> songIds, std::string tagId);

 private:
  database::LibraryDatabase& database_;
};

// The delete action of a tag chip shown with a song: takes the tag off the song in the library of
// `container`; completes when written.
core::Task<void> removeTagFromSongAction(std::string songId, core::Container& container, std::string tagId);

// The tag filter's next mode for a pressed chip: absent, include, exclude, absent.
std::optional<settings::TagFilterMode> nextTagFilterMode(std::optional<settings::TagFilterMode> mode);
// A press on a tag chip: without a song it cycles the tag in the song list's filter (`cycleFilter`);
// for a song it unlinks a marked (linked) tag and links an unmarked one.
core::Task<void> onTagChipPressed(TagsDao& tags, std::optional<std::string> songId, std::string tagId, bool marked,
                                  std::function<void(const std::string& tagId)> cycleFilter);

// The tag names typed into a field: split at "," and ";", trimmed, blanks and repeats (by lower
// case, the first written form wins) dropped.
std::vector<std::string> splitTagList(std::string_view text);

// How many of the selected songs carry a tag.
enum class TagCoverage { none, some, all };
TagCoverage tagCoverage(int carrying, int selected);

// A stored tag colour: six hex digits (opaque) or eight (alpha first), with or without one "#",
// surrounding blanks ignored; anything else is none.
std::optional<std::uint32_t> parseHexColor(const std::optional<std::string>& text);

// The names as `addTagsByName` keeps them: trimmed, blanks dropped, the first written form of each
// name (by lower case) in first-appearance order.
std::vector<std::string> distinctTagNames(const std::vector<std::string>& names);

}  // namespace qzv::library
