// The web-views migration against real embedded installations in temporary folders.
#include "migration/webviews_migration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/memory_sinks.h"
#include "components/helpers/error_reporter.h"
#include "components/helpers/operator_notice.h"
#include "components/server/db_table_tool.h"
#include "components/server/server_log.h"
#include "components/server/server_session.h"
#include "migration/webviews_fixture.h"
#include "support/run_report.h"

namespace tw {
namespace {

using test::Exec;
using test::QueryRows;
using test::Rows;
using test::ViewQueries;
using test::WebViewsFixture;
namespace mig = basLUMToKelvra;
namespace expected = test::expected;

constexpr Long kAllIds = 2147483647;

// One installation with the fixture's content, and runs of the migration on it as the menu makes them.
class Scenario {
 public:
  Scenario() : fixture_(inst_) { fixture_.Build(); }

  test::TestInstallation& Inst() { return inst_; }
  ado::ConnectionPtr Kelvra() { return fixture_.Kelvra(); }
  ado::ConnectionPtr Lum() { return fixture_.Lum(); }
  ado::ConnectionPtr Work() { return fixture_.Work(); }

  // One run against a new session whose server log keeps every level, with its own run report;
  // onStatus sees every status message.
  void Run(std::function<void(std::string_view)> onStatus = {}) {
    auto session = inst_.Connect();
    session->LogSink()->SetMask(-1);
    DbTableTool tool;
    struct Status : test::MemoryStatus {
      std::function<void(std::string_view)> hook;
      void SetStatusMsg(std::string_view message) override {
        test::MemoryStatus::SetStatusMsg(message);
        if (hook) hook(message);
      }
    } status;
    status.hook = std::move(onStatus);
    report_ = std::make_unique<run::RunReport>("OstrelWeb", std::filesystem::path());
    run::ScopedCurrentReport current(*report_);
    const Long failuresBefore = ErrorReporter::Instance().FailureCount();
    const size_t reportsBefore = sink_->Reports().size();
    mig::MigrateWebViews(tool, status, *session);
    failures_ = ErrorReporter::Instance().FailureCount() - failuresBefore;
    const auto all = sink_->Reports();
    reports_.assign(all.begin() + static_cast<std::ptrdiff_t>(reportsBefore), all.end());
    statusTexts_ = status.Messages();
    session->Close();
  }

  Long Failures() const { return failures_; }
  const run::RunReport& RunReport() const { return *report_; }
  // The rows the run report counts as copied into each Kelvra table ("tblView 7").
  Rows CopiedRows() const {
    Rows out;
    for (const auto& t : report_->Tables()) {
      out.push_back(t->table + " " + std::to_string(t->counts.copied) + (t->done ? "" : " (not done)"));
    }
    return out;
  }
  const std::vector<std::string>& StatusTexts() const { return statusTexts_; }
  // Sources of the last run's failure reports.
  Rows FailureSources() const { return test::FailureSourcesAt(reports_, 1); }
  std::string FailureTexts() const { return test::FailureTexts(reports_); }
  // The warnings without an error object of the last run at the level.
  Rows WarningsAt(Long level) const {
    Rows out;
    for (const Report& r : reports_) {
      if (!r.error && r.eventType == kEventWarning && r.level == level) out.push_back(r.source);
    }
    return out;
  }
  // The information lines of the last run at the level.
  Rows InfoLines(Long level) const {
    Rows out;
    for (const Report& r : reports_) {
      if (!r.error && r.eventType == kEventInformation && r.level == level) out.push_back(r.source);
    }
    return out;
  }
  // Every text of every report of the last run and of the server log.
  std::string EverythingLogged() const {
    std::string out;
    for (const Report& r : reports_) {
      out += r.source + "\n";
      if (r.error) out += r.error->source + "\n" + r.error->description + "\n";
    }
    std::ifstream log(inst_.ServerPath() / "Logs" / kServerLogFileName);
    out.append(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    return out;
  }

 private:
  test::ScopedMemorySink sink_{-1};
  test::ScopedMemoryNotice notices_;
  test::TestInstallation inst_;
  WebViewsFixture fixture_;
  std::unique_ptr<run::RunReport> report_;
  std::vector<Report> reports_;
  std::vector<std::string> statusTexts_;
  Long failures_ = 0;
};

// Every row of the nine LUM tables, to show that the migration never changes them.
Rows LumTables(const ado::ConnectionPtr& lum) {
  Rows out;
  for (std::string_view table : mig::kWebViewTables) {
    for (const std::string& row : QueryRows(lum, "SELECT * FROM [" + std::string(table) + "]")) {
      out.push_back(std::string(table) + " " + row);
    }
  }
  return out;
}

Rows Without(const Rows& rows, const std::vector<Long>& views) {
  Rows out;
  for (const std::string& row : rows) {
    const Long id = std::stol(row.substr(0, row.find('|')));
    if (std::find(views.begin(), views.end(), id) == views.end()) out.push_back(row);
  }
  return out;
}

// Every Kelvra view above 2 and its rows as expected, without the views of the lost IDs.
void ExpectMigratedWithout(const ado::ConnectionPtr& kelvra, const std::vector<Long>& lost) {
  const ViewQueries q{"", 3, kAllIds};
  EXPECT_EQ(QueryRows(kelvra, q.Views()), Without(expected::kViews, lost));
  EXPECT_EQ(QueryRows(kelvra, q.View()), Without(expected::kView, lost));
  EXPECT_EQ(QueryRows(kelvra, q.FieldAttribute()), Without(expected::kFieldAttribute, lost));
  EXPECT_EQ(QueryRows(kelvra, q.Query()), Without(expected::kQuery, lost));
  EXPECT_EQ(QueryRows(kelvra, q.Sort()), Without(expected::kSort, lost));
  EXPECT_EQ(QueryRows(kelvra, q.Layout()), Without(expected::kLayout, lost));
  EXPECT_EQ(QueryRows(kelvra, q.Report()), Without(expected::kReport, lost));
  EXPECT_EQ(QueryRows(kelvra, q.GroupAccess()), Without(expected::kGroupAccess, lost));
  EXPECT_EQ(QueryRows(kelvra, q.Attribute()), Without(expected::kAttribute, lost));
}

TEST(WebViewsMigrationTest, EveryViewArrivesWithItsOwnRowsAndItsReferencesTranslated) {
  Scenario s;
  const Rows lumBefore = LumTables(s.Lum());

  s.Run();

  EXPECT_EQ(s.Failures(), 0) << s.FailureTexts();
  // New IDs from 500 in list order, the spare ID after each project (503, 506), Legacy passed over and
  // Empty taking none; every reference translated with its own project's pairs, once.
  auto kelvra = s.Kelvra();
  WebViewsFixture::ExpectMigrated(kelvra, ViewQueries{"", 2, kAllIds});
  EXPECT_EQ(QueryRows(kelvra, "SELECT [nViewID] FROM [tblNextViewId]"), (Rows{"506"}));

  // The web-server settings of view 1, tLastFileLocation included, on every migrated view.
  const auto& v1 = test::kKelvraView1;
  EXPECT_EQ(
      QueryRows(kelvra,
                "SELECT DISTINCT [tFileLocation],[tAlias],[tLastFileLocation],[tWebServer],[tVdPath],[tURL],"
                "[tAnonUser],[tAnonPwd] FROM [tblWebViews] WHERE [nViewID]<>1"),
      (Rows{v1.fileLocation + "|" + v1.alias + "|" + v1.fileLocation + "|" + v1.webServer + "|" + v1.vdPath +
            "|" + v1.url + "|" + v1.anonUser + "|" + v1.anonPwd}));

  // The working tables (in the working database, never in LUM's) hold the same end state; the rows of
  // the view not migrated are as in LUM, and LUM's tables are as they were.
  auto work = s.Work();
  WebViewsFixture::ExpectMigrated(work, ViewQueries{"_LUMMigration", 10, kAllIds});
  EXPECT_EQ(
      QueryRows(work,
                "SELECT [nViewID],[nProjectID],[tViewName],[tFileLocation] FROM [tblWebViews_LUMMigration] "
                "WHERE [nViewID]<10"),
      (Rows{"9|4|Archive|" + test::kLumSettings.fileLocation}));
  EXPECT_EQ(
      QueryRows(work, "SELECT [nViewID],[nFieldID],[nOrder] FROM [tblView_LUMMigration] WHERE [nViewID]<10"),
      (Rows{"9|35|1"}));
  auto lum = s.Lum();
  EXPECT_EQ(LumTables(lum), lumBefore);
  EXPECT_EQ(QueryRows(lum, "SELECT COUNT(*) FROM [sqlite_master] WHERE [name] LIKE '%LUMMigration%'"),
            (Rows{"0"}));

  EXPECT_EQ(s.StatusTexts(), (Rows{"Migrating Web Views...", "Migrating Web Views... (Support)",
                                   "Migrating Web Views... (Support)", "Migrating Web Views... (Support)",
                                   "Migrating Web Views... (Sales)", "Migrating Web Views... (Sales)"}));
  EXPECT_EQ(s.InfoLines(1),
            (Rows{"Migrating Web Views", "Migrating Web Views... (Support): 3 of 3 views migrated",
                  "Migrating Web Views... (Sales): 2 of 2 views migrated",
                  "Migrating Web Views: 5 views of 2 projects migrated"}));
  const Rows details = s.InfoLines(32);
  EXPECT_NE(
      std::find(
          details.begin(), details.end(),
          "Migrating Web Views: the LUM project Legacy has no Kelvra project of that name; its web views "
          "are not migrated"),
      details.end());
  EXPECT_NE(std::find(details.begin(), details.end(),
                      "Migrating Web Views: LUM view 500 of project Support migrated as view 501"),
            details.end());
  // The run's report names the views passed over and why.
  const std::vector<run::ViewsNote>& passedOver = s.RunReport().ViewsPassedOver();
  ASSERT_EQ(passedOver.size(), 1u);
  EXPECT_EQ(passedOver[0].project, "Legacy");
  EXPECT_EQ(passedOver[0].views, std::vector<long>{9});
  EXPECT_EQ(passedOver[0].why,
            "there is no Kelvra project Legacy (the projects migration did not create it)");

  // The anonymous passwords travelled, and no report at any level, nor the server log, holds them.
  const std::string logged = s.EverythingLogged();
  EXPECT_NE(logged.find("Migrating Web Views"), std::string::npos);
  EXPECT_EQ(logged.find(v1.anonPwd), std::string::npos);
  EXPECT_EQ(logged.find(test::kLumSettings.anonPwd), std::string::npos);
}

TEST(WebViewsMigrationTest, EveryRunStartsAgainFromTheLumTables) {
  Scenario s;
  // Working tables as a run that stopped half-way left them: renumbered, references changed.
  auto work = s.Work();
  for (std::string_view table : mig::kWebViewTables) {
    const std::string name(table);
    Exec(work, "SELECT * INTO [" + name + "_LUMMigration] FROM [OstrelWeb_mdb_lum].dbo.[" + name + "]");
    Exec(work, "UPDATE [" + name + "_LUMMigration] SET [nViewID]=[nViewID]+1");
  }
  Exec(work, "UPDATE [tblView_LUMMigration] SET [nFieldID]=99999");

  s.Run();
  EXPECT_EQ(s.Failures(), 0) << s.FailureTexts();
  WebViewsFixture::ExpectMigrated(s.Kelvra(), ViewQueries{"", 2, kAllIds});

  // A second run finds the views the first one migrated and copies none of them again.
  const Rows counter = QueryRows(s.Kelvra(), "SELECT [nViewID] FROM [tblNextViewId]");
  s.Run();
  EXPECT_EQ(s.Failures(), 0) << s.FailureTexts();
  auto kelvra = s.Kelvra();
  WebViewsFixture::ExpectMigrated(kelvra, ViewQueries{"", 2, kAllIds});
  EXPECT_EQ(QueryRows(kelvra, "SELECT [nViewID] FROM [tblNextViewId]"), counter);
  EXPECT_EQ(
      QueryRows(kelvra,
                "SELECT [nLumViewID],[nViewID] FROM [tblViewIDPairs_LUMMigration] ORDER BY [nLumViewID]"),
      (Rows{"7|500", "500|501", "501|502", "502|504", "504|505"}));
}

// A view whose settings cannot be set, or whose tblWebViews row Kelvra refuses, brings no row at all;
// the other views are migrated and the failures reported.
TEST(WebViewsMigrationTest, AViewThatCannotBeMigratedBringsNoneOfItsRows) {
  struct Case {
    const char* what;
    std::function<void(const ado::ConnectionPtr&)> prepare;
    std::vector<Long> lost;  // new IDs of the views not migrated
    Rows failures;
    Rows projectLines;
  };
  const std::vector<Case> cases{
      {"Kelvra has no view 1",
       [](const ado::ConnectionPtr& k) { Exec(k, "DELETE FROM [tblWebViews] WHERE [nViewID]=1"); },
       {500, 501, 502, 504, 505},
       Rows(5, ".UpdateViewSettings"),
       {"Migrating Web Views... (Support): 0 of 3 views migrated; not migrated: LUM views 7, 500, 501",
        "Migrating Web Views... (Sales): 0 of 2 views migrated; not migrated: LUM views 502, 504"}},
      {"Kelvra refuses the row of one view",
       [](const ado::ConnectionPtr& k) {
         Exec(k, "CREATE UNIQUE INDEX [UX_ViewName] ON [tblWebViews] ([tViewName])");
         WebViewsFixture::AddView(k, 2, 12, "Tasks LUM", test::kKelvraView1);
       },
       {501},
       {".CopyViewRows, Target: tblWebViews, View: 501"},
       {"Migrating Web Views... (Support): 2 of 3 views migrated; not migrated: LUM views 500",
        "Migrating Web Views... (Sales): 2 of 2 views migrated"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s;
    c.prepare(s.Kelvra());

    s.Run();

    EXPECT_EQ(s.FailureSources(), c.failures) << s.FailureTexts();
    auto kelvra = s.Kelvra();
    ExpectMigratedWithout(kelvra, c.lost);
    // The IDs were taken all the same.
    EXPECT_EQ(QueryRows(kelvra, "SELECT [nViewID] FROM [tblNextViewId]"), (Rows{"506"}));
    const Rows lines = s.InfoLines(1);
    EXPECT_EQ(Rows(lines.begin() + 1, lines.end() - 1), c.projectLines);
  }
}

TEST(WebViewsMigrationTest, AStepThatCannotGoOnSaysWhatStoppedIt) {
  struct Case {
    const char* what;
    std::function<void(test::TestInstallation&)> prepare;
    Rows failures;
  };
  const std::vector<Case> cases{
      {"no LUM web database",
       [](test::TestInstallation& i) { i.Builder().Server()->DropDatabase("OstrelWeb_mdb_lum"); },
       {"Unable to open the OstrelWeb_mdb_lum database on (local)"}},
      {"no LUM licenses database",
       [](test::TestInstallation& i) { i.Builder().Server()->DropDatabase("Licenses_mdb_lum"); },
       {"Unable to open the Licenses_mdb_lum database on (local)"}},
      {"no LUM project list",
       [](test::TestInstallation& i) { Exec(i.Connect("Licenses_mdb_lum"), "DROP TABLE [tblProjects]"); },
       {".GetLUMProjects",
        "Migrating Web Views: the LUM projects could not be read from Licenses_mdb_lum; no web view was "
        "migrated"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s;
    c.prepare(s.Inst());

    s.Run();

    EXPECT_EQ(s.FailureSources(), c.failures) << s.FailureTexts();
    EXPECT_EQ(s.RunReport().GetOutcome(), run::Outcome::CouldNotStart);
    EXPECT_EQ(s.RunReport().Why(), c.failures.back());
    EXPECT_EQ(s.StatusTexts(), (Rows{"Migrating Web Views..."}));
    auto kelvra = s.Kelvra();
    EXPECT_EQ(QueryRows(kelvra, "SELECT [nViewID] FROM [tblWebViews]"), (Rows{"1"}));
    EXPECT_EQ(QueryRows(kelvra, "SELECT COUNT(*) FROM [tblView]"), (Rows{"0"}));
    EXPECT_EQ(QueryRows(kelvra, "SELECT [nViewID] FROM [tblNextViewId]"), (Rows{"500"}));
  }
}

// A value too long for its Kelvra column is left out, as in every row copy, and the view arrives.
TEST(WebViewsMigrationTest, ATextTooLongForItsKelvraColumnIsLeftOutAndTheViewStillArrives) {
  Scenario s;
  Exec(s.Kelvra(), "ALTER TABLE [tblWebViews] ADD [tNote] NVARCHAR(10)");
  Exec(s.Lum(), "ALTER TABLE [tblWebViews] ADD [tNote] NVARCHAR(50)");
  Exec(s.Lum(), "UPDATE [tblWebViews] SET [tNote]='far more than ten characters' WHERE [nViewID]=500");
  Exec(s.Lum(), "UPDATE [tblWebViews] SET [tNote]='ten chars!' WHERE [nViewID]=7");

  s.Run();

  EXPECT_EQ(s.Failures(), 0) << s.FailureTexts();
  WebViewsFixture::ExpectMigrated(s.Kelvra(), ViewQueries{"", 2, kAllIds});
  EXPECT_EQ(QueryRows(s.Kelvra(),
                      "SELECT [nViewID],[tNote] FROM [tblWebViews] WHERE [nViewID] IN (500,501) ORDER BY 1"),
            (Rows{"500|ten chars!", "501|<null>"}));
  const auto& tables = s.RunReport().Tables();
  ASSERT_FALSE(tables.empty());
  EXPECT_EQ(tables.front()->table, "tblWebViews");
  EXPECT_EQ(tables.front()->counts.valuesDropped, 1);
  EXPECT_EQ(s.WarningsAt(32),
            (Rows{".CopyViewRows, Target: tblWebViews, View: 501, Field: tNote  Source field value "
                  "too long for target field."}));
}

// A stop request is honoured at the next boundary of a group of views: the views handled are complete,
// the counter holds an ID above them, and the run report says what was not done.
TEST(WebViewsMigrationTest, AStopRequestEndsTheRunBeforeTheNextProject) {
  Scenario s;
  s.Run([](std::string_view message) {
    if (message == "Migrating Web Views... (Support)") run::RequestStop();
  });
  run::ClearStopRequest();

  EXPECT_EQ(s.Failures(), 0) << s.FailureTexts();
  EXPECT_EQ(s.RunReport().GetOutcome(), run::Outcome::Interrupted);
  EXPECT_EQ(s.RunReport().NotDone(),
            (Rows{"the web views of project Empty", "the web views of project Legacy",
                  "the web views of project Sales"}));
  auto kelvra = s.Kelvra();
  ExpectMigratedWithout(kelvra, {504, 505});
  EXPECT_EQ(QueryRows(kelvra, "SELECT [nViewID] FROM [tblNextViewId]"), (Rows{"503"}));
  // The working rows of the views handled are in their end state; those of Sales as in LUM (its LUM
  // view 502 beside Support's Ideas, now 502).
  EXPECT_EQ(QueryRows(s.Work(),
                      "SELECT [nViewID],[nFieldID],[nOrder] FROM [tblView_LUMMigration] ORDER BY [nViewID],"
                      "[nFieldID]"),
            (Rows{"9|35|1", "500|3|3", "500|10035|1", "500|10036|2", "501|10035|1", "502|35|1", "502|40|1",
                  "504|3|1"}));
}

TEST(WebViewsMigrationTest, ACounterBehindTheKelvraViewsNumbersTheViewsAboveThem) {
  Scenario s;
  auto kelvra = s.Kelvra();
  WebViewsFixture::AddView(kelvra, 800, 12, "Existing", test::kKelvraView1);
  Exec(kelvra, "UPDATE [tblNextViewId] SET [nViewID]=2");

  s.Run();

  EXPECT_EQ(s.Failures(), 0) << s.FailureTexts();
  WebViewsFixture::ExpectMigrated(s.Kelvra(), ViewQueries{"", 801, kAllIds}, 301);
  EXPECT_EQ(
      QueryRows(s.Kelvra(),
                "SELECT [nViewID],[tViewName] FROM [tblWebViews] WHERE [nViewID]<=800 ORDER BY [nViewID]"),
      (Rows{"1|Default", "800|Existing"}));
  const Rows lines = s.InfoLines(1);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Migrating Web Views: tblNextViewId holds 2, not above the highest Kelvra view ID 800; "
                      "the migrated "
                      "views are numbered from 801"),
            lines.end());
}

// The pairing of LUM and Kelvra objects: by name (fields also by table and bound control), without
// regard to case, quotes in names, Null and the empty text as one value, the first LUM row of a name,
// Kelvra rows below 10000 left out.
TEST(WebViewsMigrationTest, ObjectsArePairedByNameTableAndBoundControl) {
  test::ScopedMemorySink sink(-1);
  test::TestInstallation inst;
  WebViewsFixture::AddProject(inst, 2, "Pairs", schema::Product::Lum);
  WebViewsFixture::AddProject(inst, 2, "Pairs", schema::Product::Kelvra);
  WebViewsFixture::AddProject(inst, 3, "Orphan", schema::Product::Kelvra);
  auto lum = inst.Connect("Pairs01_Def_lum");
  WebViewsFixture::Field(lum, 35, "Severity", "tblDts", "'cboSeverity'");
  WebViewsFixture::Field(lum, 36, "Notes", "tblDts", "NULL");
  WebViewsFixture::Field(lum, 37, "Remarks", "tblDts", "''");
  WebViewsFixture::Field(lum, 38, "O'Brien's flag", "tblDts", "'chk'");
  WebViewsFixture::Field(lum, 40, "Severity", "tblHistory", "'cboSeverity'");
  WebViewsFixture::Field(lum, 41, "Dup", "tblDts", "'x'");
  WebViewsFixture::Field(lum, 42, "DUP", "tblDts", "'X'");
  WebViewsFixture::Object(lum, "tblSystemCustomQueries", 10005, "Open bugs");
  WebViewsFixture::Object(lum, "tblSystemCustomQueries", 10006, "Bob's queue");
  auto kelvra = inst.Connect("Pairs01_Def");
  WebViewsFixture::Field(kelvra, 10035, "SEVERITY", "tblDts", "'CBOSEVERITY'");
  WebViewsFixture::Field(kelvra, 10036, "Notes", "tblDts", "NULL");
  WebViewsFixture::Field(kelvra, 10037, "Remarks", "tblDts", "NULL");
  WebViewsFixture::Field(kelvra, 10038, "O'Brien's flag", "tblDts", "'chk'");
  WebViewsFixture::Field(kelvra, 10041, "dup", "tblDts", "'x'");
  WebViewsFixture::Field(kelvra, 10050, "Brand new", "tblDts", "'n'");
  WebViewsFixture::Object(kelvra, "tblSystemCustomQueries", 500, "Open bugs");
  WebViewsFixture::Object(kelvra, "tblSystemCustomQueries", 10007, "open BUGS");
  WebViewsFixture::Object(kelvra, "tblSystemCustomQueries", 10008, "Bob's queue");

  auto session = inst.Connect();
  Long state = 0;
  auto texts = [](const Variant& list) {
    Rows out;
    if (list.IsList()) {
      for (const Variant& v : list.AsList()) out.push_back(v.ToStr());
    }
    return out;
  };
  struct Case {
    const char* table;
    Rows olds;
    Rows news;
  };
  for (const Case& c :
       {Case{"tblDtsFields", {"35", "36", "37", "38", "41"}, {"10035", "10036", "10037", "10038", "10041"}},
        Case{"tblSystemCustomQueries", {"10005", "10006"}, {"10007", "10008"}}}) {
    SCOPED_TRACE(c.table);
    session->OpenProject(Variant(std::string("Pairs")), state);
    Variant olds;
    Variant news;
    EXPECT_TRUE(mig::GetOldAndNewIDs(olds, news, c.table, "Pairs",
                                     session->CurrentProject()->DataStores().Item(kStoreProjectDefinitions)));
    EXPECT_EQ(texts(olds), c.olds);
    EXPECT_EQ(texts(news), c.news);
  }

  // Without the LUM definitions database nothing is paired, and that is said.
  session->OpenProject(Variant(std::string("Orphan")), state);
  Variant olds;
  Variant news;
  EXPECT_TRUE(mig::GetOldAndNewIDs(olds, news, "tblDtsFields", "Orphan",
                                   session->CurrentProject()->DataStores().Item(kStoreProjectDefinitions)));
  EXPECT_FALSE(olds.IsList());
  EXPECT_FALSE(news.IsList());
  EXPECT_TRUE(
      sink->Contains("Unable to open the Orphan01_Def_lum database on (local): the web views' references to "
                     "tblDtsFields keep their LUM IDs"));
  session->Close();
}

}  // namespace
}  // namespace tw
