// CTwObjectImportMgr imports the definition objects of one project from the project's copy of the XML
// template files into its definitions database, one object type after the other in a fixed order
// (data views, tabs, fields, system queries, custom queries, sorts, layouts, report pages, reports,
// conditions, notifications). After each type it rewrites every reference to the type's old IDs in
// the other template files and then imports the type's child tables, which by then carry the new
// parent IDs.
//
// Reports (ErrorReporter): failures with the error object, event type 2, level 1, as
// "CTwObjectImportMgr.<procedure>, @ Line #" + the step.
#pragma once

#include <string>

#include "components/server/data_store.h"
#include "components/server/server_project.h"
#include "core/variant.h"

namespace tw {

class CTwObjectImportMgr : public Object {
 public:
  // Imports every object type of the catalogue from strPathToProjectXMLFiles into dsTarget. With
  // blnUpdateInViews the server's web-view update files (three folders above the template copy) are
  // rewritten too, limited to the project's temporary views. True when every object type imported;
  // a type that fails does not stop the others.
  bool Import(const DataStorePtr& dsTarget, const std::string& strPathToProjectXMLFiles,
              const std::string& strOstrelServerPath, const ServerProjectPtr& objProject, bool blnUpdateInViews);

  // Rewrites old IDs into new ones (parallel lists) in the template files of the folder: position i of
  // the field names is rewritten in file i, in the rows of where clause i (when given), with field i
  // holding ";"-separated values when many-values flag i is not 0. False when the lists are not lists
  // or the field and file lists differ in length.
  bool UpdateObjectIDInXMLFiles(const Variant& varOldIDs, const Variant& varNewIDs, const std::string& strPath,
                                const Variant& varFieldNames, const Variant& varXMLFiles,
                                const Variant& varWhereClauses, const Variant& varManyValues);
};
using CTwObjectImportMgrPtr = std::shared_ptr<CTwObjectImportMgr>;

}  // namespace tw
