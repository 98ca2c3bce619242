// Carrying old-to-new ID pairs into XML template files: the values replaced in one field (single and
// ";"-separated values, first match, Null and empty texts, where clauses), the files saved only when a
// row changed, missing and unreadable files, and the lists taken from the importer's records.
#include <gtest/gtest.h>

#include <fstream>

#include "components/helpers/file_tools.h"
#include "data/xml_manip.h"
#include "import/bas_import_mgr.h"
#include "import/import_fixture.h"
#include "records/value_mapping.h"

namespace tw {
namespace {

using basImportMgr::ExtractValues;
using basImportMgr::ReplaceRSFieldValues;
using basImportMgr::UpdateXMLFiles;

// Builds a list Variant from plain ints, so old and new IDs can be written side by side; a pair is
// formed by equal index in the two lists.
Variant Longs(std::initializer_list<int> values) {
  List l;
  for (int v : values) l.emplace_back(v);
  return Variant(std::move(l));
}

// Files can be read back in two ways: Values goes through the XML layer and compares meaning, Text
// compares raw bytes. Only the second can tell that a file was left alone and not written again
// with the same rows.
class RewriteTest : public test::ImportFixture {
 protected:
  // tblPossibleValue-like rows: nID, nActionType, tValue.
  std::string ValuesFile(const std::string& name, const std::vector<std::string>& rows) {
    // Each row is the inside of a VALUES list, so texts need their own single quotes and NULL
    // stays bare.
    std::vector<std::string> inserts;
    for (const std::string& r : rows) inserts.push_back("INSERT INTO [x] VALUES (" + r + ")");
    return WriteXml(name, "CREATE TABLE [x] ([nID] INT, [nActionType] INT, [tValue] NVARCHAR(255))", inserts);
  }
  // The field's values of every row of the file, read back through the XML layer ("<null>" for Null).
  std::vector<std::string> Values(const std::string& path, const std::string& field) {
    auto rs = CTwXMLManip().OpenXMLToRS(path, true, 1);
    std::vector<std::string> out;
    // A file that does not open gives an empty vector, not a test failure here; callers notice it
    // because they compare with the expected rows.
    while (rs && rs->State() == ado::adStateOpen && !rs->Eof()) {
      const Variant v = (*rs)[field].Value();
      out.push_back(v.IsNull() ? "<null>" : ToText(v));
      rs->MoveNext();
    }
    return out;
  }
  std::string Text(const std::string& path) {
    // Binary mode keeps line ends as they are on disk, so equal strings mean equal bytes.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// The replacement works on an open recordset and nothing is saved here, so all cases start from
// the same eight rows of one file.
TEST_F(RewriteTest, ValuesAreReplacedOnceByTheFirstMatchingPair) {
  const std::string file =
      ValuesFile("tblPossibleValue.xml", {"1,2,'12;57;12'", "2,2,'5;7'", "3,5,NULL", "4,5,''", "5,3,'12;;57'",
                                          "6,1,'12;57'", "7,3,'8'", "8,3,'abc;ABC'"});
  struct Case {
    const char* where;
    bool many;
    Variant oldValues;
    Variant newValues;
    bool changed;
    std::vector<std::string> after;  // tValue of rows 1..8
  };
  // In the first case 8 does match row 7, but its new value is also 8, so the answer stays false.
  // In the second, '5;7' becomes '7;9': 5 gives 7, and that new 7 is not looked up again,
  // otherwise the result would be '9;9'.
  const Case cases[] = {
      // Without the many flag the whole text is one value: nothing matches 12;57;12.
      {"",
       false,
       Longs({12, 5, 8}),
       Longs({40, 7, 8}),
       false,
       {"12;57;12", "5;7", "<null>", "", "12;;57", "12;57", "8", "abc;ABC"}},
      // Each part on its own; chained pairs do not chain; equal pairs change nothing; empty parts stay.
      {"",
       true,
       Longs({12, 5, 7, 8}),
       Longs({40, 7, 9, 8}),
       true,
       {"40;57;40", "7;9", "<null>", "", "40;;57", "40;57", "8", "abc;ABC"}},
      // The where clause limits the rows (1 is action type 1).
      {"[nActionType]=2 OR [nActionType]=3",
       true,
       Longs({12}),
       Longs({40}),
       true,
       {"40;57;40", "5;7", "<null>", "", "40;;57", "12;57", "8", "abc;ABC"}},
      // The first of two pairs with the same old value wins; texts match without regard to case.
      {"",
       true,
       Variant(List{Variant(12), Variant("ABC"), Variant(12)}),
       Variant(List{Variant(40), Variant(99), Variant(50)}),
       true,
       {"40;57;40", "5;7", "<null>", "", "40;;57", "40;57", "8", "99;99"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.where) + (c.many ? " many" : " single"));
    CTwXMLManip xml;
    // Opened afresh for each case, which drops the in-memory changes of the case before.
    auto rs = xml.OpenXMLToRS(file, true, 1);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(ReplaceRSFieldValues(c.oldValues, c.newValues, rs, "tValue", c.where, c.many), c.changed);
    // A where clause is a text, so a Long in Filter shows that it was reset. With a filter left
    // on, the loop below would miss rows such as 1 and 6 in the third case.
    EXPECT_EQ(rs->Filter().Type(), VarType::Long) << "the filter is cleared";
    std::vector<std::string> after;
    // The replacement may leave the cursor anywhere, so reading starts again from the first row.
    rs->MoveFirst();
    while (!rs->Eof()) {
      const Variant v = (*rs)["tValue"].Value();
      after.push_back(v.IsNull() ? "<null>" : ToText(v));
      rs->MoveNext();
    }
    EXPECT_EQ(after, c.after);
  }
  EXPECT_TRUE(Sources(1).empty());
}

TEST_F(RewriteTest, ListsOfDifferentLengthsOrAMissingFieldReplaceNothing) {
  const std::string file = ValuesFile("t.xml", {"1,2,'12'"});
  auto rs = CTwXMLManip().OpenXMLToRS(file, true, 1);
  // Two old values against one new value: the call is refused as a whole, although 12 has a
  // partner and would match the row.
  EXPECT_FALSE(ReplaceRSFieldValues(Longs({12, 13}), Longs({40}), rs, "tValue", "", false));
  EXPECT_EQ(
      Sources(1),
      (std::vector<std::string>{"The arrNewValues and arrOldValues arrays must have the same length."}));
  // A missing field, an Empty list and a null recordset are all answered with false and must not
  // throw.
  EXPECT_FALSE(ReplaceRSFieldValues(Longs({12}), Longs({40}), rs, "nNoSuchField", "", false));
  EXPECT_FALSE(ReplaceRSFieldValues(Variant(), Longs({40}), rs, "tValue", "", false));
  EXPECT_FALSE(ReplaceRSFieldValues(Longs({12}), Longs({40}), nullptr, "tValue", "", false));
  rs->MoveFirst();
  EXPECT_EQ(ToText((*rs)["tValue"].Value()), "12");
}

TEST_F(RewriteTest, OnlyFilesWithAChangedRowAreSavedAndTheOldOneIsBackedUp) {
  const std::string changed = ValuesFile("tblSystemSorts.xml", {"1,0,'x'", "12,0,'y'"});
  const std::string unchanged = ValuesFile("tblSystemLayouts.xml", {"57,0,'z'"});
  // Both texts are taken before the update, since the changed file is overwritten in place.
  const std::string before = Text(unchanged);
  const std::string oldChanged = Text(changed);

  // Four entries for four outcomes: a file with a match, a missing file, a blank name and a file
  // without a match. The last one also shows that the two before it do not end the loop.
  UpdateXMLFiles(Longs({12}), Longs({10000}),
                 Variant(List{Variant("tblSystemSorts.xml"), Variant("tblMissing.xml"), Variant(" "),
                              Variant("tblSystemLayouts.xml")}),
                 folder_.Path().string(), "nID", false, "", false);

  EXPECT_EQ(Values(changed, "nID"), (std::vector<std::string>{"1", "10000"}));
  EXPECT_EQ(Values(changed, "tValue"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(Text(unchanged), before);
  // The old file is kept as a backup copy beside it.
  int backups = 0;
  // The iterator throws if no Backup folder was made. The count after the loop is needed too,
  // because an empty folder would run none of the checks inside.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path() / "Backup")) {
    // rfind with position 0 is a prefix test; the rest of the backup's name is left open.
    EXPECT_EQ(entry.path().filename().string().rfind("tblSystemSorts_", 0), 0u);
    EXPECT_EQ(Text(entry.path().string()), oldChanged);
    ++backups;
  }
  EXPECT_EQ(backups, 1);

  const std::string folder = FileTools::Instance().NormalizeFolder(folder_.Path().string());
  // The trace is compared in full and in order, so a changed wording or an extra message fails
  // here. The '3 is the upper bound of the zero-based list, which holds four names. The blank name
  // leaves only its Processing line.
  EXPECT_EQ(Sources(128),
            (std::vector<std::string>{
                "[UpdateXMLFiles] Files to update: '3", "[UpdateXMLFiles] Processing  'tblSystemSorts.xml",
                "[UpdateXMLFiles] Opening as RS: " + folder + "tblSystemSorts.xml",
                "[ReplaceRSFieldValues] Replacing 'nID' old value '12' with '10000'",
                "[ReplaceRSFieldValues] Replacing 'nID' old value '12' with '10000'",
                "[UpdateXMLFiles] SaveRSToXML is about to be called for " + folder + "tblSystemSorts.xml",
                "[UpdateXMLFiles] Processing  'tblMissing.xml",
                "[UpdateXMLFiles] Template '" + folder + "tblMissing.xml' didn't exist.",
                "[UpdateXMLFiles] Processing  ' ", "[UpdateXMLFiles] Processing  'tblSystemLayouts.xml",
                "[UpdateXMLFiles] Opening as RS: " + folder + "tblSystemLayouts.xml",
                "[UpdateXMLFiles] Nothing has been replaced."}));
  EXPECT_TRUE(Sources(1).empty());
}

TEST_F(RewriteTest, AFileThatCannotBeReadIsReportedAndTheOthersAreStillRewritten) {
  {
    // The inner block closes the stream, so the text is on disk before the update reads it.
    std::ofstream bad(folder_ / "tblBroken.xml");
    bad << "<xml><rs:data><z:row nID='12'";
  }
  const std::string good = ValuesFile("tblGood.xml", {"12,0,'a'"});
  // The broken file comes first, so the good one is rewritten only if the loop goes on after a
  // failure.
  UpdateXMLFiles(Longs({12}), Longs({10000}), Variant(List{Variant("tblBroken.xml"), Variant("tblGood.xml")}),
                 folder_.Path().string(), "nID", false, "", false);
  EXPECT_EQ(Values(good, "nID"), (std::vector<std::string>{"10000"}));
  const std::vector<std::string> failures = Sources(1);
  // Stops the test before the indexing below if a report is missing.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0], "CTwXMLManip.OpenXMLToRS");
  EXPECT_EQ(failures[1], ".UpdateXMLFiles, @ Line #30: '" + (folder_ / "tblBroken.xml") +
                             "' could not be read; its references to the old IDs stay");
  std::ifstream still(folder_ / "tblBroken.xml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(still), {}), "<xml><rs:data><z:row nID='12'");
}

TEST_F(RewriteTest, ExtractValuesGivesParallelLists) {
  Dictionary empty;
  Variant oldValues, newValues;
  // An empty dictionary counts as success and leaves both outputs Empty, not lists of length zero.
  EXPECT_TRUE(ExtractValues(empty, oldValues, newValues));
  EXPECT_TRUE(oldValues.IsEmpty());
  EXPECT_TRUE(newValues.IsEmpty());

  Dictionary mappings;
  for (auto [oldID, newID] : {std::pair{6, 10000}, std::pair{7, 10001}}) {
    auto m = std::make_shared<CTwValueMapping>();
    m->SetOldValue(Variant(oldID));
    m->SetNewValue(Variant(newID));
    mappings.Add(" [nID]=" + std::to_string(oldID), Variant(ObjectPtr(m)));
  }
  // An entry that holds no mapping object keeps its slot: three entries give an upper bound of 2,
  // and index 2 of the old values stays Empty. It adds no line to the trace.
  mappings.Add("not a mapping", Variant("text"));
  EXPECT_TRUE(ExtractValues(mappings, oldValues, newValues));
  ASSERT_EQ(oldValues.UBound(), 2);
  EXPECT_EQ(oldValues.AsList()[1].ToLong(), 7);
  EXPECT_EQ(newValues.AsList()[1].ToLong(), 10001);
  EXPECT_TRUE(oldValues.AsList()[2].IsEmpty());
  const std::vector<std::string> trace = Sources(128);
  EXPECT_EQ(trace, (std::vector<std::string>{"[ExtractValues] Mapping old value '6' to '10000'.",
                                             "[ExtractValues] Mapping old value '7' to '10001'."}));
}

}  // namespace
}  // namespace tw
