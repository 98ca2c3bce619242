// The rehearsal ("--rehearse DIR") on a small sample installation: the migrations run on a copy with
// their reconciliation, the copy holds the migrated result, the real installation is byte for byte as it
// was (also with a database a "live server" holds open with rows only in its write-ahead log), links
// are never followed out of the installation, and the proof fails when something does write into the
// real installation.
#include "shell/rehearsal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "components/server/server_session.h"
#include "platform/dbserver/sqlite_functions.h"
#include "program_runs.h"
#include "sample_installation.h"
#include "shell/components_adapter.h"
#include "shell/program.h"
#include "shell_test_support.h"
#include "support/run_lock.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::ScriptedConsole;

constexpr const char* kPassword = "rehearsal-admin";

// The first column of the first row of a query on a database file.
std::string Scalar(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  dbserver::RegisterServerFunctions(db);
  sqlite3_stmt* st = nullptr;
  std::string value = "(no row)";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st, 0);
    value = text ? reinterpret_cast<const char*>(text) : "NULL";
  } else if (!st) {
    value = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return value;
}

class RehearsalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_ = sample::CreateSampleInstallation(folder_.Path() / "real", test::SmallSampleOptions(kPassword));
    rehearsal_ = folder_.Path() / "rehearsal";
  }
  void TearDown() override { test::ForgetProgramState(); }

  int Run(const std::vector<std::string>& args, ScriptedConsole& t,
          basMain::MigrationTable migrations = BuiltMigrations()) {
    test::ForgetProgramState();
    const int code = test::RunProgramOn(sample_.registryFile, args,
                                        test::AdministratorIo(t.console, kPassword, std::move(migrations)));
    if (basMain::gSession) basMain::gSession->Close();
    return code;
  }

  test::TempFolder folder_;
  sample::SampleSummary sample_;
  fs::path rehearsal_;
};

TEST_F(RehearsalTest, MigratesACopyAndLeavesTheRealInstallationAsItWas) {
  const fs::path server = sample_.serverFolder;
  // A link to something outside the installation, and one to a folder inside it.
  test::WriteFile(folder_.Path() / "outside" / "secret.txt", "not the installation's");
  fs::create_directory_symlink(folder_.Path() / "outside", server / "Import" / "outside-link");
  fs::create_directory_symlink("../Logs", server / "OstrelWeb" / "logs-link");
  // A "live server": a LUM group committed into the write-ahead log only, its connection kept open.
  sqlite3* live = nullptr;
  ASSERT_EQ(sqlite3_open_v2((server / "Databases" / "Users_mdb_lum.db").c_str(), &live, SQLITE_OPEN_READWRITE,
                            nullptr),
            SQLITE_OK);
  dbserver::RegisterServerFunctions(live);
  ASSERT_EQ(
      sqlite3_exec(live,
                   "PRAGMA wal_autocheckpoint=0; INSERT INTO tblGroup (nID, tName) VALUES (9001, 'Rehearsal "
                   "Night Shift')",
                   nullptr, nullptr, nullptr),
      SQLITE_OK)
      << sqlite3_errmsg(live);
  ASSERT_TRUE(fs::exists(server / "Databases" / "Users_mdb_lum.db-wal"));
  const auto before = test::FolderContents(folder_.Path() / "real");

  ScriptedConsole t;
  ASSERT_EQ(Run({"--rehearse", rehearsal_.string(), "--run", "users"}, t), kExitDone) << t.Out() << t.Err();

  // The run on the copy, as a real run shows it, with its reconciliation.
  EXPECT_NE(t.Out().find("The Users migration has finished: 0 failures reported."), std::string::npos)
      << t.Out();
  EXPECT_NE(t.Out().find("The Users migration: the reconciliation verified 5 tables: equal."),
            std::string::npos)
      << t.Out();
  EXPECT_NE(t.Out().find("The real installation is unchanged"), std::string::npos) << t.Out();
  EXPECT_NE(t.Out().find("Not copied: " + (server / "Import" / "outside-link").string() +
                         ": it is a symbolic link to " + (folder_.Path() / "outside").string() +
                         ", outside the installation"),
            std::string::npos)
      << t.Out();

  // The real installation byte for byte as it was: no log line, report, baseline or lock of the run, and
  // the write-ahead log of the "live" database as that connection left it.
  EXPECT_EQ(test::ContentDifferences(before, test::FolderContents(folder_.Path() / "real")),
            std::vector<std::string>{});
  sqlite3_close(live);
  EXPECT_TRUE(fs::exists(rehearsal_ / rehearsal::kBeforeList));
  EXPECT_TRUE(fs::exists(rehearsal_ / rehearsal::kAfterList));

  // The copy holds the migrated result: the group from the write-ahead log arrived, the users have
  // their LUM IDs; the run's log and report are the copy's.
  const fs::path copy = rehearsal_ / sample::kServerFolderName;
  EXPECT_EQ(Scalar(copy / "Databases" / "Users_mdb.db",
                   "SELECT nID FROM tblGroup WHERE tName='Rehearsal Night Shift'"),
            "19001");
  EXPECT_NE(Scalar(copy / "Databases" / "Users_mdb.db",
                   "SELECT COUNT(*) FROM tblUser WHERE Previous_ID IS NOT NULL"),
            "0");
  EXPECT_EQ(Scalar(server / "Databases" / "Users_mdb.db", "SELECT COUNT(*) FROM tblGroup WHERE nID=19001"),
            "0");
  EXPECT_NE(test::ReadFile(copy / "Logs" / "OstrelServer.log").find("Run "), std::string::npos);
  EXPECT_NE(
      test::ReadFile(rehearsal_ / rehearsal::kRegistryCopy).find("\"OstrelPath\"=\"" + copy.string() + "\""),
      std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "Import" / "outside-link")));
  EXPECT_EQ(fs::read_symlink(copy / "OstrelWeb" / "logs-link"), copy / "Logs");

  // DIR must be empty, and outside the installation.
  ScriptedConsole again;
  EXPECT_EQ(Run({"--rehearse", rehearsal_.string(), "--run", "users"}, again), kExitUsage);
  EXPECT_NE(again.Err().find("is not empty"), std::string::npos) << again.Err();
  ScriptedConsole inside;
  EXPECT_EQ(Run({"--rehearse", (server / "Logs" / "rehearsal").string()}, inside), kExitUsage);
  EXPECT_NE(inside.Err().find("lie one in the other"), std::string::npos) << inside.Err();
  EXPECT_FALSE(fs::exists(server / "Logs" / "rehearsal"));

  // Nor is an installation copied while a run is at work in it.
  std::string why;
  std::optional<run::RunLock> lock = run::RunLock::TryAcquire(server.string(), why);
  ASSERT_TRUE(lock) << why;
  ScriptedConsole busy;
  EXPECT_EQ(Run({"--rehearse", (folder_.Path() / "second").string()}, busy), kExitFailures);
  EXPECT_NE(busy.Err().find("another run is using the installation (process "), std::string::npos)
      << busy.Err();
  EXPECT_FALSE(fs::exists(folder_.Path() / "second"));
}

// A database folder outside the server folder is copied beside it and the copy's configuration names
// the copy; a program that writes into the real installation meanwhile makes the proof fail.
TEST_F(RehearsalTest, TheProofFailsWhenTheRealInstallationIsWritten) {
  const fs::path server = sample_.serverFolder;
  const fs::path databases = folder_.Path() / "real" / "databases-elsewhere";
  fs::rename(server / "Databases", databases);
  const fs::path config = server / "OstrelServer.json";
  nlohmann::json settings = nlohmann::json::parse(test::ReadFile(config));
  settings["databaseServer"]["folder"] = databases.string();
  test::WriteFile(config, settings.dump(2));

  std::string usedFolder;
  basMain::MigrationTable migrations;
  migrations.users = [&](DbTableTool&, frmStatus&) {
    usedFolder = basMain::gSession->Config().databaseFolder.string();
    test::WriteFile(server / "Logs" / "written-by-another.txt", "x");
  };
  ScriptedConsole t;
  EXPECT_EQ(Run({"--rehearse", rehearsal_.string(), "--run", "users"}, t, migrations), kExitFailures)
      << t.Out() << t.Err();
  EXPECT_EQ(usedFolder, (rehearsal_ / "Databases").string());
  EXPECT_TRUE(fs::exists(rehearsal_ / "Databases" / "Users_mdb.db"));
  EXPECT_NE(t.Err().find("The real installation changed while the rehearsal ran (1 difference"),
            std::string::npos)
      << t.Err();
  EXPECT_NE(t.Err().find("  added: " + (server / "Logs" / "written-by-another.txt").string()),
            std::string::npos)
      << t.Err();
}

}  // namespace
}  // namespace tw
