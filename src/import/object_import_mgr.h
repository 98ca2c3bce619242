// CTwObjectImportMgr imports the definition objects of one project from the project's copy of the XML
// template files into its definitions database, one object type after the other in a fixed order
// (data views, tabs, fields, system queries, custom queries, sorts, layouts, report pages, reports,
// conditions, notifications). After each type it rewrites every reference to the type's old IDs in
// the other template files and then imports the type's child tables, which by then carry the new
// parent IDs.
//
// New IDs: types numbered by a counter take it from their catalogue entry; types numbered by the
// maximum (data views, tabs, system queries) each test and maximise their own table and ID column,
// so a tab never gets an ID tblTabs uses. The rows of one system query (one nID) keep one common new
// ID: its old ID when tblQueries_TwSys has no query of that ID (or holds rows of this very query),
// else the next above the table's and the import's highest.
//
// Child rows: a child table takes the rows that belonged to an imported parent before the references
// were rewritten, and now carry its new ID. The rows of a parent found present (an object Kelvra has
// by its uniqueness fields) stay out: that object keeps its own rows. A row of a parent that could not
// be imported stays out too, even when its old parent ID equals a new one.
//
// Pairs: the old and new IDs of each object type (created and matched) go to the pairs observer, when
// one is set, once the type's objects are imported and before its references are rewritten.
//
// Rewriting: each file is read once per object type, all its positions are rewritten in list order
// (the result is that of rewriting them one by one) and it is saved once when a row changed. File
// names are plain names of the template folder; the server's web-view update files are named
// "..\..\..\<file>" and lie three folders above it (template_paths.h). Any other name, and a
// project name that is not one plain folder name, is refused with a report.
//
// An object type whose objects could not all be imported, or whose child rows could not, makes
// Import false; the other types are still imported.
//
// Reports (ErrorReporter): failures with the error object, event type 2, level 1, as
// "CTwObjectImportMgr.<procedure>, @ Line #" + the step.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "components/server/data_store.h"
#include "components/server/server_project.h"
#include "core/variant.h"
#include "import/id_pairs.h"
#include "import/obj_import_properties.h"
#include "import/sys_data_importer.h"
#include "platform/adodb/recordset.h"

namespace tw {

class CTwObjectImportMgr : public Object {
 public:
  // Imports every object type of the catalogue from strPathToProjectXMLFiles into dsTarget. With
  // blnUpdateInViews the server's web-view update files (three folders above the template copy) are
  // rewritten too, limited to the project's temporary views. True when every object type imported;
  // a type that fails does not stop the others.
  bool Import(const DataStorePtr& dsTarget, const std::string& strPathToProjectXMLFiles,
              const std::string& strOstrelServerPath, const ServerProjectPtr& objProject,
              bool blnUpdateInViews);

  // Rewrites old IDs into new ones (parallel lists) in the template files of the folder: position i of
  // the field names is rewritten in file i, in the rows of where clause i (when given), with field i
  // holding ";"-separated values when many-values flag i is not 0. False when the lists are not lists
  // or the field and file lists differ in length.
  bool UpdateObjectIDInXMLFiles(const Variant& varOldIDs, const Variant& varNewIDs,
                                const std::string& strPath, const Variant& varFieldNames,
                                const Variant& varXMLFiles, const Variant& varWhereClauses,
                                const Variant& varManyValues);

  // Told the old and new IDs of each object type once its objects are imported, before its references
  // are rewritten in the other files (so that the observer can still tell the rows of each old ID in
  // them). A failure it raises ends the type's import with a report.
  using PairsObserver = std::function<void(const CTwObjImportProperties& entry, const IdPairs& pairs)>;
  void SetPairsObserver(PairsObserver observer) { pairsObserver_ = std::move(observer); }

 private:
  // Per child table of an object type (in key order): the positions (0-based, file order) of the rows
  // of its file that belonged to the imported or present parents before the references were
  // rewritten; empty for a child table without a parent field (all its rows are imported).
  struct ChildSelection {
    bool byParent = false;
    std::vector<std::size_t> rows;
  };

  bool ImportObjects(CTwSysDataImporter& importer, const CTwObjImportPropertiesPtr& entry);
  bool ImportSystemQueries(CTwSysDataImporter& importer, const CTwObjImportProperties& entry,
                           const std::string& file);
  bool ImportObjectInfo(CTwSysDataImporter& importer, const CTwObjImportPropertiesPtr& entry);
  std::vector<ChildSelection> SelectChildRows(const CTwObjImportProperties& entry, const Variant& varOldIDs);
  bool ImportChildObjects(const CTwObjImportProperties& entry, const Variant& varNewIDs,
                          CTwSysDataImporter& importer, const std::vector<ChildSelection>& selections);
  bool ImportObjectDependencies(CTwSysDataImporter& importer, const CTwObjImportProperties& child,
                                const Variant& varFilter);
  bool UpdateQueries_TwSysXMLFiles(const std::string& strPath, const Variant& varOldIDs,
                                   const Variant& varNewIDs);
  bool UpdateQueries_TwSysValueField(const ado::RecordsetPtr& rs, const Variant& varOldIDs,
                                     const Variant& varNewIDs);
  std::string GetTempViewIDsForProj(const ServerProjectPtr& objProject, const std::string& strPath,
                                    const std::string& strDelimiter);

  PairsObserver pairsObserver_;
  // The files (as the lists name them) the last UpdateObjectIDInXMLFiles could not rewrite: a child
  // table read from one of them is not imported (its rows would keep their old parent IDs).
  std::vector<std::string> unrewritten_;
};
using CTwObjectImportMgrPtr = std::shared_ptr<CTwObjectImportMgr>;

}  // namespace tw
