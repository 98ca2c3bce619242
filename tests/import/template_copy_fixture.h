// A Kelvra server folder holding the template copy of the project "Demo" (ID 7) as the migration
// makes it, <server>/Import/#Template#1/Proj_Demo, over a project definitions database; files of the
// copy (and of the server folder above it) written from rows, and read back as text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/query_text.h"
#include "common/test_db_server.h"
#include "components/server/server_project.h"
#include "data/xml_manip.h"
#include "import/import_fixture.h"

namespace tw::test {

class TemplateCopyFixture : public ImportFixture {
 protected:
  static constexpr const char* kCopy = "srv/Import/#Template#1/Proj_Demo";

  TemplateCopyFixture() {
    std::filesystem::create_directories(folder_ / kCopy);
    ServerProject::Info info;
    info.id = 7;
    info.name = "Demo";
    project_ = std::make_shared<ServerProject>(info);
    project_->DataStores().Add(defs_);
  }

  std::string Copy() const { return folder_ / kCopy; }
  std::string Server() const { return folder_ / "srv"; }

  // A file of the template copy ("../../../name" for one of the server folder) made of the rows, each
  // the text of a VALUES list, of a table of the columns.
  std::string File(const std::string& name, const std::string& columns,
                   const std::vector<std::string>& rows) {
    std::vector<std::string> inserts;
    for (const std::string& r : rows) inserts.push_back("INSERT INTO [x] VALUES (" + r + ")");
    const std::filesystem::path path = std::filesystem::path(kCopy) / name;
    std::filesystem::create_directories((folder_.Path() / path).lexically_normal().parent_path());
    return WriteXml(path.lexically_normal().string(), "CREATE TABLE [x] (" + columns + ")", inserts);
  }

  // The rows of an XML recordset file as the program reads them (decoded): a header line of the
  // column names, then one line per row in file order, values joined by '|' (Null as "<null>").
  static std::vector<std::string> FileDump(const std::string& path) {
    std::vector<std::string> out;
    auto rs = CTwXMLManip().OpenXMLToRS(path, true, 1);
    if (!rs || rs->State() != ado::adStateOpen) return {"<no file>"};
    std::string header;
    for (Long i = 0; i < rs->GetFields().Count(); ++i)
      header += (i ? "|" : "") + rs->GetFields().Item(i).Name();
    out.push_back(header);
    while (!rs->Eof()) {
      std::string line;
      for (Long i = 0; i < rs->GetFields().Count(); ++i) {
        const Variant v = rs->GetFields().Item(i).Value();
        line += (i ? "|" : "") + (v.IsNull() ? std::string("<null>") : ToText(v));
      }
      out.push_back(line);
      rs->MoveNext();
    }
    rs->Close();
    return out;
  }

  // The rows of a table of the definitions database, sorted, under a header of the query.
  std::vector<std::string> TableDump(const std::string& columns, const std::string& table) {
    std::vector<std::string> rows = Query("SELECT " + columns + " FROM [" + table + "]");
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::shared_ptr<ServerProject> project_;
};

}  // namespace tw::test
