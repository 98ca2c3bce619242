// How one object type, or one child table of an object type, is imported: where its XML file lies,
// which table receives it, which fields make an object unique, how new IDs are found, and which fields
// of which other XML files hold references to its IDs. The object type catalogue fills one per object
// type and child table; the import manager reads it. Holds data only and validates nothing.
//
// The four reference lists are parallel: position i of FieldsToUpdate, XMLFilesToUpdate,
// WhereClausesForUpdate and FieldContainsManyVals describes one reference (the last two may be
// shorter or Empty: no where clause, not many values). All lists are zero-based lists in Variants.
#pragma once

#include <memory>
#include <string>

#include "components/helpers/instance_number.h"
#include "core/dictionary.h"
#include "core/variant.h"
#include "import/id_generator.h"

namespace tw {

class ServerProject;

class CTwObjImportProperties : public Object {
 public:
  // Starts with a new CTwSysIDGenerator whose settings are all defaults, and no child objects.
  CTwObjImportProperties();

  // Per reference: the field holding IDs of this object type.
  const Variant& FieldsToUpdate() const { return fieldsToUpdate_; }
  void SetFieldsToUpdate(Variant arrFields) { fieldsToUpdate_ = std::move(arrFields); }
  // Per reference: the XML file (relative to PathToXMLs) holding that field.
  const Variant& XMLFilesToUpdate() const { return xmlFilesToUpdate_; }
  void SetXMLFilesToUpdate(Variant arrXMLFiles) { xmlFilesToUpdate_ = std::move(arrXMLFiles); }
  // Per reference: a recordset filter limiting the rows rewritten ("" = all rows).
  const Variant& WhereClausesForUpdate() const { return whereClausesForUpdate_; }
  void SetWhereClausesForUpdate(Variant arrWhereClauses) {
    whereClausesForUpdate_ = std::move(arrWhereClauses);
  }
  // Per reference: true when the field holds several IDs separated by ";".
  const Variant& FieldContainsManyVals() const { return fieldContainsManyVals_; }
  void SetFieldContainsManyVals(Variant arrFieldContainsManyVals) {
    fieldContainsManyVals_ = std::move(arrFieldContainsManyVals);
  }
  // How new IDs are found (shared with the caller when assigned).
  const ITwIDGeneratorPtr& IDGenerator() const { return idGenerator_; }
  void SetIDGenerator(ITwIDGeneratorPtr objIDGenerator) { idGenerator_ = std::move(objIDGenerator); }
  // Folder of the project's XML template files.
  const std::string& PathToXMLs() const { return pathToXMLs_; }
  void SetPathToXMLs(std::string strPathToXMLFiles) { pathToXMLs_ = std::move(strPathToXMLFiles); }
  // Object type code 1 to 11 (0 for none).
  Long ObjectType() const { return objectType_; }
  void SetObjectType(Long lngObjType) { objectType_ = lngObjType; }
  // File holding the objects, relative to PathToXMLs.
  const std::string& SourceXMLFileName() const { return sourceXMLFileName_; }
  void SetSourceXMLFileName(std::string strSourceXMLFileName) {
    sourceXMLFileName_ = std::move(strSourceXMLFileName);
  }
  const std::string& TargetTableName() const { return targetTableName_; }
  void SetTargetTableName(std::string strTargetTableName) {
    targetTableName_ = std::move(strTargetTableName);
  }
  // The fields whose values identify an object.
  const Variant& UniqueFieldNames() const { return uniqueFieldNames_; }
  void SetUniqueFieldNames(Variant arrUniqueFieldNames) {
    uniqueFieldNames_ = std::move(arrUniqueFieldNames);
  }
  // The object's ID column; empty for child tables.
  const std::string& IDFieldName() const { return idFieldName_; }
  void SetIDFieldName(std::string strIDFieldName) { idFieldName_ = std::move(strIDFieldName); }
  // Folder of the server installation (reports only).
  const std::string& OstrelServerPath() const { return ostrelServerPath_; }
  void SetOstrelServerPath(std::string strOstrelServerPath) {
    ostrelServerPath_ = std::move(strOstrelServerPath);
  }
  // The project imported into (reports only).
  const std::shared_ptr<ServerProject>& Project() const { return project_; }
  void SetProject(std::shared_ptr<ServerProject> objCurrProject) { project_ = std::move(objCurrProject); }
  // Child tables imported after the objects: keys "1", "2", ... in order, items CTwObjImportProperties;
  // nullptr when the type has none.
  const std::shared_ptr<Dictionary>& ChildObjects() const { return childObjects_; }
  void SetChildObjects(std::shared_ptr<Dictionary> dictChildObjects) {
    childObjects_ = std::move(dictChildObjects);
  }
  // For a child table: its dependency number under its object type (1 or 2); 0 for an object type.
  Long DependencyType() const { return dependencyType_; }
  void SetDependencyType(Long lngDependencyType) { dependencyType_ = lngDependencyType; }
  // For a child table: the column holding the parent object's ID.
  const std::string& IDFieldNameParent() const { return idFieldNameParent_; }
  void SetIDFieldNameParent(std::string strIDFieldNameParent) {
    idFieldNameParent_ = std::move(strIDFieldNameParent);
  }

  Long InstanceNo() const { return instance_.Number(); }

 private:
  Variant fieldsToUpdate_;
  Variant xmlFilesToUpdate_;
  Variant whereClausesForUpdate_;
  Variant fieldContainsManyVals_;
  ITwIDGeneratorPtr idGenerator_;
  std::string pathToXMLs_;
  Long objectType_ = 0;
  std::string sourceXMLFileName_;
  std::string targetTableName_;
  Variant uniqueFieldNames_;
  std::string idFieldName_;
  std::string ostrelServerPath_;
  std::shared_ptr<ServerProject> project_;
  std::shared_ptr<Dictionary> childObjects_;
  Long dependencyType_ = 0;
  std::string idFieldNameParent_;
  InstanceNumber instance_;  // last: the end of the instance is reported before its data goes
};
using CTwObjImportPropertiesPtr = std::shared_ptr<CTwObjImportProperties>;

}  // namespace tw
