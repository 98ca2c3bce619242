// An installation to migrate web views in: the Kelvra web database with view 1 (the web-server
// settings every migrated view takes) and tblNextViewId at 500, LUM projects with their data and
// definitions databases, Kelvra projects of the same names whose definitions hold the migrated objects
// (IDs of 10000 and up), and LUM web views that reach every kind of reference.
//
//   LUM project (ID)  Kelvra project  LUM views (in order)            new IDs
//   Support (2)       Support (12)    7 Bugs, 500 Tasks, 501 Ideas    500, 501, 502; counter 503
//   Empty (3)         Empty (13)      none                            none
//   Legacy (4)        none            9 Archive                       not migrated
//   Sales (5)         Sales (15)      502 Leads, 504 Deals            504, 505; counter 506
//
// The LUM view IDs 500, 501, 502 and 504 equal new IDs given to earlier views (in the same project and
// in an earlier one). Both projects use the LUM field ID 35 for different fields (Support: Severity
// -> 10035, Sales: Region -> 10060); Support's query pairs chain (10005 -> 10007, 10007 -> 10009);
// Support's field 36 has no bound control name (Null on both sides); field 40 has a Kelvra namesake
// in another table only and stays 40; field 3 is a built-in field and stays 3; the sort 20 has two
// Kelvra namesakes, and the first (10020) counts. The group access rows name LUM's group 3 "Support",
// Kelvra's group 4 (Kelvra's 3 is another group), and 10004, the same group on both sides.
#pragma once

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/query_text.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "components/server/schema_catalog.h"
#include "components/server/test_installation.h"

namespace tw::test {

struct WebSettings {
  std::string fileLocation, alias, lastFileLocation, webServer, vdPath, url, anonUser, anonPwd;
};

// Kelvra view 1. The password holds a quote so that it must travel through quoted SQL.
inline const WebSettings kKelvraView1{"/srv/ostrel/views", "ostrel",
                                      "/srv/ostrel/last",  "web01.example.net",
                                      "/ostrel",           "https://web01.example.net/ostrel",
                                      "IUSR_OSTREL",       "An0n-P@ss'w0rd!"};
// What every LUM view holds before the migration.
inline const WebSettings kLumSettings{"/lum/views",     "lum",      "/lum/last",      "lumweb", "/lumvd",
                                      "http://lumweb/", "IUSR_LUM", "lum-anon-S3cret"};

// The migrated views and their rows as Kelvra holds them after one run (view 1 left out), in the
// orders the queries below give.
namespace expected {
inline const Rows kViews{"500|12|Bugs LUM", "501|12|Tasks LUM", "502|12|Ideas LUM", "504|15|Leads LUM",
                         "505|15|Deals LUM"};
inline const Rows kView{"500|10035|1", "500|10036|2", "500|3|3", "501|10035|1",
                        "502|40|1",    "504|10060|1", "505|3|1"};
inline const Rows kFieldAttribute{"500|10035|width|120", "501|10036|hidden|1", "504|10060|width|80"};
inline const Rows kQuery{"500|10007", "500|10009", "501|10009", "504|10070"};
inline const Rows kSort{"500|10020", "505|20"};
inline const Rows kLayout{"501|10021"};
inline const Rows kReport{"502|10022"};
inline const Rows kGroupAccess{"500|4|1", "501|10004|2", "504|4|1"};
inline const Rows kAttribute{"500|color|blue", "505|color|red"};
}  // namespace expected

// The queries that give those rows from a web database (table name as it is given: a Kelvra table or a
// working table), limited to the views whose IDs lie in [from, to].
struct ViewQueries {
  std::string suffix;
  Long from = 2;
  Long to = 2147483647;

  std::string Range() const {
    return " WHERE [nViewID] BETWEEN " + std::to_string(from) + " AND " + std::to_string(to);
  }
  std::string Views() const {
    return "SELECT [nViewID],[nProjectID],[tViewName] FROM [tblWebViews" + suffix + "]" + Range() +
           " ORDER BY [nViewID]";
  }
  std::string View() const {
    return "SELECT [nViewID],[nFieldID],[nOrder] FROM [tblView" + suffix + "]" + Range() +
           " ORDER BY [nViewID],[nOrder]";
  }
  std::string FieldAttribute() const {
    return "SELECT [nViewID],[nFieldID],[tAttribute],[tValue] FROM [tblFieldAttribute" + suffix + "]" +
           Range() + " ORDER BY [nViewID],[nFieldID]";
  }
  std::string Query() const {
    return "SELECT [nViewID],[nQueryID] FROM [tblQuery" + suffix + "]" + Range() +
           " ORDER BY [nViewID],[nQueryID]";
  }
  std::string Sort() const {
    return "SELECT [nViewID],[nSortID] FROM [tblSort" + suffix + "]" + Range() + " ORDER BY [nViewID]";
  }
  std::string Layout() const {
    return "SELECT [nViewID],[nLayoutID] FROM [tblLayout" + suffix + "]" + Range() + " ORDER BY [nViewID]";
  }
  std::string Report() const {
    return "SELECT [nViewID],[nReportID] FROM [tblReport" + suffix + "]" + Range() + " ORDER BY [nViewID]";
  }
  std::string GroupAccess() const {
    return "SELECT [nViewID],[nGroupID],[nAccessLevel] FROM [tblViewGroupAccess" + suffix + "]" + Range() +
           " ORDER BY [nViewID]";
  }
  std::string Attribute() const {
    return "SELECT [nViewID],[tName],[tValue] FROM [tblWebViewAttribute" + suffix + "]" + Range() +
           " ORDER BY [nViewID]";
  }
};

// The rows with their view IDs (the first column) moved by idShift: a run that starts from another
// next view ID gives every view the same IDs moved by the same amount.
inline Rows Shifted(const Rows& rows, Long idShift) {
  Rows out;
  for (const std::string& row : rows) {
    const auto colon = row.find('|');
    out.push_back(std::to_string(std::stol(row.substr(0, colon)) + idShift) + row.substr(colon));
  }
  return out;
}

class WebViewsFixture {
 public:
  static constexpr const char* kKelvraWeb = "OstrelWeb_mdb";
  static constexpr const char* kLumWeb = "OstrelWeb_mdb_lum";

  explicit WebViewsFixture(TestInstallation& installation) : inst_(installation) {}

  ado::ConnectionPtr Kelvra() { return inst_.Connect(kKelvraWeb); }
  ado::ConnectionPtr Lum() { return inst_.Connect(kLumWeb); }
  // The migration's working database, which holds the working tables (made here when a test plants
  // working tables before the first run).
  ado::ConnectionPtr Work() {
    const auto server = inst_.Builder().Server();
    if (!server->DatabaseExists("TwLUMToKelvra_Work")) server->CreateDatabase("TwLUMToKelvra_Work");
    return inst_.Connect("TwLUMToKelvra_Work");
  }

  void Build() {
    for (auto [id, name] : std::vector<std::pair<Long, std::string>>{
             {2, "Support"}, {3, "Empty"}, {4, "Legacy"}, {5, "Sales"}}) {
      AddProject(inst_, id, name, schema::Product::Lum);
    }
    for (auto [id, name] :
         std::vector<std::pair<Long, std::string>>{{12, "Support"}, {13, "Empty"}, {15, "Sales"}}) {
      AddProject(inst_, id, name, schema::Product::Kelvra);
    }

    auto lumSupport = inst_.Connect("Support01_Def_lum");
    Field(lumSupport, 35, "Severity", "tblDts", "'cboSeverity'");
    Field(lumSupport, 36, "Notes", "tblDts", "NULL");
    Field(lumSupport, 40, "Severity", "tblHistory", "'cboSeverity'");
    Object(lumSupport, "tblSystemCustomQueries", 10005, "Open bugs");
    Object(lumSupport, "tblSystemCustomQueries", 10007, "Closed bugs");
    Object(lumSupport, "tblSystemCustomSorts", 20, "By date");
    Object(lumSupport, "tblSystemCustomLayouts", 21, "Compact");
    Object(lumSupport, "tblSystemCustomReports", 22, "Weekly");
    auto kelvraSupport = inst_.Connect("Support01_Def");
    Field(kelvraSupport, 10035, "SEVERITY", "tblDts", "'cboseverity'");
    Field(kelvraSupport, 10036, "Notes", "tblDts", "NULL");
    Object(kelvraSupport, "tblSystemCustomQueries", 10007, "Open bugs");
    Object(kelvraSupport, "tblSystemCustomQueries", 10009, "Closed bugs");
    Object(kelvraSupport, "tblSystemCustomSorts", 10020, "By date");
    Object(kelvraSupport, "tblSystemCustomSorts", 10025, "by date");
    Object(kelvraSupport, "tblSystemCustomLayouts", 10021, "Compact");
    Object(kelvraSupport, "tblSystemCustomReports", 10022, "Weekly");
    auto lumSales = inst_.Connect("Sales01_Def_lum");
    Field(lumSales, 35, "Region", "tblDts", "'txtRegion'");
    Object(lumSales, "tblSystemCustomQueries", 10005, "Pipeline");
    auto kelvraSales = inst_.Connect("Sales01_Def");
    Field(kelvraSales, 10060, "Region", "tblDts", "'txtRegion'");
    Object(kelvraSales, "tblSystemCustomQueries", 10070, "Pipeline");

    // The views follow their projects' definitions, which are migrated already.
    for (const char* project : {"Support", "Empty", "Sales"}) {
      Exec(inst_.Connect(ProjectDefinitionsDatabaseName(project)),
           "CREATE TABLE [tblMigrationSteps_LUMMigration] ([tStep] NVARCHAR(100) NOT NULL PRIMARY KEY, "
           "[dtDone] "
           "DATETIME)");
      Exec(inst_.Connect(ProjectDefinitionsDatabaseName(project)),
           "INSERT INTO [tblMigrationSteps_LUMMigration] ([tStep]) VALUES ('definitions')");
    }
    // The groups the access rows name: LUM's Support (3) is Kelvra's 4, Escalation keeps 10004.
    Exec(inst_.Connect("Users_mdb_lum"),
         "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (3,'Support'),(10004,'Escalation')");
    Exec(inst_.Connect("Users_mdb"),
         "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (3,'Developers'),(4,'SUPPORT'),"
         "(10004,'Escalation')");

    auto kelvra = Kelvra();
    AddView(kelvra, 1, 0, "Default", kKelvraView1);
    Exec(kelvra, "UPDATE [tblNextViewId] SET [nViewID]=500");

    auto lum = Lum();
    for (auto [id, project, name] : std::vector<std::tuple<Long, Long, std::string>>{{7, 2, "Bugs"},
                                                                                     {500, 2, "Tasks"},
                                                                                     {9, 4, "Archive"},
                                                                                     {501, 2, "Ideas"},
                                                                                     {502, 5, "Leads"},
                                                                                     {504, 5, "Deals"}}) {
      AddView(lum, id, project, name, kLumSettings);
    }
    Insert(lum, "tblView", "[nViewID],[nFieldID],[nOrder]",
           {"7,35,1", "7,36,2", "7,3,3", "500,35,1", "501,40,1", "9,35,1", "502,35,1", "504,3,1"});
    Insert(lum, "tblFieldAttribute", "[nViewID],[nFieldID],[tAttribute],[tValue]",
           {"7,35,'width','120'", "500,36,'hidden','1'", "502,35,'width','80'", "9,35,'width','1'"});
    Insert(lum, "tblQuery", "[nViewID],[nQueryID]", {"7,10005", "7,10007", "500,10007", "502,10005"});
    Insert(lum, "tblSort", "[nViewID],[nSortID]", {"7,20", "504,20"});
    Insert(lum, "tblLayout", "[nViewID],[nLayoutID]", {"500,21"});
    Insert(lum, "tblReport", "[nViewID],[nReportID]", {"501,22"});
    Insert(lum, "tblViewGroupAccess", "[nViewID],[nGroupID],[nAccessLevel]",
           {"7,3,1", "500,10004,2", "502,3,1"});
    Insert(lum, "tblWebViewAttribute", "[nViewID],[tName],[tValue]",
           {"7,'color','blue'", "504,'color','red'", "9,'color','grey'"});
  }

  // Every migrated table of the web database compared with the expected rows (IDs moved by idShift).
  static void ExpectMigrated(const ado::ConnectionPtr& c, const ViewQueries& q, Long idShift = 0) {
    EXPECT_EQ(QueryRows(c, q.Views()), Shifted(expected::kViews, idShift));
    EXPECT_EQ(QueryRows(c, q.View()), Shifted(expected::kView, idShift));
    EXPECT_EQ(QueryRows(c, q.FieldAttribute()), Shifted(expected::kFieldAttribute, idShift));
    EXPECT_EQ(QueryRows(c, q.Query()), Shifted(expected::kQuery, idShift));
    EXPECT_EQ(QueryRows(c, q.Sort()), Shifted(expected::kSort, idShift));
    EXPECT_EQ(QueryRows(c, q.Layout()), Shifted(expected::kLayout, idShift));
    EXPECT_EQ(QueryRows(c, q.Report()), Shifted(expected::kReport, idShift));
    EXPECT_EQ(QueryRows(c, q.GroupAccess()), Shifted(expected::kGroupAccess, idShift));
    EXPECT_EQ(QueryRows(c, q.Attribute()), Shifted(expected::kAttribute, idShift));
  }

  // A project recorded in the product's licenses database, with an empty data database and a
  // definitions database holding the object tables the pairing reads (the rest of a project's tables
  // play no part here).
  static void AddProject(TestInstallation& inst, Long id, const std::string& name, schema::Product product) {
    inst.Builder().AddProject(id, name, 1, 0, product, false);
    const bool lum = product == schema::Product::Lum;
    auto& server = *inst.Builder().Server();
    server.CreateDatabase(lum ? LumDatabaseName(ProjectDataDatabaseName(name))
                              : ProjectDataDatabaseName(name));
    const std::string definitions =
        lum ? LumDatabaseName(ProjectDefinitionsDatabaseName(name)) : ProjectDefinitionsDatabaseName(name);
    server.CreateDatabase(definitions);
    auto c = inst.Connect(definitions);
    for (const char* table : {"tblDtsFields", "tblSystemCustomQueries", "tblSystemCustomSorts",
                              "tblSystemCustomLayouts", "tblSystemCustomReports"}) {
      Exec(c, schema::CreateTableSql(
                  *schema::FindTable(schema::DatabaseKind::ProjectDefinitions, table, product)));
    }
  }

  static void AddView(const ado::ConnectionPtr& c, Long id, Long project, const std::string& name,
                      const WebSettings& s) {
    Exec(c,
         "INSERT INTO [tblWebViews] "
         "([nViewID],[nProjectID],[tViewName],[tFileLocation],[tAlias],[tLastFileLocation],"
         "[tWebServer],[tVdPath],[tURL],[tAnonUser],[tAnonPwd]) VALUES (" +
             std::to_string(id) + "," + std::to_string(project) + "," + QuoteLiteral(name) + "," +
             QuoteLiteral(s.fileLocation) + "," + QuoteLiteral(s.alias) + "," +
             QuoteLiteral(s.lastFileLocation) + "," + QuoteLiteral(s.webServer) + "," +
             QuoteLiteral(s.vdPath) + "," + QuoteLiteral(s.url) + "," + QuoteLiteral(s.anonUser) + "," +
             QuoteLiteral(s.anonPwd) + ")");
  }
  static void Field(const ado::ConnectionPtr& c, Long id, const std::string& name, const std::string& table,
                    const std::string& boundLiteral) {
    Exec(
        c,
        "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tColumnName],[tBoundControlName]) VALUES (" +
            std::to_string(id) + "," + QuoteLiteral(name) + "," + QuoteLiteral(table) + "," +
            QuoteLiteral(name) + "," + boundLiteral + ")");
  }
  static void Object(const ado::ConnectionPtr& c, const std::string& table, Long id,
                     const std::string& name) {
    Exec(c, "INSERT INTO [" + table + "] ([nID],[tName]) VALUES (" + std::to_string(id) + "," +
                QuoteLiteral(name) + ")");
  }
  static void Insert(const ado::ConnectionPtr& c, const std::string& table, const std::string& columns,
                     const std::vector<std::string>& values) {
    for (const std::string& v : values)
      Exec(c, "INSERT INTO [" + table + "] (" + columns + ") VALUES (" + v + ")");
  }

 private:
  TestInstallation& inst_;
};

}  // namespace tw::test
