// The import of one table of a template folder: the table made from its XSD file, the rows imported
// under new IDs, the references rewritten in the listed files, and the answer when rows fail.
#include <gtest/gtest.h>

#include "data/db_fixture.h"
#include "data/xml_manip.h"
#include "import/bas_import_mgr.h"
#include "import/import_fixture.h"

namespace tw {
namespace {

using basImportMgr::ImpMgr_ImportTableFromXML;
using test::Exec;

Variant Texts(std::initializer_list<const char*> values) {
  List l;
  for (const char* v : values) l.emplace_back(std::string(v));
  return Variant(std::move(l));
}

class TableImportTest : public test::ImportFixture {
 protected:
  std::string Folder() const { return folder_.Path().string(); }
  bool Import(const std::string& table, const Variant& unique, Long mechanism, const Variant& files,
              const Variant& fields, bool importData = true, Variant* oldIDs = nullptr, Variant* newIDs = nullptr) {
    bool data = importData;
    return ImpMgr_ImportTableFromXML(Folder(), defs_, table, unique, "nID", mechanism, files, fields, "", "",
                                     Variant(), "", Variant(), data, nullptr, oldIDs, newIDs);
  }
};

TEST_F(TableImportTest, RowsGetNewIDsAndReferencesFollow) {
  WriteXml("tblRule.xml", "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255), [nOrder] INT)",
           {"INSERT INTO [x] VALUES (3,'Close',1)", "INSERT INTO [x] VALUES (4,'Open',2)"});
  const std::string conditions =
      WriteXml("tblRuleCondition.xml", "CREATE TABLE [x] ([nID] INT, [nRuleID] INT, [nRow] INT)",
               {"INSERT INTO [x] VALUES (1,4,1)", "INSERT INTO [x] VALUES (2,3,1)"});
  Exec(Defs(), "INSERT INTO [tblRule] ([nID],[tName],[nOrder]) VALUES (1,'Open',9)");
  Variant oldIDs, newIDs;
  ASSERT_TRUE(Import("tblRule", Texts({"tName"}), 1, Texts({"tblRuleCondition.xml"}), Texts({"nRuleID"}), true,
                     &oldIDs, &newIDs));
  EXPECT_EQ(Query("SELECT [nID],[tName] FROM [tblRule] ORDER BY [nID]"),
            (std::vector<std::string>{"1|Open", "2|Close"}));
  // Mechanism 1 without default first: the maximum + 1. The out lists hold the inserted row only;
  // the rewrite also follows the row found present (4 -> 1).
  ASSERT_TRUE(oldIDs.IsList());
  EXPECT_EQ(oldIDs.UBound(), 0);
  EXPECT_EQ(ToText(oldIDs.AsList()[0]), "3");
  EXPECT_EQ(ToText(newIDs.AsList()[0]), "2");
  auto rs = CTwXMLManip().OpenXMLToRS(conditions, true, 1);
  ASSERT_TRUE(rs);
  EXPECT_EQ(ToText((*rs)["nRuleID"].Value()), "1");
  rs->MoveNext();
  EXPECT_EQ(ToText((*rs)["nRuleID"].Value()), "2");
}

}  // namespace
}  // namespace tw
