// XSD table definitions: every real table definition of the fixtures creates its table with all
// its columns and indexes; the conversion rules, index declarations and refusals.
#include "data/xsd_dt_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "common/temp_folder.h"
#include "common/test_db_server.h"
#include "components/helpers/error_reporter.h"
#include "components/server/database_servers.h"
#include "components/server/db_table_tool.h"
#include "data/data_test_util.h"
#include "platform/dbserver/embedded_server.h"

namespace tw {
namespace {

using test::Exec;
using test::QueryRows;

// TW_SOURCE_DIR is set by the build, which lets the tests find the fixtures from any working
// directory.
std::string Fixture(const std::string& name) {
  return std::string(TW_SOURCE_DIR) + "/tests/fixtures/access-xsd/" + name;
}

// A minimal table definition with the given column and index lines.
std::string Xsd(const std::string& table, const std::string& columns, const std::string& indexes = "") {
  // Index lines go into the appinfo part and column lines into the sequence. All texts are
  // inserted as they are, without XML escaping, so callers can pass character references such as
  // &#10; or deliberately broken bytes.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:od=\"urn:schemas-microsoft-com:officedata\">\n"
         "<xsd:element name=\"" +
         table + "\">\n<xsd:annotation><xsd:appinfo>\n" + indexes +
         "</xsd:appinfo></xsd:annotation>\n<xsd:complexType><xsd:sequence>\n" + columns +
         "</xsd:sequence></xsd:complexType>\n</xsd:element>\n</xsd:schema>\n";
}
// An empty maxLength leaves the maxLength element out altogether. Unlike in Typed, minOccurs is
// "0" unless given, so these columns allow NULL.
std::string Str(const std::string& name, const std::string& maxLength, const std::string& minOccurs = "0") {
  return "<xsd:element name=\"" + name + "\" minOccurs=\"" + minOccurs +
         "\"><xsd:simpleType><xsd:restriction base=\"xsd:string\">" +
         (maxLength.empty() ? "" : "<xsd:maxLength value=\"" + maxLength + "\"/>") +
         "</xsd:restriction></xsd:simpleType></xsd:element>\n";
}
// An empty minOccurs leaves the attribute out, which makes the column NOT NULL; pass "0" for a
// column that allows NULL.
std::string Typed(const std::string& name, const std::string& type, const std::string& minOccurs = "") {
  return "<xsd:element name=\"" + name + "\"" +
         (minOccurs.empty() ? "" : " minOccurs=\"" + minOccurs + "\"") + " type=\"" + type + "\"/>\n";
}
// The keys are column names separated by spaces, in index order.
std::string Index(const std::string& name, const std::string& keys, const std::string& primary = "no",
                  const std::string& unique = "no") {
  return "<od:index index-name=\"" + name + "\" index-key=\"" + keys + "\" primary=\"" + primary +
         "\" unique=\"" + unique + "\"/>\n";
}

// One database per test, with helpers that apply a definition and read back the table it made as
// short texts. The store and the connection depend on server_, which therefore has to be declared
// before them.
class XsdTest : public ::testing::Test {
 protected:
  XsdTest() : store_(server_.CreateStore("Proj01_Def", 64)), c_(server_.Connect("Proj01_Def")) {}

  bool Apply(const std::string& xsd) {
    // Each call writes a new file, t1.xsd, t2.xsd and so on. The counter keeps the number of the
    // last one, from which a test can rebuild the path that a report should name.
    const std::string path = folder_ / ("t" + std::to_string(++files_) + ".xsd");
    test::WriteFile(path, xsd);
    return CTwXSDDTMgr().CreateTableFromFile(store_, path);
  }
  // Gives each column as its name and type, with NOT NULL added where it applies, for example "id
  // INT NOT NULL", in table order.
  std::vector<std::string> Columns(const std::string& table) {
    std::vector<std::string> out;
    for (const auto& col : tool_.Columns(c_, table))
      out.push_back(col.name + " " + col.type + (col.nullable ? "" : " NOT NULL"));
    return out;
  }
  // The table's indexes as "name: definition", the name without the table qualification an index
  // name gets when another table holds it already.
  std::vector<std::string> Indexes(const std::string& table) {
    // Reads SQLite's own catalog. Indexes that SQLite creates by itself have no SQL text there, so
    // the condition on sql leaves just the declared ones.
    std::vector<std::string> out;
    for (const auto& row :
         QueryRows(c_,
                   "SELECT name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL AND "
                   "tbl_name='" +
                       table + "' ORDER BY name")) {
      // Each row arrives as "name|sql" and is split at the first bar.
      std::string name = row.substr(0, row.find('|'));
      // Several tables declare an index called PrimaryKey, so a later one may be stored as
      // "people.PrimaryKey"; cutting off the table name lets the expected lists use the name from
      // the file.
      if (name.rfind(table + ".", 0) == 0) name = name.substr(table.size() + 1);
      const std::string sql = row.substr(row.find('|') + 1);
      // From the first parenthesis on, the statement is the column list, which gives for instance
      // PrimaryKey: unique ("id"). The search for UNIQUE is case-sensitive, so an index that is
      // merely called ixUnique does not count as unique.
      out.push_back(name + ": " + (sql.find("UNIQUE") != std::string::npos ? "unique " : "") +
                    sql.substr(sql.find('(')));
    }
    // The query's order no longer holds once prefixes are cut off: "tblIdx.PrimaryKey" sorts after
    // "ixAC", but "PrimaryKey" sorts before it.
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TestDbServer server_;
  test::TempFolder folder_;
  int files_ = 0;
  DataStorePtr store_;
  ado::ConnectionPtr c_;
  DbTableTool tool_;
};

// All fixtures go into the same database. The tables people and unicode_test_lookup are each
// defined by two files, so the second file meets a table that already exists and must leave the
// same columns and indexes.
TEST_F(XsdTest, EveryFixtureCreatesItsTableWithAllColumnsAndIndexes) {
  struct Case {
    const char* file;
    const char* table;
    std::vector<std::string> columns;
    std::vector<std::string> indexes;
  };
  const std::vector<Case> cases = {
      {"msaccess-vcs-integration__d4b4c5b__demo_source_tbldef_people.xml",
       "people",
       {"id INT NOT NULL", "full_name VARCHAR(100)", "favorite_color INT"},
       {"PrimaryKey: unique (\"id\")"}},
      {"msaccess-vcs-integration__69e7629__demo_source_tbldef_people.xml",
       "people",
       {"id INT NOT NULL", "full_name VARCHAR(100)", "favorite_color INT"},
       {"PrimaryKey: unique (\"id\")"}},
      {"msaccess-vcs-integration__d4b4c5b__demo_source_tbldef_color_lookup.xml",
       "color_lookup",
       {"id INT NOT NULL", "color VARCHAR(15)"},
       {"PrimaryKey: unique (\"id\")", "id: (\"id\")"}},
      {"msaccess-vcs-integration__d4b4c5b__demo_source_tbldef_RelationTbl1.xml",
       "RelationTbl1",
       {"PK VARCHAR(255) NOT NULL", "F1 VARCHAR(255)", "F2 VARCHAR(255)"},
       {"Index_7C6DC30C_4E31_4081: unique (\"PK\")", "PrimaryKey: unique (\"PK\")"}},
      {"msaccess-vcs-integration__d4b4c5b__demo_source_tbldef_unicode_test_lookup.xml",
       "unicode_test_lookup",
       {"id INT", "value VARCHAR(100)"},
       {"PrimaryKey: unique (\"id\")", "id: (\"id\")"}},
      {"msaccess-vcs-integration__69e7629__demo_source_tables_unicode_test_lookup.xml",
       "unicode_test_lookup",
       {"id INT", "value VARCHAR(100)"},
       {"PrimaryKey: unique (\"id\")", "id: (\"id\")"}},
      {"msaccess-vcs-integration__d4b4c5b__demo_source_tbldef_USysRibbons.xml",
       "USysRibbons",
       {"ID INT NOT NULL", "RibbonName VARCHAR(255)", "RibbonXML TEXT"},
       {"PrimaryKey: unique (\"ID\")"}},
      {"msaccess-vcs-addin__acf82e8__Testing_tbldefs_USysApplicationLog.xml",
       "USysApplicationLog",
       {"ID INT NOT NULL", "SourceObject VARCHAR(255)", "Data Macro Instance ID VARCHAR(255)",
        "Error Number INT", "Category VARCHAR(255)", "Object Type VARCHAR(255)", "Description TEXT",
        "Context VARCHAR(255)", "Created DATETIME"},
       {"PrimaryKey: unique (\"ID\")"}},
      {"msaccess-vcs-addin__acf82e8__Testing_tbldefs_tblAttachment.xml",
       "tblAttachment",
       {"ID INT NOT NULL", "ImageFile TEXT", "ImageObject IMAGE"},
       {"ID: (\"ID\")", "PrimaryKey: unique (\"ID\")"}},
      {"msaccess-vcs-addin__acf82e8__Testing_tbldefs_tblInternal.xml",
       "tblInternal",
       {"ID INT NOT NULL", "ObjectType VARCHAR(255)", "Notes VARCHAR(255)", "Index&Test VARCHAR(255)",
        "MyAttachment TEXT"},
       {"ID: (\"ID\")", "Index&Test: (\"Index&Test\")", "PrimaryKey: unique (\"ID\",\"ObjectType\")",
        "tblInternalObjectType: (\"ObjectType\")"}},
  };
  test::ScopedMemorySink sink(1);
  for (const Case& c : cases) {
    // Stops at the first file that fails, as the comparisons after it would only repeat the
    // failure.
    ASSERT_TRUE(CTwXSDDTMgr().CreateTableFromFile(store_, Fixture(c.file))) << c.file;
    EXPECT_EQ(Columns(c.table), c.columns) << c.file;
    EXPECT_EQ(Indexes(c.table), c.indexes) << c.file;
  }
  // The message calls front() on a list that is empty when all is well. That is allowed because
  // GoogleTest evaluates the streamed part only after a failed check.
  EXPECT_EQ(sink->Reports().size(), 0u) << sink->Sources().front();
}

// Each column stands for one rule. A text of up to 5000 characters becomes VARCHAR, while 5001 or
// no length at all becomes TEXT; an unsigned byte is stored as SMALLINT; and a column allows NULL
// only with minOccurs "0", so both a missing value and "1" give NOT NULL.
TEST_F(XsdTest, ConversionRules) {
  ASSERT_TRUE(
      Apply(Xsd("tblRules", Typed("nID", "xsd:int") + Str("t5000", "5000") + Str("t5001", "5001") +
                                Typed("nMaybe", "xsd:int", "0") + Str("tNoLength", "") +
                                Typed("bFlag", "xsd:boolean", "1") + Typed("fMoney", "xsd:decimal", "0") +
                                Typed("dWhen", "xsd:dateTime", "0") +
                                Typed("nByte", "xsd:unsignedByte", "0") + Typed("nShort", "xsd:short", "0") +
                                Typed("rSingle", "xsd:float", "0") + Typed("rDouble", "xsd:double", "0"))));
  EXPECT_EQ(Columns("tblRules"), (std::vector<std::string>{
                                     "nID INT NOT NULL", "t5000 VARCHAR(5000)", "t5001 TEXT", "nMaybe INT",
                                     "tNoLength TEXT", "bFlag BIT NOT NULL", "fMoney MONEY", "dWhen DATETIME",
                                     "nByte SMALLINT", "nShort SMALLINT", "rSingle REAL", "rDouble FLOAT"}));
  // A text longer than the previous column's size fits: each column has its own size.
  Exec(c_, "INSERT INTO tblRules (nID, bFlag, tNoLength) VALUES (1, 1, '" + std::string(300, 'x') + "')");
}

TEST_F(XsdTest, IndexDeclarations) {
  // The spacing and case are deliberate: " b a " must give the columns b and a in that order, the
  // double space in "a  c " must not produce an empty column, and " YES " must count as yes.
  ASSERT_TRUE(Apply(Xsd("tblIdx", Typed("a", "xsd:int") + Typed("b", "xsd:int") + Typed("c", "xsd:int"),
                        Index("PrimaryKey", " b a ", "yes", "yes") + Index("ixAC", "a  c ") +
                            Index("ixUnique", "c", "no", " YES ") + Index("ixLast", "b"))));
  // Capital letters sort before small ones, which puts PrimaryKey first.
  EXPECT_EQ(Indexes("tblIdx"),
            (std::vector<std::string>{"PrimaryKey: unique (\"b\",\"a\")", "ixAC: (\"a\",\"c\")",
                                      "ixLast: (\"b\")", "ixUnique: unique (\"c\")"}));
  // Applied again, the table is verified and its indexes made again.
  ASSERT_TRUE(Apply(Xsd("tblIdx", Typed("a", "xsd:int") + Typed("b", "xsd:int") + Typed("d", "xsd:int", "0"),
                        Index("ixAC", "a c"))));
  // The second definition no longer mentions c and adds d. The missing column stays in the table
  // with its data, and the new one is appended at the end.
  EXPECT_EQ(Columns("tblIdx"),
            (std::vector<std::string>{"a INT NOT NULL", "b INT NOT NULL", "c INT NOT NULL", "d INT"}));
  // ixAC was made again, and the three indexes that the second definition does not mention are
  // still there, so the count remains four.
  EXPECT_EQ(Indexes("tblIdx").size(), 4u);
}

// A file that does not look like a table definition is passed over with a false result and no
// report, unlike a recognised definition with a fault in it, which is reported.
TEST_F(XsdTest, FilesThatAreNoTableDefinitionCreateNothingAndSayNothing) {
  test::ScopedMemorySink sink(1 | 32 | 128);
  // Well-formed XML, but its element has no name and so defines no table.
  EXPECT_FALSE(
      Apply("<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><xsd:element/></xsd:schema>"));
  EXPECT_FALSE(Apply("not xml at all"));
  // Prefixes are matched as written: another prefix for XML Schema is not read.
  EXPECT_FALSE(
      Apply("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"t\"/></xs:schema>"));
  // A missing file is treated in the same way as one with unusable content.
  EXPECT_FALSE(CTwXSDDTMgr().CreateTableFromFile(store_, folder_ / "missing.xsd"));
  EXPECT_TRUE(sink->Reports().empty()) << sink->Sources().front();
}

TEST_F(XsdTest, FailuresAndTheirReports) {
  // Keeps just the source texts of the error reports, in the order in which they were made.
  const auto sourcesOf = [](const MemorySink& sink) { return test::ErrorSources(sink.Reports()); };
  {
    test::ScopedMemorySink sink;
    // xsd:long has no column type here. The step that finds the fault reports first and
    // CreateTable, which called it, reports after it, so the order of the two sources matters.
    EXPECT_FALSE(Apply(Xsd("tblLong", Typed("nID", "xsd:int") + Typed("nBig", "xsd:long"))));
    EXPECT_EQ(sourcesOf(*sink),
              (std::vector<std::string>{".GetFieldDefinitionSQL, @ Line #1", ".CreateTable, @ Line #4"}));
    // The valid column nID must not lead to a table with part of its columns.
    EXPECT_FALSE(tool_.TableExists(c_, "tblLong"));
  }
  {
    test::ScopedMemorySink sink;
    // A restriction without a base type and, below, a length that is not a number both fail in the
    // type conversion. Only the reports from that step are counted, two for the two files, since
    // further steps may add their own.
    EXPECT_FALSE(Apply(Xsd("tblNoBase",
                           "<xsd:element name=\"x\"><xsd:simpleType><xsd:restriction>"
                           "</xsd:restriction></xsd:simpleType></xsd:element>")));
    EXPECT_FALSE(Apply(Xsd("tblBadLength", Str("x", "many"))));
    const auto sources = sourcesOf(*sink);
    EXPECT_EQ(std::count(sources.begin(), sources.end(), "CTwXSDDTMgr.ConvertDataTypeFromXSD, @ Line #1"), 2);
  }
  {
    test::ScopedMemorySink sink;
    // A definition with a name but without columns is recognised as a table definition, so it is
    // reported and not passed over silently.
    EXPECT_FALSE(Apply(Xsd("tblEmpty", "")));
    EXPECT_EQ(sourcesOf(*sink), (std::vector<std::string>{"CTwXSDDTMgr.ConvertXSDToArrays, @ Line #1"}));
  }
  {
    // An index over a missing column stops the indexes after it.
    test::ScopedMemorySink sink;
    // Indexes are made in file order and the first failure ends the work. ixFirst stays, ixAfter
    // is never tried, and the table itself is not removed.
    EXPECT_FALSE(Apply(Xsd("tblBadIndex", Typed("a", "xsd:int"),
                           Index("ixFirst", "a") + Index("ixMissing", "zz") + Index("ixAfter", "a"))));
    EXPECT_EQ(sourcesOf(*sink), (std::vector<std::string>{"CTwXSDDTMgr.CreateIndexesFromXSD, @Line#2"}));
    EXPECT_EQ(Indexes("tblBadIndex"), (std::vector<std::string>{"ixFirst: (\"a\")"}));
  }
}

TEST_F(XsdTest, NamesFromTheFileStayNames) {
  // A closing bracket would end a name quoted as [name], and an apostrophe would end a string, so
  // both appear in the names. The escape _x0027_ stands for the apostrophe and has to be decoded
  // in the column name and in the index key alike, or the index would not find its column.
  ASSERT_TRUE(Apply(Xsd("tbl]Odd'Name", Typed("col]1", "xsd:int") + Str("it_x0027_s", "10"),
                        Index("ix]1", "col]1 it_x0027_s"))));
  // Inside brackets a closing bracket is written twice. The insert works only if the table and its
  // columns carry exactly the decoded names.
  Exec(c_, "INSERT INTO [tbl]]Odd'Name] ([col]]1], [it's]) VALUES (1, 'x')");
  EXPECT_EQ(QueryRows(c_, "SELECT * FROM [tbl]]Odd'Name]"), (std::vector<std::string>{"1|x"}));
  // The last two escapes are a UTF-16 surrogate pair: D83D and DE00 together give the one
  // character U+1F600, which takes the four UTF-8 bytes expected here.
  EXPECT_EQ(DecodeXmlName("a_x0020_b_x0026__xD83D__xDE00_"), "a b&\xF0\x9F\x98\x80");
  // Escapes that name no character stay as written: one with two digits in place of four, one with
  // letters that are not hex digits, and half a surrogate pair.
  EXPECT_EQ(DecodeXmlName("keep_x00_and_xZZZZ_and_xD83D_"), "keep_x00_and_xZZZZ_and_xD83D_");
}

// Definitions from outside that no table can have are refused before anything is made, each with
// one report naming the file and the fault.
TEST_F(XsdTest, DefinitionsBeyondWhatATableCanBeAreRefused) {
  // Exactly the longest name allowed; one more character makes it a refused one.
  const std::string ok128(128, 'n');
  const auto columns = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += Typed("c" + std::to_string(i), "xsd:int", "0");
    return out;
  };
  const auto indexes = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += Index("ix" + std::to_string(i), "a");
    return out;
  };
  // Names the same column 33 times, one more than an index may have.
  std::string keys;
  for (int i = 0; i < 33; ++i) keys += "a ";
  // The sources follow the order of the checks. Line #1 covers the whole text (bytes, '<' and
  // '='), Line #2 the table's name and Line #3 the columns and indexes. Names are measured after
  // decoding: 128 letters and _x0041_ make 129 characters. The counts include the frame that Xsd
  // adds: its 14 '<' and the 1048576 appended ones give 1048590, and its 7 '=' and the 500000
  // appended ones give 500007.
  const struct {
    const char* name;
    std::string xsd;
    const char* source;
    const char* fault;
  } cases[] = {
      {"a table name of 129 characters", Xsd(ok128 + "x", Typed("a", "xsd:int")), "@ Line #2",
       "is 129 characters long; the server takes names of at most 128"},
      {"a table name of 30 MB", Xsd(std::string(30 << 20, 't'), Typed("a", "xsd:int")), "@ Line #1",
       "bytes, more than a table definition can have"},
      {"a table name of 1 MB", Xsd(std::string(1 << 20, 't'), Typed("a", "xsd:int")), "@ Line #2",
       "bytes, more than a table definition's values can have"},
      {"a column name of 129 characters (escaped)",
       Xsd("tblA", Typed(std::string(128, 'c') + "_x0041_", "xsd:int")), "@ Line #3",
       "the column name 'cccccccccccccccccccccccccccccccccccccccc...' is 129 characters long"},
      {"a control character in a column name", Xsd("tblA", Typed("bad_x0007_name", "xsd:int")), "@ Line #3",
       "the column name 'bad?name' holds the control character U+0007"},
      {"a C1 control character in a table name", Xsd("tbl_x0085_", Typed("a", "xsd:int")), "@ Line #2",
       "holds the control character U+0085"},
      {"a line end in an index name", Xsd("tblA", Typed("a", "xsd:int"), Index("ix&#10;", "a")), "@ Line #3",
       "the index name 'ix?' holds the control character U+000A"},
      {"invalid UTF-8 in an index column", Xsd("tblA", Typed("a", "xsd:int"), Index("ix", "a \xFF\xFE")),
       "@ Line #3", "the index column name is not valid UTF-8 text"},
      {"1,025 columns", Xsd("tblA", columns(1025)), "@ Line #3",
       "it declares 1025 columns; the server takes at most 1024"},
      {"1,001 indexes", Xsd("tblA", Typed("a", "xsd:int"), indexes(1001)), "@ Line #3",
       "it declares 1001 indexes; the server takes at most 1000"},
      {"33 columns in an index", Xsd("tblA", Typed("a", "xsd:int"), Index("ix", keys)), "@ Line #3",
       "the index 'ix' has 33 columns; the server takes at most 32"},
      {"a type of 70,000 bytes", Xsd("tblA", Typed("a", std::string(70000, 'x'))), "@ Line #3",
       "the value of the attribute 'type' of an element 'xsd:element' has 70000 bytes"},
      {"more markup than a definition holds", Xsd("tblA", Typed("a", "xsd:int")) + std::string(1 << 20, '<'),
       "@ Line #1",
       "it holds 1048590 '<' (elements and other markup), more than a table definition can hold"},
      {"more attributes than a definition holds",
       Xsd("tblA", Typed("a", "xsd:int")) + std::string(500000, '='), "@ Line #1",
       "it holds 500007 '=' (attributes and the like), more than a table definition can hold"},
  };
  for (const auto& c : cases) {
    // A sink per case, so that the single report found belongs to the definition just applied.
    test::ScopedMemorySink sink(1);
    EXPECT_FALSE(Apply(c.xsd)) << c.name;
    const auto& reports = sink->Reports();
    // Must stop the test on failure, because the next lines use the first report.
    ASSERT_EQ(reports.size(), 1u) << c.name;
    ASSERT_TRUE(reports[0].error) << c.name;
    EXPECT_EQ(reports[0].source, std::string("CTwXSDDTMgr.CreateTableFromFile, ") + c.source) << c.name;
    const std::string& text = reports[0].error->description;
    // Apply has just raised files_, so it still names the file of this case.
    EXPECT_NE(text.find("The table definition '" +
                        std::string(folder_ / ("t" + std::to_string(files_) + ".xsd")) + "' is refused: "),
              std::string::npos)
        << c.name << ": " << text;
    EXPECT_NE(text.find(c.fault), std::string::npos) << c.name << ": " << text;
    // Several cases carry a value of a megabyte or more. A short report shows that such a value is
    // cut before it is quoted.
    EXPECT_LT(text.size(), 400u) << c.name << ": the report shows what is wrong, not the file";
    // The whole database is checked, not one table name. This works only while nothing has been
    // created in it, so the accepted definition has to come after the loop.
    EXPECT_TRUE(QueryRows(c_, "SELECT name FROM sqlite_master WHERE type='table'").empty())
        << c.name << ": nothing made";
  }
  // At the limits a definition is taken.
  test::ScopedMemorySink sink(1);
  // Column a and the 1023 generated ones make 1024 columns. With a name of 128 characters and 1000
  // indexes, three limits are met exactly in one definition.
  ASSERT_TRUE(Apply(Xsd(ok128, Typed("a", "xsd:int") + columns(1023), indexes(1000))))
      << sink->Reports().front().error->description;
  EXPECT_EQ(Columns(ok128).size(), 1024u);
  EXPECT_EQ(Indexes(ok128).size(), 1000u);
}

// A server that passes everything on and counts the statements run and the rows and columns they
// returned: the work the definition's reading asks of the database.
class CountingConnection : public ado::BackendConnection {
 public:
  // The counter is shared and not owned by one connection, so it survives the connection and adds
  // up the work of all connections of a server.
  CountingConnection(std::shared_ptr<ado::BackendConnection> inner,
                     std::shared_ptr<std::pair<long, long>> counts)
      : inner_(std::move(inner)), counts_(std::move(counts)) {}
  std::string DatabaseName() const override { return inner_->DatabaseName(); }
  std::string ServerName() const override { return inner_->ServerName(); }
  std::optional<ado::ResultSet> Execute(const std::string& sql, Long* affected, Long timeout,
                                        bool withRowKey) override {
    // The call is passed on before anything is counted; a statement that throws is therefore not
    // included.
    auto result = inner_->Execute(sql, affected, timeout, withRowKey);
    ++counts_->first;
    // Columns are added to the rows so that reading the description of a wide table counts as work
    // even when it returns few rows. Statements without a result add nothing here.
    if (result) counts_->second += static_cast<long>(result->rows.size() + result->columns.size());
    return result;
  }
  // Row changes and transactions are passed on without being counted; the totals come from Execute
  // alone.
  Variant InsertRow(const std::string& t, const std::vector<std::string>& c,
                    const std::vector<Variant>& v) override {
    return inner_->InsertRow(t, c, v);
  }
  void UpdateRow(const std::string& t, const Variant& k, const std::vector<std::string>& c,
                 const std::vector<Variant>& v) override {
    inner_->UpdateRow(t, k, c, v);
  }
  void DeleteRow(const std::string& t, const Variant& k) override { inner_->DeleteRow(t, k); }
  void BeginTransaction(bool immediate) override { inner_->BeginTransaction(immediate); }
  void Commit() override { inner_->Commit(); }
  void Rollback() override { inner_->Rollback(); }
  bool InTransaction() const override { return inner_->InTransaction(); }

 private:
  std::shared_ptr<ado::BackendConnection> inner_;
  std::shared_ptr<std::pair<long, long>> counts_;
};

// Wraps a server so that every connection opened through it is a counting one. The other calls go
// straight to the wrapped server, and what they do there does not enter the counts.
class CountingServer : public ado::DatabaseServer {
 public:
  explicit CountingServer(std::shared_ptr<ado::DatabaseServer> inner) : inner_(std::move(inner)) {}
  std::string Name() const override { return inner_->Name(); }
  std::shared_ptr<ado::BackendConnection> Connect(const std::string& database) override {
    // All connections get the same counter, whichever part of the code opens them.
    return std::make_shared<CountingConnection>(inner_->Connect(database), counts);
  }
  std::shared_ptr<ado::BackendConnection> ConnectReadOnly(const std::string& database) override {
    return std::make_shared<CountingConnection>(inner_->ConnectReadOnly(database), counts);
  }
  bool DatabaseExists(const std::string& database) override { return inner_->DatabaseExists(database); }
  std::vector<std::string> Databases() override { return inner_->Databases(); }
  void CreateDatabase(const std::string& database) override { inner_->CreateDatabase(database); }
  void DropDatabase(const std::string& database) override { inner_->DropDatabase(database); }
  // Statements, and rows and columns returned.
  std::shared_ptr<std::pair<long, long>> counts = std::make_shared<std::pair<long, long>>();

 private:
  std::shared_ptr<ado::DatabaseServer> inner_;
};

// Statements, and rows and columns, a definition of n indexes (or columns) asks for, in a database of its
// own: applied to a new table, then again to the table it made.
std::pair<long, long> WorkOf(const std::function<std::string(int)>& definition, int n) {
  // Declared first and so destroyed last, after the server whose files lie in it.
  test::TempFolder folder;
  // The size is part of the name, but the index run and the column run use the same sizes, so a
  // name comes up twice. That is why it has to be unregistered at the end.
  const std::string name = "xsd-work-" + std::to_string(n);
  auto server = std::make_shared<CountingServer>(std::make_shared<dbserver::EmbeddedServer>(folder.Path()));
  // The store below knows its server only by name, so the counting server must be registered
  // before the store is used.
  DatabaseServers::Instance().Register(name, server);
  server->CreateDatabase("Proj01_Def");
  const std::string path = folder / "t.xsd";
  test::WriteFile(path, definition(n));
  {
    auto store = std::make_shared<DataStore>(64, name, "Proj01_Def");
    test::ScopedMemorySink sink;
    EXPECT_TRUE(CTwXSDDTMgr().CreateTableFromFile(store, path)) << sink->Sources().front();
    // The second pass takes the other path: the table exists, its columns are verified and its
    // indexes made again. Work that grows too fast there would not show in the first pass.
    EXPECT_TRUE(CTwXSDDTMgr().CreateTableFromFile(store, path)) << sink->Sources().front();
    // The store is closed and released before the server is unregistered, so no connection is in
    // use by then.
    store->Close();
  }
  DatabaseServers::Instance().Unregister(name);
  return *server->counts;
}

// Reading a definition is linear: twice the indexes or columns ask for (at most) twice the
// statements and twice the rows and columns read, not four times. (The work is counted, not timed: the
// machine is shared. bench/data/xsd_bench.cpp gives the times.)
TEST(XsdWork, TwiceTheIndexesOrColumnsAskTwiceTheWork) {
  const auto withIndexes = [](int n) {
    std::string indexes;
    // Alternates between indexes of two columns and of one, so that reading an index's columns is
    // part of the measured work.
    for (int i = 0; i < n; ++i) indexes += Index("ix" + std::to_string(i), i % 2 == 0 ? "a b" : "b");
    return Xsd("tblIdx", Typed("a", "xsd:int") + Typed("b", "xsd:int"),
               Index("PrimaryKey", "a", "yes", "yes") + indexes);
  };
  const auto withColumns = [](int n) {
    std::string columns;
    for (int i = 0; i < n; ++i) columns += Typed("c" + std::to_string(i), "xsd:int", "0");
    return Xsd("tblCols", columns);
  };
  for (const auto& [what, definition] :
       {std::pair<const char*, std::function<std::string(int)>>{"indexes", withIndexes},
        {"columns", withColumns}}) {
    // The smaller size is the yardstick for the larger one, so no absolute number of statements is
    // fixed and the test holds when the constant cost per item changes.
    const auto [statements, rows] = WorkOf(definition, 200);
    const auto [statements2, rows2] = WorkOf(definition, 400);
    // The 10 leaves room for small fixed differences. If each item caused all the others to be
    // read, 200 items would cost about 40,000 and 400 about 160,000, far above the bound of
    // 80,010.
    EXPECT_LE(statements2, 2 * statements + 10) << what << ": " << statements << " -> " << statements2;
    EXPECT_LE(rows2, 2 * rows + 10) << what << ": " << rows << " -> " << rows2;
    // Without this, a counter that stayed at zero would pass both bounds above, since 0 is less
    // than 10.
    EXPECT_GT(rows2, rows) << what;
  }
}

}  // namespace
}  // namespace tw
