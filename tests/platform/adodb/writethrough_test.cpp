// Recordsets and commands over a connection: write-through of updatable recordsets, pessimistic
// locking, disconnection, and Connection / Command execution.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/fake_backends.h"
#include "platform/adodb/test_util.h"

namespace tw::ado {
namespace {

using test::BareCol;
using test::Column;
using test::ErrorOf;
using test::FakeBackend;

// The fake backend logs what it is asked to do and keeps its rows in memory, so a test can check
// both the calls a recordset makes and what they leave behind.
class WriteThrough : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<FakeBackend>();
    ColumnInfo version = BareCol("tsVersion", adBinary, 8, adFldRowVersion | adFldFixed);
    // The rows get the keys 1 for tblRule and 2 for tblField, and the next insert gets 3. The log
    // entries expected below use these keys.
    backend->AddTable("tblNextID", {BareCol("tName", adVarWChar, 50), BareCol("nID", adInteger, 4), version},
                      {{Variant("tblRule"), Variant(40), Variant(Bytes{0, 0, 0, 1})},
                       {Variant("tblField"), Variant(7), Variant(Bytes{0, 0, 0, 2})}});
    connection = Connection::Create(backend);
  }

  // The cursor is on tblRule, key 1, when this returns, so edits made without a move go to that
  // row.
  RecordsetPtr OpenTable(LockTypeEnum lock) {
    auto rs = Recordset::Create();
    rs->Open("SELECT * FROM [tblNextID]", connection, adOpenKeyset, lock);
    return rs;
  }

  std::vector<std::string> Writes() const {
    std::vector<std::string> out;
    for (const auto& l : backend->log) {
      // rfind with position 0 tests whether the entry starts with the word. What is left holds the
      // inserts, updates and deletes, and also the begin and commit entries of a transaction.
      if (l.rfind("execute", 0) != 0) out.push_back(l);
    }
    return out;
  }

  // The column is counted from 0 in table order, so 1 is nID. A missing key makes at() throw,
  // which fails the test.
  Variant Stored(std::int64_t key, std::size_t column) const {
    return backend->tables.at("tblNextID").rows.at(key)[column];
  }

  std::shared_ptr<FakeBackend> backend;
  ConnectionPtr connection;
};

TEST_F(WriteThrough, UpdateSendsOnlyTheChangedColumns) {
  auto rs = OpenTable(adLockOptimistic);
  EXPECT_EQ(rs->GetFields().Count(), 3) << "the row key column stays hidden";
  (*rs)["nID"] = Variant(41);
  rs->Update();
  // An entry names the table, the key of the row and the columns sent. tName was not changed, so
  // it is not there.
  EXPECT_EQ(Writes(), (std::vector<std::string>{"update tblNextID 1 nID"}));
  EXPECT_EQ(Stored(1, 1).ToLong(), 41);
  EXPECT_EQ(rs->Status(), adRecUnmodified) << "the database holds the row now";
}

TEST_F(WriteThrough, AddNewInsertsTheSetColumnsAndKeepsTheNewKey) {
  auto rs = OpenTable(adLockOptimistic);
  rs->AddNew();
  (*rs)["tName"] = Variant("tblQuery");
  (*rs)["nID"] = Variant(2);
  (*rs)["tsVersion"] = Variant(Bytes{9});  // a row version is the server's: never written
  rs->Update();
  (*rs)["nID"] = Variant(3);  // the new row is updated under the key the insert gave it
  rs->Update();
  rs->Delete();
  // The insert leaves out tsVersion although it was set. The later update and delete both use key
  // 3, which the recordset can know only from the insert.
  EXPECT_EQ(Writes(), (std::vector<std::string>{"insert tblNextID tName,nID", "update tblNextID 3 nID",
                                                "delete tblNextID 3"}));
  EXPECT_EQ(backend->tables.at("tblNextID").rows.count(3), 0u);
}

TEST_F(WriteThrough, FailedSaveKeepsTheEditSoItCanBeCancelled) {
  auto rs = OpenTable(adLockOptimistic);
  rs->AddNew();
  (*rs)["tName"] = Variant("tblRule");
  backend->failNextWrite = true;
  EXPECT_EQ(ErrorOf([&] { rs->Update(); }).number, errnum::DbIntegrityViolation);
  // The failed save must leave the row in add mode. If the edit had ended, CancelUpdate would have
  // nothing to drop and the count would stay at 3.
  EXPECT_EQ(rs->EditMode(), adEditAdd);
  rs->CancelUpdate();
  EXPECT_EQ(rs->RecordCount(), 2);
  EXPECT_EQ(backend->tables.at("tblNextID").rows.size(), 2u);

  rs->MoveFirst();
  (*rs)["nID"] = Variant(99);
  backend->failNextWrite = true;
  EXPECT_EQ(ErrorOf([&] { rs->Update(); }).number, errnum::DbIntegrityViolation);
  // The same rule for a row that already existed: the mode is an edit, not an add, and cancelling
  // brings back the 40 read from the table.
  EXPECT_EQ(rs->EditMode(), adEditInProgress);
  rs->CancelUpdate();
  EXPECT_EQ((*rs)["nID"].Value().ToLong(), 40);
  EXPECT_EQ(Stored(1, 1).ToLong(), 40);
}

TEST_F(WriteThrough, ReadOnlyOpenAsksNoRowKeyAndRefusesEdits) {
  auto rs = OpenTable(adLockReadOnly);
  // The refusal comes at the assignment itself, before any Update, so nothing is there to be
  // written.
  EXPECT_EQ(ErrorOf([&] { (*rs)["nID"] = Variant(1); }).number, errnum::AdoNotUpdatable);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(WriteThrough, DisconnectedChangesNeverReachTheDatabase) {
  auto rs = OpenTable(adLockOptimistic);
  // From here on Update, Delete and AddNew change the recordset's own copy. It keeps them as
  // pending changes, so the first row is marked as modified and still knows its original 40.
  rs->SetActiveConnection(nullptr);
  (*rs)["nID"] = Variant(10040);
  rs->Update();
  rs->MoveNext();
  rs->Delete();
  rs->AddNew(List{Variant("tName")}, List{Variant("new")});
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(Stored(1, 1).ToLong(), 40);
  rs->MoveFirst();
  EXPECT_EQ(rs->Status(), adRecModified);
  EXPECT_EQ((*rs)["nID"].OriginalValue().ToLong(), 40);
  // tblField was deleted after the move to the second row, and the row named new was added, so
  // these two names remain.
  EXPECT_EQ(Column(*rs, "tName"), (std::vector<std::string>{"tblRule", "new"}));
}

TEST_F(WriteThrough, PessimisticLockSpansReadAndWriteBack) {
  {
    auto rs = OpenTable(adLockPessimistic);
    const Long id = (*rs)["nID"].Value().ToLong();
    (*rs)["nID"] = Variant(id + 1);
    rs->Update();
    EXPECT_TRUE(backend->InTransaction()) << "the lock is held while the recordset is open";
    rs->Close();
    EXPECT_FALSE(backend->InTransaction());
  }
  // The order is the point: the transaction begins before the SELECT, so no other writer can come
  // between the read and the update.
  EXPECT_EQ(backend->log, (std::vector<std::string>{"begin immediate", "execute SELECT * FROM [tblNextID]",
                                                    "update tblNextID 1 nID", "commit"}));
  // The log is cleared so that the commit found below can only come from the second recordset.
  backend->log.clear();
  { auto rs = OpenTable(adLockPessimistic); }  // released when the recordset goes away
  EXPECT_EQ(backend->log.back(), "commit");
  EXPECT_FALSE(backend->InTransaction());
}

TEST_F(WriteThrough, PessimisticInsideTheCallersTransactionLeavesItAlone) {
  // The caller's transaction is already open, so the recordset must neither begin nor end one. The
  // single commit in the log is the caller's own.
  connection->BeginTrans();
  auto rs = OpenTable(adLockPessimistic);
  rs->Close();
  EXPECT_TRUE(backend->InTransaction());
  connection->CommitTrans();
  EXPECT_EQ(std::count(backend->log.begin(), backend->log.end(), "commit"), 1);
}

TEST_F(WriteThrough, PessimisticOpenThatFailsRollsBack) {
  auto rs = Recordset::Create();
  EXPECT_EQ(ErrorOf([&] {
              rs->Open("SELECT * FROM [missing]", connection, adOpenKeyset, adLockPessimistic);
            }).number,
            errnum::DbNoSuchTable);
  // The lock is taken before the SELECT, so when the SELECT fails a transaction is already open.
  // Without the rollback the connection would stay inside it and keep others out.
  EXPECT_FALSE(backend->InTransaction());
  EXPECT_EQ(backend->log.back(), "rollback");
  EXPECT_EQ(rs->State(), adStateClosed);
}

TEST_F(WriteThrough, UpdatableRecordsetWithoutABaseTableRefusesToDropChanges) {
  // A result built by hand, whose column names no table to write to.
  ResultSet joined;
  joined.columns = {BareCol("a", adInteger, 4)};
  joined.rows = {{Variant(1)}};
  auto rs = Recordset::Create();
  rs->OpenFromResult(joined, connection, adLockOptimistic, "SELECT ... JOIN ...");
  (*rs)["a"] = Variant(2);
  // Update has to report an error here, since a silent success would lose the change.
  const auto e = ErrorOf([&] { rs->Update(); });
  EXPECT_EQ(e.number, errnum::DbGeneric);
  EXPECT_EQ(e.reason, ErrorReason::DbGeneric);
  EXPECT_NE(e.description.find("Insufficient base table information"), std::string::npos);
}

TEST_F(WriteThrough, ConnectionExecuteGivesReadOnlyOrClosedRecordsets) {
  // Starts at -1 so that the 0 checked below must have been set by the call.
  Long affected = -1;
  auto rs = connection->Execute("SELECT * FROM tblNextID", &affected);
  EXPECT_EQ(rs->State(), adStateOpen);
  EXPECT_EQ(rs->LockType(), adLockReadOnly);
  EXPECT_EQ(rs->RecordCount(), 2);
  EXPECT_EQ(affected, 0);
  EXPECT_EQ(connection->Execute("UPDATE x SET y = 1")->State(), adStateClosed);
  // With adExecuteNoRecords even a SELECT gives a closed recordset. With adCmdTable, below, the
  // text is a bare table name and not a statement.
  EXPECT_EQ(connection->Execute("SELECT * FROM tblNextID", nullptr, adCmdText | adExecuteNoRecords)->State(),
            adStateClosed);
  EXPECT_EQ(connection->Execute("tblNextID", nullptr, adCmdTable)->RecordCount(), 2);
  EXPECT_EQ(connection->DefaultDatabase(), "fake");
}

TEST_F(WriteThrough, CommandNeedsAnOpenConnectionAndClosingMidTransactionIsRefused) {
  Command cmd;
  cmd.SetCommandText("SELECT * FROM tblNextID");
  EXPECT_EQ(ErrorOf([&] { (void)cmd.Execute(); }).number, adErrInvalidConnection);
  cmd.SetActiveConnection(connection);
  EXPECT_EQ(cmd.Execute()->RecordCount(), 2);
  connection->BeginTrans();
  // The refused close leaves the connection and its transaction as they were, so the rollback
  // still works and the second close succeeds.
  EXPECT_EQ(ErrorOf([&] { connection->Close(); }).number, 3246);
  connection->RollbackTrans();
  connection->Close();
  EXPECT_EQ(connection->State(), adStateClosed);
  // The command still has its connection, but a closed one gives the same error as none at all.
  EXPECT_EQ(ErrorOf([&] { (void)cmd.Execute(); }).number, adErrInvalidConnection);
}

}  // namespace
}  // namespace tw::ado
