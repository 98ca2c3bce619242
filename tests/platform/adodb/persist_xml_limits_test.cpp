// The persisted XML reader against hostile input: markup inside attribute values cannot hide
// character references from the checks, the work and memory of a load stay within the documented
// budget (refusals name the file and line), and numbers keep their exact value and type through a
// load and a save. A property test: load, save and load again gives the same values and types.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "common/fake_backends.h"
#include "core/text.h"
#include "platform/adodb/persist_xml.h"
#include "platform/adodb/test_util.h"

namespace tw::ado {
namespace {

using test::ErrorOf;
using test::MemoryRecordset;

const char* const kHead =
    "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
    "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
    " xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>\n"
    "<s:Schema id='RowsetSchema'>\n<s:ElementType name='row' content='eltOnly'>\n";

// A document: column definitions (from line 5 on, one a line), then the data lines (the first on
// line 9 + the number of columns).
std::string Doc(const std::string& columns, const std::string& rows) {
  return std::string(kHead) + columns +
         "<s:extends type='rs:rowbase'/>\n</s:ElementType>\n</s:Schema>\n<rs:data>\n" + rows +
         "</rs:data>\n</xml>\n";
}
const std::string kTextColumn =
    "<s:AttributeType name='t' rs:number='1'><s:datatype dt:type='string' "
    "dt:maxLength='50'/></s:AttributeType>\n";
constexpr int kRowLine = 10;  // with kTextColumn

RecordsetPtr Load(const std::string& xml) {
  auto rs = Recordset::Create();
  rs->OpenFromXmlText(xml, "hostile.xml");
  return rs;
}

void ExpectRefused(const std::string& xml, int line, const std::string& what) {
  const auto e = ErrorOf([&] { Load(xml); });
  EXPECT_EQ(e.number, errnum::XmlLoadFailed) << e.description;
  EXPECT_EQ(e.reason, ErrorReason::XmlLoadFailed) << e.description;
  EXPECT_NE(e.description.find("'hostile.xml', line " + std::to_string(line) + ":"), std::string::npos)
      << e.description;
  EXPECT_NE(e.description.find(what), std::string::npos) << e.description;
}

TEST(PersistLimits, MarkupInAnAttributeValueHidesNoCharacterReference) {
  for (const std::string opener : {"<!--", "<![CDATA[", "<?"}) {
    SCOPED_TRACE(opener);
    for (const std::string ref : {"&#1;", "&#xFFFE;", "&#xD800;", "&#0;"}) {
      ExpectRefused(Doc(kTextColumn, "<z:row t='x" + opener + "'/>\n<z:row t='a" + ref + "b'/>\n"),
                    kRowLine + 1, "character reference to U+");
    }
  }
  // The same references anywhere else are refused by their own check.
  ExpectRefused(Doc(kTextColumn, "<z:row t='a&#0;b'/>\n"), kRowLine, "U+0000");
  ExpectRefused(Doc(kTextColumn, "<!-- note --><z:row t='a&#xFFFE;b'/>\n"), kRowLine, "U+FFFE");
  ExpectRefused(Doc(kTextColumn, "<z:row t='ok'>&#xD800;</z:row>\n"), kRowLine, "U+D800");
  // Markup that is what it looks like is still read as such.
  const auto rs =
      Load(Doc(kTextColumn, "<!-- R&D's <comment> -->\n<?pi x='<' & ?>\n<z:row t='a&lt;b &gt; c'/>\n"));
  EXPECT_EQ(rs->GetFields().Item(0).Value().ToStr(), "a<b > c");
}

TEST(PersistLimits, ManyColumnsTimesManyEmptyRowsIsRefusedBeforeTheRowsAreBuilt) {
  std::string columns;
  for (int c = 1; c <= 4000; ++c) {
    columns += "<s:AttributeType name='c" + std::to_string(c) + "' rs:number='" + std::to_string(c) + "'/>\n";
  }
  std::string rows;
  for (int r = 0; r < 30000; ++r) rows += "<z:row/>\n";
  const std::string xml = Doc(columns, rows);
  ASSERT_LT(xml.size(), 500000u);
  // The row whose values go beyond 1 Mi + 8 per byte of the file.
  const std::uint64_t budget = xmlpersist::kValueBudgetBase + xmlpersist::kValueBudgetPerByte * xml.size();
  const int refusedRow = static_cast<int>(budget / 4000) + 1;
  ASSERT_LT(refusedRow, 30000);
  ExpectRefused(xml, 9 + 4000 + refusedRow - 1, "more values than a file of this size may hold");
  // The budget grows with the file: the same columns with fewer rows load.
  const auto rs = Load(Doc(columns, rows.substr(0, 9 * 300)));
  EXPECT_EQ(rs->RecordCount(), 300);
}

TEST(PersistLimits, ManyAttributesThatAreNoColumnsOnOneElementAreIgnored) {
  // 200,000 attributes that are no columns on a row, and 50,000 prefixed ones on a column
  // definition: each is looked at once (the row's are ignored, the definition's too).
  std::string row = "<z:row t='x'";
  for (int i = 0; i < 200000; ++i) row += " a" + std::to_string(i) + "=''";
  row += "/>\n<z:row t='y'/>\n";
  std::string column = "<s:AttributeType name='t' rs:number='1' xmlns:p='urn:other'";
  for (int i = 0; i < 50000; ++i) column += " p:a" + std::to_string(i) + "=''";
  column += "><s:datatype dt:type='string'/></s:AttributeType>\n";
  const auto rs = Load(Doc(column, row));
  EXPECT_EQ(rs->RecordCount(), 2);
  EXPECT_EQ(rs->GetFields().Item(0).Value().ToStr(), "x");
}

TEST(PersistLimits, AnAttributeValueBeyondTheLimitIsRefused) {
  const std::string big(xmlpersist::kMaxValueBytes + 1, 'v');
  // On a row, as a value of a column and as an attribute that is no column, and on the schema.
  ExpectRefused(Doc(kTextColumn, "<z:row t='ok'/>\n<z:row t='" + big + "'/>\n"), kRowLine + 1, "longer than");
  ExpectRefused(Doc(kTextColumn, "<z:row other='" + big + "'/>\n"), kRowLine, "longer than");
  ExpectRefused(Doc("<s:AttributeType name='t' rs:basetable='" + big + "'/>\n", ""), 5, "longer than");
}

TEST(PersistLimits, OneAttributeUnderTwoPrefixesOfOneNamespaceIsRefused) {
  ExpectRefused(Doc(kTextColumn, "<z:row xmlns:a='urn:x' xmlns:b='urn:x' a:f='1' b:f='2' t='v'/>\n"),
                kRowLine, "twice");
  ExpectRefused(Doc("<s:AttributeType name='t' xmlns:d2='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
                    "dt:type='int' d2:type='string'/>\n",
                    ""),
                5, "twice");
  // Different namespaces, or the same local name without a prefix, are different attributes.
  EXPECT_EQ(Load(Doc(kTextColumn, "<z:row xmlns:a='urn:x' xmlns:b='urn:y' a:f='1' b:f='2' f='3' t='v'/>\n"))
                ->RecordCount(),
            1);
}

TEST(PersistLimits, ManyRowsAreReadAndWrittenAsFewAre) {
  // Enough rows for the reader and the writer to share the work between threads.
  std::vector<std::vector<Variant>> rows;
  for (int i = 0; i < 60000; ++i) {
    rows.push_back({Variant(i), Variant("row " + std::to_string(i) + (i % 7 ? "" : " & <more>")),
                    i % 3 ? Variant(i / 4.0) : Variant::Null()});
  }
  const auto rs = MemoryRecordset(
      {test::BareCol("n", adInteger, 4), test::BareCol("t", adVarWChar, 50), test::BareCol("d", adDouble, 8)},
      rows, "test", adLockBatchOptimistic);
  const std::string snapshot = rs->SaveSnapshotToXmlText();
  EXPECT_EQ(snapshot, rs->SaveToXmlText()) << "the same text as written row by row";
  std::string streamed;
  rs->SaveSnapshotToXml([&](std::string_view piece) { streamed += piece; });
  EXPECT_EQ(streamed, snapshot);

  const auto back = Load(snapshot);
  ASSERT_EQ(back->RecordCount(), 60000);
  back->SetAbsolutePosition(45679);
  EXPECT_EQ(back->GetFields().Item("n").Value().ToLong(), 45678);
  EXPECT_EQ(back->GetFields().Item("t").Value().ToStr(), "row 45678");
  EXPECT_TRUE(back->GetFields().Item("d").Value().IsNull());

  // Two bad values: the first one is reported, wherever the threads are.
  std::string bad = snapshot;
  for (const char* row : {"n='55000'", "n='40000'"}) bad.replace(bad.find(row), std::strlen(row), "n='x'");
  const std::size_t at = bad.find("n='x'");
  const auto line = static_cast<int>(std::count(bad.begin(), bad.begin() + static_cast<long>(at), '\n')) + 1;
  ExpectRefused(bad, line, "value 'x' of column 'n'");
}

std::string TypeAndValue(const Variant& v) {
  if (v.IsNull()) return "null";
  if (v.IsBytes()) return "bytes:" + std::to_string(v.AsBytes().size());
  return std::to_string(static_cast<int>(v.Type())) + ":" + v.ToStr();
}

TEST(PersistLimits, NumbersKeepTheirExactValueAndType) {
  const std::string columns =
      "<s:AttributeType name='n' rs:number='1'><s:datatype dt:type='number' rs:dbtype='numeric' "
      "rs:precision='38' "
      "rs:scale='4'/></s:AttributeType>\n"
      "<s:AttributeType name='v' rs:number='2'><s:datatype dt:type='number' "
      "rs:dbtype='varnumeric'/></s:AttributeType>\n";
  const std::vector<std::string> texts = {
      "12345678901234567.25",       "5.0",   "5",        "-0.1",
      "99999999999999999999999999", "1E+20", "0.000001", "-12345678901234567890.123456789"};
  std::string rows;
  for (const auto& t : texts) rows += "<z:row n='" + t + "' v='" + t + "'/>\n";
  const auto first = Load(Doc(columns, rows));
  const std::string saved = first->SaveToXmlText();
  const auto second = Load(saved);
  ASSERT_EQ(second->RecordCount(), static_cast<Long>(texts.size()));
  first->MoveFirst();
  for (std::size_t i = 0; i < texts.size(); ++i, first->MoveNext(), second->MoveNext()) {
    for (const char* f : {"n", "v"}) {
      const Variant a = first->GetFields().Item(f).Value(), b = second->GetFields().Item(f).Value();
      EXPECT_EQ(TypeAndValue(b), TypeAndValue(a)) << texts[i];
    }
  }
  EXPECT_NE(saved.find("n='12345678901234567.25'"), std::string::npos) << saved;
  // A double with a whole value stays a double; a whole number stays a whole number.
  first->MoveFirst();
  first->MoveNext();
  EXPECT_EQ(first->GetFields().Item("n").Value().Type(), VarType::Double);
  first->MoveNext();
  EXPECT_EQ(first->GetFields().Item("n").Value().Type(), VarType::LongLong);
  // Such a value is a number for everything that reads it.
  first->MoveFirst();
  EXPECT_TRUE(IsNumeric(first->GetFields().Item("n").Value()));
}

// Random recordsets of every column kind: saved and loaded, then saved and loaded again, the
// values and their types are those the recordset held.
TEST(PersistLimits, RoundTripProperty) {
  std::mt19937 rng(20240611);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<ColumnInfo> kinds = {
      test::BareCol("i", adInteger, 4),        test::BareCol("s", adSmallInt, 2),
      test::BareCol("b", adBoolean, 2),        test::BareCol("d", adDouble, 8),
      test::BareCol("f", adSingle, 4),         test::BareCol("c", adCurrency, 8),
      test::BareCol("t", adVarWChar, 50),      test::BareCol("m", adLongVarWChar, 0),
      test::BareCol("a", adVarChar, 30),       test::BareCol("w", adDBTimeStamp, 16),
      test::BareCol("g", adGUID, 16),          test::BareCol("x", adVarBinary, 20),
      test::BareCol("n", adNumeric, 19),       test::BareCol("l", adBigInt, 8),
      test::BareCol("u", adUnsignedTinyInt, 1)};
  const auto text = [&] {
    static const char* const kPieces[] = {"a",   "Z",  " ",  "&",     "<",   ">",        "'",
                                          "\"",  "\r", "\n", "\t",    "~0D", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                          "]]>", "--", "?>", "&amp;", "0",   "."};
    std::string s;
    for (int k = pick(12); k > 0; --k) s += kPieces[pick(20)];
    return s;
  };
  const auto value = [&](const ColumnInfo& c) -> Variant {
    if (pick(6) == 0) return Variant::Null();
    switch (c.type) {
      case adInteger:
        return Variant(static_cast<int>(rng()));
      case adVarWChar:
      case adLongVarWChar:
      case adVarChar:
        return Variant(text());
      case adSmallInt:
        return Variant(static_cast<Integer>(pick(65536) - 32768));
      case adBoolean:
        return Variant(pick(2) == 0);
      case adDouble: {
        const double d = std::ldexp(static_cast<double>(rng()) - 2147483648.0, pick(80) - 40);
        return Variant(pick(4) == 0 ? std::round(d) : d);
      }
      case adSingle:
        return Variant(static_cast<double>(static_cast<float>(rng()) / 1024.0f));
      case adCurrency:
        return Variant(Currency{static_cast<std::int64_t>(rng()) * (pick(2) ? 1 : -1)});
      case adDBTimeStamp:
        return Variant(
            Date::FromParts(1900 + pick(200), 1 + pick(12), 1 + pick(28), pick(24), pick(60), pick(60)));
      case adGUID:
        return Variant("{12345678-1234-1234-1234-" + fmt::format("{:012X}", rng()) + "}");
      case adVarBinary: {
        Bytes b(static_cast<std::size_t>(pick(20)));
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        return Variant(b);
      }
      case adNumeric:
        // Whole numbers, doubles (whole ones too), and numbers no double holds (kept as text).
        if (pick(3) == 0) return Variant(static_cast<std::int64_t>(rng()) * 1000003);
        if (pick(2) == 0) return Variant(static_cast<double>(pick(1000)) / 8.0);
        return Variant((pick(2) ? "-" : "") + std::to_string(1000000000 + rng() % 1000000000) +
                       std::to_string(1000000000 + rng() % 1000000000) + "." +
                       std::to_string(1 + 2 * pick(5000)));
      case adBigInt:
        return Variant(static_cast<std::int64_t>(rng()) << 20);
      case adUnsignedTinyInt:
        return Variant(static_cast<Integer>(pick(256)));
      default:
        return Variant(text());
    }
  };
  for (int round = 0; round < 60; ++round) {
    std::vector<ColumnInfo> columns;
    for (const auto& k : kinds) {
      if (pick(3) != 0) columns.push_back(k);
    }
    if (columns.empty()) columns.push_back(kinds[0]);
    std::vector<std::vector<Variant>> rows(static_cast<std::size_t>(pick(8)));
    for (auto& r : rows) {
      for (const auto& c : columns) r.push_back(value(c));
    }
    const auto original = MemoryRecordset(columns, rows, "test", adLockBatchOptimistic);
    const auto once = Load(original->SaveToXmlText());
    const auto twice = Load(once->SaveToXmlText());
    ASSERT_EQ(once->RecordCount(), static_cast<Long>(rows.size()));
    ASSERT_EQ(twice->RecordCount(), once->RecordCount());
    if (rows.empty()) continue;
    for (auto* rs : {original.get(), once.get(), twice.get()}) rs->MoveFirst();
    for (; !once->Eof(); original->MoveNext(), once->MoveNext(), twice->MoveNext()) {
      for (Long f = 0; f < once->GetFields().Count(); ++f) {
        const Variant held = original->GetFields().Item(f).Value();
        for (auto* rs : {once.get(), twice.get()}) {
          const Variant back = rs->GetFields().Item(f).Value();
          ASSERT_EQ(TypeAndValue(back), TypeAndValue(held))
              << "round " << round << ", column " << once->GetFields().Item(f).Name();
          if (held.IsBytes()) {
            ASSERT_EQ(back.AsBytes(), held.AsBytes());
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tw::ado
