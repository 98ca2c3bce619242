// Recordsets over the embedded database server: write-through reaches the database file, and the
// pessimistic read-and-advance of a counter is atomic between connections and between processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "common/test_db_server.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/test_util.h"
#include "platform/dbserver/embedded_server.h"

namespace tw::ado {
namespace {

using test::Column;
using test::ErrorOf;

// Each test starts from one database, Defs_db, holding a single counter row, tblRule at 40, so the
// IDs expected below count up from 40.
class ServerRecordset : public ::testing::Test {
 protected:
  void SetUp() override {
    server_->CreateDatabase("Defs_db");
    connection_ = Connect();
    connection_->Execute(
        "CREATE TABLE [tblNextID] ([tName] nvarchar(50) NOT NULL PRIMARY KEY, [nID] int NOT NULL)");
    connection_->Execute("INSERT INTO [tblNextID] ([tName], [nID]) VALUES ('tblRule', 40)");
  }
  // Lets go of the connection while the server and its folder still exist. A test that has already
  // reset it loses nothing, since resetting an empty pointer does nothing.
  void TearDown() override { connection_.reset(); }

  // Each call asks the server for another connection, which is what lets a test set two of them
  // against each other.
  ConnectionPtr Connect() { return Connection::Create(server_->Connect("Defs_db")); }

  // Reads the counter and writes it back advanced by one, as the ID generator does.
  static Long NextId(const ConnectionPtr& c) {
    // The pessimistic open takes the lock before its SELECT runs and holds it until Close. That is
    // what makes the read and the write-back one step: under a weaker lock two callers could both
    // read 40 and both write 41.
    auto rs = Recordset::Create();
    rs->Open("SELECT [nID] FROM [tblNextID] WHERE tName='tblRule' ORDER BY [nID]", c, adOpenKeyset,
             adLockPessimistic);
    // The value is copied out before the edit, because the field holds id + 1 afterwards. With 40
    // stored, the caller gets 40 and the table is left at 41.
    const Long id = rs->GetFields()["nID"].Value().ToLong();
    rs->GetFields()["nID"] = Variant(id + 1);
    rs->Update();
    // Closing ends the transaction that the open began, so the new value is committed and the next
    // caller can get the lock.
    rs->Close();
    return id;
  }

  // Reads through the fixture's own connection, so a test that has reset connection_ must
  // reconnect before calling this.
  Long Stored() {
    return connection_->Execute("SELECT [nID] FROM [tblNextID] WHERE tName='tblRule'")
        ->GetFields()[0L]
        .Value()
        .ToLong();
  }

  // The declaration order matters: folder_ and server_ are initialised from db_, so db_ must come
  // first. Members are destroyed in reverse, so the connection goes before the server and the
  // folder.
  test::TestDbServer db_;
  const std::filesystem::path& folder_ = db_.Folder();
  std::shared_ptr<dbserver::EmbeddedServer> server_ = db_.Shared();
  ConnectionPtr connection_;
};

TEST_F(ServerRecordset, WriteThroughReachesTheDatabase) {
  auto rs = Recordset::Create();
  rs->Open("SELECT * FROM [tblNextID]", connection_, adOpenKeyset, adLockOptimistic);
  // The open leaves the cursor on the first row, here the only one, so this edits tblRule.
  rs->GetFields()["nID"] = Variant(41);
  rs->Update();
  // AddNew with lists of names and values saves the row at once, without a call to Update.
  rs->AddNew(List{Variant("tName"), Variant("nID")}, List{Variant("tblField"), Variant(7)});
  rs->AddNew(List{Variant("tName"), Variant("nID")}, List{Variant("tblQuery"), Variant(9)});
  // The row added last is current, so one step back lands on tblField and the delete removes that
  // one. tblRule at 41 and tblQuery at 9 remain.
  rs->MovePrevious();
  rs->Delete();
  rs->Close();
  auto other = Connect();  // another connection sees the committed rows
  auto check = other->Execute("SELECT [tName], [nID] FROM [tblNextID] ORDER BY [tName]");
  EXPECT_EQ(Column(*check, "tName"), (std::vector<std::string>{"tblQuery", "tblRule"}));
  EXPECT_EQ(Column(*check, "nID"), (std::vector<std::string>{"9", "41"}));
}

TEST_F(ServerRecordset, DuplicateKeyOnInsertCanBeCancelled) {
  auto rs = Recordset::Create();
  rs->Open("SELECT * FROM [tblNextID]", connection_, adOpenKeyset, adLockOptimistic);
  rs->AddNew();
  rs->GetFields()["tName"] = Variant("tblRule");
  rs->GetFields()["nID"] = Variant(1);
  // The primary key on tName refuses a second tblRule. The refused row stays pending in the
  // recordset until CancelUpdate drops it, which brings the count back to 1, and the stored row
  // keeps its 40.
  EXPECT_EQ(ErrorOf([&] { rs->Update(); }).number, errnum::DbIntegrityViolation);
  rs->CancelUpdate();
  EXPECT_EQ(rs->RecordCount(), 1);
  rs->Close();
  EXPECT_EQ(Stored(), 40);
}

TEST_F(ServerRecordset, PessimisticLockKeepsOtherConnectionsOutUntilClosed) {
  // A short timeout lets the blocked call below fail quickly instead of holding up the test.
  server_->SetBusyTimeout(50);
  auto second = Connect();
  auto holder = Recordset::Create();
  holder->Open("SELECT [nID] FROM [tblNextID]", connection_, adOpenKeyset, adLockPessimistic);
  // The holder has written nothing yet, so it is the open alone that keeps the second connection
  // out. The refused attempt must not advance the counter either: the holder stores 41, the second
  // connection then gets 41 and leaves 42.
  EXPECT_NE(ErrorOf([&] { (void)NextId(second); }).number, 0)
      << "the other connection must wait for the lock";
  holder->GetFields()["nID"] = Variant(41);
  holder->Update();
  holder->Close();
  EXPECT_EQ(NextId(second), 41);
  EXPECT_EQ(Stored(), 42);
}

TEST_F(ServerRecordset, CounterIsAtomicBetweenProcesses) {
  constexpr int kProcesses = 4;
  constexpr int kEach = 25;
  connection_.reset();  // children open their own connections
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      // Nothing may escape from the child, or it would carry on as a second copy of the test
      // program. A failure becomes exit status 1, which the parent checks.
      try {
        auto c = Connection::Create(server_->Connect("Defs_db"));
        // Declared inside the try block so that the file is flushed and closed when the block
        // ends. _exit would not do it.
        std::ofstream out(folder_ / ("ids_" + std::to_string(p) + ".txt"));
        for (int i = 0; i < kEach; ++i) out << NextId(c) << "\n";
      } catch (...) {
        status = 1;
      }
      // _exit skips the destructors and exit handlers copied from the parent, so the child does
      // not tear down the fixture that the parent and the other children still use.
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int st = 0;
    // Waiting for the children first guarantees that the ID files are complete when they are read.
    // A child killed by a signal fails the check as well, since WIFEXITED is then false.
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  std::set<Long> ids;
  for (int p = 0; p < kProcesses; ++p) {
    std::ifstream in(folder_ / ("ids_" + std::to_string(p) + ".txt"));
    for (Long id; in >> id;) EXPECT_TRUE(ids.insert(id).second) << "ID " << id << " was handed out twice";
  }
  // 4 processes with 25 IDs each give 100 distinct values. With 40 as the lowest and 139 as the
  // highest, there is no room for a gap, and the counter must stand at 140.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kProcesses * kEach));
  EXPECT_EQ(*ids.begin(), 40);
  EXPECT_EQ(*ids.rbegin(), 40 + kProcesses * kEach - 1);
  connection_ = Connect();
  EXPECT_EQ(Stored(), 40 + kProcesses * kEach);
}

// ----- Streams and append-only recordsets -----------------------------------------------------------

class StreamAndAppend : public ServerRecordset {
 protected:
  // The base SetUp must run first, since it creates the database and opens the connection used
  // here.
  void SetUp() override {
    ServerRecordset::SetUp();
    connection_->Execute(
        "CREATE TABLE [tblRows] ([nID] int NOT NULL PRIMARY KEY, [tName] nvarchar(20) NULL)");
    std::string values;
    for (int id = 1; id <= kRows; ++id) {
      values +=
          (values.empty() ? "" : ", ") + ("(" + std::to_string(id) + ", 'row" + std::to_string(id) + "')");
      // Rows go in by batches of 100, so 1300 rows take 13 statements. The test for the last id
      // sends the remainder if kRows is ever not a multiple of 100.
      if (id % 100 == 0 || id == kRows) {
        connection_->Execute("INSERT INTO [tblRows] VALUES " + values);
        values.clear();
      }
    }
  }
  // The condition is appended as it stands, so it must begin with a space, as in " WHERE [nID] =
  // 1".
  Long Count(const std::string& where = "") {
    return connection_->Execute("SELECT COUNT(*) FROM [tblRows]" + where)->GetFields()[0L].Value().ToLong();
  }
  static constexpr int kRows = 1300;  // more than two blocks of the stream
};

TEST_F(StreamAndAppend, AStreamReadsEveryRowInOrderFromTheSnapshotItOpenedOn) {
  auto rs = Recordset::Create();
  rs->OpenStream("SELECT * FROM [tblRows] WHERE [nID] > 100 ORDER BY [nID]", connection_);
  // A stream does not know its number of rows in advance and reports -1.
  EXPECT_EQ(rs->RecordCount(), -1);
  Long expected = 101;
  for (; !rs->Eof(); rs->MoveNext(), ++expected) {
    ASSERT_EQ(rs->GetFields()["nID"].Value().ToLong(), expected);
    // Positions count the rows of the result, not the IDs: the first row has ID 101 and position
    // 1.
    ASSERT_EQ(rs->AbsolutePosition(), expected - 100);
    ASSERT_EQ(rs->Status(), adRecUnmodified);
    // Rows written on the same connection while the stream is read are not seen by it.
    if (expected == 200) connection_->Execute("INSERT INTO [tblRows] VALUES (5000, 'late')");
  }
  // Row 5000 meets the stream's condition and would sort after 1300, so a stream that saw it would
  // fail in the loop when 1301 was expected. The count below shows that the row did reach the
  // table.
  EXPECT_EQ(expected, kRows + 1);
  EXPECT_EQ(rs->AbsolutePosition(), adPosEOF);
  EXPECT_EQ(ErrorOf([&] { rs->MoveNext(); }).number, adErrNoCurrentRecord);
  rs->Close();
  EXPECT_EQ(Count(" WHERE [nID] = 5000"), 1);
}

// The streams of one connection one after another (each reads through the connection a finished one
// left): every stream reads the rows and columns as they are when it opens, and two read at once.
TEST_F(StreamAndAppend, LaterStreamsReadTheTableAsItIsWhenTheyOpen) {
  const auto stream = [&](const std::string& sql) {
    auto rs = Recordset::Create();
    rs->OpenStream(sql, connection_);
    return rs;
  };
  auto first = stream("SELECT COUNT(*) AS [n] FROM [tblRows]");
  EXPECT_EQ(Column(*first, "n"), std::vector<std::string>{std::to_string(kRows)});
  first->Close();

  // Both the rows and the columns change between two streams, so a reader that kept its earlier
  // view would show too many rows or only two fields.
  connection_->Execute("DELETE FROM [tblRows] WHERE [nID] > 2");
  connection_->Execute("ALTER TABLE [tblRows] ADD [tNote] nvarchar(20) NULL");
  connection_->Execute("UPDATE [tblRows] SET [tNote]='noted' WHERE [nID]=2");
  auto second = stream("SELECT * FROM [tblRows] ORDER BY [nID]");
  auto third = stream("SELECT [nID] FROM [tblRows] ORDER BY [nID] DESC");
  connection_->Execute("INSERT INTO [tblRows] ([nID]) VALUES (9)");  // after both opened: seen by neither
  ASSERT_EQ(second->GetFields().Count(), 3);
  EXPECT_EQ(Column(*second, "tNote"), (std::vector<std::string>{"<null>", "noted"}));
  EXPECT_EQ(Column(*third, "nID"), (std::vector<std::string>{"2", "1"}));
  second->Close();
  third->Close();
  auto fourth = stream("SELECT [nID] FROM [tblRows] ORDER BY [nID]");
  EXPECT_EQ(Column(*fourth, "nID"), (std::vector<std::string>{"1", "2", "9"}));
}

// The reader a finished stream left closes with its connection, before it: the last connection of the
// database then folds the log into the file, so no log is left beside it.
TEST_F(StreamAndAppend, TheKeptReaderLeavesNoLogBehindWhenItsConnectionCloses) {
  // Reading to the end and closing is what leaves a reader behind with the connection, the case
  // under test.
  auto rs = Recordset::Create();
  rs->OpenStream("SELECT [nID] FROM [tblRows]", connection_);
  EXPECT_EQ(Column(*rs, "nID").size(), static_cast<std::size_t>(kRows));
  rs->Close();
  // The recordset was opened on this connection, so it is dropped too before the connection is
  // reset below.
  rs.reset();
  connection_->Execute("UPDATE [tblRows] SET [tName]='changed' WHERE [nID]=1");
  connection_.reset();
  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    // The length is tested first because size() - 4 would wrap round for a shorter name and make
    // compare throw.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "-wal") == 0) logs.push_back(name);
  }
  EXPECT_EQ(logs, std::vector<std::string>{});
  connection_ = Connect();
  EXPECT_EQ(Count(" WHERE [tName]='changed'"), 1);
}

TEST_F(StreamAndAppend, AStreamOnlyMovesForward) {
  auto rs = Recordset::Create();
  rs->OpenStream("SELECT [nID] FROM [tblRows] ORDER BY [nID]", connection_);
  rs->MoveFirst();  // still in the first block
  // 600 steps from row 1 lead to row 601, beyond the first block, so the MoveFirst that worked
  // above is now refused.
  for (int i = 0; i < 600; ++i) rs->MoveNext();
  for (auto refused : std::vector<std::function<void()>>{
           [&] { rs->MovePrevious(); }, [&] { rs->MoveFirst(); }, [&] { rs->SetFilter(Variant("nID > 3")); },
           [&] { (void)rs->Clone(); }, [&] { (void)rs->SaveToXmlText(); }}) {
    EXPECT_EQ(ErrorOf(refused).number, adErrFeatureNotAvailable);
  }
  // The refused calls must not move the stream: it still stands on row 601.
  EXPECT_EQ(rs->GetFields()["nID"].Value().ToLong(), 601);
  EXPECT_EQ(ErrorOf([&] { rs->GetFields()["nID"] = Variant(1); }).number, adErrFeatureNotAvailable);
}

TEST_F(StreamAndAppend, InsideATransactionAStreamReadsThroughIt) {
  connection_->BeginTrans();
  connection_->Execute("DELETE FROM [tblRows] WHERE [nID] > 2");
  auto rs = Recordset::Create();
  // The delete is not committed, so a separate reader would still see all 1300 rows. Two rows show
  // that the stream reads through the transaction itself.
  rs->OpenStream("SELECT [nID] FROM [tblRows] ORDER BY [nID]", connection_);
  EXPECT_EQ(Column(*rs, "nID"), (std::vector<std::string>{"1", "2"}));
  rs->Close();
  connection_->RollbackTrans();
  EXPECT_EQ(Count(), kRows);
}

TEST_F(StreamAndAppend, AnAppendRecordsetReadsNoRowAndKeepsNoneItWrote) {
  auto normal = Recordset::Create();
  normal->Open("SELECT * FROM [tblRows]", connection_, adOpenStatic, adLockOptimistic);
  auto rs = Recordset::Create();
  rs->OpenForAppend("SELECT * FROM [tblRows]", connection_);
  EXPECT_TRUE(rs->Eof());
  EXPECT_EQ(rs->RecordCount(), 0);
  // The fields are described as a normal open describes them.
  ASSERT_EQ(rs->GetFields().Count(), normal->GetFields().Count());
  for (Long i = 0; i < rs->GetFields().Count(); ++i) {
    const ColumnInfo& a = rs->GetFields()[i].Info();
    const ColumnInfo& b = normal->GetFields()[i].Info();
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.definedSize, b.definedSize);
    EXPECT_EQ(a.attributes, b.attributes);
    EXPECT_EQ(a.keyColumn, b.keyColumn);
  }
  normal->Close();

  // The refused ID stands between two good ones, so the last insert also proves that the recordset
  // can still be used after a cancelled row.
  for (int id : {2001, 1, 2002}) {  // 1 is refused by the key and cancelled
    rs->AddNew();
    rs->GetFields()["nID"] = Variant(id);
    rs->GetFields()["tName"] = Variant("new" + std::to_string(id));
    if (id == 1) {
      EXPECT_EQ(ErrorOf([&] { rs->Update(); }).number, errnum::DbIntegrityViolation);
      rs->CancelUpdate();
    } else {
      rs->Update();
    }
    // Saved or cancelled, a row is not kept in the recordset, so it stays empty however many rows
    // are appended.
    EXPECT_EQ(rs->RecordCount(), 0);
    EXPECT_TRUE(rs->Eof());
  }
  rs->Close();
  // Two of the three rows were stored, giving 1302, and row 1 still has its first name, not new1.
  EXPECT_EQ(Count(), kRows + 2);
  EXPECT_EQ(
      connection_->Execute("SELECT [tName] FROM [tblRows] WHERE [nID] = 1")->GetFields()[0L].Value().ToStr(),
      "row1");
}

}  // namespace
}  // namespace tw::ado
