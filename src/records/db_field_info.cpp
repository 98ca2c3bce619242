/*
 * Constructs the column record, handing its class name to the instance number.
 */
#include "records/db_field_info.h"

namespace tw {

CTwDBFieldInfo::CTwDBFieldInfo() : instance_("CTwDBFieldInfo") {}

}  // namespace tw
