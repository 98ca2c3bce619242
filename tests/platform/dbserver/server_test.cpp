// The server's databases (files, names, lookup) and its transactions and locks.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "common/temp_folder.h"
#include "test_support.h"

namespace tw::dbserver {
using test::ServerTest;
namespace {

namespace fs = std::filesystem;

// Gathers the paths of files and folders below the given one, relative to it. A set gives them a
// fixed order, so two snapshots can be compared although the directory iterator promises none.
std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    out.insert(fs::relative(e.path(), folder).string());
  return out;
}

TEST_F(ServerTest, MissingDatabaseIsNeverCreated) {
  const auto before = FilesIn(folder_);
  for (const char* name : {"Users_mdb_lum", "main_db_x", "Proj01_Dat_lum"}) {
    try {
      server_->Connect(name);
      // Reached when Connect did not throw. Without it, a connection that succeeds would let the
      // test pass with none of the checks in the handler run.
      ADD_FAILURE() << "connected to " << name;
    } catch (const TwError& e) {
      EXPECT_EQ(e.Info().number, errnum::DbCannotOpenDatabase);
      EXPECT_EQ(e.Info().reason, ErrorReason::DbCannotOpenDatabase);
      EXPECT_NE(e.Info().description.find(name), std::string::npos);
    }
    EXPECT_FALSE(server_->DatabaseExists(name));
  }
  // A three-part name of a missing database does not create it either.
  EXPECT_EQ(ErrorOf("SELECT * FROM [Users_mdb_lum].dbo.tblUser"), errnum::DbNoSuchTable);
  // Comparing the whole folder also catches a stray log or journal file, which DatabaseExists
  // would not report.
  EXPECT_EQ(FilesIn(folder_), before);
}

TEST_F(ServerTest, NamesThatLeaveTheFolderAreRefused) {
  // The length given with nul\0x keeps the zero byte inside the string instead of ending it there.
  // "\xC3\x28" is not valid UTF-8, and 129 characters are one more than SQL Server allows in a
  // name.
  const std::string refused[] = {"",          ".",           "..",
                                 "../escape", "a/b",         "/abs",
                                 ".hidden",   "back\\slash", std::string("nul\0x", 5),
                                 "tab\there", "\xC3\x28",    std::string(129, 'x')};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_THROW(server_->CreateDatabase(name), TwError);
    EXPECT_THROW(server_->Connect(name), TwError);
    EXPECT_FALSE(server_->DatabaseExists(name));
    // Inside a statement the name goes through the SQL text first, so the refused names may fail
    // in different ways. The check asks for an error without fixing its number.
    EXPECT_NE(ErrorOf("SELECT * FROM [" + name + "].dbo.t"), 0);
  }
  // "../escape" would have put its file beside the server's folder, where the list of databases
  // below would not show it.
  EXPECT_FALSE(fs::exists(folder_.parent_path() / "escape.db"));
  EXPECT_EQ(server_->Databases(), std::vector<std::string>{"Main_db"});
}

TEST_F(ServerTest, NamesMayHoldAnyOtherText) {
  const std::string names[] = {"Users&Contacts", "O'Brien 01_Dat_lum", "semi;colon,comma", "[brackets]",
                               "Ärger",          "dots.in.name"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    server_->CreateDatabase(name);
    // The name goes into the file name unchanged, with .db added: dots, quotes and brackets are
    // neither replaced nor escaped.
    EXPECT_TRUE(fs::is_regular_file(folder_ / (name + ".db")));
    auto c = server_->Connect(name);
    EXPECT_EQ(c->DatabaseName(), name);
    c->Execute("CREATE TABLE t (n INT)", nullptr, 0, false);
  }
  // One more than the names made here, because the fixture's Main_db is in the list too.
  EXPECT_EQ(server_->Databases().size(), std::size(names) + 1);
}

TEST_F(ServerTest, NamesAreComparedWithoutRegardToCase) {
  server_->CreateDatabase("Users_mdb");
  EXPECT_TRUE(server_->DatabaseExists("USERS_MDB"));
  auto c = server_->Connect("users_MDB");
  EXPECT_EQ(c->DatabaseName(), "Users_mdb");  // the stored name
  EXPECT_EQ(c->ServerName(), "(local)");
  try {
    // Where the file system tells upper from lower case, a second file could be made beside the
    // first, and a lookup that ignores case could not say which is meant. So the refusal has to
    // come from comparing the names, not from the file system.
    server_->CreateDatabase("USERS_mdb");
    ADD_FAILURE() << "created a second database of the same name";
  } catch (const TwError& e) {
    EXPECT_NE(e.Info().description.find("already exists"), std::string::npos);
  }
  // The comparison must fold letters beyond ASCII as well.
  server_->CreateDatabase("ärger");
  EXPECT_TRUE(server_->DatabaseExists("ÄRGER"));
}

TEST_F(ServerTest, DropRemovesAnUnusedDatabase) {
  server_->CreateDatabase("Gone");
  {
    // The open connection is what blocks the drop. It closes at the end of the block, after which
    // the same drop, with the name in another case, goes through.
    auto c = server_->Connect("gone");
    EXPECT_THROW(server_->DropDatabase("Gone"), TwError);  // in use
  }
  server_->DropDatabase("GONE");
  EXPECT_FALSE(server_->DatabaseExists("Gone"));
  EXPECT_FALSE(fs::exists(folder_ / "Gone.db"));
  // A write-ahead log left behind would lie beside a later database of the same name.
  EXPECT_FALSE(fs::exists(folder_ / "Gone.db-wal"));
  EXPECT_THROW(server_->DropDatabase("Gone"), TwError);
}

TEST_F(ServerTest, ALinkedFileIsNoDatabase) {
  // A database outside the folder, linked into it, is not served.
  const fs::path outside = folder_.parent_path() / (folder_.filename().string() + "_outside.db");
  {
    // A second server over the parent folder makes a real database. The link then leads to a file
    // that could be opened, and the refusal can only be due to the link.
    EmbeddedServer elsewhere(folder_.parent_path());
    elsewhere.CreateDatabase(outside.stem().string());
  }
  fs::create_symlink(outside, folder_ / "Linked.db");
  EXPECT_FALSE(server_->DatabaseExists("Linked"));
  EXPECT_THROW(server_->Connect("Linked"), TwError);
  EXPECT_EQ(server_->Databases(), std::vector<std::string>{"Main_db"});
  EXPECT_EQ(ErrorOf("SELECT * FROM Linked.dbo.t"), errnum::DbNoSuchTable);
  // These files lie beside the test's folder and not in it, so they are removed one by one.
  // Removing a file that is not there is no error for fs::remove.
  fs::remove(outside);
  fs::remove(outside.string() + "-wal");
  fs::remove(outside.string() + "-shm");
}

TEST_F(ServerTest, AFileThatIsNoDatabaseCannotBeOpened) {
  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before the server looks at it.
  std::ofstream(folder_ / "Broken.db")
      << "this is not a database file, just some text long enough to be read";
  // Existence is judged by the file, not by its content. The bad content shows up at Connect, as
  // the same error number a missing database gives.
  EXPECT_TRUE(server_->DatabaseExists("broken"));
  try {
    server_->Connect("broken");
    ADD_FAILURE();
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, errnum::DbCannotOpenDatabase);
    EXPECT_EQ(e.Info().reason, ErrorReason::DbCannotOpenDatabase);
  }
}

TEST_F(ServerTest, ADatabaseWhoseLogFilesCannotBeMadeSaysWhereTheyGo) {
  server_->CreateDatabase("Side");
  // A folder where the write-ahead log should be: as a folder the server may not write in, it is refused.
  fs::create_directory(folder_ / "Side.db-wal");
  try {
    server_->Connect("Side");
    ADD_FAILURE();
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, errnum::DbCannotOpenDatabase);
    EXPECT_EQ(e.Info().reason, ErrorReason::DbCannotOpenDatabase);
    // The message has to name the files and the folder: the database file itself is in order, and
    // an error about it alone would send the user to the wrong place.
    EXPECT_NE(
        e.Info().description.find("the files beside it (Side.db-wal, -shm) cannot be opened or made; the "
                                  "folder " +
                                  folder_.string() + " must be writable"),
        std::string::npos)
        << e.Info().description;
  }
}

TEST_F(ServerTest, DatabasesUseWriteAheadLogging) {
  EXPECT_EQ(ToText(Scalar("PRAGMA journal_mode")), "wal");
}

TEST_F(ServerTest, DatabaseFilesAreForTheirOwnerOnly) {
  // The table and the row make the server write, so that the -wal and -shm files exist. db_ stays
  // open during the checks, since SQLite removes both files when the last connection closes.
  Run("CREATE TABLE t (n INT)");
  Run("INSERT INTO t VALUES (1)");
  for (const char* file : {"Main_db.db", "Main_db.db-wal", "Main_db.db-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((folder_ / file).c_str(), &st), 0) << file;
    // The mask drops the bits for the file type and keeps the permissions. 0600 is reading and
    // writing for the owner and nothing for the group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

// A source database in rollback-journal mode: opening, reading (also by a three-part name from
// another database) and copying from it leave its file as it was; only a statement that writes into
// it changes it, and a read-only connection refuses that.
TEST_F(ServerTest, ReadingASourceNeverChangesItsFile) {
  server_->CreateDatabase("Source");
  server_->Connect("Source")->Execute("CREATE TABLE t (n INT); INSERT INTO t VALUES (1), (2)", nullptr, 0,
                                      false);
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((folder_ / "Source.db").c_str(), &raw), SQLITE_OK);
    // Uses SQLite directly to turn the file back to a rollback journal. Leaving WAL mode needs the
    // database to itself, which is given because the connection that made the table was a
    // temporary.
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  // Taken after the raw handle is closed, so the bytes compared later include the change of
  // journal mode.
  const std::string before = test::ReadFile(folder_ / "Source.db");

  auto reader = server_->ConnectReadOnly("Source");
  EXPECT_EQ(reader->Execute("SELECT COUNT(*) FROM t", nullptr, 0, false)->rows[0][0].ToLong(), 2);
  // The journal mode is recorded in the database file. A connection that switched it to WAL on
  // opening would already have changed the source.
  EXPECT_EQ(ToText(reader->Execute("PRAGMA journal_mode", nullptr, 0, false)->rows[0][0]), "delete");
  // true asks for an immediate transaction. On a read-only connection this must work for reading
  // and still not touch the file.
  reader->BeginTransaction(true);
  reader->Execute("SELECT * FROM t", nullptr, 0, true);
  reader->Commit();
  try {
    reader->Execute("INSERT INTO t VALUES (3)", nullptr, 0, false);
    ADD_FAILURE() << "a read-only connection wrote";
  } catch (const TwError& e) {
    EXPECT_NE(e.Info().description.find("The database is opened for reading only"), std::string::npos)
        << e.Info().description;
    EXPECT_NE(e.Info().description.find("database 'Source'"), std::string::npos) << e.Info().description;
  }
  reader.reset();
  server_->Connect("Source").reset();  // a connection that may write, opened and closed
  Run("SELECT * INTO copied FROM Source.dbo.t");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM copied").ToLong(), 2);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Source.dbo.t WHERE n IN (SELECT n FROM copied)").ToLong(), 2);
  // Compared inside EXPECT_TRUE, so a failure does not print two whole database files, as
  // EXPECT_EQ would.
  EXPECT_TRUE(test::ReadFile(folder_ / "Source.db") == before);

  Run("INSERT INTO Source.dbo.t VALUES (3)");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Source.dbo.t").ToLong(), 3);
  // The counterpart of the check above: after a real write the bytes differ, which shows that the
  // comparison would have noticed a change.
  EXPECT_FALSE(test::ReadFile(folder_ / "Source.db") == before);
}

// A lock held by another program is waited for as long as the busy timeout, whatever the database
// and however the statement reaches it, and the failure names the database. A transaction that read
// before it wrote used to fail at once.
TEST_F(ServerTest, LockWaitsLastTheBusyTimeoutAndNameTheDatabase) {
  server_->CreateDatabase("Definitions");
  auto definitions = server_->Connect("Definitions");
  definitions->Execute("CREATE TABLE t (n INT)", nullptr, 0, false);
  server_->SetBusyTimeout(300);
  // Connects again after the timeout was set, and main is opened after it too. The waits below
  // then do not depend on whether a connection that is already open takes up a new value.
  definitions = server_->Connect("Definitions");
  auto main = server_->Connect("Main_db");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((folder_ / "Definitions.db").c_str(), &holder), SQLITE_OK);
  // A plain SQLite handle plays the other program. BEGIN IMMEDIATE takes the write lock at once,
  // without a write, and holds it until the ROLLBACK after the loop.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  // Four routes to the same lock. In the transaction that reads first, the insert has to turn a
  // reader into a writer, a step SQLite can refuse without waiting. BEGIN TRANSACTION in SQL is
  // expected to wait by itself, before there is a write. The three-part name reaches the lock from
  // a connection to Main_db.
  const std::vector<std::pair<std::string, std::function<void()>>> ways = {
      {"a statement", [&] { definitions->Execute("INSERT INTO t VALUES (1)", nullptr, 0, false); }},
      {"a transaction that reads, then writes",
       [&] {
         definitions->BeginTransaction(false);
         // Ends the transaction when the insert throws, since the next way uses the same
         // connection. The question in the destructor covers a transaction that the failure has
         // already ended, where a second rollback would be an error.
         struct End {
           ado::BackendConnection& c;
           ~End() {
             if (c.InTransaction()) c.Rollback();
           }
         } end{*definitions};
         definitions->Execute("SELECT COUNT(*) FROM t", nullptr, 0, false);
         definitions->Execute("INSERT INTO t VALUES (1)", nullptr, 0, false);
       }},
      {"a transaction in SQL", [&] { definitions->Execute("BEGIN TRANSACTION", nullptr, 0, false); }},
      {"a three-part name",
       [&] { main->Execute("INSERT INTO Definitions.dbo.t VALUES (1)", nullptr, 0, false); }},
  };
  for (const auto& [way, run] : ways) {
    SCOPED_TRACE(way);
    const auto start = std::chrono::steady_clock::now();
    try {
      run();
      ADD_FAILURE() << "wrote while another program held the lock";
    } catch (const TwError& e) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      // The lower bound is the point of the test: a failure that comes at once has the right
      // number but did not wait. The steady clock keeps changes of the system time out of the
      // measurement.
      EXPECT_GE(waited.count(), 300);
      EXPECT_EQ(e.Info().number, errnum::DbTimeout);
      EXPECT_NE(e.Info().description.find("for longer than the busy timeout of 300 ms"), std::string::npos)
          << e.Info().description;
      EXPECT_NE(e.Info().description.find("'Definitions'"), std::string::npos) << e.Info().description;
    }
  }
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  // With the lock gone, the connection that failed before must write again, so none of the
  // failures left it inside a transaction or otherwise unusable.
  definitions->Execute("INSERT INTO t VALUES (1)", nullptr, 0, false);
}

// ---------------------------------------------------------------------------------------------
// Transactions

// A statement over one table gets the row key of write-through, one over a view none; a table another
// connection made after this one read the schema counts as a table too.
TEST_F(ServerTest, RowKeysAreGivenOverTablesOnly) {
  Run("CREATE TABLE t (n INT)");
  Run("INSERT INTO t VALUES (1)");
  Run("CREATE VIEW v AS SELECT n FROM t");
  // The second argument asks for the row key. rowKeyColumn is then its index in the result, or -1
  // when there is none, as for a view.
  EXPECT_GE(Query("SELECT * FROM t", true).rowKeyColumn, 0);
  EXPECT_EQ(Query("SELECT * FROM v", true).rowKeyColumn, -1);
  auto other = server_->Connect("Main_db");
  // db_ has already read the schema at this point, so it does not know this table yet and must
  // look again before it decides that there is no row key.
  other->Execute("CREATE TABLE later (n INT)", nullptr, 0, false);
  other->Execute("INSERT INTO later VALUES (2)", nullptr, 0, false);
  const ado::ResultSet rs = Query("SELECT * FROM later", true);
  EXPECT_GE(rs.rowKeyColumn, 0);
  ASSERT_EQ(rs.rows.size(), 1u);
}

TEST_F(ServerTest, RollbackUndoesAndCommitKeeps) {
  Run("CREATE TABLE t (n INT)");
  db_->BeginTransaction(false);
  EXPECT_TRUE(db_->InTransaction());
  db_->InsertRow("t", {"n"}, {Variant(1)});
  db_->Rollback();
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t").ToLong(), 0);
  db_->BeginTransaction(true);
  // Transactions do not nest. The refused second begin must leave the first one open, since the
  // insert and the commit below still belong to it.
  EXPECT_THROW(db_->BeginTransaction(true), TwError);
  db_->InsertRow("t", {"n"}, {Variant(2)});
  db_->Commit();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t").ToLong(), 1);
  EXPECT_THROW(db_->Commit(), TwError);
  // The SQL forms do the same.
  Run("BEGIN TRAN");
  Run("DELETE FROM t");
  Run("ROLLBACK TRANSACTION");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t").ToLong(), 1);
}

TEST_F(ServerTest, ImmediateTransactionHoldsOffOtherWriters) {
  Run("CREATE TABLE t (n INT)");
  server_->SetBusyTimeout(200);
  auto other = server_->Connect("Main_db");
  // true takes the write lock at the start, so the other connection is held off although nothing
  // has been written yet. The short timeout set above keeps the two failing waits brief.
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
  // The write lock is taken before the read. With a later lock, two connections could both read
  // the same number, say 7, and both store 8; here the second one waits and then reads 8.
  c.BeginTransaction(true);
  try {
    auto rs = c.Execute("SELECT [nID] FROM [tblNextID] WHERE tName='tblDtsFields' ORDER BY [nID]", nullptr, 0,
                        true);
    const std::int64_t id = rs->rows.at(0).at(0).ToLongLong();
    // Writes back to the very row that was read, found by its row key and not by searching again.
    // The value stored is the next one to hand out, while the caller gets the one that was read.
    c.UpdateRow(rs->baseTable, rs->rows[0][static_cast<std::size_t>(rs->rowKeyColumn)], {"nID"},
                {Variant(id + 1)});
    c.Execute("INSERT INTO taken (nID) VALUES (" + std::to_string(id) + ")", nullptr, 0, false);
    c.Commit();
    return id;
  } catch (...) {
    // The transaction must not outlive a failure, or the connection would keep the write lock and
    // hold off the other taker. The question comes first because a failed step may already have
    // ended it. The error then goes on to the caller.
    if (c.InTransaction()) c.Rollback();
    throw;
  }
}

// Takes count values one after another; returns how many of the takes failed.
int TakeCountingFailures(ado::BackendConnection& c, int count) {
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    // TakeNext has rolled back by the time its error arrives here, so the loop can go on with the
    // next take on the same connection.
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
    ServerTest::SetUp();
    Run("CREATE TABLE tblNextID (tName VARCHAR(50) NOT NULL, nID INT NOT NULL)");
    Run("INSERT INTO tblNextID VALUES ('tblDtsFields', 1)");
    Run("CREATE TABLE taken (nID INT NOT NULL PRIMARY KEY)");  // a value taken twice fails here
  }
  // The counter starts at 1 and taken refuses duplicates. So count rows with a largest value of
  // count mean the numbers 1 to count without a gap, and the counter stands one higher. For 300
  // takes that is 300 rows, a maximum of 300 and a counter of 301.
  void ExpectAllTaken(long long count) {
    EXPECT_EQ(Scalar("SELECT nID FROM tblNextID").ToLongLong(), count + 1);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM taken").ToLongLong(), count);
    EXPECT_EQ(Scalar("SELECT MAX(nID) FROM taken").ToLongLong(), count);
  }
};

TEST_F(CounterTest, TwoConnectionsNeverTakeTheSameValue) {
  constexpr int kEach = 150;
  std::atomic<int> failures{0};
  // Each thread opens its own connection, so the two meet at the database lock and not at a shared
  // object. Both add to failures, which is why it is atomic.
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
  // Closed before the fork, because an open SQLite connection must not be carried into a child
  // process. The fixture's server object is still there for the parent to connect again.
  db_.reset();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child uses its own server object and connection, as another process of the tool would.
    int failed = 0;
    // A failed check in the child would not reach the parent's test result, so an error is turned
    // into the exit code. _exit then leaves at once, without running the exit handlers and
    // destructors that the child inherited from the test program.
    try {
      EmbeddedServer server(folder_);
      auto c = server.Connect("Main_db");
      for (int i = 0; i < kEach; ++i) TakeNext(*c);
    } catch (...) {
      failed = 1;
    }
    ::_exit(failed);
  }
  int failures = 0;
  {
    // The parent takes its values while the child may still be running, and waits for it
    // afterwards. Waiting first would put the two runs one after the other and test nothing.
    auto c = server_->Connect("Main_db");
    failures += TakeCountingFailures(*c, kEach);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Tells a child that left by itself from one ended by a signal; the exit code has a meaning in
  // the first case alone.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(failures, 0);
  // ExpectAllTaken reads through db_, which was closed before the fork.
  db_ = server_->Connect("Main_db");
  ExpectAllTaken(2 * kEach);
}

TEST_F(ServerTest, CommandTimeoutEndsALongStatement) {
  const auto start = std::chrono::steady_clock::now();
  try {
    // The recursion has no end condition, and COUNT gives no row before its input ends. So the
    // timeout of 1 has to interrupt the statement in the middle of its work, not between two rows.
    db_->Execute("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT COUNT(*) FROM r",
                 nullptr, 1, false);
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
  // The other database cannot be reached while the transaction is open, and the message must give
  // that as the reason. An unknown-table error would point at the name, which is right.
  try {
    db_->Execute("SELECT * FROM Other.dbo.t", nullptr, 0, false);
    ADD_FAILURE();
  } catch (const TwError& e) {
    EXPECT_NE(e.Info().description.find("inside a transaction"), std::string::npos) << e.Info().description;
  }
  db_->Rollback();
  // The same name works once the transaction is over. The table is empty, so the 0 stands for a
  // statement that ran.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Other.dbo.t").ToLong(), 0);
}

}  // namespace
}  // namespace tw::dbserver
