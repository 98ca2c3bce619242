// The object import manager on a project's template copy: object types imported in order under new
// IDs, references carried into the other template files, child tables after their parents, the
// field markers of system queries, the web-view update files above the copy, and the rewrite of
// several positions of one file.
#include "import/object_import_mgr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "common/test_db_server.h"
#include "components/server/server_project.h"
#include "data/xml_manip.h"
#include "import/bas_import_mgr.h"
#include "import/template_copy_fixture.h"
#include "support/special_folder.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Exec;

class ObjectImportTest : public test::TemplateCopyFixture {
 protected:
  // The rows of a file without its header line.
  static std::vector<std::string> FileRows(const std::string& path) {
    std::vector<std::string> rows = FileDump(path);
    rows.erase(rows.begin());
    return rows;
  }
};

constexpr const char* kFields =
    "[nID] INT, [tName] NVARCHAR(255), [tTableName] NVARCHAR(128), [tBoundControlName] NVARCHAR(128), "
    "[nDataViewID] INT, [nDestinationTabID] INT";
constexpr const char* kQueryRowsColumns =
    "[nID] INT, [nRow] INT, [nDtsFieldID] INT, [nTempViewID] INT, [tValue] NTEXT";

TEST_F(ObjectImportTest, FieldsTakeCounterIDsAndTheirReferencesFollow) {
  File("tblDtsFields.xml", kFields,
       {"5,'Status','tblDts','cboStatus',1,0", "7,'Owner','tblDts','cboOwner',1,0"});
  const std::string markers = File("tblQueries_TwSys.xml", kQueryRowsColumns,
                                   {"3,1,5,0,'<ValOfField>5</ValOfField> and <ValOfField>7</ValOfField>'"});
  ASSERT_TRUE(CTwObjectImportMgr().Import(defs_, Copy(), Server(), project_, false));
  EXPECT_EQ(Query("SELECT [nID],[tName] FROM [tblDtsFields] ORDER BY [nID]"),
            (std::vector<std::string>{"10000|Status", "10001|Owner"}));
  // The system query references the new field IDs, in its column and in the markers of its text.
  EXPECT_EQ(Query("SELECT [nID],[nRow],[nDtsFieldID],[tValue] FROM [tblQueries_TwSys]"),
            (std::vector<std::string>{
                "3|1|10000|<ValOfField>10000</ValOfField> and <ValOfField>10001</ValOfField>"}));
  EXPECT_EQ(FileRows(markers),
            (std::vector<std::string>{
                "3|1|10000|0|<ValOfField>10000</ValOfField> and <ValOfField>10001</ValOfField>"}));
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

using test::Exec;

Variant List_(std::initializer_list<Variant> values) {
  return Variant(List(values));
}

// A parent that fails to import keeps its old ID in the child file; when another parent's new ID
// equals it, the failed parent's child rows must still stay out. The failure makes Import false.
TEST_F(ObjectImportTest, ChildRowsOfAFailedParentStayOutEvenWhenItsIDIsANewID) {
  // The counter hands out 10000, which the table uses already: 'Broken' cannot be copied; 'Fine' then
  // gets 10001, the old ID of 'Broken'.
  Exec(Defs(), "INSERT INTO [tblSystemCustomQueries] ([nID],[tName]) VALUES (10000,'Legacy')");
  File("tblSystemCustomQueries.xml", "[nID] INT, [tName] NVARCHAR(255)", {"10001,'Broken'", "5,'Fine'"});
  File("tblQuery_Security.xml", "[nObjID] INT, [tGroup] NVARCHAR(255)",
       {"10001,'BrokenGroup'", "5,'FineGroup'"});
  EXPECT_FALSE(CTwObjectImportMgr().Import(defs_, Copy(), Server(), project_, false));
  EXPECT_EQ(TableDump("[nID],[tName]", "tblSystemCustomQueries"),
            (std::vector<std::string>{"10000|Legacy", "10001|Fine"}));
  EXPECT_EQ(TableDump("[nObjID],[tGroup]", "tblQuery_Security"),
            (std::vector<std::string>{"10001|FineGroup"}));
}

// A child file the rewrite cannot bring in line with the parents' new IDs: its rows would join other
// parents, so none of them is imported; the failure is said and Import answers False. The other child
// table of the same parents is imported.
TEST_F(ObjectImportTest, ChildRowsOfAFileThatCouldNotBeRewrittenAreNotImported) {
  File("tblSystemCustomQueries.xml", "[nID] INT, [tName] NVARCHAR(255)", {"5,'Fine'", "6,'Other'"});
  File("tblSystemQueries.xml", "[nID] INT, [nRow] INT, [nDtsFieldID] INT", {"5,1,3", "6,1,4"});
  std::ofstream(fs::path(Copy()) / "tblQuery_Security.xml") << "<xml><not a recordset";
  test::ScopedMemorySink sink(1);

  EXPECT_FALSE(CTwObjectImportMgr().Import(defs_, Copy(), Server(), project_, false));

  EXPECT_EQ(TableDump("[tName]", "tblSystemCustomQueries"), (std::vector<std::string>{"Fine", "Other"}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM [tblSystemQueries]"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM [tblQuery_Security]"), (std::vector<std::string>{"0"}));
  EXPECT_TRUE(sink->Contains(
      "CTwObjectImportMgr.ImportChildObjects: the rows of 'tblQuery_Security.xml' are not "
      "imported into tblQuery_Security: the file could not be brought in line with the new IDs "
      "of their parents"));
}

// Markers of field IDs in system queries: each marker rewritten once (5 -> 7 and 7 -> 8 give 7 and 8),
// an equal pair leaves its marker, and the saved file is still encoded.
TEST_F(ObjectImportTest, FieldMarkersAreRewrittenOnceAndTheFileStaysEncoded) {
  Exec(Defs(), "UPDATE [tblNextID] SET [nID]=7 WHERE [tName]='tblDtsFields'");
  Exec(Defs(),
       "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tBoundControlName]) VALUES (9,'C','t','c')");
  File("tblDtsFields.xml", kFields, {"5,'A','t','a',1,0", "7,'B','t','b',1,0", "9,'C','t','c',1,0"});
  const std::string file = File("tblQueries_TwSys.xml", kQueryRowsColumns,
                                {"1,1,5,0,'<ValOfField>5</ValOfField>,<ValOfField>7</"
                                 "ValOfField>,<ValOfField>9</ValOfField>' + CHAR(13) + "
                                 "CHAR(10) + '~<ValOfField>12</ValOfField>'"});
  ASSERT_TRUE(CTwObjectImportMgr().Import(defs_, Copy(), Server(), project_, false));
  const std::string expected =
      "<ValOfField>7</ValOfField>,<ValOfField>8</ValOfField>,<ValOfField>9</ValOfField>\r\n~<ValOfField>12</"
      "ValOfField>";
  EXPECT_EQ(FileRows(file), (std::vector<std::string>{"1|1|7|0|" + expected}));
  EXPECT_EQ(Query("SELECT [tValue] FROM [tblQueries_TwSys]"), (std::vector<std::string>{expected}));
  const std::string raw = test::ReadFile(file);
  EXPECT_NE(raw.find("~0D~0A~7E"), std::string::npos);
  EXPECT_EQ(raw.find("&#xd;"), std::string::npos);
}

// The edge cases of one import each: what goes in, what Import answers, what a table or file holds after.
TEST_F(ObjectImportTest, Cases) {
  // A type whose file is missing rewrites nothing: the fields keep the tab and view IDs they hold.
  {
    const std::string fields = File("tblDtsFields.xml", kFields, {"5,'A','t','a',3,4"});
    const std::string before = test::ReadFile(fields);
    EXPECT_TRUE(CTwObjectImportMgr().Import(defs_, Copy(), Server(), project_, false));
    EXPECT_EQ(test::ReadFile(fields), before);
    EXPECT_EQ(TableDump("[nID],[nDataViewID],[nDestinationTabID]", "tblDtsFields"),
              (std::vector<std::string>{"10000|3|4"}));
  }
  // Reports all found present still refresh the project's report-tab page.
  {
    Exec(Defs(), "INSERT INTO [tblSystemCustomReports] ([nID],[tName]) VALUES (60,'Weekly')");
    File("tblSystemCustomReports.xml", "[nID] INT, [tName] NVARCHAR(255)", {"60,'Weekly'"});
    CTwSpecialFolder folders;
    test::WriteFile(
        std::filesystem::path(folders.GetDefaultMiscTemplateFilesFolder(Server())) / "tmplInventoryTab.rec",
        "<Tw:ReportID>60</Tw:ReportID>");
    EXPECT_TRUE(CTwObjectImportMgr().Import(defs_, Copy(), Server(), project_, false));
    EXPECT_EQ(test::ReadFile(std::filesystem::path(folders.GetProjectCustomFilesFolder(Server(), "Demo", 1)) /
                             "Misc" / "tmplInventoryTab.rec"),
              "<Tw:ReportID>60</Tw:ReportID>");
  }
  // A project name that would lead its folders elsewhere is refused before anything is imported.
  for (const char* name : {"../Other", "a/b", "a\\b"}) {
    ServerProject::Info info;
    info.id = 8;
    info.name = name;
    auto project = std::make_shared<ServerProject>(info);
    project->DataStores().Add(defs_);
    File("tblTabs.xml", "[nID] INT, [tSubFormName] NVARCHAR(255)", {"30,'frmRefused'"});
    EXPECT_FALSE(CTwObjectImportMgr().Import(defs_, Copy(), Server(), project, false)) << name;
    EXPECT_TRUE(Query("SELECT [nID] FROM [tblTabs] WHERE [nID]=30").empty()) << name;
    const std::vector<Report> reports = ReportsAt(1);
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports.back().source.find("cannot name a folder"), std::string::npos) << reports.back().source;
  }
}

// Rewriting several positions of one file at once gives what rewriting them one by one gives: the
// positions of a file in list order, each over all rows (a position repeated sees the last one's
// result), other files in between.
TEST_F(ObjectImportTest, AllPositionsOfAFileInOnePassMatchOneByOne) {
  const Variant oldIDs = List_({Variant(5), Variant(7), Variant(8)});
  const Variant newIDs = List_({Variant(7), Variant(9), Variant(8)});
  const Variant fields = List_({Variant("nFieldID"), Variant("nFieldID"), Variant("tValue"),
                                Variant("nFieldID"), Variant("nFieldID")});
  const Variant files =
      List_({Variant("tblPossibleValue.xml"), Variant("tblRuleCondition.xml"),
             Variant("tblPossibleValue.xml"), Variant("tblPossibleValue.xml"), Variant("tblMissing.xml")});
  const Variant wheres = List_({Variant(""), Variant(""), Variant("[nActionType]=2 OR [nActionType]=3")});
  const Variant many = List_({Variant(false), Variant(false), Variant(true)});
  const std::vector<std::string> names = {"tblPossibleValue.xml", "tblRuleCondition.xml"};
  for (const char* folder : {"", "../Proj_OneByOne/"}) {
    File(std::string(folder) + "tblPossibleValue.xml",
         "[nID] INT, [nFieldID] INT, [nActionType] INT, [tValue] NVARCHAR(255)",
         {"1,5,2,'5;7;8'", "2,7,1,'5;7'", "3,8,3,NULL", "4,6,3,'7'"});
    File(std::string(folder) + "tblRuleCondition.xml", "[nID] INT, [nFieldID] INT", {"1,5", "2,7"});
  }
  const std::string oneByOne =
      (std::filesystem::path(Copy()) / "../Proj_OneByOne").lexically_normal().string();
  ASSERT_TRUE(
      CTwObjectImportMgr().UpdateObjectIDInXMLFiles(oldIDs, newIDs, Copy(), fields, files, wheres, many));
  for (std::size_t i = 0; i < fields.AsList().size(); ++i) {
    basImportMgr::UpdateXMLFiles(oldIDs, newIDs, List_({files.AsList()[i]}), oneByOne,
                                 ToText(fields.AsList()[i]), false,
                                 i < wheres.AsList().size() ? ToText(wheres.AsList()[i]) : "",
                                 i < many.AsList().size() && many.AsList()[i].ToLong() != 0);
  }
  for (const std::string& name : names) {
    EXPECT_EQ(FileDump(Copy() + "/" + name), FileDump(oneByOne + "/" + name)) << name;
  }
  // The repeated position carried 5 -> 7 on, as a second pass does.
  EXPECT_EQ(FileRows(Copy() + "/tblPossibleValue.xml"),
            (std::vector<std::string>{"1|9|2|7;9;8", "2|9|1|5;7", "3|8|3|<null>", "4|6|3|9"}));
  // Unequal field and file lists, and a file name leading out of the folder.
  EXPECT_FALSE(CTwObjectImportMgr().UpdateObjectIDInXMLFiles(
      oldIDs, newIDs, Copy(), List_({Variant("nFieldID")}), files, Variant(), Variant()));
  const std::string outside =
      File("../Proj_Other/tblRuleCondition.xml", "[nID] INT, [nFieldID] INT", {"1,5"});
  EXPECT_TRUE(CTwObjectImportMgr().UpdateObjectIDInXMLFiles(
      oldIDs, newIDs, Copy(), List_({Variant("nFieldID")}),
      List_({Variant("..\\Proj_Other\\tblRuleCondition.xml")}), Variant(), Variant()));
  EXPECT_EQ(FileRows(outside), (std::vector<std::string>{"1|5"}));
  EXPECT_NE(ReportsAt(1).back().source.find("is not a file of the template folder"), std::string::npos);
}

}  // namespace
}  // namespace tw
