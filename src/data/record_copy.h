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
#include <functional>
#include <memory>
#include <optional>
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
  bool SetFieldValue_String(ado::Field& field, std::string_view text);
};

// True when the table has a row matching the where clause (without the word WHERE). With a field name
// and a mapping, the field of the first matching row goes, as a Long, into the mapping's NewValue;
// otherwise the matching rows are counted. An empty where clause gives false without a query.
bool ExistsInDB(const DataStorePtr& store, std::string_view table, std::string_view where,
                std::string_view field, CTwValueMapping* mapping);
// The query ExistsInDB runs: the field of the matching rows, or (field empty) their count.
std::string ExistsInDbSql(std::string_view table, std::string_view where, std::string_view field);

// What a row copy tells the one who runs it beside the error reporter (CopyTableRecords counts each
// table through it). Optional: without one, a copy behaves the same.
class RowCopyObserver {
 public:
  virtual ~RowCopyObserver() = default;
  // CopyFieldValue did not write a value because it is longer than the target column allows (reported
  // at level 1 with the table, the row's key and the column). key: RowKeyText of the row.
  virtual void ValueDropped(const std::string& key, const std::string& column) = 0;
  // What the observer makes of a row the target refused to save (a duplicate key, a value it does not
  // take), asked before the pending row is cancelled. Only a refusal for an integrity violation may be
  // accounted for as a row already present.
  struct Refusal {
    bool alreadyPresent = false;  // accounted for: the row is not reported as a failure
    std::string note;             // added to the failure report otherwise (may be empty)
  };
  virtual Refusal RowRefused(const ado::RecordsetPtr& source, const ado::RecordsetPtr& target,
                             const std::string& key, const ErrorInfo& error) = 0;
};

// The key of the target's pending row as a report shows it: "nID=18, tFileName='cv.pdf'" (the target's
// primary key columns, with the source row's values when a source is given; secret columns masked).
// Without key columns: "source row N" (with a source), else "".
std::string RowKeyText(const ado::RecordsetPtr& target, const ado::RecordsetPtr& source = nullptr);

// What the target already holds under the key of its pending row: nullopt when it holds no such row
// or the key cannot be looked up (no primary key, a key value of a kind that is not looked up); true
// when the row there has the same content in every column the pending row sets, false otherwise.
std::optional<bool> ExistingRowMatches(const ado::RecordsetPtr& target);

// Copies the source field's value into the field of the same name of the target's current row, when
// the checks allow it (see record_copy.cpp). Never raises: failures are reported at errorLevel. A value
// too long for its column is also reported at level 1 (table, key and column, never the value).
void CopyFieldValue(ado::Field* sourceField, const ado::RecordsetPtr& target, Long errorLevel,
                    bool copyOnlyIfEmpty);

// Copies the source's current record into the target: a new target record when addNew is set, every
// source field through CopyFieldValue, the target record saved when update is set. True when no error
// occurred. The source is never moved. A failure report names the row by its key (RowKeyText).
bool RSRec_CopyRecord(const ado::RecordsetPtr& source, const ado::RecordsetPtr& target, bool addNew,
                      bool update, Long errorLevel, bool copyOnlyIfEmpty,
                      RowCopyObserver* observer = nullptr);

// Copies the rows of the source store's table whose key field equals oldKey (and that match the extra
// condition, when given) into the target, each with its key field set to newKey. The rows are read
// into a disconnected recordset, so the source table is never changed. True when every row was copied
// (also when there were none). adjust, when given, sees each row once its key field holds newKey: it
// may change the row's other values (the row is saved in the disconnected recordset afterwards), and a
// row for which it answers false is left out.
using RowAdjustment = std::function<bool(ado::Fields&)>;
bool CopyTableContentsForIssue(Long oldKey, Long newKey, bool addNew, bool update, std::string_view table,
                               std::string_view extraCondition, const ado::RecordsetPtr& target,
                               const DataStorePtr& sourceStore, std::string_view keyField,
                               const RowAdjustment& adjust = {});

}  // namespace tw
