#include "data/record_copy.h"

#include <fmt/format.h>

#include <atomic>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "core/text.h"
#include "data/secret_columns.h"
#include "records/value_mapping.h"

namespace tw {

namespace {

std::atomic<std::uint64_t> g_dataChangeTexts{0};

// Reports a level-32 line; the text is made only when a sink records the level.
template <class MakeText>
void ReportDataChange(MakeText&& makeText, Long eventType) {
  ErrorReporter::Instance().ReportLazy(
      [&] {
        g_dataChangeTexts.fetch_add(1, std::memory_order_relaxed);
        return makeText();
      },
      nullptr, eventType, kLevelDataChange);
}

const StringTools& Strings() {
  return StringTools::Instance();
}

std::string TextOf(const Variant& v) {
  return Strings().ToString(v);
}

bool IsLengthCheckedText(Long type) {
  return type == ado::adChar || type == ado::adWChar || type == ado::adVarChar || type == ado::adVarWChar;
}

bool IsVarcharText(Long type) {
  return type == ado::adVarChar || type == ado::adVarWChar;
}

bool IsNumericChecked(Long type) {
  switch (type) {
    case ado::adSmallInt:
    case ado::adInteger:
    case ado::adSingle:
    case ado::adDouble:
    case ado::adBoolean:
    case ado::adNumeric:
    case ado::adVarNumeric:
      return true;
    default:
      return false;
  }
}

// A text of more characters than the field's defined size does not fit. A size of 0 or less means the
// client does not know a limit (long text columns), and then every text fits.
bool FitsDefinedSize(const ado::Field& field, std::string_view text) {
  const Long size = field.DefinedSize();
  return size <= 0 || Len(text) <= size;
}

// Values are equal for the non-text write test: byte arrays by their bytes, everything else by the
// platform's comparison (a Null on either side is "not equal").
bool SameValue(const Variant& current, const Variant& value) {
  if (current.IsBytes() || value.IsBytes()) {
    return current.IsBytes() && value.IsBytes() && current.AsBytes() == value.AsBytes();
  }
  return Equals(current, value);
}

// Pieces of failure texts must never raise while the failure is being reported.
std::string SafeFieldName(const ado::Field* field) {
  if (field == nullptr) return {};
  try {
    return field->Name();
  } catch (...) {
    return {};
  }
}

std::string SafeFieldValueText(const ado::Field* field) {
  if (field == nullptr) return {};
  try {
    return ReportableFieldValue(field->Name(), field->Value(), IsSecretValueOfItsRow(*field));
  } catch (...) {
    return {};
  }
}

std::string SafeFieldType(const ado::Field* field) {
  if (field == nullptr) return {};
  try {
    return std::to_string(static_cast<Long>(field->Type()));
  } catch (...) {
    return {};
  }
}

std::string SafeSource(const ado::RecordsetPtr& rs) {
  if (!rs) return {};
  try {
    return rs->Source();
  } catch (...) {
    return {};
  }
}

template <class Get>
std::string SafeNumber(Get&& get) {
  try {
    return std::to_string(get());
  } catch (...) {
    return {};
  }
}

void RequireObject(const void* p) {
  if (p == nullptr) Raise(errnum::ObjectNotSet, "", "");
}

}  // namespace

std::uint64_t DataChangeTextsBuilt() {
  return g_dataChangeTexts.load(std::memory_order_relaxed);
}

namespace {
// The recordset's field of that name, or nullptr (also when the lookup itself fails).
ado::Field* FindField(const ado::RecordsetPtr& rs, std::string_view fieldName) {
  if (!rs) return nullptr;
  try {
    return rs->GetFields().Find(fieldName);
  } catch (...) {
    return nullptr;
  }
}
}  // namespace

namespace {
// The target's field of the source field's name. Row copies mostly run between tables of the same
// layout, so the field at the source field's position is tried first (same name, byte for byte);
// otherwise the name is looked up as FieldExistsInRS does.
ado::Field* FindTargetField(const ado::RecordsetPtr& target, const ado::Field& sourceField) {
  if (!target) return nullptr;
  try {
    ado::Fields& fields = target->GetFields();
    const Long index = sourceField.Index();
    if (index < fields.Count()) {
      ado::Field& candidate = fields.Item(index);
      if (candidate.Name() == sourceField.Name()) return &candidate;
    }
    return fields.Find(sourceField.Name());
  } catch (...) {
    return nullptr;
  }
}
}  // namespace

bool FieldExistsInRS(const ado::RecordsetPtr& rs, std::string_view fieldName) {
  return FindField(rs, fieldName) != nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Row keys

namespace {

// A key value as the key text shows it: numbers as they are, text between single quotes.
std::string KeyValueText(const std::string& column, const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) return "Null";
  const std::string text = ReportableValue(column, TextOf(value));
  return value.IsString() && text != kMaskedValue ? "'" + text + "'" : text;
}

// The value the row's key column holds: the source row's value when the source has the column,
// else the target's pending value.
Variant KeyValue(ado::Field& targetField, const ado::RecordsetPtr& source) {
  if (source) {
    if (ado::Field* f = FindField(source, targetField.Name())) return f->Value();
  }
  return targetField.Value();
}

// The table the target writes to (its columns' base table), or "" when it is not known.
std::string BaseTableOf(const ado::RecordsetPtr& target) {
  for (ado::Field& f : target->GetFields()) {
    if (!f.Info().baseTable.empty()) return f.Info().baseTable;
  }
  return {};
}

// A key value as an SQL literal; nullopt for kinds the lookup does not compare (dates, bytes, ...).
std::optional<std::string> KeyLiteral(const Variant& value) {
  switch (value.Type()) {
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong:
      return std::to_string(value.ToLongLong());
    case VarType::String:
      return QuoteLiteral(value.Str());
    default:
      return std::nullopt;
  }
}

// The same content for the already-present test: bytes by their bytes, everything else by its text.
bool SameContent(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.IsBytes() || b.IsBytes()) return a.IsBytes() && b.IsBytes() && a.AsBytes() == b.AsBytes();
  return TextOf(a) == TextOf(b);
}

}  // namespace

std::string RowKeyText(const ado::RecordsetPtr& target, const ado::RecordsetPtr& source) {
  try {
    std::string key;
    if (target) {
      for (ado::Field& f : target->GetFields()) {
        if (!f.Info().keyColumn) continue;
        if (!key.empty()) key += ", ";
        key += f.Name() + "=" + KeyValueText(f.Name(), KeyValue(f, source));
      }
    }
    if (key.empty() && source) key = "source row " + std::to_string(source->AbsolutePosition());
    return key;
  } catch (...) {
    return {};  // a report must not fail for want of its key
  }
}

std::optional<bool> ExistingRowMatches(const ado::RecordsetPtr& target) {
  if (!target || !target->ActiveConnection()) return std::nullopt;
  const std::string table = BaseTableOf(target);
  if (table.empty()) return std::nullopt;
  std::string where;
  for (ado::Field& f : target->GetFields()) {
    if (!f.Info().keyColumn) continue;
    const std::optional<std::string> literal = KeyLiteral(f.Value());
    if (!literal) return std::nullopt;
    where += (where.empty() ? "" : " AND ") +
             Strings().QuoteName(f.Info().baseColumn.empty() ? f.Name() : f.Info().baseColumn) + "=" +
             *literal;
  }
  if (where.empty()) return std::nullopt;
  ado::RecordsetPtr existing = target->ActiveConnection()->Execute(
      "SELECT * FROM " + Strings().QuoteName(table) + " WHERE " + where, nullptr, ado::adCmdText);
  if (existing->State() != ado::adStateOpen || existing->Eof()) return std::nullopt;
  bool same = true;
  for (ado::Field& f : target->GetFields()) {
    if ((f.Attributes() & ado::adFldRowVersion) != 0) continue;
    const Variant pending = f.Value();
    if (pending.IsNull() || pending.IsEmpty()) continue;  // a value the copy did not set
    ado::Field* there = existing->GetFields().Find(f.Name());
    if (there == nullptr || !SameContent(pending, there->Value())) {
      same = false;
      break;
    }
  }
  existing->Close();
  return same;
}

// ---------------------------------------------------------------------------------------------------
// CTwRSRecUtils

CTwRSRecUtils& CTwRSRecUtils::Instance() {
  static CTwRSRecUtils utils;
  return utils;
}

bool CTwRSRecUtils::SetFieldValue(const ado::RecordsetPtr& rec, std::string_view strFieldName,
                                  const Variant& varValue) {
  try {
    ado::Field* const field = FindField(rec, strFieldName);
    if (field == nullptr) return false;
    return SetFieldValueOf(*field, varValue);
  } catch (...) {
    ReportCaught("CTwRSRecUtils.SetFieldValue");
    return false;
  }
}

bool CTwRSRecUtils::SetFieldValue2(ado::Field* objField, const Variant& varValue) {
  try {
    if (objField == nullptr) return false;
    return SetFieldValueOf(*objField, varValue);
  } catch (...) {
    ReportCaught("CTwRSRecUtils.SetFieldValue2");
    return false;
  }
}

bool CTwRSRecUtils::SetFieldValueOf(ado::Field& field, const Variant& value) {
  if (IsVarcharText(field.Type())) {
    if (value.IsString()) return SetFieldValue_String(field, value.Str());
    return SetFieldValue_String(field, TextOf(value));
  }
  const Variant current = field.Value();
  if (current.IsNull() || current.IsEmpty() || !SameValue(current, value)) field.SetValue(value);
  return true;
}

bool CTwRSRecUtils::SetFieldValue_String(ado::Field& field, std::string_view text) {
  try {
    // (The current value is read in place: nothing changes the field before its last use.)
    const Variant& current = field.ValueRef();
    std::string converted;
    const std::string_view currentText =
        current.IsString() ? std::string_view(current.Str()) : std::string_view(converted = TextOf(current));
    // A change of letter case alone is not stored.
    if (!current.IsNull() && EqualsNoCase(currentText, text)) return true;

    if (text.find_first_not_of(' ') == std::string_view::npos) {  // only spaces (or nothing)
      field.SetValue(std::string());
      return true;
    }
    if (!FitsDefinedSize(field, text)) {
      const std::string& name = field.Name();
      ErrorReporter::Instance().ReportError(
          fmt::format("CTwRSRecUtils.SetFieldValue_String - unable to store '{}' in field {} since it only "
                      "allows up to {} characters, so it will keep the original value '{}'",
                      ReportableValue(name, std::string(text)), name, field.DefinedSize(),
                      ReportableValue(name, std::string(currentText))),
          nullptr, kEventWarning, 1);
      return true;
    }
    field.SetValue(Variant(text));
    return true;
  } catch (...) {
    ReportCaught(".SetFieldValue_String");
    return false;
  }
}

// ---------------------------------------------------------------------------------------------------

std::string ExistsInDbSql(std::string_view table, std::string_view where, std::string_view field) {
  if (!field.empty()) {
    return "SELECT " + Strings().QuoteName(field) + " FROM " + Strings().QuoteName(table) + " WHERE " +
           std::string(where);
  }
  return "SELECT Count(*) FROM " + Strings().QuoteName(table) + " WHERE " + std::string(where);
}

bool ExistsInDB(const DataStorePtr& store, std::string_view table, std::string_view where,
                std::string_view field, CTwValueMapping* mapping) {
  int line = 0;
  std::string sql;
  ado::RecordsetPtr rs;
  try {
    line = 10;
    if (Trim(where).empty()) return false;

    line = 20;
    const bool readField = !Trim(field).empty() && mapping != nullptr;
    sql = ExistsInDbSql(table, where, readField ? field : std::string_view());

    line = 30;
    RequireObject(store.get());
    rs = store->GetConnection(1)->Execute(sql, nullptr, ado::adCmdText);

    line = 40;
    bool result = false;
    if (!rs->Eof()) {
      const Variant first = rs->GetFields().Item(0).Value();
      if (readField) {
        mapping->SetNewValue(NumberTools::Instance().ToLong(first));
        result = true;
      } else {
        result = NumberTools::Instance().ToLong(first) > 0;
      }
    }

    line = 50;
    RecordsetTools::Instance().CloseRecordset(rs);
    return result;
  } catch (...) {
    ReportCaught(fmt::format(".ExistsInDB, @Line#{}; strSQL={}", line, sql));
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    return false;
  }
}

// ---------------------------------------------------------------------------------------------------

namespace {

// CopyFieldValue with what a record copy knows besides: the source row (for the row's key) and the
// observer (told about dropped values).
void CopyFieldValueOf(ado::Field* sourceField, const ado::RecordsetPtr& target, Long errorLevel,
                      bool copyOnlyIfEmpty, const ado::RecordsetPtr& source, RowCopyObserver* observer) {
  ErrorReporter& reporter = ErrorReporter::Instance();
  int line = 0;
  try {
    line = 10;
    RequireObject(sourceField);
    const Variant value = sourceField->Value();
    if (value.IsNull()) return;
    const std::string& name = sourceField->Name();
    // The value as the reports show it (secrets masked, binary values by their length); built only when
    // a report is made.
    auto secret = [&]() { return IsSecretValueOfItsRow(*sourceField); };
    auto shown = [&]() { return ReportableFieldValue(name, value, secret()); };

    line = 20;
    ado::Field* const found = FindTargetField(target, *sourceField);
    if (found == nullptr) {
      ReportDataChange(
          [&] {
            return fmt::format(
                ".CopyFieldValue, Not copying the field : {} because it does not exist in the target, Value: "
                "{}",
                name, shown());
          },
          kEventWarning);
      return;
    }
    ado::Field& targetField = *found;

    line = 30;
    if (copyOnlyIfEmpty && !TextOf(targetField.Value()).empty()) {
      ReportDataChange(
          [&] {
            return fmt::format(
                ".CopyFieldValue, Field: {}, Value: {}. The target field already has a value and it is "
                "specified to copy only if the target field is empty.",
                name, shown());
          },
          kEventWarning);
      return;
    }

    line = 40;
    if ((targetField.Attributes() & ado::adFldRowVersion) != 0) return;

    line = 50;
    const Long targetType = targetField.Type();
    if (IsLengthCheckedText(targetType)) {
      if (!FitsDefinedSize(targetField, TextOf(value))) {
        ReportDataChange(
            [&] {
              return fmt::format(
                  ".CopyFieldValue, Field: {}, Value: {}  Source field value too long for target field.",
                  name, shown());
            },
            kEventWarning);
        // The value is lost: said at level 1, without the value.
        const std::string key = RowKeyText(target, source);
        std::string table = BaseTableOf(target);
        if (table.empty()) table = SafeSource(target);
        reporter.ReportError(fmt::format(".CopyFieldValue, Field: {}, Table: {}, Row: {}. The value ({} "
                                         "characters) is longer than the "
                                         "{} characters the column takes and was not copied.",
                                         name, table, key.empty() ? "(not known)" : key, Len(TextOf(value)),
                                         targetField.DefinedSize()),
                             nullptr, kEventWarning, 1);
        if (observer != nullptr) observer->ValueDropped(key, name);
        return;
      }
    } else if (IsNumericChecked(targetType)) {
      if (!IsNumeric(value)) return;
    }

    line = 60;
    const Variant current = targetField.Value();
    if (current.IsNull()) {
      ReportDataChange(
          [&] {
            return fmt::format(
                ".CopyFieldValue, Setting field: [{}] to value: [{}] (previous value was null)", name,
                shown());
          },
          kEventInformation);
      line = 65;
      targetField.SetValue(value);
      return;
    }

    line = 70;
    const std::string sourceText = TextOf(value);
    const std::string targetText = TextOf(current);
    if (sourceText != targetText) {
      ReportDataChange(
          [&] { return fmt::format(".CopyFieldValue, Setting field: [{}] to value: [{}]", name, shown()); },
          kEventInformation);
      line = 75;
      targetField.SetValue(value);
    } else {
      ReportDataChange(
          [&] {
            return fmt::format(
                ".CopyFieldValue, Not setting the field: [{}] to value: [{}] because it already has that "
                "value [{}]",
                name, shown(), ReportableFieldValue(name, current, secret()));
          },
          kEventInformation);
    }
  } catch (...) {
    const ErrorInfo info = CaptureError();
    reporter.ReportError(fmt::format(".CopyFieldValue, Field: {}, Value: {}, Type:{}, Target: {},  @Line#{}",
                                     SafeFieldName(sourceField), SafeFieldValueText(sourceField),
                                     SafeFieldType(sourceField), SafeSource(target), line),
                         &info, kEventWarning, errorLevel);
  }
}

}  // namespace

void CopyFieldValue(ado::Field* sourceField, const ado::RecordsetPtr& target, Long errorLevel,
                    bool copyOnlyIfEmpty) {
  CopyFieldValueOf(sourceField, target, errorLevel, copyOnlyIfEmpty, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------------

bool RSRec_CopyRecord(const ado::RecordsetPtr& source, const ado::RecordsetPtr& target, bool addNew,
                      bool update, Long errorLevel, bool copyOnlyIfEmpty, RowCopyObserver* observer) {
  int line = 0;
  try {
    line = 10;
    RequireObject(source.get());
    RequireObject(target.get());
    if (addNew) target->AddNew();

    line = 20;
    for (ado::Field& field : source->GetFields()) {
      CopyFieldValueOf(&field, target, errorLevel, copyOnlyIfEmpty, source, observer);
    }

    line = 30;
    if (update) target->Update();
    return true;
  } catch (...) {
    ErrorInfo info = CaptureError();
    // A disk error or a full disk ends the caller's copy with the caller's one report (raised again
    // below), instead of failing every remaining row alike.
    const bool storageFailure = errnum::IsStorageFailure(info.number);
    // The row is named by its key, so that the administrator can find it.
    const std::string key = line == 30 && !storageFailure ? RowKeyText(target, source) : std::string();
    RowCopyObserver::Refusal refusal;
    if (observer != nullptr && line == 30 && !storageFailure) {
      try {
        refusal = observer->RowRefused(source, target, key, info);
      } catch (...) {
        refusal = {};  // the refusal is reported as it is
      }
      if (info.number != errnum::DbIntegrityViolation) refusal.alreadyPresent = false;
    }
    if (!key.empty()) info.description += "; the row's key: " + key;
    if (!refusal.note.empty()) info.description += "; " + refusal.note;
    if (!refusal.alreadyPresent && !storageFailure) {
      ErrorReporter::Instance().ReportError(
          fmt::format(".RSRec_CopyRecord, Line# {}, SourcePosition: {}, SourceStatus: {}, Target: {}", line,
                      source ? SafeNumber([&] { return source->AbsolutePosition(); }) : std::string(),
                      source ? SafeNumber([&] { return source->Status(); }) : std::string(),
                      SafeSource(target)),
          &info, kEventWarning, 1);
    }
    // A row the database refused (integrity violation, e.g. a duplicate key) is dropped, and so is any
    // row whose saving failed: left pending, it would be saved again by the next AddNew and fail the
    // rest of the copy with it.
    if (target && (info.number == errnum::DbIntegrityViolation || line == 30)) {
      try {
        target->CancelUpdate();
      } catch (...) {
        ReportCaught(fmt::format(".RSRec_CopyRecord, Line# 40, Target: {}", SafeSource(target)));
      }
    }
    if (storageFailure) RaiseAgain(info);
    return false;
  }
}

// ---------------------------------------------------------------------------------------------------

bool CopyTableContentsForIssue(Long oldKey, Long newKey, bool addNew, bool update, std::string_view table,
                               std::string_view extraCondition, const ado::RecordsetPtr& target,
                               const DataStorePtr& sourceStore, std::string_view keyField,
                               const RowAdjustment& adjust) {
  int line = 0;
  ado::RecordsetPtr rs;
  try {
    line = 10;
    std::string sql = "SELECT * FROM " + Strings().QuoteName(table) + " WHERE " +
                      Strings().QuoteName(keyField) + "=" + std::to_string(oldKey);
    if (!extraCondition.empty()) sql += " AND " + std::string(extraCondition);

    line = 20;
    RequireObject(sourceStore.get());
    rs = ado::Recordset::Create();
    rs->SetCursorLocation(ado::adUseClient);
    rs->Open(sql, sourceStore->GetConnection(1), ado::adOpenDynamic, ado::adLockOptimistic);
    // From here on every change stays in memory: the source table is only read.
    rs->SetActiveConnection(nullptr);

    line = 30;
    if (!rs->Eof()) {
      ado::Field& key = rs->GetFields().Item(keyField);
      while (!rs->Eof()) {
        key.SetValue(newKey);
        rs->Update();
        rs->MoveNext();
      }
      rs->MoveFirst();
    }

    line = 40;
    bool result = true;
    while (!rs->Eof()) {
      if (adjust) {
        const bool keep = adjust(rs->GetFields());
        rs->Update();
        if (!keep) {
          rs->MoveNext();
          continue;
        }
      }
      result = RSRec_CopyRecord(rs, target, addNew, update, 1, false) && result;
      rs->MoveNext();
    }

    line = 50;
    RecordsetTools::Instance().CloseRecordset(rs);
    return result;
  } catch (...) {
    ReportCaught(fmt::format(".CopyTableContentsForIssue, @Line#{}", line));
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    return false;
  }
}

}  // namespace tw
