/*
 * Adds a field to a project from a definition text made of "key=value" parts joined by "&".
 * AddField checks the whole text before it reads or writes a database, then saves a row in
 * tblDtsFields of the definitions database and afterwards adds the column to the record table in
 * the data database. No single transaction covers both steps, so a failed second step is undone by
 * hand, and an interrupted one is completed by the next call with the same field. Initialize must
 * come first, since it supplies the session and the project.
 */
#include "components/server/project_field_manager.h"

#include <fmt/format.h>

#include <cstdint>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/recordset_tools.h"
#include "components/server/table_schema.h"
#include "core/error.h"
#include "core/text.h"

namespace tw {
namespace {

constexpr const char* kSource = "ProjectFieldManager.AddField";
constexpr Long kExecNoRows = ado::adCmdText | ado::adExecuteNoRecords;

// The keys AddField reads from a definition. Other numeric keys pass ParseDefinition and are then
// ignored.
enum Key : Long {
  kKeyLookupTable = 5,
  kKeyType = 6,
  kKeySize = 7,
  kKeyName = 8,
  kKeyAllowNull = 11,
  kKeyTableSelector = 13,
  kKeyCaption = 20,
  kKeyTab = 23,
};

// A key given with an empty value raises here, while a key left out gets its default in AddField:
// "7=" is an error, no key 7 is not.
Long ParseLong(const std::string& text, Long key) {
  std::string t = Trim(text);
  if (t.empty() || !IsNumeric(Variant(t))) {
    Raise(errnum::InvalidProcedureCall, kSource, fmt::format("The value of key {} must be a number", key));
  }
  return Variant(t).ToLong();
}

// The next field ID: the counter row of tblDtsFields in tblNextID, never below the highest ID in use.
Long NextFieldId(ado::Connection& definitions) {
  // With highest ID 41 and counter 40 the result is 42 and the counter becomes 43. Only the
  // counter row of this table is replaced, and the caller's transaction keeps the delete and the
  // insert together.
  auto& tools = RecordsetTools::Instance();
  auto& numbers = NumberTools::Instance();
  auto self = definitions.shared_from_this();
  Long fromTable = numbers.ToLong(tools.GetMaxValue(self, "tblDtsFields", "nID")) + 1;
  Long fromCounter = numbers.ToLong(tools.GetMaxValue(self, "tblNextID", "nID", "[tName]='tblDtsFields'"));
  Long id = std::max(fromTable, fromCounter);
  definitions.Execute("DELETE FROM [tblNextID] WHERE [tName]='tblDtsFields'", nullptr, kExecNoRows);
  definitions.Execute(
      fmt::format("INSERT INTO [tblNextID] ([tName],[nID]) VALUES ('tblDtsFields',{})", id + 1), nullptr,
      kExecNoRows);
  return id;
}

}  // namespace

// "8=Due Date&13=1" gives 8 -> "Due Date" and 13 -> "1". Values keep their spaces; AddField trims
// them. A value cannot contain "&", but it may contain "=", because only the first one splits the
// part.
std::map<Long, std::string> ProjectFieldManager::ParseDefinition(const std::string& definition) {
  std::map<Long, std::string> values;
  for (const auto& part : SplitText(definition, "&")) {
    std::string pair = part.ToStr();
    // Blank parts are skipped, so a trailing "&" does no harm.
    if (Trim(pair).empty()) continue;
    auto eq = pair.find('=');
    if (eq == std::string::npos) {
      Raise(errnum::InvalidProcedureCall, "ProjectFieldManager.ParseDefinition",
            "A part of the field definition has no \"=\": " + pair);
    }
    std::string keyText = Trim(pair.substr(0, eq));
    // Digits only and at most six of them, so the largest key is 999999 and std::stoi can neither
    // throw nor overflow. A sign is refused too.
    if (keyText.empty() || keyText.find_first_not_of("0123456789") != std::string::npos ||
        keyText.size() > 6) {
      Raise(errnum::InvalidProcedureCall, "ProjectFieldManager.ParseDefinition",
            "A key of the field definition is not a number: " + keyText);
    }
    Long key = std::stoi(keyText);
    // The comparison is made on the number, so "7" and "07" count as the same key.
    if (!values.emplace(key, pair.substr(eq + 1)).second) {
      Raise(errnum::InvalidProcedureCall, "ProjectFieldManager.ParseDefinition",
            fmt::format("The key {} is given twice", key));
    }
  }
  return values;
}

void ProjectFieldManager::Initialize(ServerSession& session, const ServerProjectPtr& project) {
  // Only the address is kept, so the session must outlive its use by this object.
  session_ = &session;
  project_ = project;
}

Long ProjectFieldManager::AddField(const std::string& definition) {
  if (!session_ || !project_) Raise(errnum::ObjectRequired, kSource, "The field manager is not initialised");
  auto values = ParseDefinition(definition);
  // The count is tested first because values[key] would insert a missing key, and the later tests
  // for that key would then find it.
  auto text = [&](Long key) { return values.count(key) ? Trim(values[key]) : std::string(); };

  const std::string name = text(kKeyName);
  if (name.empty())
    Raise(errnum::InvalidProcedureCall, kSource, "The field definition names no field (key 8)");
  if (!values.count(kKeyType))
    Raise(errnum::InvalidProcedureCall, kSource, "The field definition has no type (key 6)");
  const Long type = ParseLong(values[kKeyType], kKeyType);
  // Type 10 without a size gets 255; other types get 0.
  const Long size = values.count(kKeySize) ? ParseLong(values[kKeySize], kKeySize) : (type == 10 ? 255 : 0);
  if (SqlTypeForCode(type, size).empty()) {
    Raise(errnum::InvalidProcedureCall, kSource,
          fmt::format("Unknown field type {} with size {}", type, size));
  }
  if (!values.count(kKeyTableSelector)) {
    Raise(errnum::InvalidProcedureCall, kSource, "The field definition names no table (key 13)");
  }
  const Long selector = ParseLong(values[kKeyTableSelector], kKeyTableSelector);
  if (selector != 1)
    Raise(errnum::InvalidProcedureCall, kSource, fmt::format("Unknown table selector {}", selector));
  const Long tab = values.count(kKeyTab) ? ParseLong(values[kKeyTab], kKeyTab) : 0;
  // NULL is allowed unless key 11 is given as 0.
  const bool allowNull = !values.count(kKeyAllowNull) || ParseLong(values[kKeyAllowNull], kKeyAllowNull) != 0;
  std::string caption = text(kKeyCaption);
  if (caption.empty()) caption = name;
  const std::string lookup = text(kKeyLookupTable);
  // "Due Date" gets the column "Due_Date". A field named "Due_Date" would get the same column,
  // which is why the query below looks for the name and for the column.
  const std::string column = ReplaceAll(name, " ", "_");
  // SQL Server allows at most 128 characters in a column name.
  if (Len(column) > 128) Raise(errnum::InvalidProcedureCall, kSource, "The field name is too long");

  const std::string& table = project_->RecordTable();
  auto dataStore = project_->DataStores().Item(kStoreProjectData);
  auto definitions = project_->DataStores().Item(kStoreProjectDefinitions)->GetConnection(1);

  DbTableTool tool;
  auto existing = definitions->Execute(
      "SELECT [nID],[tName],[tColumnName],[nFieldType],[nFieldSize] FROM [tblDtsFields] "
      "WHERE ([tName]=" +
          QuoteLiteral(name) + " OR [tColumnName]=" + QuoteLiteral(column) +
          ") AND [tTableName]=" + QuoteLiteral(table),
      nullptr, ado::adCmdText);
  Long defined = 0;
  Long halfMade = 0;  // the ID of this very field, defined but without its column
  for (; !existing->Eof(); existing->MoveNext()) {
    auto& f = existing->GetFields();
    ++defined;
    // Type and size must agree as well: a definition that differs in either is another field in
    // the way, not an interrupted run of this one.
    if (EqualsNoCase(f.Item("tName").Value().ToStr(), name) &&
        EqualsNoCase(f.Item("tColumnName").Value().ToStr(), column) &&
        f.Item("nFieldType").Value().ToLong() == type && f.Item("nFieldSize").Value().ToLong() == size) {
      halfMade = f.Item("nID").Value().ToLong();
    }
  }
  existing->Close();
  // An addition cut short between its two steps (the definition saved, the column not yet made) is
  // completed, so that a run that was killed there can be run again.
  if (defined == 1 && halfMade != 0 && !tool.FieldExists(dataStore->GetConnection(1), table, column)) {
    // Only the column is added. The saved row stays as it is, so a caption, tab or lookup table
    // that differs in this call is not stored.
    tool.AddField(dataStore, table, column, type, size, allowNull, true);
    project_->InvalidateFields();
    ReportInfo(fmt::format(
                   "ProjectFieldManager.AddField: field {} ({}) of project {} had no column {} in {}; it has "
                   "been added",
                   name, halfMade, project_->Name(), column, table),
               1);
    return halfMade;
  }
  if (defined > 0) {
    Raise(errnum::FileAlreadyExists, kSource,
          "The project " + project_->Name() + " has a field " + name + " already");
  }

  Long id = 0;
  tableschema::InTransaction(*definitions, [&] {
    id = NextFieldId(*definitions);
    // The column name also goes into tBoundControlName, and a missing lookup table is stored as
    // NULL, not as an empty text.
    definitions->Execute(
        fmt::format("INSERT INTO [tblDtsFields] ([nID],[tName],[tCaption],[tTableName],[tColumnName],"
                    "[tBoundControlName],[tLookupTableName],[nFieldType],[nFieldSize],[nDataStoreType],"
                    "[nDestinationTabID],[fAllowNull]) VALUES ({},{},{},{},{},{},{},{},{},{},{},{})",
                    id, QuoteLiteral(name), QuoteLiteral(caption), QuoteLiteral(table), QuoteLiteral(column),
                    QuoteLiteral(column), lookup.empty() ? std::string("NULL") : QuoteLiteral(lookup), type,
                    size, static_cast<Long>(kStoreProjectData), tab, allowNull ? 1 : 0),
        nullptr, kExecNoRows);
  });
  try {
    // A column that is there already (made by hand, or left by an earlier release) is taken over.
    if (!tool.FieldExists(dataStore->GetConnection(1), table, column)) {
      tool.AddField(dataStore, table, column, type, size, allowNull, true);
    }
  } catch (...) {
    // The definition goes again and the counter is put back, so that the failed addition uses up no
    // field ID. When even that fails, the next AddField completes the half-made field instead.
    ErrorInfo info = CaptureError();
    try {
      tableschema::InTransaction(*definitions, [&] {
        definitions->Execute(fmt::format("DELETE FROM [tblDtsFields] WHERE [nID]={}", id), nullptr,
                             kExecNoRows);
        // The counter goes back only while it still holds the value this call stored. For field 42
        // it returns from 43 to 42, but a counter that has moved on to 44 is left alone.
        definitions->Execute(
            fmt::format("UPDATE [tblNextID] SET [nID]={} WHERE [tName]='tblDtsFields' AND [nID]={}", id,
                        static_cast<std::int64_t>(id) + 1),
            nullptr, kExecNoRows);
      });
    } catch (...) {
    }
    // Raises the error that stopped the column, even when the undo has failed as well.
    RaiseAgain(info);
  }
  project_->InvalidateFields();
  ReportInfo(fmt::format("ProjectFieldManager.AddField: field {} ({}) added to project {}, column {} of {}",
                         name, id, project_->Name(), column, table),
             1);
  return id;
}

}  // namespace tw
