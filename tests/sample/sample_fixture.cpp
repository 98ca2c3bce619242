/*
 * Provides the sample's folder and two ways into its databases: connections through the
 * data-access client, and SQLite's own read-only access for the catalogue. SampleFolder settles
 * the folder on first use, making a sample if none was handed over, and keeps it for the rest of
 * the process. The connections go through one embedded server over that folder, so the first query
 * of a test run by hand may have to wait until the sample is made.
 */
#include "sample_fixture.h"

#include <cstdlib>
#include <iostream>

#include "common/query_text.h"
#include "common/temp_folder.h"
#include "core/error.h"
#include "platform/adodb/recordset.h"
#include "platform/dbserver/embedded_server.h"

namespace tw::test {

sample::SampleSummary MakeSample(const fs::path& folder, const sample::SampleOptions& options) {
  return sample::CreateSampleInstallation(folder, options);
}

const fs::path& SampleFolder() {
  static const fs::path folder = [] {
    // A given folder counts only if it holds the registry file; an unset variable or a folder
    // without that file leads to a sample of our own.
    if (const char* given = std::getenv("TW_SAMPLE_DIR");
        given && fs::exists(fs::path(given) / sample::kRegistryFileName)) {
      return fs::path(given);
    }
    // Static, because the folder must outlive this lambda: the path returned points into it.
    static test::TempFolder own;
    MakeSample(own.Path() / "sample");
    return own.Path() / "sample";
  }();
  return folder;
}

ado::ConnectionPtr Connect(const std::string& database) {
  // Created on the first call and shared by all later ones; only the connection is new each time.
  static auto server = std::make_shared<dbserver::EmbeddedServer>(ServerFolder() / "Databases");
  return ado::Connection::Create(server->Connect(database));
}

std::vector<std::string> SampleRows(const std::string& database, const std::string& sql) {
  return QueryRows(Connect(database), sql);
}

std::string Scalar(const std::string& database, const std::string& sql) {
  auto rs = Connect(database)->Execute(sql, nullptr, ado::adCmdText);
  if (rs->State() != ado::adStateOpen || rs->Eof()) {
    ADD_FAILURE() << database << ": no row for " << sql;
    return {};
  }
  return ToText(rs->GetFields().Item(0).Value());
}

RawDatabase::RawDatabase(const fs::path& file) {
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot open " + file.string());
  }
  // Other tests read the same files at the same time; the last to close one checkpoints it.
  sqlite3_busy_timeout(db_, 30000);
}

RawDatabase::~RawDatabase() {
  sqlite3_close(db_);
}

std::vector<std::vector<std::string>> RawDatabase::Query(const std::string& sql) const {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
  }
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
          row.emplace_back("NULL");
          break;
        case SQLITE_BLOB: {
          static constexpr char kHex[] = "0123456789abcdef";
          const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
          std::string hex = "x";
          // Two digits for each byte, high half first: the bytes 0a ff give "x0aff", and an empty
          // blob gives "x".
          for (int b = 0; b < sqlite3_column_bytes(stmt, i); ++b) {
            hex += kHex[p[b] >> 4];
            hex += kHex[p[b] & 15];
          }
          row.push_back(hex);
          break;
        }
        default:
          row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

std::vector<std::string> RawDatabase::Tables() const {
  std::vector<std::string> names;
  for (const auto& row : Query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"))
    names.push_back(row[0]);
  return names;
}

}  // namespace tw::test
