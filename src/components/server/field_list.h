// The field definitions of a project, read from tblDtsFields of its definitions database.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "components/server/data_store.h"
#include "core/variant.h"

namespace tw {

class FieldDefinition : public Object {
 public:
  Long ID = 0;                  // nID
  std::string Name;             // tName
  std::string Caption;          // tCaption
  Long DataStoreType = 0;       // nDataStoreType: the type code of the store holding the column
  std::string TableName;        // tTableName
  std::string ColumnName;       // tColumnName
  std::string LookupTableName;  // tLookupTableName
  Long FieldType = 0;     // nFieldType: the program's type code (10 text, 102 numeric in size, 103 long, ...)
  Long FieldSize = 0;     // nFieldSize
  Long TabID = 0;         // nDestinationTabID
  bool AllowNull = true;  // fAllowNull
};
using FieldDefinitionPtr = std::shared_ptr<FieldDefinition>;

class FieldList : public Object {
 public:
  // Reads every row of tblDtsFields of the definitions store (replacing what the list held).
  // Raises TwError when the table cannot be read.
  void Load(DataStore& definitions);
  // The keys (nID as Long), in ascending order.
  List Keys() const;
  // The definition of that key; raises TwError 9 when absent.
  FieldDefinitionPtr Item(Long key) const;
  bool Exists(Long key) const;
  Long Count() const { return static_cast<Long>(fields_.size()); }

 private:
  std::map<Long, FieldDefinitionPtr> fields_;
};
using FieldListPtr = std::shared_ptr<FieldList>;

}  // namespace tw
