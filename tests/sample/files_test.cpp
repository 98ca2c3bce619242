// The files of the sample's Kelvra server: the templates' XML recordset files and XSD table
// definitions, the web-view update files and the report-tab pages. Each recordset file is read back
// twice, by the data layer's reader (CTwXMLManip, decoding) and by pugixml on its own, and compared
// with the rows it was made from.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "common/child_process.h"
#include "common/temp_folder.h"
#include "components/helpers/string_tools.h"
#include "components/server/schema_catalog.h"
#include "components/server/server_config.h"
#include "core/error.h"
#include "core/text.h"
#include "data/xml_manip.h"
#include "platform/adodb/recordset.h"
#include "platform/registry/registry.h"
#include "sample_fixture.h"

namespace tw::test {
namespace {

// A free text of a template file is stored encoded: any text that is not empty, not a number, not a
// Boolean word and not a date.
bool StoredEncoded(const Variant& v) {
  // Non-strings leave at the first test, so Str() is asked only of a string. A String value such
  // as "12" counts as plain although its type is text.
  if (!v.IsString() || v.Str().empty() || IsNumeric(v) || IsDate(v)) return false;
  // The word is compared in lower case, so "TRUE" and "True" both count as Boolean words and stay
  // unencoded.
  const std::string lower = ToLower(v.Str());
  return lower != "true" && lower != "false";
}

// The value as the file's attribute must hold it.
std::string AttributeText(const Variant& v) {
  // Called only for values that are not Null; a Null has no attribute at all, which ExpectSameRows
  // checks before it comes here.
  switch (v.Type()) {
    case VarType::Boolean:
      return v.ToBool() ? "True" : "False";
    case VarType::Date:
      return FormatIsoDateTime(v.ToDate(), false);
    case VarType::String:
      return StoredEncoded(v) ? StringTools::Instance().EncodeText(v.Str()) : v.Str();
    default:
      return v.ToStr();
  }
}

// A table in memory: rows[r][c] belongs to columns[c]. The database side and the file side both
// use it, so they can be compared position by position.
struct Source {
  std::vector<std::string> columns;
  std::vector<std::vector<Variant>> rows;
};

// The query has no ORDER BY, and ExpectSameRows compares row by row, so the file must list its
// rows in the order in which the database gives them here. An empty table still yields its column
// names.
Source ReadTable(const std::string& database, const std::string& table) {
  Source s;
  auto rs = Connect(database)->Execute("SELECT * FROM [" + table + "]", nullptr, ado::adCmdText);
  auto& fields = rs->GetFields();
  for (Long i = 0; i < fields.Count(); ++i) s.columns.push_back(fields.Item(i).Name());
  for (; !rs->Eof(); rs->MoveNext()) {
    std::vector<Variant> row;
    for (Long i = 0; i < fields.Count(); ++i) row.push_back(fields.Item(i).Value());
    s.rows.push_back(std::move(row));
  }
  return s;
}

// The file as the data layer reads it (decoded).
Source ReadWithRecordset(const fs::path& file) {
  Source s;
  auto rs = CTwXMLManip().OpenXMLToRS(file.string(), true, 1);
  if (!rs || rs->State() != ado::adStateOpen) {
    // The function returns a value, so a fatal ASSERT cannot be used here. The failure is
    // recorded, and the caller goes on with a Source without columns or rows.
    ADD_FAILURE() << file << " was not read";
    return s;
  }
  EXPECT_TRUE(rs->Warnings().empty()) << file;
  auto& fields = rs->GetFields();
  for (Long i = 0; i < fields.Count(); ++i) s.columns.push_back(fields.Item(i).Name());
  // A file without rows returns its columns and stops here, because in ADO MoveFirst on an empty
  // recordset is an error.
  if (rs->RecordCount() == 0) return s;
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
    std::vector<Variant> row;
    for (Long i = 0; i < fields.Count(); ++i) row.push_back(fields.Item(i).Value());
    s.rows.push_back(std::move(row));
  }
  return s;
}

// The file's column names and row attributes as pugixml finds them (an absent attribute is Null).
struct XmlRows {
  // Columns keep the order of the file's schema part, while a row's values are keyed by name,
  // since the order of attributes carries no meaning in XML.
  std::vector<std::string> columns;
  std::vector<std::map<std::string, std::string>> rows;
};

XmlRows ReadWithPugixml(const fs::path& file) {
  XmlRows x;
  pugi::xml_document doc;
  const auto parsed = doc.load_file(file.c_str(), pugi::parse_default, pugi::encoding_utf8);
  EXPECT_TRUE(parsed) << file << ": " << parsed.description();
  const auto root = doc.child("xml");
  // pugixml does not resolve namespaces, so the prefixes s:, rs: and z: must stand in the file
  // literally. A missing node gives an empty handle, and the loops then run zero times instead of
  // crashing.
  for (const auto& a : root.child("s:Schema").child("s:ElementType").children("s:AttributeType")) {
    x.columns.emplace_back(a.attribute("name").value());
  }
  for (const auto& row : root.child("rs:data").children("z:row")) {
    std::map<std::string, std::string> values;
    for (const auto& a : row.attributes()) values[a.name()] = a.value();
    x.rows.push_back(std::move(values));
  }
  return x;
}

// Keeps Null apart from an empty text in the comparison: the one shows as "NULL", the other as "".
std::string Show(const Variant& v) {
  return v.IsNull() ? "NULL" : ToText(v);
}

// Checks a file in two passes: the data layer's decoded values against the expected ones, then the
// stored attribute text against AttributeText. The second pass sees the encoding itself, which the
// first has already undone. A failing ASSERT leaves only this function, so a caller's loop goes on
// with its next table.
void ExpectSameRows(const Source& expected, const fs::path& file) {
  SCOPED_TRACE(file.string());
  const Source read = ReadWithRecordset(file);
  EXPECT_EQ(read.columns, expected.columns);
  // Fatal, because the loops below index read.rows by the expected row count.
  ASSERT_EQ(read.rows.size(), expected.rows.size());
  for (std::size_t r = 0; r < expected.rows.size(); ++r) {
    // Differing columns are only a non-fatal failure above, so the inner loop also stops at the
    // columns that were really read.
    for (std::size_t c = 0; c < expected.columns.size() && c < read.columns.size(); ++c) {
      EXPECT_EQ(Show(read.rows[r][c]), Show(expected.rows[r][c]))
          << "row " << r << " " << expected.columns[c];
    }
  }
  const XmlRows xml = ReadWithPugixml(file);
  EXPECT_EQ(xml.columns, expected.columns);
  ASSERT_EQ(xml.rows.size(), expected.rows.size());
  for (std::size_t r = 0; r < expected.rows.size(); ++r) {
    for (std::size_t c = 0; c < expected.columns.size(); ++c) {
      const Variant& v = expected.rows[r][c];
      const auto it = xml.rows[r].find(expected.columns[c]);
      if (v.IsNull()) {
        // A Null must have no attribute, while an empty text must have one with an empty value;
        // otherwise the two could not be told apart when the file is read.
        EXPECT_EQ(it, xml.rows[r].end()) << "row " << r << " " << expected.columns[c];
      } else {
        // Fatal, since the next line dereferences the iterator.
        ASSERT_NE(it, xml.rows[r].end()) << "row " << r << " " << expected.columns[c];
        EXPECT_EQ(it->second, AttributeText(v)) << "row " << r << " " << expected.columns[c];
      }
    }
  }
}

// Each template's number, which ends its folder name, with the database its files are compared
// with: 2 stands for the folder "#Template#2" and the database "Helpdesk01_Def".
const std::vector<std::pair<Long, std::string>> kTemplates = {
    {1, "Users&Contacts01_Def"}, {2, "Helpdesk01_Def"}, {3, "Change Requests01_Def"}};

fs::path Originals(Long templateId) {
  return ServerFolder() / "Import" / ("#Template#" + std::to_string(templateId)) / "Originals";
}

TEST(SampleFiles, TemplateRecordsetFilesHoldTheirTablesWithoutLoss) {
  Long encodedTexts = 0;
  for (const auto& [templateId, database] : kTemplates) {
    std::set<std::string> expectedFiles;
    for (const auto& table : schema::Tables(schema::DatabaseKind::ProjectDefinitions)) {
      // These two tables have no files. The file names are compared as exact sets below, so a file
      // for either of them would fail the test.
      if (table.name == "tblNextID" || table.name == "tblNextObjectID") continue;
      expectedFiles.insert(table.name + ".xml");
      expectedFiles.insert(table.name + ".xsd");
      const Source source = ReadTable(database, table.name);
      ExpectSameRows(source, Originals(templateId) / (table.name + ".xml"));
      for (const auto& row : source.rows) {
        // Adds 1 for each text whose encoded form differs from the text itself. Without such texts
        // the comparisons above would pass even if nothing were ever encoded.
        for (const auto& v : row)
          encodedTexts += StoredEncoded(v) && StringTools::Instance().EncodeText(v.Str()) != v.Str();
      }
    }
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(Originals(templateId)))
      files.insert(entry.path().filename().string());
    // Equality of the sets reports both a missing file and one that belongs to no table.
    EXPECT_EQ(files, expectedFiles) << templateId;
  }
  EXPECT_GT(encodedTexts, 0) << "some texts must differ in their encoded form (line breaks, '~')";

  // On disk: UTF-8 without byte-order mark or leading space, as the writer ends it.
  const std::string bytes = ReadFile(Originals(2) / "tblMail.xml");
  // rfind with position 0 can match only at the very start, so a byte-order mark or a space before
  // the tag gives npos and fails.
  EXPECT_EQ(bytes.rfind("<xml ", 0), 0u);
  // Eight bytes: six for the closing tag, two for CR LF.
  EXPECT_EQ(bytes.substr(bytes.size() - 8), "</xml>\r\n");
}

TEST(SampleFiles, WebViewUpdateFilesLieThreeFoldersAboveAProjectsTemplateCopy) {
  // A project's template copy is Import/#Template#<n>/Proj_<name>: three folders up is the server folder.
  struct File {
    const char* name;
    std::vector<std::string> columns;
  };
  const std::vector<File> files{
      {"UpdateWebViews.xml", {"nTempViewID", "nProjectID", "tViewName"}},
      {"UpdateView.xml", {"nTempViewID", "nFieldID", "nTabID", "nOrder"}},
      {"UpdateView_NoInv.xml", {"nTempViewID", "nFieldID", "nTabID", "nOrder"}},
      {"UpdateView_Reg.xml", {"nTempViewID", "nFieldID", "nTabID", "nOrder"}},
      {"UpdateFieldAttribute.xml", {"nTempViewID", "nFieldID", "nTabID", "tAttribute", "tValue"}},
      {"UpdateQuery.xml", {"nTempViewID", "nQueryID"}},
      {"UpdateSort.xml", {"nTempViewID", "nSortID"}},
      {"UpdateLayout.xml", {"nTempViewID", "nLayoutID"}},
      {"UpdateReport.xml", {"nTempViewID", "nReportID"}},
  };
  // The folder need not exist: lexically_normal works on the text of the path alone. The three
  // ".." take away Proj_Support, #Template#2 and Import in turn, which leaves the server folder.
  const fs::path copy = ServerFolder() / "Import" / "#Template#2" / "Proj_Support";
  for (const auto& f : files) {
    const fs::path file = (copy / ".." / ".." / ".." / f.name).lexically_normal();
    ASSERT_EQ(file, (ServerFolder() / f.name).lexically_normal());
    const Source read = ReadWithRecordset(file);
    EXPECT_EQ(read.columns, f.columns) << f.name;
    // An empty file would pass the comparison below without showing anything about values.
    EXPECT_FALSE(read.rows.empty()) << f.name;
    ExpectSameRows(read, file);  // pugixml finds the same
  }
  // Temporary views 12 and 15 are Support's (Kelvra project 4), 20 the project the migration creates
  // first (5), 30 Helpdesk's (2).
  std::vector<std::string> views;
  // The column check above fixes the positions: row[0] is nTempViewID and row[1] is nProjectID.
  // The loop's reference to the member keeps the whole temporary Source alive until the loop ends.
  for (const auto& row : ReadWithRecordset(ServerFolder() / "UpdateWebViews.xml").rows) {
    views.push_back(row[0].ToStr() + "|" + row[1].ToStr());
  }
  EXPECT_EQ(views, (std::vector<std::string>{"12|4", "15|4", "20|5", "30|2"}));
}

// Splits at CR LF only, so a lone line feed stays inside its line, where the caller looks for it.
// For "<a>\r\n<b>\r\n" it returns two lines and start ends at 10, the size. Text after the last CR
// LF is not returned but fails the expectation.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = bytes.find("\r\n", start)) != std::string::npos; start = at + 2) {
    lines.push_back(bytes.substr(start, at - start));
  }
  EXPECT_EQ(start, bytes.size()) << "the last line ends with CR LF";
  return lines;
}

TEST(SampleFiles, XsdFilesDescribeTheirTablesInTheFormAccessExports) {
  for (const auto& [templateId, database] : kTemplates) {
    for (const auto& table : schema::Tables(schema::DatabaseKind::ProjectDefinitions)) {
      if (table.name == "tblNextID" || table.name == "tblNextObjectID") continue;
      const fs::path file = Originals(templateId) / (table.name + ".xsd");
      SCOPED_TRACE(file.string());
      const std::string bytes = ReadFile(file);
      ASSERT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);
      for (const auto& line : Lines(bytes)) {
        // Rules out blank lines, indentation and line feeds without a carriage return.
        EXPECT_TRUE(!line.empty() && line[0] == '<' && line.find('\n') == std::string::npos) << line;
      }

      pugi::xml_document doc;
      ASSERT_TRUE(doc.load_string(bytes.c_str()));
      const auto schemaNode = doc.child("xsd:schema");
      EXPECT_STREQ(schemaNode.attribute("xmlns:xsd").value(), "http://www.w3.org/2001/XMLSchema");
      EXPECT_STREQ(schemaNode.attribute("xmlns:od").value(), "urn:schemas-microsoft-com:officedata");
      const auto dataroot = schemaNode.child("xsd:element");
      EXPECT_STREQ(dataroot.attribute("name").value(), "dataroot");
      EXPECT_EQ(dataroot.child("xsd:complexType")
                    .child("xsd:sequence")
                    .child("xsd:element")
                    .attribute("ref")
                    .value(),
                table.name);
      // The table's own element is the sibling after dataroot, which refers to it by name only.
      const auto element = dataroot.next_sibling("xsd:element");
      ASSERT_EQ(element.attribute("name").value(), table.name);

      // Indexes: the key as "PrimaryKey" and the catalogue's, each key column followed by a space.
      std::map<std::string, std::string> indexes;
      for (const auto& i : element.child("xsd:annotation").child("xsd:appinfo").children("od:index")) {
        // Folds an index into one text, so a single map comparison covers its columns, their order
        // and both flags, and also finds missing or extra indexes.
        indexes[i.attribute("index-name").value()] = std::string(i.attribute("index-key").value()) + "|" +
                                                     i.attribute("primary").value() + "|" +
                                                     i.attribute("unique").value();
      }
      std::map<std::string, std::string> expected;
      // The trailing space is part of the form: columns a and b give "a b ", and a primary key on
      // them gives "a b |yes|yes".
      auto keyText = [](const std::vector<std::string>& columns) {
        std::string key;
        for (const auto& c : columns) key += c + " ";
        return key;
      };
      if (!table.primaryKey.empty()) expected["PrimaryKey"] = keyText(table.primaryKey) + "|yes|yes";
      for (const auto& i : table.indexes)
        expected[i.name] = keyText(i.columns) + "|no|" + (i.unique ? "yes" : "no");
      EXPECT_EQ(indexes, expected);

      // Columns in order, with the types, sizes and nullability the import turns back into the table.
      std::vector<std::string> columns;
      std::size_t n = 0;
      for (const auto& c : element.child("xsd:complexType").child("xsd:sequence").children("xsd:element")) {
        // Fatal, because a surplus element in the file would otherwise read past the end of the
        // catalogue's columns.
        ASSERT_LT(n, table.columns.size());
        const auto& want = table.columns[n++];
        const std::string type = ToUpper(want.type);
        EXPECT_EQ(c.attribute("name").value(), want.name);
        // A BIT column must always occur, even where the catalogue calls it nullable; other
        // columns may be left out exactly when they are nullable.
        EXPECT_STREQ(c.attribute("minOccurs").value(), want.nullable && type != "BIT" ? "0" : "1")
            << want.name;
        const auto restriction = c.child("xsd:simpleType").child("xsd:restriction");
        const std::string given = c.attribute("type").value();
        if (type == "INT") {
          EXPECT_EQ(given, "xsd:int") << want.name;
        } else if (type == "BIT") {
          EXPECT_EQ(given, "xsd:boolean") << want.name;
        } else if (type == "DATETIME") {
          EXPECT_EQ(given, "xsd:dateTime") << want.name;
        } else {
          EXPECT_STREQ(restriction.attribute("base").value(), "xsd:string") << want.name;
          // Any type not named so far is taken to be of the form NVARCHAR(n): the number starts
          // after the nine characters "NVARCHAR(" and the closing bracket is dropped. NVARCHAR(50)
          // has 12 characters, so substr(9, 2) gives "50".
          const std::string size = type == "NTEXT" ? "536870910" : type.substr(9, type.size() - 10);
          EXPECT_EQ(restriction.child("xsd:maxLength").attribute("value").value(), size) << want.name;
        }
      }
      // The loop visits only elements that exist, so columns missing at the end show up only in
      // this count.
      EXPECT_EQ(n, table.columns.size());
    }
  }
}

// Every XSD file of the templates creates its table, with the catalogue's columns and every index it
// declares, through the administrator's tool (tw-recordset xsd), each into a database of its own.
TEST(SampleFiles, EveryXsdFileCreatesItsTableThroughTheRecordsetTool) {
  // One run of the tool with its result. The exit code starts at -1, so a case that was never run
  // cannot pass for a success. The table pointer requires that the catalogue's tables outlive the
  // loop that collects the cases.
  struct Case {
    fs::path file;
    const schema::Table* table;
    fs::path database;
    int exitCode = -1;
    std::string err;
  };
  const test::TempFolder tmp;
  std::vector<Case> cases;
  for (const auto& [templateId, database] : kTemplates) {
    for (const auto& table : schema::Tables(schema::DatabaseKind::ProjectDefinitions)) {
      if (table.name == "tblNextID" || table.name == "tblNextObjectID") continue;
      Case c;
      c.file = Originals(templateId) / (table.name + ".xsd");
      c.table = &table;
      // The templates share table names, so the template's number keeps their databases apart, as
      // in 1_tblMail.db and 2_tblMail.db.
      c.database = tmp / (std::to_string(templateId) + "_" + table.name + ".db");
      cases.push_back(c);
    }
  }
  // The runs are independent processes: a few at a time keep the test short.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  // hardware_concurrency may return 0 when the number is unknown; the bounds keep the count
  // between 2 and 8.
  for (unsigned w = 0; w < std::max(2u, std::min(8u, std::thread::hardware_concurrency())); ++w) {
    workers.emplace_back([&] {
      // The atomic increment hands each index to exactly one worker, so no two threads write the
      // same case. The vector itself must not change size while they run.
      for (std::size_t i; (i = next++) < cases.size();) {
        Case& c = cases[i];
        // Each run gets its own folder for its output, or parallel runs would overwrite one
        // another's.
        const fs::path streams = c.database.string() + ".run";
        fs::create_directories(streams);
        const test::ProcessOutcome run = test::RunCommand(test::ShellQuote(TW_RECORDSET_TOOL) + " xsd " +
                                                              test::ShellQuote(c.file.string()) + " " +
                                                              test::ShellQuote(c.database.string()),
                                                          streams);
        c.exitCode = run.exitCode;
        c.err = run.err;
      }
    });
  }
  // The results may be read only after the join, and the workers must have ended before the locals
  // they capture by reference go away.
  for (auto& w : workers) w.join();

  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    ASSERT_EQ(c.exitCode, 0) << c.err;
    const RawDatabase db(c.database);
    std::vector<std::string> columns;
    for (const auto& row : db.Query("PRAGMA table_info('" + c.table->name + "')"))
      columns.push_back(row.at(1));
    std::vector<std::string> expected;
    for (const auto& column : c.table->columns) expected.push_back(column.name);
    EXPECT_EQ(columns, expected);
    std::set<std::string> indexes;
    for (const auto& row : db.Query("PRAGMA index_list('" + c.table->name + "')")) indexes.insert(row.at(1));
    for (const auto& index : c.table->indexes) EXPECT_EQ(indexes.count(index.name), 1u) << index.name;
    if (!c.table->primaryKey.empty()) {
      // The key's own index is in SQLite's list too, so a table with a key and three declared
      // indexes must show four.
      EXPECT_EQ(indexes.size(), c.table->indexes.size() + 1) << "and the key";
    }
  }
}

// The registry file leads to the server folder, whose configuration names the databases.
TEST(SampleFiles, TheRegistryFileAndConfigurationLeadToTheDatabases) {
  const auto reg = registry::Registry::Load((SampleFolder() / sample::kRegistryFileName).string());
  const auto* path = reg.Find(registry::kLocalMachine, "SOFTWARE\\TarnWick\\Ostrelweb", "OstrelPath");
  ASSERT_NE(path, nullptr);
  // The registry holds an absolute path, while the sample's folder may have been given as a
  // relative one.
  EXPECT_EQ(fs::path(path->text), fs::absolute(ServerFolder()));
  const ServerConfig config = ServerConfig::Load(ServerFolder());
  for (const auto& db : {config.licensesDatabase, config.usersDatabase, config.webViewsDatabase}) {
    // Each configured name stands for two files, the plain one and its "_lum" counterpart.
    EXPECT_TRUE(fs::exists(config.databaseFolder / (db + ".db"))) << db;
    EXPECT_TRUE(fs::exists(config.databaseFolder / (db + "_lum.db"))) << db;
  }
  EXPECT_TRUE(fs::is_directory(ServerFolder() / "Logs"));
}

TEST(SampleFiles, ReportTabPagesNameTheReportsTheImportRenumbers) {
  const std::string page =
      ReadFile(ServerFolder() / "OstrelWeb" / "SPTemplates" / "Misc" / "tmplInventoryTab.rec");
  // Kept in the ANSI code page: the en dash is the one byte 0x96.
  EXPECT_NE(page.find("Inventory \x96 Reports"), std::string::npos);
  for (const char* part :
       {"<Tw:ReportID>1</Tw:ReportID>", "<Tw:ReportID>5</Tw:ReportID>", "<Tw:ReportID>7</Tw:ReportID>",
        "<Tw:ReportCaption>5.10</Tw:ReportCaption>", "<Tw:ReportCaption>20.10</Tw:ReportCaption>",
        "<Tw:ReportCaption>5.20</Tw:ReportCaption>"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(page.find("<Tw:ReportID>20</Tw:ReportID>"), std::string::npos);  // 20 only in a caption
  // Report 20 does exist in the project's definitions, although the page names it only in a
  // caption. The rows are compared by position, hence the ORDER BY.
  EXPECT_EQ(SampleRows("Support01_Def_lum",
                       "SELECT nID FROM tblSystemCustomReports WHERE nID IN (5,7,20) ORDER BY nID"),
            (std::vector<std::string>{"5", "7", "20"}));
  EXPECT_TRUE(fs::exists(ServerFolder() / "OstrelWeb" / "CustomizedFiles" / "#Project#Support" / "Misc" /
                         "tmplInventoryTab.rec"));
}

}  // namespace
}  // namespace tw::test
