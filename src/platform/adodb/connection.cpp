/*
 * Runs statement text on a backend connection and wraps the outcome in a Recordset.
 * Connection::Execute and Command::Execute both end in ExecuteWithTimeout and differ in whose
 * timeout they pass. Statements, transactions and DefaultDatabase reach the server through
 * Backend(), which raises once Close has dropped the backend.
 */
#include "platform/adodb/connection.h"

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "platform/adodb/recordset.h"
#include "platform/adodb/rowstore.h"

namespace tw::ado {

namespace {
constexpr const char* kSource = "ADODB.Connection";
constexpr Long kErrCloseInTransaction = 3246;

// The default options value -1 has all bits set and would pass each bit test, so it counts as no
// option at all.
bool HasOption(Long options, Long bit) {
  return options != -1 && (options & bit) != 0;
}
}  // namespace

ConnectionPtr Connection::Create(std::shared_ptr<BackendConnection> backend) {
  if (!backend) RaiseAdo(adErrInvalidArgument, kSource, "no backend connection");
  // ExecuteWithTimeout calls shared_from_this, which needs a shared_ptr owner; the private
  // constructor makes this the way to get one.
  return ConnectionPtr(new Connection(std::move(backend)));
}

ObjectStateEnum Connection::State() const {
  return backend_ ? adStateOpen : adStateClosed;
}

void Connection::Close() {
  if (!backend_) RaiseAdo(adErrObjectClosed, kSource);
  if (backend_->InTransaction()) {
    Raise(kErrCloseInTransaction, kSource,
          "Connection object cannot be explicitly closed while in a transaction.");
  }
  backend_.reset();
}

std::string Connection::DefaultDatabase() const {
  return Backend().DatabaseName();
}

BackendConnection& Connection::Backend() const {
  if (!backend_) RaiseAdo(adErrObjectClosed, kSource);
  return *backend_;
}

RecordsetPtr Connection::Execute(std::string_view sql, Long* recordsAffected, Long options) {
  return ExecuteWithTimeout(sql, recordsAffected, options, commandTimeout_);
}

RecordsetPtr Connection::ExecuteWithTimeout(std::string_view sql, Long* recordsAffected, Long options,
                                            Long timeoutSeconds) {
  BackendConnection& backend = Backend();
  std::string text(sql);
  // Either table bit selects this, unless adCmdText is set too. The name a]b becomes [a]]b], while
  // a name that already starts with a bracket is taken as quoted and used unchanged.
  if (HasOption(options, adCmdTable | adCmdTableDirect) && !HasOption(options, adCmdText)) {
    text = sql.starts_with('[') ? fmt::format("SELECT * FROM {}", sql)
                                : fmt::format("SELECT * FROM [{}]", ReplaceAll(sql, "]", "]]"));
  }
  Long affected = 0;
  std::optional<ResultSet> result = backend.Execute(text, &affected, timeoutSeconds, false);
  // Written after the backend has returned, so a statement that raises leaves the caller's
  // variable untouched.
  if (recordsAffected != nullptr) *recordsAffected = affected;
  RecordsetPtr rs = Recordset::Create();
  if (result && !HasOption(options, adExecuteNoRecords)) {
    rs->SetCursorType(adOpenForwardOnly);
    rs->OpenFromResult(std::move(*result), shared_from_this(), adLockReadOnly, std::move(text));
  }
  return rs;
}

void Connection::BeginTrans() {
  Backend().BeginTransaction(false);
}
void Connection::CommitTrans() {
  Backend().Commit();
}
void Connection::RollbackTrans() {
  Backend().Rollback();
}

RecordsetPtr Command::Execute(Long* recordsAffected, Long options) {
  if (!connection_ || connection_->State() != adStateOpen) RaiseAdo(adErrInvalidConnection, "ADODB.Command");
  return connection_->ExecuteWithTimeout(text_, recordsAffected, options, timeout_);
}

}  // namespace tw::ado
