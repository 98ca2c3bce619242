// RecordsetTools: small recordset and aggregate helpers.
#pragma once

#include <string>

#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"

namespace tw {

class RecordsetTools {
 public:
  static RecordsetTools& Instance();

  // Closes the recordset when it is open; nothing for a closed recordset or nullptr.
  void CloseRecordset(const ado::RecordsetPtr& recordset);
  // The same for clean-up after a failure: a recordset that cannot be closed is left as it is, and
  // nothing is raised.
  void CloseRecordsetQuietly(const ado::RecordsetPtr& recordset) noexcept;
  // The largest value of the field over the rows matching the condition (without WHERE; empty = all
  // rows). A table without matching rows (or only Null values) gives Long 0, so that callers' +1 gives
  // 1 for a first ID. Raises TwError when the statement fails.
  Variant GetMaxValue(const ado::ConnectionPtr& connection, const std::string& table,
                      const std::string& field, const std::string& where = {});
  // True when the open recordset holds at least one record in its current view (after its filter).
  bool HasRecords(const ado::RecordsetPtr& recordset);
};

}  // namespace tw
