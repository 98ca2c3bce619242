/*
 * Gives each new property record an ID generator of its own, so settings are not shared.
 */
#include "import/obj_import_properties.h"

#include "components/server/server_project.h"

namespace tw {

CTwObjImportProperties::CTwObjImportProperties()
    : idGenerator_(std::make_shared<CTwSysIDGenerator>()), instance_("CTwObjImportProperties") {}

}  // namespace tw
