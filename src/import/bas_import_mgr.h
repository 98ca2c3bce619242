// Module basImportMgr: carrying old-to-new ID pairs into the XML template files.
//
// ExtractValues turns a dictionary of CTwValueMapping (the importer's records) into two parallel lists
// of old and new values. UpdateXMLFiles opens XML recordset files, lets ReplaceRSFieldValues replace
// old IDs by new ones in one field of their rows, and saves the files that changed.
//
// A value is looked up among the old values as text without regard to case; the first match wins and
// an empty text never matches, so each value (or each ";"-separated part of a many-values field) is
// replaced at most once: the pairs 5 -> 7 and 7 -> 9 turn a 5 into 7, not 9. The pairs are put into
// a hash table once per file, so a rewrite costs one look-up per value.
//
// A rewritten file replaces the old one only when it has been written whole (the save writes a
// temporary file and renames it over the old one); a backup copy of the old file is kept. A file that
// cannot be read, rewritten or saved is reported and keeps its old content, and the other files are
// still rewritten, so that every file that can be brought in line with the new IDs is.
//
// Reports (ErrorReporter): trace lines at level 128 (event type 4); failures with the error object,
// event type 2, level 1: ".UpdateXMLFiles, @ Line #", ".ReplaceRSFieldValues, @ Line #",
// ".ExtractValues, @Line#" + the step.
#pragma once

#include <string>

#include "components/server/data_store.h"
#include "core/dictionary.h"
#include "core/variant.h"
#include "import/id_generator.h"
#include "import/id_pairs.h"
#include "import/sys_data_importer.h"
#include "platform/adodb/recordset.h"

namespace tw::basImportMgr {

// Fills varOldValues and varNewValues with the OldValue and NewValue of every mapping of the
// dictionary, in its order (an item that is not a mapping leaves Empty at its position). An empty
// dictionary leaves both as they are. False only after a failure.
bool ExtractValues(const Dictionary& dictMappings, Variant& varOldValues, Variant& varNewValues);

// In each file of the list (names relative to the folder), replaces the old values by the new ones in
// the field, in the rows the where clause selects (a recordset filter; "" = all rows); with
// blnManyValues the field holds values separated by ";", each replaced on its own. A file is written
// only when a row changed. blnTemplate is false from every caller (the files are rewritten in place)
// and has no other meaning.
void UpdateXMLFiles(const Variant& arrOldValues, const Variant& arrNewValues, const Variant& arrXMLFiles,
                    const std::string& strFolder, const std::string& strFieldName, bool blnTemplate,
                    const std::string& strWhereClause, bool blnManyValues);

// Replaces the values in the field of the recordset's rows from the current one to the end (those the
// where clause selects, when given; the filter is cleared afterwards). Null values are left alone.
// True when at least one row was changed.
bool ReplaceRSFieldValues(const Variant& arrOldValues, const Variant& arrNewValues,
                          const ado::RecordsetPtr& rs, const std::string& strFieldName,
                          const std::string& strWhereClause, bool blnManyValues);

// Imports one table of a template folder into the target store: applies "<XSD name>.xsd" when the
// folder holds it, then (when blnImportData) imports the rows of "<XML name>.xml" under new IDs of the
// given mechanism and rewrites the references to them in the listed files. Empty XML and XSD names
// mean the table name. idGenerator, when given, lends its ID source to the importer. When both out
// lists are given they receive the old and new IDs of the rows inserted; pairs, when given, receives
// those of the rows inserted (created) and of the rows found present (matched). False after a failure
// of the table step, of the row import or of the rewrite.
bool ImpMgr_ImportTableFromXML(const std::string& strFolder, const DataStorePtr& dsTarget,
                               const std::string& strTableName, const Variant& varUniqueFields,
                               const std::string& strIDField, Long lngIDMechanism,
                               const Variant& varXMLFilesToUpdate, const Variant& varFieldsToUpdate,
                               const std::string& strXMLFileName, const std::string& strXSDFileName,
                               const Variant& varWhereClauses, const std::string& strSourceFilter,
                               const Variant& varManyValues, bool& blnImportData,
                               const ITwIDGeneratorPtr& idGenerator = nullptr, Variant* varOldIDs = nullptr,
                               Variant* varNewIDs = nullptr, IdPairs* pairs = nullptr);

// Says what an import could not copy because the target table lacks the columns (the importer's
// DroppedValues): one line in the log and the run's notes, and the count in the table's entry of the
// run report. Nothing when nothing was dropped.
void ReportDroppedValues(const DataStorePtr& target, const std::string& table,
                         const CTwSysDataImporter& importer);

}  // namespace tw::basImportMgr
