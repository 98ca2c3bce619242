#include "components/helpers/server_folder_macro.h"

#include "components/helpers/file_tools.h"

namespace tw {

std::string ServerFolderMacro::MacroText() const {
  return "<OstrelServerFolder>";
}

std::string ServerFolderMacro::ResolveFolder(std::string_view serverPath) const {
  return FileTools::Instance().NormalizeFolder(serverPath);
}

}  // namespace tw
