// Connection and Command of the data-access client.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/adodb/ado.h"
#include "platform/adodb/backend.h"

namespace tw::ado {

class Recordset;
using RecordsetPtr = std::shared_ptr<Recordset>;
class Connection;
using ConnectionPtr = std::shared_ptr<Connection>;

class Connection : public Object, public std::enable_shared_from_this<Connection> {
 public:
  // An open connection over a backend connection.
  static ConnectionPtr Create(std::shared_ptr<BackendConnection> backend);

  ObjectStateEnum State() const;
  void Close();
  std::string DefaultDatabase() const;
  Long CommandTimeout() const { return commandTimeout_; }
  void SetCommandTimeout(Long seconds) { commandTimeout_ = seconds; }

  // Runs SQL text. A statement that yields rows gives an open, read-only, forward-only recordset
  // (already fetched, not connected); any other statement gives a closed recordset.
  // (sql text, or with adCmdTable in options a table name). adExecuteNoRecords gives a closed recordset.
  RecordsetPtr Execute(std::string_view sql, Long* recordsAffected = nullptr, Long options = -1);
  // The same with a timeout other than CommandTimeout (used by Command).
  RecordsetPtr ExecuteWithTimeout(std::string_view sql, Long* recordsAffected, Long options,
                                  Long timeoutSeconds);

  // Transactions on the backend. Close raises error 3246 while a transaction is open.
  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();

  // The backend; raises error 3704 when the connection is closed.
  BackendConnection& Backend() const;
  std::shared_ptr<BackendConnection> BackendPtr() const { return backend_; }

 private:
  explicit Connection(std::shared_ptr<BackendConnection> backend) : backend_(std::move(backend)) {}
  std::shared_ptr<BackendConnection> backend_;
  Long commandTimeout_ = 30;
};

class Command : public Object {
 public:
  Command() = default;
  ConnectionPtr ActiveConnection() const { return connection_; }
  void SetActiveConnection(ConnectionPtr c) { connection_ = std::move(c); }
  const std::string& CommandText() const { return text_; }
  void SetCommandText(std::string text) { text_ = std::move(text); }
  Long CommandTimeout() const { return timeout_; }
  void SetCommandTimeout(Long seconds) { timeout_ = seconds; }
  // Runs the text on the active connection with the command's timeout (error 3709 without one).
  RecordsetPtr Execute(Long* recordsAffected = nullptr, Long options = -1);

 private:
  ConnectionPtr connection_;
  std::string text_;
  Long timeout_ = 30;
};

}  // namespace tw::ado
