// The databases of the sample: which there are, their tables, keys and indexes as the catalogue says,
// the counts the options ask for, and the hard cases the migrations' tests rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "components/server/names.h"
#include "components/server/schema_catalog.h"
#include "core/text.h"
#include "sample_fixture.h"

namespace tw::test {
namespace {

using schema::DatabaseKind;
using schema::Product;

struct Expected {
  std::string name;
  DatabaseKind kind;
  Product product;
};

// The fixture's LUM projects with both databases.
const std::vector<std::string> kMigratable = {"Service Desk",        "Support",   "Field Service", "helpdesk",
                                              "Customer's Requests", "Project A", "Project B"};

std::vector<Expected> ExpectedDatabases() {
  std::vector<Expected> e{{"Licenses_mdb", DatabaseKind::Licenses, Product::Kelvra},
                          {"Users_mdb", DatabaseKind::Users, Product::Kelvra},
                          {"OstrelWeb_mdb", DatabaseKind::WebViews, Product::Kelvra},
                          {"Users&Contacts01_Def", DatabaseKind::ProjectDefinitions, Product::Kelvra},
                          {"Licenses_mdb_lum", DatabaseKind::Licenses, Product::Lum},
                          {"Users_mdb_lum", DatabaseKind::Users, Product::Lum},
                          {"OstrelWeb_mdb_lum", DatabaseKind::WebViews, Product::Lum},
                          {"Archive 201901_Def_lum", DatabaseKind::ProjectDefinitions, Product::Lum}};
  for (const char* p : {"Helpdesk", "Change Requests", "Support"}) {
    e.push_back({ProjectDefinitionsDatabaseName(p), DatabaseKind::ProjectDefinitions, Product::Kelvra});
    e.push_back({ProjectDataDatabaseName(p), DatabaseKind::ProjectData, Product::Kelvra});
  }
  for (const auto& p : kMigratable) {
    e.push_back(
        {LumDatabaseName(ProjectDefinitionsDatabaseName(p)), DatabaseKind::ProjectDefinitions, Product::Lum});
    e.push_back({LumDatabaseName(ProjectDataDatabaseName(p)), DatabaseKind::ProjectData, Product::Lum});
  }
  return e;
}

// The tables the sample leaves out on purpose: Kelvra has no tblSLAAttachments any more, LUM never
// had tblLastSLAEvaluation.
bool LeftOut(const Expected& db, const std::string& table) {
  if (db.kind != DatabaseKind::ProjectData) return false;
  return table == (db.product == Product::Kelvra ? "tblSLAAttachments" : "tblLastSLAEvaluation");
}

std::vector<std::string> Column(const RawDatabase& raw, const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& row : raw.Query(sql)) out.push_back(row.at(0));
  return out;
}

TEST(SampleDatabases, EveryDatabaseHasTheCataloguesTablesKeysAndIndexes) {
  std::set<std::string> expectedFiles;
  for (const auto& db : ExpectedDatabases()) expectedFiles.insert(db.name + ".db");
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(ServerFolder() / "Databases")) {
    if (entry.path().extension() == ".db") files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, expectedFiles);

  for (const auto& db : ExpectedDatabases()) {
    SCOPED_TRACE(db.name);
    const RawDatabase raw(DatabaseFile(db.name));
    std::set<std::string> tables;
    for (const auto& t : raw.Tables()) tables.insert(t);
    std::set<std::string> expectedTables;
    for (const auto& table : schema::Tables(db.kind, db.product)) {
      if (LeftOut(db, table.name)) {
        EXPECT_EQ(tables.count(table.name), 0u) << table.name;
        continue;
      }
      expectedTables.insert(table.name);
      ASSERT_EQ(tables.count(table.name), 1u) << table.name;
      SCOPED_TRACE(table.name);

      // Columns: the catalogue's first, in its order, with its types and nullability.
      const auto info = raw.Query("PRAGMA table_info(\"" + table.name + "\")");
      ASSERT_GE(info.size(), table.columns.size());
      std::vector<std::pair<int, std::string>> key;
      for (std::size_t i = 0; i < info.size(); ++i) {
        if (info[i][5] != "0") key.emplace_back(std::stoi(info[i][5]), info[i][1]);
        if (i >= table.columns.size()) continue;
        EXPECT_EQ(info[i][1], table.columns[i].name);
        EXPECT_EQ(info[i][2], table.columns[i].type) << info[i][1];
        EXPECT_EQ(info[i][3] == "1", !table.columns[i].nullable) << info[i][1];
      }
      if (info.size() > table.columns.size()) {
        EXPECT_EQ(table.name, "tblDts") << "only the record table has more columns";
      }
      std::sort(key.begin(), key.end());
      std::vector<std::string> keyColumns;
      for (const auto& k : key) keyColumns.push_back(k.second);
      EXPECT_EQ(keyColumns, table.primaryKey);

      // Indexes: exactly the catalogue's, with their columns and uniqueness.
      std::map<std::string, std::pair<std::vector<std::string>, bool>> indexes;
      for (const auto& row : raw.Query("PRAGMA index_list(\"" + table.name + "\")")) {
        if (row[3] != "c") continue;  // the key's own index
        indexes[row[1]] = {Column(raw, "SELECT name FROM pragma_index_info('" + row[1] + "') ORDER BY seqno"),
                           row[2] == "1"};
      }
      std::map<std::string, std::pair<std::vector<std::string>, bool>> expectedIndexes;
      for (const auto& i : table.indexes) expectedIndexes[i.name] = {i.columns, i.unique};
      EXPECT_EQ(indexes, expectedIndexes);
    }
    // Beside the catalogue's tables only the choice lists that tblDtsFieldValueTables names.
    std::set<std::string> extra;
    std::set_difference(tables.begin(), tables.end(), expectedTables.begin(), expectedTables.end(),
                        std::inserter(extra, extra.begin()));
    std::set<std::string> choiceLists;
    if (db.kind == DatabaseKind::ProjectDefinitions) {
      for (const auto& n : Column(raw, "SELECT tName FROM tblDtsFieldValueTables")) choiceLists.insert(n);
    }
    EXPECT_EQ(extra, choiceLists);
  }
}

// The record table of each project has a column for every field beyond the start fields, as the
// project's field definitions describe it.
TEST(SampleDatabases, RecordTablesHaveTheColumnsTheirFieldsDescribe) {
  std::vector<std::pair<std::string, std::string>> projects{{"Helpdesk01_Def", "Helpdesk01_Dat"},
                                                            {"Support01_Def", "Support01_Dat"}};
  for (const auto& p : kMigratable) {
    projects.emplace_back(LumDatabaseName(ProjectDefinitionsDatabaseName(p)),
                          LumDatabaseName(ProjectDataDatabaseName(p)));
  }
  const schema::Table* dts = schema::FindTable(DatabaseKind::ProjectData, "tblDts");
  for (const auto& [defs, data] : projects) {
    SCOPED_TRACE(data);
    std::set<std::string> described;
    for (const auto& c :
         Column(RawDatabase(DatabaseFile(defs)), "SELECT tColumnName FROM tblDtsFields WHERE nID>=10")) {
      described.insert(c);
    }
    std::set<std::string> extra;
    for (const auto& row : RawDatabase(DatabaseFile(data)).Query("PRAGMA table_info(tblDts)")) {
      if (!dts->FindColumn(row[1])) extra.insert(row[1]);
    }
    EXPECT_EQ(extra, described);
    EXPECT_FALSE(extra.empty());
  }
}

TEST(SampleDatabases, CountsFollowTheOptions) {
  const auto o = FixtureOptions();
  auto count = [](const std::string& db, const std::string& table) {
    return std::stol(Scalar(db, "SELECT COUNT(*) FROM [" + table + "]"));
  };
  EXPECT_EQ(count("Users_mdb_lum", "tblUser"), 17 + o.lumUsers + 1);  // and the user numbered from 10000 up
  EXPECT_EQ(count("Users_mdb", "tblUser"), 17 + o.kelvraUsers);
  EXPECT_EQ(count("Users_mdb_lum", "tblGroup"), 10 + o.lumGroups);
  EXPECT_EQ(count("Licenses_mdb_lum", "tblProjects"), 7 + o.projects);
  EXPECT_EQ(count("Licenses_mdb", "tblProjects"), 4);
  EXPECT_EQ(count("Licenses_mdb_lum", "tblProjectAccess"), 5 * (6 + o.projects));
  for (const auto& p : kMigratable) {
    SCOPED_TRACE(p);
    const std::string data = LumDatabaseName(ProjectDataDatabaseName(p));
    const std::string defs = LumDatabaseName(ProjectDefinitionsDatabaseName(p));
    EXPECT_EQ(count(data, "tblDts"), o.recordsPerProject);
    EXPECT_EQ(Scalar(data, "SELECT nID FROM tblNextDefect"), std::to_string(o.recordsPerProject + 1));
    EXPECT_EQ(count(defs, "tblDtsFields"), 9 + 10 + o.fieldsPerProject + 1);
    for (auto [table, fixed] : {std::pair<const char*, Long>{"tblSystemCustomQueries", 4},
                                {"tblSystemCustomSorts", 2},
                                {"tblSystemCustomLayouts", 2},
                                {"tblSystemCustomReports", 3},
                                {"tblSystemCustomConditions", 3},
                                {"tblNotification", 6}}) {
      EXPECT_EQ(count(defs, table), fixed + o.objectsPerProject) << table;
    }
    EXPECT_EQ(count(defs, "tblRule"), 17 + o.objectsPerProject);
  }
  EXPECT_EQ(count("Archive 201901_Def_lum", "tblDtsFields"), 9);
  EXPECT_EQ(count("OstrelWeb_mdb", "tblWebViews"), 4);
  EXPECT_EQ(count("OstrelWeb_mdb_lum", "tblWebViews"),
            9 + o.projects * std::max<Long>(1, o.objectsPerProject / 2));
}

struct Case {
  const char* database;
  const char* sql;
  std::vector<std::string> rows;
};

TEST(SampleDatabases, HoldTheHardCases) {
  const std::string sd = "Service Desk01_Def_lum";
  const std::string sdData = "Service Desk01_Dat_lum";
  const std::vector<Case> cases{
      // Settings: letter case only (12, 4), LUM only (40), Null in LUM (13), Kelvra only (5).
      {"Licenses_mdb",
       "SELECT nID, tValue FROM tblSettings WHERE nID IN (4,5,12,13,40) ORDER BY nID",
       {"4|en", "5|on", "12|a", "13|UTC"}},
      {"Licenses_mdb_lum",
       "SELECT nID, tValue FROM tblSettings WHERE nID IN (4,5,12,13,40) ORDER BY nID",
       {"4|EN", "12|A", "13|<null>", "40|LUM-7731-ALPHA"}},
      // Projects: a name Kelvra has (3), one without data (4), a base Kelvra lacks (5), the base's name in
      // other letters (6), a quote (7).
      {"Licenses_mdb_lum",
       "SELECT nID, tName, nBaseProjectID FROM tblProjects ORDER BY nID",
       {"1|Users&Contacts|0", "2|Service Desk|2", "3|Support|2", "4|Archive 2019|2", "5|Field Service|7",
        "6|helpdesk|2", "7|Customer's Requests|3", "8|Project A|2", "9|Project B|3"}},
      {"Licenses_mdb",
       "SELECT nID, tName, nTemplateID, nBaseProjectID FROM tblProjects ORDER BY nID",
       {"1|Users&Contacts|1|0", "2|Helpdesk|2|0", "3|Change Requests|3|0", "4|Support|2|2"}},
      {"Licenses_mdb", "SELECT nID FROM tblNextProjectID", {"5"}},
      {"Licenses_mdb_lum",
       "SELECT nUserID, nGroupID, nAccessLevel FROM tblProjectAccess WHERE nID=3 ORDER BY nUserID, nGroupID",
       {"<null>|2|1", "<null>|12000|2", "1|<null>|3", "17|<null>|1", "21|<null>|2"}},
      // Fields: data views 2, 3 and none are not exported; no bound control; an ID above 10000; user IDs
      // in columns of type 103 with the lookup tblUser in any letter case.
      {sd.c_str(),
       "SELECT nID FROM tblDtsFields WHERE nDataViewID IN (2,3) OR nDataViewID IS NULL ORDER BY nID",
       {"15", "16", "17"}},
      {sd.c_str(), "SELECT nID FROM tblDtsFields WHERE tBoundControlName IS NULL", {"18"}},
      {sd.c_str(),
       "SELECT nID, tName FROM tblDtsFields WHERE nID>=10000 OR tName LIKE '%''%;%'",
       {"11|Customer's Ref; Legacy", "10050|Migrated Ref"}},
      {sd.c_str(),
       "SELECT tColumnName, tLookupTableName FROM tblDtsFields WHERE nFieldType=103 ORDER BY nID",
       {"nAssignedTo|tblUser", "nSubmitter|tblUser", "nEscalatedTo|TBLUSER", "nTeam|tblGroup",
        "nCustom024|tblUser"}},
      // Tabs: data sources 2, 3 and none; no sub-form name (Null, empty).
      {sd.c_str(),
       "SELECT nID FROM tblTabs WHERE tDataSource IN ('2','3') OR tDataSource IS NULL ORDER BY nID",
       {"3", "4", "5"}},
      {sd.c_str(),
       "SELECT nID FROM tblTabs WHERE tSubFormName IS NULL OR tSubFormName='' ORDER BY nID",
       {"6", "7"}},
      // Mails: 0 is not exported, 1 has the sender of Kelvra's mail 1, 10020 lies above 10000 and is used.
      {sd.c_str(),
       "SELECT nID, tFrom FROM tblMail WHERE nID IN (0,1,10020) ORDER BY nID",
       {"0|<null>", "1|helpdesk@kelvra.example", "10020|legacy@lumora.example"}},
      {"Helpdesk01_Def", "SELECT tFrom FROM tblMail WHERE nID=1", {"helpdesk@kelvra.example"}},
      {sd.c_str(), "SELECT nID FROM tblNotification WHERE nMailTemplate=10020", {"3"}},
      {sd.c_str(),
       "SELECT DISTINCT nSelectedID FROM tblWho WHERE nSelectedID IN (17,18,9999,10000) ORDER BY nSelectedID",
       {"17", "18", "9999", "10000"}},
      // Workflow templates: one Kelvra has by name, a quote, a semicolon; repeated order numbers; one with
      // the ID of Kelvra's template, one with the caption of Kelvra's template, two of one name.
      {sd.c_str(),
       "SELECT nID, tName FROM tblRule WHERE nParentID=0 ORDER BY nID",
       {"1|Intake Flow", "5|Standard Workflow", "7|O'Brien's Escalation", "9|Change; Approval",
        "20|Workflow 2", "9001|Service Flow", "9004|Twin Flow", "9005|Twin Flow"}},
      {sd.c_str(), "SELECT tCaption FROM tblRule WHERE nID=9001", {"Standard Workflow"}},
      {sd.c_str(), "SELECT COUNT(*) FROM tblRule WHERE nParentID=9004 AND tCaption IS NULL", {"2"}},
      {"Helpdesk01_Def", "SELECT tName FROM tblRule WHERE nParentID=0", {"Standard Workflow"}},
      {"Helpdesk01_Def", "SELECT MAX(nOrder) FROM tblRule", {"3"}},
      {sd.c_str(),
       "SELECT nOrder FROM tblRule WHERE nID BETWEEN 5 AND 19 ORDER BY nID",
       {"1", "1", "2", "5", "3", "3", "4"}},
      // Objects Kelvra has by name (found present), and names with quotes and semicolons.
      {sd.c_str(),
       "SELECT tName FROM tblSystemCustomQueries WHERE nID<20 ORDER BY nID",
       {"All Issues", "Escalated; Urgent", "O'Brien's Queue", "Unassigned"}},
      {"Helpdesk01_Def", "SELECT tName FROM tblSystemCustomQueries WHERE nID=1", {"All Issues"}},
      {sd.c_str(), "SELECT nID FROM tblSystemCustomReports WHERE nID<20 ORDER BY nID", {"1", "5", "7"}},
      // Import rules: authentication 1 keeps its ID, 2 and 3 are raised; rules without an import source.
      {sd.c_str(),
       "SELECT nID, nAuthID, nImportSrc FROM tblImport_ImpRule ORDER BY nID",
       {"1|1|<null>", "2|2|<null>", "3|3|2"}},
      {sd.c_str(), "SELECT nID FROM tblAuthentication ORDER BY nID", {"1", "2", "3"}},
      // Choice lists: order here but not in Kelvra (Category), the other way round (Priority), not
      // editable (Status), only in LUM (Region).
      {sd.c_str(),
       "SELECT tName, fEditable, fChoiceOrder FROM tblDtsFieldValueTables ORDER BY nID",
       {"tblChoiceCategory|1|1", "tblChoicePriority|1|0", "tblChoiceStatus|0|0", "tblChoiceRegion|1|1"}},
      {"Helpdesk01_Def",
       "SELECT tName, fEditable, fChoiceOrder FROM tblDtsFieldValueTables ORDER BY nID",
       {"tblChoiceCategory|1|0", "tblChoicePriority|1|1", "tblChoiceStatus|0|0"}},
      {sd.c_str(), "SELECT COUNT(*) FROM tblChoiceRegion", {"4"}},
      // Counters: LUM's at the next free ID, Kelvra's from 10000 up.
      {sd.c_str(), "SELECT nID FROM tblNextID WHERE tName='tblDtsFields'", {"10051"}},
      {sd.c_str(), "SELECT nNewReportID, nNewPageID FROM tblNextObjectID", {"22|3"}},
      {"Helpdesk01_Def", "SELECT DISTINCT nID FROM tblNextID", {"10000"}},
      {"Helpdesk01_Def",
       "SELECT nNewQueryID, nNewSortID, nNewLayoutID, nNewPageID, nNewReportID, nNewWhenID, "
       "nNewNotificationID FROM tblNextObjectID",
       {"10000|10000|10000|10000|10000|10000|10000"}},
      // Records: the user columns begin with 17, 18, 9999, 10000 and Null; type 4 and group columns
      // are no user columns.
      {sdData.c_str(),
       "SELECT nAssignedTo, nSubmitter, nEscalatedTo, nCustom024 FROM tblDts WHERE nID<=5 ORDER BY nID",
       {"17|17|17|17", "18|18|18|18", "9999|9999|9999|9999", "10000|10000|10000|10000",
        "<null>|<null>|<null>|<null>"}},
      {"Support01_Dat", "SELECT COUNT(*) FROM tblDts", {"25"}},
      // Web views: Kelvra's view 1 with its settings; LUM views 5 and 6 equal new IDs given to earlier
      // views; view 6 is told apart by its fields; helpdesk has none; Field Service's has no Kelvra project.
      {"OstrelWeb_mdb", "SELECT nViewID FROM tblNextViewId", {"5"}},
      {"OstrelWeb_mdb",
       "SELECT tFileLocation, tAlias, tWebServer, tVdPath, tURL, tAnonUser FROM tblWebViews WHERE nViewID=1",
       {"/srv/kelvra/OstrelWeb/Views/helpdesk|helpdesk|kelvra-web01|/OstrelWeb/helpdesk|"
        "https://kelvra-web01.example/OstrelWeb/helpdesk|KELVRA\\ostrel_anon"}},
      {"OstrelWeb_mdb_lum",
       "SELECT nViewID, nProjectID FROM tblWebViews ORDER BY nViewID",
       {"1|5", "2|2", "3|2", "4|3", "5|3", "6|2", "7|7", "8|7", "9|4", "20|8", "21|9"}},
      {"OstrelWeb_mdb_lum", "SELECT nFieldID FROM tblView WHERE nViewID=6 ORDER BY nOrder", {"19", "18"}},
      {"OstrelWeb_mdb_lum",
       "SELECT nFieldID FROM tblView WHERE nViewID=3 ORDER BY nOrder",
       {"2", "10", "11", "12", "20"}},
      {"OstrelWeb_mdb_lum", "SELECT nViewID FROM tblNextViewId", {"22"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SampleRows(c.database, c.sql), c.rows) << c.database << ": " << c.sql;
  }

  // Possible values of action types 2, 3 and 5 list field IDs separated by ';', the first twice.
  const auto values = SampleRows(sd, "SELECT tValue FROM tblPossibleValue WHERE nActionType IN (2,3,5)");
  EXPECT_EQ(values.size(), 4u + 6u + (FixtureOptions().objectsPerProject - 1));
  for (const auto& v : values) {
    const auto parts = SplitText(v, ";");
    ASSERT_EQ(parts.size(), 3u) << v;
    EXPECT_EQ(parts[0].ToStr(), parts[2].ToStr()) << v;
  }
  EXPECT_GE(std::stol(Scalar(sd, "SELECT COUNT(*) FROM tblQueries_TwSys WHERE tValue LIKE '%<ValOfField>%'")),
            3);

  // Built-in Kelvra objects are numbered below 10000.
  for (const auto& table : schema::Tables(DatabaseKind::ProjectDefinitions)) {
    if (!table.FindColumn("nID") || table.name == "tblNextID") continue;
    const std::string max =
        Scalar("Helpdesk01_Def", "SELECT COALESCE(MAX(nID), 0) FROM [" + table.name + "]");
    EXPECT_LT(std::stol(max), 10000) << table.name;
  }

  // A Kelvra-only record table keeps rows in Kelvra; a LUM-only one has rows in LUM.
  EXPECT_GT(std::stol(Scalar("Support01_Dat", "SELECT COUNT(*) FROM tblLastSLAEvaluation")), 0);
  EXPECT_GT(std::stol(Scalar(sdData, "SELECT COUNT(*) FROM tblSLAAttachments")), 0);
}

// Every secret lies in a column named like one and carries the mark; every password hash has the
// encoded argon2id form. A test of a migration can search its logs for both.
TEST(SampleDatabases, SecretsAreDistinctiveAndWhereTheirColumnsAre) {
  std::vector<std::pair<std::string, std::string>> places{
      {"Licenses_mdb", "SELECT tValue FROM tblSettings WHERE tName='SMTPPassword'"},
      {"Licenses_mdb_lum", "SELECT tValue FROM tblSettings WHERE tName='SMTPPassword'"},
      {"OstrelWeb_mdb", "SELECT tAnonPwd FROM tblWebViews"},
      {"OstrelWeb_mdb_lum", "SELECT tAnonPwd FROM tblWebViews"}};
  for (const auto& p : kMigratable) {
    const std::string defs = LumDatabaseName(ProjectDefinitionsDatabaseName(p));
    places.emplace_back(defs, "SELECT tPassword FROM tblMailIntegration");
    places.emplace_back(defs, "SELECT tPassword FROM tblAuthentication WHERE nID>1");
    places.emplace_back(defs, "SELECT tBindPassword FROM tblLDAP");
    places.emplace_back(defs, "SELECT tConnection FROM tblImportDB");
  }
  std::set<std::string> distinct;
  for (const auto& [db, sql] : places) {
    const auto values = SampleRows(db, sql);
    EXPECT_FALSE(values.empty()) << db << ": " << sql;
    for (const auto& value : values) {
      EXPECT_NE(value.find(sample::kSecretMark), std::string::npos) << db << ": " << value;
      distinct.insert(value);
    }
  }
  // The views of one server share its anonymous account; every other secret is a value of its own.
  EXPECT_EQ(distinct.size(), 4u + 6u * kMigratable.size());
  for (const char* users : {"Users_mdb", "Users_mdb_lum"}) {
    for (const auto& hash :
         SampleRows(users, "SELECT tPasswordHash FROM tblUser WHERE tPasswordHash IS NOT NULL")) {
      EXPECT_EQ(hash.rfind(sample::kHashPrefix, 0), 0u) << hash;
    }
  }
}

}  // namespace
}  // namespace tw::test
