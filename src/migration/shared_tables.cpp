/*
 * Does the migration's table work over connections taken from the given stores, with SQL text from
 * the statements namespace. Whole-table copies run on the server as one SELECT INTO, while
 * CopyTableRecords moves rows one at a time between two recordsets. In that loop RSRec_CopyRecord
 * writes the row, RowCounter sorts a refusal into the run report, and BatchCommitter decides when
 * the writes are committed. The batch limits are state shared by all copies, read when a copy
 * starts. OpenWorkStore lets its failures out as exceptions; the other table procedures turn
 * theirs into a report and a plain result.
 */
#include "migration/shared_tables.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "core/text.h"
#include "data/record_copy.h"
#include "data/secret_columns.h"
#include "migration/statements.h"
#include "platform/adodb/recordset.h"
#include "support/run_report.h"
#include "support/string_manipulation.h"

namespace tw::basLUMToKelvra {

namespace {

// Called inside the try blocks of the procedures below, so a null store ends as a reported failure
// there; in OpenWorkStore the exception reaches the caller.
void RequireStore(const DataStorePtr& store) {
  if (!store) Raise(errnum::ObjectNotSet, "", "");
}

}  // namespace

bool UpdateTblNextDefect(const DataStorePtr& store, DbTableTool& tool, const std::string& nextIdTable,
                         const std::string& table) {
  // Declared outside the try so that the catch block can still reach the recordset after a
  // failure.
  ado::RecordsetPtr rs;
  try {
    RequireStore(store);
    const ado::ConnectionPtr connection = store->GetConnection(1);
    if (!tool.TableExists(connection, nextIdTable)) return false;

    // The deletion comes before the recordset is opened, because the new row is added only when
    // the recordset shows no row.
    store->DeleteRecords(nextIdTable, "", 0);

    rs = ado::Recordset::Create();
    rs->Open(statements::NextIdRow(nextIdTable), connection, ado::adOpenStatic, ado::adLockOptimistic);

    // The maximum comes from the data table, not from the next-ID table: a highest nID of 41 gives
    // 42.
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
    const std::string sql = statements::CopyTableSameDb(sourceTable, targetTable, where);
    store->GetConnection(1)->Execute(sql, nullptr, ado::adCmdText);
    return true;
  } catch (...) {
    ReportCaught(".CopyTableSameDB");
    return false;
  }
}

// Has no try block, unlike its neighbours: a null store, an unknown server or a failed creation
// must stop the caller, which would otherwise go on without a place to work in.
DataStorePtr OpenWorkStore(const DataStorePtr& onTheServerOf) {
  RequireStore(onTheServerOf);
  const std::shared_ptr<ado::DatabaseServer> server = onTheServerOf->Server();
  if (!server) {
    Raise(errnum::DbCannotOpenDatabase, "basLUMToKelvra",
          "The database server " + onTheServerOf->ServerName() + " is not known");
  }
  const std::string name(kWorkDatabase);
  // An existing work database is used again with whatever tables it holds; CopyTableInto replaces
  // a leftover table of the same name.
  if (!server->DatabaseExists(name)) server->CreateDatabase(name);
  return std::make_shared<DataStore>(0, onTheServerOf->ServerName(), name);
}

bool CopyTableInto(const std::string& sourceTable, const DataStorePtr& sourceStore,
                   const std::string& targetTable, const DataStorePtr& targetStore) {
  try {
    RequireStore(sourceStore);
    RequireStore(targetStore);
    const ado::ConnectionPtr target = targetStore->GetConnection(1);
    DbTableTool tool;
    // SELECT INTO creates its target and fails when the table is there, so an earlier copy is
    // dropped first. If the statement after it fails, the earlier copy is already gone.
    if (tool.TableExists(target, targetTable)) tool.DropTable(target, targetTable, true);
    // Only the target's connection is used; the source store supplies just its database name for
    // the three-part table name.
    target->Execute(statements::CopyTableInto(targetTable, sourceStore->DatabaseName(), sourceTable), nullptr,
                    ado::adCmdText | ado::adExecuteNoRecords);
    return true;
  } catch (...) {
    ReportCaught(".CopyTableInto");
    return false;
  }
}

namespace {

// Each BatchCommitter takes its own copy of these limits when it is made, so a change applies to
// the next copy and not to one already running.
RowCopyBatching gBatching;

// Commits the target connection's writes in batches (see RowCopyBatching). A copy that runs inside a
// transaction of its caller leaves the committing to the caller.
class BatchCommitter {
 public:
  // The initializers read the member connection_, not the parameter, which has been moved from by
  // then; this relies on connection_ being declared before owns_.
  explicit BatchCommitter(ado::ConnectionPtr connection)
      : connection_(std::move(connection)),
        batching_(gBatching),
        owns_(!connection_->Backend().InTransaction()) {
    if (owns_) Begin();
  }
  BatchCommitter(const BatchCommitter&) = delete;
  BatchCommitter& operator=(const BatchCommitter&) = delete;
  // A copy that ends with a failure keeps what it wrote: the open batch is committed.
  ~BatchCommitter() {
    try {
      // Does nothing after a normal end, since Commit has already cleared open_. The catch is
      // needed because an exception leaving a destructor would end the process.
      Commit();
    } catch (...) {
      ReportCaught(".CopyTableRecords");
    }
  }

  // After each source row.
  void RowDone() {
    if (!owns_) return;
    ++rows_;
    // With the default limits a slow copy that has handled 40 rows when one second is over commits
    // those 40. The time is looked at only between rows, so one long row can overrun it.
    if (rows_ >= batching_.rows || std::chrono::steady_clock::now() - began_ >= batching_.time) {
      // The next batch begins at once, so no later row is written outside a transaction. After the
      // last row this may leave an empty batch, which the final Commit closes.
      Commit();
      Begin();
    }
  }
  // True when the database undid the open batch by itself (some failures end a transaction).
  bool Undone() const {
    // While open_ is set a transaction was begun here and not yet ended here, so a missing one
    // means that the database ended it.
    return owns_ && open_ &&
           (connection_->Backend().TransactionAborted() || !connection_->Backend().InTransaction());
  }
  // The row being handled is not in this number yet, because RowDone runs after the check for an
  // undone batch.
  Long RowsInBatch() const { return rows_; }
  bool Owns() const { return owns_; }
  void Commit() {
    if (!owns_ || !open_) return;
    // Cleared before the transaction is ended, so that a commit that throws is not tried a second
    // time by the destructor.
    open_ = false;
    if (connection_->Backend().TransactionAborted()) {
      // The database undid the batch already (its failure is reported): the transaction is ended so
      // that the connection serves what follows.
      connection_->RollbackTrans();
    } else if (connection_->Backend().InTransaction()) {
      connection_->CommitTrans();
    }
  }

 private:
  void Begin() {
    connection_->BeginTrans();
    // Set only once BeginTrans has succeeded; after a failed begin there is nothing for the
    // destructor to commit.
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
std::int64_t RowsToDo(const ado::ConnectionPtr& connection, const std::string& sourceTable,
                      const std::string& where) {
  try {
    // A query of its own, run before the source is opened, so the number can differ from the rows
    // really read when the table changes in between.
    ado::RecordsetPtr rs =
        connection->Execute(statements::CopyRecordsCount(sourceTable, where), nullptr, ado::adCmdText);
    const std::int64_t n = rs->Eof() ? -1 : rs->GetFields().Item(0).Value().ToLongLong();
    rs->Close();
    return n;
  } catch (...) {
    return -1;  // the copy itself will say what is wrong
  }
}

// Counts each source row of a copy in the run report: copied, already present (its key is there with
// the same content: a run made before), a conflict (its key is there with other content: the row goes
// to the table's reject file), or refused.
class RowCounter : public RowCopyObserver {
 public:
  explicit RowCounter(run::TableCopy& copy) : copy_(copy) {}

  void ValueDropped(const std::string& key, const std::string& column) override {
    copy_.ValueDropped(key, column);
  }

  Refusal RowRefused(const ado::RecordsetPtr& source, const ado::RecordsetPtr& target, const std::string& key,
                     const ErrorInfo& error) override {
    // The key and reason are kept until CountRefusal, which runs after the row copy has returned.
    // The outcome starts as Refused and changes only when an integrity violation turns out to come
    // from a row that is already there.
    key_ = key;
    why_ = error.description;
    outcome_ = Outcome::Refused;
    if (error.number != errnum::DbIntegrityViolation) return {};
    const std::optional<bool> same = ExistingRowMatches(target);
    // Without an answer to the comparison the row stays counted as refused.
    if (!same) return {};
    if (*same) {
      outcome_ = Outcome::AlreadyPresent;
      return {true, {}};
    }
    outcome_ = Outcome::Conflict;
    std::vector<std::string> columns;
    std::vector<std::string> values;
    for (ado::Field& f : source->GetFields()) {
      columns.push_back(f.Name());
      const Variant v = f.Value();
      std::string text;
      if (v.IsBytes()) {
        text = "0x";
        static constexpr char kHex[] = "0123456789ABCDEF";
        // Two digits per byte, high half first: the byte 31 becomes "1F".
        for (std::uint8_t b : v.AsBytes()) text += {kHex[b >> 4], kHex[b & 15]};
      } else {
        text = StringTools::Instance().ToString(v);
      }
      // A null is written as empty text, so in the reject it looks the same as an empty string.
      values.push_back(v.IsNull() ? std::string() : ReportableValue(f.Name(), std::move(text)));
    }
    copy_.Conflict(key, "a row with this key is already present with other content", columns, values);
    const std::filesystem::path& file = copy_.Entry().rejectFile;
    return {false, "a row with this key is already present with other content" +
                       (file.empty() ? std::string() : "; the row is in the reject file " + file.string())};
  }

  // Before each row.
  void NextRow() { outcome_ = Outcome::None; }
  // After a row that was not copied.
  void CountRefusal() {
    // The default case also takes a row that failed without RowRefused being called; its key and
    // reason are then empty.
    switch (outcome_) {
      case Outcome::AlreadyPresent:
        copy_.AlreadyPresent();
        break;
      case Outcome::Conflict:
        break;  // counted with the reject
      default:
        copy_.Refused(key_, why_);
        break;
    }
    // NextRow resets only the outcome, so the texts are cleared here to keep them from being
    // reported with a later row.
    key_.clear();
    why_.clear();
  }

 private:
  enum class Outcome { None, Refused, AlreadyPresent, Conflict };
  run::TableCopy& copy_;
  Outcome outcome_ = Outcome::None;
  std::string key_;
  std::string why_;
};

}  // namespace

void SetRowCopyBatching(const RowCopyBatching& batching) {
  gBatching = batching;
  // A limit of 0 or less becomes 1, a commit after every row. The time is not adjusted; a time of
  // zero also commits after every row.
  if (gBatching.rows < 1) gBatching.rows = 1;
}

RowCopyBatching GetRowCopyBatching() {
  return gBatching;
}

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
    const std::string sourceSql = statements::CopyRecordsSource(sourceTable, where);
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
    target->OpenForAppend(statements::CopyRecordsTarget(targetTable), targetConnection);

    bool stopped = false;
    RowCounter counter(*copy);
    // The report entry may already hold counts when this copy starts, so only the difference is
    // announced: 5 before and 12 after are reported as 7 rows.
    const std::int64_t presentBefore = copy->Entry().counts.alreadyPresent;
    {
      // The inner block ends the batch before the recordsets are closed and the totals are
      // reported.
      BatchCommitter batch(targetConnection);
      while (!source->Eof()) {
        // A copy inside the caller's transaction leaves stopping to the caller, as it leaves committing.
        if (batch.Owns() && run::StopRequested()) {
          stopped = true;
          break;
        }
        copy->RowRead();
        counter.NextRow();
        // A false result is one row that was not copied, not the end of the copy: it is counted
        // and the loop moves on.
        if (RSRec_CopyRecord(source, target, true, true, 1, false, &counter)) {
          copy->Copied();
        } else {
          counter.CountRefusal();
        }
        // Must be tested before RowDone. RowDone may call Commit, which quietly rolls back an
        // aborted batch and opens a new one, and the loss of the rows would then go unnoticed.
        if (batch.Undone()) {
          Raise(errnum::DbGeneric, "basLUMToKelvra",
                fmt::format(
                    "The database undid the {} {} written to {} since the last commit after the failure "
                    "above; the copy ends here, and running it again completes it",
                    batch.RowsInBatch(), batch.RowsInBatch() == 1 ? "row" : "rows", targetTable));
        }
        batch.RowDone();
        source->MoveNext();
      }
      // Called here and not left to the destructor, so that a failing commit reaches the catch
      // below and makes the result false; the destructor could only report it.
      batch.Commit();
    }

    RecordsetTools::Instance().CloseRecordset(source);
    RecordsetTools::Instance().CloseRecordset(target);
    copy->End(stopped);
    // Rows a run made before are said once per table, not once per row.
    if (const std::int64_t present = copy->Entry().counts.alreadyPresent - presentBefore; present > 0) {
      ReportInfo(fmt::format("{}: {} {} already present with the same content and {} left as {} {}",
                             copy->Entry().Label(), present, present == 1 ? "row was" : "rows were",
                             present == 1 ? "was" : "were", present == 1 ? "it" : "they",
                             present == 1 ? "is" : "are"),
                 1);
    }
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
  // Holds the step reached, for the failure report: 10 is the test for the old name, 50 the test
  // for the new one, 70 the rename.
  int line = 0;
  try {
    line = 10;
    if (!tool.TableExists(connection, oldName)) return;
    line = 50;
    // When both tables exist, both are left as they are.
    if (tool.TableExists(connection, newName)) return;
    line = 70;
    const std::string sql = statements::RenameTable(oldName, newName);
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
    rs = store->GetConnection(1)->Execute(statements::kFirstTab, nullptr, ado::adCmdText);
    Long result = 0;
    // An empty table keeps the 0, the same result as a failure, so a caller cannot tell the two
    // apart except by the report.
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
