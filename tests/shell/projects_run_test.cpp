// The projects migration run as the administrator runs it: "TwLUMToKelvra --run projects" as a process on
// a fresh sample installation, its result checked table by table, a second run, and the web-views
// migration after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/query_text.h"
#include "common/temp_folder.h"
#include "components/server/db_table_tool.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"
#include "platform/dbserver/embedded_server.h"
#include "program_runs.h"
#include "sample_installation.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;
using Outcome = test::ProcessOutcome;
constexpr auto Quote = test::ShellQuote;

constexpr const char* kPassword = "projects-run-admin";

// The exit code a run that reported no failure ends with: 0 when the reconciliation at its end verified
// every table, 3 when it found a difference (the migrations' own faults show there, not here).
int ExitCodeOfVerdict(const std::string& out) {
  if (out.find("the reconciliation found differences") != std::string::npos) return 3;
  EXPECT_NE(out.find("the reconciliation verified"), std::string::npos) << out;
  return 0;
}

// A migratable LUM project and the Kelvra project it goes to.
struct Target {
  std::string lumName;
  std::string kelvraName;
  Long records = 0;
};

class ProjectsRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sample::SampleOptions options;
    options.lumUsers = 40;
    options.kelvraUsers = 5;
    options.lumGroups = 3;
    options.maxMemberships = 2;
    options.historyPerUser = 1;
    options.projects = 2;
    options.recordsPerProject = 30;
    options.fieldsPerProject = 8;
    options.objectsPerProject = 3;
    options.seed = 11;
    options.adminPassword = kPassword;
    summary_ = sample::CreateSampleInstallation(folder_.Path(), options);
    server_ = std::make_shared<dbserver::EmbeddedServer>(summary_.serverFolder / "Databases");
    for (const sample::SampleProject& p : summary_.lumProjects) {
      if (!p.data || p.kelvraId == 0) continue;
      targets_.push_back({p.name, "", p.records});
    }
  }

  Outcome Run(const std::string& migration) {
    return test::RunCommand("env TW_PASSWORD=" + Quote(kPassword) + " " + Quote(TW_SHELL_EXECUTABLE) +
                                " --registry " + Quote(summary_.registryFile.string()) + " --run " +
                                migration,
                            folder_.Path());
  }

  ado::ConnectionPtr Connect(const std::string& database) {
    return ado::Connection::Create(server_->Connect(database));
  }
  Rows Query(const std::string& database, const std::string& sql) {
    return test::QueryRows(Connect(database), sql);
  }
  std::string One(const std::string& database, const std::string& sql) {
    const Rows rows = Query(database, sql);
    EXPECT_EQ(rows.size(), 1u) << database << ": " << sql;
    return rows.empty() ? std::string() : rows.front();
  }
  Long Number(const std::string& database, const std::string& sql) { return std::stol(One(database, sql)); }
  // The JSON run reports in the server's log folder.
  std::size_t JsonReports() const { return test::ReportFiles(summary_.serverFolder / "Logs").size(); }

  // The Kelvra project of each migratable LUM project, found by name as the migration finds it.
  void ResolveTargets() {
    for (Target& t : targets_) {
      t.kelvraName =
          One("Licenses_mdb", "SELECT [tName] FROM [tblProjects] WHERE [tName]=" + QuoteLiteral(t.lumName));
    }
  }

  // What a run leaves in one project, as counts of rows that must not grow on a second run.
  Rows Counts(const Target& t) {
    const std::string defs = t.kelvraName + "01_Def";
    const std::string data = t.kelvraName + "01_Dat";
    Rows out;
    for (const char* table :
         {"tblDtsFields", "tblTabs", "tblSystemCustomQueries", "tblSystemQueries", "tblSystemCustomReports",
          "tblRule", "tblRuleCondition", "tblPossibleValue", "tblNotification", "tblWho", "tblMail",
          "tblDtsFieldValueTables", "tblWorkingHours"}) {
      out.push_back(std::string(table) + " " +
                    One(defs, std::string("SELECT COUNT(*) FROM [") + table + "]"));
    }
    for (const char* table : {"tblDts", "tblRevisionHistory", "tblAttachments"}) {
      out.push_back(std::string(table) + " " +
                    One(data, std::string("SELECT COUNT(*) FROM [") + table + "]"));
    }
    return out;
  }

  void ExpectMigrated(const Target& t) {
    SCOPED_TRACE(t.lumName + " -> " + t.kelvraName);
    const std::string defs = t.kelvraName + "01_Def";
    const std::string data = t.kelvraName + "01_Dat";

    // New objects under new IDs of 10000 and above; an object Kelvra had by name keeps Kelvra's ID.
    EXPECT_GE(Number(defs, "SELECT [nID] FROM [tblSystemCustomQueries] WHERE [tName]='O''Brien''s Queue'"),
              10000);
    EXPECT_GE(Number(defs, "SELECT [nID] FROM [tblSystemCustomQueries] WHERE [tName]='Escalated; Urgent'"),
              10000);
    EXPECT_EQ(Number(defs, "SELECT COUNT(*) FROM [tblSystemCustomQueries] WHERE [tName]='All Issues'"), 1);
    EXPECT_GE(Number(defs, "SELECT [nID] FROM [tblDtsFields] WHERE [tName]='Customer''s Ref; Legacy'"),
              10000);
    // Tabs are numbered on from the table's highest ID; a tab without a sub-form name got its tab name.
    EXPECT_EQ(Number(defs, "SELECT COUNT(*) FROM [tblTabs] WHERE [tTabName]='O''Brien''s Tab; Extra'"), 1);
    EXPECT_EQ(
        Number(defs, "SELECT COUNT(*) FROM [tblTabs] WHERE [tSubFormName] IS NULL OR [tSubFormName]=''"), 0);

    // References rewritten: the query rows and the security rows of migrated objects name objects Kelvra has.
    EXPECT_EQ(Number(defs,
                     "SELECT COUNT(*) FROM [tblSystemQueries] WHERE [nID]>=10000 AND [nDtsFieldID]>0 AND "
                     "[nDtsFieldID] NOT IN (SELECT [nID] FROM [tblDtsFields])"),
              0);
    EXPECT_GT(Number(defs, "SELECT COUNT(*) FROM [tblSystemQueries] WHERE [nID]>=10000"), 0);
    EXPECT_EQ(Number(defs,
                     "SELECT COUNT(*) FROM [tblQuery_Security] WHERE [nObjID]>=10000 AND [nObjID] NOT IN "
                     "(SELECT [nID] FROM [tblSystemCustomQueries])"),
              0);

    // Recipients of migrated notifications: user IDs shifted (17 and 10000 stay), Kelvra's own row as it was.
    const std::string escalation =
        One(defs, "SELECT [nID] FROM [tblNotification] WHERE [tName]='Escalation Alert'");
    const std::string legacy = One(defs, "SELECT [nID] FROM [tblNotification] WHERE [tName]='Legacy Notice'");
    EXPECT_GE(std::stol(escalation), 10000);
    EXPECT_EQ(Query(defs, "SELECT [nSelectedID] FROM [tblWho] WHERE [nID]=" + escalation +
                              " ORDER BY [nSelectedID]"),
              (Rows{"17", "10018"}));
    EXPECT_EQ(
        Query(defs, "SELECT [nSelectedID] FROM [tblWho] WHERE [nID]=" + legacy + " ORDER BY [nSelectedID]"),
        (Rows{"10000", "19999"}));
    EXPECT_EQ(Number(defs, "SELECT COUNT(*) FROM [tblWho] WHERE [nID]=1 AND [nSelectedID]=2"), 1);

    // Workflow rules under their templates: every migrated rule that is not a template has a template as
    // its parent; Kelvra's own rules stay under Kelvra's template.
    EXPECT_GE(
        Number(defs, "SELECT [nID] FROM [tblRule] WHERE [tName]='O''Brien''s Escalation' AND [nParentID]=0"),
        10000);
    EXPECT_EQ(
        Number(defs,
               "SELECT COUNT(*) FROM [tblRule] r WHERE r.[nID]>=10000 AND r.[nParentID]<>0 AND NOT EXISTS "
               "(SELECT 1 FROM [tblRule] p WHERE p.[nID]=r.[nParentID] AND p.[nParentID]=0)"),
        0);
    EXPECT_GT(Number(defs,
                     "SELECT COUNT(*) FROM [tblRule] r JOIN [tblRule] p ON p.[nID]=r.[nParentID] WHERE "
                     "p.[tName]='O''Brien''s Escalation'"),
              0);
    EXPECT_EQ(Query(defs, "SELECT [nParentID] FROM [tblRule] WHERE [nID] IN (2,3) ORDER BY [nID]"),
              (Rows{"1", "1"}));

    // Choice lists registered with their tables: each registered table exists, the LUM-only list is there
    // once.
    EXPECT_EQ(Number(defs, "SELECT COUNT(*) FROM [tblDtsFieldValueTables] WHERE [tName]='tblChoiceRegion'"),
              1);
    DbTableTool tool;
    const ado::ConnectionPtr defsConnection = Connect(defs);
    for (const std::string& table : Query(defs, "SELECT [tName] FROM [tblDtsFieldValueTables]")) {
      EXPECT_TRUE(tool.TableExists(defsConnection, table)) << table;
    }
    EXPECT_EQ(Query(defs, "SELECT [tValue] FROM [tblChoiceRegion] ORDER BY [tValue]"),
              (Rows{"East", "North", "South", "West"}));

    // Record tables with their keys, user IDs shifted (17 and 10000 stay, 18 and 9999 are raised).
    EXPECT_EQ(Number(data, "SELECT COUNT(*) FROM [tblDts]"), t.records);
    const ado::ConnectionPtr dataConnection = Connect(data);
    for (const char* table : {"tblDts", "tblRevisionHistory", "tblAttachments"}) {
      const std::vector<TableIndex> indexes = tool.Indexes(dataConnection, table);
      ASSERT_FALSE(indexes.empty()) << table;
      EXPECT_EQ(indexes.front().kind, kIndexPrimaryKey) << table;
    }
    EXPECT_EQ(Query(data, "SELECT [nAssignedTo] FROM [tblDts] WHERE [nID]<=5 ORDER BY [nID]"),
              (Rows{"17", "10018", "19999", "10000", "<null>"}));
    EXPECT_EQ(
        Number(data, "SELECT COUNT(*) FROM [tblRevisionHistory] WHERE [nUserID]>17 AND [nUserID]<10000"), 0);
  }

  test::TempFolder folder_;
  sample::SampleSummary summary_;
  std::shared_ptr<dbserver::EmbeddedServer> server_;
  std::vector<Target> targets_;
};

// The content of every file below the folder whose path passes the filter, by its relative path.
std::map<std::string, std::string> FilesBelow(const fs::path& folder,
                                              const std::function<bool(const fs::path&)>& take) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || !take(entry.path())) continue;
    out[fs::relative(entry.path(), folder).string()] = test::ReadFile(entry.path());
  }
  return out;
}

TEST_F(ProjectsRunTest, RunProjectsMigratesEveryMigratableProjectAndASecondRunChangesNothing) {
  ASSERT_GE(targets_.size(), 5u);
  // The LUM database files and the templates' own files, to show that no run changes them.
  const auto lumFiles = [&] {
    return FilesBelow(summary_.serverFolder / "Databases",
                      [](const fs::path& p) { return p.filename().string().ends_with("_lum.db"); });
  };
  const auto templateFiles = [&] {
    return FilesBelow(summary_.serverFolder / "Import",
                      [](const fs::path& p) { return p.parent_path().filename() == "Originals"; });
  };
  const auto lumBefore = lumFiles();
  const auto templatesBefore = templateFiles();
  ASSERT_FALSE(lumBefore.empty());
  ASSERT_FALSE(templatesBefore.empty());
  // Before the users migration the projects migration does not start.
  const Outcome tooEarly = Run("projects");
  EXPECT_EQ(tooEarly.exitCode, 3) << tooEarly.out << tooEarly.err;
  EXPECT_NE(tooEarly.out.find("the users migration has not run on this installation yet"), std::string::npos)
      << tooEarly.out;
  EXPECT_EQ(Number("Licenses_mdb", "SELECT COUNT(*) FROM [tblProjects]"), 4);
  const Outcome users = Run("users");
  ASSERT_EQ(users.exitCode, 0) << users.out << users.err;
  // Without LUM's licenses database the projects migration cannot start: said, exit 3, a report.
  {
    const fs::path licenses = summary_.serverFolder / "Databases" / "Licenses_mdb_lum.db";
    fs::rename(licenses, licenses.string() + ".aside");
    const std::size_t reports = JsonReports();
    const Outcome noLicenses = Run("projects");
    fs::rename(licenses.string() + ".aside", licenses);
    EXPECT_EQ(noLicenses.exitCode, 3) << noLicenses.out << noLicenses.err;
    EXPECT_NE(noLicenses.out.find("could not start"), std::string::npos) << noLicenses.out;
    EXPECT_NE(noLicenses.out.find("Unable to open the Licenses_mdb_lum database"), std::string::npos)
        << noLicenses.out;
    EXPECT_EQ(JsonReports(), reports + 1);
    EXPECT_EQ(Number("Licenses_mdb", "SELECT COUNT(*) FROM [tblProjects]"), 4);
  }
  // Nor do the web views before their projects' definitions: every view refused, said, and written down.
  const std::size_t reportsBefore = JsonReports();
  const Outcome viewsTooEarly = Run("webviews");
  EXPECT_EQ(viewsTooEarly.exitCode, 3) << viewsTooEarly.out << viewsTooEarly.err;
  EXPECT_NE(viewsTooEarly.out.find("are not migrated yet (run the projects migration first)"),
            std::string::npos)
      << viewsTooEarly.out;
  EXPECT_EQ(One("OstrelWeb_mdb", "SELECT COUNT(*) FROM [tblWebViews] WHERE [nViewID]>4"), "0");
  EXPECT_EQ(JsonReports(), reportsBefore + 1);

  const Outcome first = Run("projects");
  ASSERT_EQ(first.exitCode, ExitCodeOfVerdict(first.out)) << first.out << first.err;
  EXPECT_NE(first.out.find("The Projects migration has finished: 0 failures reported."), std::string::npos)
      << first.out;
  ResolveTargets();
  std::vector<Rows> counts;
  for (const Target& t : targets_) {
    ExpectMigrated(t);
    counts.push_back(Counts(t));
  }
  // The migrated users name their authentications' new IDs (1 kept); Kelvra's own users as they were.
  EXPECT_EQ(Number("Users_mdb",
                   "SELECT COUNT(*) FROM [tblUser] WHERE [Previous_ID] IS NOT NULL AND [nID]>=10000 AND "
                   "[nAuthentication]>1 AND [nAuthentication]<10000"),
            0);
  EXPECT_GT(Number("Users_mdb",
                   "SELECT COUNT(*) FROM [tblUser] WHERE [Previous_ID] IS NOT NULL AND "
                   "[nAuthentication]>10000"),
            0);
  // Kelvra's own records of Support are kept aside.
  EXPECT_EQ(One("Support01_Dat", "SELECT COUNT(*) FROM [tblDts_KelvraOrig]"), "25");
  // Each project turn put its template's own files back (the export writes no table definitions) and
  // kept its export in a backup folder of its own.
  std::size_t backups = 0;
  for (const char* templateFolder : {"#Template#2", "#Template#3"}) {
    const fs::path folder = summary_.serverFolder / "Import" / templateFolder;
    EXPECT_TRUE(fs::exists(folder / "Originals" / "tblRule.xsd")) << templateFolder;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind("Backup_from_LUMMigration", 0) == 0) ++backups;
      EXPECT_NE(entry.path().filename().string().rfind("Backup_for_LUMMigration", 0), 0u) << entry.path();
    }
  }
  EXPECT_EQ(backups, targets_.size());
  for (const std::string& secret : summary_.secrets) {
    EXPECT_EQ(first.out.find(secret), std::string::npos);
  }

  // A second run: no failure, not a row more anywhere, and no flood of lines.
  const Outcome second = Run("projects");
  ASSERT_EQ(second.exitCode, ExitCodeOfVerdict(second.out)) << second.out << second.err;
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    SCOPED_TRACE(targets_[i].kelvraName);
    EXPECT_EQ(Counts(targets_[i]), counts[i]);
    ExpectMigrated(targets_[i]);
  }
  EXPECT_LT(second.out.size(), first.out.size() * 3 / 2) << second.out;

  // The web views after the projects migration.
  const Outcome views = Run("webviews");
  ASSERT_EQ(views.exitCode, ExitCodeOfVerdict(views.out)) << views.out << views.err;
  EXPECT_NE(views.out.find("The OstrelWeb migration has finished: 0 failures reported."), std::string::npos)
      << views.out;
  EXPECT_GT(std::stol(One("OstrelWeb_mdb", "SELECT COUNT(*) FROM [tblWebViews] WHERE [nViewID]>4")), 0);
  // Every field, query, sort, layout and report of a migrated view names an object of its project's
  // Kelvra definitions.
  struct Reference {
    const char* viewTable;
    const char* column;
    const char* objectTable;
  };
  const Reference references[] = {{"tblView", "nFieldID", "tblDtsFields"},
                                  {"tblQuery", "nQueryID", "tblSystemCustomQueries"},
                                  {"tblSort", "nSortID", "tblSystemCustomSorts"},
                                  {"tblLayout", "nLayoutID", "tblSystemCustomLayouts"},
                                  {"tblReport", "nReportID", "tblSystemCustomReports"}};
  std::size_t checked = 0;
  for (const std::string& row : Query("OstrelWeb_mdb",
                                      "SELECT [nViewID], [nProjectID] FROM [tblWebViews] WHERE "
                                      "[nViewID]>4")) {
    const std::string viewId = row.substr(0, row.find('|'));
    const std::string project =
        One("Licenses_mdb", "SELECT [tName] FROM [tblProjects] WHERE [nID]=" + row.substr(row.find('|') + 1));
    for (const Reference& r : references) {
      for (const std::string& id : Query("OstrelWeb_mdb", std::string("SELECT [") + r.column + "] FROM [" +
                                                              r.viewTable + "] WHERE [nViewID]=" + viewId)) {
        EXPECT_EQ(Number(project + "01_Def",
                         std::string("SELECT COUNT(*) FROM [") + r.objectTable + "] WHERE [nID]=" + id),
                  1)
            << "view " << viewId << " " << r.column << " " << id;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0u);

  // LUM's files and the templates' own files are as they were before the first run.
  EXPECT_TRUE(lumFiles() == lumBefore);
  EXPECT_TRUE(templateFiles() == templatesBefore);
}

}  // namespace
}  // namespace tw
