// SqlQueryTool: a connection to a database of a named server for single queries.
#pragma once

#include <string>

#include "platform/adodb/connection.h"

namespace tw {

class SqlQueryTool {
 public:
  // True when connected. The embedded server has no database login: user name and password are
  // accepted as given and not used.
  bool Connect(const std::string& userName, const std::string& password, const std::string& databaseName,
               const std::string& serverName);
  // The first column of the first row of the result; Empty when there is none. Raises TwError when not
  // connected or the statement fails. The second argument is not used.
  Variant ExecuteScalar(const std::string& sql, const std::string& reserved = {});
  void Disconnect();
  const ado::ConnectionPtr& Connection() const { return connection_; }

 private:
  ado::ConnectionPtr connection_;
};

}  // namespace tw
