// A Kelvra project "Support" (ID 3, template 2) of a test installation with its definitions database
// made from the catalogue, the LUM definitions database of the same name beside it, the template
// folder "Import/#Template#2" with "Originals" and the project folder "Proj_Support", and XML
// recordset files written into them through the data-access client.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "components/helpers/error_reporter.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "components/server/server_session.h"
#include "components/server/test_installation.h"
#include "data/xml_manip.h"
#include "platform/adodb/recordset.h"

namespace tw::test {

class DefinitionsFixture : public ::testing::Test {
 protected:
  static constexpr Long kProjectId = 3;
  static constexpr Long kTemplateId = 2;
  static constexpr const char* kProjectName = "Support";

  void SetUp() override {
    inst_.Builder().AddProject(kProjectId, kProjectName, kTemplateId, 1, schema::Product::Kelvra, true);
    inst_.Builder().AddProject(kProjectId, kProjectName, kTemplateId, 1, schema::Product::Lum, true);
    inst_.Builder().Server()->CreateDatabase("Scratch");
    session_ = inst_.Connect();
    Long state = 0;
    session_->OpenProject(Variant(std::string(kProjectName)), state);
    project_ = session_->CurrentProject();
    ASSERT_TRUE(project_ && project_->OpenState() == 1);
    defs_ = project_->DataStores().Item(kStoreProjectDefinitions);
    lumDefs_ = std::make_shared<DataStore>();
    ASSERT_TRUE(lumDefs_->Open(LumDatabaseName(defs_->DatabaseName()), defs_->ServerName(), kStoreLum,
                               defs_->DBType(), defs_->UserName(), defs_->Password(), defs_->StoragePath()));
    std::filesystem::create_directories(ProjectFolder());
    failuresBefore_ = ErrorReporter::Instance().FailureCount();
  }
  void TearDown() override {
    if (lumDefs_ && lumDefs_->IsOpen()) lumDefs_->Close(4);
    if (session_) session_->Close();
  }

  std::filesystem::path TemplateFolder() const {
    return inst_.ServerPath() / "Import" / ("#Template#" + std::to_string(kTemplateId));
  }
  std::filesystem::path Originals() const { return TemplateFolder() / "Originals"; }
  std::filesystem::path ProjectFolder() const {
    return TemplateFolder() / (std::string("Proj_") + kProjectName);
  }

  ado::ConnectionPtr Kelvra() { return defs_->GetConnection(1); }
  // The LUM definitions database over a connection of its own (the migration's LUM store reads only).
  ado::ConnectionPtr Lum() {
    if (!lum_) lum_ = inst_.Connect(LumDatabaseName(defs_->DatabaseName()));
    return lum_;
  }

  // Writes the XML recordset file (encoded as the server keeps them) holding the rows of table [x]
  // made by the statements in a scratch database.
  void WriteXml(const std::filesystem::path& file, const std::string& createTable,
                const std::vector<std::string>& inserts) {
    auto c = inst_.Connect("Scratch");
    Exec(c, "DROP TABLE IF EXISTS [x]");
    Exec(c, createTable);
    for (const auto& insert : inserts) Exec(c, insert);
    auto rs = ado::Recordset::Create();
    rs->Open("SELECT * FROM [x]", c, ado::adOpenStatic, ado::adLockOptimistic);
    rs->SetActiveConnection(nullptr);
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(CTwXMLManip().SaveRSToXML(rs, file.string(), true, false, 1));
    rs->Close();
    Exec(c, "DROP TABLE [x]");
    c->Close();
  }
  // The rows of an XML recordset file, the columns named joined as QueryRows joins them.
  static std::vector<std::string> XmlRows(const std::filesystem::path& file,
                                          const std::vector<std::string>& columns) {
    auto rs = CTwXMLManip().OpenXMLToRS(file.string(), true, 1);
    std::vector<std::string> out;
    for (; rs && rs->State() == ado::adStateOpen && !rs->Eof(); rs->MoveNext()) {
      std::string row;
      for (const auto& name : columns) {
        const Variant v = rs->GetFields().Item(name).Value();
        row += (row.empty() ? "" : "|") + ValueText(v);
      }
      out.push_back(row);
    }
    return out;
  }

  Long NewFailures() const { return ErrorReporter::Instance().FailureCount() - failuresBefore_; }
  std::vector<std::string> FailureSources() { return ErrorSources(sink_->Reports()); }

  TestInstallation inst_;
  std::shared_ptr<ServerSession> session_;
  ServerProjectPtr project_;
  DataStorePtr defs_;
  DataStorePtr lumDefs_;
  ado::ConnectionPtr lum_;
  DbTableTool tool_;
  test::ScopedMemorySink sink_;
  Long failuresBefore_ = 0;
};

}  // namespace tw::test
