// The import of one table of a template folder: the table made from its XSD file, the rows imported
// under new IDs, the references rewritten in the listed files, and the answer when rows fail.
#include <gtest/gtest.h>

#include "common/query_text.h"
#include "common/test_db_server.h"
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
              const Variant& fields, bool importData = true, Variant* oldIDs = nullptr,
              Variant* newIDs = nullptr) {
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
  ASSERT_TRUE(Import("tblRule", Texts({"tName"}), 1, Texts({"tblRuleCondition.xml"}), Texts({"nRuleID"}),
                     true, &oldIDs, &newIDs));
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

namespace tw {
namespace {

// A table definition of two columns, as the template folder holds them.
std::string RuleXsd(const std::string& table) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:od=\"urn:schemas-microsoft-com:officedata\">\n"
         "<xsd:element name=\"" +
         table +
         "\">\n<xsd:complexType><xsd:sequence>\n"
         "<xsd:element name=\"nID\" minOccurs=\"0\" od:jetType=\"longinteger\" od:sqlSType=\"int\" "
         "type=\"xsd:int\"/>\n"
         "<xsd:element name=\"tName\" minOccurs=\"0\"><xsd:simpleType><xsd:restriction base=\"xsd:string\">"
         "<xsd:maxLength value=\"50\"/></xsd:restriction></xsd:simpleType></xsd:element>\n"
         "</xsd:sequence></xsd:complexType>\n</xsd:element>\n</xsd:schema>\n";
}

TEST_F(TableImportTest, Cases) {
  const std::string rows = "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(50))";
  // With the import-data flag false the table is only made from its definition.
  {
    test::WriteFile(folder_.Path() / "tblExtra.xsd", RuleXsd("tblExtra"));
    WriteXml("tblExtra.xml", rows, {"INSERT INTO [x] VALUES (1,'a')"});
    EXPECT_TRUE(Import("tblExtra", Texts({"tName"}), 1, Variant(), Variant(), false));
    EXPECT_TRUE(Query("SELECT [nID],[tName] FROM [tblExtra]").empty());
    EXPECT_TRUE(Import("tblExtra", Texts({"tName"}), 1, Variant(), Variant(), true));
    EXPECT_EQ(Query("SELECT [nID],[tName] FROM [tblExtra]"), (std::vector<std::string>{"1|a"}));
  }
  // Without a list of files (or of fields) to update the rows are imported and no file is touched.
  {
    WriteXml("tblRule.xml", rows, {"INSERT INTO [x] VALUES (3,'Close')"});
    const std::string conditions =
        WriteXml("tblRuleCondition.xml", "CREATE TABLE [x] ([nID] INT, [nRuleID] INT)",
                 {"INSERT INTO [x] VALUES (1,3)"});
    Exec(Defs(), "INSERT INTO [tblRule] ([nID],[tName]) VALUES (3,'Taken')");
    const std::string before = test::ReadFile(conditions);
    EXPECT_TRUE(Import("tblRule", Texts({"tName"}), 1, Variant(), Texts({"nRuleID"})));
    EXPECT_TRUE(Import("tblRule", Texts({"tName"}), 1, Texts({"tblRuleCondition.xml"}), Variant()));
    EXPECT_EQ(test::ReadFile(conditions), before);
    EXPECT_EQ(Query("SELECT [nID],[tName] FROM [tblRule] ORDER BY [nID]"),
              (std::vector<std::string>{"3|Taken", "4|Close"}));
  }
  // A row that cannot be imported (its own ID is taken by another row) makes the answer false; the
  // other rows are still imported.
  {
    WriteXml("tblMacros.xml", "CREATE TABLE [x] ([ID] INT, [tName] NVARCHAR(50))",
             {"INSERT INTO [x] VALUES (1,'clash')", "INSERT INTO [x] VALUES (2,'fine')"});
    Exec(Defs(), "INSERT INTO [tblMacros] ([ID],[tName]) VALUES (1,'first')");
    bool data = true;
    EXPECT_FALSE(ImpMgr_ImportTableFromXML(Folder(), defs_, "tblMacros", Texts({"tName"}), "ID", 3, Variant(),
                                           Variant(), "", "", Variant(), "", Variant(), data));
    EXPECT_EQ(Query("SELECT [ID],[tName] FROM [tblMacros] ORDER BY [ID]"),
              (std::vector<std::string>{"1|first", "2|fine"}));
  }
  // A file that cannot be read answers false; a missing one (nothing to import) true.
  {
    test::WriteFile(folder_.Path() / "tblProperty.xml", "<xml>not a recordset");
    EXPECT_FALSE(Import("tblProperty", Texts({"tName"}), 1, Variant(), Variant()));
    EXPECT_TRUE(Import("tblWho", Texts({"nID"}), 1, Variant(), Variant()));
  }
  // Names that would lead out of the folder are refused.
  {
    bool data = true;
    EXPECT_FALSE(ImpMgr_ImportTableFromXML(Folder(), defs_, "tblRule", Texts({"tName"}), "nID", 1, Variant(),
                                           Variant(), "../tblRule", "", Variant(), "", Variant(), data));
    EXPECT_NE(ReportsAt(1).back().source.find("does not name a file of the template folder"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace tw
