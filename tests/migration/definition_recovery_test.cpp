// The definitions step of the projects migration against real embedded installations: the LUM tables
// prepared for the export (in copies: LUM is only read), and the template folder through a project's
// turn (backup folders that never collide, the template's own "Originals" never touched, what a killed
// run left behind, folders only their owner enters, symbolic links refused).
#include "migration/definition_recovery.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "components/helpers/error_reporter.h"
#include "components/helpers/operator_notice.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "components/server/server_session.h"
#include "components/server/test_installation.h"
#include "import/object_type_catalogue.h"
#include "migration/shared_tables.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Column;
using test::ContentSnapshot;
using test::Exec;
using test::Scalar;
using Rows = std::vector<std::string>;
namespace mig = basLUMToKelvra;

// The template ID gives the folder name, "#Template#2", and the project name leads to the names of
// both definitions databases.
constexpr Long kProjectId = 2;
constexpr Long kTemplateId = 2;
constexpr const char* kName = "Helpdesk";

// The stamp the migration takes for a local time: the numbers run together without leading zeros.
std::string StampOf(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return std::to_string(local.tm_year + 1900) + std::to_string(local.tm_mon + 1) +
         std::to_string(local.tm_mday) + std::to_string(local.tm_hour) + std::to_string(local.tm_min) +
         std::to_string(local.tm_sec);
}

// A Kelvra project and its LUM definitions and data databases, both made from the catalogue; the
// template folder's "Originals" holds a file of the template's own.
class DefinitionRecoveryTest : public ::testing::Test {
 protected:
  // The order matters: the databases must exist before the connections are made, and the project
  // must be open before the LUM store is, because that store copies its settings from the
  // project's own.
  void SetUp() override {
    inst_.Builder().AddProject(kProjectId, kName, kTemplateId, 1, schema::Product::Kelvra, true);
    inst_.Builder().AddProject(kProjectId, kName, kTemplateId, 1, schema::Product::Lum, true);
    lum_ = inst_.Connect(LumDatabaseName(ProjectDefinitionsDatabaseName(kName)));
    // The temporary stream is closed at the end of the statement. It creates no folders, so
    // "Originals" must exist by now. Later checks look for this file to tell the template's own
    // content from an export.
    std::ofstream(Originals() / "Template own.txt") << "the template's own file";
    session_ = inst_.Connect();
    Long state = 0;
    session_->OpenProject(Variant(std::string(kName)), state);
    project_ = session_->CurrentProject();
    // A failed assertion here ends the set-up before project_ is used again; the test body is then
    // skipped, but TearDown still runs.
    ASSERT_TRUE(project_ && project_->OpenState() == 1);
    lumDefs_ = OpenLumDefinitions();
  }
  // The null checks are for a set-up that stopped early, when the store or the session may not
  // have been made.
  void TearDown() override {
    if (lumDefs_ && lumDefs_->IsOpen()) lumDefs_->Close(4);
    if (session_) session_->Close();
  }

  DataStorePtr OpenLumDefinitions() {
    const DataStorePtr defs = project_->DataStores().Item(kStoreProjectDefinitions);
    auto store = std::make_shared<DataStore>();
    EXPECT_TRUE(store->Open(LumDatabaseName(defs->DatabaseName()), defs->ServerName(), kStoreLum,
                            defs->DBType(), defs->UserName(), defs->Password(), defs->StoragePath()));
    return store;
  }

  fs::path TemplateFolder() const {
    return inst_.ServerPath() / "Import" / ("#Template#" + std::to_string(kTemplateId));
  }
  fs::path Originals() const { return TemplateFolder() / "Originals"; }
  // The names of the template folder's entries that begin with the prefix.
  std::set<std::string> Entries(const std::string& prefix) const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(TemplateFolder())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) out.insert(name);
    }
    return out;
  }
  bool Recover(const DataStorePtr& lumDefs) {
    return mig::RecoverDefTables_LUM(inst_.ServerPath().string(), project_, lumDefs,
                                     project_->DataStores().Item(kStoreProjectDefinitions), tool_, status_);
  }
  // The files of "Originals", each with its content.
  std::map<std::string, std::string> OriginalsContent() const {
    std::map<std::string, std::string> out;
    if (!fs::exists(Originals())) return out;
    for (const auto& entry : fs::recursive_directory_iterator(Originals())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      out[fs::relative(entry.path(), Originals()).string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
  }
  void ExpectTemplateFilesUntouched() {
    EXPECT_EQ(OriginalsContent(),
              (std::map<std::string, std::string>{{"Template own.txt", "the template's own file"}}));
    EXPECT_TRUE(Entries("Backup_for_LUMMigration").empty());
    EXPECT_TRUE(Entries(".LUMMigration-export-").empty());
  }
  DataStorePtr Work() { return mig::OpenWorkStore(project_->DataStores().Item(kStoreProjectDefinitions)); }

  test::TestInstallation inst_;
  ado::ConnectionPtr lum_;
  std::shared_ptr<ServerSession> session_;
  ServerProjectPtr project_;
  DataStorePtr lumDefs_;
  DbTableTool tool_;
  test::MemoryStatus status_;
  test::ScopedMemorySink sink_;
  test::ScopedMemoryNotice notices_;
};

TEST(DefTablesToImport, ImportRuleTablesGoOutUnderTheirOwnNamesAndFiltersLeaveOutLumOnlyRows) {
  Variant tables;
  Variant where;
  Variant names;
  ASSERT_TRUE(mig::GetDefTablesToImport(tables, where, names));
  const std::size_t count = tables.AsList().size();
  ASSERT_EQ(count, 60u);
  ASSERT_EQ(where.AsList().size(), count);
  ASSERT_EQ(names.AsList().size(), count);
  std::set<std::string> distinct;
  std::set<std::string> files;
  Rows filtered;
  Rows renamed;
  for (std::size_t i = 0; i < count; ++i) {
    distinct.insert(tables.AsList()[i].ToStr());
    files.insert(
        (names.AsList()[i].ToStr().empty() ? tables.AsList()[i].ToStr() : names.AsList()[i].ToStr()) +
        ".xml");
    if (!where.AsList()[i].ToStr().empty())
      filtered.push_back(tables.AsList()[i].ToStr() + ": " + where.AsList()[i].ToStr());
    if (!names.AsList()[i].ToStr().empty())
      renamed.push_back(tables.AsList()[i].ToStr() + " -> " + names.AsList()[i].ToStr());
  }
  EXPECT_EQ(distinct.size(), count);
  EXPECT_EQ(filtered, (Rows{"tblDtsFields: (nDataViewID<>2 AND nDataViewID<>3) OR nDataViewID IS NULL",
                            "tblMail: nID>0",
                            "tblTabs: (tDataSource<>'2' AND tDataSource<>'3') OR tDataSource IS NULL"}));
  EXPECT_EQ(renamed,
            (Rows{"tblAuthentication_LUMMigration -> tblAuthentication", "tblLDAP_LUMMigration -> tblLDAP",
                  "tblNTDomain_LUMMigration -> tblNTDomain", "tblImportDB_LUMMigration -> tblImportDB",
                  "tblImport_ImpRule_LUMMigration -> tblImport_ImpRule",
                  "tblFieldMap_ImpRule_LUMMigration -> tblFieldMap_ImpRule",
                  "tblDefaultValue_ImpRule_LUMMigration -> tblDefaultValue_ImpRule"}));
  EXPECT_EQ(tables.AsList()[51].ToStr(), "tblWorkingHours");

  // Every file the object import reads (the objects, their child tables, the files holding references
  // to them) is exported, or a kind of definition would never arrive.
  for (Long code = 1; code <= 11; ++code) {
    if (code == 1) continue;  // needs a project's store; its file is among those checked below
    const auto entry = catalogue::GetImportProperties(code, nullptr, "", nullptr, "", "");
    ASSERT_NE(entry, nullptr) << code;
    EXPECT_TRUE(files.count(entry->SourceXMLFileName())) << entry->SourceXMLFileName();
    if (entry->ChildObjects()) {
      for (const Variant& item : entry->ChildObjects()->Items()) {
        const std::string file = item.ObjectAs<CTwObjImportProperties>()->SourceXMLFileName();
        EXPECT_TRUE(files.count(file)) << file;
      }
    }
  }
  for (const char* file :
       {"tblDtsFields.xml", "tblQueries_TwSys.xml", "tblProperty.xml", "tblDataView_Security.xml",
        "tblMailContentMacro.xml", "tblSysCustUsrQry.xml", "tblSysUsrQry.xml", "tblUsrQry_Sec.xml",
        "tblSystemReportSummaries.xml", "tblSystemReportTimes.xml", "tblSystemReportPageLayouts.xml"}) {
    EXPECT_TRUE(files.count(file)) << file;
  }
}

TEST_F(DefinitionRecoveryTest, TabsWithoutSubFormNameTakeTheirTabNameInTheWorkingCopy) {
  Exec(lum_,
       "INSERT INTO [tblTabs] ([nID],[tTabName],[tSubFormName]) VALUES (61,'General','frmGeneral'), "
       "(66,'Notes',NULL), (67,'O''Brien''s Tab',''), (68,'Kept','frmKept')");
  const DataStorePtr work = Work();
  ASSERT_TRUE(mig::CopyTableInto("tblTabs", lumDefs_, "tblTabs", work));
  mig::UpdateTblTabs(work);
  EXPECT_EQ(
      Column(work->GetConnection(1), "SELECT [tSubFormName] FROM [tblTabs] WHERE [nID]>60 ORDER BY [nID]"),
      (Rows{"frmGeneral", "Notes", "O'Brien's Tab", "frmKept"}));
  EXPECT_EQ(
      Column(lum_, "SELECT COALESCE([tSubFormName],'<null>') FROM [tblTabs] WHERE [nID]>60 ORDER BY [nID]"),
      (Rows{"frmGeneral", "<null>", "", "frmKept"}));
  EXPECT_FALSE(sink_->Contains(".UpdateTblTabs"));
}

TEST_F(DefinitionRecoveryTest,
       ImportRuleWorkingTablesShiftIdsButAuthenticationOneAndAreMadeAfreshOnEveryRun) {
  Exec(lum_, "INSERT INTO [tblAuthentication] ([nID],[tName]) VALUES (1,'Windows'), (2,'Ldap'), (3,'Db')");
  Exec(lum_,
       "INSERT INTO [tblImport_ImpRule] ([nID],[tName],[nAuthID],[nImportDBID],[nLDAPID]) VALUES "
       "(1,'one',1,NULL,1), (2,'two',2,1,NULL), (10050,'high',3,0,0)");
  Exec(lum_, "INSERT INTO [tblLDAP] ([nID],[tServer]) VALUES (1,'ldap1')");
  Exec(lum_, "INSERT INTO [tblImportDB] ([nID],[tName]) VALUES (1,'crm')");
  Exec(lum_, "INSERT INTO [tblFieldMap_ImpRule] ([nID],[tValue]) VALUES (1,'a'), (2,'b')");
  const Long failuresBefore = ErrorReporter::Instance().FailureCount();
  const DataStorePtr work = Work();
  const ado::ConnectionPtr w = work->GetConnection(1);
  const auto expectWorkingTables = [&](const std::string& secondName) {
    EXPECT_EQ(
        Column(w,
               "SELECT [nID] || ':' || [nAuthID] || ':' || [tName] FROM [tblImport_ImpRule_LUMMigration] "
               "ORDER BY [nID]"),
        (Rows{"10001:1:one", "10002:10002:" + secondName, "10050:10003:high"}));
    EXPECT_EQ(Column(w, "SELECT [nID] FROM [tblAuthentication_LUMMigration] ORDER BY [nID]"),
              (Rows{"1", "10002", "10003"}));
    EXPECT_EQ(Column(w, "SELECT [nID] FROM [tblLDAP_LUMMigration]"), (Rows{"10001"}));
    EXPECT_EQ(Column(w, "SELECT [nID] FROM [tblImportDB_LUMMigration]"), (Rows{"10001"}));
    // A rule names its import database and LDAP server by the numbers they take.
    EXPECT_EQ(Column(w,
                     "SELECT COALESCE([nImportDBID],'-') || ':' || COALESCE([nLDAPID],'-') FROM "
                     "[tblImport_ImpRule_LUMMigration] ORDER BY [nID]"),
              (Rows{"-:10001", "10001:-", "0:0"}));
    EXPECT_EQ(Column(w, "SELECT [nID] FROM [tblFieldMap_ImpRule_LUMMigration] ORDER BY [nID]"),
              (Rows{"10001", "10002"}));
    EXPECT_TRUE(tool_.TableExists(w, "tblImportDB_LUMMigration"));
    // LUM keeps its tables and IDs, and gets no working table.
    EXPECT_EQ(Column(lum_, "SELECT [nID] FROM [tblImport_ImpRule] ORDER BY [nID]"),
              (Rows{"1", "2", "10050"}));
    EXPECT_FALSE(tool_.TableExists(lum_, "tblImport_ImpRule_LUMMigration"));
  };
  ASSERT_TRUE(mig::UpdateImpRuleIDs(lumDefs_, tool_, work));
  expectWorkingTables("two");

  // A second run after LUM changed: the working tables show LUM as it is now, shifted once.
  Exec(lum_, "UPDATE [tblImport_ImpRule] SET [tName]='two, renamed' WHERE [nID]=2");
  ASSERT_TRUE(mig::UpdateImpRuleIDs(lumDefs_, tool_, work));
  expectWorkingTables("two, renamed");
  EXPECT_EQ(ErrorReporter::Instance().FailureCount(), failuresBefore);
}

TEST_F(DefinitionRecoveryTest, WithoutImportRulesNoWorkingTableIsMade) {
  Exec(lum_, "DROP TABLE [tblImport_ImpRule]");
  const DataStorePtr work = Work();
  EXPECT_TRUE(mig::UpdateImpRuleIDs(lumDefs_, tool_, work));
  EXPECT_FALSE(tool_.TableExists(work->GetConnection(1), "tblAuthentication_LUMMigration"));
  EXPECT_FALSE(sink_->Contains(".UpdateImpRuleIDs"));
}

// A whole turn only reads LUM, leaves the template's files as they are, and keeps the export (which
// holds passwords) and the project's copy of it in folders only their owner enters.
TEST_F(DefinitionRecoveryTest, ATurnReadsLumOnlyAndKeepsTheExportPrivate) {
  Exec(
      lum_,
      "INSERT INTO [tblTabs] ([nID],[tTabName],[tSubFormName],[tDataSource]) VALUES (10,'Lum tab',NULL,'1')");
  Exec(lum_, "INSERT INTO [tblAuthentication] ([nID],[tName],[tPassword]) VALUES (2,'Ldap','secret')");
  Exec(lum_, "INSERT INTO [tblImport_ImpRule] ([nID],[tName],[nAuthID]) VALUES (1,'one',2)");
  const std::string before = ContentSnapshot(lum_);
  EXPECT_TRUE(Recover(lumDefs_));
  EXPECT_EQ(ContentSnapshot(lum_), before);
  ExpectTemplateFilesUntouched();

  const auto kelvra = project_->DataStores().Item(kStoreProjectDefinitions)->GetConnection(1);
  EXPECT_EQ(Column(kelvra, "SELECT [tSubFormName] FROM [tblTabs] WHERE [tTabName]='Lum tab'"),
            (Rows{"Lum tab"}));
  const std::set<std::string> backups = Entries("Backup_from_LUMMigration");
  ASSERT_EQ(backups.size(), 1u);
  const auto privateFolder = [](const fs::path& folder) {
    return (fs::status(folder).permissions() & fs::perms::all) == fs::perms::owner_all;
  };
  EXPECT_TRUE(privateFolder(TemplateFolder() / *backups.begin()));
  EXPECT_TRUE(fs::exists(TemplateFolder() / *backups.begin() / "tblImport_ImpRule.xml"));
  EXPECT_TRUE(privateFolder(TemplateFolder() / (std::string("Proj_") + kName)));
  // Every file of the export and of the project's copy is its owner's only.
  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  std::size_t files = 0;
  for (const fs::path& folder :
       {TemplateFolder() / *backups.begin(), TemplateFolder() / (std::string("Proj_") + kName)}) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      EXPECT_EQ(entry.status().permissions() & fs::perms::all, ownerOnly) << entry.path();
    }
  }
  EXPECT_GT(files, 0u);
}

// What a killed run left in the template folder: a partial export is removed, and the template's own
// files that an older release set aside come back to "Originals" before anything else.
TEST_F(DefinitionRecoveryTest, WhatAKilledRunLeftIsClearedAndTheTemplateFilesComeBack) {
  fs::create_directories(TemplateFolder() / ".LUMMigration-export-2026111123" / "half");
  std::ofstream(TemplateFolder() / ".LUMMigration-export-2026111123" / "tblTabs.xml") << "<partial";
  fs::rename(Originals(), TemplateFolder() / "Backup_for_LUMMigration2026111123");
  EXPECT_TRUE(Recover(lumDefs_));
  EXPECT_FALSE(sink_->Contains(".RecoverDefTables_LUM"));
  ExpectTemplateFilesUntouched();
  EXPECT_EQ(Entries("Backup_from_LUMMigration").size(), 1u);

  // Killed after its import was kept: the export left behind is that import's backup.
  fs::create_directories(TemplateFolder() / ".LUMMigration-export-2026111124");
  EXPECT_TRUE(Recover(lumDefs_));
  ExpectTemplateFilesUntouched();
  EXPECT_TRUE(fs::exists(TemplateFolder() / "Backup_from_LUMMigration2026111124"));
}

// A symbolic link where the template folder or the project's copy is expected would lead the exported
// definitions (passwords included) elsewhere: it is refused, and where it points is left alone.
TEST_F(DefinitionRecoveryTest, SymbolicLinksInPlaceOfTheFoldersAreRefused) {
  const fs::path elsewhere = inst_.Root() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "kept.txt") << "kept";
  // The source of the failure that tells of the link.
  const auto linkRefusedBy = [&]() -> std::string {
    for (const Report& report : sink_->Reports()) {
      if (report.error && report.error->description.find("is a symbolic link") != std::string::npos)
        return report.source;
    }
    return "";
  };
  const auto expectElsewhereUntouched = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(elsewhere))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (Rows{"kept.txt"}));
  };

  fs::create_directory_symlink(elsewhere, TemplateFolder() / (std::string("Proj_") + kName));
  EXPECT_FALSE(Recover(lumDefs_));
  EXPECT_EQ(linkRefusedBy(), ".ImportProjGlobalStyles, @ Line #150");
  expectElsewhereUntouched();

  fs::remove(TemplateFolder() / (std::string("Proj_") + kName));
  fs::rename(TemplateFolder(), inst_.Root() / "real-template");
  fs::create_directory_symlink(elsewhere, TemplateFolder());
  sink_->Clear();
  EXPECT_FALSE(Recover(lumDefs_));
  EXPECT_EQ(linkRefusedBy(), ".RecoverDefTables_LUM");
  expectElsewhereUntouched();
}

TEST_F(DefinitionRecoveryTest, TurnsOfOneTemplateKeepEveryBackupAndLeaveTheTemplateFilesAlone) {
  Exec(
      lum_,
      "INSERT INTO [tblTabs] ([nID],[tTabName],[tSubFormName],[tDataSource]) VALUES (10,'Lum tab',NULL,'1')");
  // Backups of earlier turns under the stamps of the coming seconds: the turns must not take their
  // names (a folder move never replaces its target, and the stamps of 10:01:23 and 10:12:03 agree).
  const std::time_t now = std::time(nullptr);
  std::set<std::string> earlier;
  for (int second = 0; second < 30; ++second) {
    const std::string name = "Backup_from_LUMMigration" + StampOf(now + second);
    fs::create_directories(TemplateFolder() / name);
    earlier.insert(name);
  }

  Recover(lumDefs_);
  // The second turn as a second project of the template makes it (this project's definitions are
  // recorded as migrated now: a turn of it again would not export them).
  Exec(project_->DataStores().Item(kStoreProjectDefinitions)->GetConnection(1),
       "DELETE FROM [tblMigrationSteps_LUMMigration]");
  Recover(lumDefs_);
  EXPECT_FALSE(sink_->Contains(".RecoverDefTables_LUM"));

  ExpectTemplateFilesUntouched();
  // Each turn's export stays in its own folder.
  std::set<std::string> backupsFrom = Entries("Backup_from_LUMMigration");
  for (const std::string& name : earlier) {
    EXPECT_TRUE(backupsFrom.erase(name) == 1 && fs::is_empty(TemplateFolder() / name)) << name;
  }
  ASSERT_EQ(backupsFrom.size(), 2u);
  for (const std::string& name : backupsFrom) {
    EXPECT_NE(name.find('_', std::string("Backup_from_LUMMigration").size()), std::string::npos) << name;
    EXPECT_TRUE(fs::exists(TemplateFolder() / name / "tblTabs.xml")) << name;
    EXPECT_FALSE(fs::exists(TemplateFolder() / name / "Template own.txt")) << name;
  }
}

TEST_F(DefinitionRecoveryTest, AFailedExportLeavesTheTemplateFilesAndNoPartialExportBehind) {
  // The LUM database is gone by the time of the turn: nothing can be read from it.
  auto gone = std::make_shared<DataStore>(kStoreLum, lumDefs_->ServerName(), "Vanished01_Def_lum");
  EXPECT_FALSE(Recover(gone));
  ExpectTemplateFilesUntouched();
  EXPECT_GT(ErrorReporter::Instance().FailureCount(), 0);
}

TEST_F(DefinitionRecoveryTest, ATemplateWithoutOriginalsGetsNoneButKeepsTheExport) {
  fs::remove_all(Originals());
  Recover(lumDefs_);
  EXPECT_FALSE(fs::exists(Originals()));
  EXPECT_TRUE(Entries(".LUMMigration-export-").empty());
  const std::set<std::string> backupsFrom = Entries("Backup_from_LUMMigration");
  ASSERT_EQ(backupsFrom.size(), 1u);
  EXPECT_TRUE(fs::exists(TemplateFolder() / *backupsFrom.begin() / "tblTabs.xml"));
}

// A project's definitions land whole or not at all: a row Kelvra refuses undoes everything the turn
// imported, the record stays unwritten, and the next run (the LUM row mended) brings all of it; a run
// after that one leaves the definitions alone.
TEST_F(DefinitionRecoveryTest, AFailedImportKeepsNothingAndTheNextRunBringsEverything) {
  Exec(lum_,
       "INSERT INTO [tblTabs] ([nID],[tTabName],[tSubFormName],[tDataSource]) VALUES (10,'Lum "
       "tab','frmLum','1')");
  Exec(lum_, "INSERT INTO [tblMacros] ([ID],[tName],[tText]) VALUES (1,'Greeting','Hello'),(2,'Broken','x')");
  // Kelvra refuses a macro without a name (tName NOT NULL); LUM's own table lets it in.
  Exec(lum_,
       "CREATE TABLE [tblMacros_x] ([ID] INT NOT NULL PRIMARY KEY, [tName] NVARCHAR(255), [tText] NTEXT)");
  Exec(lum_,
       "INSERT INTO [tblMacros_x] SELECT [ID], CASE [ID] WHEN 2 THEN NULL ELSE [tName] END, [tText] FROM "
       "[tblMacros]");
  Exec(lum_, "DROP TABLE [tblMacros]");
  Exec(lum_, "SELECT * INTO [tblMacros] FROM [tblMacros_x]");
  auto kelvra = project_->DataStores().Item(kStoreProjectDefinitions)->GetConnection(1);
  const std::string tabs = "SELECT COUNT(*) FROM [tblTabs] WHERE [tSubFormName]='frmLum'";

  EXPECT_FALSE(Recover(lumDefs_));
  EXPECT_EQ(Scalar(kelvra, tabs).ToLong(), 0) << "nothing of the failed turn is kept";
  EXPECT_EQ(Scalar(kelvra, "SELECT COUNT(*) FROM [tblMacros]").ToLong(), 0);
  EXPECT_TRUE(sink_->Contains("The definitions of " + std::string(kName) +
                              " were not migrated: the failures above undid them all; running "
                              "the migration again does them anew"));
  ExpectTemplateFilesUntouched();

  Exec(lum_, "UPDATE [tblMacros] SET [tName]='Mended' WHERE [ID]=2");
  sink_->Clear();
  EXPECT_TRUE(Recover(lumDefs_));
  EXPECT_EQ(Scalar(kelvra, tabs).ToLong(), 1);
  EXPECT_EQ(Scalar(kelvra, "SELECT COUNT(*) FROM [tblMacros]").ToLong(), 2);

  EXPECT_TRUE(Recover(lumDefs_));
  EXPECT_TRUE(sink_->Contains("The definitions of " + std::string(kName) +
                              " were migrated by an earlier run; they are not exported or "
                              "imported again"));
  EXPECT_EQ(Scalar(kelvra, "SELECT COUNT(*) FROM [tblMacros]").ToLong(), 2);
}

}  // namespace
}  // namespace tw
