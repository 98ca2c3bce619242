// The placeholder that stands for the Kelvra server folder in resource texts, and the folder it
// stands for.
#pragma once

#include <string>
#include <string_view>

namespace tw {

class ServerFolderMacro {
 public:
  // "<OstrelServerFolder>"
  std::string MacroText() const;
  // The server folder in the form to which a subfolder name is appended directly: the server path
  // with '/' separators and one trailing '/' (FileTools::NormalizeFolder). "" stays "".
  std::string ResolveFolder(std::string_view serverPath) const;
};

}  // namespace tw
