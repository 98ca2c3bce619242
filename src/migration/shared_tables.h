// Table procedures of the migration module that several migrations share: resetting a next-ID table,
// copying a table within one database, appending the rows of one database's table to another's,
// renaming a table and reading a project's first tab.
//
// Every procedure catches its own failures and reports them (event type 2, level 1) with its source
// text (".UpdateTblNextDefect", ".CopyTableSameDB", ...); then it returns its default result.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "components/server/data_store.h"
#include "core/variant.h"
#include "platform/adodb/connection.h"

namespace tw {
class DbTableTool;
}

namespace tw::basLUMToKelvra {

// Leaves the next-ID table, when it exists, with exactly one row whose nID is one more than the
// highest nID of the table. The result is true when that was done.
bool UpdateTblNextDefect(const DataStorePtr& store, DbTableTool& tool, const std::string& nextIdTable,
                         const std::string& table);

// "SELECT * INTO target FROM source [WHERE ...]" within the store's database. The where clause may be
// empty; "WHERE " is put in front of it unless it starts with that word (in any case). True when the
// statement ran; false when it failed (for example because the target exists already).
bool CopyTableSameDB(const std::string& sourceTable, const std::string& targetTable,
                     const DataStorePtr& store, const std::string& where);

// The migration's own working database on the Kelvra server of the given store ("TwLUMToKelvra_Work"),
// made when it is missing: a LUM table a step must change is copied there first (CopyTableInto), so
// that no LUM database is ever written. Raises TwError when it cannot be made or reached.
inline constexpr std::string_view kWorkDatabase = "TwLUMToKelvra_Work";
DataStorePtr OpenWorkStore(const DataStorePtr& onTheServerOf);

// Makes the table targetTable of the target store afresh as a copy of sourceTable of the source store,
// another database of the same server ("SELECT * INTO [target] FROM [source db].dbo.[source]", run on
// the target): the source is only read. True when the copy was made; false after a failure
// (reported as ".CopyTableInto").
bool CopyTableInto(const std::string& sourceTable, const DataStorePtr& sourceStore,
                   const std::string& targetTable, const DataStorePtr& targetStore);

// Appends every row of the source table (narrowed by the where clause, as in CopyTableSameDB) to the
// target table of the target store, each column the target also has. A row the target refuses is
// reported and the copy goes on. True when both tables could be read and written to.
//
// The source is read as a stream from the moment the copy starts (rows the copy writes are never read
// back, even from the same table), the target is opened without reading its rows, and the writes are
// committed in batches (RowCopyBatching). A copy inside a transaction of the caller leaves committing
// and stopping to the caller (and reads the source at once when its connection is inside a
// transaction). A refused row does not undo the other rows of its batch. A stop request
// (run::RequestStop) ends the copy at the next row boundary with every row written so far committed;
// the result is then false, without a failure report. The table's counts go to the current run report.
bool CopyTableRecords(const std::string& sourceTable, const DataStorePtr& sourceStore,
                      const std::string& targetTable, const DataStorePtr& targetStore,
                      const std::string& where);

// When the row copies of CopyTableRecords commit: after this many rows, or when this much time has
// passed since the batch began, whichever comes first.
struct RowCopyBatching {
  Long rows = 1000;
  std::chrono::milliseconds time{1000};
};
void SetRowCopyBatching(const RowCopyBatching& batching);
RowCopyBatching GetRowCopyBatching();

// Renames the table when it exists and no table of the new name does; otherwise nothing happens.
void RenameTable(const ado::ConnectionPtr& connection, DbTableTool& tool, const std::string& oldName,
                 const std::string& newName);

// The lowest nID of the store's tblTabs; 0 when the table is empty or cannot be read.
Long GetFirstTabID(const DataStorePtr& store);

}  // namespace tw::basLUMToKelvra
