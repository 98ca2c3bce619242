// A database server of its own for a test: the embedded server over a temporary folder, registered
// under a name no other test uses, with data stores over databases made on it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>

#include "components/server/data_store.h"
#include "components/server/database_servers.h"
#include "helpers/temp_folder.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"
#include "platform/dbserver/embedded_server.h"

namespace tw::test {

class TestDbServer {
 public:
  TestDbServer()
      : server_(std::make_shared<dbserver::EmbeddedServer>(folder_.Path())),
        name_("test-server-" + std::to_string(::getpid()) + "-" + std::to_string(NextNumber())) {
    DatabaseServers::Instance().Register(name_, server_);
  }
  ~TestDbServer() { DatabaseServers::Instance().Unregister(name_); }
  TestDbServer(const TestDbServer&) = delete;
  TestDbServer& operator=(const TestDbServer&) = delete;

  const std::string& Name() const { return name_; }
  ado::DatabaseServer& Server() { return *server_; }
  const std::filesystem::path& Folder() const { return folder_.Path(); }

  // A new database and a store over it (the store opens its connection on first use).
  DataStorePtr CreateStore(const std::string& database, Long typeCode = 32) {
    server_->CreateDatabase(database);
    return std::make_shared<DataStore>(typeCode, name_, database);
  }
  // A connection of its own, for setting up and checking without going through the code under test.
  ado::ConnectionPtr Connect(const std::string& database) {
    return ado::Connection::Create(server_->Connect(database));
  }

 private:
  static int NextNumber() {
    static std::atomic<int> n{0};
    return ++n;
  }
  TempFolder folder_;
  std::shared_ptr<ado::DatabaseServer> server_;
  std::string name_;
};

inline void Exec(const ado::ConnectionPtr& c, const std::string& sql) {
  c->Execute(sql, nullptr, ado::adCmdText | ado::adExecuteNoRecords);
}

// Rows of a query, each as its column texts joined by '|' (Null as "<null>").
inline std::vector<std::string> Rows(const ado::ConnectionPtr& c, const std::string& sql) {
  auto rs = c->Execute(sql);
  std::vector<std::string> out;
  while (rs->State() == ado::adStateOpen && !rs->Eof()) {
    std::string line;
    for (Long i = 0; i < rs->GetFields().Count(); ++i) {
      const Variant v = rs->GetFields().Item(i).Value();
      if (i > 0) line += "|";
      line += v.IsNull() ? "<null>" : ToText(v);
    }
    out.push_back(line);
    rs->MoveNext();
  }
  if (rs->State() == ado::adStateOpen) rs->Close();
  return out;
}

// An updatable recordset over the whole table.
inline ado::RecordsetPtr OpenTable(const ado::ConnectionPtr& c, const std::string& table) {
  auto rs = ado::Recordset::Create();
  rs->Open("SELECT * FROM [" + table + "]", c, ado::adOpenStatic, ado::adLockOptimistic);
  return rs;
}

}  // namespace tw::test
