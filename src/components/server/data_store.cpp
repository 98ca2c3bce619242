#include "components/server/data_store.h"

#include <fmt/format.h>

#include "components/server/database_servers.h"
#include "components/server/db_table_tool.h"
#include "core/error.h"

namespace tw {

DataStore::DataStore(Long typeCode, std::string serverName, std::string databaseName, Long dbType,
                     std::string userName, std::string password, std::string storagePath)
    : typeCode_(typeCode),
      serverName_(std::move(serverName)),
      databaseName_(std::move(databaseName)),
      dbType_(dbType),
      userName_(std::move(userName)),
      password_(std::move(password)),
      storagePath_(std::move(storagePath)) {}

std::shared_ptr<ado::DatabaseServer> DataStore::Server() const {
  return DatabaseServers::Instance().Find(serverName_);
}

bool DataStore::Open(const std::string& databaseName, const std::string& serverName, Long typeCode,
                     Long dbType, const std::string& userName, const std::string& password,
                     const std::string& storagePath) {
  Close();
  typeCode_ = typeCode;
  serverName_ = serverName;
  databaseName_ = databaseName;
  dbType_ = dbType;
  userName_ = userName;
  password_ = password;
  storagePath_ = storagePath;
  connection_ = DatabaseServers::Instance().ConnectExisting(serverName, databaseName, ReadOnly());
  return connection_ != nullptr;
}

bool OpenLumCounterpart(DataStore& lum, const DataStore& kelvra) {
  return lum.Open(LumDatabaseName(kelvra.DatabaseName()), kelvra.ServerName(), kStoreLum, kelvra.DBType(),
                  kelvra.UserName(), kelvra.Password(), kelvra.StoragePath());
}

std::string LumCounterpartNotOpened(const DataStore& kelvra) {
  return "Unable to open the " + LumDatabaseName(kelvra.DatabaseName()) + " database on " +
         kelvra.ServerName();
}

ado::ConnectionPtr DataStore::GetConnection(Long) {
  if (connection_ && connection_->State() == ado::adStateOpen) return connection_;
  auto server = Server();
  if (!server) {
    Raise(errnum::DbCannotOpenDatabase, "DataStore.GetConnection",
          fmt::format("The database server \"{}\" is not known", serverName_));
  }
  if (!server->DatabaseExists(databaseName_)) {
    Raise(errnum::DbCannotOpenDatabase, "DataStore.GetConnection",
          fmt::format("The database {} does not exist on {}", databaseName_, serverName_));
  }
  connection_ = ado::Connection::Create(ReadOnly() ? server->ConnectReadOnly(databaseName_)
                                                   : server->Connect(databaseName_));
  return connection_;
}

bool DataStore::IsOpen() const {
  return connection_ && connection_->State() == ado::adStateOpen;
}

std::string DataStore::DeleteRecordsSql(const std::string& table, const std::string& where) {
  std::string sql = "DELETE FROM " + BracketName(table);
  if (!where.empty()) sql += " WHERE " + where;
  return sql;
}

Long DataStore::DeleteRecords(const std::string& table, const std::string& where, Long) {
  Long affected = 0;
  GetConnection(1)->Execute(DeleteRecordsSql(table, where), &affected,
                            ado::adCmdText | ado::adExecuteNoRecords);
  return affected;
}

void DataStore::Close(Long) {
  if (connection_) {
    // Close is called only on an open connection, but the pointer is dropped either way; calling
    // this again does nothing.
    if (connection_->State() == ado::adStateOpen) connection_->Close();
    connection_.reset();
  }
}

DataStorePtr DataStoreList::Item(Long typeCode) const {
  auto it = stores_.find(typeCode);
  if (it == stores_.end()) {
    Raise(errnum::SubscriptOutOfRange, "DataStoreList.Item",
          fmt::format("There is no data store of type {}", typeCode));
  }
  return it->second;
}

bool DataStoreList::Exists(Long typeCode) const {
  return stores_.count(typeCode) != 0;
}

void DataStoreList::Add(DataStorePtr store) {
  if (!store) return;
  // The key is the type code at this moment; a store later reopened under another code stays under
  // the old key. std::move is only a cast, so TypeCode() is read before the assignment takes the
  // pointer.
  stores_[store->TypeCode()] = std::move(store);
}

void DataStoreList::CloseAll() {
  // The stores stay in the list, and a later GetConnection opens them again.
  for (auto& [type, store] : stores_) store->Close(4);
}

}  // namespace tw
