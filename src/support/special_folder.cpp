/*
 * Builds folder paths from the server path in layers: the project folder rests on the
 * customized-files or templates folder, and both of these on the web front-end folder. The misc
 * template folder goes another way, by filling the server folder into a resource text. Each method
 * catches its own errors and logs them, so a caller learns of a caught failure only from the empty
 * text.
 */
#include "support/special_folder.h"

#include <fmt/format.h>

#include "components/helpers/resource_strings.h"
#include "components/helpers/server_folder_macro.h"
#include "components/helpers/string_tools.h"
#include "core/error.h"
#include "core/text.h"
#include "support/event_logger.h"

namespace tw {

std::string CTwSpecialFolder::GetDefaultOstrelWebFolder(std::string_view serverPath) {
  try {
    // No separator is added here, so this counts on NormalizeFolder ending its result with one.
    return fileTools_.NormalizeFolder(serverPath) + "OstrelWeb";
  } catch (...) {
    basEventLogger::LogCaught("CTwSpecialFolder.GetDefaultOstrelWebFolder");
    return {};
  }
}

std::string CTwSpecialFolder::GetCustomizedFilesFolder(std::string_view strOstrelServerPath) {
  try {
    return fileTools_.BuildPath(GetDefaultOstrelWebFolder(strOstrelServerPath), "CustomizedFiles");
  } catch (...) {
    basEventLogger::LogCaught(".GetCustomizedFilesFolder");
    return {};
  }
}

std::string CTwSpecialFolder::GetSPTemplatesFolder(std::string_view strServerPath) {
  try {
    return fileTools_.BuildPath(GetDefaultOstrelWebFolder(strServerPath), "SPTemplates");
  } catch (...) {
    basEventLogger::LogCaught(".GetSPTemplatesFolder");
    return {};
  }
}

std::string CTwSpecialFolder::GetProjectCustomFilesFolder(std::string_view strOstrelServerPath,
                                                          std::string_view strProjectName,
                                                          Long customizedFilesSource) {
  // Declared outside the try so that the handler can still read the last step reached.
  int line = 0;
  try {
    line = 10;
    const std::string base = customizedFilesSource == 1 ? GetCustomizedFilesFolder(strOstrelServerPath)
                                                        : GetSPTemplatesFolder(strOstrelServerPath);
    line = 30;
    const std::string name = "#Project#" + std::string(strProjectName);
    if (!FileTools::IsPlainName(name)) {
      Raise(errnum::InvalidProcedureCall, "CTwSpecialFolder", "Invalid procedure call or argument");
    }
    return fileTools_.BuildPath(base, name);
  } catch (...) {
    basEventLogger::LogCaught(fmt::format(".GetProjectCustomFilesFolder, @ Line #{}", line));
    return {};
  }
}

std::string CTwSpecialFolder::GetDefaultMiscTemplateFilesFolder(std::string_view strOstrelServerPath) {
  try {
    ServerFolderMacro macro;
    const std::string templateText =
        StringTools::Instance().ToString(ResourceStrings::Instance().GetString(6002));
    const std::string placeholder = macro.MacroText();
    const std::string folder = fileTools_.NormalizeFolder(macro.ResolveFolder(strOstrelServerPath));
    return ReplaceAll(templateText, placeholder, folder);
  } catch (...) {
    basEventLogger::LogCaught("CTwSpecialFolder.GetDefaultMiscTemplateFilesFolder");
    return {};
  }
}

}  // namespace tw
