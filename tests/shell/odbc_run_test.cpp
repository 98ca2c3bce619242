// The migrations through the ODBC backend as the administrator runs them: "TwLUMToKelvra --run users
// --run projects --run webviews" on a sample installation whose configuration names an ODBC server
// (the SQLite ODBC driver over the installation's database files), compared table by table with the
// same run on the embedded server; and the failures of a logon to the database server (driver
// missing, server unreachable, password file others may read) with their messages and exit code.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "common/child_process.h"
#include "common/temp_folder.h"
#include "components/server/server_config.h"
#include "platform/dbserver/sqlite_functions.h"
#include "sample_installation.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Outcome = test::ProcessOutcome;
constexpr auto Quote = test::ShellQuote;

constexpr const char* kPassword = "odbc-run-admin";
// The database login's password of the ODBC run: it must appear in no log, report or output.
constexpr const char* kDatabasePassword = "Db-Secret-7c1e;{x}";

// database -> table -> digest of its rows (in rowid order) and their count.
using Digests = std::map<std::string, std::map<std::string, std::string>>;

std::string Today(int daysBack) {
  const std::time_t t = std::time(nullptr) - daysBack * 86400;
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// Every table of every database file of the folder, read directly from the files. A date of today
// (or yesterday, for a run that passes midnight) is the time of the run, which differs between runs.
Digests DigestDatabases(const fs::path& folder) {
  Digests digests;
  const std::string today = Today(0), yesterday = Today(1);
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".db") continue;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    dbserver::RegisterServerFunctions(db);
    std::vector<std::string> tables;
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &list,
                       nullptr);
    while (sqlite3_step(list) == SQLITE_ROW)
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    auto& byTable = digests[entry.path().stem().string()];
    // The indexes too: the table tool reads and makes them through the server's index list.
    std::string indexes;
    sqlite3_prepare_v2(db, "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name",
                       -1, &list, nullptr);
    while (sqlite3_step(list) == SQLITE_ROW)
      for (int i = 0; i < 3; ++i) {
        const unsigned char* text = sqlite3_column_text(list, i);
        indexes += (text ? reinterpret_cast<const char*>(text) : "NULL") + std::string("|");
      }
    sqlite3_finalize(list);
    byTable["(indexes)"] = indexes;
    for (const std::string& table : tables) {
      sqlite3_stmt* rows = nullptr;
      const std::string sql = "SELECT * FROM \"" + table + "\" ORDER BY _rowid_";
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &rows, nullptr) != SQLITE_OK) {
        byTable[table] = std::string("cannot read: ") + sqlite3_errmsg(db);
        continue;
      }
      std::uint64_t hash = 1469598103934665603ull;
      auto mix = [&](std::string_view bytes) {
        for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
        hash = (hash ^ 0xFF) * 1099511628211ull;
      };
      long count = 0;
      while (sqlite3_step(rows) == SQLITE_ROW) {
        ++count;
        for (int i = 0; i < sqlite3_column_count(rows); ++i) {
          const int type = sqlite3_column_type(rows, i);
          std::string value(reinterpret_cast<const char*>(sqlite3_column_blob(rows, i)),
                            static_cast<std::size_t>(sqlite3_column_bytes(rows, i)));
          if (type == SQLITE_TEXT && (value.rfind(today, 0) == 0 || value.rfind(yesterday, 0) == 0))
            value = "<now>";
          mix(std::to_string(type));
          mix(value);
        }
      }
      sqlite3_finalize(rows);
      byTable[table] = std::to_string(count) + " rows, digest " + std::to_string(hash);
    }
    sqlite3_close_v2(db);
  }
  return digests;
}

class OdbcRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sample::SampleOptions options;
    options.lumUsers = 30;
    options.kelvraUsers = 4;
    options.lumGroups = 3;
    options.maxMemberships = 2;
    options.historyPerUser = 1;
    options.projects = 1;
    options.recordsPerProject = 20;
    options.fieldsPerProject = 6;
    options.objectsPerProject = 2;
    options.seed = 5;
    options.adminPassword = kPassword;
    embedded_ = sample::CreateSampleInstallation(folder_.Path() / "embedded", options);
  }

  // A copy of the embedded installation whose configuration names the ODBC server over the same files.
  sample::SampleSummary OdbcCopy(const std::string& name,
                                 const std::function<void(ServerConfig&)>& change = {}) {
    const fs::path root = folder_.Path() / name;
    fs::copy(folder_.Path() / "embedded", root, fs::copy_options::recursive);
    sample::SampleSummary copy = embedded_;
    copy.serverFolder = root / sample::kServerFolderName;
    copy.registryFile = root / sample::kRegistryFileName;
    std::string registry = test::ReadFile(copy.registryFile);
    const std::string from = embedded_.serverFolder.string();
    for (std::size_t at; (at = registry.find(from)) != std::string::npos;)
      registry.replace(at, from.size(), copy.serverFolder.string());
    std::ofstream(copy.registryFile, std::ios::trunc) << registry;

    ServerConfig config = ServerConfig::Load(copy.serverFolder);
    config.serverKind = "odbc";
    config.dialect = "sqlite-files";
    config.databaseFolder = copy.serverFolder / "Databases";
    config.connectionString =
        std::string("Driver=SQLite3;StepAPI=1;Timeout=30000;LoadExt=") + TW_SQLITE_EXTENSION;
    config.passwordFile = root / "database-password";
    std::ofstream(config.passwordFile) << kDatabasePassword << "\n";
    fs::permissions(config.passwordFile, fs::perms::owner_read | fs::perms::owner_write);
    if (change) change(config);
    config.Save(copy.serverFolder);
    return copy;
  }

  Outcome Run(const sample::SampleSummary& installation, const std::string& runs) {
    return test::RunCommand("env TW_PASSWORD=" + Quote(kPassword) + " " + Quote(TW_SHELL_EXECUTABLE) +
                                " --registry " + Quote(installation.registryFile.string()) + " " + runs,
                            folder_.Path());
  }

  // Every file the run wrote into the server's log folder, and what it printed.
  std::string EverythingTheRunSaid(const sample::SampleSummary& installation, const Outcome& outcome) {
    std::string all = outcome.out + outcome.err;
    const fs::path logs = installation.serverFolder / "Logs";
    if (fs::exists(logs))
      for (const auto& entry : fs::recursive_directory_iterator(logs))
        if (entry.is_regular_file()) all += test::ReadFile(entry.path());
    return all;
  }

  test::TempFolder folder_;
  sample::SampleSummary embedded_;
};

TEST_F(OdbcRunTest, TheThreeMigrationsThroughOdbcLeaveWhatTheEmbeddedRunLeaves) {
  const sample::SampleSummary odbc = OdbcCopy("odbc");
  const std::string runs = "--run users --run projects --run webviews";
  const Digests before = DigestDatabases(odbc.serverFolder / "Databases");
  const Outcome viaEmbedded = Run(embedded_, runs);
  ASSERT_EQ(viaEmbedded.exitCode, 0) << viaEmbedded.out << viaEmbedded.err;
  const Outcome viaOdbc = Run(odbc, runs);
  ASSERT_EQ(viaOdbc.exitCode, 0) << viaOdbc.out << viaOdbc.err;
  for (const char* migration : {"Users", "Projects", "OstrelWeb"})
    EXPECT_NE(
        viaOdbc.out.find(std::string("The ") + migration + " migration has finished: 0 failures reported."),
        std::string::npos)
        << migration << "\n"
        << viaOdbc.out;

  const Digests expected = DigestDatabases(embedded_.serverFolder / "Databases");
  const Digests got = DigestDatabases(odbc.serverFolder / "Databases");
  ASSERT_FALSE(expected.empty());
  for (const auto& [database, tables] : expected) {
    auto other = got.find(database);
    ASSERT_NE(other, got.end()) << "database " << database << " is missing after the ODBC run";
    for (const auto& [table, digest] : tables) {
      auto it = other->second.find(table);
      if (it == other->second.end()) {
        ADD_FAILURE() << database << "." << table << " is missing after the ODBC run";
      } else {
        EXPECT_EQ(it->second, digest) << database << "." << table;
      }
    }
    EXPECT_EQ(other->second.size(), tables.size()) << "tables of " << database;
  }
  EXPECT_EQ(got.size(), expected.size());
  // The runs changed the databases (the comparison is not one of two untouched copies).
  EXPECT_NE(before.at("Users_mdb").at("tblUser"), got.at("Users_mdb").at("tblUser"));
  EXPECT_GT(got.size(), before.size());
  // The reconciliation at the end of each run, through the ODBC driver too, found every row in place.
  for (const char* migration : {"Users", "Projects", "OstrelWeb"})
    EXPECT_NE(viaOdbc.out.find(std::string("The ") + migration + " migration: the reconciliation verified "),
              std::string::npos)
        << migration << "\n"
        << viaOdbc.out;

  // The database password reached the driver only: no log, report or output holds it.
  const std::string said = EverythingTheRunSaid(odbc, viaOdbc);
  EXPECT_EQ(said.find(kDatabasePassword), std::string::npos);
  EXPECT_EQ(said.find("Db-Secret"), std::string::npos);
}

TEST_F(OdbcRunTest, ALogonTheDatabaseServerRefusesSaysWhyAndEndsWithExitCode1) {
  struct Case {
    const char* name;
    std::function<void(ServerConfig&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"missing-driver",
       [](ServerConfig& c) { c.connectionString = "Driver={TW No Such Driver};Server=127.0.0.1"; },
       "is not installed or cannot be loaded"},
      {"unreachable",
       [](ServerConfig& c) {
         // FreeTDS to a port of this machine where no server listens.
         c.dialect = "sqlserver";
         c.databaseFolder.clear();
         c.connectionString = "Driver=FreeTDS;Server=127.0.0.1;Port=9;TDS_Version=7.4;UID=kelvra";
         c.loginTimeoutSeconds = 5;
       },
       "The database server cannot be reached"},
      {"shared-password-file",
       [](ServerConfig& c) { fs::permissions(c.passwordFile, fs::perms::group_read, fs::perm_options::add); },
       "make it readable by its owner only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sample::SampleSummary installation = OdbcCopy(c.name, c.change);
    const Outcome outcome = Run(installation, "--run users");
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
    EXPECT_NE((outcome.out + outcome.err).find(c.message), std::string::npos) << outcome.out << outcome.err;
    EXPECT_EQ(EverythingTheRunSaid(installation, outcome).find("Db-Secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace tw
