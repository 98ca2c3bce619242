// Disk errors under a row-by-row copy: each is reported once, clearly, and ends the copy.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/fault_vfs.h"
#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "components/helpers/error_reporter.h"
#include "components/server/database_servers.h"
#include "components/server/names.h"
#include "components/server/test_installation.h"
#include "core/disk_faults.h"
#include "core/error.h"
#include "migration/shared_tables.h"
#include "platform/dbserver/embedded_server.h"

namespace tw::test {
namespace {

using test::Exec;
using test::FaultVfs;
using test::Scalar;

constexpr int kRows = 300;

class StorageErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = inst_.Connect();
    // A small write-ahead log, so that a few hundred rows reach the database file itself.
    auto server =
        std::dynamic_pointer_cast<dbserver::EmbeddedServer>(DatabaseServers::Instance().Find("(local)"));
    ASSERT_TRUE(server);
    server->SetCheckpointPages(16);
    // Commits every 20 rows: a failure ends the copy with the batches before it kept.
    batching_ = basLUMToKelvra::GetRowCopyBatching();
    basLUMToKelvra::SetRowCopyBatching({20, std::chrono::milliseconds(60000)});
    store_ = session_->DataStores().Item(kStoreUsers);
    auto c = store_->GetConnection(1);
    Exec(c, "CREATE TABLE [tblSource] ([nID] INT NOT NULL PRIMARY KEY, [tText] NVARCHAR(1000))");
    Exec(c, "CREATE TABLE [tblTarget] ([nID] INT NOT NULL PRIMARY KEY, [tText] NVARCHAR(1000))");
    Exec(c, "BEGIN TRANSACTION");
    for (int i = 1; i <= kRows; ++i)
      Exec(c, "INSERT INTO [tblSource] VALUES (" + std::to_string(i) + ", '" + std::string(900, 'x') + "')");
    Exec(c, "COMMIT TRANSACTION");
  }
  void TearDown() override {
    basLUMToKelvra::SetRowCopyBatching(batching_);
    seam_.Arm(FaultVfs::Fault::None, 0);
    session_->Close();
  }

  // Copies the rows under the armed fault; returns the failures it reported.
  std::vector<Report> CopyUnder(FaultVfs::Fault fault, std::int64_t n, const std::string& onlyFile = {}) {
    sink_->Clear();
    seam_.Arm(fault, n, onlyFile);
    copied_ = basLUMToKelvra::CopyTableRecords("tblSource", store_, "tblTarget", store_, "");
    seam_.Arm(FaultVfs::Fault::None, 0);
    std::vector<Report> failures;
    for (const Report& r : sink_->Reports())
      if (r.error) failures.push_back(r);
    return failures;
  }
  Long TargetRows() { return Scalar(store_->GetConnection(1), "SELECT COUNT(*) FROM [tblTarget]").ToLong(); }

  FaultVfs& seam_ = FaultVfs::Install();
  test::ScopedMemorySink sink_{1};
  test::TestInstallation inst_;
  std::shared_ptr<ServerSession> session_;
  DataStorePtr store_;
  basLUMToKelvra::RowCopyBatching batching_;
  bool copied_ = true;
};

// Every write into the database file fails, its write-ahead log still takes the rows: the copy used
// to go on without a word while the log grew.
TEST_F(StorageErrorsTest, AWriteErrorOfTheDatabaseFileItselfIsReportedOnceAndEndsTheCopy) {
  const auto failures = CopyUnder(FaultVfs::Fault::FailFrom, 1, "/Users_mdb.db");
  EXPECT_FALSE(copied_);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].source, ".CopyTableRecords");
  EXPECT_EQ(failures[0].error->number, errnum::DbIoError);
  const std::string& text = failures[0].error->description;
  EXPECT_NE(text.find("A disk error stopped the copy of the write-ahead log into the database file"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("database 'Users_mdb'"), std::string::npos) << text;
  EXPECT_LT(TargetRows(), kRows);
}

TEST_F(StorageErrorsTest, AFullDiskEndsTheCopyWithOneReport) {
  const auto failures = CopyUnder(FaultVfs::Fault::DiskFull, 40);
  EXPECT_FALSE(copied_);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].source, ".CopyTableRecords");
  EXPECT_EQ(failures[0].error->number, errnum::DbDiskFull);
  EXPECT_NE(failures[0].error->description.find("The disk is full"), std::string::npos)
      << failures[0].error->description;
  EXPECT_LT(TargetRows(), kRows);
  EXPECT_GT(TargetRows(), 0);

  // With room again the same copy completes what is missing (the rows there are refused by their key).
  CopyUnder(FaultVfs::Fault::None, 0);
  EXPECT_EQ(TargetRows(), kRows);
}

// A full disk makes SQLite undo the open transaction. The statements after it must not run outside it,
// one by one committed: each fails until the transaction is rolled back, and then the connection serves
// again.
TEST_F(StorageErrorsTest, AfterTheDatabaseUndidATransactionNothingRunsUntilItIsRolledBack) {
  auto c = store_->GetConnection(1);
  ado::BackendConnection& backend = c->Backend();
  c->BeginTrans();
  Exec(c, "INSERT INTO [tblTarget] VALUES (1, 'before')");
  seam_.Arm(FaultVfs::Fault::DiskFull, 1);
  bool failed = false;
  try {
    // Enough rows to spill the page cache onto the disk inside the transaction.
    for (int k = 1; k <= 40; ++k) {
      Exec(c, "INSERT INTO [tblTarget] SELECT [nID] + " + std::to_string(k * 1000) +
                  ", [tText] FROM [tblSource]");
    }
  } catch (const TwError& e) {
    failed = true;
    EXPECT_EQ(e.Info().number, errnum::DbDiskFull) << e.Info().description;
  }
  seam_.Arm(FaultVfs::Fault::None, 0);
  ASSERT_TRUE(failed);
  if (!backend.TransactionAborted()) GTEST_SKIP() << "SQLite kept the transaction after this failure";
  EXPECT_TRUE(backend.InTransaction());
  EXPECT_THROW(Exec(c, "INSERT INTO [tblTarget] VALUES (5000, 'after')"), TwError);
  EXPECT_THROW(c->CommitTrans(), TwError);
  c->RollbackTrans();
  EXPECT_FALSE(backend.InTransaction());
  EXPECT_EQ(TargetRows(), 0) << "nothing of the undone transaction, nothing after it";
  Exec(c, "INSERT INTO [tblTarget] VALUES (5000, 'after')");
  EXPECT_EQ(TargetRows(), 1);
}

// A commit reaches the write-ahead log, which only a log copy syncs: a crash of the machine may undo
// it, but never one that MakeCommitsDurable followed.
TEST(DurableCommitsTest, CommitsMadeDurableSurviveACrashOfTheMachine) {
  FaultVfs& seam = FaultVfs::Install();
  test::TestInstallation inst;
  auto rowsAfterACrash = [&](const std::string& database, bool durable) {
    inst.Builder().Server()->CreateDatabase(database);
    {
      auto c = inst.Connect(database);
      Exec(c, "CREATE TABLE [tblKept] ([nID] INT NOT NULL PRIMARY KEY)");
      c->Backend().MakeCommitsDurable();
      seam.Arm(FaultVfs::Fault::None, 0);  // what the files hold now counts as synced
      Exec(c, "INSERT INTO [tblKept] VALUES (1)");
      if (durable) c->Backend().MakeCommitsDurable();
      Exec(c, "INSERT INTO [tblKept] VALUES (2)");
      diskfaults::KillNow();  // the machine stops here
      c->Close();
    }
    seam.DropUnsynced();
    seam.Arm(FaultVfs::Fault::None, 0);
    return Scalar(inst.Connect(database), "SELECT COUNT(*) FROM [tblKept]").ToStr();
  };
  EXPECT_EQ(rowsAfterACrash("Unsynced", false), "0");
  EXPECT_EQ(rowsAfterACrash("Synced", true), "1");

  auto c = inst.Connect("Synced");
  c->BeginTrans();
  EXPECT_THROW(c->Backend().MakeCommitsDurable(), TwError);
  c->RollbackTrans();
}

}  // namespace
}  // namespace tw::test
