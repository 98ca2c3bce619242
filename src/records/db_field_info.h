// One column of one table of one data store, optionally narrowed by a where condition (without the
// word WHERE; empty = none). ID generators use one for where IDs are read from and one for where a
// proposed ID is tested. Holds data only; nothing is checked.
#pragma once

#include <memory>
#include <string>

#include "components/helpers/instance_number.h"
#include "core/variant.h"

namespace tw {

class DataStore;

class CTwDBFieldInfo : public Object {
 public:
  CTwDBFieldInfo();

  const std::string& Field() const { return field_; }
  void SetField(std::string strField) { field_ = std::move(strField); }
  const std::string& Table() const { return table_; }
  void SetTable(std::string strTable) { table_ = std::move(strTable); }
  // The data store is shared with its owner and released when this record goes.
  const std::shared_ptr<DataStore>& DS() const { return ds_; }
  void SetDS(std::shared_ptr<DataStore> objDS) { ds_ = std::move(objDS); }
  const std::string& Where() const { return where_; }
  void SetWhere(std::string strWhere) { where_ = std::move(strWhere); }

  Long InstanceNo() const { return instance_.Number(); }

 private:
  std::string field_;
  std::string table_;
  std::shared_ptr<DataStore> ds_;
  std::string where_;
  InstanceNumber instance_;  // last: the end of the instance is reported before its data goes
};

}  // namespace tw
