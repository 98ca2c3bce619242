// Edits the tables import makes to the XML files of a project's template copy ("Proj_" + the project's
// name) before it imports them: the rows that belong to an object the import created follow it (their
// parent column takes the object's new ID), the rows of an object it found present (which keeps its
// own) or of no object it handled are left out, and the users and groups a row names are translated.
// The copy is the import's own working set: the template's "Originals" are never edited.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "core/variant.h"
#include "platform/adodb/recordset.h"

namespace tw::basLUMToKelvra {

enum class RowEdit { Keep, Changed, LeaveOut };

struct FileEdit {
  Long rows = 0;
  Long changed = 0;
  Long leftOut = 0;
};

// Calls edit for every row of the file (a missing file has none); a row it changed is saved, a row it
// answers LeaveOut for is removed. The file is written again when a row changed or was removed.
// Raises TwError when the file cannot be read or written.
FileEdit EditRows(const std::string& file, const std::function<RowEdit(ado::Fields&)>& edit);

// The rows of the file whose column names a parent of parents (old ID -> new ID) keep it, the column
// taking the new ID when rewrite is set; the rows of any other parent are left out. Values for which
// keepAsIs answers true (for example 0: no parent) stay as they are, as do Null values when keepNull.
FileEdit FollowParents(const std::string& file, const std::string& column,
                       const std::unordered_map<Long, Long>& parents, bool rewrite,
                       const std::function<bool(Long)>& keepAsIs = nullptr, bool keepNull = false);

}  // namespace tw::basLUMToKelvra
