/*
 * Builds column descriptions and opens recordsets from rows held in memory, then reads a field
 * back as text for comparison. Col adds a base column to what BareCol fills in.
 */
#include "common/memory_recordset.h"

#include "common/query_text.h"

namespace tw::test {

ado::ColumnInfo Col(std::string name, ado::DataTypeEnum type, Long definedSize, Long attributes) {
  // The name is copied here because the next line moves it away.
  ado::ColumnInfo c = BareCol(name, type, definedSize, attributes);
  c.baseColumn = std::move(name);
  return c;
}

ado::ColumnInfo BareCol(std::string name, ado::DataTypeEnum type, Long definedSize, Long attributes) {
  ado::ColumnInfo c;
  c.name = std::move(name);
  c.type = type;
  c.definedSize = definedSize;
  c.attributes = attributes;
  return c;
}

ado::RecordsetPtr MemoryRecordset(std::vector<ado::ColumnInfo> columns,
                                  std::vector<std::vector<Variant>> rows, std::string source,
                                  ado::LockTypeEnum lock) {
  ado::ResultSet result;
  result.columns = std::move(columns);
  result.rows = std::move(rows);
  auto rs = ado::Recordset::Create();
  rs->OpenFromResult(std::move(result), nullptr, lock, std::move(source));
  return rs;
}

std::vector<std::string> Column(ado::Recordset& rs, std::string_view field) {
  std::vector<std::string> out;
  // An empty recordset returns before any move, so its position is left untouched.
  if (rs.RecordCount() == 0) return out;
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) out.push_back(ValueText(rs[field].Value()));
  return out;
}

}  // namespace tw::test
