// Generated rows for the data-access benchmarks: 20 columns of the kinds definition tables hold.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "platform/adodb/backend.h"
#include "platform/adodb/recordset.h"

namespace tw::test {

// Builds a deterministic result set in memory, with no database behind it, and can turn it into
// persisted XML text. Each row is computed from its index alone, so two calls with the same count
// give equal data. The XML form passes the same rows through a recordset. Column positions and
// value patterns matter to callers: filter_bench.cpp reads rows by index and tests for particular
// values.
inline ado::ColumnInfo BenchColumn(std::string name, ado::DataTypeEnum type, Long size,
                                   Long attributes = ado::adFldMayBeNull) {
  ado::ColumnInfo c;
  c.name = std::move(name);
  c.type = type;
  c.definedSize = size;
  c.attributes = attributes;
  c.baseTable = "tblBench";
  // Taken from c.name because the parameter was moved from above.
  c.baseColumn = c.name;
  return c;
}

// Columns and row values are parallel lists matched by position, so a change to one needs the same
// change in the other. Zero gives columns without rows; a negative count becomes a huge size,
// which makes reserve throw.
inline ado::ResultSet MakeRows(int n) {
  ado::ResultSet r;
  r.columns = {BenchColumn("nID", ado::adInteger, 4, ado::adFldFixed),
               BenchColumn("tName", ado::adVarWChar, 50),
               BenchColumn("tDescription", ado::adVarWChar, 255),
               BenchColumn("nParentID", ado::adInteger, 4, ado::adFldFixed),
               BenchColumn("fAmount", ado::adCurrency, 8, ado::adFldFixed),
               BenchColumn("dCreated", ado::adDBTimeStamp, 16, ado::adFldFixed),
               BenchColumn("bActive", ado::adBoolean, 2, ado::adFldFixed),
               BenchColumn("rRatio", ado::adDouble, 8, ado::adFldFixed),
               BenchColumn("gKey", ado::adGUID, 16, ado::adFldFixed),
               BenchColumn("tCode", ado::adVarChar, 20),
               BenchColumn("nOrder", ado::adSmallInt, 2, ado::adFldFixed),
               BenchColumn("dChanged", ado::adDBTimeStamp, 16, ado::adFldFixed),
               BenchColumn("tNote", ado::adLongVarWChar, 1073741823, ado::adFldLong),
               BenchColumn("nType", ado::adUnsignedTinyInt, 1),
               BenchColumn("nBig", ado::adBigInt, 8),
               BenchColumn("tTableName", ado::adVarWChar, 128),
               BenchColumn("tLabel", ado::adVarWChar, 100),
               BenchColumn("nFlags", ado::adInteger, 4),
               BenchColumn("fRate", ado::adNumeric, 19),
               BenchColumn("tExtra", ado::adVarWChar, 50)};
  r.rows.reserve(static_cast<std::size_t>(n));
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < n; ++i) {
    std::string guid = "{00000000-0000-4000-8000-000000000000}";
    // Writes i as eight hex digits, lowest first, into positions 8 down to 1, after the brace: 300
    // is 0x12C and gives {0000012C-0000-4000-8000-000000000000}.
    for (int k = 0, v = i; k < 8; ++k, v >>= 4) guid[static_cast<std::size_t>(8 - k)] = kHex[v & 0xF];
    // The moduli keep values in range: 1 + i % 28 is a valid day in every month, and i % 30000
    // fits 16 bits. The cast for nBig is needed because row 99999 gives 99,999,299,997, beyond 32
    // bits.
    r.rows.push_back({Variant(i + 1),
                      Variant(fmt::format("Name {}", i)),
                      Variant(i % 7 == 0 ? fmt::format("A & B <quoted> 'text' {}", i)
                                         : fmt::format("Plain description of row {}", i)),
                      Variant(i / 10),
                      Variant(Currency{static_cast<std::int64_t>(i) * 1234}),
                      Variant(Date::FromParts(2004, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60)),
                      Variant(i % 2 == 0),
                      Variant(i / 7.0),
                      Variant(guid),
                      Variant(fmt::format("C{}", i % 1000)),
                      Variant(static_cast<Integer>(i % 30000)),
                      i % 3 == 0 ? Variant::Null() : Variant(Date::FromParts(2010, 6, 1 + i % 28)),
                      i % 5 == 0 ? Variant("line one\r\nline two") : Variant::Null(),
                      Variant(static_cast<Integer>(i % 200)),
                      Variant(static_cast<std::int64_t>(i) * 1000003),
                      Variant("tblField"),
                      Variant(fmt::format("Label {}", i % 500)),
                      Variant(i & 0xFF),
                      Variant(static_cast<std::int64_t>(i % 9999)),
                      i % 4 == 0 ? Variant("") : Variant::Null()});
  }
  return r;
}

// The rows as a persisted XML file's text.
inline std::string MakeXml(int n) {
  ado::RecordsetPtr rs = ado::Recordset::Create();
  rs->OpenFromResult(MakeRows(n), nullptr, ado::adLockBatchOptimistic, "bench");
  return rs->SaveToXmlText();
}

}  // namespace tw::test
