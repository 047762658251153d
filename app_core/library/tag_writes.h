// Tag writes inside a caller's transaction, on the database thread: the steps of
// `TagsDao::createTag` and `TagsDao::addTagToSong` for writers that store songs and their tags in
// one transaction of their own.
#pragma once

#include <string>

#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::library {

// The id of the live tag with that name (trimmed, letter case ignored), or of a new "custom" tag.
std::string createTagOn(database::Connection& db, const std::string& name, database::DateTime now);
// Links the tag to the song; gives the live link's id (existing, revived or new).
std::string addTagToSongOn(database::Connection& db, const std::string& songId, const std::string& tagId,
                           database::DateTime now);

}  // namespace qzv::library
