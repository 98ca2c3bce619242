// A database server that passes everything to another one and keeps the text of every statement
// run through its connections, so that the tool can show what a command did to a database.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/adodb/backend.h"

namespace tw::tools {

// Wraps one connection and behaves like it in every call, adding only the note of the statement
// text. The log is shared with the server that made the connection, so the text outlives the
// connection.
class RecordingConnection : public ado::BackendConnection {
 public:
  RecordingConnection(std::shared_ptr<ado::BackendConnection> inner,
                      std::shared_ptr<std::vector<std::string>> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  std::string DatabaseName() const override { return inner_->DatabaseName(); }
  std::string ServerName() const override { return inner_->ServerName(); }
  std::optional<ado::ResultSet> Execute(const std::string& sql, Long* recordsAffected, Long timeoutSeconds,
                                        bool withRowKey) override {
    auto result = inner_->Execute(sql, recordsAffected, timeoutSeconds, withRowKey);
    // Comes after the call, so a statement that throws leaves Execute before it is noted.
    log_->push_back(sql);  // only statements that ran
    return result;
  }
  Variant InsertRow(const std::string& table, const std::vector<std::string>& columns,
                    const std::vector<Variant>& values) override {
    // Row changes made through InsertRow, UpdateRow and DeleteRow arrive as tables and values
    // without a statement text, so they pass through and leave nothing in the log.
    return inner_->InsertRow(table, columns, values);
  }
  void UpdateRow(const std::string& table, const Variant& rowKey, const std::vector<std::string>& columns,
                 const std::vector<Variant>& values) override {
    inner_->UpdateRow(table, rowKey, columns, values);
  }
  void DeleteRow(const std::string& table, const Variant& rowKey) override {
    inner_->DeleteRow(table, rowKey);
  }
  std::vector<ado::IndexDescription> Indexes(const std::string& table) override {
    return inner_->Indexes(table);
  }
  bool IndexNameTaken(const std::string& index) override { return inner_->IndexNameTaken(index); }
  void BeginTransaction(bool immediate) override { inner_->BeginTransaction(immediate); }
  void Commit() override { inner_->Commit(); }
  void Rollback() override { inner_->Rollback(); }
  bool InTransaction() const override { return inner_->InTransaction(); }

 private:
  std::shared_ptr<ado::BackendConnection> inner_;
  std::shared_ptr<std::vector<std::string>> log_;
};

// Hands out recording connections that all write into one log. The list therefore holds the
// statements of every connection in the order they finished, whichever connection ran them.
class RecordingServer : public ado::DatabaseServer {
 public:
  explicit RecordingServer(std::shared_ptr<ado::DatabaseServer> inner)
      : inner_(std::move(inner)), log_(std::make_shared<std::vector<std::string>>()) {}
  std::string Name() const override { return inner_->Name(); }
  std::shared_ptr<ado::BackendConnection> Connect(const std::string& database) override {
    // A new wrapper for each call, all with the same log. ConnectReadOnly does likewise, so plain
    // queries are in the list too and a reader has to pick out what it needs.
    return std::make_shared<RecordingConnection>(inner_->Connect(database), log_);
  }
  std::shared_ptr<ado::BackendConnection> ConnectReadOnly(const std::string& database) override {
    return std::make_shared<RecordingConnection>(inner_->ConnectReadOnly(database), log_);
  }
  bool DatabaseExists(const std::string& database) override { return inner_->DatabaseExists(database); }
  std::vector<std::string> Databases() override { return inner_->Databases(); }
  // Creating or dropping a whole database leaves no entry in the log, so a caller that wants to
  // show it has to say so itself.
  void CreateDatabase(const std::string& database) override { inner_->CreateDatabase(database); }
  void DropDatabase(const std::string& database) override { inner_->DropDatabase(database); }

  // The statements run so far, in order.
  const std::vector<std::string>& Statements() const { return *log_; }

 private:
  std::shared_ptr<ado::DatabaseServer> inner_;
  std::shared_ptr<std::vector<std::string>> log_;
};

}  // namespace tw::tools
