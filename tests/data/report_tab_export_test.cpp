// Report-tab pages rewritten with new report identifiers, and tables exported as XML recordset
// files.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "common/temp_folder.h"
#include "common/test_db_server.h"
#include "components/helpers/error_reporter.h"
#include "data/data_test_util.h"
#include "data/report_tab_upgrade.h"
#include "data/table_export.h"
#include "data/xml_manip.h"
#include "support/special_folder.h"

namespace tw {

// Calls ReplaceReportIDsOnTab on a string in memory, so the rewriting rules can be checked without
// any page file. An empty optional is its failure result; the tests dereference the others
// directly.
struct CTwHTMLObjectUpgradeMgrProbe {
  static std::optional<std::string> Replace(std::string_view text, const Variant& o, const Variant& n) {
    return CTwHTMLObjectUpgradeMgr().ReplaceReportIDsOnTab(text, o, n);
  }
};

namespace {

using test::Exec;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

// Builds the list form in which identifiers are handed over. Old and new lists are paired by
// position: Ids({5, 7}) with Ids({7, 5}) means 5 becomes 7 and 7 becomes 5.
Variant Ids(std::initializer_list<int> ids) {
  List l;
  for (int i : ids) l.emplace_back(i);
  return Variant(std::move(l));
}

std::string Id(int id) {
  return "<Tw:ReportID>" + std::to_string(id) + "</Tw:ReportID>";
}
// The number before the dot is the report's identifier, so Caption(5) holds "5.10" and has to
// follow when report 5 is renumbered.
std::string Caption(int id) {
  return "<Tw:ReportCaption>" + std::to_string(id) + ".10</Tw:ReportCaption>";
}

TEST(ReportTab, RewritesAllPairsAtOnce) {
  // Id(57) shows that 5 and 7 are matched as whole numbers, not as digits inside a longer one. The
  // caption "5" without a dot must stay as it is, and the ReportIDUpdated tag must come out as a
  // plain ReportID tag with its 3 unchanged.
  const std::string page =
      "<div>" + Id(5) + Caption(5) + Id(7) + Caption(7) + Id(9) + Id(57) +
      "<Tw:ReportCaption>5</Tw:ReportCaption><Tw:ReportIDUpdated>3</Tw:ReportIDUpdated></div>";
  // Pairs applied one after another would fail here: 5 to 7 makes both identifiers 7, and 7 to 5
  // then makes both 5. The expected page has them exchanged, so a value already replaced must not
  // be replaced again.
  const auto swapped = CTwHTMLObjectUpgradeMgrProbe::Replace(page, Ids({5, 7, 9}), Ids({7, 5, 9}));
  ASSERT_TRUE(swapped);
  EXPECT_EQ(*swapped, "<div>" + Id(7) + Caption(7) + Id(5) + Caption(5) + Id(9) + Id(57) +
                          "<Tw:ReportCaption>5</Tw:ReportCaption>" + Id(3) + "</div>");
  // A pair that keeps its identifier leaves the next pair of that identifier its turn.
  EXPECT_EQ(*CTwHTMLObjectUpgradeMgrProbe::Replace(Id(5), Ids({5, 5}), Ids({5, 8})), Id(8));
  // Without lists the identifiers stay (temporary tags are still renamed).
  EXPECT_EQ(*CTwHTMLObjectUpgradeMgrProbe::Replace(
                Id(5) + "<Tw:ReportCaptionUpdated>1.10</Tw:ReportCaptionUpdated>", Variant(5), Ids({7})),
            Id(5) + Caption(1));
  // Two old identifiers against one new one cannot be paired. The result is empty, with exactly
  // one failure report.
  test::ScopedMemorySink sink;
  EXPECT_FALSE(CTwHTMLObjectUpgradeMgrProbe::Replace(Id(5), Ids({5, 7}), Ids({7})));
  EXPECT_EQ(
      test::SeenReports(*sink),
      (std::vector<test::Seen>{test::Failure("CTwHTMLObjectUpgradeMgr.ReplaceReportIDsOnTab, @ Line #1")}));
}

class ReportTabFiles : public ::testing::Test {
 protected:
  ReportTabFiles() {
    CTwSpecialFolder folders;
    // Both paths come from CTwSpecialFolder, with the temporary folder as server root, so the
    // tests read and write where the code under test looks.
    defaultPage_ =
        folders.GetDefaultMiscTemplateFilesFolder(server_.Path().string()) + "/tmplInventoryTab.rec";
    projectPage_ = folders.GetProjectCustomFilesFolder(server_.Path().string(), "Support", 1) +
                   "/Misc/tmplInventoryTab.rec";
  }
  bool Update(const Variant& o, const Variant& n) {
    return CTwHTMLObjectUpgradeMgr().UpdateReportsOnTab("tmplInventoryTab.rec", server_.Path().string(),
                                                        "Support", o, n);
  }
  TempFolder server_;
  std::string defaultPage_, projectPage_;
};

TEST_F(ReportTabFiles, TheProjectPageIsTheDefaultPageRewrittenAndTheOldOneIsKept) {
  // The byte E9 followed by a space is not valid UTF-8. Expecting it back unchanged shows that the
  // page passes through without being converted to another encoding.
  WriteFile(defaultPage_, "Caf\xE9 " + Id(5) + Caption(5));  // ANSI text
  WriteFile(projectPage_, "old project page");
  ASSERT_TRUE(Update(Ids({5}), Ids({10005})));
  EXPECT_EQ(ReadFile(projectPage_), "Caf\xE9 " + Id(10005) + Caption(10005));
  const auto backups = std::filesystem::path(projectPage_).parent_path() / "Backup";
  // Has to stop the test when it fails, since the directory iterator below throws on a folder that
  // does not exist.
  ASSERT_TRUE(std::filesystem::exists(backups));
  // The backup's file name is not assumed; the first entry in the folder is read, which is enough
  // because one update has run so far.
  EXPECT_EQ(ReadFile(std::filesystem::directory_iterator(backups)->path()), "old project page");

  // A new list shorter than the old one: the project keeps the copied default page.
  test::ScopedMemorySink sink;
  // The result is false although the page has changed: the default page is copied over the project
  // page before the identifiers are rewritten, and the copy is not taken back when the lists do
  // not match.
  EXPECT_FALSE(Update(Ids({5, 7}), Ids({8})));
  EXPECT_EQ(ReadFile(projectPage_), ReadFile(defaultPage_));
}

TEST_F(ReportTabFiles, WithoutTheDefaultPageTheProjectPageStays) {
  WriteFile(projectPage_, "project page");
  test::ScopedMemorySink sink;
  EXPECT_FALSE(Update(Ids({5}), Ids({7})));
  EXPECT_EQ(ReadFile(projectPage_), "project page");
  // No Backup folder either: a missing default page ends the update before the project page is
  // touched in any way.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(projectPage_).parent_path() / "Backup"));
  EXPECT_EQ(test::SeenReports(*sink),
            (std::vector<test::Seen>{{"CTwHTMLObjectUpgradeMgr.UpdateReportsOnTabFile - Could not open the " +
                                          defaultPage_ + " file to update.",
                                      kEventWarning, 1, false}}));
  // A page name that leads out of the template folder gives false as well.
  EXPECT_FALSE(CTwHTMLObjectUpgradeMgr().UpdateReportsOnTab("../x.rec", server_.Path().string(), "Support",
                                                            Ids({5}), Ids({7})));
}

// A page that cannot be written (here a folder stands in its place) is a failure, reported: the page
// would keep the default page's report IDs.
TEST_F(ReportTabFiles, APageThatCannotBeWrittenIsReportedAsAFailure) {
  WriteFile(defaultPage_, Id(5) + Caption(5));
  // Makes the whole path a folder, its last part included, so opening it as a file for writing
  // fails whichever user runs the test.
  std::filesystem::create_directories(projectPage_);
  test::ScopedMemorySink sink;
  // The reporter is one shared instance whose count may already hold failures from earlier tests,
  // so only the increase is checked.
  const Long failuresBefore = ErrorReporter::Instance().FailureCount();
  EXPECT_FALSE(Update(Ids({5}), Ids({10005})));
  EXPECT_GT(ErrorReporter::Instance().FailureCount(), failuresBefore);
  ASSERT_FALSE(sink->Reports().empty());
  // Only the last report is fixed; the steps below UpdateReportsOnTab may have reported before it.
  EXPECT_EQ(sink->Reports().back().source, "CTwHTMLObjectUpgradeMgr.UpdateReportsOnTab, @ Line #5");
}

// A database with a filled table and an empty one, and a folder to export into. The store and the
// connection are made from the server, so server_ must stay declared before them: members are
// initialised in that order and destroyed in reverse.
class ExportTest : public ::testing::Test {
 protected:
  ExportTest() : store_(server_.CreateStore("Lum_Def", 64)), c_(server_.Connect("Lum_Def")) {
    Exec(c_, "CREATE TABLE tblRule (nID INT NOT NULL, tName NVARCHAR(50), tScript NTEXT)");
    // The line break inside tScript is what the file has to carry in encoded form, and the NULL in
    // the second row is a value that has no text to encode.
    Exec(c_, "INSERT INTO tblRule VALUES (1, 'first', 'line 1' + CHAR(13) + CHAR(10) + 'line 2')");
    Exec(c_, "INSERT INTO tblRule VALUES (2, 'second', NULL)");
    Exec(c_, "CREATE TABLE tblSort (nID INT NOT NULL)");
  }
  // The three lists run in parallel, one entry per table. An empty condition exports every row,
  // and an empty name gives the file the table's own name.
  bool Export(const std::string& folder, const List& tables, const List& where, const List& names) {
    return CTwOstDBExp().ExportAll(store_, folder, Variant(tables), Variant(where), tool_, Variant(names));
  }
  // Reads one column back with decoding on. A file that cannot be read, a missing file and a file
  // without rows all give an empty list, so tests that need to tell these apart check the file
  // itself.
  std::vector<std::string> Names(const std::string& path, const char* field) {
    auto rs = CTwXMLManip().OpenXMLToRS(path, true, 1);
    std::vector<std::string> out;
    if (!rs || rs->State() != ado::adStateOpen || rs->RecordCount() == 0) return out;
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext())
      out.push_back(ToText(rs->GetFields().Item(field).Value()));
    return out;
  }

  test::TestDbServer server_;
  TempFolder out_;
  DataStorePtr store_;
  ado::ConnectionPtr c_;
  DbTableTool tool_;
};

TEST_F(ExportTest, ExportsTablesAsFilesAndSkipsMissingOnes) {
  const std::string folder = out_ / "Originals";
  test::ScopedMemorySink sink(1);
  // tblRule is listed twice, the second time with a condition and a file name of its own, so that
  // the filtered export does not land on the full one.
  ASSERT_TRUE(Export(folder,
                     {Variant("tblRule"), Variant("tblMissing"), Variant("tblRule"), Variant("tblSort")},
                     {Variant(""), Variant(""), Variant("nID = 2"), Variant("")},
                     {Variant(""), Variant(""), Variant("tblRuleTwo"), Variant("")}));
  EXPECT_EQ(Names(folder + "/tblRule.xml", "tName"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(Names(folder + "/tblRule.xml", "tScript").front(), "line 1\r\nline 2");
  // In the file itself each control character stands as a tilde and two hex digits: CR is ~0D and
  // LF is ~0A.
  EXPECT_NE(ReadFile(folder + "/tblRule.xml").find("line 1~0D~0Aline 2"), std::string::npos);
  EXPECT_EQ(Names(folder + "/tblRuleTwo.xml", "tName"), (std::vector<std::string>{"second"}));
  EXPECT_FALSE(std::filesystem::exists(folder + "/tblMissing.xml"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/tblSort.xml"));
  // A table that does not exist is skipped without a report and leaves the result true.
  EXPECT_TRUE(sink->Reports().empty());

  // Exported again, the old files are kept as backups.
  ASSERT_TRUE(Export(folder, {Variant("tblSort")}, {Variant("")}, {Variant("")}));
  // Only tblSort was exported the second time, so its earlier file is the single backup.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder + "/Backup"), {}), 1);
}

TEST_F(ExportTest, ATableIsWrittenInBlocksIntoTheFileItsWholeRecordsetGives) {
  Exec(c_, "CREATE TABLE tblBig (nID INT NOT NULL, tText NVARCHAR(20), fAmount MONEY)");
  // Rows 7, 1007, 2007, 3007 and 4007 hold a carriage return and a tilde, both of which need
  // encoding, and they are spread over the table so that different blocks contain some. Dividing
  // by 8.0 gives amounts with decimals, such as 0.125 for row 1.
  Exec(c_,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
       "INSERT INTO tblBig SELECT i, CASE WHEN i % 1000 = 7 THEN 'a' || char(13) || 'b~' || i ELSE 'row ' || "
       "i END, "
       "i / 8.0 FROM n");
  ASSERT_TRUE(Export(out_ / "x", {Variant("tblBig")}, {Variant("")}, {Variant("")}));
  // The whole table as one disconnected recordset, saved the usual way.
  auto rs = ado::Recordset::Create();
  // A recordset can be cut off from its connection only with a client-side cursor, which holds the
  // rows itself.
  rs->SetCursorLocation(ado::adUseClient);
  rs->Open("SELECT * FROM [tblBig]", c_, ado::adOpenKeyset, ado::adLockOptimistic, -1);
  rs->SetActiveConnection(nullptr);
  ASSERT_TRUE(CTwXMLManip().SaveRSToXML(rs, out_ / "whole.xml", true, false, 1));
  const std::string streamed = ReadFile(out_ / "x/tblBig.xml");
  // Compares the complete files, so any difference at a block border, in the schema or in number
  // formatting shows up.
  EXPECT_EQ(streamed, ReadFile(out_ / "whole.xml"));
  // The tilde itself becomes ~7E. A code has exactly two digits, so the 4007 after it is read back
  // as plain text.
  EXPECT_NE(streamed.find("tText='a~0Db~7E4007'"), std::string::npos);
  // Index 4006 is the row with nID 4007, as the list starts at zero and the rows keep the order in
  // which they were inserted.
  EXPECT_EQ(Names(out_ / "x/tblBig.xml", "tText")[4006], "a\rb~4007");
}

TEST_F(ExportTest, AFailedSaveMakesTheResultFalseAndTheOthersAreStillExported) {
  const std::string folder = out_ / "Originals";
  std::filesystem::create_directories(folder + "/tblRule.xml");  // a folder where the file should go
  test::ScopedMemorySink sink(1);
  EXPECT_FALSE(Export(folder, {Variant("tblRule"), Variant("tblSort")}, {Variant(""), Variant("")},
                      {Variant(""), Variant("")}));
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/tblRule.xml"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/tblSort.xml"));
  // One report for the one failed table; tblSort, which comes after it, is exported without any.
  EXPECT_EQ(sink->Sources(), (std::vector<std::string>{"CTwXMLManip.SaveStreamToXML. @Line#5"}));
}

TEST_F(ExportTest, RefusesWhatCannotBeAFileInTheFolder) {
  // The table really exists, so the refusal below comes from its name and not from the rule that
  // missing tables are skipped.
  Exec(c_, "CREATE TABLE [a/b] (n INT)");
  {
    test::ScopedMemorySink sink(1);
    EXPECT_FALSE(Export(out_ / "x", {Variant("a/b")}, {Variant("")}, {Variant("")}));
    EXPECT_EQ(sink->Sources(), (std::vector<std::string>{"CTwOstDBExp.ExportAll, @Line#2"}));
    EXPECT_FALSE(Export(out_ / "x", {Variant("tblSort")}, {Variant("")}, {Variant("../escaped")}));
    // Joined to the export folder, the name would resolve from x/../escaped.xml to this path
    // beside it.
    EXPECT_FALSE(std::filesystem::exists(out_ / "escaped.xml"));
  }
  {
    // A plain file stands where a parent folder is needed, so the export folder cannot be made.
    WriteFile(out_ / "file", "x");
    test::ScopedMemorySink sink(1);
    EXPECT_FALSE(Export(out_ / "file/sub", {Variant("tblSort")}, {Variant("")}, {Variant("")}));
    EXPECT_EQ(sink->Sources().back(), "CTwOstDBExp.ExportAll, @Line#1");
  }
}

}  // namespace
}  // namespace tw
