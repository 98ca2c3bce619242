// DbTableTool: table and column operations on the databases of the server's data stores.
//
// Names of tables, columns and indexes are always bracketed (every ] doubled) and values written as
// literals (text quotes doubled), so outside data cannot change a statement. Members raise TwError
// when the database refuses an operation, except CopyRecords, which records its problems.
//
// CopyTable: the target becomes a fresh copy of the source in both modes: an existing target table is
// dropped, then the table is created with the source's columns (declared types, sizes, nullability,
// defaults) and every source row is written. Like a server-side SELECT INTO the copy has no key and
// no indexes, so working copies take identifier shifts through values already present. Mode 4 and
// mode 0 behave the same; any other mode is refused. The target is written in one transaction: a copy
// that fails leaves the target as it was.
#pragma once

#include <string>
#include <vector>

#include "components/server/data_store.h"
#include "core/error.h"
#include "platform/adodb/recordset.h"

namespace tw {

// Index kinds of CreateIndex.
enum IndexKind : Long { kIndexPrimaryKey = 4, kIndexUnique = 8, kIndexOther = 16 };

// One column of a table as the database declares it.
struct TableColumn {
  std::string name;
  std::string type;  // SQL Server type as declared, e.g. "INT", "NVARCHAR(50)"
  bool nullable = true;
  std::string defaultValue;
  bool primaryKey = false;
};

// One index of a table: the primary key (kind 4), a unique index (8) or another index (16), with its
// fields in key order.
struct TableIndex {
  std::string name;  // as the database names it (a primary key may have no name of its own)
  Long kind = kIndexOther;
  std::vector<std::string> fields;
  std::vector<bool> descending;  // per field
  // False for an index over expressions or over part of the rows, which the fields describe only in part.
  bool plain = true;
};

class DbTableTool : public Object {
 public:
  // Copies the source table (over the source connection, any database or server) into the target
  // store's database under the target name. See the header comment for modes and an existing target.
  bool CopyTable(const std::string& sourceTable, const ado::ConnectionPtr& source,
                 const std::string& targetTable, const DataStorePtr& target, Long mode);
  bool TableExists(const ado::ConnectionPtr& connection, const std::string& table);
  bool FieldExists(const ado::ConnectionPtr& connection, const std::string& table, const std::string& field);
  // Drops the table; a missing table is no error when ifExists is true (the tool always passes true).
  bool DropTable(const ado::ConnectionPtr& connection, const std::string& table, bool ifExists = true);
  // Adds a column. Type codes: the DAO codes (1 Boolean, 2 Byte, 3 Integer, 4 Long, 5 Currency,
  // 6 Single, 7 Double, 8 Date, 10 Text (size = characters, 0 = 255), 11 Long binary, 12 Memo, 15 GUID,
  // 23 Time stamp) and the program's own (101 date, 102 numeric DAO code in the size, 103 long, 104 memo,
  // 120 text, 121 row time stamp). A column that may not be Null gets the type's zero as default so that
  // existing rows stay valid. Raises TwError 5 for an unknown code, the database's error otherwise.
  bool AddField(const DataStorePtr& store, const std::string& table, const std::string& field, Long typeCode,
                Long size, bool allowNull, bool allowZeroLength);
  // Sets the field to the new value in every row matching the condition (without WHERE; empty = all
  // rows) and, when the old value is not Empty, holding the old value (Null: holding Null).
  // Value types are DAO codes: 1 Boolean, 2/3/4/103 long, 5/6/7 number, 8/23/101 date, 10/12/104/120
  // text; values are written as literals, a Null new value as NULL. Returns the number of rows changed.
  // An error's description never carries the values (they may be secrets such as passwords).
  Long UpdateFieldValue(const ado::ConnectionPtr& connection, const std::string& table,
                        const std::string& field, const std::string& where, const Variant& oldValue,
                        const Variant& newValue, Long valueType);
  // The column takes the nullability. The database cannot change a column in place, so the table is
  // rebuilt (same columns, types, defaults, key and rows; indexes made again) in one transaction;
  // nothing is done when the column has the nullability already, and a key column stays NOT NULL
  // (asking it to allow Null is no error). Making a column NOT NULL that holds
  // Null is refused (TwError, table unchanged). The zero-length flag is accepted and has no effect:
  // the server's text columns always allow the empty text.
  bool SetFieldNullability(bool allowNull, const DataStorePtr& store, const std::string& table,
                           const std::string& field, bool allowZeroLength);
  // The same for several columns at once (name, allow Null), with one rebuild at most: a table
  // completed from a definition changes all its columns' nullability in one pass over its rows.
  // Every column is checked before anything changes.
  bool SetFieldsNullability(const DataStorePtr& store, const std::string& table,
                            const std::vector<std::pair<std::string, bool>>& fields);
  // Creates the index over the fields (a list of names, or one name as text) in that order.
  // Kind 4 primary key, 8 unique, 16 other. An index of that name already on the table is replaced
  // (dropped and made again over the fields now given), so calling it again is harmless; when the new
  // index cannot be made (duplicate values) the old one stays. A primary key asked for on an existing
  // table becomes a unique index named as given (the table keeps its declared key).
  bool CreateIndex(const ado::ConnectionPtr& connection, const std::string& table, const Variant& fields,
                   const std::string& indexName, Long kind, bool replaceExisting = true);
  // Creates the indexes in order, each as CreateIndex creates it, the table's indexes and the names
  // the database's indexes hold read once for all of them: many indexes take time in proportion to
  // their number. A failure raises the failing index's error; the indexes before it stay made, those
  // after it are not made.
  struct IndexRequest {
    Variant fields;
    std::string name;
    Long kind = 0;
  };
  void CreateIndexes(const ado::ConnectionPtr& connection, const std::string& table,
                     const std::vector<IndexRequest>& indexes);
  // When true (set before CopyRecords), every source record is added as a new target row; when false,
  // CopyRecords overwrites the target's rows from the first on.
  void SetAddAsNew(bool value) { addAsNew_ = value; }
  bool AddAsNew() const { return addAsNew_; }
  // Writes every record of the source's current view (after its filter, wherever it is positioned)
  // into the target recordset: the fields both have, by name. With AddAsNew each becomes a new row;
  // otherwise the target's rows from the first on are overwritten. Problems (a row the target refuses,
  // a value it cannot take) are recorded in the process's ErrorList and the copy goes on with the next
  // record; the target's pending change of a refused row is cancelled. True when there was no problem.
  bool CopyRecords(const ado::RecordsetPtr& source, const ado::RecordsetPtr& target,
                   const std::string& reserved = {});

  // The columns of the table as declared (empty when the table does not exist).
  std::vector<TableColumn> Columns(const ado::ConnectionPtr& connection, const std::string& table);
  // The table's primary key first (when it has one), then its other indexes in the order they were made;
  // empty when the table does not exist. Raises TwError when the database cannot list them.
  std::vector<TableIndex> Indexes(const ado::ConnectionPtr& connection, const std::string& table);

 private:
  bool addAsNew_ = false;
};
using DbTableToolPtr = std::shared_ptr<DbTableTool>;

// SQL type of a column type code (see AddField) on SQL Server; empty for an unknown code.
std::string SqlTypeForCode(Long typeCode, Long size);
// "[name]" with every ] doubled (StringTools::QuoteName).
std::string BracketName(std::string_view name);
// "'text'" with every ' doubled.
std::string QuoteLiteral(std::string_view text);

}  // namespace tw
