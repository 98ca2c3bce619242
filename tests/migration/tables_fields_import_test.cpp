// The definition tables of a project read back from the exported XML files: the object import over
// the per-project folder, mail templates of the imported notifications, workflow rules under their
// new templates, tblWho user IDs, working hours, and a second run over the same export.
#include "migration/tables_fields_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "migration/definitions_fixture.h"
#include "migration/global_styles.h"
#include "support/run_report.h"

namespace tw {
namespace {

using test::Exec;
using test::QueryRows;
using Rows = std::vector<std::string>;
namespace mig = basLUMToKelvra;
namespace fs = std::filesystem;

// Kelvra before: mail 5 (kelvra@x), notifications 1 (mail 5) and 2 (mail 10003), tblWho row 50:18,
// working hours 1, the template "Kelvra flow" (1, tblDts) with rule 2.
// The export: mails 5, 6 (new) and 8 (tFrom of Kelvra's mail 5); notifications "lum A" (mail 5),
// "lum B" (mail 6), "lum C" (mail 10007, not exported), "kelvra N" (Kelvra has it: it keeps its own
// recipients); tblWho rows of lum A (users 17, 18) and lum B (users 10000, 9999, group 12), of kelvra N
// (user 20) and of notification 1, which the export lacks; the template "LUM flow" (5, tblDts) with
// rules 6 and 7, and a condition of rule 6.
class TablesImport : public test::DefinitionsFixture {
 protected:
  void SetUp() override {
    DefinitionsFixture::SetUp();
    Exec(Kelvra(), "INSERT INTO [tblMail] ([nID],[tName],[tFrom]) VALUES (5,'kelvra mail','kelvra@x')");
    Exec(Kelvra(),
         "INSERT INTO [tblNotification] ([nID],[tName],[nMailTemplate]) VALUES (1,'kelvra N',5),"
         "(2,'kelvra M',10003)");
    Exec(Kelvra(), "INSERT INTO [tblWho] ([nID],[nSelectedID]) VALUES (50,18)");
    Exec(Kelvra(), "INSERT INTO [tblWorkingHours] ([nID],[nDay],[nStart],[nEnd]) VALUES (1,1,8,17)");
    Exec(Kelvra(),
         "INSERT INTO [tblRule] ([nID],[tName],[tCaption],[tTableName],[nParentID],[nOrder]) VALUES "
         "(1,'Kelvra flow','Kelvra flow','tblDts',0,1),(2,'k step','k step','tblDts',1,2)");

    WriteXml(Originals() / "tblMail.xml",
             "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255), [tFrom] NVARCHAR(255))",
             {"INSERT INTO [x] VALUES (5,'m5','lum5@x'),(6,'m6','lum6@x'),(8,'dup','kelvra@x')"});
    WriteXml(Originals() / "tblNotification.xml",
             "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255), [nMailTemplate] INT)",
             {"INSERT INTO [x] VALUES (5,'lum A',5),(6,'lum B',6),(7,'lum C',10007),(8,'kelvra N',5)"});
    WriteXml(Originals() / "tblWho.xml", "CREATE TABLE [x] ([nID] INT, [nSelectedID] INT, [nType] INT)",
             {"INSERT INTO [x] VALUES (5,17,1),(5,18,1),(6,10000,1),(6,9999,1),(6,12,2),(8,20,1),(1,18,1)"});
    WriteXml(Originals() / "tblRule.xml",
             "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255), [tCaption] NVARCHAR(255), [tTableName] "
             "NVARCHAR(128), [nParentID] INT, [nOrder] INT)",
             {"INSERT INTO [x] VALUES (5,'LUM flow','LUM flow','tblDts',0,1),(6,'a','a','tblDts',5,2),"
              "(7,'b','b','tblDts',5,2)"});
    WriteXml(Originals() / "tblRuleCondition.xml", "CREATE TABLE [x] ([nID] INT, [nRuleID] INT, [nRow] INT)",
             {"INSERT INTO [x] VALUES (1,6,1)"});
  }
  void Run() {
    mig::ImportTablesAndFieldsFromXML(project_, defs_, nullptr, 0, tool_, inst_.ServerPath().string());
  }
  Rows Failures() { return test::FailureSourcesAt(sink_->Reports(), 1); }
};

TEST_F(TablesImport, ImportedRowsAreRepointedAndKelvrasOwnRowsStay) {
  Run();
  EXPECT_EQ(Failures(), Rows{});

  // Mails: LUM 5 -> 6, LUM 6 -> 7 (each notification re-pointed once), LUM 8 stands for Kelvra's 5.
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT nID, tFrom FROM tblMail ORDER BY nID"),
            (Rows{"5|kelvra@x", "6|lum5@x", "7|lum6@x"}));
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT tName, nMailTemplate FROM tblNotification ORDER BY tName"),
            (Rows{"kelvra M|10003", "kelvra N|5", "lum A|6", "lum B|7", "lum C|10007"}));

  // tblWho: the recipients of the new notifications under their new IDs, the users other than 1 to 17
  // and below 10000 raised by 10000 (groups as they are without a pairing); the recipients of Kelvra's
  // own notification and of one the export lacks stay out; Kelvra's row stays.
  EXPECT_EQ(QueryRows(Kelvra(),
                      "SELECT n.tName, w.nSelectedID, w.nType FROM tblWho w LEFT JOIN tblNotification n ON "
                      "n.nID = w.nID ORDER BY n.tName, w.nSelectedID"),
            (Rows{"<null>|18|<null>", "lum A|17|1", "lum A|10018|1", "lum B|12|2", "lum B|10000|1",
                  "lum B|19999|1"}));
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT nID, nSelectedID FROM tblWho WHERE nID=50"), Rows{"50|18"});

  // Rules: the new template and its rules under counter IDs, the rules under the new template, the
  // condition under its rule's new ID; Kelvra's template and rule as they were, order numbers after Kelvra's.
  const Rows rules = QueryRows(Kelvra(), "SELECT nID, tName, nParentID, nOrder FROM tblRule ORDER BY nID");
  ASSERT_EQ(rules.size(), 5u);
  EXPECT_EQ(rules[0], "1|Kelvra flow|0|1");
  EXPECT_EQ(rules[1], "2|k step|1|2");
  const std::string templateId = QueryRows(Kelvra(), "SELECT nID FROM tblRule WHERE tName='LUM flow'").at(0);
  EXPECT_GE(std::stol(templateId), 10000);
  EXPECT_EQ(
      QueryRows(Kelvra(), "SELECT tName, nParentID, nOrder FROM tblRule WHERE nID >= 10000 ORDER BY tName"),
      (Rows{"a|" + templateId + "|4", "b|" + templateId + "|4", "LUM flow|0|3"}));
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT r.tName FROM tblRuleCondition c JOIN tblRule r ON r.nID = c.nRuleID"),
            Rows{"a"});

  // No working hours were exported: Kelvra keeps its own.
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT nID FROM tblWorkingHours"), Rows{"1"});
  EXPECT_FALSE(tool_.TableExists(Kelvra(), "tblWorkingHours_KelvraOrig"));
}

TEST_F(TablesImport, SecondRunOverTheSameExportAddsNothing) {
  Run();
  const Rows tables{"tblMail", "tblNotification", "tblWho", "tblRule", "tblRuleCondition"};
  std::vector<Rows> first;
  for (const std::string& t : tables)
    first.push_back(QueryRows(Kelvra(), "SELECT * FROM " + t + " ORDER BY 1, 2"));
  Run();
  for (std::size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE(tables[i]);
    EXPECT_EQ(QueryRows(Kelvra(), "SELECT * FROM " + tables[i] + " ORDER BY 1, 2"), first[i]);
  }
  EXPECT_EQ(Failures(), Rows{});
}

TEST_F(TablesImport, ExportedWorkingHoursReplaceKelvrasWhichAreKept) {
  WriteXml(Originals() / "tblWorkingHours.xml",
           "CREATE TABLE [x] ([nID] INT, [nDay] INT, [nStart] INT, [nEnd] INT)",
           {"INSERT INTO [x] VALUES (3,2,9,18),(4,3,9,18)"});
  Run();
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT nID FROM tblWorkingHours ORDER BY nID"), (Rows{"3", "4"}));
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT nID FROM tblWorkingHours_KelvraOrig"), Rows{"1"});
  EXPECT_EQ(Failures(), Rows{});
}

TEST_F(TablesImport, ProjectNameThatLeavesTheTemplateFolderIsRefused) {
  for (const std::string name : {"../Support", "a/b", "x\\..\\..\\y"}) {
    SCOPED_TRACE(name);
    sink_->Clear();
    ServerProject::Info info;
    info.id = kProjectId;
    info.name = name;
    info.templateId = kTemplateId;
    auto project = std::make_shared<ServerProject>(info, project_->DataStoresPtr());

    mig::ImportTablesAndFieldsFromXML(project, defs_, nullptr, 0, tool_, inst_.ServerPath().string());
    EXPECT_FALSE(mig::ImportProjGlobalStyles(defs_, project, 0, inst_.ServerPath().string()));

    EXPECT_EQ(Failures(),
              (Rows{".ImportTablesAndFieldsFromXML, @Line#5", ".ImportProjGlobalStyles, @ Line #130"}));
    EXPECT_EQ(QueryRows(Kelvra(), "SELECT COUNT(*) FROM tblMail"), Rows{"1"});
  }
  EXPECT_FALSE(fs::exists(inst_.ServerPath() / "Import" / "Support"));
  EXPECT_FALSE(fs::exists(TemplateFolder() / "a"));
}

TEST_F(TablesImport, ProjectFolderIsMadeAfreshFromOriginals) {
  WriteXml(ProjectFolder() / "tblSLAServiceLevel.xml", "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255))",
           {"INSERT INTO [x] VALUES (1,'stale')"});
  EXPECT_TRUE(mig::ImportProjGlobalStyles(defs_, project_, 0, inst_.ServerPath().string()));
  EXPECT_FALSE(fs::exists(ProjectFolder() / "tblSLAServiceLevel.xml"));
  EXPECT_TRUE(fs::exists(ProjectFolder() / "tblMail.xml"));
  // The object import ran over the copy: the notifications are in Kelvra.
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT COUNT(*) FROM tblNotification"), Rows{"5"});
}

TEST_F(TablesImport, RuleTablesAreLeftAloneWhenEveryExportedTemplateIsPresent) {
  Exec(Kelvra(),
       "INSERT INTO [tblRule] ([nID],[tName],[tCaption],[tTableName],[nParentID],[nOrder]) VALUES "
       "(3,'LUM flow','LUM flow','tblTask',0,1)");
  Run();
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT nID, nParentID FROM tblRule ORDER BY nID"),
            (Rows{"1|0", "2|1", "3|0"}));
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT COUNT(*) FROM tblRuleCondition"), Rows{"0"});
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT nID FROM tblNextID WHERE tName='tblRule'"), Rows{"10000"});
  EXPECT_EQ(Failures(), Rows{});
}

// The workflow rows take the IDs their counters give one at a time, passing over the IDs their tables
// hold, and leave the counters as that leaves them (Kelvra holds rule 10001 and condition 10000).
class RuleIds : public TablesImport {
 protected:
  void Check(const Rows& rules, const Rows& conditions, const Rows& next) {
    Exec(Kelvra(),
         "INSERT INTO [tblRule] ([nID],[tName],[tCaption],[tTableName],[nParentID],[nOrder]) VALUES "
         "(10001,'taken','taken','tblTask',0,9)");
    Exec(Kelvra(), "INSERT INTO [tblRuleCondition] ([nID],[nRuleID],[nRow]) VALUES (10000,2,1)");
    Run();
    EXPECT_EQ(Failures(), Rows{});
    EXPECT_EQ(QueryRows(Kelvra(), "SELECT nID, tName FROM tblRule WHERE nID NOT IN (1,2,10001) ORDER BY nID"),
              rules);
    EXPECT_EQ(QueryRows(Kelvra(),
                        "SELECT c.nID, r.tName FROM tblRuleCondition c JOIN tblRule r ON r.nID = c.nRuleID "
                        "WHERE c.nID <> 10000"),
              conditions);
    EXPECT_EQ(QueryRows(Kelvra(),
                        "SELECT tName, nID FROM tblNextID WHERE tName IN ('tblRule','tblRuleCondition') "
                        "ORDER BY tName"),
              next);
  }
};

TEST_F(RuleIds, FromTheirCountersPassingOverTakenIds) {
  Check({"10000|LUM flow", "10002|a", "10003|b"}, {"10001|a"}, {"tblRule|10004", "tblRuleCondition|10002"});
}

// Without counter rows the ID generator makes them (its first ID is 1).
TEST_F(RuleIds, WithoutCounterRowsFromTheGenerator) {
  Exec(Kelvra(), "DELETE FROM [tblNextID] WHERE [tName] IN ('tblRule','tblRuleCondition')");
  Check({"3|LUM flow", "4|a", "5|b"}, {"1|a"}, {"tblRule|6", "tblRuleCondition|2"});
}

TEST_F(TablesImport, AuthenticationReferencesOfMigratedUsersFollowTheirShiftedEntries) {
  Exec(Kelvra(), "CREATE TABLE [tblUser] ([nID] INT NOT NULL PRIMARY KEY, [nAuthentication] INT)");
  // user:authentication before -> after
  const std::vector<std::pair<std::string, std::string>> cases{
      {"18|5", "18|5"},           {"10000|5", "10000|5"},         {"10005|1", "10005|1"},
      {"10006|5", "10006|10005"}, {"10007|10004", "10007|10004"}, {"10008|<null>", "10008|<null>"}};
  for (const auto& [before, after] : cases) {
    const std::string id = before.substr(0, before.find('|'));
    const std::string auth = before.substr(before.find('|') + 1);
    Exec(Kelvra(), "INSERT INTO [tblUser] VALUES (" + id + "," + (auth == "<null>" ? "NULL" : auth) + ")");
  }
  Exec(Kelvra(),
       "INSERT INTO [tblImport_ImpRule] ([nID],[tName],[nImportSrc]) VALUES (10001,'a',NULL),"
       "(10002,'b',2),(5,'c',NULL)");
  Run();
  Rows expected;
  for (const auto& c : cases) expected.push_back(c.second);
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT nID, nAuthentication FROM tblUser ORDER BY nID"), expected);
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT nID, nImportSrc FROM tblImport_ImpRule ORDER BY nID"),
            (Rows{"5|<null>", "10001|1", "10002|2"}));
  EXPECT_EQ(Failures(), Rows{});
}

TEST_F(TablesImport, AFileThatCannotBeReadFailsOnlyItsTable) {
  std::ofstream(Originals() / "tblSLAServiceLevel.xml") << "<xml><not a recordset";
  WriteXml(Originals() / "tblWorkingHours.xml",
           "CREATE TABLE [x] ([nID] INT, [nDay] INT, [nStart] INT, [nEnd] INT)",
           {"INSERT INTO [x] VALUES (3,2,9,18)"});
  Run();
  // The tables after it are still imported, and the summary names it.
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT nID FROM tblWorkingHours"), Rows{"3"});
  bool named = false;
  for (const auto& r : sink_->Reports()) {
    if (!r.error && r.source ==
                        "Support: 39 definition tables imported from the XML files, 1 of them with failures: "
                        "tblSLAServiceLevel") {
      named = true;
    }
  }
  EXPECT_TRUE(named);
}

// ---------------------------------------------------------------------------------------------------
// Every row follows the object its LUM row belongs to, or stays out with it.

class RowsFollowTheirObjects : public test::DefinitionsFixture {
 protected:
  void Run(const mig::LumCounterparts* counterparts = nullptr) {
    mig::ImportTablesAndFieldsFromXML(project_, defs_, nullptr, 0, tool_, inst_.ServerPath().string(),
                                      counterparts);
  }
  Rows Failures() { return test::FailureSourcesAt(sink_->Reports(), 1); }
  void Fields(const std::vector<std::string>& rows) {
    WriteXml(
        Originals() / "tblDtsFields.xml",
        "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255), [tTableName] NVARCHAR(128), [tBoundControlName] "
        "NVARCHAR(128), [nDataViewID] INT)",
        {"INSERT INTO [x] VALUES " + Join(rows)});
  }
  static std::string Join(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& r : rows) out += (out.empty() ? "" : ",") + r;
    return out;
  }
};

// Field security: a new field's rows follow it under its new ID; a field Kelvra has by name keeps its
// own security; the rows of a field the export lacks (data view 2) stay out.
TEST_F(RowsFollowTheirObjects, FieldSecurityFollowsItsField) {
  Exec(Kelvra(),
       "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tBoundControlName]) VALUES "
       "(11,'Resolution','tblDts','txtResolution')");
  Exec(Kelvra(),
       "INSERT INTO [tblDtsFields_Security] ([nObjID],[tGroup],[nFeatureID],[nRights]) VALUES "
       "(11,'Everyone',1,3)");
  Fields({"(11,'Customer''s Ref','tblDts','txtRef',1)", "(12,'Resolution','tblDts','txtResolution',1)"});
  WriteXml(Originals() / "tblDtsFields_Security.xml",
           "CREATE TABLE [x] ([nObjID] INT, [tGroup] NVARCHAR(255), [nFeatureID] INT, [nRights] INT)",
           {"INSERT INTO [x] VALUES (11,'Support',1,3),(12,'Night Shift',1,1),(15,'Support',2,1)"});

  Run();

  EXPECT_EQ(Failures(), Rows{});
  EXPECT_EQ(QueryRows(Kelvra(),
                      "SELECT f.tName, s.tGroup FROM tblDtsFields_Security s LEFT JOIN tblDtsFields f ON "
                      "f.nID = s.nObjID ORDER BY f.tName, s.tGroup"),
            (Rows{"Customer's Ref|Support", "Resolution|Everyone"}));
}

// Notifications take the mail their LUM mail became: created, or found present under another ID by its
// sender. A mail without a sender is looked for by the empty sender: it never becomes Kelvra's "(no
// mail)", which has none either.
TEST_F(RowsFollowTheirObjects, NotificationsNameTheMailsTheirLumMailsBecame) {
  Exec(Kelvra(),
       "INSERT INTO [tblMail] ([nID],[tName],[tFrom]) VALUES (0,'(no mail)',NULL),(4,'kelvra','k@x')");
  WriteXml(Originals() / "tblMail.xml",
           "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255), [tFrom] NVARCHAR(255))",
           {"INSERT INTO [x] VALUES (1,'lum one','k@x'),(2,'lum two','lum@x'),(3,'lum none',NULL)"});
  WriteXml(Originals() / "tblNotification.xml",
           "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255), [nMailTemplate] INT)",
           {"INSERT INTO [x] VALUES (1,'a',1),(2,'b',2),(3,'c',3)"});

  Run();

  EXPECT_EQ(Failures(), Rows{});
  EXPECT_EQ(QueryRows(Kelvra(),
                      "SELECT n.tName, m.tName FROM tblNotification n LEFT JOIN tblMail m ON m.nID = "
                      "n.nMailTemplate ORDER BY n.tName"),
            (Rows{"a|kelvra", "b|lum two", "c|lum none"}));
}

// Workflow rules: every LUM rule arrives under its own template, or stays out with it, never on a LUM
// parent ID; the rules' rows follow their rules.
TEST_F(RowsFollowTheirObjects, WorkflowRulesArriveUnderTheirOwnTemplatesOrStayOutWithThem) {
  Exec(Kelvra(),
       "INSERT INTO [tblRule] ([nID],[tName],[tCaption],[tTableName],[nParentID],[nOrder]) VALUES "
       "(5,'Kelvra flow','Flow','tblDts',0,1),(6,'k step','Open','tblDts',5,2)");
  Exec(Kelvra(), "INSERT INTO [tblRuleCondition] ([nID],[nRuleID],[nRow]) VALUES (1,6,1)");
  WriteXml(Originals() / "tblRule.xml",
           "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255), [tCaption] NVARCHAR(255), [tTableName] "
           "NVARCHAR(128), "
           "[nParentID] INT, [nOrder] INT)",
           {"INSERT INTO [x] VALUES "
            // present by name: stays out with its rule
            "(1,'Kelvra flow','Other caption','tblDts',0,1),(2,'lum under present','x','tblDts',1,2),"
            // caption and table of Kelvra's template, another name: its own template
            "(5,'LUM flow','Flow','tblDts',0,3),"
            // its rule 6 has the caption and the parent ID of Kelvra's rule 6 under Kelvra's 5
            "(6,'lum open','Open','tblDts',5,4),"
            // two templates of one name, and two rules without caption under one template
            "(7,'Twin','Twin A','tblDts',0,5),(8,'Twin','Twin B','tblDts',0,6),(9,'t1',NULL,'tblDts',7,7),"
            "(10,'t2',NULL,'tblDts',7,7),(11,'t3','b rule','tblDts',8,8)"});
  WriteXml(Originals() / "tblRuleCondition.xml", "CREATE TABLE [x] ([nID] INT, [nRuleID] INT, [nRow] INT)",
           {"INSERT INTO [x] VALUES (1,2,1),(2,6,1),(3,9,1),(4,10,1),(5,11,1),(6,99,1)"});

  Run();

  EXPECT_EQ(Failures(), Rows{});
  // Every rule under its template, by the names of both.
  EXPECT_EQ(
      QueryRows(Kelvra(),
                "SELECT r.tName, p.tName, p.tCaption FROM tblRule r JOIN tblRule p ON p.nID = r.nParentID "
                "ORDER BY r.tName"),
      (Rows{"k step|Kelvra flow|Flow", "lum open|LUM flow|Flow", "t1|Twin|Twin A", "t2|Twin|Twin A",
            "t3|Twin|Twin B"}));
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT COUNT(*) FROM tblRule WHERE tName='lum under present'"), Rows{"0"});
  // The conditions under their rules; those of the rule left out and of a rule the export lacks stay out.
  EXPECT_EQ(QueryRows(Kelvra(),
                      "SELECT r.tName FROM tblRuleCondition c JOIN tblRule r ON r.nID = c.nRuleID ORDER BY "
                      "r.tName"),
            (Rows{"k step", "lum open", "t1", "t2", "t3"}));
  // A second import of the same export adds nothing (all templates are present now).
  const Rows rules = QueryRows(Kelvra(), "SELECT * FROM tblRule ORDER BY nID");
  Run();
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT * FROM tblRule ORDER BY nID"), rules);
}

// The users of user queries are translated, the queries' rows and security follow them; a query Kelvra
// has (the same name of the same user) keeps its own rows.
TEST_F(RowsFollowTheirObjects, UserQueriesNameTheirKelvraUsersAndKeepTheirRows) {
  auto users = inst_.Connect("Users_mdb");
  auto lumUsers = inst_.Connect("Users_mdb_lum");
  Exec(lumUsers, "INSERT INTO [tblUser] ([nID],[tLoginName]) VALUES (18,'ann'),(19,'bob')");
  Exec(users, "INSERT INTO [tblUser] ([nID],[tLoginName]) VALUES (10018,'ann'),(10019,'bob')");
  auto session = inst_.Connect();
  const mig::LumCounterparts counterparts = mig::LumCounterparts::Read(*session);
  Exec(Kelvra(), "INSERT INTO [tblSysCustUsrQry] ([nID],[tName],[nUserID]) VALUES (1,'Mine',10019)");
  Exec(Kelvra(), "INSERT INTO [tblSysUsrQry] ([nID],[nRow],[nDtsFieldID],[tValue]) VALUES (1,1,5,'kelvra')");
  WriteXml(Originals() / "tblSysCustUsrQry.xml",
           "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255), [nUserID] INT)",
           {"INSERT INTO [x] VALUES (1,'Mine',18),(2,'Mine',19)"});
  WriteXml(Originals() / "tblSysUsrQry.xml",
           "CREATE TABLE [x] ([nID] INT, [nRow] INT, [nDtsFieldID] INT, [tValue] NVARCHAR(50))",
           {"INSERT INTO [x] VALUES (1,1,5,'ann a'),(1,2,6,'ann b'),(2,1,5,'bob a')"});
  WriteXml(Originals() / "tblUsrQry_Sec.xml",
           "CREATE TABLE [x] ([nObjID] INT, [nUserID] INT, [nFeatureID] INT)",
           {"INSERT INTO [x] VALUES (1,18,1),(2,19,1)"});

  Run(&counterparts);

  EXPECT_EQ(Failures(), Rows{});
  EXPECT_EQ(
      QueryRows(Kelvra(),
                "SELECT q.tName, q.nUserID, r.nRow, r.tValue FROM tblSysCustUsrQry q JOIN tblSysUsrQry r "
                "ON r.nID = q.nID ORDER BY q.nUserID, r.nRow"),
      (Rows{"Mine|10018|1|ann a", "Mine|10018|2|ann b", "Mine|10019|1|kelvra"}));
  EXPECT_EQ(QueryRows(Kelvra(),
                      "SELECT q.nUserID, s.nUserID FROM tblUsrQry_Sec s JOIN tblSysCustUsrQry q ON q.nID = "
                      "s.nObjID"),
            (Rows{"10018|10018"}));
}

// A mailbox Kelvra has by its ID keeps its own rules, mappings and new-issue actions (with their default
// values, a row below the action); a new one's follow it.
TEST_F(RowsFollowTheirObjects, RowsOfAMailboxKelvraHasStayOut) {
  Exec(Kelvra(), "INSERT INTO [tblMailIntegration] ([nID],[tName]) VALUES (1,'Kelvra mailbox')");
  WriteXml(Originals() / "tblMailIntegration.xml", "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255))",
           {"INSERT INTO [x] VALUES (1,'LUM mailbox'),(2,'LUM second')"});
  WriteXml(Originals() / "tblMailIntegrationFieldMapping.xml",
           "CREATE TABLE [x] ([nID] INT, [nIntegrationID] INT, [nFieldID] INT, [tPart] NVARCHAR(50))",
           {"INSERT INTO [x] VALUES (1,1,2,'Subject'),(2,2,2,'Subject')"});
  WriteXml(Originals() / "tblNewIssue.xml", "CREATE TABLE [x] ([nID] INT, [nIntegrationID] INT)",
           {"INSERT INTO [x] VALUES (1,1),(2,2)"});
  WriteXml(Originals() / "tblNewIssueActionDefaultValues.xml",
           "CREATE TABLE [x] ([nID] INT, [nActionID] INT, [nFieldID] INT, [tValue] NTEXT)",
           {"INSERT INTO [x] VALUES (1,1,4,'a'),(2,2,4,'b')"});

  Run();

  EXPECT_EQ(Failures(), Rows{});
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT nID, tName FROM tblMailIntegration ORDER BY nID"),
            (Rows{"1|Kelvra mailbox", "2|LUM second"}));
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT nID, nIntegrationID FROM tblMailIntegrationFieldMapping"),
            (Rows{"2|2"}));
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT nID, nIntegrationID FROM tblNewIssue"), (Rows{"2|2"}));
  EXPECT_EQ(QueryRows(Kelvra(), "SELECT nActionID, tValue FROM tblNewIssueActionDefaultValues"),
            (Rows{"2|b"}));
}

// A LUM column the Kelvra table lacks: its values cannot arrive, and the run report counts them.
TEST_F(RowsFollowTheirObjects, ValuesOfColumnsKelvraLacksAreCounted) {
  run::RunReport report("Projects", {});
  run::ScopedCurrentReport current(report);
  WriteXml(Originals() / "tblMacros.xml",
           "CREATE TABLE [x] ([ID] INT, [tName] NVARCHAR(255), [tText] NTEXT, [tLegacyNote] NVARCHAR(50))",
           {"INSERT INTO [x] VALUES (1,'a','x','old'),(2,'b','y',NULL),(3,'c','z','older')"});

  Run();

  EXPECT_EQ(QueryRows(Kelvra(), "SELECT COUNT(*) FROM tblMacros"), Rows{"3"});
  EXPECT_EQ(report.Table(defs_->DatabaseName(), "tblMacros").counts.valuesDropped, 2);
  const Rows notes = report.Notes();
  EXPECT_NE(std::find_if(notes.begin(), notes.end(),
                         [](const std::string& n) { return n.find("tLegacyNote (2)") != std::string::npos; }),
            notes.end())
      << ::testing::PrintToString(notes);
}
}  // namespace
}  // namespace tw
