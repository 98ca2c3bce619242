// The persisted XML format: the real fixture, values of every type, round trips, the writer's
// layout, aliases and escaping, pending changes, encodings, and refusal of malformed or unsafe files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/fake_backends.h"
#include "core/text.h"
#include "platform/adodb/test_util.h"

namespace tw::ado {
namespace {

using test::BareCol;
using test::Column;
using test::ErrorOf;
using test::FixturePath;
using test::MemoryRecordset;

const char* const kNamespaces =
    "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
    "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
    "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>\n";

// A document with the given column definitions (one per line) and data lines.
std::string Doc(const std::vector<std::string>& columns, const std::string& data, const char* rowType = "") {
  std::string s = kNamespaces;
  s += "<s:Schema id='RowsetSchema'>\n";
  s += std::string("<s:ElementType name='row' content='eltOnly'") + rowType + ">\n";
  for (const auto& c : columns) s += c + "\n";
  s += "<s:extends type='rs:rowbase'/>\n</s:ElementType>\n</s:Schema>\n<rs:data>\n";
  s += data;
  s += "</rs:data>\n</xml>\n";
  return s;
}

// The datatype argument is pasted as raw attributes, which lets a caller add rs:dbtype, rs:scale
// or dt:maxLength to the type. The result holds no line break, so one definition is one line in
// Doc.
std::string ColDef(const std::string& name, int number, const std::string& datatype) {
  return "<s:AttributeType name='" + name + "' rs:number='" + std::to_string(number) + "'><s:datatype " +
         datatype + "/></s:AttributeType>";
}

// Columns of the hardening documents; their rows start on line kFirstRowLine.
const std::vector<std::string> kColumns = {
    ColDef("nID", 1, "dt:type='int'"),       ColDef("tName", 2, "dt:type='string' dt:maxLength='50'"),
    ColDef("nSmall", 3, "dt:type='ui1'"),    ColDef("dWhen", 4, "dt:type='dateTime' rs:dbtype='variantdate'"),
    ColDef("bFlag", 5, "dt:type='boolean'"), ColDef("bData", 6, "dt:type='bin.hex' dt:maxLength='8'")};
constexpr std::size_t kFirstRowLine = 14;

// With adLockUnspecified the lock type is left untouched, so the loaded text itself decides
// whether the recordset can be changed. The lock has to be set before the text is opened. Errors
// pass through to the caller.
RecordsetPtr Load(const std::string& xml, LockTypeEnum lock = adLockUnspecified) {
  auto rs = Recordset::Create();
  if (lock != adLockUnspecified) rs->SetLockType(lock);
  rs->OpenFromXmlText(xml, "test.xml");
  return rs;
}

// Puts the numeric type code before the text, so that values which print alike still differ: an
// empty text gives "8:" while Null gives "<null>". Bytes are shown as two lower-case hex digits
// each, high half first.
std::string ValueText(const Variant& v) {
  if (v.IsNull()) return "<null>";
  if (v.IsBytes()) {
    std::string hex;
    for (auto b : v.AsBytes()) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    return "bytes:" + hex;
  }
  return std::to_string(static_cast<int>(v.Type())) + ":" + v.ToStr();
}

// Everything a round trip must keep: schema, and for each row its status and every value.
std::string Snapshot(Recordset& rs) {
  // Works through the public fields and the cursor, so it sees neither hidden columns nor rows
  // deleted but still pending; tests that care about those look at the saved text. It leaves the
  // recordset at its end, and a caller that reads values afterwards has to move to a row first.
  std::string out;
  for (Field& f : rs.GetFields()) {
    const ColumnInfo& c = f.Info();
    out += c.name + "|" + std::to_string(c.type) + "|" + std::to_string(c.definedSize) + "|" +
           std::to_string(c.attributes) + "|" + std::to_string(c.precision) + "|" +
           std::to_string(c.numericScale) + "|" + c.baseCatalog + "|" + c.baseSchema + "|" + c.baseTable +
           "|" + c.baseColumn + "|" + std::to_string(c.keyColumn) + std::to_string(c.autoIncrement) + "\n";
  }
  // Without rows there is nothing to move to, and the schema lines alone are the snapshot.
  if (rs.RecordCount() == 0) return out;
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
    // Current and original value are both recorded, so a round trip that kept the new value but
    // lost the old one of a modified row would show as a difference.
    out += "status " + std::to_string(rs.Status()) + ":";
    for (Field& f : rs.GetFields()) out += " " + ValueText(f.Value()) + "/" + ValueText(f.OriginalValue());
    out += "\n";
  }
  return out;
}

// Pins the mapping of the schema to ADO types, sizes and attribute flags as well as the values. No
// lock type is asked for here, so the read-only result comes from the file.
TEST(PersistFixture, LoadsTheRealFileWithItsSchemaAndValues) {
  auto rs = Recordset::Create();
  rs->Open(FixturePath());
  EXPECT_EQ(rs->Source(), FixturePath());
  EXPECT_EQ(rs->LockType(), adLockReadOnly) << "the file is not marked updatable";
  Fields& f = rs->GetFields();
  ASSERT_EQ(f.Count(), 6);
  const std::vector<std::tuple<std::string, DataTypeEnum, Long, Long, Long>> expected = {
      {"DebtorKey", adInteger, 4, adFldMayDefer | adFldFixed | adFldMayBeNull, 10},
      {"DebtorCode", adVarChar, 50, adFldIsNullable | adFldMayDefer | adFldUnknownUpdatable | adFldMayBeNull,
       0},
      {"DebtorDesc", adVarChar, 100, adFldIsNullable | adFldMayDefer | adFldUnknownUpdatable | adFldMayBeNull,
       0},
      {"DebtorDate", adDate, 16,
       adFldIsNullable | adFldMayDefer | adFldUnknownUpdatable | adFldFixed | adFldMayBeNull, 0},
      {"DebtorAmount", adCurrency, 8,
       adFldIsNullable | adFldMayDefer | adFldUnknownUpdatable | adFldFixed | adFldMayBeNull, 19},
      {"StatusCode", adVarChar, 50, adFldIsNullable | adFldMayDefer | adFldUnknownUpdatable | adFldMayBeNull,
       0}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [name, type, size, attrs, precision] = expected[i];
    Field& fi = f[static_cast<Long>(i)];
    EXPECT_EQ(fi.Name(), name);
    EXPECT_EQ(fi.Type(), type) << name;
    EXPECT_EQ(fi.DefinedSize(), size) << name;
    EXPECT_EQ(fi.Attributes(), attrs) << name;
    EXPECT_EQ(fi.Precision(), precision) << name;
  }
  EXPECT_EQ(rs->RecordCount(), 9);
  EXPECT_EQ(Column(*rs, "DebtorAmount"), (std::vector<std::string>{"2000", "800", "56", "2635.23", "895.556",
                                                                   "3", "250", "100", "12.12"}));
  // Positions count from 1, so this is the fifth amount in the list above, 895.556. Currency is
  // held as an integer of ten-thousandths, which gives 8955560 with no rounding.
  rs->SetAbsolutePosition(5);
  EXPECT_EQ(f["DebtorAmount"].Value().ToCurrency().scaled, 8955560) << "currency is exact";
  // A date at midnight prints without a time; the last row's date below has one and prints it.
  EXPECT_EQ(f["DebtorDate"].Value().ToStr(), "2002-01-02");
  rs->MoveLast();
  EXPECT_EQ(f["DebtorKey"].Value().ToLong(), 10);
  EXPECT_EQ(f["DebtorDate"].Value().ToStr(), "2002-02-02 02:02:02");
  EXPECT_EQ(f["DebtorDesc"].Value().ToStr(), "asdasd");
}

// Two separate properties are checked: nothing is lost between the first and second recordset, and
// saving what was just loaded gives the same text byte for byte. The text is compared with a
// second save, not with the fixture's own text.
TEST(PersistFixture, RoundTripKeepsSchemaAndValuesAndTheWriterIsStable) {
  auto first = Recordset::Create();
  first->Open(FixturePath());
  const std::string saved = first->SaveToXmlText();
  auto second = Load(saved);
  EXPECT_EQ(Snapshot(*first), Snapshot(*second));
  EXPECT_EQ(second->SaveToXmlText(), saved);
  EXPECT_EQ(saved.find("rs:updatable"), std::string::npos) << "a read-only file stays read-only";
}

TEST(PersistWriter, WritesTheFormatsLayout) {
  // The flags set here are what the expected attributes depend on. The fixed flag becomes
  // rs:fixedlength='true', and the missing adFldMayBeNull becomes rs:maybenull='false'. The second
  // column has adFldMayBeNull and is not fixed, so neither attribute is written for it, while
  // adFldIsNullable gives it rs:nullable='true'.
  ColumnInfo id = BareCol("nID", adInteger, 4, adFldFixed | adFldKeyColumn);
  id.precision = 10;
  id.keyColumn = true;
  id.baseTable = "tblA";
  id.baseColumn = "nID";
  ColumnInfo name = BareCol("tName", adVarWChar, 50, adFldIsNullable | adFldMayBeNull);
  name.baseTable = "tblA";
  name.baseColumn = "tName";
  auto rs = MemoryRecordset({id, name}, {{Variant(1), Variant("a")}, {Variant(2), Variant::Null()}}, "test");
  // Compares the whole text, so CRLF line ends, tab depth and attribute order are part of the
  // contract. The Null in the second row shows as an absent tName attribute, not as an empty one.
  EXPECT_EQ(rs->SaveToXmlText(),
            "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\r\n"
            "\txmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\r\n"
            "\txmlns:rs='urn:schemas-microsoft-com:rowset'\r\n"
            "\txmlns:z='#RowsetSchema'>\r\n"
            "<s:Schema id='RowsetSchema'>\r\n"
            "\t<s:ElementType name='row' content='eltOnly' rs:updatable='true'>\r\n"
            "\t\t<s:AttributeType name='nID' rs:number='1' rs:basetable='tblA' rs:basecolumn='nID' "
            "rs:keycolumn='true'>\r\n"
            "\t\t\t<s:datatype dt:type='int' dt:maxLength='4' rs:precision='10' rs:fixedlength='true' "
            "rs:maybenull='false'/>\r\n"
            "\t\t</s:AttributeType>\r\n"
            "\t\t<s:AttributeType name='tName' rs:number='2' rs:nullable='true' rs:basetable='tblA' "
            "rs:basecolumn='tName'>\r\n"
            "\t\t\t<s:datatype dt:type='string' dt:maxLength='50'/>\r\n"
            "\t\t</s:AttributeType>\r\n"
            "\t\t<s:extends type='rs:rowbase'/>\r\n"
            "\t</s:ElementType>\r\n"
            "</s:Schema>\r\n"
            "<rs:data>\r\n"
            "\t<z:row nID='1' tName='a'/>\r\n"
            "\t<z:row nID='2'/>\r\n"
            "</rs:data>\r\n"
            "</xml>\r\n");
}

TEST(PersistWriter, WrapsAStartTagOnceTheLineHolds106Characters) {
  // Only the catalog name varies, so each extra character moves the line length by exactly one and
  // the two calls below land on either side of the limit. The recordset has no rows because only
  // the schema tag is looked at.
  const auto tagFor = [](std::size_t catalogLength) {
    ColumnInfo c = BareCol("MemberId", adInteger, 4);
    c.baseCatalog = std::string(catalogLength, 'c');
    c.baseTable = "tblMember";
    c.baseColumn = "MemberId";
    auto rs = MemoryRecordset({c}, {}, "test");
    const std::string text = rs->SaveToXmlText();
    const std::size_t from = text.find("\t\t<s:AttributeType");
    // Cutting at the first '>' is enough because no attribute value in this tag contains one.
    return text.substr(from, text.find('>', from) - from + 1);
  };
  // 89 + n characters precede rs:basecolumn: 105 stays on the line, 106 wraps.
  EXPECT_EQ(tagFor(16), "\t\t<s:AttributeType name='MemberId' rs:number='1' rs:basecatalog='" +
                            std::string(16, 'c') + "' rs:basetable='tblMember' rs:basecolumn='MemberId'>");
  // The count of 89 leaves out the two leading tabs: 16 for the tag name, 16 for name, 14 for
  // rs:number, 18 for the catalog attribute without its value and 25 for rs:basetable. With 17
  // more that makes 106, and rs:basecolumn moves to a line indented one tab deeper than the tag,
  // plus a space.
  EXPECT_EQ(tagFor(17), "\t\t<s:AttributeType name='MemberId' rs:number='1' rs:basecatalog='" +
                            std::string(17, 'c') +
                            "' rs:basetable='tblMember'\r\n\t\t\t rs:basecolumn='MemberId'>");
}

// Each column trips a different rule. "Full Name" has a space, "id" repeats "ID" when case is
// ignored, "xmlData" starts with the letters XML reserves, and "1st" starts with a digit.
TEST(PersistWriter, AliasesNamesThatAreNoXmlNamesOrRepeat) {
  auto rs = MemoryRecordset(
      {BareCol("Full Name", adVarWChar, 20), BareCol("c0", adVarWChar, 20), BareCol("ID", adInteger, 4),
       BareCol("id", adInteger, 4), BareCol("xmlData", adVarWChar, 20), BareCol("1st", adVarWChar, 20)},
      {{Variant("a b"), Variant("zero"), Variant(1), Variant(2), Variant("x"), Variant("f")}}, "test");
  const std::string text = rs->SaveToXmlText();
  // An alias is "c" and the zero-based column index, while rs:number counts from one, so the
  // fourth column becomes c3 with rs:number 4. The first column would be c0, but a real column has
  // that name, hence c0_1. The true name travels in rs:name, and the row uses the alias.
  for (const char* expected :
       {"name='c0_1' rs:name='Full Name' rs:number='1'", "name='c0' rs:number='2'", "name='ID' rs:number='3'",
        "name='c3' rs:name='id' rs:number='4'", "name='c4' rs:name='xmlData' rs:number='5'",
        "name='c5' rs:name='1st' rs:number='6'",
        "<z:row c0_1='a b' c0='zero' ID='1' c3='2' c4='x' c5='f'/>"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  auto back = Load(text);
  EXPECT_EQ(Snapshot(*Load(back->SaveToXmlText())), Snapshot(*back));
  // The snapshot above left the cursor past the last row.
  back->MoveFirst();
  EXPECT_EQ(back->GetFields()["Full Name"].Value().ToStr(), "a b");
  // Looked up by position, because "ID" and "id" are the same name when case is ignored.
  EXPECT_EQ(back->GetFields()[3L].Name(), "id");
  EXPECT_EQ(back->GetFields()[3L].Value().ToLong(), 2);
}

TEST(PersistWriter, EscapesMarkupQuotesAndLineBreaks) {
  // A parser turns a raw tab or line break inside an attribute value into a space, so these must
  // be written as character references to survive. The non-ASCII letter needs no reference and
  // stays as UTF-8.
  const std::string value = "a&b<c>d'e\"f\r\ng\th \xC3\xA9";
  auto rs = MemoryRecordset({BareCol("tText", adLongVarWChar, 536870910)}, {{Variant(value)}, {Variant("")}},
                            "test");
  const std::string text = rs->SaveToXmlText();
  EXPECT_NE(text.find("tText='a&amp;b&lt;c&gt;d&apos;e&quot;f&#xd;&#xa;g&#x9;h \xC3\xA9'"), std::string::npos)
      << text;
  EXPECT_NE(text.find("<z:row tText=''/>"), std::string::npos) << "the empty text is written, unlike Null";
  auto back = Load(text);
  EXPECT_EQ(back->GetFields()[0L].Value().Str(), value);
  // The second row holds the empty text. It has to come back as a string of length zero, since
  // Null is expressed by leaving the attribute out.
  back->MoveNext();
  EXPECT_TRUE(back->GetFields()[0L].Value().IsString());
  EXPECT_EQ(back->GetFields()[0L].Value().Str(), "");
}

// XML 1.0 has no way to express U+0007, not even as a character reference, so the save must fail
// instead of writing a file that could not be loaded again. The message has to name both the
// character and the column so that the user can find the value.
TEST(PersistWriter, RefusesTextXmlCannotCarry) {
  auto rs = MemoryRecordset({BareCol("tText", adVarWChar, 50)}, {{Variant(std::string("bell\x07"))}}, "test");
  const auto e = ErrorOf([&] { (void)rs->SaveToXmlText(); });
  EXPECT_EQ(e.number, errnum::DbGeneric);
  EXPECT_EQ(e.reason, ErrorReason::DbGeneric);
  EXPECT_NE(e.description.find("U+0007"), std::string::npos) << e.description;
  EXPECT_NE(e.description.find("tText"), std::string::npos) << e.description;
}

TEST(PersistValues, ReadsEveryTypeAndWritesItsLexicalForm) {
  const std::vector<std::string> cols = {
      ColDef("i1", 1, "dt:type='i1'"),
      ColDef("i2", 2, "dt:type='i2'"),
      ColDef("i4", 3, "dt:type='int'"),
      ColDef("i8", 4, "dt:type='i8'"),
      ColDef("u1", 5, "dt:type='ui1'"),
      ColDef("u4", 6, "dt:type='ui4'"),
      ColDef("r4", 7, "dt:type='r4'"),
      ColDef("r8", 8, "dt:type='float'"),
      ColDef("cur", 9, "dt:type='number' rs:dbtype='currency'"),
      ColDef("dec", 10, "dt:type='number' rs:dbtype='decimal' rs:precision='18' rs:scale='2'"),
      ColDef("b1", 11, "dt:type='boolean'"),
      ColDef("b2", 12, "dt:type='boolean'"),
      ColDef("b3", 13, "dt:type='boolean'"),
      ColDef("b4", 14, "dt:type='boolean'"),
      ColDef("b5", 15, "dt:type='boolean'"),
      ColDef("ts", 16, "dt:type='dateTime'"),
      ColDef("tz", 17, "dt:type='dateTime' rs:dbtype='variantdate'"),
      ColDef("d", 18, "dt:type='date'"),
      ColDef("t", 19, "dt:type='time'"),
      ColDef("g", 20, "dt:type='uuid'"),
      ColDef("hex", 21, "dt:type='bin.hex' dt:maxLength='3'"),
      ColDef("b64", 22, "dt:type='bin.base64'"),
      ColDef("txt", 23, "dt:type='string' rs:dbtype='str'"),
      ColDef("nul", 24, "dt:type='int'")};
  const std::string row =
      "<z:row i1='-128' i2='-32768' i4='2147483647' i8='-9223372036854775808' u1='255' u4='4294967295' "
      "r4='0.1' "
      "r8='3.1415926535897931' cur='895.556' dec='12345678901234' b1='True' b2='false' b3='1' b4='0' b5='-1' "
      "ts='2002-02-02T02:02:02' tz='2002-02-02T02:02:02.1234567+02:00' d='2004-05-01' t='13:04:00' "
      "g='{8ac68d3d-8a09-4403-8860-d0e494bbe894}' hex='00FF7f' b64='AP9/' txt=''/>\n";
  // The input mixes spellings on purpose: five forms of boolean, a lower-case GUID, mixed-case hex
  // and a timestamp with an offset. The same recordset is saved further down to show that one
  // spelling of each comes out.
  auto rs = Load(Doc(cols, row));
  Fields& f = rs->GetFields();
  // The number before the colon is the type of the value, which can be wider than the column
  // suggests: ui4 holds 4294967295, more than a signed 32-bit integer can, so it arrives as type
  // 20. For tz the offset +02:00 does not shift the clock time, and the seven fraction digits are
  // cut to milliseconds. The column nul is absent from the row and so reads as Null.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"i1", "2:-128"},
      {"i2", "2:-32768"},
      {"i4", "3:2147483647"},
      {"i8", "20:-9223372036854775808"},
      {"u1", "2:255"},
      {"u4", "20:4294967295"},
      {"r8", "5:3.14159265358979"},
      {"cur", "6:895.556"},
      {"dec", "20:12345678901234"},
      {"b1", "11:True"},
      {"b2", "11:False"},
      {"b3", "11:True"},
      {"b4", "11:False"},
      {"b5", "11:True"},
      {"ts", "7:2002-02-02 02:02:02"},
      {"tz", "7:2002-02-02 02:02:02.123"},
      {"d", "7:2004-05-01"},
      {"g", "8:{8AC68D3D-8A09-4403-8860-D0E494BBE894}"},
      {"hex", "bytes:00ff7f"},
      {"b64", "bytes:00ff7f"},
      {"txt", "8:"},
      {"nul", "<null>"}};
  for (const auto& [name, expected] : values) {
    const std::string got = ValueText(f[name].Value());
    // Only the first 15 significant digits are compared, so further digits in the text form do not
    // fail the test. The saved form below has to carry 16.
    if (name == "r8") {
      EXPECT_EQ(got.substr(0, expected.size()), expected) << name;
    } else {
      EXPECT_EQ(got, expected) << name;
    }
  }
  EXPECT_FLOAT_EQ(static_cast<float>(f["r4"].Value().ToDouble()), 0.1f);
  // A time without a date is placed on 30 December 1899, day zero of the date type.
  EXPECT_EQ(f["t"].Value().ToDate().days, Date::FromParts(1899, 12, 30, 13, 4, 0).days);
  EXPECT_EQ(f["dec"].Type(), adDecimal);
  EXPECT_EQ(f["dec"].Precision(), 18);
  EXPECT_EQ(f["dec"].NumericScale(), 2);
  EXPECT_EQ(f["txt"].Type(), adVarChar);
  EXPECT_EQ(f["ts"].Type(), adDBTimeStamp);
  EXPECT_EQ(f["tz"].Type(), adDate);

  const std::string saved = rs->SaveToXmlText();
  // The long row tag is wrapped; joining its continuation lines gives the attributes in a line.
  const std::string joined = ReplaceAll(saved, "\r\n\t\t ", " ");
  // Proves that the row tag really was wrapped; otherwise the joining above would have tested
  // nothing.
  EXPECT_NE(joined, saved);
  // These are the canonical forms: booleans become True or False whatever was read, the GUID is
  // upper case, and the base64 column is written as hex like the bin.hex one.
  for (const char* form :
       {"i8='-9223372036854775808'", "r4='0.1'", "r8='3.141592653589793'", "cur='895.556'",
        "b1='True' b2='False' "
        "b3='True' b4='False' b5='True'",
        "ts='2002-02-02T02:02:02'", "tz='2002-02-02T02:02:02.123'", "d='2004-05-01'", "t='13:04:00'",
        "g='{8AC68D3D-8A09-4403-8860-D0E494BBE894}'", "hex='00ff7f' b64='00ff7f' txt=''/>"}) {
    EXPECT_NE(joined.find(form), std::string::npos) << form;
  }
  // Base64 read and hex written must give the same bytes and the same column description on
  // reload.
  EXPECT_EQ(Snapshot(*Load(saved)), Snapshot(*rs));
}

TEST(PersistSchema, ResolvesNamespacesByUriAndAcceptsMinimalAndReferencedDefinitions) {
  // Other prefixes, the ElementType's columns given by reference, out of document order, no dt:type.
  const std::string xml =
      "<xml xmlns:a='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
      "xmlns:b='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'"
      " xmlns:c='urn:schemas-microsoft-com:rowset' xmlns:q='#RowsetSchema'>"
      "<a:Schema id='RowsetSchema'>"
      "<a:AttributeType name='second' c:number='2' b:type='int'/>"
      "<a:ElementType name='row' content='eltOnly'>"
      "<a:attribute type='second'/>"
      "<a:AttributeType name='first' c:number='1'/>"
      "</a:ElementType></a:Schema>"
      "<c:data><q:row first='one' second='2' unknown='ignored'/><q:row second='3'/><other/></c:data></xml>";
  // The column "second" is met first, both as a definition and as a reference, yet rs:number puts
  // it after "first". A column with no type given is read as text. The unknown attribute and the
  // element that is no row are passed over without an error.
  auto rs = Load(xml);
  Fields& f = rs->GetFields();
  ASSERT_EQ(f.Count(), 2);
  EXPECT_EQ(f[0L].Name(), "first");
  EXPECT_EQ(f[0L].Type(), adVarWChar);
  EXPECT_EQ(f[1L].Type(), adInteger);
  EXPECT_EQ(Column(*rs, "first"), (std::vector<std::string>{"one", "<null>"}));
  EXPECT_EQ(Column(*rs, "second"), (std::vector<std::string>{"2", "3"}));
}

// An unrecognised type is not fatal: the value is kept as text, and the single warning names the
// type so that the user can tell why.
TEST(PersistSchema, UnknownTypeIsReadAsTextWithAWarning) {
  auto rs = Load(Doc({ColDef("odd", 1, "dt:type='weird'")}, "<z:row odd='anything'/>\n"));
  EXPECT_EQ(rs->GetFields()[0L].Type(), adVarWChar);
  EXPECT_EQ(rs->GetFields()[0L].Value().ToStr(), "anything");
  ASSERT_EQ(rs->Warnings().size(), 1u);
  EXPECT_NE(rs->Warnings()[0].find("weird"), std::string::npos);
}

TEST(PersistSchema, HiddenColumnsAreKeptButNotShown) {
  const std::string xml = Doc({ColDef("nID", 1, "dt:type='int'"),
                               "<s:AttributeType name='ROWID' rs:number='2' rs:hidden='true'><s:datatype "
                               "dt:type='string'/></s:AttributeType>"},
                              "<z:row nID='1' ROWID='AAAx'/>\n");
  // The hidden column does not appear in the field count, yet both its definition and its value
  // have to be in the saved text, or saving would drop data the user was never shown.
  auto rs = Load(xml);
  EXPECT_EQ(rs->GetFields().Count(), 1);
  const std::string saved = rs->SaveToXmlText();
  EXPECT_NE(saved.find("rs:hidden='true'"), std::string::npos);
  EXPECT_NE(saved.find("ROWID='AAAx'"), std::string::npos);
}

TEST(PersistPending, LoadsAppliesAndWritesBackEveryKindOfChange) {
  const std::vector<std::string> cols = {ColDef("nID", 1, "dt:type='int'"),
                                         ColDef("tName", 2, "dt:type='string'"),
                                         ColDef("tNote", 3, "dt:type='string'")};
  // A changed row lists just the columns that differ from its original. An absent attribute
  // therefore means "unchanged" here, not Null as in a plain row, and a column that was set to
  // Null has to be named in rs:forcenull. In this data nID stays 2, tName goes from 'old' to
  // 'new', and tNote goes from 'n' to Null.
  const std::string data =
      "<z:row nID='1' tName='keep'/>\n"
      "<rs:update><rs:original><z:row nID='2' tName='old' tNote='n'/></rs:original>"
      "<z:row tName='new' rs:forcenull='tNote'/></rs:update>\n"
      "<rs:insert><z:row nID='3' tName='added'/></rs:insert>\n"
      "<rs:delete><z:row nID='4' tName='gone'/></rs:delete>\n";
  auto rs = Load(Doc(cols, data, " rs:updatable='true'"));
  // No lock was asked for, so the mark in the file selects batch updating, the mode in which
  // changes stay pending.
  EXPECT_EQ(rs->LockType(), adLockBatchOptimistic);
  EXPECT_EQ(rs->RecordCount(), 3) << "deleted rows are not in the view";
  EXPECT_EQ(Column(*rs, "tName"), (std::vector<std::string>{"keep", "new", "added"}));
  // The position counts rows in the view, so 2 is the updated row.
  rs->SetAbsolutePosition(2);
  EXPECT_EQ(rs->Status(), adRecModified);
  EXPECT_EQ((*rs)["nID"].Value().ToLong(), 2) << "a column absent from the changed row is unchanged";
  EXPECT_EQ((*rs)["tName"].OriginalValue().ToStr(), "old");
  EXPECT_TRUE((*rs)["tNote"].Value().IsNull());
  EXPECT_EQ((*rs)["tNote"].OriginalValue().ToStr(), "n");
  rs->MoveNext();
  EXPECT_EQ(rs->Status(), adRecNew);

  const std::string saved = rs->SaveToXmlText();
  // The deleted row is looked for here because it is not in the view: only the saved text shows
  // that it was kept.
  for (const char* part : {"<rs:update>", "<rs:original>", "<z:row nID='2' tName='old' tNote='n'/>",
                           "<z:row tName='new' rs:forcenull='tNote'/>", "<rs:insert>", "<rs:delete>",
                           "<z:row nID='4' tName='gone'/>"}) {
    EXPECT_NE(saved.find(part), std::string::npos) << part << "\n" << saved;
  }
  auto back = Load(saved);
  EXPECT_EQ(Snapshot(*back), Snapshot(*rs));
  // Comparing the texts also covers the deleted row, which the snapshots cannot see.
  EXPECT_EQ(back->SaveToXmlText(), saved) << "nothing is lost on a second round";
}

TEST(PersistPending, InMemoryChangesOfAFileAreSavedAsPendingChanges) {
  auto rs = Recordset::Create();
  // The fixture is not marked updatable, so without this lock the assignment below would be
  // refused.
  rs->SetLockType(adLockOptimistic);
  rs->Open(FixturePath());
  (*rs)["StatusCode"] = Variant("Paid");
  // Update is not called for the edit of the first row; moving on has to keep it. The second row
  // is then deleted and a new one added.
  rs->MoveNext();
  rs->Delete();
  rs->AddNew(List{Variant("DebtorKey"), Variant("DebtorAmount")}, List{Variant(11), Variant("1.5")});
  auto back = Load(rs->SaveToXmlText());
  // Nine rows, less the deleted one, plus the new one. The row current after loading is the first,
  // which holds the edit.
  EXPECT_EQ(back->RecordCount(), 9);
  EXPECT_EQ(back->Status(), adRecModified);
  EXPECT_EQ((*back)["StatusCode"].Value().ToStr(), "Paid");
  EXPECT_EQ((*back)["StatusCode"].OriginalValue().ToStr(), "Unpaid");
  back->MoveLast();
  EXPECT_EQ(back->Status(), adRecNew);
  // The text "1.5" was converted to currency on assignment: 1.5 times 10000.
  EXPECT_EQ((*back)["DebtorAmount"].Value().ToCurrency().scaled, 15000);
  EXPECT_EQ(Snapshot(*back), Snapshot(*rs));
}

TEST(PersistFiles, SaveReplacesTheFileAndAFilterLimitsTheRows) {
  // The process id keeps test processes that share the temporary folder from overwriting each
  // other's file.
  const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_tw_persist_save.xml";
  test::WriteFile(path, "old content");
  auto rs = Recordset::Create();
  rs->Open(FixturePath());
  // Four of the nine rows match, so the count after reopening shows that the filter limits what is
  // written.
  rs->SetFilter(Variant("StatusCode = 'Unpaid'"));
  rs->Save(path);
  auto back = Recordset::Create();
  back->Open(path);
  EXPECT_EQ(back->RecordCount(), 4);
  EXPECT_EQ(back->Source(), path);
  std::remove(path.c_str());
  auto missing = Recordset::Create();
  // The file was removed just above, so the same path now serves as the missing one. A failed open
  // has to leave the recordset closed.
  EXPECT_EQ(ErrorOf([&] { missing->Open(path); }).number, errnum::AdoFileNotFound);
  EXPECT_EQ(missing->State(), adStateClosed);
}

TEST(PersistFiles, ASaveThatCannotWriteSaysWhyInTheSystemsWords) {
  // Putting a plain file where the path needs a folder makes the write fail whatever rights the
  // test runs with.
  const std::string notAFolder = ::testing::TempDir() + std::to_string(getpid()) + "_tw_persist_not_a_folder";
  test::WriteFile(notAFolder, "a file where a folder should be");
  auto rs = Recordset::Create();
  rs->Open(FixturePath());
  const auto e = ErrorOf([&] { rs->Save(notAFolder + "/table.xml"); });
  EXPECT_EQ(e.number, errnum::PathFileAccess);
  // The reason is taken from the C++ library's own text for ENOTDIR, so the test does not depend
  // on how a platform words it.
  EXPECT_EQ(e.description, "Cannot write the file '" + notAFolder +
                               "/table.xml': " + std::generic_category().message(ENOTDIR) + ".");
  std::remove(notAFolder.c_str());
}

TEST(PersistFiles, ExplicitLockTypeDecidesUpdatability) {
  auto readOnly = Recordset::Create();
  readOnly->Open(FixturePath());
  // The assignment itself is refused; the error does not wait for an update or a save.
  EXPECT_EQ(ErrorOf([&] { (*readOnly)["StatusCode"] = Variant("x"); }).number, errnum::AdoNotUpdatable);
  auto optimistic = Recordset::Create();
  optimistic->SetCursorLocation(adUseClient);
  optimistic->Open(FixturePath(), nullptr, adOpenDynamic, adLockOptimistic);
  (*optimistic)["StatusCode"] = Variant("x");
  optimistic->Update();
  // The lock type given to Open wins over the unmarked file, and the saved text records it, so a
  // later load finds the file updatable.
  EXPECT_NE(optimistic->SaveToXmlText().find("rs:updatable='true'"), std::string::npos);
}

// UTF-16 of a UTF-8 text (BMP only: the test texts need no more).
std::string Utf16(const std::string& utf8, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size();) {
    // The lead byte gives the length and the top bits, and each following byte adds six more. For
    // the bytes C3 A9, 3 shifted left by six plus 0x29 gives U+00E9, written as E9 00 in
    // little-endian order.
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = b;
    std::size_t len = 1;
    if (b >= 0xE0) {
      cp = b & 0x0F, len = 3;
    } else if (b >= 0xC0) {
      cp = b & 0x1F, len = 2;
    }
    for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += len;
    const char hi = static_cast<char>(cp >> 8), lo = static_cast<char>(cp & 0xFF);
    // The two bytes are passed as a list of characters, so the zero high byte of ASCII text is
    // kept; a C string would end at it.
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

TEST(PersistEncoding, AcceptsUtf8BomAndUtf16WithBom) {
  // The letter c is written as \x63 because a hex escape takes in as many hex digits as follow it,
  // and a plain c would be read as part of \xA9.
  const std::string xml = Doc({ColDef("tName", 1, "dt:type='string'")}, "<z:row tName='\xC3\xA9\x63ole'/>\n");
  const std::string expected = Snapshot(*Load(xml));
  EXPECT_EQ(Snapshot(*Load("\xEF\xBB\xBF" + xml)), expected);
  EXPECT_EQ(Snapshot(*Load(Utf16(xml, false))), expected);
  EXPECT_EQ(Snapshot(*Load(Utf16(xml, true))), expected);
  // Guards against the forms agreeing only because each of them damaged the accented letter in the
  // same way.
  EXPECT_NE(expected.find("\xC3\xA9\x63ole"), std::string::npos);
}

// The text in what has to occur somewhere in the error message, so each case is tied to its own
// fault and not merely to a failed load.
struct BadFile {
  const char* label;
  std::string text;
  std::size_t line;  // 0: not checked
  const char* what;
};

std::string Rows(const std::string& rows) {
  return Doc(kColumns, rows);
}

std::vector<BadFile> BadFiles() {
  const std::size_t r = kFirstRowLine;
  std::string deep;
  // A hundred levels, well past the limit of 64, and closed properly so that depth is the only
  // fault.
  for (int i = 0; i < 100; ++i) deep += "<n>";
  for (int i = 0; i < 100; ++i) deep += "</n>";
  const std::string good = Rows("<z:row nID='1'/>\n<z:row nID='2'/>\n");
  std::string surrogate = Utf16(good, false);
  // Inserts the code unit D800, a high surrogate with no low one after it. The text has an even
  // number of bytes, so an offset of 10 from the end falls between two units, inside the closing
  // tag. The length is given explicitly because the first byte is zero.
  surrogate.insert(surrogate.size() - 10, "\x00\xD8", 2);
  return {
      {"int", Rows("<z:row nID='1'/>\n<z:row nID='abc'/>\n"), r + 1, "value 'abc' of column 'nID' is not"},
      {"ui1 range", Rows("<z:row nSmall='300'/>\n"), r, "column 'nSmall'"},
      {"date", Rows("<z:row dWhen='2004-13-01T00:00:00'/>\n"), r, "column 'dWhen'"},
      {"boolean", Rows("<z:row bFlag='maybe'/>\n"), r, "column 'bFlag'"},
      {"hex", Rows("<z:row bData='xyz'/>\n"), r, "column 'bData'"},
      {"duplicate column", Rows("\n<z:row nID='1' tName='a' nID='2'/>\n"), r + 1, "appears twice"},
      {"duplicate other", Rows("<z:row other='1' other='2'/>\n"), r, "appears twice"},
      {"duplicate in schema", Doc({"<s:AttributeType name='a' name='b' rs:number='1'/>"}, ""), 4,
       "appears twice"},
      {"entity", Rows("<z:row tName='&foo;'/>\n"), r, "entity reference '&foo;'"},
      {"char ref", Rows("<z:row tName='&#1;'/>\n"), r, "U+0001"},
      {"bare ampersand", Rows("<z:row tName='a & b'/>\n"), r, "'&'"},
      {"control", Rows("<z:row tName='a\x01'/>\n"), r, "control character U+0001"},
      {"utf8", Rows("<z:row tName='\xC3\x28'/>\n"), r, "not valid UTF-8"},
      {"overlong utf8", Rows("<z:row tName='\xC0\xAF'/>\n"), r, "not valid UTF-8"},
      {"doctype", "<!DOCTYPE xml [<!ENTITY a 'b'>]>\n" + good, 1, "DOCTYPE"},
      {"entity declaration", Rows("<!ENTITY a 'b'>\n"), r, "markup declarations"},
      {"nesting", Rows(deep + "\n"), r, "nested deeper than 64"},
      {"truncated", good.substr(0, good.size() - 25), 0, "not well-formed"},
      {"empty", "", 0, "not well-formed"},
      {"not a recordset", "<root>\n<a/>\n</root>\n", 1, "no schema section"},
      {"undeclared prefix", Rows("<q:row nID='1'/>\n"), r, "prefix 'q'"},
      {"hierarchical", Doc({"<s:ElementType name='child' content='eltOnly'/>"}, ""), 4, "hierarchical"},
      {"original alone", Rows("<rs:update>\n<rs:original><z:row nID='1'/></rs:original>\n</rs:update>\n"),
       r + 1, "not followed by the changed row"},
      {"change alone", Rows("<rs:update><z:row nID='1'/></rs:update>\n"), r, "no rs:original"},
      {"two originals", Rows("<rs:update><rs:original><z:row/><z:row/></rs:original><z:row/></rs:update>\n"),
       r, "exactly one row"},
      {"same number", Doc({ColDef("a", 1, "dt:type='int'"), ColDef("b", 1, "dt:type='int'")}, ""), 5,
       "rs:number 1"},
      {"long name", Rows("<z:row " + std::string(2000, 'n') + "='1'/>\n"), r, "longer than accepted"},
      {"bad flag", Doc({"<s:AttributeType name='a' rs:nullable='perhaps'/>"}, ""), 4, "true or false"},
      {"unpaired surrogate", surrogate, 0, "unpaired surrogate"},
  };
}

TEST(PersistHardening, RefusesEachBadFileNamingTheSourceLineAndFault) {
  for (const BadFile& bad : BadFiles()) {
    SCOPED_TRACE(bad.label);
    auto rs = Recordset::Create();
    const auto e = ErrorOf([&] { rs->OpenFromXmlText(bad.text, "bad.xml"); });
    EXPECT_EQ(e.number, errnum::XmlLoadFailed);
    EXPECT_EQ(e.reason, ErrorReason::XmlLoadFailed);
    EXPECT_NE(e.description.find("'bad.xml'"), std::string::npos) << e.description;
    EXPECT_NE(e.description.find(bad.what), std::string::npos) << e.description;
    if (bad.line != 0) {
      EXPECT_NE(e.description.find("line " + std::to_string(bad.line) + ":"), std::string::npos)
          << e.description;
    } else {
      EXPECT_NE(e.description.find("line "), std::string::npos) << e.description;
    }
    // A refused text must not leave a half-loaded recordset open.
    EXPECT_EQ(rs->State(), adStateClosed);
  }
}

TEST(PersistHardening, DamagedCopiesOfTheFixtureLoadOrFailCleanly) {
  // Byte changes and cuts at random places (fixed seed): every result is a load or the load error,
  // never another exception, a crash or a sanitizer report.
  const std::string original = test::ReadFile(FixturePath());
  std::uint32_t seed = 12345;
  // Unsigned arithmetic wraps, so the sequence is the same on each run and a failing round can be
  // repeated.
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  // Markup characters, quotes, white space, a zero byte and bytes that are not valid UTF-8 on
  // their own. The length is taken with sizeof, less the terminator, because a search for the end
  // would stop at the zero byte in the middle.
  static const char kBytes[] = "<>&'\"=/:\x00\xC3\xFF\x01 \n#;xz";
  int loaded = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text = original;
    // One to four edits, applied one after another to the same text, so later ones can hit what
    // earlier ones left.
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = next() % text.size();
      switch (next() % 3) {
        case 0:
          text[at] = kBytes[next() % (sizeof kBytes - 1)];
          break;
        case 1:
          // An erase that reaches past the end just removes what is left.
          text.erase(at, 1 + next() % 8);
          break;
        default:
          text.resize(at);
          break;
      }
      // An edit can remove everything, and the next one takes a remainder by the text's size,
      // which must not be zero.
      if (text.empty()) text = "<";
    }
    // Saving is inside the try as well: a load that accepted something the writer has to refuse
    // would end in the handler with another error number and fail the checks there. Exceptions of
    // other types are not caught and fail the test.
    try {
      auto rs = Recordset::Create();
      rs->OpenFromXmlText(text, "damaged.xml");
      (void)rs->SaveToXmlText();
      ++loaded;
    } catch (const TwError& e) {
      EXPECT_EQ(e.Info().number, errnum::XmlLoadFailed) << e.Info().description;
      EXPECT_EQ(e.Info().reason, ErrorReason::XmlLoadFailed) << e.Info().description;
      ++refused;
    }
  }
  // Both counts are checked so that the test cannot pass by refusing or accepting everything.
  EXPECT_GT(refused, 100);
  EXPECT_GT(loaded, 0) << "some changes (inside values) leave a loadable file";
}

TEST(PersistHardening, AValueOnALaterLineOfAWrappedTagIsLocated) {
  const std::string xml = Rows("<z:row nID='1'\n\ttName='fine'\n\tbFlag='no'/>\n");
  const auto e = ErrorOf([&] { Load(xml); });
  EXPECT_NE(e.description.find("line " + std::to_string(kFirstRowLine + 2) + ":"), std::string::npos)
      << e.description;
}

}  // namespace
}  // namespace tw::ado
