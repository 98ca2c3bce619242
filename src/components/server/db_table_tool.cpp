#include "components/server/db_table_tool.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "components/helpers/error_list.h"
#include "components/helpers/string_tools.h"
#include "components/server/table_schema.h"
#include "core/error.h"
#include "core/text.h"

namespace tw {
namespace {

constexpr Long kExecNoRows = ado::adCmdText | ado::adExecuteNoRecords;

void RequireConnection(const ado::ConnectionPtr& connection, const char* source) {
  if (!connection) Raise(errnum::ObjectRequired, source, "No connection given");
}
void RequireName(std::string_view name, const char* what, const char* source) {
  if (Trim(name).empty()) Raise(errnum::InvalidProcedureCall, source, fmt::format("No {} name given", what));
}

// The literal of a value for a column of the DAO type code.
std::string Literal(const Variant& value, Long valueType) {
  if (value.IsNull()) return "NULL";
  switch (valueType) {
    case 1:  // Boolean
      return value.ToBool() ? "1" : "0";
    case 2:
    case 3:
    case 4:
    case 103:  // Byte, Integer, Long
      return std::to_string(value.ToLong());
    case 5:
    case 6:
    case 7:  // Currency, Single, Double
      return FormatDouble(value.ToDouble());
    case 8:
    case 101:
    case 23:  // Date, time stamp
      return QuoteLiteral(FormatDate(value.ToDate()));
    case 10:
    case 12:
    case 104:
    case 120:  // Text, Memo
      return QuoteLiteral(value.ToStr());
    default:
      Raise(errnum::InvalidProcedureCall, "DbTableTool.UpdateFieldValue",
            fmt::format("Unknown value type {}", valueType));
  }
}

// The type's zero, the default a NOT NULL column added to a table with rows needs.
std::string ZeroDefault(Long daoCode) {
  switch (daoCode) {
    case 10:
    case 12:
      return "''";
    case 8:
    case 23:
      return "'1899-12-30'";
    case 11:
    case 15:
    case 121:
      return {};
    default:
      return "0";
  }
}

// DAO code after the program's own codes are resolved (102 carries the numeric code in the size).
Long NormaliseCode(Long typeCode, Long size) {
  switch (typeCode) {
    case 101:
      return 8;
    case 102:
      return size;
    case 103:
      return 4;
    case 104:
      return 12;
    case 120:
      return 10;
    default:
      return typeCode;
  }
}

// The pointer leads into the caller's vector and is valid only while that vector lives and is not
// resized.
const TableColumn* FindColumn(const std::vector<TableColumn>& columns, std::string_view name) {
  for (const auto& c : columns) {
    if (EqualsNoCase(c.name, name)) return &c;
  }
  return nullptr;
}

std::vector<std::string> FieldNames(const Variant& fields) {
  // Names are trimmed and blank ones dropped, while order and duplicates are kept. A single text
  // is one name and is not split: "A,B" stands for one column of that name.
  std::vector<std::string> names;
  if (fields.IsList()) {
    for (const auto& v : fields.AsList()) {
      std::string name = Trim(ToText(v));
      if (!name.empty()) names.push_back(name);
    }
  } else if (!fields.IsNull() && !fields.IsEmpty()) {
    std::string name = Trim(ToText(fields));
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// Removes every occurrence of the secret texts from an error description (statement texts in errors
// would otherwise carry values such as passwords into the log).
std::string Scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    // Only literals of three characters or more are replaced. 'a' with its quotes just reaches
    // that; an old literal left empty, the literal '' and a number such as 42 do not, as replacing
    // such short pieces would garble the rest of the message.
    if (s.size() > 2) text = ReplaceAll(text, s, "'...'");
  }
  return text;
}

}  // namespace

std::string BracketName(std::string_view name) {
  return StringTools::Instance().QuoteName(name);
}

std::string QuoteLiteral(std::string_view text) {
  return "'" + ReplaceAll(text, "'", "''") + "'";
}

std::string SqlTypeForCode(Long typeCode, Long size) {
  switch (NormaliseCode(typeCode, size)) {
    case 1:
      return "BIT";
    case 2:
      return "TINYINT";
    case 3:
      return "SMALLINT";
    case 4:
      return "INT";
    case 5:
      return "MONEY";
    case 6:
      return "REAL";
    case 7:
      return "FLOAT";
    case 8:
    case 23:
      return "DATETIME";
    case 10: {
      Long chars = (typeCode == 102 || size <= 0) ? 255 : size;
      return chars > 4000 ? "NTEXT" : fmt::format("NVARCHAR({})", chars);
    }
    case 11:
      return "IMAGE";
    case 12:
      return "NTEXT";
    case 15:
      return "UNIQUEIDENTIFIER";
    case 121:
      return "TIMESTAMP";
    default:
      return {};
  }
}

std::vector<TableColumn> DbTableTool::Columns(const ado::ConnectionPtr& connection,
                                              const std::string& table) {
  RequireConnection(connection, "DbTableTool.Columns");
  return tableschema::ReadColumns(*connection, table);
}

std::vector<TableIndex> DbTableTool::Indexes(const ado::ConnectionPtr& connection, const std::string& table) {
  RequireConnection(connection, "DbTableTool.Indexes");
  if (Trim(table).empty() || !tableschema::TableExists(*connection, table)) return {};
  return tableschema::ReadIndexDescriptions(*connection, table);
}

bool DbTableTool::TableExists(const ado::ConnectionPtr& connection, const std::string& table) {
  RequireConnection(connection, "DbTableTool.TableExists");
  if (Trim(table).empty()) return false;
  return tableschema::TableExists(*connection, table);
}

bool DbTableTool::FieldExists(const ado::ConnectionPtr& connection, const std::string& table,
                              const std::string& field) {
  RequireConnection(connection, "DbTableTool.FieldExists");
  if (Trim(field).empty()) return false;
  return FindColumn(tableschema::ReadColumnsWithoutDefaults(*connection, table), field) != nullptr;
}

bool DbTableTool::DropTable(const ado::ConnectionPtr& connection, const std::string& table, bool ifExists) {
  RequireConnection(connection, "DbTableTool.DropTable");
  RequireName(table, "table", "DbTableTool.DropTable");
  // True means the table is gone, not that something was dropped. With ifExists false the
  // statement runs regardless and a missing table surfaces as the database's error.
  if (ifExists && !tableschema::TableExists(*connection, table)) return true;
  connection->Execute("DROP TABLE " + BracketName(table), nullptr, kExecNoRows);
  return true;
}

bool DbTableTool::CopyTable(const std::string& sourceTable, const ado::ConnectionPtr& source,
                            const std::string& targetTable, const DataStorePtr& target, Long mode) {
  constexpr const char* kSource = "DbTableTool.CopyTable";
  RequireConnection(source, kSource);
  if (!target) Raise(errnum::ObjectRequired, kSource, "No target data store given");
  RequireName(sourceTable, "source table", kSource);
  RequireName(targetTable, "target table", kSource);
  if (mode != 0 && mode != 4)
    Raise(errnum::InvalidProcedureCall, kSource, fmt::format("Unknown copy mode {}", mode));

  auto columns = tableschema::ReadColumns(*source, sourceTable);
  if (columns.empty()) {
    Raise(errnum::DbNoSuchTable, kSource,
          fmt::format("The table {} does not exist in {}", sourceTable, source->DefaultDatabase()));
  }
  auto destination = target->GetConnection(1);
  if (EqualsNoCase(source->DefaultDatabase(), destination->DefaultDatabase()) &&
      EqualsNoCase(sourceTable, targetTable) &&
      EqualsNoCase(source->Backend().ServerName(), destination->Backend().ServerName())) {
    Raise(errnum::InvalidProcedureCall, kSource,
          fmt::format("The table {} cannot be copied onto itself", sourceTable));
  }
  // Like a server-side SELECT INTO, the copy has the columns (types, sizes, nullability) and rows,
  // not the key or the indexes: working copies must take identifier shifts that pass through values
  // already present.
  for (auto& c : columns) c.primaryKey = false;
  std::vector<std::string> names;
  for (const auto& c : columns) names.push_back(c.name);

  tableschema::InTransaction(*destination, [&] {
    if (tableschema::TableExists(*destination, targetTable)) {
      destination->Execute("DROP TABLE " + BracketName(targetTable), nullptr, kExecNoRows);
    }
    destination->Execute(tableschema::CreateTableSql(targetTable, columns, false), nullptr, kExecNoRows);
    tableschema::CopyRows(*source, sourceTable, *destination, targetTable, names);
  });
  return true;
}

bool DbTableTool::AddField(const DataStorePtr& store, const std::string& table, const std::string& field,
                           Long typeCode, Long size, bool allowNull, bool) {
  constexpr const char* kSource = "DbTableTool.AddField";
  if (!store) Raise(errnum::ObjectRequired, kSource, "No data store given");
  RequireName(table, "table", kSource);
  RequireName(field, "field", kSource);
  std::string type = SqlTypeForCode(typeCode, size);
  if (type.empty()) {
    Raise(errnum::InvalidProcedureCall, kSource,
          fmt::format("Unknown column type code {} (size {})", typeCode, size));
  }
  std::string sql = "ALTER TABLE " + BracketName(table) + " ADD " + BracketName(field) + " " + type;
  if (!allowNull) {
    std::string zero = ZeroDefault(NormaliseCode(typeCode, size));
    if (!zero.empty()) sql += " NOT NULL DEFAULT " + zero;
  }
  store->GetConnection(1)->Execute(sql, nullptr, kExecNoRows);
  return true;
}

Long DbTableTool::UpdateFieldValue(const ado::ConnectionPtr& connection, const std::string& table,
                                   const std::string& field, const std::string& where,
                                   const Variant& oldValue, const Variant& newValue, Long valueType) {
  constexpr const char* kSource = "DbTableTool.UpdateFieldValue";
  RequireConnection(connection, kSource);
  RequireName(table, "table", kSource);
  RequireName(field, "field", kSource);
  const std::string column = BracketName(field);
  const std::string newLiteral = Literal(newValue, valueType);
  std::string sql = "UPDATE " + BracketName(table) + " SET " + column + "=" + newLiteral;
  std::vector<std::string> conditions;
  if (!Trim(where).empty()) conditions.push_back("(" + where + ")");
  std::string oldLiteral;
  if (!oldValue.IsEmpty()) {
    if (oldValue.IsNull()) {
      conditions.push_back(column + " IS NULL");
    } else {
      oldLiteral = Literal(oldValue, valueType);
      conditions.push_back(column + "=" + oldLiteral);
    }
  }
  for (size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  Long affected = 0;
  try {
    connection->Execute(sql, &affected, kExecNoRows);
  } catch (const TwError& e) {
    ErrorInfo info = e.Info();
    info.description = Scrub(info.description, {newLiteral, oldLiteral});
    RaiseAgain(info);
  }
  return affected;
}

bool DbTableTool::SetFieldNullability(bool allowNull, const DataStorePtr& store, const std::string& table,
                                      const std::string& field, bool) {
  return SetFieldsNullability(store, table, {{field, allowNull}});
}

bool DbTableTool::SetFieldsNullability(const DataStorePtr& store, const std::string& table,
                                       const std::vector<std::pair<std::string, bool>>& fields) {
  constexpr const char* kSource = "DbTableTool.SetFieldNullability";
  if (!store) Raise(errnum::ObjectRequired, kSource, "No data store given");
  auto connection = store->GetConnection(1);
  auto columns = tableschema::ReadColumns(*connection, table);
  if (columns.empty())
    Raise(errnum::DbNoSuchTable, kSource, fmt::format("The table {} does not exist", table));
  std::vector<TableColumn*> toNotNull;
  bool changes = false;
  // The columns by name without regard to case (the first of two that match), looked up once per
  // field: a table of many columns is not searched once per column.
  std::unordered_map<std::string, std::size_t> byName;
  for (std::size_t i = 0; i < columns.size(); ++i) byName.emplace(FoldCase(columns[i].name), i);
  for (const auto& [field, allowNull] : fields) {
    const auto found = byName.find(FoldCase(field));
    if (found == byName.end()) {
      Raise(errnum::AdoItemNotFound, kSource, fmt::format("The table {} has no column {}", table, field));
    }
    const auto it = columns.begin() + static_cast<std::ptrdiff_t>(found->second);
    if (it->nullable == allowNull) continue;
    if (it->primaryKey && allowNull) continue;  // a key column always stays NOT NULL
    if (!allowNull) toNotNull.push_back(&*it);
    it->nullable = allowNull;
    changes = true;
  }
  if (!changes) return true;
  if (!toNotNull.empty()) {
    // The columns to become NOT NULL must hold no Null: all counted in one pass over the rows.
    std::string sql = "SELECT ";
    for (size_t i = 0; i < toNotNull.size(); ++i) {
      sql += (i ? ", " : "") + std::string("SUM(CASE WHEN ") + BracketName(toNotNull[i]->name) +
             " IS NULL THEN 1 ELSE 0 END)";
    }
    auto rs = connection->Execute(sql + " FROM " + BracketName(table), nullptr, ado::adCmdText);
    for (size_t i = 0; i < toNotNull.size(); ++i) {
      const Variant count = rs->GetFields().Item(static_cast<Long>(i)).Value();
      const Long nulls = count.IsNull() ? 0 : count.ToLong();
      if (nulls > 0) {
        rs->Close();
        Raise(errnum::DbIntegrityViolation, kSource,
              fmt::format("The column {} of {} holds Null in {} rows", toNotNull[i]->name, table, nulls));
      }
    }
    rs->Close();
  }
  // The database cannot change a column in place: the table is made again under a working name with
  // the new column definitions (same columns, types, defaults and key), the rows are copied over by
  // the server, the old table is dropped and the new one takes its name; then its indexes are made
  // again. All in one transaction, so a failure leaves the table as it was.
  const std::string work = table + "_TwRebuild";
  std::string list;
  for (size_t i = 0; i < columns.size(); ++i) list += (i ? "," : "") + BracketName(columns[i].name);
  auto indexes = tableschema::ReadIndexes(*connection, table);
  tableschema::InTransaction(*connection, [&] {
    if (tableschema::TableExists(*connection, work)) {
      connection->Execute("DROP TABLE " + BracketName(work), nullptr, kExecNoRows);
    }
    connection->Execute(tableschema::CreateTableSql(work, columns, true), nullptr, kExecNoRows);
    connection->Execute(
        "INSERT INTO " + BracketName(work) + " (" + list + ") SELECT " + list + " FROM " + BracketName(table),
        nullptr, kExecNoRows);
    connection->Execute("DROP TABLE " + BracketName(table), nullptr, kExecNoRows);
    // The old name as an object name (bracketed, so that a dot in it is part of the name); the new
    // name as written.
    connection->Execute("EXEC sp_rename " + QuoteLiteral(BracketName(work)) + ", " + QuoteLiteral(table),
                        nullptr, kExecNoRows);
    for (const auto& index : indexes) connection->Execute(index.createSql, nullptr, kExecNoRows);
  });
  return true;
}

bool DbTableTool::CreateIndex(const ado::ConnectionPtr& connection, const std::string& table,
                              const Variant& fields, const std::string& indexName, Long kind, bool) {
  constexpr const char* kSource = "DbTableTool.CreateIndex";
  RequireConnection(connection, kSource);
  RequireName(table, "table", kSource);
  RequireName(indexName, "index", kSource);
  auto names = FieldNames(fields);
  if (names.empty()) Raise(errnum::InvalidProcedureCall, kSource, "No index fields given");
  if (kind != kIndexPrimaryKey && kind != kIndexUnique && kind != kIndexOther) {
    Raise(errnum::InvalidProcedureCall, kSource, fmt::format("Unknown index kind {}", kind));
  }
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) list += (i ? "," : "") + BracketName(names[i]);
  const bool unique = kind != kIndexOther;
  // Index names belong to their table (as on SQL Server), while the embedded database has one name
  // space for all its indexes: a name another table's index holds already (every table has its
  // "PrimaryKey") is given to this table's index qualified by the table's name.
  const std::string qualified = table + "." + indexName;
  std::string existing;
  for (const auto& index : tableschema::ReadIndexes(*connection, table)) {
    if (EqualsNoCase(index.name, indexName) || EqualsNoCase(index.name, qualified)) existing = index.name;
  }
  std::string physical = existing;
  if (physical.empty())
    physical = tableschema::IndexNameTaken(*connection, indexName) ? qualified : indexName;
  std::string create = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + BracketName(physical) +
                       " ON " + BracketName(table) + " (" + list + ")";
  tableschema::InTransaction(*connection, [&] {
    // An index of the name is replaced: made again over the fields now given.
    if (!existing.empty()) {
      connection->Execute("DROP INDEX " + BracketName(existing) + " ON " + BracketName(table), nullptr,
                          kExecNoRows);
    }
    connection->Execute(create, nullptr, kExecNoRows);
  });
  return true;
}

void DbTableTool::CreateIndexes(const ado::ConnectionPtr& connection, const std::string& table,
                                const std::vector<IndexRequest>& indexes) {
  constexpr const char* kSource = "DbTableTool.CreateIndex";
  RequireConnection(connection, kSource);
  if (indexes.empty()) return;
  RequireName(table, "table", kSource);
  // What CreateIndex looks up for each index, read once and kept up to date as indexes are made:
  // the table's indexes by name without regard to case (the later one of the catalogue when two
  // match, as CreateIndex's walk over them finds it), and the lower-case names of every index of
  // the database.
  struct KnownIndex {
    std::string name;
    std::size_t order;
  };
  std::unordered_map<std::string, KnownIndex> onTable;
  std::size_t order = 0;
  for (const auto& index : tableschema::ReadIndexes(*connection, table))
    onTable[FoldCase(index.name)] = {index.name, ++order};
  std::unordered_set<std::string> taken;
  const std::optional<std::vector<std::string>> all = tableschema::ReadIndexNames(*connection);
  if (all) {
    for (const std::string& name : *all) taken.insert(ToLower(name));
  }
  for (const IndexRequest& request : indexes) {
    const std::string& indexName = request.name;
    RequireName(indexName, "index", kSource);
    auto names = FieldNames(request.fields);
    if (names.empty()) Raise(errnum::InvalidProcedureCall, kSource, "No index fields given");
    const Long kind = request.kind;
    if (kind != kIndexPrimaryKey && kind != kIndexUnique && kind != kIndexOther) {
      Raise(errnum::InvalidProcedureCall, kSource, fmt::format("Unknown index kind {}", kind));
    }
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) list += (i ? "," : "") + BracketName(names[i]);
    const bool unique = kind != kIndexOther;
    const std::string qualified = table + "." + indexName;
    const KnownIndex* match = nullptr;
    for (const std::string& key : {FoldCase(indexName), FoldCase(qualified)}) {
      const auto it = onTable.find(key);
      if (it != onTable.end() && (match == nullptr || it->second.order > match->order)) match = &it->second;
    }
    const std::string existing = match != nullptr ? match->name : std::string();
    std::string physical = existing;
    if (physical.empty()) physical = all && taken.count(ToLower(indexName)) != 0 ? qualified : indexName;
    const std::string create = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " +
                               BracketName(physical) + " ON " + BracketName(table) + " (" + list + ")";
    tableschema::InTransaction(*connection, [&] {
      if (!existing.empty()) {
        connection->Execute("DROP INDEX " + BracketName(existing) + " ON " + BracketName(table), nullptr,
                            kExecNoRows);
      }
      connection->Execute(create, nullptr, kExecNoRows);
    });
    // Made again or new, the index now stands last in the catalogue. (Its name is on the table now,
    // so the database-wide names need no update: a later index of the name finds it here.)
    onTable[FoldCase(physical)] = {physical, ++order};
  }
}

bool DbTableTool::CopyRecords(const ado::RecordsetPtr& source, const ado::RecordsetPtr& target,
                              const std::string&) {
  constexpr const char* kSource = "DbTableTool.CopyRecords";
  auto& problems = ErrorList::Instance();
  if (!source || !target || source->State() != ado::adStateOpen || target->State() != ado::adStateOpen) {
    problems.Add(
        ErrorInfo{errnum::ObjectRequired, kSource, "Source and target must be open recordsets", {}, 0});
    return false;
  }
  Long before = problems.Count();
  // Fields both recordsets have, by name.
  std::vector<std::pair<Long, Long>> pairs;
  auto& sourceFields = source->GetFields();
  auto& targetFields = target->GetFields();
  for (Long i = 0; i < sourceFields.Count(); ++i) {
    if (ado::Field* t = targetFields.Find(sourceFields.Item(i).Name())) {
      const auto& info = t->Info();
      if (info.hidden || info.autoIncrement) continue;
      pairs.emplace_back(i, t->Index());
    }
  }
  if (source->RecordCount() == 0) return true;
  source->MoveFirst();
  if (!addAsNew_ && target->RecordCount() > 0) target->MoveFirst();
  while (!source->Eof()) {
    try {
      if (addAsNew_) {
        target->AddNew();
      } else if (target->Eof()) {
        Raise(errnum::AdoNoCurrentRecord, kSource, "The target has fewer records than the source");
      }
      for (auto [s, t] : pairs) targetFields.Item(t).SetValue(sourceFields.Item(s).Value());
      target->Update();
    } catch (...) {
      ErrorInfo info = CaptureError();
      if (info.source.empty()) info.source = kSource;
      problems.Add(info);
      try {
        if (target->EditMode() != ado::adEditNone) target->CancelUpdate();
      } catch (...) {
      }
      if (!addAsNew_ && target->Eof()) break;
    }
    if (!addAsNew_ && !target->Eof()) target->MoveNext();
    source->MoveNext();
  }
  return problems.Count() == before;
}

}  // namespace tw
