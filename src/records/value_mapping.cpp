/*
 * Constructs the value pair, handing its class name to the instance number.
 */
#include "records/value_mapping.h"

namespace tw {

CTwValueMapping::CTwValueMapping() : instance_("CTwValueMapping") {}

}  // namespace tw
