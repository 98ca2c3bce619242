// Helpers for the migration steps that change many rows with a few statements.
//
//   StatementGroup  the statements of one step in one transaction of the connection (unless its
//                   caller has one open): committed by Commit, undone when the group ends without it
//                   (a failure). A transaction the database ended by itself is not ended again.
//   IdLists         the IDs as comma-separated lists of at most perList IDs, for the IN lists of
//                   statements that must stay within the database's limits on one statement.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/adodb/connection.h"

namespace tw::basLUMToKelvra {

class StatementGroup {
 public:
  explicit StatementGroup(ado::ConnectionPtr connection)
      : connection_(std::move(connection)), owns_(!connection_->Backend().InTransaction()) {
    if (owns_) connection_->BeginTrans();
  }
  StatementGroup(const StatementGroup&) = delete;
  StatementGroup& operator=(const StatementGroup&) = delete;
  ~StatementGroup() {
    if (!owns_ || done_) return;
    try {
      if (connection_->Backend().InTransaction()) connection_->RollbackTrans();
    } catch (...) {
      // the failure that ended the group is reported by its caller
    }
  }
  // A commit that fails leaves the group to be rolled back when it ends.
  void Commit() {
    if (owns_ && connection_->Backend().InTransaction()) connection_->CommitTrans();
    done_ = true;
  }
  bool Done() const { return done_; }

 private:
  ado::ConnectionPtr connection_;
  bool owns_;
  bool done_ = false;
};

inline constexpr std::size_t kIdsPerStatement = 500;

template <typename Id>
std::vector<std::string> IdLists(const std::vector<Id>& ids, std::size_t perList = kIdsPerStatement) {
  std::vector<std::string> lists;
  for (std::size_t start = 0; start < ids.size(); start += perList) {
    std::string list;
    for (std::size_t i = start; i < ids.size() && i < start + perList; ++i) {
      list += (list.empty() ? "" : ",") + std::to_string(ids[i]);
    }
    lists.push_back(std::move(list));
  }
  return lists;
}

}  // namespace tw::basLUMToKelvra
