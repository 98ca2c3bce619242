// FieldIntegrityChecker: compares a project's field definitions with the columns of their tables and
// adds the columns that are missing (through DbTableTool::AddField). What it finds and does is reported
// to the ErrorReporter: each added column as an information line (level 1), each column that cannot be
// added and each table that does not exist as a warning (level 1), and a summary line.
#pragma once

#include "components/server/server_project.h"
#include "components/server/server_session.h"

namespace tw {

class FieldIntegrityChecker {
 public:
  struct Result {
    Long checked = 0;        // definitions looked at
    Long added = 0;          // columns added
    Long problems = 0;       // missing tables, columns that could not be added, unknown stores
  };
  // True when every defined column exists afterwards. Never raises: failures are reported.
  bool Check(const ServerProjectPtr& project, ServerSession& session);
  const Result& LastResult() const { return result_; }

 private:
  Result result_;
};

}  // namespace tw
