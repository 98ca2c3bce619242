// CTwHTMLObjectUpgradeMgr: refreshes a project's copy of a report-tab page after the import gave
// the reports new identifiers. The server's default page (in the default miscellaneous template
// files folder) is copied into the project's customized files (resource 6003 below
// #Project#<name>), and every "<Tw:ReportID>old</Tw:ReportID>" and
// "<Tw:ReportCaption>old.10</Tw:ReportCaption>" in it is rewritten to the new identifier, all
// pairs at once (swapping 5 and 7 works).
//
// Reports (ErrorReporter): a missing default page as a warning at level 1, failures with the error
// object, event type 2 and level 1 ("CTwHTMLObjectUpgradeMgr." + procedure + ", @ Line #" + step).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/variant.h"

namespace tw {

class CTwHTMLObjectUpgradeMgr {
 public:
  // True when the project's page was rewritten. The server's default page must exist: without it
  // the project's page is left as it is (neither backed up nor removed).
  bool UpdateReportsOnTab(std::string_view strTabFileName, std::string_view serverPath,
                          std::string_view strProjectName, const Variant& varOldReportIDs,
                          const Variant& varNewReportIDs);

 private:
  friend struct CTwHTMLObjectUpgradeMgrProbe;  // tests reach the rewrite through it

  bool UpdateReportsOnTabFile(const std::string& sourcePath, const std::string& targetPath,
                              const Variant& oldIDs, const Variant& newIDs);
  // The rewritten text; nothing after a failure (reported), for example a new list shorter than
  // the old one.
  std::optional<std::string> ReplaceReportIDsOnTab(std::string_view text, const Variant& oldIDs,
                                                   const Variant& newIDs);
};

}  // namespace tw
