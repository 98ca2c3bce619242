// Folders of the Kelvra server installation where the web front-end keeps its customized files and
// its templates, all derived from the server path the caller passes (S):
//   web front-end folder           NormalizeFolder(S) + "OstrelWeb"
//   customized files               <web front-end>/CustomizedFiles
//   templates                      <web front-end>/SPTemplates
//   a project's customized files   <customized files or templates>/#Project#<project name>
//   default misc template files    resource 6002 with its server-folder placeholder replaced
// Every member returns the empty text after a failure (logged).
#pragma once

#include <string>
#include <string_view>

#include "components/helpers/file_tools.h"
#include "core/variant.h"

namespace tw {

class CTwSpecialFolder {
 public:
  // customizedFilesSource 1 selects the customized-files folder as the base, any other value the
  // templates folder. A project name that is not a plain folder name (holds '/' or '\') is refused,
  // so that no project name can lead the path out of the base folder.
  std::string GetProjectCustomFilesFolder(std::string_view strOstrelServerPath,
                                          std::string_view strProjectName, Long customizedFilesSource);
  std::string GetCustomizedFilesFolder(std::string_view strOstrelServerPath);
  std::string GetSPTemplatesFolder(std::string_view strServerPath);
  std::string GetDefaultMiscTemplateFilesFolder(std::string_view strOstrelServerPath);

 private:
  std::string GetDefaultOstrelWebFolder(std::string_view serverPath);

  FileTools fileTools_;
};

}  // namespace tw
