// Files named by the object import: a template file is named relative to the template folder it
// belongs to, and the name must not lead out of that folder. The one exception are the server's
// web-view update files, named "..\..\..\<file>": they lie three folders above the project's
// template copy, and the steps are resolved by the names as written (the folder's own path made
// absolute, one folder off per step), never through a link the folders may hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::templatepaths {

// The full path of the file: the folder joined with a plain file name, or, for a name of exactly
// three "..\" (or "../") steps followed by a plain file name, that file three folders above the
// folder. Nothing for any other name (an absolute path, other relative steps, an empty name) and
// for a folder without three folders above it.
std::optional<std::string> TemplateFilePath(std::string_view folder, std::string_view name);

// The folder of a project inside its parent: parent joined with prefix + the project's name
// ("Proj_" + name for the per-project template copy). Nothing when prefix + name is not one plain
// folder name (a name holding '/' or '\', or a relative step).
std::optional<std::string> ProjectFolder(std::string_view parent, std::string_view prefix,
                                         std::string_view projectName);

}  // namespace tw::templatepaths
