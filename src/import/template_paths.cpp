/*
 * Turns names into full paths and answers with nothing when a name fails the checks. Both
 * functions test the name before joining it to a folder; neither looks whether the result exists.
 */
#include "import/template_paths.h"

#include <filesystem>

#include "components/helpers/file_tools.h"

namespace tw::templatepaths {

namespace fs = std::filesystem;

namespace {
constexpr int kStepsToServerFiles = 3;
}

std::optional<std::string> TemplateFilePath(std::string_view folder, std::string_view name) {
  const std::string native = FileTools::ToNativePath(name);
  std::string_view rest = native;
  int steps = 0;
  while (rest.substr(0, 3) == "../") {
    rest.remove_prefix(3);
    ++steps;
  }
  // Tested after the leading steps are removed, so a further step or a subfolder in the remainder
  // is refused too.
  if (!FileTools::IsPlainName(rest)) return std::nullopt;
  if (steps == 0) return FileTools::Instance().BuildPath(folder, rest);
  if (steps != kStepsToServerFiles || folder.empty()) return std::nullopt;

  std::error_code ec;
  fs::path base = fs::absolute(fs::path(FileTools::ToNativePath(folder)), ec).lexically_normal();
  if (ec) return std::nullopt;
  if (!base.has_filename()) base = base.parent_path();  // a trailing separator names no folder
  for (int i = 0; i < steps; ++i) {
    // Tested before each step: from /srv/a the steps reach /srv, then /, and the third gives
    // nothing, while /srv/a/b just reaches /.
    if (base == base.root_path() || !base.has_parent_path()) return std::nullopt;
    base = base.parent_path();
  }
  return (base / std::string(rest)).string();
}

std::optional<std::string> ProjectFolder(std::string_view parent, std::string_view prefix,
                                         std::string_view projectName) {
  const std::string name = std::string(prefix) + std::string(projectName);
  if (!FileTools::IsPlainName(name)) return std::nullopt;
  return FileTools::Instance().BuildPath(parent, name);
}

}  // namespace tw::templatepaths
