// Helpers of the data-access client's tests.
#pragma once

#include <fstream>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/adodb/recordset.h"

namespace tw::ado::testing {

// The TwError a call raises (number 0 and empty text when it raises none).
struct Raised {
  Long number = 0;
  std::string description;
  ErrorReason reason = ErrorReason::None;
};

template <class F>
Raised ErrorOf(F&& f) {
  try {
    f();
  } catch (const TwError& e) {
    return {e.Info().number, e.Info().description, e.Info().reason};
  }
  return {};
}

// An open in-memory recordset (no connection: changes stay in memory).
inline RecordsetPtr MakeRecordset(std::vector<ColumnInfo> columns, std::vector<std::vector<Variant>> rows,
                                  LockTypeEnum lock = adLockOptimistic) {
  ResultSet r;
  r.columns = std::move(columns);
  r.rows = std::move(rows);
  RecordsetPtr rs = Recordset::Create();
  rs->OpenFromResult(std::move(r), nullptr, lock, "test");
  return rs;
}

// The values of one field over the recordset's view, from the first row; leaves it at EOF.
inline std::vector<std::string> Column(Recordset& rs, std::string_view field) {
  std::vector<std::string> out;
  if (rs.RecordCount() == 0) return out;
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
    const Variant v = rs[field].Value();
    out.push_back(v.IsNull() ? "<null>" : v.ToStr());
  }
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A real persisted-recordset file kept in the repository (tests/fixtures, provenance in PROVENANCE.md).
// A missing file stops the test with a message naming it instead of failing later in odd ways.
inline const std::string& FixturePath() {
  static const std::string path = std::string(TW_SOURCE_DIR) +
                                  "/tests/fixtures/ado-xml/ADO-XML-Soap-Retrieval__VB6__63f4a0a__ADOXmlSoapClient_MyXml.xml";
  if (!std::ifstream(path, std::ios::binary).good()) {
    throw std::runtime_error("test fixture missing: " + path);
  }
  return path;
}

}  // namespace tw::ado::testing
