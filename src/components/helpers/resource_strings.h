// String resources of the server installation (folder names used by the web front-end's files):
//   6002  "<OstrelServerFolder>OstrelWeb/SPTemplates/Misc"  the default miscellaneous template files
//   6003  "Misc"  the subfolder of a project's customized files that holds its copies of them
// (the placeholder is ServerFolderMacro::MacroText).
// Every member may be called from any thread (each takes the texts' lock).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "core/variant.h"

namespace tw {

class ResourceStrings {
 public:
  static ResourceStrings& Instance();

  // The text of the resource; Empty for an unknown number.
  Variant GetString(Long id) const;

  // Replaces a resource text (tests, or an installation with another layout); RestoreDefaults
  // brings back the built-in texts.
  void SetString(Long id, std::string text);
  void RestoreDefaults();

 private:
  ResourceStrings();
  mutable std::mutex mutex_;
  std::map<Long, std::string> texts_;
};

}  // namespace tw
