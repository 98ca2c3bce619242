// ID generation on a real definitions database: the counter of tblNextObjectID and tblNextID, stack
// mode, the maximum plus one, keeping the default, the retry and its reports, and two processes
// taking IDs from one database file at once.
#include "import/id_generator.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/error.h"
#include "import/import_fixture.h"

// Exercises the generator's ways of finding an ID against a database that the fixture creates
// afresh for each test. Most tests configure a generator with a source column, and some with a
// target column, call GetNextID, and then read the counter rows and the collected reports to see
// what the call left behind. A result of 0 means that no ID was given. The last test starts two
// worker processes on the same database file, handing them this process's environment, and
// compares the IDs read from their pipes.
extern char** environ;

namespace tw {
namespace {

using test::Exec;

class IdGeneratorTest : public test::ImportFixture {
 protected:
  // A generator whose ID source is the counter column of the table (mechanism 4).
  CTwSysIDGenerator Counter(const std::string& table, const std::string& field,
                            const std::string& where = {}) {
    // The default ID is not tried and stack mode is off in the generator returned; tests that need
    // either switch it on themselves.
    CTwSysIDGenerator g;
    g.SetMechanism(idmechanism::kCounter);
    g.SourceDBField()->SetTable(table);
    g.SourceDBField()->SetField(field);
    g.SourceDBField()->SetDS(defs_);
    g.SourceDBField()->SetWhere(where);
    return g;
  }
};

TEST_F(IdGeneratorTest, CounterIsReadAndAdvanced) {
  struct Case {
    const char* setUp;
    const char* table;
    const char* field;
    const char* where;
    Long id;
    const char* counterAfter;  // SELECT giving the counter rows afterwards
    std::vector<std::string> rowsAfter;
  };
  // The cases run in order on one database: the first updates the row that the second deletes.
  // GetNextID returns the value before the advance, so 40 is given and 41 stored, while nNewSortID
  // in the same row stays at 10000. With the row gone, one is added: 1 is given and 2 stored.
  const Case cases[] = {
      {"UPDATE [tblNextObjectID] SET [nNewQueryID]=40",
       "tblNextObjectID",
       "nNewQueryID",
       "",
       40,
       "SELECT [nNewQueryID], [nNewSortID] FROM [tblNextObjectID]",
       {"41|10000"}},
      {"DELETE FROM [tblNextObjectID]",
       "tblNextObjectID",
       "nNewSortID",
       "",
       1,
       "SELECT [nNewSortID] FROM [tblNextObjectID]",
       {"2"}},
      {"",
       "tblNextID",
       "nID",
       "tName='tblDtsFields'",
       10000,
       "SELECT [nID] FROM [tblNextID] WHERE [tName]='tblDtsFields'",
       {"10001"}},
      // A where text beginning with WHERE is not prefixed again.
      {"",
       "tblNextID",
       "nID",
       "WHERE tName='tblRule'",
       10000,
       "SELECT [nID] FROM [tblNextID] WHERE [tName]='tblRule'",
       {"10001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.field + " " + c.setUp);
    if (*c.setUp != '\0') Exec(Defs(), c.setUp);
    CTwSysIDGenerator g = Counter(c.table, c.field, c.where);
    EXPECT_EQ(g.GetNextID(), c.id);
    EXPECT_EQ(Query(c.counterAfter), c.rowsAfter);
  }
  EXPECT_TRUE(Sources(1).empty());
}

TEST_F(IdGeneratorTest, ACounterRowAddedForAWhereClauseIsFoundAgain) {
  // No row matches at first, so one is added with tName taken from the condition and the doubled
  // quote reduced to one. Were it stored doubled, the second call would not find its row. The
  // calls give 1 and 2 and leave 3.
  CTwSysIDGenerator g = Counter("tblNextID", "nID", "[tName]='tblO''Brien'");
  EXPECT_EQ(g.GetNextID(), 1);
  EXPECT_EQ(g.GetNextID(), 2);
  EXPECT_EQ(Query("SELECT [tName], [nID] FROM [tblNextID] WHERE [tName] LIKE 'tblO%'"),
            (std::vector<std::string>{"tblO'Brien|3"}));

  // A condition that cannot describe the row to add gives no ID, says so, and adds nothing.
  const std::vector<std::string> counters = Query("SELECT [tName], [nID] FROM [tblNextID] ORDER BY [tName]");
  // LIKE names a pattern rather than one value for tName, so no row can be derived from it.
  CTwSysIDGenerator like = Counter("tblNextID", "nID", "tName LIKE 'tblNone%'");
  EXPECT_EQ(like.GetNextID(), 0);
  EXPECT_EQ(Sources(1),
            (std::vector<std::string>{
                "CTwSysIDGenerator.GetNextIDFromTable, tblNextID holds no counter row for the condition "
                "\"tName LIKE 'tblNone%'\", and a row it would select cannot be added; no ID is given"}));
  EXPECT_EQ(Query("SELECT [tName], [nID] FROM [tblNextID] ORDER BY [tName]"), counters);
}

TEST_F(IdGeneratorTest, StackModeConsumesTheLowestFreeID) {
  Exec(Defs(), "CREATE TABLE [tblFreeIDs] ([nID] INT)");
  // The free IDs are inserted out of order, so that taking 7 first shows a choice by value and not
  // by position.
  Exec(Defs(), "INSERT INTO [tblFreeIDs] ([nID]) VALUES (12)");
  Exec(Defs(), "INSERT INTO [tblFreeIDs] ([nID]) VALUES (7)");
  Exec(Defs(), "INSERT INTO [tblFreeIDs] ([nID]) VALUES (9)");
  CTwSysIDGenerator g = Counter("tblFreeIDs", "nID");
  g.SetUseIdsStack(true);
  EXPECT_EQ(g.GetNextID(), 7);
  EXPECT_EQ(Query("SELECT [nID] FROM [tblFreeIDs] ORDER BY [nID]"), (std::vector<std::string>{"9", "12"}));
  EXPECT_EQ(g.GetNextID(), 9);
  // The last row is not consumed but advanced.
  EXPECT_EQ(g.GetNextID(), 12);
  EXPECT_EQ(Query("SELECT [nID] FROM [tblFreeIDs]"), (std::vector<std::string>{"13"}));
}

TEST_F(IdGeneratorTest, DefaultIsKeptWhenFreeElseTheMechanismDecides) {
  Exec(Defs(), "INSERT INTO [tblTabs] ([nID],[tSubFormName]) VALUES (3,'a')");
  Exec(Defs(), "INSERT INTO [tblTabs] ([nID],[tSubFormName]) VALUES (57,'b')");
  struct Case {
    Long mechanism;
    Long defaultID;
    Long expected;
  };
  // The table holds 3 and 57, so 58 is both a free default and the maximum plus one. Nothing is
  // inserted during the loop, so 58 stays free for every case.
  const Case cases[] = {
      {1, 58, 58}, {3, 58, 58}, {4, 58, 58}, {0, 58, 58},  // free: kept whatever the mechanism
      {1, 57, 58},                                         // taken: maximum + 1
      {3, 57, 0},  {0, 57, 0},                             // taken: these mechanisms give none
      {0, 0, 0},   {1, 0, 58},                             // 0 is never kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mechanism " << c.mechanism << ", default " << c.defaultID);
    CTwSysIDGenerator g = Counter("tblNextObjectID", "nNewQueryID");
    // Replaces the counter mechanism set by Counter. The source column stays set, yet mechanism 1
    // answers 58, so it takes the maximum from the target column.
    g.SetMechanism(c.mechanism);
    g.SetTryDefaultFirst(true);
    g.SetDefaultID(c.defaultID);
    g.TargetDBField()->SetTable("tblTabs");
    g.TargetDBField()->SetField("nID");
    g.TargetDBField()->SetDS(defs_);
    EXPECT_EQ(g.GetNextID(), c.expected);
  }
  // Without try-default-first the mechanism answers even for a free default.
  CTwSysIDGenerator g = Counter("tblNextObjectID", "nNewQueryID");
  g.SetDefaultID(58);
  // Still the counter's first value: the earlier case with mechanism 4 kept its free default
  // without taking a number from the counter.
  EXPECT_EQ(g.GetNextID(), test::kFirstCustomerID);
  EXPECT_TRUE(Sources(1).empty());
}

TEST_F(IdGeneratorTest, AnExistenceTestThatFailsDoesNotKeepTheDefault) {
  CTwSysIDGenerator g;
  g.SetTryDefaultFirst(true);
  g.SetDefaultID(57);
  g.TargetDBField()->SetTable("tblMissing");
  g.TargetDBField()->SetField("nID");
  g.TargetDBField()->SetDS(defs_);
  // The mechanism is left at 0, which gives no ID of its own, so a result of 57 could only come
  // from taking the failed test for "not in use".
  EXPECT_EQ(g.GetNextID(), 0);
  ASSERT_EQ(Sources(1).size(), 1u);
  // rfind with position 0 finds only a match at the very start, so this compares the beginning of
  // the source and leaves the text after the statement open.
  EXPECT_EQ(Sources(1)[0].rfind(
                ".ExistsInDB, @Line#30; strSQL=SELECT Count(*) FROM [tblMissing] WHERE [nID]=57", 0),
            0u);
}

TEST_F(IdGeneratorTest, IncompleteSourceGivesNoIDWithoutTouchingTheDatabase) {
  // A store on a server nobody registered: any use of it would fail and be reported.
  auto nowhere = std::make_shared<DataStore>(64, "no-such-server", "Nothing");
  struct Case {
    const char* table;
    const char* field;
    bool store;
  };
  // Each case lacks one part of the source. A table or field name of blanks only counts as
  // missing, as does a store that was not set.
  for (const Case& c :
       {Case{"tblNextID", " ", true}, Case{"  ", "nID", true}, Case{"tblNextID", "nID", false}}) {
    CTwSysIDGenerator g;
    g.SetMechanism(idmechanism::kCounter);
    g.SourceDBField()->SetTable(c.table);
    g.SourceDBField()->SetField(c.field);
    if (c.store) g.SourceDBField()->SetDS(nowhere);
    EXPECT_EQ(g.GetNextID(), 0);
  }
  // Levels are single bits combined into a mask, so this looks for reports at 1, 32 or 128.
  EXPECT_TRUE(Sources(1 | 32 | 128).empty());
}

TEST_F(IdGeneratorTest, AFailingStepIsRetriedOnceThenReported) {
  CTwSysIDGenerator g = Counter("tblNoCounter", "nID");
  EXPECT_EQ(g.GetNextID(), 0);
  // The table does not exist, so both attempts fail and each leaves a report, numbered from
  // Retry:0. The caller, GetNewObjectID, then adds the third, and GetNextID returns 0 instead of
  // throwing.
  EXPECT_EQ(Sources(1 | 128),
            (std::vector<std::string>{"CTwSysIDGenerator.GetNextIDFromTable , Retry:0, @Line#30",
                                      "CTwSysIDGenerator.GetNextIDFromTable , Retry:1, @Line#30",
                                      "CTwSysIDGenerator.GetNewObjectID, @Line#30"}));
  const std::vector<Report> reports = ReportsAt(1 | 128);
  ASSERT_EQ(reports.size(), 3u);
  for (const Report& r : reports) {
    EXPECT_TRUE(r.error.has_value());
    EXPECT_EQ(r.eventType, kEventWarning);
  }
  EXPECT_EQ(reports[0].level, 128);
  EXPECT_EQ(reports[2].level, 1);
}

TEST_F(IdGeneratorTest, ValidIDsAndFixedRetrySettings) {
  CTwSysIDGenerator g;
  EXPECT_TRUE(g.IsValidID(Variant(5)));
  // Text is converted to a number before the test for being above 0, which is why "abc" raises a
  // type mismatch instead of giving false.
  EXPECT_TRUE(g.IsValidID(Variant("12")));
  EXPECT_FALSE(g.IsValidID(Variant(0)));
  EXPECT_FALSE(g.IsValidID(Variant(-3)));
  try {
    (void)g.IsValidID(Variant("abc"));
    ADD_FAILURE() << "a value that is no number raises";
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, errnum::TypeMismatch);
  }

  ITwRetry& retry = g;
  // The setters are accepted but change nothing. The single retry in GetNextID happens although
  // MaxRetries reads 0.
  retry.SetMaxRetries(5);
  retry.SetRetryInterval(100);
  retry.SetAddRandomDelay(true);
  EXPECT_EQ(retry.MaxRetries(), 0);
  EXPECT_EQ(retry.RetryInterval(), 0);
  EXPECT_FALSE(retry.AddRandomDelay());

  // Assigning a source shares the caller's record.
  auto source = std::make_shared<CTwDBFieldInfo>();
  g.SetSourceDBField(source);
  source->SetTable("tblNextID");
  EXPECT_EQ(g.SourceDBField()->Table(), "tblNextID");
  EXPECT_EQ(g.Mechanism(), 0);
  EXPECT_EQ(g.DefaultID(), 0);
  EXPECT_FALSE(g.TryDefaultFirst());
  EXPECT_FALSE(g.UseIdsStack());
}

// Runs the worker and returns its output's IDs; the exit code goes to *status.
std::vector<long> Collect(FILE* out) {
  // Keeps the order in which the worker printed the IDs. Reading stops at the end of the pipe or
  // at text that is no number.
  std::vector<long> ids;
  long id = 0;
  while (std::fscanf(out, "%ld", &id) == 1) ids.push_back(id);
  return ids;
}

TEST_F(IdGeneratorTest, TwoProcessesNeverReceiveTheSameID) {
  defs_->Close();  // the workers have the database to themselves
  constexpr int kPerProcess = 150;
  const std::string folder = server_.Folder().string();
  const std::string count = std::to_string(kPerProcess);
  struct Worker {
    pid_t pid = 0;
    FILE* out = nullptr;
  };
  Worker workers[2];
  // Both workers are started before either is read, so that they can compete for the counter.
  for (Worker& w : workers) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end becomes the worker's standard output, and the read end, which belongs to this
    // process, is closed in the worker.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char* argv[] = {TW_ID_WORKER, folder.c_str(), "Proj_Defs", count.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&w.pid, TW_ID_WORKER, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The pipe ends for the reader only when no process holds its write end, so keeping this copy
    // open would leave Collect waiting forever. Closing it before the next start also keeps the
    // second worker from inheriting it.
    close(fds[1]);
    w.out = fdopen(fds[0], "r");
  }
  std::vector<long> all;
  for (Worker& w : workers) {
    // The output is read to its end before waitpid, since a worker blocked on a full pipe would
    // never exit.
    const std::vector<long> ids = Collect(w.out);
    fclose(w.out);
    int status = 0;
    ASSERT_EQ(waitpid(w.pid, &status, 0), w.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a worker received no ID";
    EXPECT_EQ(ids.size(), static_cast<size_t>(kPerProcess));
    // The counter only moves forward, so one worker's IDs rise even when the other takes numbers
    // in between.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    all.insert(all.end(), ids.begin(), ids.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an ID was given twice";
  ASSERT_EQ(all.size(), static_cast<size_t>(2 * kPerProcess));
  // Together they took the IDs from 10000 on without a gap, and left the counter behind them.
  EXPECT_EQ(all.front(), test::kFirstCustomerID);
  // 300 different IDs from 10000 to 10299 leave no room for a gap, and the counter must then stand
  // at 10300.
  EXPECT_EQ(all.back(), test::kFirstCustomerID + 2 * kPerProcess - 1);
  EXPECT_EQ(Query("SELECT [nID] FROM [tblNextID] WHERE [tName]='tblDtsFields'"),
            (std::vector<std::string>{std::to_string(test::kFirstCustomerID + 2 * kPerProcess)}));
}

}  // namespace
}  // namespace tw
