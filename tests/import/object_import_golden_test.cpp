// The whole object import of one project's template copy, compared with expected dumps in
// golden/: what goes in is written out below (the definitions database as the project has it, the
// eleven source files, their child tables, the files holding references, the server's web-view
// update files and the default report-tab page); what comes out is every table that received
// objects and every file of the copy and of the server folder, dumped as text.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/query_text.h"
#include "common/test_db_server.h"
#include "import/golden_file.h"
#include "import/object_import_mgr.h"
#include "import/template_copy_fixture.h"
#include "support/special_folder.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Exec;

// What the definitions database holds before the import.
const char* const kExisting[] = {
    "INSERT INTO [tblDataView] ([nID],[tName]) VALUES (1,'Main')",
    // Tab IDs 1 and 7 are taken; the file's tab 7 must get another.
    "INSERT INTO [tblTabs] ([nID],[tTabName],[tSubFormName],[tDataSource],[nOrder]) VALUES "
    "(1,'General','frmGeneral','1',1)",
    "INSERT INTO [tblTabs] ([nID],[tTabName],[tSubFormName],[tDataSource],[nOrder]) VALUES "
    "(7,'Legacy','frmLegacy','1',2)",
    // A field present already (same name, table and control): found, not copied.
    "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tBoundControlName]) VALUES "
    "(42,'Priority','tblDts','cboPriority')",
    // System query 3 exists with another row: the file's query 3 needs a new ID, common to its rows.
    "INSERT INTO [tblQueries_TwSys] ([nID],[nRow],[nDtsFieldID],[tValue]) VALUES (3,5,1,'builtin')",
    "INSERT INTO [tblSystemCustomQueries] ([nID],[tName]) VALUES (31,'Open issues')",
};

struct InputFile {
  const char* name;  // in the template copy; "../../../" = the server folder
  const char* columns;
  std::vector<std::string> rows;
};

const char* const kObject = "[nID] INT, [tName] NVARCHAR(255)";
const char* const kSecurity = "[nObjID] INT, [tGroup] NVARCHAR(255)";
const char* const kRows = "[nID] INT, [nRow] INT, [nDtsFieldID] INT";

const std::vector<InputFile>& Inputs() {
  static const std::vector<InputFile> files = {
      // 8 data views: 1 present (it keeps its own security), 6 new (its own ID is free). Security row 9
      // has no data view.
      {"tblDataView.xml", kObject, {"1,'Main'", "6,'Archive'"}},
      {"tblDataView_Security.xml", kSecurity, {"1,'Admins'", "6,'Users'", "9,'Ghost'"}},
      // 6 tabs: frmGeneral present as 1, 2 keeps its ID, 7 is taken in tblTabs -> 8.
      {"tblTabs.xml",
       "[nID] INT, [tTabName] NVARCHAR(255), [tSubFormName] NVARCHAR(255), [tDataSource] NVARCHAR(50)",
       {"1,'General','frmGeneral','1'", "2,'Details','frmDetails','6'", "7,'Extra','frmExtra','6'"}},
      // 1 fields: three new ones from the counter (10000...), Priority present as 42.
      {"tblDtsFields.xml",
       "[nID] INT, [tName] NVARCHAR(255), [tTableName] NVARCHAR(128), [tBoundControlName] NVARCHAR(128), "
       "[nDataViewID] INT, [nDestinationTabID] INT",
       {"5,'Status','tblDts','cboStatus',6,7", "7,'Owner','tblDts','cboOwner',1,2",
        "8,'Priority','tblDts','cboPriority',1,1", "9,'Title','tblDts','txtTitle',6,1"}},
      // 7 system queries: field IDs in a column and as markers in the text.
      {"tblQueries_TwSys.xml",
       "[nID] INT, [nRow] INT, [nDtsFieldID] INT, [nTempViewID] INT, [tValue] NTEXT",
       {"3,1,5,12,'<ValOfField>5</ValOfField>=Open'",
        "3,2,7,12,'<ValOfField>7</ValOfField> AND <ValOfField>8</ValOfField>'",
        "12,1,9,15,'<ValOfField>9</ValOfField> LIKE ''a%'''"}},
      // 2 custom queries: Open issues present as 31 (its rows and security stay Kelvra's), My issues
      // new. Rows and security of query 99 (no such query) stay out.
      {"tblSystemCustomQueries.xml", kObject, {"20,'Open issues'", "21,'My issues'"}},
      {"tblSystemQueries.xml", kRows, {"20,1,5", "21,1,7", "21,2,9", "99,1,5"}},
      {"tblQuery_Security.xml", kSecurity, {"20,'Admins'", "21,'Users'", "99,'Ghost'"}},
      // 3 custom sorts, 9 custom layouts, 4 report pages, 5 reports, with their rows and security.
      {"tblSystemCustomSorts.xml", kObject, {"30,'By date'"}},
      {"tblSystemSorts.xml", kRows, {"30,1,9"}},
      {"tblSort_Security.xml", kSecurity, {"30,'Users'"}},
      {"tblSystemCustomLayouts.xml", kObject, {"40,'Compact'"}},
      {"tblSystemLayouts.xml", kRows, {"40,1,5"}},
      {"tblLayout_Security.xml", kSecurity, {"40,'Users'"}},
      {"tblSystemCustomReportPages.xml", kObject, {"50,'Summary page'"}},
      {"tblSystemReportPageSections.xml",
       "[nID] INT, [nSection] INT, [tContent] NTEXT",
       {"50,1,'<b>Header</b>'"}},
      {"tblSystemCustomReports.xml",
       "[nID] INT, [tName] NVARCHAR(255), [nQueryID] INT, [nSortID] INT, [nPageID] INT",
       {"60,'Weekly',21,30,50"}},
      {"tblSystemReportListings.xml", kRows, {"60,1,7"}},
      {"tblReport_Security.xml", kSecurity, {"60,'Users'"}},
      // 10 conditions (their rows are rewritten, not imported) and 11 notifications (with tblWho).
      {"tblSystemCustomConditions.xml", kObject, {"70,'Overdue'"}},
      {"tblSystemConditions.xml", kRows, {"70,1,5"}},
      {"tblNotification.xml",
       "[nID] INT, [tName] NVARCHAR(255), [nMailTemplate] INT, [nWhenID] INT",
       {"80,'Notify owner',0,70"}},
      {"tblWho.xml", "[nID] INT, [nSelectedID] INT, [nType] INT", {"80,7,1"}},
      // Other holders of field IDs: two positions in tblPossibleValue (nFieldID on all rows, tValue as
      // ";"-separated IDs on action types 2, 3, 5), tValue of properties 5 and 7.
      {"tblRuleCondition.xml", "[nID] INT, [nFieldID] INT", {"1,5", "2,100"}},
      {"tblPossibleValue.xml",
       "[nID] INT, [nFieldID] INT, [nActionType] INT, [tValue] NVARCHAR(255)",
       {"1,5,2,'5;9;100'", "2,7,1,'5;9'", "3,9,5,NULL", "4,8,3,'8'"}},
      {"tblProperty.xml",
       "[nID] INT, [tName] NVARCHAR(255), [tValue] NVARCHAR(255)",
       {"5,'Columns','7;5'", "6,'Other','7;5'", "7,'Sort','9'"}},
      // The server's web-view update files: temporary views 12 and 15 are this project's, 99 another's.
      {"../../../UpdateWebViews.xml", "[nProjectID] INT, [nTempViewID] INT", {"7,12", "7,15", "8,99"}},
      {"../../../UpdateView.xml",
       "[nTempViewID] INT, [nFieldID] INT, [nTabID] INT",
       {"12,5,7", "15,7,2", "99,5,7"}},
      {"../../../UpdateFieldAttribute.xml",
       "[nTempViewID] INT, [nFieldID] INT, [tAttribute] NVARCHAR(50)",
       {"15,9,'width'"}},
      {"../../../UpdateQuery.xml", "[nTempViewID] INT, [nQueryID] INT", {"12,21", "99,21"}},
      {"../../../UpdateReport.xml", "[nTempViewID] INT, [nReportID] INT", {"15,60"}},
  };
  return files;
}

// The server's default report-tab page.
const char* const kReportTab =
    "<div><Tw:ReportID>60</Tw:ReportID><Tw:ReportCaption>60.10</Tw:ReportCaption></div>\n";

// The tables that receive objects, with the columns dumped.
const std::vector<std::pair<const char*, const char*>>& DumpedTables() {
  static const std::vector<std::pair<const char*, const char*>> tables = {
      {"tblDataView", "[nID],[tName]"},
      {"tblDataView_Security", "[nObjID],[tGroup]"},
      {"tblTabs", "[nID],[tTabName],[tSubFormName],[tDataSource]"},
      {"tblDtsFields", "[nID],[tName],[nDataViewID],[nDestinationTabID]"},
      {"tblQueries_TwSys", "[nID],[nRow],[nDtsFieldID],[nTempViewID],[tValue]"},
      {"tblSystemCustomQueries", "[nID],[tName]"},
      {"tblSystemQueries", "[nID],[nRow],[nDtsFieldID]"},
      {"tblQuery_Security", "[nObjID],[tGroup]"},
      {"tblSystemCustomSorts", "[nID],[tName]"},
      {"tblSystemSorts", "[nID],[nRow],[nDtsFieldID]"},
      {"tblSort_Security", "[nObjID],[tGroup]"},
      {"tblSystemCustomLayouts", "[nID],[tName]"},
      {"tblSystemLayouts", "[nID],[nRow],[nDtsFieldID]"},
      {"tblLayout_Security", "[nObjID],[tGroup]"},
      {"tblSystemCustomReportPages", "[nID],[tName]"},
      {"tblSystemReportPageSections", "[nID],[nSection],[tContent]"},
      {"tblSystemCustomReports", "[nID],[tName],[nQueryID],[nSortID],[nPageID]"},
      {"tblSystemReportListings", "[nID],[nRow],[nDtsFieldID]"},
      {"tblReport_Security", "[nObjID],[tGroup]"},
      {"tblSystemCustomConditions", "[nID],[tName]"},
      {"tblSystemConditions", "[nID],[nRow],[nDtsFieldID]"},
      {"tblNotification", "[nID],[tName],[nWhenID]"},
      {"tblWho", "[nID],[nSelectedID]"},
      {"tblNextObjectID", "*"},
      {"tblNextID", "*"},
  };
  return tables;
}

class ObjectImportGoldenTest : public test::TemplateCopyFixture {
 protected:
  void SetUp() override {
    for (const char* sql : kExisting) Exec(Defs(), sql);
    for (const InputFile& f : Inputs()) File(f.name, f.columns, f.rows);
    CTwSpecialFolder folders;
    test::WriteFile(fs::path(folders.GetDefaultMiscTemplateFilesFolder(Server())) / "tmplInventoryTab.rec",
                    kReportTab);
  }

  std::string Dump() {
    std::string out;
    for (const auto& [table, columns] : DumpedTables()) {
      out += "== table " + std::string(table) + " (" + columns + ")\n";
      for (const std::string& row : TableDump(columns, table)) out += row + "\n";
    }
    for (const InputFile& f : Inputs()) {
      out += "== file " + std::string(f.name) + "\n";
      for (const std::string& row : FileDump((fs::path(Copy()) / f.name).lexically_normal().string()))
        out += row + "\n";
    }
    CTwSpecialFolder folders;
    out += "== project report-tab page\n";
    out += test::ReadFile(fs::path(folders.GetProjectCustomFilesFolder(Server(), "Demo", 1)) / "Misc" /
                          "tmplInventoryTab.rec");
    return out;
  }
};

TEST_F(ObjectImportGoldenTest, TemplateCopyWithWebViews) {
  EXPECT_TRUE(CTwObjectImportMgr().Import(defs_, Copy(), Server(), project_, true));
  test::ExpectMatchesGolden("template_copy_with_web_views.txt", Dump());
}

// Without the web views the server's update files stay as they were.
TEST_F(ObjectImportGoldenTest, TemplateCopyWithoutWebViews) {
  std::vector<std::string> before;
  for (const char* name : {"UpdateWebViews.xml", "UpdateView.xml", "UpdateFieldAttribute.xml",
                           "UpdateQuery.xml", "UpdateReport.xml"}) {
    before.push_back(test::ReadFile(fs::path(Server()) / name));
  }
  EXPECT_TRUE(CTwObjectImportMgr().Import(defs_, Copy(), Server(), project_, false));
  test::ExpectMatchesGolden("template_copy_without_web_views.txt", Dump());
  std::vector<std::string> after;
  for (const char* name : {"UpdateWebViews.xml", "UpdateView.xml", "UpdateFieldAttribute.xml",
                           "UpdateQuery.xml", "UpdateReport.xml"}) {
    after.push_back(test::ReadFile(fs::path(Server()) / name));
  }
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace tw
