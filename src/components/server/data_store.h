// DataStore: one database on a database server, and DataStoreList, a set of stores by type code.
//
// A store is either described by the session or a project (its database is opened on the first
// GetConnection) or opened explicitly with Open (the LUM databases). It keeps one open connection,
// handed out by every GetConnection(1) until Close.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "components/server/names.h"
#include "platform/adodb/backend.h"
#include "platform/adodb/connection.h"

namespace tw {

class DataStore : public Object {
 public:
  DataStore() = default;
  // A described store; nothing is opened yet.
  DataStore(Long typeCode, std::string serverName, std::string databaseName, Long dbType = kDbSqlServer,
            std::string userName = {}, std::string password = {}, std::string storagePath = {});

  Long TypeCode() const { return typeCode_; }
  const std::string& ServerName() const { return serverName_; }
  const std::string& DatabaseName() const { return databaseName_; }
  Long DBType() const { return dbType_; }
  const std::string& UserName() const { return userName_; }
  // Handed on to open a LUM counterpart with the same credentials; never logged or shown.
  const std::string& Password() const { return password_; }
  const std::string& StoragePath() const { return storagePath_; }

  // Opens an existing database on the named server. False (and nothing created) when the server is
  // unknown or the database does not exist; a store already open is closed first. With the type code
  // kStoreLum (a LUM database, a source of the migration) the database is opened for reading only,
  // so that nothing in it changes (a statement that would write fails), unless AllowWrites(true) was
  // called first.
  bool Open(const std::string& databaseName, const std::string& serverName, Long typeCode, Long dbType,
            const std::string& userName, const std::string& password, const std::string& storagePath);
  // Lets a LUM store opened afterwards be written (the working tables a migration makes in a LUM
  // database); without it a LUM store only reads.
  void AllowWrites(bool allow) { allowWrites_ = allow; }
  bool ReadOnly() const { return typeCode_ == kStoreLum && !allowWrites_; }
  // The store's open connection (opened on first use). Mode 1 is the only mode the tool passes; any
  // mode gives the same connection. Raises TwError when the database cannot be reached.
  ado::ConnectionPtr GetConnection(Long mode = 1);
  bool IsOpen() const;
  // Deletes the rows of the table that match the condition (without WHERE; empty = all rows).
  // Returns the number of rows deleted. Raises TwError when the statement fails.
  Long DeleteRecords(const std::string& table, const std::string& where, Long options = 0);
  // The statement DeleteRecords sends.
  static std::string DeleteRecordsSql(const std::string& table, const std::string& where);
  // Closes the connection (mode 4 is the only mode the tool passes).
  void Close(Long mode = 4);

  // The server the store's database lies on, or nullptr when its name is not registered.
  std::shared_ptr<ado::DatabaseServer> Server() const;

 private:
  Long typeCode_ = 0;
  std::string serverName_;
  std::string databaseName_;
  Long dbType_ = kDbSqlServer;
  std::string userName_;
  std::string password_;
  std::string storagePath_;
  bool allowWrites_ = false;
  ado::ConnectionPtr connection_;
};
using DataStorePtr = std::shared_ptr<DataStore>;

// Opens on lum the LUM counterpart of a Kelvra store: the Kelvra database's name followed by "_lum",
// on the same server with the same credentials, for reading only (unless lum.AllowWrites(true) was
// called). False when the server or the database is not there.
bool OpenLumCounterpart(DataStore& lum, const DataStore& kelvra);
// What is said when that fails: "Unable to open the <database>_lum database on <server>".
std::string LumCounterpartNotOpened(const DataStore& kelvra);

class DataStoreList : public Object {
 public:
  // The store of that type; raises TwError 9 (subscript out of range) when the list has none.
  DataStorePtr Item(Long typeCode) const;
  bool Exists(Long typeCode) const;
  Long Count() const { return static_cast<Long>(stores_.size()); }
  // Adds or replaces the store of the store's type code.
  void Add(DataStorePtr store);
  // Closes every store's connection.
  void CloseAll();

 private:
  std::map<Long, DataStorePtr> stores_;
};
using DataStoreListPtr = std::shared_ptr<DataStoreList>;

}  // namespace tw
