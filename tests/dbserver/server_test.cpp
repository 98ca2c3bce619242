// The server's databases (files, names, lookup) and its transactions and locks.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <atomic>
#include <set>
#include <thread>

#include "test_support.h"

namespace tw::dbserver::testing {
namespace {

namespace fs = std::filesystem;

// Paths are relative to the folder and kept in a sorted set, so two snapshots compare equal
// whatever order the directory walk gives. Only names are recorded: a file whose content alone
// changes goes unnoticed.
std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) out.insert(fs::relative(e.path(), folder).string());
  return out;
}

TEST_F(ServerTest, MissingDatabaseIsNeverCreated) {
  const auto before = FilesIn(folder_);
  for (const char* name : {"Users_mdb_lum", "main_db_x", "Proj01_Dat_lum"}) {
    try {
      server_->Connect(name);
      ADD_FAILURE() << "connected to " << name;
    } catch (const TwError& e) {
      EXPECT_EQ(e.Info().number, errnum::DbCannotOpenDatabase);
      EXPECT_NE(e.Info().description.find(name), std::string::npos);
    }
    EXPECT_FALSE(server_->DatabaseExists(name));
  }
  // A three-part name of a missing database does not create it either.
  EXPECT_EQ(ErrorOf("SELECT * FROM [Users_mdb_lum].dbo.tblUser"), errnum::DbNoSuchTable);
  // Compares the whole folder, so a stray side file left by a failed open would fail the test as
  // well as a new database.
  EXPECT_EQ(FilesIn(folder_), before);
}

TEST_F(ServerTest, NamesThatLeaveTheFolderAreRefused) {
  // The length 5 keeps the NUL byte inside the string; without it the text would end at "nul", an
  // ordinary name. "\xC3\x28" is malformed UTF-8: C3 opens a two-byte sequence and 28 cannot
  // continue it.
  const std::string refused[] = {"",        ".",         "..",       "../escape", "a/b",      "/abs",
                                 ".hidden", "back\\slash", std::string("nul\0x", 5), "tab\there", "\xC3\x28",
                                 std::string(129, 'x')};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_THROW(server_->CreateDatabase(name), TwError);
    EXPECT_THROW(server_->Connect(name), TwError);
    EXPECT_FALSE(server_->DatabaseExists(name));
    // Any error will do here, since the odd characters may already stop the statement before a
    // database is looked up.
    EXPECT_NE(ErrorOf("SELECT * FROM [" + name + "].dbo.t"), 0);
  }
  // "../escape" joined to the folder would name this file, one level up, where a listing of the
  // folder would not show it.
  EXPECT_FALSE(fs::exists(folder_.parent_path() / "escape.db"));
  EXPECT_EQ(server_->Databases(), std::vector<std::string>{"Main_db"});
}

TEST_F(ServerTest, NamesMayHoldAnyOtherText) {
  // Dots are fine inside a name; only a leading one is refused, as ".hidden" is in the test above.
  const std::string names[] = {"Users&Contacts", "O'Brien 01_Dat_lum", "semi;colon,comma", "[brackets]", "Ärger",
                               "dots.in.name"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    server_->CreateDatabase(name);
    EXPECT_TRUE(fs::is_regular_file(folder_ / (name + ".db")));
    auto c = server_->Connect(name);
    EXPECT_EQ(c->DatabaseName(), name);
    // Creating a table proves that the file can be written under this name, not merely opened.
    c->Execute("CREATE TABLE t (n INT)", nullptr, 0, false);
  }
  // The six names and Main_db make seven.
  EXPECT_EQ(server_->Databases().size(), std::size(names) + 1);
}

TEST_F(ServerTest, NamesAreComparedWithoutRegardToCase) {
  server_->CreateDatabase("Users_mdb");
  EXPECT_TRUE(server_->DatabaseExists("USERS_MDB"));
  auto c = server_->Connect("users_MDB");
  EXPECT_EQ(c->DatabaseName(), "Users_mdb");  // the stored name
  EXPECT_EQ(c->ServerName(), "(local)");
  try {
    // On a case-sensitive file system the two spellings would be two separate files, so the
    // refusal must come from comparing names, not from the file already being there.
    server_->CreateDatabase("USERS_mdb");
    ADD_FAILURE() << "created a second database of the same name";
  } catch (const TwError& e) {
    EXPECT_NE(e.Info().description.find("already exists"), std::string::npos);
  }
  // Folding only A to Z would miss this pair.
  server_->CreateDatabase("ärger");
  EXPECT_TRUE(server_->DatabaseExists("ÄRGER"));
}

TEST_F(ServerTest, DropRemovesAnUnusedDatabase) {
  server_->CreateDatabase("Gone");
  {
    // The inner block closes this connection at its end; the drop after it depends on that.
    auto c = server_->Connect("gone");
    EXPECT_THROW(server_->DropDatabase("Gone"), TwError);  // in use
  }
  server_->DropDatabase("GONE");
  EXPECT_FALSE(server_->DatabaseExists("Gone"));
  EXPECT_FALSE(fs::exists(folder_ / "Gone.db"));
  EXPECT_FALSE(fs::exists(folder_ / "Gone.db-wal"));
  EXPECT_THROW(server_->DropDatabase("Gone"), TwError);
}

TEST_F(ServerTest, ALinkedFileIsNoDatabase) {
  // A database outside the folder, linked into it, is not served.
  const fs::path outside = folder_.parent_path() / (folder_.filename().string() + "_outside.db");
  {
    // The block destroys this second server before the link is made, so the file is no longer in
    // use by it.
    EmbeddedServer elsewhere(folder_.parent_path());
    elsewhere.CreateDatabase(outside.stem().string());
  }
  fs::create_symlink(outside, folder_ / "Linked.db");
  EXPECT_FALSE(server_->DatabaseExists("Linked"));
  EXPECT_THROW(server_->Connect("Linked"), TwError);
  EXPECT_EQ(server_->Databases(), std::vector<std::string>{"Main_db"});
  EXPECT_EQ(ErrorOf("SELECT * FROM Linked.dbo.t"), errnum::DbNoSuchTable);
  // The file lies outside the test folder and is removed by hand. Removing a side file that does
  // not exist is no error.
  fs::remove(outside);
  fs::remove(outside.string() + "-wal");
  fs::remove(outside.string() + "-shm");
}

TEST_F(ServerTest, AFileThatIsNoDatabaseCannotBeOpened) {
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // server looks.
  std::ofstream(folder_ / "Broken.db") << "this is not a database file, just some text long enough to be read";
  // Existence is judged without reading the content; only connecting finds out that it is no
  // database.
  EXPECT_TRUE(server_->DatabaseExists("broken"));
  try {
    server_->Connect("broken");
    ADD_FAILURE();
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, errnum::DbCannotOpenDatabase);
  }
}

TEST_F(ServerTest, DatabasesUseWriteAheadLogging) {
  EXPECT_EQ(ToText(Scalar("PRAGMA journal_mode")), "wal");
}

// ---------------------------------------------------------------------------------------------
// Transactions

TEST_F(ServerTest, RollbackUndoesAndCommitKeeps) {
  Run("CREATE TABLE t (n INT)");
  db_->BeginTransaction(false);
  EXPECT_TRUE(db_->InTransaction());
  db_->InsertRow("t", {"n"}, {Variant(1)});
  db_->Rollback();
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t").ToLong(), 0);
  db_->BeginTransaction(true);
  // The refused second begin leaves the first transaction open: the insert and commit below still
  // belong to it.
  EXPECT_THROW(db_->BeginTransaction(true), TwError);
  db_->InsertRow("t", {"n"}, {Variant(2)});
  db_->Commit();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t").ToLong(), 1);
  EXPECT_THROW(db_->Commit(), TwError);
  // The SQL forms do the same.
  Run("BEGIN TRAN");
  // Without the rollback the count below would be 0; the row with 2 must come back.
  Run("DELETE FROM t");
  Run("ROLLBACK TRANSACTION");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t").ToLong(), 1);
}

TEST_F(ServerTest, ImmediateTransactionHoldsOffOtherWriters) {
  Run("CREATE TABLE t (n INT)");
  // Keeps the wait for a held lock short, as two attempts below are meant to run into it.
  server_->SetBusyTimeout(200);
  auto other = server_->Connect("Main_db");
  // True takes the write lock at once: db_ has written nothing yet when the other connection is
  // turned away.
  db_->BeginTransaction(true);
  try {
    other->Execute("INSERT INTO t VALUES (1)", nullptr, 0, false);
    ADD_FAILURE() << "wrote while another connection held the write lock";
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, errnum::DbTimeout) << e.Info().description;
  }
  EXPECT_THROW(other->BeginTransaction(true), TwError);
  // Readers are not held off (WAL).
  EXPECT_EQ(other->Execute("SELECT COUNT(*) FROM t", nullptr, 0, false)->rows[0][0].ToLong(), 0);
  db_->Commit();
  other->Execute("INSERT INTO t VALUES (1)", nullptr, 0, false);
}

// Takes the next value of the counter: read and write in one immediate transaction.
std::int64_t TakeNext(ado::BackendConnection& c) {
  // The lock must come before the read. If two connections read first, both could see 5 and both
  // would take 5.
  c.BeginTransaction(true);
  try {
    // The last argument is true here, and the update below relies on the result's baseTable and
    // rowKeyColumn to address the row it read.
    auto rs = c.Execute("SELECT [nID] FROM [tblNextID] WHERE tName='tblDtsFields' ORDER BY [nID]", nullptr, 0, true);
    const std::int64_t id = rs->rows.at(0).at(0).ToLongLong();
    c.UpdateRow(rs->baseTable, rs->rows[0][static_cast<std::size_t>(rs->rowKeyColumn)], {"nID"}, {Variant(id + 1)});
    // Part of the same transaction, so a duplicate refused by the primary key also undoes the step
    // of the counter.
    c.Execute("INSERT INTO taken (nID) VALUES (" + std::to_string(id) + ")", nullptr, 0, false);
    c.Commit();
    return id;
  } catch (...) {
    // SQLite ends the transaction by itself on some errors, so it is rolled back only if still
    // open; the first error is then passed on.
    if (c.InTransaction()) c.Rollback();
    throw;
  }
}

// Takes count values one after another; returns how many of the takes failed.
int TakeCountingFailures(ado::BackendConnection& c, int count) {
  // A failed take is not repeated, so each failure also leaves the total short of what
  // ExpectAllTaken wants.
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    try {
      TakeNext(c);
    } catch (const TwError&) {
      ++failures;
    }
  }
  return failures;
}

class CounterTest : public ServerTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the statements below need its connection.
    ServerTest::SetUp();
    Run("CREATE TABLE tblNextID (tName VARCHAR(50) NOT NULL, nID INT NOT NULL)");
    Run("INSERT INTO tblNextID VALUES ('tblDtsFields', 1)");
    Run("CREATE TABLE taken (nID INT NOT NULL PRIMARY KEY)");  // a value taken twice fails here
  }
  // The counter starts at 1, so 300 takes hand out 1 to 300 and leave it at 301. The values are
  // distinct by the primary key; with a count and a maximum of 300 none was skipped.
  void ExpectAllTaken(long long count) {
    EXPECT_EQ(Scalar("SELECT nID FROM tblNextID").ToLongLong(), count + 1);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM taken").ToLongLong(), count);
    EXPECT_EQ(Scalar("SELECT MAX(nID) FROM taken").ToLongLong(), count);
  }
};

TEST_F(CounterTest, TwoConnectionsNeverTakeTheSameValue) {
  constexpr int kEach = 150;
  std::atomic<int> failures{0};
  // Each thread opens a connection of its own, and both add to the one atomic failure count.
  auto worker = [&] {
    auto c = server_->Connect("Main_db");
    failures += TakeCountingFailures(*c, kEach);
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  ExpectAllTaken(2 * kEach);
}

TEST_F(CounterTest, TwoProcessesNeverTakeTheSameValue) {
  constexpr int kEach = 100;
  // An open SQLite connection must not be carried across a fork, so it is closed first and
  // reopened once the child has ended.
  db_.reset();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child uses its own server object and connection, as another process of the tool would.
    int failed = 0;
    // Nothing may escape into the test framework's copy in the child. The exit status carries the
    // result, and _exit skips the exit handlers and buffered output inherited from the parent.
    try {
      EmbeddedServer server(folder_);
      auto c = server.Connect("Main_db");
      // Calls TakeNext directly: the first failure ends the loop and gives status 1, while the
      // parent counts its failures and goes on.
      for (int i = 0; i < kEach; ++i) TakeNext(*c);
    } catch (...) {
      failed = 1;
    }
    ::_exit(failed);
  }
  int failures = 0;
  {
    auto c = server_->Connect("Main_db");
    failures += TakeCountingFailures(*c, kEach);
  }
  int status = 0;
  // Waiting for the child before the final checks ensures that its takes are all in the table.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(failures, 0);
  db_ = server_->Connect("Main_db");
  ExpectAllTaken(2 * kEach);
}

TEST_F(ServerTest, CommandTimeoutEndsALongStatement) {
  const auto start = std::chrono::steady_clock::now();
  try {
    // The recursion has no end condition and COUNT(*) yields no row until it ends, so only the
    // timeout of 1 can stop it.
    db_->Execute("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT COUNT(*) FROM r", nullptr, 1,
                 false);
    ADD_FAILURE() << "an endless statement ended";
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, errnum::DbTimeout) << e.Info().description;
  }
  // Ended at the timeout, not at some later point; the connection stays usable.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Scalar("SELECT 1").ToLong(), 1);
  // Without a timeout the same connection runs statements to their end.
  EXPECT_EQ(db_->Execute("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 100000) "
                         "SELECT COUNT(*) FROM r",
                         nullptr, 0, false)
                ->rows[0][0]
                .ToLong(),
            100000);
}

TEST_F(ServerTest, AnotherDatabaseIsNotReachedInsideATransaction) {
  server_->CreateDatabase("Other");
  server_->Connect("Other")->Execute("CREATE TABLE t (n INT)", nullptr, 0, false);
  db_->BeginTransaction(false);
  try {
    db_->Execute("SELECT * FROM Other.dbo.t", nullptr, 0, false);
    ADD_FAILURE();
  } catch (const TwError& e) {
    EXPECT_NE(e.Info().description.find("inside a transaction"), std::string::npos) << e.Info().description;
  }
  db_->Rollback();
  // The same query works after the rollback, so the open transaction alone was in its way.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Other.dbo.t").ToLong(), 0);
}

}  // namespace
}  // namespace tw::dbserver::testing
