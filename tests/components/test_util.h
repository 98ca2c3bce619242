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

}  // namespace tw::testing
