/*
 * Runs SQL on a connection and turns the values that come back into text. ValueText fixes the form
 * of one value; Column, RecordsetRows and ResultRows build on it, and ContentSnapshot builds on
 * Column and QueryRows. Scalar, Column and QueryRows close the recordset they opened if it is
 * still open.
 */
#include "common/query_text.h"

namespace tw::test {

void Exec(const ado::ConnectionPtr& connection, const std::string& sql) {
  connection->Execute(sql, nullptr, ado::adCmdText | ado::adExecuteNoRecords);
}

Variant Scalar(const ado::ConnectionPtr& connection, const std::string& sql) {
  auto rs = connection->Execute(sql);
  Variant v;
  // A statement without rows can leave the recordset closed, so the state is tested before Eof.
  if (rs->State() == ado::adStateOpen && !rs->Eof()) v = rs->GetFields().Item(0).Value();
  if (rs->State() == ado::adStateOpen) rs->Close();
  return v;
}

std::string ValueText(const Variant& v) {
  return v.IsNull() ? std::string("<null>") : ToText(v);
}

std::vector<std::string> Column(const ado::ConnectionPtr& connection, const std::string& sql) {
  auto rs = connection->Execute(sql);
  std::vector<std::string> out;
  while (rs->State() == ado::adStateOpen && !rs->Eof()) {
    out.push_back(ValueText(rs->GetFields().Item(0).Value()));
    rs->MoveNext();
  }
  if (rs->State() == ado::adStateOpen) rs->Close();
  return out;
}

Rows RecordsetRows(ado::Recordset& rs) {
  Rows out;
  // Starts at the row the caller stands on: there is no move to the first row, so rows already
  // passed are left out.
  while (rs.State() == ado::adStateOpen && !rs.Eof()) {
    std::string line;
    auto& fields = rs.GetFields();
    for (Long i = 0; i < fields.Count(); ++i) {
      // The separator goes before each column but the first, so the values a, b and c give a|b|c.
      if (i > 0) line += "|";
      line += ValueText(fields.Item(i).Value());
    }
    out.push_back(std::move(line));
    rs.MoveNext();
  }
  return out;
}

Rows ResultRows(const ado::ResultSet& result) {
  Rows out;
  for (const auto& row : result.rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "|";
      line += ValueText(row[i]);
    }
    out.push_back(std::move(line));
  }
  return out;
}

Rows QueryRows(const ado::ConnectionPtr& connection, const std::string& sql) {
  auto rs = connection->Execute(sql);
  Rows out = RecordsetRows(*rs);
  if (rs->State() == ado::adStateOpen) rs->Close();
  return out;
}

std::string ContentSnapshot(const ado::ConnectionPtr& connection) {
  std::string out;
  for (const std::string& table :
       Column(connection, "SELECT [name] FROM [sqlite_master] WHERE [type]='table' ORDER BY [name]")) {
    out += "[" + table + "]\n";
    std::string quoted;
    // A closing bracket is doubled inside the quoted name: a table called a]b is queried as
    // [a]]b].
    for (char c : table) quoted += c == ']' ? std::string("]]") : std::string(1, c);
    for (const std::string& row : QueryRows(connection, "SELECT * FROM [" + quoted + "] ORDER BY 1")) {
      out += row + "|\n";
    }
  }
  return out;
}

ado::RecordsetPtr OpenTable(const ado::ConnectionPtr& connection, const std::string& table) {
  auto rs = ado::Recordset::Create();
  rs->Open("SELECT * FROM [" + table + "]", connection, ado::adOpenStatic, ado::adLockOptimistic);
  return rs;
}

}  // namespace tw::test
