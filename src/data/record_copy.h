// Record and field copying: values move between recordsets one field at a time, with the checks that
// decide whether a value may be written (the target column exists, is writable, is long enough for a
// text, accepts a number, does not hold the same value already). Every row copy of the migration and
// every field update of the object import goes through these routines.
//
// Reports (ErrorReporter): failures with the error object, event type 2 and level 1 (CopyFieldValue:
// the caller's error level); single data changes and per-field warnings at level 32, whose texts are
// built only when some sink records level 32. Values of secret columns (data/secret_columns.h) are
// shown masked in every report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "components/server/data_store.h"
#include "core/variant.h"
#include "platform/adodb/recordset.h"

namespace tw {

class CTwValueMapping;

// Report level of single data changes and per-field warnings.
inline constexpr Long kLevelDataChange = 32;

// How many level-32 report texts CopyFieldValue has built in this process. The texts are built only
// when some sink records level 32; diagnostics and tests read the count to see that a copy with the
// level switched off formats nothing.
std::uint64_t DataChangeTextsBuilt();

// True when the recordset has a field of that name (case-insensitive). A missing recordset or any
// failure of the lookup gives false; nothing is reported.
bool FieldExistsInRS(const ado::RecordsetPtr& rs, std::string_view fieldName);

// Writes single field values, skipping writes that would not change anything. No state: one instance
// serves the whole process.
class CTwRSRecUtils {
 public:
  static CTwRSRecUtils& Instance();

  // Writes the value into the named field of the current row. Varchar / wide varchar fields (200, 202)
  // go through the text rules (case-insensitive comparison, size check, blank stored as empty text);
  // other fields are written when their current value is Null or Empty or differs from the value.
  // False when the field does not exist (nothing reported) or after a failure (reported).
  bool SetFieldValue(const ado::RecordsetPtr& rec, std::string_view strFieldName, const Variant& varValue);
  // The same for a field at hand; a missing field (nullptr) gives false.
  bool SetFieldValue2(ado::Field* objField, const Variant& varValue);

 private:
  bool SetFieldValueOf(ado::Field& field, const Variant& value);
  bool SetFieldValue_String(ado::Field& field, const std::string& text);
};

// True when the table has a row matching the where clause (without the word WHERE). With a field name
// and a mapping, the field of the first matching row goes, as a Long, into the mapping's NewValue;
// otherwise the matching rows are counted. An empty where clause gives false without a query.
bool ExistsInDB(const DataStorePtr& store, std::string_view table, std::string_view where,
                std::string_view field, CTwValueMapping* mapping);

// Copies the source field's value into the field of the same name of the target's current row, when
// the checks allow it (see record_copy.cpp). Never raises: failures are reported at errorLevel.
void CopyFieldValue(ado::Field* sourceField, const ado::RecordsetPtr& target, Long errorLevel,
                    bool copyOnlyIfEmpty);

// Copies the source's current record into the target: a new target record when addNew is set, every
// source field through CopyFieldValue, the target record saved when update is set. True when no error
// occurred. The source is never moved.
bool RSRec_CopyRecord(const ado::RecordsetPtr& source, const ado::RecordsetPtr& target, bool addNew,
                      bool update, Long errorLevel, bool copyOnlyIfEmpty);

// Copies the rows of the source store's table whose key field equals oldKey (and that match the extra
// condition, when given) into the target, each with its key field set to newKey. The rows are read
// into a disconnected recordset, so the source table is never changed. True when every row was copied
// (also when there were none).
bool CopyTableContentsForIssue(Long oldKey, Long newKey, bool addNew, bool update, std::string_view table,
                               std::string_view extraCondition, const ado::RecordsetPtr& target,
                               const DataStorePtr& sourceStore, std::string_view keyField);

}  // namespace tw
