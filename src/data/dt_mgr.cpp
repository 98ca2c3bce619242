/*
 * Creates tables from column descriptions passed as five parallel lists, and adds missing columns
 * to tables that already exist. CreateTable checks the lists, then either joins the column
 * definitions into one CREATE TABLE statement or hands over to UpdateTableSchema, which changes
 * the table through the table tool. Both functions, and the one that builds a definition, catch
 * exceptions and report them with the number of the step reached, so callers see false or an empty
 * text instead.
 */
#include "data/dt_mgr.h"

#include <fmt/format.h>

#include <unordered_set>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "core/error.h"
#include "core/text.h"

namespace tw::basDTMgr {

namespace {

constexpr Long kLevelTrace = 128;
constexpr Long kLevelChange = 32;

void Warn(const std::string& text) {
  ErrorReporter::Instance().ReportError(text, nullptr, kEventWarning, 1);
}

// One column of a table description.
struct ColumnSpec {
  std::string name;
  // A DAO code or one of the program's own codes 101 to 104, because definitions are requested
  // with family 0.
  Long type = 0;
  // The length for type 10 and the carried type code for type 102.
  Long size = 0;
  bool allowNull = false;
  bool allowZeroLength = false;
};

// The five lists must have equal lengths, since elements are taken by the index of names without a
// bounds check; CreateTable verifies this before calling. Flags are numbers, and every non-zero
// one counts as true, so 1 and -1 mean the same.
std::vector<ColumnSpec> Columns(const Variant& names, const Variant& types, const Variant& sizes,
                                const Variant& allowNulls, const Variant& allowZeroLengths) {
  const NumberTools& numbers = NumberTools::Instance();
  const StringTools& strings = StringTools::Instance();
  std::vector<ColumnSpec> columns(names.AsList().size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    columns[i].name = strings.ToString(names.AsList()[i]);
    columns[i].type = numbers.ToLong(types.AsList()[i]);
    columns[i].size = numbers.ToLong(sizes.AsList()[i]);
    columns[i].allowNull = numbers.ToLong(allowNulls.AsList()[i]) != 0;
    columns[i].allowZeroLength = numbers.ToLong(allowZeroLengths.AsList()[i]) != 0;
  }
  return columns;
}

// Raises instead of returning a flag, so a null store ends in the calling function's handler and
// is reported with its step number.
void RequireStore(const DataStorePtr& store) {
  if (!store) Raise(errnum::ObjectRequired, "basDTMgr", "No data store given");
}

}  // namespace

// False does not always mean an error: an existing table with updateIfExists off also gives false.
// createdFields is written only on the update path, so after a new table is created it keeps its
// earlier value.
bool CreateTable(const DataStorePtr& store, std::string_view tableName, const Variant& names,
                 const Variant& types, const Variant& sizes, const Variant& allowNulls,
                 const Variant& allowZeroLengths, DbTableTool& tableTool, bool updateIfExists,
                 Variant* createdFields) {
  // Step marker for the error report. It lives outside the try so the handler can read it, and has
  // to be advanced before the step it names.
  int line = 0;
  try {
    line = 1;
    ReportInfo(fmt::format("CreateTable - Updating schema for table {}", tableName), kLevelChange);
    bool result = false;

    line = 2;
    // UBound and AsList raise error 13 on anything but a list, so the kind is tested first and a
    // wrong argument ends in a warning.
    if (!names.IsList() || !types.IsList() || !sizes.IsList() || !allowNulls.IsList() ||
        !allowZeroLengths.IsList()) {
      Warn(".CreateTable - all the variants must be arrays.");
      return false;
    }
    const Long upper = names.UBound();
    if (types.UBound() != upper || sizes.UBound() != upper || allowNulls.UBound() != upper ||
        allowZeroLengths.UBound() != upper) {
      Warn(".CreateTable - all the arrays must have the same number of elements.");
      return false;
    }

    line = 3;
    RequireStore(store);
    const std::string table(tableName);
    const bool exists = tableTool.TableExists(store->GetConnection(1), table);

    if (!exists) {
      line = 4;
      ReportInfo("Table does not exist. Creating table " + table, kLevelTrace);
      const std::vector<ColumnSpec> columns = Columns(names, types, sizes, allowNulls, allowZeroLengths);
      CTwDataType dataType;
      std::string definitions;
      for (const ColumnSpec& c : columns) {
        const std::string definition =
            GetFieldDefinitionSQL(c.name, c.type, c.size, c.allowNull, store, dataType);
        // GetFieldDefinitionSQL has already reported its own error when it returns the empty text.
        // Raising here stops before Execute, so the table is not created with a column short.
        if (definition.empty()) {
          Raise(errnum::InvalidProcedureCall, "basDTMgr",
                fmt::format("No definition could be made for the column {} of {} (type code {}, size {})",
                            c.name, table, c.type, c.size));
        }
        definitions += definition + ",";
      }
      // The loop leaves a comma after the last definition, which the statement must not contain.
      if (!definitions.empty() && definitions.back() == ',') definitions.pop_back();
      const std::string sql = CreateTableText(table, definitions);
      ReportInfo(".CreateTable - creating table with " + sql, kLevelTrace);
      store->GetConnection(1)->Execute(sql, nullptr, ado::adCmdText | ado::adExecuteNoRecords);
      // The definition text has no place for allowZeroLength, so on Jet it is set afterwards for
      // codes 10 and 12. The table has to exist by then.
      if (store->DBType() == kDbJet) {
        for (const ColumnSpec& c : columns) {
          if (c.type != 10 && c.type != 12) continue;
          (void)store->GetConnection(2);
          tableTool.SetFieldNullability(c.allowNull, store, table, c.name, c.allowZeroLength);
        }
      }
      result = true;
    } else {
      line = 5;
      ReportInfo("Table exists already. Verifying fields on table:" + table, kLevelTrace);
      if (updateIfExists) {
        Variant created;
        // created stays Empty when the update fails, and that Empty then replaces the caller's
        // value.
        result = UpdateTableSchema(store, table, names, types, sizes, allowNulls, allowZeroLengths, created,
                                   tableTool);
        if (createdFields != nullptr) *createdFields = std::move(created);
      }
    }
    return result;
  } catch (...) {
    ReportCaught(fmt::format(".CreateTable, @ Line #{}", line));
    return false;
  }
}

// Type 10 with size 50 and no nulls on SQL Server gives the quoted name followed by "VARCHAR (50)
// NOT NULL". The leading space is part of the result. The empty text means failure.
std::string GetFieldDefinitionSQL(std::string_view name, Long typeCode, Long size, bool allowNull,
                                  const DataStorePtr& store, CTwDataType& dataType) {
  int line = 0;
  try {
    line = 1;
    RequireStore(store);
    const Long dbType = store->DBType();
    // The null connection selects the built-in names and 0 the DAO family, so only Jet and SQL
    // Server can yield a type here.
    std::string typeName = dataType.GetTypeName(typeCode, size, dbType, 0, nullptr);
    if (typeName.empty()) {
      Raise(errnum::InvalidProcedureCall, "basDTMgr",
            fmt::format("The type code {} (size {}) of column {} has no type on database kind {}", typeCode,
                        size, name, dbType));
    }
    line = 2;
    if (typeCode == 10) typeName += fmt::format(" ({})", size);
    line = 3;
    std::string extra;
    // Code 1 is BIT on SQL Server. Such a column gets a default and becomes NOT NULL whatever the
    // caller asked for; allowNull is a copy, so the caller's column description keeps its value.
    if (dbType == kDbSqlServer && typeCode == 1) {
      extra = " DEFAULT '0' ";
      allowNull = false;
    }
    line = 4;
    if (!allowNull) extra += " NOT NULL";
    line = 5;
    return " " + StringTools::Instance().QuoteName(name) + " " + typeName + extra;
  } catch (...) {
    ReportCaught(fmt::format(".GetFieldDefinitionSQL, @ Line #{}", line));
    return {};
  }
}

// Only the table name is quoted here; definitions must arrive comma-separated with their column
// names already quoted.
std::string CreateTableText(std::string_view table, const std::string& definitions) {
  return "CREATE TABLE " + StringTools::Instance().QuoteName(table) + " (" + definitions + ")";
}

// True does not mean that every column was added: a column that fails is reported and skipped, so
// compare createdFields with the request. Existing columns only have their nullability reset; type
// and size are not compared.
bool UpdateTableSchema(const DataStorePtr& store, std::string_view tableName, const Variant& names,
                       const Variant& types, const Variant& sizes, const Variant& allowNulls,
                       const Variant& allowZeroLengths, Variant& createdFields, DbTableTool& tableTool) {
  int line = 0;
  try {
    line = 1;
    RequireStore(store);
    const std::string table(tableName);
    const ado::ConnectionPtr connection = store->GetConnection(1);
    if (!tableTool.TableExists(connection, table)) {
      createdFields = Variant();
      return true;
    }

    line = 2;
    // All descriptions are converted before the first change, so a value that cannot be converted
    // stops the update with the table untouched.
    const std::vector<ColumnSpec> columns = Columns(names, types, sizes, allowNulls, allowZeroLengths);
    List created;
    created.reserve(columns.size());

    line = 3;
    // Nullability of the existing columns is set in one pass at the end: each change means a
    // rebuild of the table, and a table of a million rows must not be rebuilt once per column.
    std::vector<std::pair<std::string, bool>> nullability;
    // The table's columns are read once (by name without regard to case, as FieldExists compares
    // them) and kept up to date as columns are added: a table of many columns is not read once per
    // column.
    std::unordered_set<std::string> existing;
    for (const TableColumn& column : tableTool.Columns(connection, table))
      existing.insert(FoldCase(column.name));
    // Trim serves only the blank test; the lookup itself uses the name with its spaces.
    const auto exists = [&](const std::string& name) {
      return !Trim(name).empty() && existing.count(FoldCase(name)) != 0;
    };
    for (const ColumnSpec& c : columns) {
      if (c.name.empty()) continue;
      if (!exists(c.name)) {
        ReportInfo(fmt::format("Field {} does not exist in table {}. Creating it now.", c.name, table),
                   kLevelChange);
        try {
          tableTool.AddField(store, table, c.name, c.type, c.size, c.allowNull, c.allowZeroLength);
        } catch (...) {
          // The other columns are still added; the missing one is reported, not passed over.
          ReportCaught(fmt::format("...field {} could not be created in table {}", c.name, table));
          // AddField can throw after the column was made, so the table is asked again. A later
          // entry with the same name is then treated as existing. The column still stays out of
          // created.
          if (tableTool.FieldExists(connection, table, c.name)) existing.insert(FoldCase(c.name));
          continue;
        }
        // Keeps the set current for repeated names: with "Id" and "ID" in the list, the second
        // goes to the nullability pass instead of being added again.
        existing.insert(FoldCase(c.name));
        ReportInfo(fmt::format("...field {} created in table {}", c.name, table), kLevelChange);
        created.emplace_back(c.name);
      } else {
        ReportInfo(fmt::format("Field {} already exists in table {}. Deleting indexes to reset Nullability.",
                               c.name, table),
                   kLevelChange);
        nullability.emplace_back(c.name, c.allowNull);
      }
    }
    // Skipped when there are only new columns, which avoids a needless rebuild. If it throws, the
    // result is false and createdFields is left unset, although added columns may remain.
    if (!nullability.empty()) tableTool.SetFieldsNullability(store, table, nullability);

    line = 4;
    // With nothing added the caller gets Empty, not an empty list, so IsList tells whether there
    // are names to read.
    createdFields = created.empty() ? Variant() : Variant(std::move(created));
    line = 5;
    return true;
  } catch (...) {
    ReportCaught(fmt::format(".UpdateTableSchema, @Line#{}", line));
    return false;
  }
}

}  // namespace tw::basDTMgr
