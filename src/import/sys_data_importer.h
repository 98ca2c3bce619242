// CTwSysDataImporter imports the rows of one XML recordset file into one table of a data store, object
// by object. An object is identified by the values of its uniqueness fields: rows holding the same
// values (texts compared without regard to case, Null only with Null) are one object. An object the
// target table holds already is recorded with the ID found there; a new object gets an ID from the
// importer's generator, which is written into the object's rows before they are added to the table.
// For every object the pair old ID -> new ID is recorded, keyed by the object's uniqueness criteria,
// so that the caller can rewrite references to it in other files.
//
// The uniqueness criteria text of an object is a where condition built from its values, for example
// " [tName]='Open issues'" or " [nID]=57 AND  [nRow]=2"; a Null value gives " [tName] IS NULL". It is
// the where condition of the existence test and of the target query, and the key of the three
// dictionaries.
//
// Objects are found from the values the file holds when the import starts: the new IDs written into
// the rows of one object never make it part of another, so a later object whose old ID equals an ID
// just given is still imported on its own (a row this import added for another object does not make
// it "present"). Each object's rows are grouped once, so the work grows linearly with the file.
//
// One import of a file writes its rows through one recordset of the target table, opened for the
// first object's criteria and kept for the others (it only adds rows). When the criteria compare
// integer columns only, the keys the table holds are read once and the existence test of each object
// is answered from them and from the rows the import added, as the database compares integers; other
// criteria go to the server's lookup of the table by the values of their terms (FindFirst, which the
// embedded server prepares once for the file), as the query of the criteria text would.
//
// Reports (ErrorReporter): failures with the error object, event type 2, level 1; per object
// "Object already exists" / "Could not copy" (event type 1, level 32); trace lines at level 128.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "components/helpers/instance_number.h"
#include "components/server/data_store.h"
#include "core/dictionary.h"
#include "core/variant.h"
#include "import/id_generator.h"
#include "platform/adodb/recordset.h"
#include "records/value_mapping.h"

namespace tw {

class CTwSysDataImporter : public Object {
 public:
  CTwSysDataImporter();

  // Imports the objects of the XML file (full path) into the table of the data store. The ID field may
  // be empty (no IDs are then read or given); the source filter, when not empty, limits the rows whose
  // objects are imported. Empties the three dictionaries first. True when at least one object of the
  // file was copied or found present.
  bool ImportFromXML(const DataStorePtr& dsTarget, const std::string& strTargetTable,
                     const Variant& varUniqueFieldNames, const std::string& strXMLFile,
                     const std::string& strIDField, const std::string& strSourceFilter);

  // The same with a source filter that is a criteria text or a list of bookmarks of the file's rows
  // (as a freshly opened recordset of the file numbers them: 1, 2, ... in file order).
  bool ImportFromXMLWithFilter(const DataStorePtr& dsTarget, const std::string& strTargetTable,
                               const Variant& varUniqueFieldNames, const std::string& strXMLFile,
                               const std::string& strIDField, const Variant& varSourceFilter);

  // The objects of an open recordset, imported as ImportFromXML does with the recordset of its file
  // (the dictionaries are not emptied). The recordset is left showing the last object's rows.
  bool ImportObjectsToTable(const DataStorePtr& dsTarget, const std::string& strTargetTable,
                            const Variant& varUniqueFieldNames, const ado::RecordsetPtr& rsSource,
                            const std::string& strIDField, const std::string& strSourceFilter);
  bool ImportObjectsToTableWithFilter(const DataStorePtr& dsTarget, const std::string& strTargetTable,
                                      const Variant& varUniqueFieldNames, const ado::RecordsetPtr& rsSource,
                                      const std::string& strIDField, const Variant& varSourceFilter);

  // Criteria text of the object an object's uniqueness fields hold in the current row, terms joined
  // by the operator. Names the recordset lacks are left out; names that are not a list give "".
  // Raises on failure (the caller reports).
  static std::string CreateWhereFromCurrentValues(const Variant& varFieldNames, const ado::RecordsetPtr& rs,
                                                  const std::string& strOperator);
  // The rows of an object's criteria in the target table, which its copy is appended to.
  static std::string TargetRowsSql(const std::string& table, const std::string& criteria);

  // criteria -> CTwValueMapping (old ID -> new ID) of the objects copied by the last import.
  const std::shared_ptr<Dictionary>& ImportedIDs() const { return importedIDs_; }
  // criteria -> CTwValueMapping (old ID -> ID of the row found; Empty without an ID field) of the
  // objects found present.
  const std::shared_ptr<Dictionary>& ExistentIDs() const { return existentIDs_; }
  // criteria -> criteria of the objects that could not be copied.
  const std::shared_ptr<Dictionary>& FailedIDs() const { return failedIDs_; }
  // The generator that gives new IDs; the caller sets its mechanism, default-first flag and ID source
  // before importing.
  const ITwIDGeneratorPtr& IDGenerator() const { return idGenerator_; }
  // The values the last import could not copy because the target table has no column of their name:
  // the count of values (not Null, not empty) per column of the file.
  const std::map<std::string, Long>& DroppedValues() const { return droppedValues_; }
  // The same as one line for a report ("tCustom (3), tLegacy (1)"), or "" when nothing was dropped.
  std::string DroppedValuesText() const;

  Long InstanceNo() const { return instance_.Number(); }

 private:
  struct FileObjects;
  struct TargetTable;

  bool ImportUniqueObjectToTable(const DataStorePtr& ds, const std::string& table,
                                 const std::string& criteria, const ado::RecordsetPtr& source,
                                 const std::string& idField, Long originalID, std::size_t object,
                                 FileObjects& objects, TargetTable& target);
  bool ResolveIDs(const std::string& idField, const ado::RecordsetPtr& source,
                  const std::shared_ptr<CTwValueMapping>& mapping,
                  const std::shared_ptr<CTwDBFieldInfo>& idSource);
  bool CopyToTable(const ado::RecordsetPtr& source, const DataStorePtr& ds, const std::string& table,
                   const std::string& criteria, TargetTable& target);
  // ExistsInDB for the object's criteria, the values of its terms given to the server's lookup of the
  // table (prepared once for the file); the query of the criteria text when they cannot be.
  static bool FindExisting(const DataStorePtr& ds, const std::string& table, const std::string& criteria,
                           const std::string& idField, CTwValueMapping& mapping, const TargetTable& target);
  // The keys the target table holds (TargetTable); left unknown when they cannot be read.
  static void ReadKeys(const DataStorePtr& ds, const std::string& table, TargetTable& target);
  bool UpdateRecordsetFieldValues(const ado::RecordsetPtr& rs, const Variant& fields, const Variant& values,
                                  const std::string& filter);
  Long GetOriginalID(const ado::RecordsetPtr& rs, const std::string& idField, const std::string& table);
  void OnObjectImported(const std::string& criteria, const std::shared_ptr<CTwValueMapping>& mapping);
  void OnObjectFailedImport(const std::string& criteria);
  void OnObjectExists(const std::string& criteria, const std::shared_ptr<CTwValueMapping>& mapping);
  void ResetVariables();

  std::shared_ptr<Dictionary> importedIDs_;
  std::shared_ptr<Dictionary> existentIDs_;
  std::shared_ptr<Dictionary> failedIDs_;
  ITwIDGeneratorPtr idGenerator_;
  std::map<std::string, Long> droppedValues_;
  InstanceNumber instance_;  // last: the end of the instance is reported before its data goes
};
using CTwSysDataImporterPtr = std::shared_ptr<CTwSysDataImporter>;

}  // namespace tw
