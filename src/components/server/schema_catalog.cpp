#include "components/server/schema_catalog.h"

#include <fmt/format.h>

#include <map>

#include "components/server/db_table_tool.h"
#include "components/server/table_schema.h"
#include "core/error.h"
#include "core/text.h"
#include "platform/adodb/recordset.h"

namespace tw::schema {
namespace {

// Column shorthands. Every column that carries no identity of its row allows Null or has a default,
// so rows written by an older or newer release of either product always fit.
Column Key(std::string name) {
  return {std::move(name), "INT", false, {}};
}
Column Int(std::string name) {
  return {std::move(name), "INT", true, {}};
}
Column IntDefault(std::string name, int value) {
  return {std::move(name), "INT", false, std::to_string(value)};
}
// A default for rows that leave it out, but Null allowed (rows of older releases hold Null there).
Column IntOrNull(std::string name, int value) {
  return {std::move(name), "INT", true, std::to_string(value)};
}
Column Text(std::string name, int size = 255) {
  return {std::move(name), fmt::format("NVARCHAR({})", size), true, {}};
}
Column TextKey(std::string name, int size = 255) {
  return {std::move(name), fmt::format("NVARCHAR({})", size), false, {}};
}
Column TextDefault(std::string name, std::string value, int size = 255) {
  return {std::move(name), fmt::format("NVARCHAR({})", size), false, "'" + value + "'"};
}
Column Memo(std::string name) {
  return {std::move(name), "NTEXT", true, {}};
}
Column Flag(std::string name, int value = 0) {
  return {std::move(name), "BIT", false, std::to_string(value)};
}
Column When(std::string name) {
  return {std::move(name), "DATETIME", true, {}};
}
Column Blob(std::string name) {
  return {std::move(name), "IMAGE", true, {}};
}

// Index columns: a list of column lists; each becomes a non-unique index named after the table and
// its columns.
using IndexColumns = std::vector<std::vector<std::string>>;

// Key, seed rows and indexes may be left out. An inner list is one index: {{"nStatus"},
// {"nAssignedTo"}} on tblDts gives IX_tblDts_nStatus and IX_tblDts_nAssignedTo, while both names
// in a single inner list would give one index over two columns.
Table Make(std::string name, std::vector<Column> columns, std::vector<std::string> key = {},
           std::vector<std::string> seed = {}, const IndexColumns& indexes = {}) {
  // The parameter name is moved from here, so the index names below have to use table.name.
  Table table{std::move(name), std::move(columns), std::move(key), std::move(seed), {}};
  for (const auto& columnsOfIndex : indexes) {
    std::string indexName = "IX_" + table.name;
    for (const auto& c : columnsOfIndex) indexName += "_" + c;
    table.indexes.push_back({indexName, columnsOfIndex, false});
  }
  return table;
}

// A definition object table: nID, its name, and the columns the import rewrites. Objects are looked
// up by name.
Table Object(std::string name, std::vector<Column> more = {}, IndexColumns indexes = {}) {
  std::vector<Column> columns{Key("nID"), Text("tName"), Text("tCaption"), Memo("tDescription")};
  columns.insert(columns.end(), more.begin(), more.end());
  indexes.insert(indexes.begin(), {"tName"});
  return Make(std::move(name), std::move(columns), {"nID"}, {}, indexes);
}
// The rows of a definition object (one object, several rows).
Table Rows(std::string name, std::string rowColumn, std::vector<Column> more = {},
           IndexColumns indexes = {}) {
  std::vector<Column> columns{Key("nID"), {rowColumn, "INT", false, {}}};
  columns.insert(columns.end(), more.begin(), more.end());
  return Make(std::move(name), std::move(columns), {"nID", rowColumn}, {}, indexes);
}
// Access of groups to a definition object.
Table Security(std::string name) {
  return Make(std::move(name), {Key("nObjID"), Text("tGroup"), Int("nFeatureID"), Int("nRights")}, {}, {},
              {{"nObjID"}});
}

std::vector<Table> LicensesTables() {
  return {
      Make("tblSettings", {Key("nID"), Text("tName"), Memo("tValue")}, {"nID"}),
      // Project registry.
      Make("tblProjects",
           {Key("nID"), TextKey("tName"), Memo("tDescription"), IntDefault("nBaseProjectID", 0),
            IntDefault("nTemplateID", 0), TextDefault("tRecordTable", "tblDts", 128), When("dtCreated")},
           {"nID"}, {}, {{"tName"}}),
      // Data-store registry: the databases of each project by store type (32 data, 64 definitions).
      Make("tblProjectDataStores",
           {Key("nProjectID"), Key("nStoreType"), Text("tServerName"), TextKey("tDatabaseName"),
            IntDefault("nDBType", 2), Text("tUserName"), Text("tStoragePath", 1024)},
           {"nProjectID", "nStoreType"}),
      Make("tblNextProjectID", {Key("nID")}, {}, {"INSERT INTO [tblNextProjectID] ([nID]) VALUES (2)"}),
      // One row per access right; nID is the project.
      Make("tblProjectAccess", {Key("nID"), Int("nUserID"), Int("nGroupID"), IntDefault("nAccessLevel", 0)},
           {}, {}, {{"nID"}}),
  };
}

std::vector<Table> UsersTables(Product) {
  return {
      Make("tblUser",
           {Key("nID"), TextDefault("tLoginName", ""), Text("tFirstName"), Text("tLastName"), Text("tEmail"),
            // Salted argon2id hash (libsodium's encoded form); Null = no password can match.
            Text("tPasswordHash", 255), Flag("fAdministrator"), Flag("fDisabled"),
            IntDefault("nAuthentication", 1), When("dtCreated")},
           {"nID"}, {}, {{"tLoginName"}}),
      Make("tblGroup", {Key("nID"), TextKey("tName"), Memo("tDescription")}, {"nID"}, {}, {{"tName"}}),
      Make("tblGroupMembership", {Key("nUserID"), Key("nGroupID")}, {"nUserID", "nGroupID"}, {},
           {{"nGroupID"}}),
      // Attachments of a user: nID is the user.
      Make("tblAttachments",
           {Key("nID"), TextKey("tFileName"), Memo("tDescription"), Int("nFileSize"), Blob("imgData"),
            When("dtAttached")},
           {"nID", "tFileName"}),
      // nID is the entry, nRecordID the user it belongs to.
      Make("tblRevisionHistory",
           {Key("nID"), Key("nRecordID"), When("dtChanged"), Int("nUserID"), Text("tFieldName"),
            Memo("tOldValue"), Memo("tNewValue")},
           {"nID"}, {}, {{"nRecordID"}}),
      Make("tblNextUserID", {Key("nID")}, {}, {"INSERT INTO [tblNextUserID] ([nID]) VALUES (18)"}),
  };
}

std::vector<Table> WebViewsTables() {
  // Every child table names its view in nViewID.
  auto child = [](std::string name, std::vector<Column> columns) {
    // There is no primary key because a view may have several rows in such a table; the index on
    // nViewID finds them.
    return Make(std::move(name), std::move(columns), {}, {}, {{"nViewID"}});
  };
  return {
      Make("tblWebViews",
           {Key("nViewID"), Int("nProjectID"), Text("tViewName"), Text("tFileLocation", 1024), Text("tAlias"),
            Text("tLastFileLocation", 1024), Text("tWebServer"), Text("tVdPath", 1024), Text("tURL", 1024),
            Text("tAnonUser"),
            // The web server's anonymous account, as the web front-end needs it to log on.
            Text("tAnonPwd")},
           {"nViewID"}, {}, {{"nProjectID"}}),
      child("tblView", {Key("nViewID"), Int("nFieldID"), Int("nOrder"), Int("nTabID")}),
      child("tblFieldAttribute", {Key("nViewID"), Int("nFieldID"), Text("tAttribute"), Memo("tValue")}),
      child("tblQuery", {Key("nViewID"), Int("nQueryID")}),
      child("tblSort", {Key("nViewID"), Int("nSortID")}),
      child("tblLayout", {Key("nViewID"), Int("nLayoutID")}),
      child("tblReport", {Key("nViewID"), Int("nReportID")}),
      child("tblViewGroupAccess", {Key("nViewID"), Int("nGroupID"), IntDefault("nAccessLevel", 0)}),
      child("tblWebViewAttribute", {Key("nViewID"), Text("tName"), Memo("tValue")}),
      Make("tblNextViewId", {Key("nViewID")}, {}, {"INSERT INTO [tblNextViewId] ([nViewID]) VALUES (2)"}),
  };
}

// First ID the counters of a new definitions database hand out: built-in objects of both products are
// numbered below it, objects made on the server (and those the migration brings) from it up.
constexpr int kFirstCustomerId = 10000;

std::vector<Table> DefinitionsTables() {
  std::vector<Table> t;
  t.push_back(
      Make("tblDtsFields",
           {Key("nID"), TextKey("tName"), Text("tCaption"), Text("tTableName", 128), Text("tColumnName", 128),
            Text("tBoundControlName", 128), Text("tLookupTableName", 128), IntDefault("nFieldType", 10),
            IntDefault("nFieldSize", 0), IntDefault("nDataStoreType", 32), IntOrNull("nDataViewID", 1),
            IntOrNull("nDestinationTabID", 0), Flag("fAllowNull", 1), Int("nOrder")},
           {"nID"}, {}, {{"tName"}, {"nDestinationTabID"}}));
  t.push_back(Make(
      "tblTabs", {Key("nID"), Text("tTabName"), Text("tSubFormName"), Text("tDataSource", 50), Int("nOrder")},
      {"nID"}, {}, {{"tSubFormName"}}));
  t.push_back(Make("tblMail",
                   {Key("nID"), Text("tName"), Text("tFrom"), Text("tSubject"), Memo("tBody"),
                    Text("tTo", 1024), Text("tCC", 1024)},
                   {"nID"}, {}, {{"tFrom"}}));
  t.push_back(Object("tblSystemCustomQueries"));
  t.push_back(Rows("tblSystemQueries", "nRow", {Int("nDtsFieldID"), Text("tOperator", 50), Memo("tValue")}));
  t.push_back(Object("tblSystemCustomSorts"));
  t.push_back(Rows("tblSystemSorts", "nRow", {Int("nDtsFieldID"), Flag("fDescending")}));
  t.push_back(Object("tblSystemCustomLayouts"));
  t.push_back(Rows("tblSystemLayouts", "nRow", {Int("nDtsFieldID"), Int("nWidth")}));
  t.push_back(Object("tblSystemCustomReportPages"));
  t.push_back(Rows("tblSystemReportPageSections", "nSection", {Memo("tContent")}));
  t.push_back(
      Make("tblSystemReportPageLayouts", {Key("nID"), Int("nRow"), Memo("tLayout")}, {}, {}, {{"nID"}}));
  t.push_back(Object("tblSystemCustomReports", {Int("nQueryID"), Int("nSortID"), Int("nPageID")}));
  t.push_back(Rows("tblSystemReportListings", "nRow", {Int("nDtsFieldID")}));
  t.push_back(Make("tblSystemReportSummaries",
                   {Key("nID"), Int("nRow"), Int("nDtsFieldID"), Text("tFunction", 50)}, {}, {}, {{"nID"}}));
  t.push_back(Make("tblSystemReportTimes", {Key("nID"), Int("nRow"), Int("nDtsFieldID"), Text("tUnit", 50)},
                   {}, {}, {{"nID"}}));
  t.push_back(Object("tblNotification", {Int("nMailTemplate"), Int("nWhenID"), Flag("fActive", 1)},
                     {{"nMailTemplate"}}));
  t.push_back(Make("tblWho", {Key("nID"), Int("nSelectedID"), Int("nType")}, {}, {}, {{"nID"}}));
  t.push_back(Object("tblSystemCustomConditions"));
  t.push_back(
      Rows("tblSystemConditions", "nRow", {Int("nDtsFieldID"), Text("tOperator", 50), Memo("tValue")}));
  t.push_back(Make("tblMacros", {Key("ID"), TextKey("tName"), Memo("tText")}, {"ID"}, {}, {{"tName"}}));
  t.push_back(Make("tblMailContentMacro", {Int("nMailID"), Int("nMacroID")}, {}, {}, {{"nMailID"}}));
  t.push_back(Make("tblRule",
                   {Key("nID"), Text("tName"), Text("tCaption"), Text("tTableName", 128),
                    IntDefault("nParentID", 0), Int("nOrder"), Memo("tDescription")},
                   {"nID"}, {}, {{"nParentID"}, {"tName"}}));
  t.push_back(Make("tblRuleCondition",
                   {Key("nID"), Int("nRuleID"), Int("nRow"), Int("nFieldID"), Memo("tValue")}, {"nID"}, {},
                   {{"nRuleID"}}));
  t.push_back(
      Make("tblPossibleValue",
           {Key("nID"), Int("nRuleID"), Int("nRowID"), Int("nFieldID"), Int("nActionType"), Memo("tValue")},
           {"nID"}, {}, {{"nRuleID"}}));
  t.push_back(Make("tblUIElement_Rule", {Key("nID"), Int("nRuleID"), Int("nElementID"), Int("nState")},
                   {"nID"}, {}, {{"nRuleID"}}));
  for (const char* name : {"tblReport_Security", "tblQuery_Security", "tblSort_Security",
                           "tblLayout_Security", "tblDtsFields_Security", "tblDataView_Security"}) {
    t.push_back(Security(name));
  }
  // Mailbox credentials are kept as the products keep them, for the server's mail reader.
  t.push_back(Make("tblMailIntegration",
                   {Key("nID"), Text("tName"), Text("tServer"), Text("tMailbox"), Text("tUserName"),
                    Text("tPassword"), Int("nPort"), Flag("fActive", 1)},
                   {"nID"}));
  t.push_back(Make("tblMailIntegrationFieldMapping",
                   {Key("nID"), Int("nIntegrationID"), Int("nFieldID"), Text("tPart")}, {}, {},
                   {{"nIntegrationID"}}));
  t.push_back(Make("tblMailIntegrationRule",
                   {Key("nID"), Text("tName"), Int("nIntegrationID"), Int("nOrder")}, {"nID"}, {},
                   {{"nIntegrationID"}}));
  t.push_back(Make("tblMailIntegrationRuleAction", {Key("nID"), Int("nRuleID"), Int("nRow"), Memo("tValue")},
                   {}, {}, {{"nRuleID"}}));
  t.push_back(Make("tblMailIntegrationRuleCondition", {Key("nID"), Int("nRuleID"), Memo("tValue")}, {}, {},
                   {{"nRuleID"}}));
  t.push_back(Make("tblNewIssue", {Key("nID"), Int("nIntegrationID")}, {}, {}, {{"nIntegrationID"}}));
  t.push_back(Make("tblNewIssueActionDefaultValues",
                   {Key("nID"), Int("nActionID"), Int("nFieldID"), Memo("tValue")}, {}, {}, {{"nActionID"}}));
  t.push_back(Make("tblMailIntegrationDefaultValues",
                   {Key("nID"), Int("nIntegrationID"), Int("nFieldID"), Memo("tValue")}, {}, {},
                   {{"nIntegrationID"}}));
  t.push_back(Make("tblSLARule", {Key("nID"), Int("nParentID"), Text("tName")}, {}, {}, {{"nParentID"}}));
  t.push_back(Make("tblSLARuleAction", {Key("nID"), Int("nRuleID"), Int("nRow"), Memo("tValue")}, {}, {},
                   {{"nRuleID"}}));
  t.push_back(Make("tblSLARuleCondition",
                   {Key("nID"), Int("nRuleID"), Int("nRow"), Int("nDtsFieldID"), Memo("tValue")}, {}, {},
                   {{"nRuleID"}}));
  t.push_back(
      Make("tblSetFieldValue", {Key("nID"), Int("nFieldID"), Memo("tValue")}, {}, {}, {{"nFieldID"}}));
  t.push_back(
      Make("tblSLATargetTime", {Key("nID"), Int("nSLALevelID"), Int("nMinutes")}, {}, {}, {{"nSLALevelID"}}));
  t.push_back(Make("tblSLAServiceLevel", {Key("nID"), Text("tName")}, {}, {}, {{"nID"}}));
  t.push_back(Make("tblWorkingHours", {Key("nID"), Int("nDay"), Int("nStart"), Int("nEnd")}, {"nID"}));
  // Import sources and their logons (passwords as the products keep them, for the server's importer).
  t.push_back(
      Make("tblAuthentication",
           {Key("nID"), Text("tName"), Int("nType"), Text("tUserName"), Text("tPassword"), Text("tDomain")},
           {"nID"}));
  t.push_back(Make("tblLDAP",
                   {Key("nID"), Text("tServer"), Text("tBaseDN", 1024), Int("nPort"), Text("tBindUser"),
                    Text("tBindPassword")},
                   {"nID"}));
  t.push_back(Make("tblNTDomain", {Key("nID"), Text("tDomain")}, {"nID"}));
  t.push_back(Make("tblImportDB", {Key("nID"), Text("tName"), Text("tConnection", 1024)}, {"nID"}));
  t.push_back(
      Make("tblImport_ImpRule",
           {Key("nID"), Text("tName"), Int("nAuthID"), Int("nImportSrc"), Int("nImportDBID"), Int("nLDAPID")},
           {"nID"}, {}, {{"nAuthID"}}));
  for (const char* name : {"tblFieldMap_ImpRule", "tblDefaultValue_ImpRule"}) {
    t.push_back(Make(name,
                     {Key("nID"), Text("tInternalFieldName", 128), Text("tInternalTableName", 128),
                      Int("nInternalDSID"), Memo("tValue")},
                     {}, {}, {{"nID"}}));
  }
  t.push_back(Rows("tblQueries_TwSys", "nRow", {Int("nDtsFieldID"), Int("nTempViewID"), Memo("tValue")}));
  t.push_back(Make("tblDataView", {Key("nID"), Text("tName")}, {"nID"}));
  t.push_back(
      Make("tblSysCustUsrQry", {Key("nID"), Text("tName"), Int("nUserID")}, {"nID"}, {}, {{"nUserID"}}));
  t.push_back(Rows("tblSysUsrQry", "nRow", {Int("nDtsFieldID"), Memo("tValue")}));
  t.push_back(
      Make("tblUsrQry_Sec", {Key("nObjID"), Int("nUserID"), Int("nFeatureID")}, {}, {}, {{"nObjID"}}));
  t.push_back(Make("tblProperty", {Key("nID"), Text("tName"), Memo("tValue")}, {"nID"}));
  t.push_back(Make("tblDtsFieldValueTables",
                   {Key("nID"), TextKey("tName", 128), Text("tSourceTableName", 128),
                    IntDefault("fDelete", 0), Text("tCaption"), IntDefault("fChoiceOrder", 0),
                    IntDefault("nDSType", 64), IntDefault("fEditable", 1)},
                   {"nID"}, {}, {{"tName"}}));
  // Counters: tblNextID holds one row per table (tName), tblNextObjectID one column per object type.
  std::vector<std::string> nextIds;
  for (const char* table :
       {"tblDtsFields", "tblRule", "tblRuleCondition", "tblPossibleValue", "tblUIElement_Rule"}) {
    nextIds.push_back(
        fmt::format("INSERT INTO [tblNextID] ([tName],[nID]) VALUES ('{}',{})", table, kFirstCustomerId));
  }
  t.push_back(Make("tblNextID", {TextKey("tName", 128), IntDefault("nID", 1)}, {"tName"}, nextIds));
  t.push_back(Make(
      "tblNextObjectID",
      {IntDefault("nNewQueryID", 1), IntDefault("nNewSortID", 1), IntDefault("nNewLayoutID", 1),
       IntDefault("nNewPageID", 1), IntDefault("nNewReportID", 1), IntDefault("nNewWhenID", 1),
       IntDefault("nNewNotificationID", 1)},
      {},
      {fmt::format("INSERT INTO [tblNextObjectID] ([nNewQueryID],[nNewSortID],[nNewLayoutID],[nNewPageID],"
                   "[nNewReportID],[nNewWhenID],[nNewNotificationID]) VALUES ({0},{0},{0},{0},{0},{0},{0})",
                   kFirstCustomerId)}));
  return t;
}

std::vector<Table> DataTables() {
  return {
      // The records: nID is the record number; the user columns hold user IDs.
      Make("tblDts",
           {Key("nID"), Text("tTitle"), Int("nStatus"), Int("nPriority"), Int("nAssignedTo"),
            Int("nSubmitter"), When("dtCreated"), When("dtModified"), Memo("tDescription")},
           {"nID"}, {}, {{"nStatus"}, {"nAssignedTo"}}),
      Make("tblRevisionHistory",
           {Key("nID"), Key("nRecordID"), When("dtChanged"), Int("nUserID"), Text("tFieldName"),
            Memo("tOldValue"), Memo("tNewValue")},
           {"nID"}, {}, {{"nRecordID"}}),
      Make("tblAttachments",
           {Key("nID"), TextKey("tFileName"), Memo("tDescription"), Int("nFileSize"), Blob("imgData"),
            When("dtAttached")},
           {"nID", "tFileName"}),
      Make("tblFixInformation", {Key("nID"), Int("nRecordID"), Text("tVersion"), Memo("tDescription")},
           {"nID"}, {}, {{"nRecordID"}}),
      Make("tblRelParChild", {Key("nParentID"), Key("nChildID")}, {"nParentID", "nChildID"}, {},
           {{"nChildID"}}),
      Make("tblSLA", {Key("nID"), Int("nRecordID"), Int("nSLALevelID"), When("dtDue")}, {"nID"}, {},
           {{"nRecordID"}}),
      Make("tblSLAAttachments", {Key("nID"), Int("nSLAID"), Text("tFileName"), Blob("imgData")}, {"nID"}, {},
           {{"nSLAID"}}),
      Make("tblSLA_History", {Key("nID"), Int("nSLAID"), When("dtEvent"), Memo("tEvent")}, {"nID"}, {},
           {{"nSLAID"}}),
      Make("tblLastSLAEvaluation", {Key("nID"), When("dtEvaluated")}, {"nID"}),
      Make("tblMailIntegrationUIDLs", {Key("nID"), Int("nIntegrationID"), Text("tUIDL")}, {"nID"}, {},
           {{"nIntegrationID"}}),
      Make("tblMailIntegrationQueue",
           {Key("nID"), Int("nIntegrationID"), Memo("tMessage"), When("dtReceived")}, {"nID"}, {},
           {{"nIntegrationID"}}),
      Make("tblMailIntegrationAttachments", {Key("nID"), Int("nQueueID"), Text("tFileName"), Blob("imgData")},
           {"nID"}, {}, {{"nQueueID"}}),
      Make("tblNextDefect", {Key("nID")}, {}, {"INSERT INTO [tblNextDefect] ([nID]) VALUES (1)"}),
  };
}

// Five kinds for two products make ten entries. The products' lists have equal contents but are
// separate copies, so a Table pointer found for one product does not point into the list of the
// other.
struct Catalogue {
  std::map<std::pair<DatabaseKind, Product>, std::vector<Table>> tables;
  Catalogue() {
    for (Product p : {Product::Kelvra, Product::Lum}) {
      tables[{DatabaseKind::Licenses, p}] = LicensesTables();
      tables[{DatabaseKind::Users, p}] = UsersTables(p);
      tables[{DatabaseKind::WebViews, p}] = WebViewsTables();
      tables[{DatabaseKind::ProjectDefinitions, p}] = DefinitionsTables();
      tables[{DatabaseKind::ProjectData, p}] = DataTables();
    }
  }
};

// The local static is built on the first call, once even when several threads arrive together, and
// stays unchanged until the program ends. The references and pointers that Tables and FindTable
// hand out therefore stay valid.
const Catalogue& TheCatalogue() {
  static const Catalogue catalogue;
  return catalogue;
}

// ----- References ----------------------------------------------------------------------------------

std::vector<ObjectTable> MakeObjectTables() {
  using K = ObjectKind;
  constexpr DatabaseKind U = DatabaseKind::Users;
  constexpr DatabaseKind D = DatabaseKind::ProjectDefinitions;
  constexpr DatabaseKind R = DatabaseKind::ProjectData;
  return {
      {K::User, U, "tblUser", "nID", "tLoginName"},
      {K::Group, U, "tblGroup", "nID", "tName"},
      {K::Project, DatabaseKind::Licenses, "tblProjects", "nID", "tName"},
      {K::View, DatabaseKind::WebViews, "tblWebViews", "nViewID", "tViewName"},
      {K::Field, D, "tblDtsFields", "nID", "tName"},
      {K::Tab, D, "tblTabs", "nID", "tTabName"},
      {K::DataView, D, "tblDataView", "nID", "tName"},
      {K::Query, D, "tblSystemCustomQueries", "nID", "tName"},
      {K::Sort, D, "tblSystemCustomSorts", "nID", "tName"},
      {K::Layout, D, "tblSystemCustomLayouts", "nID", "tName"},
      {K::ReportPage, D, "tblSystemCustomReportPages", "nID", "tName"},
      {K::Report, D, "tblSystemCustomReports", "nID", "tName"},
      {K::Condition, D, "tblSystemCustomConditions", "nID", "tName"},
      {K::Notification, D, "tblNotification", "nID", "tName"},
      {K::Mail, D, "tblMail", "nID", "tName"},
      {K::Macro, D, "tblMacros", "ID", "tName"},
      {K::Rule, D, "tblRule", "nID", "tName"},
      {K::SystemQuery, D, "tblQueries_TwSys", "nID", ""},
      {K::UserQuery, D, "tblSysCustUsrQry", "nID", "tName"},
      {K::Property, D, "tblProperty", "nID", "tName"},
      {K::ChoiceList, D, "tblDtsFieldValueTables", "nID", "tName"},
      {K::Authentication, D, "tblAuthentication", "nID", "tName"},
      {K::LdapServer, D, "tblLDAP", "nID", "tServer"},
      {K::NtDomain, D, "tblNTDomain", "nID", "tDomain"},
      {K::ImportDatabase, D, "tblImportDB", "nID", "tName"},
      {K::ImportRule, D, "tblImport_ImpRule", "nID", "tName"},
      {K::MailIntegration, D, "tblMailIntegration", "nID", "tName"},
      {K::MailIntegrationRule, D, "tblMailIntegrationRule", "nID", "tName"},
      {K::NewIssue, D, "tblNewIssue", "nID", ""},
      {K::SlaRule, D, "tblSLARule", "nID", "tName"},
      {K::ServiceLevel, D, "tblSLAServiceLevel", "nID", "tName"},
      {K::Record, R, "tblDts", "nID", "tTitle"},
      {K::Sla, R, "tblSLA", "nID", ""},
      {K::MailQueueEntry, R, "tblMailIntegrationQueue", "nID", ""},
  };
}

// The reference columns, from the tables' meaning: the object types' reference lists of the object
// import (which files and fields it rewrites after each type), the single tables it imports with the
// parents they hang off, the record tables and the web-view tables.
std::vector<Reference> MakeReferences() {
  using K = ObjectKind;
  using H = Holding;
  std::vector<Reference> r;
  auto add = [&r](DatabaseKind db, const char* table, const char* column, K kind, bool owner = false) {
    r.push_back({db, table, column, kind, H::Id, owner});
  };

  constexpr DatabaseKind L = DatabaseKind::Licenses;
  add(L, "tblProjects", "nBaseProjectID", K::Project);
  add(L, "tblProjectDataStores", "nProjectID", K::Project, true);
  add(L, "tblProjectAccess", "nID", K::Project, true);
  add(L, "tblProjectAccess", "nUserID", K::User);
  add(L, "tblProjectAccess", "nGroupID", K::Group);

  constexpr DatabaseKind U = DatabaseKind::Users;
  add(U, "tblUser", "nAuthentication", K::Authentication);
  add(U, "tblGroupMembership", "nUserID", K::User, true);
  add(U, "tblGroupMembership", "nGroupID", K::Group, true);
  add(U, "tblAttachments", "nID", K::User, true);
  add(U, "tblRevisionHistory", "nRecordID", K::User, true);
  add(U, "tblRevisionHistory", "nUserID", K::User);

  constexpr DatabaseKind W = DatabaseKind::WebViews;
  add(W, "tblWebViews", "nProjectID", K::Project);
  for (const char* child : {"tblView", "tblFieldAttribute", "tblQuery", "tblSort", "tblLayout", "tblReport",
                            "tblViewGroupAccess", "tblWebViewAttribute"}) {
    add(W, child, "nViewID", K::View, true);
  }
  add(W, "tblView", "nFieldID", K::Field);
  add(W, "tblView", "nTabID", K::Tab);
  add(W, "tblFieldAttribute", "nFieldID", K::Field);
  add(W, "tblQuery", "nQueryID", K::Query);
  add(W, "tblSort", "nSortID", K::Sort);
  add(W, "tblLayout", "nLayoutID", K::Layout);
  add(W, "tblReport", "nReportID", K::Report);
  add(W, "tblViewGroupAccess", "nGroupID", K::Group);

  constexpr DatabaseKind D = DatabaseKind::ProjectDefinitions;
  add(D, "tblDtsFields", "nDataViewID", K::DataView);
  add(D, "tblDtsFields", "nDestinationTabID", K::Tab);
  r.push_back({D, "tblTabs", "tDataSource", K::DataView, H::TextId});
  for (auto [rows, kind] :
       {std::pair{"tblSystemQueries", K::Query}, std::pair{"tblSystemSorts", K::Sort},
        std::pair{"tblSystemLayouts", K::Layout}, std::pair{"tblSystemReportListings", K::Report},
        std::pair{"tblSystemReportSummaries", K::Report}, std::pair{"tblSystemReportTimes", K::Report},
        std::pair{"tblSystemConditions", K::Condition}, std::pair{"tblSysUsrQry", K::UserQuery}}) {
    add(D, rows, "nID", kind, true);
    add(D, rows, "nDtsFieldID", K::Field);
  }
  add(D, "tblSystemReportPageSections", "nID", K::ReportPage, true);
  add(D, "tblSystemReportPageLayouts", "nID", K::ReportPage, true);
  add(D, "tblSystemCustomReports", "nQueryID", K::Query);
  add(D, "tblSystemCustomReports", "nSortID", K::Sort);
  add(D, "tblSystemCustomReports", "nPageID", K::ReportPage);
  add(D, "tblNotification", "nMailTemplate", K::Mail);
  add(D, "tblNotification", "nWhenID", K::Condition);
  add(D, "tblWho", "nID", K::Notification, true);
  r.push_back({D, "tblWho", "nSelectedID", K::Group, H::Id, false, "nType", {2}, false});
  r.push_back({D, "tblWho", "nSelectedID", K::User, H::Id, false, "nType", {2}, true});
  add(D, "tblMailContentMacro", "nMailID", K::Mail, true);
  add(D, "tblMailContentMacro", "nMacroID", K::Macro);
  add(D, "tblRule", "nParentID", K::Rule, true);
  for (const char* child : {"tblRuleCondition", "tblPossibleValue", "tblUIElement_Rule"}) {
    add(D, child, "nRuleID", K::Rule, true);
  }
  add(D, "tblRuleCondition", "nFieldID", K::Field);
  add(D, "tblPossibleValue", "nFieldID", K::Field);
  r.push_back({D, "tblPossibleValue", "tValue", K::Field, H::IdList, false, "nActionType", {2, 3, 5}, false});
  for (auto [security, kind] :
       {std::pair{"tblReport_Security", K::Report}, std::pair{"tblQuery_Security", K::Query},
        std::pair{"tblSort_Security", K::Sort}, std::pair{"tblLayout_Security", K::Layout},
        std::pair{"tblDtsFields_Security", K::Field}, std::pair{"tblDataView_Security", K::DataView}}) {
    add(D, security, "nObjID", kind, true);
  }
  add(D, "tblMailIntegrationFieldMapping", "nIntegrationID", K::MailIntegration, true);
  add(D, "tblMailIntegrationFieldMapping", "nFieldID", K::Field);
  add(D, "tblMailIntegrationRule", "nIntegrationID", K::MailIntegration, true);
  add(D, "tblMailIntegrationRuleAction", "nRuleID", K::MailIntegrationRule, true);
  add(D, "tblMailIntegrationRuleCondition", "nRuleID", K::MailIntegrationRule, true);
  add(D, "tblNewIssue", "nIntegrationID", K::MailIntegration, true);
  add(D, "tblNewIssueActionDefaultValues", "nActionID", K::NewIssue, true);
  add(D, "tblNewIssueActionDefaultValues", "nFieldID", K::Field);
  add(D, "tblMailIntegrationDefaultValues", "nIntegrationID", K::MailIntegration, true);
  add(D, "tblMailIntegrationDefaultValues", "nFieldID", K::Field);
  add(D, "tblSLARule", "nParentID", K::SlaRule, true);
  add(D, "tblSLARuleAction", "nRuleID", K::SlaRule, true);
  add(D, "tblSLARuleCondition", "nRuleID", K::SlaRule, true);
  add(D, "tblSLARuleCondition", "nDtsFieldID", K::Field);
  add(D, "tblSetFieldValue", "nFieldID", K::Field);
  add(D, "tblSLATargetTime", "nSLALevelID", K::ServiceLevel, true);
  add(D, "tblImport_ImpRule", "nAuthID", K::Authentication);
  add(D, "tblImport_ImpRule", "nImportDBID", K::ImportDatabase);
  add(D, "tblImport_ImpRule", "nLDAPID", K::LdapServer);
  add(D, "tblFieldMap_ImpRule", "nID", K::ImportRule, true);
  add(D, "tblDefaultValue_ImpRule", "nID", K::ImportRule, true);
  add(D, "tblQueries_TwSys", "nID", K::SystemQuery, true);
  add(D, "tblQueries_TwSys", "nDtsFieldID", K::Field);
  r.push_back({D, "tblQueries_TwSys", "tValue", K::Field, H::ValOfFieldMarkers});
  add(D, "tblSysCustUsrQry", "nUserID", K::User);
  add(D, "tblUsrQry_Sec", "nObjID", K::UserQuery, true);
  add(D, "tblUsrQry_Sec", "nUserID", K::User);
  r.push_back({D, "tblProperty", "tValue", K::Field, H::IdList, false, "nID", {5, 7}, false});

  constexpr DatabaseKind R = DatabaseKind::ProjectData;
  r.push_back({R, "tblDts", "*", K::User, H::FieldDefinition});
  r.push_back({R, "tblDts", "*", K::Group, H::FieldDefinition});
  add(R, "tblRevisionHistory", "nRecordID", K::Record, true);
  add(R, "tblRevisionHistory", "nUserID", K::User);
  add(R, "tblAttachments", "nID", K::Record, true);
  add(R, "tblFixInformation", "nRecordID", K::Record, true);
  add(R, "tblRelParChild", "nParentID", K::Record, true);
  add(R, "tblRelParChild", "nChildID", K::Record);
  add(R, "tblSLA", "nRecordID", K::Record, true);
  add(R, "tblSLA", "nSLALevelID", K::ServiceLevel);
  add(R, "tblSLAAttachments", "nSLAID", K::Sla, true);
  add(R, "tblSLA_History", "nSLAID", K::Sla, true);
  add(R, "tblLastSLAEvaluation", "nID", K::Record, true);
  add(R, "tblMailIntegrationUIDLs", "nIntegrationID", K::MailIntegration);
  add(R, "tblMailIntegrationQueue", "nIntegrationID", K::MailIntegration);
  add(R, "tblMailIntegrationAttachments", "nQueueID", K::MailQueueEntry, true);
  return r;
}

}  // namespace

const char* ObjectKindName(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::User:
      return "user";
    case ObjectKind::Group:
      return "group";
    case ObjectKind::Project:
      return "project";
    case ObjectKind::View:
      return "web view";
    case ObjectKind::Field:
      return "field";
    case ObjectKind::Tab:
      return "tab";
    case ObjectKind::DataView:
      return "data view";
    case ObjectKind::Query:
      return "query";
    case ObjectKind::Sort:
      return "sort";
    case ObjectKind::Layout:
      return "layout";
    case ObjectKind::ReportPage:
      return "report page";
    case ObjectKind::Report:
      return "report";
    case ObjectKind::Condition:
      return "condition";
    case ObjectKind::Notification:
      return "notification";
    case ObjectKind::Mail:
      return "mail";
    case ObjectKind::Macro:
      return "macro";
    case ObjectKind::Rule:
      return "rule";
    case ObjectKind::SystemQuery:
      return "system query";
    case ObjectKind::UserQuery:
      return "user query";
    case ObjectKind::Property:
      return "property";
    case ObjectKind::ChoiceList:
      return "choice list";
    case ObjectKind::Authentication:
      return "authentication";
    case ObjectKind::LdapServer:
      return "LDAP server";
    case ObjectKind::NtDomain:
      return "NT domain";
    case ObjectKind::ImportDatabase:
      return "import database";
    case ObjectKind::ImportRule:
      return "import rule";
    case ObjectKind::MailIntegration:
      return "mail integration";
    case ObjectKind::MailIntegrationRule:
      return "mail integration rule";
    case ObjectKind::NewIssue:
      return "new-issue action";
    case ObjectKind::SlaRule:
      return "SLA rule";
    case ObjectKind::ServiceLevel:
      return "service level";
    case ObjectKind::Record:
      return "record";
    case ObjectKind::Sla:
      return "SLA entry";
    case ObjectKind::MailQueueEntry:
      return "mail queue entry";
  }
  return "object";
}

const std::vector<ObjectTable>& ObjectTables() {
  static const std::vector<ObjectTable> tables = MakeObjectTables();
  return tables;
}

const ObjectTable* FindObjectTable(ObjectKind kind) {
  for (const ObjectTable& t : ObjectTables()) {
    if (t.kind == kind) return &t;
  }
  return nullptr;
}

const std::vector<Reference>& References(DatabaseKind kind) {
  static const std::map<DatabaseKind, std::vector<Reference>> byKind = [] {
    std::map<DatabaseKind, std::vector<Reference>> m;
    for (DatabaseKind k : {DatabaseKind::Licenses, DatabaseKind::Users, DatabaseKind::WebViews,
                           DatabaseKind::ProjectDefinitions, DatabaseKind::ProjectData}) {
      m[k];
    }
    for (Reference& r : MakeReferences()) m[r.database].push_back(std::move(r));
    return m;
  }();
  return byKind.at(kind);
}

std::vector<const Reference*> ReferencesOf(DatabaseKind kind, std::string_view table) {
  std::vector<const Reference*> out;
  for (const Reference& r : References(kind)) {
    if (EqualsNoCase(r.table, table)) out.push_back(&r);
  }
  return out;
}

// Compares names without regard to case. The pointer leads into columns, so it holds as long as
// this Table and its column list are left unchanged; an unknown column gives nullptr.
const Column* Table::FindColumn(std::string_view column) const {
  for (const auto& c : columns) {
    if (EqualsNoCase(c.name, column)) return &c;
  }
  return nullptr;
}

// For a pair without an entry, at raises std::out_of_range, so that a missing kind cannot pass for
// a database without tables.
const std::vector<Table>& Tables(DatabaseKind kind, Product product) {
  return TheCatalogue().tables.at({kind, product});
}

// The search ignores case, so "TBLDTS" finds tblDts. The kind matters, since a name such as
// tblAttachments occurs in more than one database; nullptr means that this kind has no such table.
const Table* FindTable(DatabaseKind kind, std::string_view table, Product product) {
  for (const auto& t : Tables(kind, product)) {
    if (EqualsNoCase(t.name, table)) return &t;
  }
  return nullptr;
}

std::string CreateTableSql(const Table& table) {
  std::vector<TableColumn> columns;
  columns.reserve(table.columns.size());
  for (const auto& c : table.columns) columns.push_back({c.name, c.type, c.nullable, c.defaultValue});
  TableIndex key;
  key.kind = kIndexPrimaryKey;
  key.fields = table.primaryKey;
  return tableschema::CreateTableSql(table.name, columns, &key);
}

std::vector<std::string> CreateIndexSql(const Table& table) {
  std::vector<std::string> statements;
  for (const auto& index : table.indexes) {
    std::string sql = std::string(index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                      BracketName(index.name) + " ON " + BracketName(table.name) + " (";
    for (size_t i = 0; i < index.columns.size(); ++i) sql += (i ? ", " : "") + BracketName(index.columns[i]);
    statements.push_back(sql + ")");
  }
  return statements;
}

void CreateTables(ado::Connection& connection, DatabaseKind kind, Product product) {
  connection.BeginTrans();
  try {
    for (const auto& t : Tables(kind, product)) {
      connection.Execute(CreateTableSql(t), nullptr, ado::adCmdText | ado::adExecuteNoRecords);
      for (const auto& index : CreateIndexSql(t)) {
        connection.Execute(index, nullptr, ado::adCmdText | ado::adExecuteNoRecords);
      }
      for (const auto& row : t.seedRows)
        connection.Execute(row, nullptr, ado::adCmdText | ado::adExecuteNoRecords);
    }
    connection.CommitTrans();
  } catch (...) {
    connection.RollbackTrans();
    throw;
  }
}

void CreateDatabase(ado::DatabaseServer& server, const std::string& database, DatabaseKind kind,
                    Product product) {
  server.CreateDatabase(database);
  try {
    auto connection = ado::Connection::Create(server.Connect(database));
    CreateTables(*connection, kind, product);
    connection->Close();
  } catch (...) {
    server.DropDatabase(database);
    throw;
  }
}

}  // namespace tw::schema
