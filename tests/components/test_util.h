// Small query helpers for the component tests.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"

namespace tw::testing {

// Gives the first column of the first row. With no row the result stays Empty, which differs from
// a Null read from the table.
inline Variant Scalar(const ado::ConnectionPtr& connection, const std::string& sql) {
  auto rs = connection->Execute(sql);
  Variant v;
  // A statement that returns no rows leaves the recordset closed, and reading Eof then would raise
  // an error, so the state is tested first.
  if (rs->State() == ado::adStateOpen && !rs->Eof()) v = rs->GetFields().Item(0).Value();
  if (rs->State() == ado::adStateOpen) rs->Close();
  return v;
}

inline void Exec(const ado::ConnectionPtr& connection, const std::string& sql) {
  connection->Execute(sql, nullptr, ado::adCmdText | ado::adExecuteNoRecords);
}

// The values of the first column, as text, in the order returned.
inline std::vector<std::string> Column(const ado::ConnectionPtr& connection, const std::string& sql) {
  auto rs = connection->Execute(sql);
  std::vector<std::string> out;
  while (rs->State() == ado::adStateOpen && !rs->Eof()) {
    Variant v = rs->GetFields().Item(0).Value();
    // Null becomes a visible marker, which keeps it apart from an empty text.
    out.push_back(v.IsNull() ? "<null>" : v.ToStr());
    rs->MoveNext();
  }
  if (rs->State() == ado::adStateOpen) rs->Close();
  return out;
}

// Every table of the connection's database with every row, as text in a fixed order: two snapshots
// are equal when the database's content is (journal files and page layout aside).
inline std::string ContentSnapshot(const ado::ConnectionPtr& connection) {
  std::string out;
  for (const std::string& table :
       Column(connection, "SELECT [name] FROM [sqlite_master] WHERE [type]='table' ORDER BY [name]")) {
    out += "[" + table + "]\n";
    std::string quoted;
    for (char c : table) quoted += c == ']' ? std::string("]]") : std::string(1, c);
    auto rs = connection->Execute("SELECT * FROM [" + quoted + "] ORDER BY 1");
    std::vector<std::string> rows;
    while (rs->State() == ado::adStateOpen && !rs->Eof()) {
      std::string row;
      auto fields = rs->GetFields();
      for (Long i = 0; i < fields.Count(); ++i) {
        const Variant v = fields.Item(i).Value();
        row += (v.IsNull() ? std::string("<null>") : v.ToStr()) + "|";
      }
      rows.push_back(std::move(row));
      rs->MoveNext();
    }
    if (rs->State() == ado::adStateOpen) rs->Close();
    for (const std::string& row : rows) out += row + "\n";
  }
  return out;
}

}  // namespace tw::testing
