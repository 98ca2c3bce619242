// A small installation whose migrated state is what a sound migration leaves, made by hand: Kelvra's own
// rows first (then the baseline is taken), then the LUM rows and the Kelvra rows the migrations would
// bring for them. Every table verifies equal; a test plants one difference with one SQL statement.
//
// Kelvra: users 1 admin, 2 guest, 18 kelvra.ann; groups 1 Administrators, 2 Everyone, 3 Developers,
// 4 Support; project 2 Support (start fields 1 to 9, tab 1) with a mail, a notification, a query with
// its row, a workflow template "Standard", one record; view 1 "Helpdesk Web".
// LUM: users 1, 2, 18 lum.bo, 19 lum.cy; groups 1 Administrators, 3 support (becomes 4), 5 Night Shift
// (becomes 10005); project 2 Support with field 11 (becomes 10011), field 15 on data view 2 (left out),
// tab 7 without a sub-form name (becomes 2), mail 2 (becomes 2), notification 5 (becomes 10000) with a
// user and a group recipient, query 2 (becomes 10000) with a row and security, field security,
// template 7 with rule 8 and its condition (10000, 10001, 10000), template 9 "Standard" (Kelvra has it:
// left out with its rule and condition), authentication 2 (becomes 10002; user 19's), three records; view
// 3 "Bugs" (becomes 2 "Bugs LUM").
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "components/server/db_table_tool.h"
#include "components/server/server_session.h"
#include "components/server/test_installation.h"
#include "support/run_report.h"
#include "verify/baseline.h"
#include "verify/reconciliation.h"

namespace tw::test {

// Works on an installation it does not own, which must outlive it. The databases are filled in a
// fixed order: sources, baseline, migrated rows. Tests call Build for all three, or the single
// steps to change something in between.
class ReconciliationFixture {
 public:
  // The names of the Kelvra databases; the LUM side of each has the same name with "_lum" added.
  static constexpr const char* kUsers = "Users_mdb";
  static constexpr const char* kLicenses = "Licenses_mdb";
  static constexpr const char* kWeb = "OstrelWeb_mdb";
  static constexpr const char* kDefs = "Support01_Def";
  static constexpr const char* kData = "Support01_Dat";

  // Only keeps the reference: no row is written until one of the build steps is called.
  explicit ReconciliationFixture(TestInstallation& inst) : inst_(inst) {}

  // The baseline is written here and Reconcile is given the same folder, so both must keep using
  // this method.
  std::filesystem::path LogFolder() const { return inst_.ServerPath() / "Logs"; }

  // Opens a connection for the single statement, which is how a test plants its difference. No
  // count of rows is asked for and no records come back.
  void Exec(const std::string& database, const std::string& sql) {
    inst_.Connect(database)->Execute(sql, nullptr, ado::adCmdText | ado::adExecuteNoRecords);
  }
  void ExecAll(const std::string& database, const std::vector<std::string>& statements) {
    // One connection for the whole list, whose statements run in the given order; later ones may
    // depend on earlier ones.
    auto c = inst_.Connect(database);
    for (const std::string& sql : statements)
      c->Execute(sql, nullptr, ado::adCmdText | ado::adExecuteNoRecords);
  }

  // Kelvra's own rows and the LUM installation.
  void BuildSources() {
    // IDs 1 and 2 stand for the same users on both sides. ID 18 is kelvra.ann in one and lum.bo in
    // the other, so an ID left untranslated points to the wrong person instead of to nobody.
    InstallationBuilder& b = inst_.Builder();
    b.AddUser(2, "guest", "", false);
    b.AddUser(18, "kelvra.ann", "", false);
    b.AddUser(1, "admin", "", true, schema::Product::Lum);
    b.AddUser(2, "guest", "", false, schema::Product::Lum);
    b.AddUser(18, "lum.bo", "", false, schema::Product::Lum);
    b.AddUser(19, "lum.cy", "", false, schema::Product::Lum);
    // LUM's group 3 is "support" and matches group 4 here by name, ignoring case, while group 3
    // here is Developers. A membership copied without translation would therefore land in an
    // existing but wrong group.
    ExecAll(kUsers, {"INSERT INTO [tblGroup] ([nID],[tName]) VALUES (1,'Administrators'),(2,'Everyone'),"
                     "(3,'Developers'),(4,'Support')",
                     "INSERT INTO [tblGroupMembership] VALUES (18,3)",
                     "INSERT INTO [tblRevisionHistory] ([nID],[nRecordID],[nUserID],[tFieldName]) VALUES "
                     "(1,18,1,'tEmail')"});
    // The attachments and history rows come in pairs: one for user 18, who is brought over, and
    // one for user 2, who is not. Migrate carries only the first of each.
    ExecAll("Users_mdb_lum",
            {"INSERT INTO [tblGroup] ([nID],[tName]) VALUES (1,'Administrators'),(3,'support'),"
             "(5,'Night Shift')",
             "INSERT INTO [tblGroupMembership] VALUES (18,3),(19,5),(2,1)",
             "INSERT INTO [tblAttachments] ([nID],[tFileName],[nFileSize]) VALUES (18,'a.txt',3),"
             "(2,'b.txt',4)",
             "INSERT INTO [tblRevisionHistory] ([nID],[nRecordID],[nUserID],[tFieldName]) VALUES "
             "(100,18,19,'tLastName'),(101,2,1,'tEmail')"});

    // Both sides have the project under the same ID 2, so project IDs need no translation.
    b.AddProject(2, "Support", 2, 0, schema::Product::Kelvra, true);
    b.AddProject(2, "Support", 2, 2, schema::Product::Lum, true);
    // The settings cover three cases: row 1 on both sides with different values, row 2 in Kelvra
    // only and row 3 in LUM only. Migrate takes over the value of row 1 and does not bring row 3.
    ExecAll(kLicenses, {"INSERT INTO [tblSettings] ([nID],[tName],[tValue]) VALUES (1,'Name','KELVRA'),"
                        "(2,'Other','b')",
                        "INSERT INTO [tblProjectAccess] VALUES (2,18,NULL,1)"});
    ExecAll("Licenses_mdb_lum", {"INSERT INTO [tblSettings] ([nID],[tName],[tValue]) VALUES (1,'Name','LUM'),"
                                 "(3,'Extra','x')",
                                 "INSERT INTO [tblProjectAccess] VALUES (2,18,NULL,2),(2,NULL,3,1)"});

    // Kelvra's own rows take the low IDs, so that LUM rows have to find free ones. Mail 0 exists
    // on both sides, and the rule "Standard" is the one LUM's template of the same name meets.
    ExecAll(kDefs,
            {"INSERT INTO [tblMail] ([nID],[tName],[tFrom]) VALUES (0,'(no mail)',''),(1,'Kelvra mail',"
             "'k@kelvra.example')",
             "INSERT INTO [tblNotification] ([nID],[tName],[nMailTemplate]) VALUES (1,'Own notice',1)",
             "INSERT INTO [tblSystemCustomQueries] ([nID],[tName]) VALUES (1,'All Issues')",
             "INSERT INTO [tblSystemQueries] ([nID],[nRow],[nDtsFieldID]) VALUES (1,1,2)",
             "INSERT INTO [tblRule] ([nID],[tName],[tCaption],[tTableName],[nParentID],[nOrder]) VALUES "
             "(1,'Standard','Standard','tblDts',0,1)",
             "INSERT INTO [tblDataView] ([nID],[tName]) VALUES (1,'Main')"});
    // Shares ID 1 with a LUM record of other content; Migrate moves it aside.
    ExecAll(kData, {"INSERT INTO [tblDts] ([nID],[tTitle],[nAssignedTo]) VALUES (1,'own record',18)"});
    // The rows refer to each other so that each kind of reference is tried: notification 5 to mail
    // 2, its recipients to user 18 and group 3, query 2 and the condition of rule 8 to field 11,
    // rule 8 to its parent 7. The third value of tblWho tells a user (1) from a group (2).
    ExecAll(
        "Support01_Def_lum",
        {"INSERT INTO [tblDtsFields] "
         "([nID],[tName],[tTableName],[tColumnName],[tBoundControlName],[nFieldType],"
         "[nDataViewID]) VALUES (11,'Customer Ref','tblDts','tCustomerRef','txtRef',10,1),"
         "(15,'History Only','tblDts','tHist','txtHist',10,2)",
         "INSERT INTO [tblTabs] ([nID],[tTabName],[tSubFormName],[tDataSource],[nOrder]) VALUES "
         "(7,'Extra',NULL,'1',2)",
         "INSERT INTO [tblDtsFields_Security] VALUES (11,'Support',1,3)",
         "INSERT INTO [tblMail] ([nID],[tName],[tFrom]) VALUES (0,'(no mail)',''),(2,'LUM "
         "mail','l@lumora.example')",
         "INSERT INTO [tblNotification] ([nID],[tName],[nMailTemplate]) VALUES (5,'LUM notice',2)",
         "INSERT INTO [tblWho] VALUES (5,18,1),(5,3,2)",
         "INSERT INTO [tblSystemCustomQueries] ([nID],[tName]) VALUES (2,'Open')",
         "INSERT INTO [tblSystemQueries] ([nID],[nRow],[nDtsFieldID]) VALUES (2,1,11)",
         "INSERT INTO [tblQuery_Security] VALUES (2,'Support',1,1)",
         "INSERT INTO [tblRule] ([nID],[tName],[tCaption],[tTableName],[nParentID],[nOrder]) VALUES "
         "(7,'LUM Flow','LUM Flow','tblDts',0,1),(8,'Step','Step','tblDts',7,2),"
         "(9,'Standard','Standard','tblDts',0,3),(10,'Old','Old','tblDts',9,4)",
         "INSERT INTO [tblRuleCondition] ([nID],[nRuleID],[nRow],[nFieldID]) VALUES (1,8,1,11),(2,10,1,1)",
         "INSERT INTO [tblDataView] ([nID],[tName]) VALUES (1,'Main')",
         "INSERT INTO [tblAuthentication] ([nID],[tName],[nType]) VALUES (2,'Directory',2)"});
    // Gives lum.cy the authentication that is defined in the project's database above, a reference
    // from one database into another.
    Exec("Users_mdb_lum", "UPDATE [tblUser] SET [nAuthentication]=2 WHERE [nID]=19");
    // The three assignments are a user whose ID changes (18), one whose ID stays (2) and none at
    // all.
    ExecAll("Support01_Dat_lum", {"INSERT INTO [tblDts] ([nID],[tTitle],[nAssignedTo]) VALUES (1,'first',18),"
                                  "(2,'second',2),(3,'third',NULL)"});

    // The eight last columns of tblWebViews as one piece of SQL. LUM's view below is inserted
    // without them, and its migrated form takes these of Kelvra's view.
    const std::string settings =
        "'C:\\web','helpdesk','C:\\web','web01','/hd','http://web01/hd','anon','An0n-S3cr3t'";
    Exec(kWeb, "INSERT INTO [tblWebViews] VALUES (1,2,'Helpdesk Web'," + settings + ")");
    // View 3 refers to field 11 and group 3, both of which get other IDs in Kelvra.
    ExecAll("OstrelWeb_mdb_lum",
            {"INSERT INTO [tblWebViews] ([nViewID],[nProjectID],[tViewName]) VALUES (3,2,'Bugs')",
             "INSERT INTO [tblView] VALUES (3,11,1,NULL)", "INSERT INTO [tblViewGroupAccess] VALUES (3,3,1)",
             "INSERT INTO [tblWebViewAttribute] VALUES (3,'color','blue')"});
  }

  // Has to run between BuildSources and Migrate: the baseline records what Kelvra held of its own,
  // and taken later it would count migrated rows among that.
  void TakeBaseline() {
    auto session = inst_.Connect();
    verify::Baseline::Take(*session, verify::Baseline::PathIn(LogFolder()));
    session->Close();
  }

  // What a sound migration of the LUM rows leaves in Kelvra.
  void Migrate() {
    // The column is added in a statement of its own, because SQL Server does not accept a new
    // column used in the same batch. The users above ID 17 then move up by 10000: 18 becomes 10018
    // and 19 becomes 10019, with the old ID kept in Previous_ID. An authentication above 1 moves
    // likewise, so user 19's 2 becomes 10002. Membership (18,3) becomes (10018,4) and (19,5)
    // becomes (10019,10005), while (2,1) stays.
    ExecAll(kUsers,
            {"ALTER TABLE [tblUser] ADD [Previous_ID] INT",
             "INSERT INTO [tblUser] ([nID],[tLoginName],[tPasswordHash],[fAdministrator],[nAuthentication],"
             "[Previous_ID]) SELECT [nID]+10000,[tLoginName],[tPasswordHash],[fAdministrator],"
             "CASE WHEN [nAuthentication]>1 THEN [nAuthentication]+10000 ELSE [nAuthentication] END,[nID] "
             "FROM [Users_mdb_lum].dbo.[tblUser] WHERE [nID]>17",
             "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (10005,'Night Shift')",
             "INSERT INTO [tblGroupMembership] VALUES (10018,4),(10019,10005),(2,1)",
             "INSERT INTO [tblAttachments] ([nID],[tFileName],[nFileSize]) VALUES (10018,'a.txt',3)",
             "INSERT INTO [tblRevisionHistory] ([nID],[nRecordID],[nUserID],[tFieldName]) VALUES "
             "(100,10018,10019,'tLastName')"});
    // User 18 becomes 10018 and group 3 becomes 4 in the access rows. Kelvra's own row for its
    // user 18 stays beside them.
    ExecAll(kLicenses, {"UPDATE [tblSettings] SET [tValue]='LUM' WHERE [nID]=1",
                        "INSERT INTO [tblProjectAccess] VALUES (2,10018,NULL,2),(2,NULL,4,1)"});
    // IDs come about in different ways. Field 11 and authentication 2 are moved up by 10000;
    // notification 5, query 2 and rule 7 start at 10000 whatever they were; mail 2 and tab 2 take
    // the next number after Kelvra's. Rules 7 and 8 become 10000 and 10001, and their order goes
    // from 1 and 2 to 2 and 3, behind Kelvra's own rule. The tab's missing sub-form name is filled
    // with its tab name.
    ExecAll(
        kDefs,
        {"INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tColumnName],[tBoundControlName],"
         "[nFieldType],[nDataViewID]) VALUES (10011,'Customer Ref','tblDts','tCustomerRef','txtRef',10,1)",
         "INSERT INTO [tblTabs] ([nID],[tTabName],[tSubFormName],[tDataSource],[nOrder]) VALUES "
         "(2,'Extra','Extra','1',2)",
         "INSERT INTO [tblDtsFields_Security] VALUES (10011,'Support',1,3)",
         "INSERT INTO [tblMail] ([nID],[tName],[tFrom]) VALUES (2,'LUM mail','l@lumora.example')",
         "INSERT INTO [tblNotification] ([nID],[tName],[nMailTemplate]) VALUES (10000,'LUM notice',2)",
         "INSERT INTO [tblWho] VALUES (10000,10018,1),(10000,4,2)",
         "INSERT INTO [tblSystemCustomQueries] ([nID],[tName]) VALUES (10000,'Open')",
         "INSERT INTO [tblSystemQueries] ([nID],[nRow],[nDtsFieldID]) VALUES (10000,1,10011)",
         "INSERT INTO [tblQuery_Security] VALUES (10000,'Support',1,1)",
         "INSERT INTO [tblRule] ([nID],[tName],[tCaption],[tTableName],[nParentID],[nOrder]) VALUES "
         "(10000,'LUM Flow','LUM Flow','tblDts',0,2),(10001,'Step','Step','tblDts',10000,3)",
         "INSERT INTO [tblRuleCondition] ([nID],[nRuleID],[nRow],[nFieldID]) VALUES (10000,10001,1,10011)",
         "INSERT INTO [tblAuthentication] ([nID],[tName],[nType]) VALUES (10002,'Directory',2)"});
    // The copy has to come before the delete, or Kelvra's own record is lost. The LUM records then
    // keep their IDs 1 to 3 in the emptied table, and only the user assigned to the first changes,
    // from 18 to 10018.
    ExecAll(kData,
            {"SELECT * INTO [tblDts_KelvraOrig] FROM [tblDts]", "DELETE FROM [tblDts]",
             "INSERT INTO [tblDts] ([nID],[tTitle],[nAssignedTo]) VALUES (1,'first',10018),(2,'second',2),"
             "(3,'third',NULL)"});
    // Repeats the text in BuildSources; change both together, or the migrated view no longer
    // carries the settings of Kelvra's view.
    const std::string settings =
        "'C:\\web','helpdesk','C:\\web','web01','/hd','http://web01/hd','anon','An0n-S3cr3t'";
    // View 3 becomes 2, the next free ID after Kelvra's view 1, and its rows follow: field 11 to
    // 10011, group 3 to 4.
    ExecAll(kWeb, {"INSERT INTO [tblWebViews] VALUES (2,2,'Bugs LUM'," + settings + ")",
                   "INSERT INTO [tblView] VALUES (2,10011,1,NULL)",
                   "INSERT INTO [tblViewGroupAccess] VALUES (2,4,1)",
                   "INSERT INTO [tblWebViewAttribute] VALUES (2,'color','blue')"});
  }

  // The order matters: the baseline must see the sources but none of the migrated rows.
  void Build() {
    BuildSources();
    TakeBaseline();
    Migrate();
  }

  // The reconciliation of the scopes into a report of its own (its files beside the log).
  std::unique_ptr<run::RunReport> Reconcile(const std::vector<verify::Scope>& scopes) {
    // Held by pointer and handed to the caller, who can read the result after the session is
    // closed.
    auto report = std::make_unique<run::RunReport>("Reconciliation", LogFolder());
    // Set before the run, as no rows are copied here and the report holds the comparison alone.
    report->SetReconciliationOnly();
    auto session = inst_.Connect();
    // The result is left in the report passed in; a test reads it there through GetVerification.
    verify::Reconcile(*session, scopes, LogFolder(), *report);
    session->Close();
    return report;
  }
  std::unique_ptr<run::RunReport> ReconcileAll() {
    return Reconcile({verify::Scope::Users, verify::Scope::Projects, verify::Scope::WebViews});
  }

  // The table of that database (and name), or nullptr.
  static const run::VerifiedTable* Find(const run::Verification& v, std::string_view database,
                                        std::string_view table) {
    // Gives the first match and does not look at the project. The pointer leads into the given
    // verification, so it must not be used after that is gone or its tables have changed.
    for (const run::VerifiedTable& t : v.tables) {
      if (t.database == database && t.table == table) return &t;
    }
    return nullptr;
  }
  // Every difference of the tables that differ, for a failure message.
  static std::string Differences(const run::Verification& v) {
    // Starts with the reason given for the whole result, so that a run without any table still
    // explains itself.
    std::string out = v.why;
    for (const run::VerifiedTable& t : v.tables) {
      // With every table equal and no overall reason the text stays empty.
      if (t.Equal()) continue;
      // For a table that was compared and differs the reason is empty, and the row notes below it
      // tell the difference. They are those the table kept as its first ones.
      out += "\n" + t.Label() + ": " + t.notVerified;
      for (const run::RowNote& n : t.first) out += "\n  " + n.key + " | " + n.message;
    }
    return out;
  }

 private:
  // Not owned; the databases belong to the test that made the installation.
  TestInstallation& inst_;
};

}  // namespace tw::test
