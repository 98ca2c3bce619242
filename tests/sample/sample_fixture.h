// The sample installation the tests of this folder look at. ctest makes it once ("tw_sample_tests
// --make-fixture DIR", the fixture test) and hands its folder over in TW_SAMPLE_DIR; a test binary run
// by hand makes its own in a temporary folder on first use.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/adodb/connection.h"
#include "sample_installation.h"

namespace tw::test {

namespace fs = std::filesystem;

// Small, but with every fixed hard case and a generated project of each base.
inline sample::SampleOptions FixtureOptions() {
  sample::SampleOptions o;
  o.lumUsers = 40;
  o.kelvraUsers = 5;
  o.lumGroups = 3;
  o.maxMemberships = 2;
  o.historyPerUser = 1;
  o.attachmentPercent = 20;
  o.projects = 2;
  o.recordsPerProject = 30;
  o.fieldsPerProject = 8;
  o.objectsPerProject = 2;
  o.seed = 5;
  o.adminPassword = "fixture-admin";
  return o;
}

// The folder of the sample (it holds registry.reg and KelvraServer/).
const fs::path& SampleFolder();
inline fs::path ServerFolder() {
  return SampleFolder() / sample::kServerFolderName;
}
inline fs::path DatabaseFile(const std::string& database) {
  return ServerFolder() / "Databases" / (database + ".db");
}

// A connection to a database of the sample through the data-access client.
ado::ConnectionPtr Connect(const std::string& database);
// The first column of the first row ("" for Null); fails the test when the query gives no row.
std::string Scalar(const std::string& database, const std::string& sql);
// Every row of the query, as the test library's QueryRows gives them.
std::vector<std::string> SampleRows(const std::string& database, const std::string& sql);

// A database file opened read-only with SQLite itself, for what the catalogue says of keys and indexes.
class RawDatabase {
 public:
  explicit RawDatabase(const fs::path& file);
  ~RawDatabase();
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;
  // Every row of the statement, each value as text ("NULL" for Null, blobs in hex).
  std::vector<std::vector<std::string>> Query(const std::string& sql) const;
  std::vector<std::string> Tables() const;

 private:
  sqlite3* db_ = nullptr;
};

// Makes the fixture's sample in the folder (which must not hold one).
sample::SampleSummary MakeSample(const fs::path& folder,
                                 const sample::SampleOptions& options = FixtureOptions());

}  // namespace tw::test
