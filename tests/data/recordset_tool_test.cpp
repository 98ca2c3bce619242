// tw-recordset xsd and export, run as a program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "common/child_process.h"
#include "common/temp_folder.h"
#include "data/xml_manip.h"
#include "platform/adodb/connection.h"
#include "platform/dbserver/embedded_server.h"

namespace tw {
namespace {

// Runs the tool in the folder with the arguments (each already quoted for the shell).
test::ProcessOutcome Tool(const test::TempFolder& folder, const std::string& args) {
  const test::TempFolder streams;
  return test::RunCommand("cd " + test::ShellQuote(folder.Path().string()) + " && " +
                              test::ShellQuote(TW_RECORDSET_EXE) + " " + args,
                          streams.Path());
}

std::string Fixtures() {
  return std::string(TW_SOURCE_DIR) + "/tests/fixtures/access-xsd";
}

ado::ConnectionPtr Open(const test::TempFolder& folder, const std::string& db) {
  // The static pointer keeps the server alive after this function returns its connection; the next
  // call replaces it.
  static std::shared_ptr<dbserver::EmbeddedServer> server;
  server = std::make_shared<dbserver::EmbeddedServer>(folder.Path());
  return ado::Connection::Create(server->Connect(db));
}

std::vector<std::string> Texts(const ado::ConnectionPtr& c, const std::string& sql) {
  std::vector<std::string> out;
  auto rs = c->Execute(sql);
  // Takes the first column of each row, so queries passed here should select the value they want
  // first.
  for (; !rs->Eof(); rs->MoveNext()) out.push_back(ToText(rs->GetFields().Item(0).Value()));
  return out;
}

TEST(RecordsetToolXsd, CreatesEveryFixtureTableWithItsColumnsAndIndexes) {
  test::TempFolder folder;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(Fixtures())) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 10u);
  for (const auto& f : files) {
    const test::ProcessOutcome r = Tool(folder, "xsd '" + f + "' Proj01_Def.db");
    ASSERT_EQ(r.exitCode, 0) << f << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("indexes created: ["), std::string::npos) << r.out;
  }
  const auto c = Open(folder, "Proj01_Def");
  EXPECT_EQ(Texts(c, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            (std::vector<std::string>{"RelationTbl1", "USysApplicationLog", "USysRibbons", "color_lookup",
                                      "people", "tblAttachment", "tblInternal", "unicode_test_lookup"}));
  EXPECT_EQ(Texts(c, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"),
            (std::vector<std::string>{"15"}));
  EXPECT_EQ(Texts(c, "SELECT COUNT(*) FROM INFORMATION_SCHEMA.COLUMNS"), (std::vector<std::string>{"30"}));
}

TEST(RecordsetToolXsd, PrintsWhatItRanAndRefusesWithTheReportedText) {
  test::TempFolder folder;
  test::WriteFile(
      folder / "t.xsd",
      "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><xsd:element "
      "name=\"tblT\"><xsd:complexType>"
      "<xsd:sequence><xsd:element name=\"nID\" type=\"xsd:int\"/></xsd:sequence></xsd:complexType>"
      "</xsd:element></xsd:schema>");
  test::ProcessOutcome r = Tool(folder, "xsd t.xsd db.db");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "created the database db.db\nran: CREATE TABLE [tblT] ( [nID] INT NOT NULL)\nindexes created: none\n");

  test::WriteFile(
      folder / "t2.xsd",
      "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><xsd:element "
      "name=\"tblT\"><xsd:complexType>"
      "<xsd:sequence><xsd:element name=\"nID\" type=\"xsd:int\"/><xsd:element name=\"tNew\" minOccurs=\"0\">"
      "<xsd:simpleType><xsd:restriction base=\"xsd:string\"><xsd:maxLength value=\"20\"/></xsd:restriction>"
      "</xsd:simpleType></xsd:element></xsd:sequence></xsd:complexType></xsd:element></xsd:schema>");
  r = Tool(folder, "xsd t2.xsd db.db");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "ran: ALTER TABLE [tblT] ADD [tNew] NVARCHAR(20)\ncolumns added: tNew\nindexes created: none\n");

  test::WriteFile(
      folder / "bad.xsd",
      "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><xsd:element "
      "name=\"tblBad\"><xsd:complexType>"
      "<xsd:sequence><xsd:element name=\"nBig\" type=\"xsd:long\"/></xsd:sequence></xsd:complexType>"
      "</xsd:element></xsd:schema>");
  r = Tool(folder, "xsd bad.xsd db.db");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(
      r.err.find(
          "tw-recordset: .GetFieldDefinitionSQL, @ Line #1: The type code 0 (size 0) of column nBig has no "
          "type on database kind 2"),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tw-recordset: .CreateTable, @ Line #4"), std::string::npos);
  EXPECT_EQ(Tool(folder, "xsd missing.xsd db.db").exitCode, 2);
  EXPECT_EQ(Tool(folder, "xsd t.xsd notadb").exitCode, 2);
}

TEST(RecordsetToolExport, WritesTheTableOrItsFilteredRows) {
  test::TempFolder folder;
  {
    dbserver::EmbeddedServer server(folder.Path());
    server.CreateDatabase("Lum");
    auto c = ado::Connection::Create(server.Connect("Lum"));
    c->Execute("CREATE TABLE tblRule (nID INT, tName NVARCHAR(50))");
    c->Execute("INSERT INTO tblRule VALUES (1, 'one' + CHAR(10) + 'more'), (2, 'two'), (3, 'three')");
  }
  test::ProcessOutcome r = Tool(folder, "export Lum.db tblRule out/tblRule.xml --where 'nID >= 2'");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "exported 2 rows of tblRule to out/tblRule.xml\n");
  r = Tool(folder, "export Lum.db tblRule all.xml");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(test::ReadFile(folder / "all.xml").find("tName='one~0Amore'"), std::string::npos);
  auto rs = CTwXMLManip().OpenXMLToRS(folder / "out/tblRule.xml", true, 1);
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->RecordCount(), 2);

  r = Tool(folder, "export Lum.db tblNone x.xml");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "tw-recordset: the database Lum.db has no table tblNone\n");
  EXPECT_EQ(Tool(folder, "export Lum.db tblRule x.txt").exitCode, 2);
  EXPECT_EQ(Tool(folder, "export Missing.db tblRule x.xml").exitCode, 1);
  EXPECT_FALSE(std::filesystem::exists(folder / "Missing.db"));
}

}  // namespace
}  // namespace tw
