#include "migration/shared_tables.h"

#include <fmt/format.h>

#include <memory>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "core/text.h"
#include "data/record_copy.h"
#include "platform/adodb/recordset.h"
#include "support/run_report.h"
#include "support/string_manipulation.h"

namespace tw::basLUMToKelvra {

namespace {

const StringTools& Strings() {
  return StringTools::Instance();
}

// Names go into SQL between square brackets with every ']' doubled, so that no name can end the
// bracket early and change what a statement does.
std::string Name(const std::string& name) {
  return Strings().QuoteName(name);
}

// The where clause as it is appended to a statement: trimmed, with "WHERE " in front unless it already
// starts with that word (in any case); empty when there is no clause.
std::string WhereClause(const std::string& where) {
  const std::string trimmed = Trim(where);
  if (trimmed.empty()) return {};
  return basCTwStringManipulation::TwStrMan_EnsurePrefix(trimmed, "WHERE ");
}

std::string WithWhere(std::string sql, const std::string& where) {
  const std::string clause = WhereClause(where);
  if (!clause.empty()) sql += " " + clause;
  return sql;
}

void RequireStore(const DataStorePtr& store) {
  if (!store) Raise(errnum::ObjectNotSet, "", "");
}

}  // namespace

bool UpdateTblNextDefect(const DataStorePtr& store, DbTableTool& tool, const std::string& nextIdTable,
                         const std::string& table) {
  ado::RecordsetPtr rs;
  try {
    RequireStore(store);
    const ado::ConnectionPtr connection = store->GetConnection(1);
    if (!tool.TableExists(connection, nextIdTable)) return false;

    store->DeleteRecords(nextIdTable, "", 0);

    rs = ado::Recordset::Create();
    rs->Open("SELECT [nID] FROM " + Name(nextIdTable), connection, ado::adOpenStatic, ado::adLockOptimistic);

    const Long next =
        NumberTools::Instance().ToLong(RecordsetTools::Instance().GetMaxValue(connection, table, "nID", "")) +
        1;
    if (rs->Eof()) {
      rs->AddNew();
      rs->GetFields().Item("nID").SetValue(next);
      rs->Update();
    }
    RecordsetTools::Instance().CloseRecordset(rs);
    return true;
  } catch (...) {
    ReportCaught(".UpdateTblNextDefect");
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    return false;
  }
}

bool CopyTableSameDB(const std::string& sourceTable, const std::string& targetTable,
                     const DataStorePtr& store, const std::string& where) {
  try {
    RequireStore(store);
    const std::string sql =
        WithWhere("SELECT * INTO " + Name(targetTable) + " FROM " + Name(sourceTable), where);
    store->GetConnection(1)->Execute(sql, nullptr, ado::adCmdText);
    return true;
  } catch (...) {
    ReportCaught(".CopyTableSameDB");
    return false;
  }
}

namespace {

RowCopyBatching gBatching;

// Commits the target connection's writes in batches (see RowCopyBatching). A copy that runs inside a
// transaction of its caller leaves the committing to the caller.
class BatchCommitter {
 public:
  explicit BatchCommitter(ado::ConnectionPtr connection)
      : connection_(std::move(connection)), batching_(gBatching), owns_(!connection_->Backend().InTransaction()) {
    if (owns_) Begin();
  }
  BatchCommitter(const BatchCommitter&) = delete;
  BatchCommitter& operator=(const BatchCommitter&) = delete;
  // A copy that ends with a failure keeps what it wrote: the open batch is committed.
  ~BatchCommitter() {
    try {
      Commit();
    } catch (...) {
      ReportCaught(".CopyTableRecords");
    }
  }

  // After each source row.
  void RowDone() {
    if (!owns_) return;
    ++rows_;
    if (rows_ >= batching_.rows || std::chrono::steady_clock::now() - began_ >= batching_.time) {
      Commit();
      Begin();
    }
  }
  // True when the database undid the open batch by itself (some failures end a transaction).
  bool Undone() const { return owns_ && open_ && !connection_->Backend().InTransaction(); }
  Long RowsInBatch() const { return rows_; }
  bool Owns() const { return owns_; }
  void Commit() {
    if (!owns_ || !open_) return;
    open_ = false;
    if (connection_->Backend().InTransaction()) connection_->CommitTrans();
  }

 private:
  void Begin() {
    connection_->BeginTrans();
    open_ = true;
    rows_ = 0;
    began_ = std::chrono::steady_clock::now();
  }

  ado::ConnectionPtr connection_;
  RowCopyBatching batching_;
  bool owns_;
  bool open_ = false;
  Long rows_ = 0;
  std::chrono::steady_clock::time_point began_;
};

// The number of source rows the copy will read (for progress); -1 when it cannot be counted.
std::int64_t RowsToDo(const ado::ConnectionPtr& connection, const std::string& sourceTable, const std::string& where) {
  try {
    ado::RecordsetPtr rs =
        connection->Execute(WithWhere("SELECT COUNT(*) FROM " + Name(sourceTable), where), nullptr, ado::adCmdText);
    const std::int64_t n = rs->Eof() ? -1 : rs->GetFields().Item(0).Value().ToLongLong();
    rs->Close();
    return n;
  } catch (...) {
    return -1;  // the copy itself will say what is wrong
  }
}

}  // namespace

void SetRowCopyBatching(const RowCopyBatching& batching) {
  gBatching = batching;
  if (gBatching.rows < 1) gBatching.rows = 1;
}

RowCopyBatching GetRowCopyBatching() { return gBatching; }

bool CopyTableRecords(const std::string& sourceTable, const DataStorePtr& sourceStore,
                      const std::string& targetTable, const DataStorePtr& targetStore,
                      const std::string& where) {
  ado::RecordsetPtr source;
  ado::RecordsetPtr target;
  std::unique_ptr<run::TableCopy> copy;
  try {
    RequireStore(sourceStore);
    RequireStore(targetStore);
    const ado::ConnectionPtr sourceConnection = sourceStore->GetConnection(1);
    const ado::ConnectionPtr targetConnection = targetStore->GetConnection(1);
    const std::string sourceSql = WithWhere("SELECT * FROM " + Name(sourceTable), where);
    copy = std::make_unique<run::TableCopy>(targetStore->DatabaseName(), targetTable,
                                            RowsToDo(sourceConnection, sourceTable, where));

    // Read as a stream of the rows as they are now; inside a transaction of the caller no such snapshot
    // can be had (the stream would see the copy's own writes), so the rows are then read at once.
    if (sourceConnection->Backend().InTransaction()) {
      source = sourceConnection->Execute(sourceSql, nullptr, ado::adCmdText);
    } else {
      source = ado::Recordset::Create();
      source->OpenStream(sourceSql, sourceConnection);
    }
    target = ado::Recordset::Create();
    target->OpenForAppend("SELECT * FROM " + Name(targetTable), targetConnection);

    bool stopped = false;
    {
      BatchCommitter batch(targetConnection);
      while (!source->Eof()) {
        // A copy inside the caller's transaction leaves stopping to the caller, as it leaves committing.
        if (batch.Owns() && run::StopRequested()) {
          stopped = true;
          break;
        }
        copy->RowRead();
        if (RSRec_CopyRecord(source, target, true, true, 1, false)) {
          copy->Copied();
        } else {
          copy->Refused({}, {});
        }
        if (batch.Undone()) {
          Raise(errnum::DbGeneric, "basLUMToKelvra",
                fmt::format("The database undid the {} {} written to {} since the last commit after the failure "
                            "above; the copy ends here, and running it again completes it",
                            batch.RowsInBatch(), batch.RowsInBatch() == 1 ? "row" : "rows", targetTable));
        }
        batch.RowDone();
        source->MoveNext();
      }
      batch.Commit();
    }

    RecordsetTools::Instance().CloseRecordset(source);
    RecordsetTools::Instance().CloseRecordset(target);
    copy->End(stopped);
    return !stopped;
  } catch (...) {
    ReportCaught(".CopyTableRecords");
    RecordsetTools::Instance().CloseRecordsetQuietly(source);
    RecordsetTools::Instance().CloseRecordsetQuietly(target);
    return false;
  }
}

void RenameTable(const ado::ConnectionPtr& connection, DbTableTool& tool, const std::string& oldName,
                 const std::string& newName) {
  int line = 0;
  try {
    line = 10;
    if (!tool.TableExists(connection, oldName)) return;
    line = 50;
    if (tool.TableExists(connection, newName)) return;
    line = 70;
    // Both names travel as string literals: the current name bracketed (sp_rename reads it as an object
    // name), the new name as it is (sp_rename takes it literally).
    const std::string sql = "sp_rename " + QuoteLiteral(Name(oldName)) + "," + QuoteLiteral(newName);
    if (!connection) Raise(errnum::ObjectNotSet, "", "");
    connection->Execute(sql, nullptr, -1);
  } catch (...) {
    ReportCaught(fmt::format(".RenameTable {} to {}, @ Line #{}", oldName, newName, line));
  }
}

Long GetFirstTabID(const DataStorePtr& store) {
  ado::RecordsetPtr rs;
  try {
    RequireStore(store);
    rs = store->GetConnection(1)->Execute("SELECT TOP(1) nID FROM " + Name("tblTabs") + " ORDER BY nID",
                                          nullptr, ado::adCmdText);
    Long result = 0;
    if (!rs->Eof()) result = NumberTools::Instance().ToLong(rs->GetFields().Item("nID").Value());
    RecordsetTools::Instance().CloseRecordset(rs);
    return result;
  } catch (...) {
    ReportCaught(".GetFirstTabID");
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    return 0;
  }
}

}  // namespace tw::basLUMToKelvra
