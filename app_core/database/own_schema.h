// A library file that this program did not write (a restored backup, a legacy ".db" file, an
// automatic backup put back) may hold schema objects of its own: a trigger runs its statements at
// the next write, a view or a virtual table stands where a table is read, an added column or
// foreign key changes what a write does. Before such a file becomes the library it is cut down to
// the schema this program makes: the tables and columns of tables.txt, the indexes of
// `indexStatements()` and the keys' own indexes, SQLite's own tables.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qzv::database {

// One schema object taken out of a file: its kind ("trigger", "view", "virtual table", "table",
// "index", "column") and its name ("songs.extra" for a column).
struct RemovedSchemaObject {
  std::string kind;
  std::string name;
  bool operator==(const RemovedSchemaObject&) const = default;
};

// Opens `file` defensively and, in one transaction, drops every trigger and view, every table the
// program does not make (virtual ones among them) and every index it does not make; a table of the
// program's with a column it does not know, a generated column or a foreign key it does not make
// is rebuilt to the program's definition (the columns it knows keep their values). Columns the
// program makes but the file lacks are left to the open's upgrade. Gives what was removed, in the
// file's order. Throws LibraryCopyRejected when an object cannot be removed (a virtual table
// whose module this build lacks), leaving the file unchanged.
std::vector<RemovedSchemaObject> keepOwnSchemaOnly(const std::filesystem::path& file);

// "trigger evil, view song_titles": the removed objects as the sentence that names them shows them.
std::string describeRemovedObjects(const std::vector<RemovedSchemaObject>& removed);

}  // namespace qzv::database
