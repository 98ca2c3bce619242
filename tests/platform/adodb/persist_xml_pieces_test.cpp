// The persisted XML reader reads the data section in pieces; the result must not depend on it. Each
// file is read with pieces cut after every element (the smallest pieces, so that every boundary is
// tried) and as one document: columns, rows, statuses, original values, warnings and the error text
// must be the same. Files that load must really have been read in pieces.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/adodb/persist_xml.h"
#include "platform/adodb/test_util.h"

namespace tw::ado {
namespace {

struct Outcome {
  bool inPieces = false;
  std::string error;
  std::vector<std::string> warnings;
  std::string dump;  // columns and rows, with the type of every value
  std::size_t rows = 0;
};

std::string Show(const Variant& v) {
  if (v.IsNull()) return "null";
  if (v.IsEmpty()) return "empty";
  return fmt::format("{}:{}", static_cast<int>(v.Type()), v.ToStr());
}

Outcome Read(const std::string& xml, std::size_t chunkBytes) {
  Outcome out;
  RowStore store;
  try {
    out.inPieces = xmlpersist::LoadWithPieces(xml, "f.xml", store, out.warnings, chunkBytes);
  } catch (const TwError& e) {
    out.error = e.Info().description;
    return out;
  }
  out.dump = fmt::format("updatable {}\n", store.fileUpdatable);
  for (const ColumnInfo& c : store.columns) {
    out.dump += fmt::format("column {} type {} size {} attrs {} hidden {} key {}\n", c.name,
                            static_cast<int>(c.type), c.definedSize, c.attributes, c.hidden, c.keyColumn);
  }
  out.rows = store.rows.size();
  for (const Row& r : store.rows) {
    out.dump += fmt::format("row {}:", static_cast<int>(r.status));
    for (const Variant& v : r.values) out.dump += " " + Show(v);
    if (r.original) {
      out.dump += " | was";
      for (const Variant& v : *r.original) out.dump += " " + Show(v);
    }
    out.dump += "\n";
  }
  return out;
}

// Reads the file both ways; gives the outcome in pieces after checking it against the whole one.
// Pieces of several rows are read straight from their text when they hold plain rows only, single
// elements too: both ways are compared with the whole document.
Outcome Compare(const std::string& name, const std::string& xml) {
  SCOPED_TRACE(name);
  const Outcome whole = Read(xml, 0);
  EXPECT_FALSE(whole.inPieces);
  Outcome pieces;
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{100}, std::size_t{4096}}) {
    pieces = Read(xml, chunk);
    EXPECT_EQ(pieces.error, whole.error) << "pieces of " << chunk;
    EXPECT_EQ(pieces.warnings, whole.warnings) << "pieces of " << chunk;
    EXPECT_EQ(pieces.dump, whole.dump) << "pieces of " << chunk;
  }
  return pieces;
}

const char* const kNs =
    "xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
    "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
    "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'";

std::string Schema() {
  return "<s:Schema id='RowsetSchema'><s:ElementType name='row' content='eltOnly' rs:updatable='true'>\n"
         "<s:AttributeType name='id' rs:number='1' rs:keycolumn='true'><s:datatype "
         "dt:type='int'/></s:AttributeType>\n"
         "<s:AttributeType name='t' rs:number='2' rs:nullable='true'><s:datatype dt:type='string' "
         "dt:maxLength='255'/></s:AttributeType>\n"
         "<s:AttributeType name='d' rs:number='3' rs:nullable='true'><s:datatype "
         "dt:type='dateTime'/></s:AttributeType>\n"
         "<s:AttributeType name='x' rs:number='4' rs:nullable='true'><s:datatype "
         "dt:type='weird'/></s:AttributeType>\n"
         "<s:extends type='rs:rowbase'/></s:ElementType></s:Schema>\n";
}

// A file with the namespaces declared on the document element (rootNs) and on rs:data (dataNs).
std::string File(const std::string& rows, const std::string& rootNs = kNs, const std::string& dataNs = "") {
  return "<?xml version='1.0'?>\n<xml " + rootNs + ">\n" + Schema() + "<rs:data" +
         (dataNs.empty() ? "" : " ") + dataNs + ">\n" + rows + "</rs:data>\n</xml>\n";
}

std::string ManyRows(int n) {
  std::string rows;
  for (int i = 1; i <= n; ++i) {
    rows += fmt::format("<z:row id='{}' t='text {} &amp; &lt;&gt; &#x263A; &quot;' {}/>\n", i, i,
                        i % 3 == 0 ? "" : fmt::format("d='2024-0{}-1{}T10:20:30'", i % 9 + 1, i % 10));
  }
  return rows;
}

const std::string kPending =
    "<z:row id='1' t='a'/>\n"
    "<rs:update><rs:original><z:row id='2' t='old' d='2020-01-01T00:00:00'/></rs:original>"
    "<z:row t='new' rs:forcenull='d'/></rs:update>\n"
    "<!-- <z:row id='99' t='in a comment'/> -->\n"
    "<rs:insert><z:row id='3' t='added'/><z:row id='4'/></rs:insert>\n"
    "<z:row id='5' t='a &gt; b, &quot;q&quot; and &apos;&apos;'/>\n"
    "<rs:delete><z:row id='6' t='gone'/></rs:delete>\n"
    "<![CDATA[ <z:row id='98'/> ]]>\n"
    "<?note <z:row id='97'/> ?>\n"
    "<other:thing xmlns:other='urn:other'><z:row id='96'/></other:thing>\n"
    "<z:row id='7' t='last'/>\n";

TEST(PersistXmlPieces, ReadsAsOneDocumentWould) {
  const std::string declaredOnData =
      "xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
      "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
      "xmlns:rs='urn:schemas-microsoft-com:rowset'";
  const struct {
    const char* name;
    std::string xml;
    std::size_t rows;
  } cases[] = {
      {"fixture", test::ReadFile(test::FixturePath()), 0},
      {"many rows", File(ManyRows(3000)), 3000},
      {"pending changes, comments, CDATA, instructions, other elements", File(kPending), 7},
      {"row prefix declared on rs:data", File(ManyRows(20), declaredOnData, "xmlns:z='#RowsetSchema'"), 20},
      {"row prefix declared on rs:data under another name",
       File("<r:row id='1' t='x'/><r:row id='2'/>", declaredOnData, "xmlns:r='#RowsetSchema'"), 2},
      {"rows in the default namespace of rs:data",
       File("<row id='1' t='x'/>\n<row id='2'/>", kNs, "xmlns='#RowsetSchema'"), 2},
      {"a row declaring its own prefix", File("<z:row id='1'/><q:row xmlns:q='#RowsetSchema' id='2' t='q'/>"),
       2},
      {"CRLF line ends and a BOM",
       "\xEF\xBB\xBF" + File("<z:row id='1'\r\n t='a\r\nb'/>\r\n<z:row id='2'/>\r\n"), 2},
      {"no rows", File(""), 0},
  };
  for (const auto& c : cases) {
    const Outcome o = Compare(c.name, c.xml);
    EXPECT_EQ(o.error, "") << c.name;
    EXPECT_TRUE(o.inPieces) << c.name;
    if (c.rows > 0) {
      EXPECT_EQ(o.rows, c.rows) << c.name;
    }
  }
}

// Rows as the parser takes them, and what the plain-row reader has to leave to it: every value
// form (references, white space that becomes spaces, quotes, markup characters), names that are no
// columns or no names it takes, white space in odd places, rows with content.
TEST(PersistXmlPieces, PlainRowsReadAsTheParserReadsThem) {
  const std::string accepted[] = {
      "<z:row id='1' t='tab\there, lf\nthere, cr\rthere, crlf\r\nthere, two  spaces'/>\n",
      "<z:row id='2' t='&amp;&lt;&gt;&apos;&quot; &#65;&#x42;&#x6a;&#0065;'/>\n",
      "<z:row id='3' t='&#x263A; &#9786; &#x1F600; &#128512; &#xE9; &#233; &#x7F; &#10;&#13;&#9;'/>\n",
      "<z:row id=\"4\" t=\"it's 'quoted' and > and <\"/>\n",
      "<z:row   id = '5'\r\n\tt\n=\n'spaced'   />\n",
      "<z:row t='out of order' id='6'/>\n",
      "<z:row id='7'/><z:row id='8'/>   <z:row id='9'/>\n",
      "<z:row id='10' t='' d='2024-02-29T23:59:59'/>\n",
      "<z:row id='11' t='a' extra='not a column'/>\n",
      "<z:row id='12' rs:forcenull='t'/>\n",
      "<z:row id='13' t='with a child'><z:row/></z:row>\n",
      "<z:row id='14' t='\xC3\xA9t\xC3\xA9'/>\n",
      "<z:row id='15' t\xC3\xA9='a name the parser takes'/>\n",
      "<z:row id='16' xmlns:q='urn:q' q:t='x'/>\n",
      "<z:row id='17' x='kept as text'/>\n",
      "text between rows <z:row id='18'/>\n",
  };
  std::string all;
  for (const std::string& rows : accepted) {
    all += rows;
    const Outcome o = Compare(rows, File(rows));
    EXPECT_EQ(o.error, "") << rows;
  }
  EXPECT_EQ(Compare("all of them", File(all)).error, "");

  const std::string refused[] = {
      "<z:row id='1't='no space between'/>\n",
      "<z:row id='1' t='unknown &entity; reference'/>\n",
      "<z:row id='1' t='&#xD800; surrogate'/>\n",
      "<z:row id='1' t='&#0; nothing'/>\n",
      "<z:row id='x'/>\n",
      "<z:row id='1' id='2'/>\n",
      "<z:row id='1' t='unclosed/>\n",
      "<z:row id='1' t='a' / >\n",
      "<z:row id='1' t='a'>\n",
      "<z:row id='1' t=a/>\n",
      "<z:row id='1' =''/>\n",
      "<z:row 1id='1'/>\n",
      "</z:row>\n",
  };
  for (const std::string& rows : refused) {
    const std::string xml = File(accepted[0] + accepted[1] + rows + accepted[2]);
    EXPECT_NE(Compare(rows, xml).error, "") << rows;
  }
}

// A column named like a namespace declaration, and columns whose names the plain-row reader does
// not take as written: the parser's way decides what such a row is.
TEST(PersistXmlPieces, OddColumnNamesReadAsTheParserReadsThem) {
  std::string xml = std::string("<xml ") + kNs + "><s:Schema id='RowsetSchema'><s:ElementType name='row'>";
  for (const char* name : {"xmlns", "xmlns:z", "a.b-c", "\xC3\xA9", "_x", "n:m"}) {
    xml += fmt::format("<s:AttributeType name='{}'><s:datatype dt:type='string'/></s:AttributeType>", name);
  }
  xml += "</s:ElementType></s:Schema><rs:data>\n";
  const struct {
    const char* row;
    std::size_t rows;  // a row that moves its prefix to another namespace is no row
  } cases[] = {{"<z:row a.b-c='1' _x='2' n:m='3'/>", 1},
               {"<z:row \xC3\xA9='4'/>", 1},
               {"<z:row xmlns='5'/>", 1},
               {"<z:row xmlns:z='#RowsetSchema' a.b-c='6'/>", 1},
               {"<z:row xmlns:z='urn:other' a.b-c='7'/>", 0}};
  for (const auto& c : cases) {
    const Outcome o = Compare(c.row, xml + c.row + "\n</rs:data></xml>\n");
    EXPECT_EQ(o.error, "") << c.row;
    EXPECT_EQ(o.rows, c.rows) << c.row;
  }
}

TEST(PersistXmlPieces, MalformedFilesFailAsOneDocumentWould) {
  const std::string rows = ManyRows(50);
  // Odd but accepted by the reader, and so also in pieces: a declaration inside the data section,
  // an element after the document element, rs:forcenull on a row that is no changed row.
  for (const std::string& xml : {File(rows + "<?xml version='1.0'?>\n"), File(rows) + "<rs:data></rs:data>",
                                 File(rows + "<z:row id='1' rs:forcenull='nosuch'/>\n")}) {
    EXPECT_EQ(Compare(xml.substr(xml.size() - 60), xml).rows,
              50 + (xml.find("nosuch") != std::string::npos ? 1 : 0));
  }
  const std::string cases[] = {
      File(rows + "<z:row id='51'></z:rowx>\n"),                         // mismatched end tag, late
      File("<z:row id='bad'/>\n" + rows + "<z:row id='52' t='x'/ >\n"),  // bad value first, then bad markup
      File(rows + "<z:row id='1' id='2'/>\n"),                           // attribute twice
      File(rows + "<y:row id='1'/>\n"),                                  // undeclared prefix
      File(rows + "<rs:update><z:row id='1'/></rs:update>\n"),           // change without original
      File(rows + "<rs:update><rs:original><z:row id='1'/></rs:original></rs:update>\n"),
      File(rows + "<!-- not closed\n"),
      File(rows + "<z:row id='1' t='unclosed/>\n"),
      File(rows + "</rs:data><rs:data>"),  // two data sections
      File(rows +
           "<rs:update><rs:original><z:row id='1'/></rs:original><z:row rs:forcenull='nosuch'/></rs:update>"),
      File(rows + "<z:row id='1' z:id='1' xmlns:k='#RowsetSchema' k:id='2'/>\n"),  // one expanded name twice
      File(rows + std::string(70, '<') + "\n"),
      File(rows,
           "xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
           "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
           "xmlns:rs='urn:schemas-microsoft-com:rowset'"),  // row prefix declared nowhere
  };
  for (const std::string& xml : cases) {
    const Outcome o = Compare(xml.substr(xml.size() - 60), xml);
    EXPECT_NE(o.error, "") << xml.substr(xml.size() - 60);
  }
}

TEST(PersistXmlPieces, NestingAndBudgetLimitsHoldInPieces) {
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "<a>";
  for (int i = 0; i < 70; ++i) deep += "</a>";
  const Outcome nested = Compare("nested", File("<z:row id='1'/>" + deep));
  EXPECT_NE(nested.error.find("nested deeper than 64"), std::string::npos) << nested.error;

  // Rows without values cost a value per column each: a small file of very many rows runs over
  // the budget of its size.
  std::string wide = "<xml " + std::string(kNs) + "><s:Schema id='RowsetSchema'><s:ElementType name='row'>";
  for (int c = 1; c <= 200; ++c) wide += fmt::format("<s:AttributeType name='c{}'/>", c);
  wide += "</s:ElementType></s:Schema><rs:data>";
  for (int i = 0; i < 20000; ++i) wide += "<z:row/>";
  wide += "</rs:data></xml>";
  const Outcome budget = Compare("budget", wide);
  EXPECT_NE(budget.error.find("the rows hold more values than a file of this size may hold"),
            std::string::npos)
      << budget.error;
}

}  // namespace
}  // namespace tw::ado
