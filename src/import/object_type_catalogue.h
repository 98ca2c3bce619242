// The object type catalogue: for each of the eleven kinds of definition object a project imports from
// its XML templates, which file holds the objects, which table receives them, what makes an object
// unique, how its new ID is found, which child tables follow it and in which fields of which other
// template files its ID is referenced. The values are literal and kept in tables in
// object_type_catalogue.cpp, one row per object type, per reference and per child table.
//
// These are the catalogue procedures of the object import manager: they report their failures under
// its class name ("CTwObjectImportMgr.GetImportProperties, @ Line #" + step, event type 2, level 1)
// and then answer nullptr.
#pragma once

#include <memory>
#include <string>

#include "components/server/data_store.h"
#include "core/dictionary.h"
#include "import/obj_import_properties.h"

namespace tw {

class ServerProject;

// Object type codes.
namespace objtype {
constexpr Long kFields = 1;
constexpr Long kCustomQueries = 2;
constexpr Long kCustomSorts = 3;
constexpr Long kCustomReportPages = 4;
constexpr Long kCustomReports = 5;
constexpr Long kTabs = 6;
constexpr Long kSystemQueries = 7;
constexpr Long kDataViews = 8;
constexpr Long kCustomLayouts = 9;
constexpr Long kCustomConditions = 10;
constexpr Long kNotifications = 11;
}  // namespace objtype

namespace catalogue {

// The import properties of an object type. Every entry gets the common settings: its ID source's data
// store is dsTarget (the project's definitions store of type 64 for fields) with an empty where
// condition, PathToXMLs, ObjectType and its child tables. strTempViewIDs are temporary view IDs
// separated by ";" ("" = none): with them, the references held by the server's web-view update files
// are added, limited to those views. An unknown code gives an entry with the common settings only.
// Fields need the project (its definitions store); without one the answer is nullptr.
CTwObjImportPropertiesPtr GetImportProperties(Long lngObjType, const DataStorePtr& dsTarget,
                                              const std::string& strPathToXMLs,
                                              const std::shared_ptr<ServerProject>& objProject,
                                              const std::string& strOstrelServerPath,
                                              const std::string& strTempViewIDs);

// The child tables of an object type under the keys "1", "2" (in this order), or nullptr when it has
// none.
std::shared_ptr<Dictionary> GetChildDependencies(Long lngObjType, const DataStorePtr& dsTarget,
                                                 const std::string& strPathToXMLs);

// One child table (object type, dependency number): mechanism 3 (rows keep their IDs), no ID field,
// the column holding the parent's ID. A pair the catalogue does not know gives the common settings
// only.
CTwObjImportPropertiesPtr GetObjectDependency(Long lngObjType, Long lngDependency,
                                              const DataStorePtr& dsTarget, const std::string& strPathToXMLs);

// The filter of the temporary views: "12;15" gives "[nTempViewID]=12 OR [nTempViewID]=15"; a part
// that is not a number counts as 0; "" gives "".
std::string TempViewFilter(const std::string& strTempViewIDs);

}  // namespace catalogue
}  // namespace tw
