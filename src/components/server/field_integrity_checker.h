// FieldIntegrityChecker: compares a project's field definitions with the columns of their tables and
// adds the columns that are missing (through DbTableTool::AddField). What it finds and does is reported
// to the ErrorReporter: each added column as an information line (level 1), each column that cannot be
// added and each table that does not exist as a warning (level 1), and a summary line. A check that
// cannot read the definitions at all raises the failure for its caller.
#pragma once

#include "components/server/server_project.h"
#include "components/server/server_session.h"

namespace tw {

class FieldIntegrityChecker {
 public:
  struct Result {
    Long checked = 0;   // definitions looked at
    Long added = 0;     // columns added
    Long problems = 0;  // missing tables, columns that could not be added, unknown stores
  };
  // True when every defined column exists afterwards. What it finds about single fields is reported;
  // a failure of the check as a whole (the field definitions cannot be read) is raised again after
  // the summary line, for the caller to report.
  bool Check(const ServerProjectPtr& project, ServerSession& session);
  const Result& LastResult() const { return result_; }

 private:
  void ReportSummary(const ServerProject& project) const;
  Result result_;
};

}  // namespace tw
