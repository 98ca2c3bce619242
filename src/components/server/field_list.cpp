#include "components/server/field_list.h"

#include <fmt/format.h>

#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "platform/adodb/recordset.h"

namespace tw {
namespace {

// A column the table does not have reads as Null, the same as an empty cell, so its absence raises
// nothing here.
Variant ValueOf(ado::Recordset& rs, std::string_view column) {
  ado::Field* f = rs.GetFields().Find(column);
  return f ? f->Value() : Variant::Null();
}

}  // namespace

void FieldList::Load(DataStore& definitions) {
  auto rs = definitions.GetConnection(1)->Execute("SELECT * FROM [tblDtsFields] ORDER BY [nID]", nullptr,
                                                  ado::adCmdText);
  std::map<Long, FieldDefinitionPtr> fields;
  auto& numbers = NumberTools::Instance();
  auto& strings = StringTools::Instance();
  while (rs->State() == ado::adStateOpen && !rs->Eof()) {
    auto f = std::make_shared<FieldDefinition>();
    f->ID = numbers.ToLong(ValueOf(*rs, "nID"));
    f->Name = strings.ToString(ValueOf(*rs, "tName"));
    f->Caption = strings.ToString(ValueOf(*rs, "tCaption"));
    f->DataStoreType = numbers.ToLong(ValueOf(*rs, "nDataStoreType"));
    f->TableName = strings.ToString(ValueOf(*rs, "tTableName"));
    f->ColumnName = strings.ToString(ValueOf(*rs, "tColumnName"));
    f->LookupTableName = strings.ToString(ValueOf(*rs, "tLookupTableName"));
    f->FieldType = numbers.ToLong(ValueOf(*rs, "nFieldType"));
    f->FieldSize = numbers.ToLong(ValueOf(*rs, "nFieldSize"));
    f->TabID = numbers.ToLong(ValueOf(*rs, "nDestinationTabID"));
    Variant allowNull = ValueOf(*rs, "fAllowNull");
    f->AllowNull = allowNull.IsNull() || numbers.ToLong(allowNull) != 0;
    fields[f->ID] = f;
    rs->MoveNext();
  }
  RecordsetTools::Instance().CloseRecordset(rs);
  fields_ = std::move(fields);
}

List FieldList::Keys() const {
  List keys;
  keys.reserve(fields_.size());
  for (const auto& [key, field] : fields_) keys.emplace_back(key);
  return keys;
}

FieldDefinitionPtr FieldList::Item(Long key) const {
  auto it = fields_.find(key);
  if (it == fields_.end()) {
    Raise(errnum::SubscriptOutOfRange, "FieldList.Item", fmt::format("There is no field definition {}", key));
  }
  return it->second;
}

bool FieldList::Exists(Long key) const {
  return fields_.count(key) != 0;
}

}  // namespace tw
