// A project definitions database on an embedded server of its own, made from the schema catalogue as
// an installation makes it (its counters start at 10000: objects that customers create, and that the
// migration imports, are numbered from there), and XML recordset files written through the
// data-access client.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "common/temp_folder.h"
#include "common/test_db_server.h"
#include "components/helpers/error_reporter.h"
#include "components/server/schema_catalog.h"
#include "data/xml_manip.h"
#include "platform/adodb/recordset.h"

namespace tw::test {

// Where the installation's counters start.
inline constexpr Long kFirstCustomerID = 10000;

class ImportFixture : public ::testing::Test {
 protected:
  ImportFixture() {
    defs_ = server_.CreateStore("Proj_Defs", 64);
    auto c = Defs();
    schema::CreateTables(*c, schema::DatabaseKind::ProjectDefinitions);
    server_.Server().CreateDatabase("Scratch");
  }

  // The definitions database, over the store's own connection (what the code under test uses).
  ado::ConnectionPtr Defs() { return defs_->GetConnection(1); }
  std::vector<std::string> Query(const std::string& sql) { return QueryRows(Defs(), sql); }

  // Writes an XML recordset file, encoded as the server keeps them, holding the rows of table [x] made
  // by the statements (the table's columns give the file's schema) in a scratch database; the table
  // is dropped afterwards.
  std::string WriteXml(const std::string& name, const std::string& createTable,
                       const std::vector<std::string>& inserts) {
    auto c = server_.Connect("Scratch");
    Exec(c, createTable);
    for (const auto& insert : inserts) Exec(c, insert);
    auto rs = ado::Recordset::Create();
    rs->Open("SELECT * FROM [x]", c, ado::adOpenStatic, ado::adLockOptimistic);
    rs->SetActiveConnection(nullptr);  // the encoding stays in memory
    const std::string path = folder_ / name;
    EXPECT_TRUE(CTwXMLManip().SaveRSToXML(rs, path, true, false, 1));
    rs->Close();
    Exec(c, "DROP TABLE [x]");
    c->Close();
    return path;
  }

  // Sources of the reports admitted at the levels of the mask, in order.
  std::vector<std::string> Sources(Long level) {
    std::vector<std::string> out;
    for (const Report& r : sink_->Reports()) {
      if ((r.level & level) != 0) out.push_back(r.source);
    }
    return out;
  }
  std::vector<Report> ReportsAt(Long level) {
    std::vector<Report> out;
    for (const Report& r : sink_->Reports()) {
      if ((r.level & level) != 0) out.push_back(r);
    }
    return out;
  }

  TestDbServer server_;
  TempFolder folder_;
  DataStorePtr defs_;
  test::ScopedMemorySink sink_;
};

}  // namespace tw::test
