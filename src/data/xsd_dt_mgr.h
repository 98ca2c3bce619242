// XSD table definitions: the schema files (as Access exports a table's schema, with its office-data
// index annotations) that describe a table to bring into a project database.
//
// Elements are matched by their names as written, prefixes included: XML Schema elements must use
// the prefix xsd and the index annotations od. The table element is the first
// "xsd:schema/xsd:element"; when that element is the export's wrapper "dataroot", the table is the
// top-level element its sequence refers to (ref). The schema may also be embedded in a data export
// (a document element holding xsd:schema ahead of the data). Names written in the XML-name escape
// (_x0020_ for a space, ...) are read as the names they stand for.
//
// Columns: name, type from "type" or from the restriction's "base" (xsd:string with maxLength up
// to 5000 is text of that size, longer or without maxLength memo; numbers map to the numeric DAO
// codes; xsd:base64Binary is long binary; a multi-valued column, which has no scalar type, is a
// memo), minOccurs "0" allows Null. Indexes: index-name, index-key (column names separated by
// spaces), primary / unique.
//
// Files come from outside: a definition beyond what a table can be (names longer than the server's
// 128 characters, with control characters or not UTF-8; more than 1,024 columns, 1,000 indexes or
// 32 columns in an index; a file above 16 MiB or with more markup than a definition holds) is
// refused before anything is created, with an error naming the file and what is wrong.
//
// Reports (ErrorReporter): failures with the error object, event type 2 and level 1, source
// "CTwXSDDTMgr." + the procedure + ", @ Line #" (".CreateIndexesFromXSD, @Line#") and the step.
#pragma once

#include <string>
#include <string_view>

#include "components/helpers/instance_number.h"
#include "components/server/data_store.h"
#include "core/variant.h"

namespace pugi {
class xml_node;
class xpath_node_set;
}  // namespace pugi

namespace tw {

class CTwXSDDTMgr {
 public:
  CTwXSDDTMgr();

  // True when the table exists with the file's columns (created, or completed when it existed)
  // and its declared indexes were created. A file without a table element (unreadable, or not a
  // table definition) gives false without a report.
  bool CreateTableFromFile(const DataStorePtr& dsTarget, std::string_view strXSDFile);

  Long InstanceNo() const { return instance_.Number(); }

 private:
  bool ConvertXSDToArrays(const pugi::xpath_node_set& columns, Variant& names, Variant& types, Variant& sizes,
                          Variant& allowNulls, Variant& allowZeroLengths);
  Long ConvertDataTypeFromXSD(const pugi::xml_node& column, Long& size);
  bool CreateIndexesFromXSD(const DataStorePtr& store, const std::string& table,
                            const pugi::xml_node& tableElement);
  Long ConvertIdxTypeFromXSD(const pugi::xml_node& index);
  // Refuses (raises) a definition beyond what a table definition can hold: too many columns,
  // indexes or index columns, a name the server does not take, an attribute too long.
  void CheckDefinition(const pugi::xpath_node_set& columns, const pugi::xpath_node_set& indexes) const;

  InstanceNumber instance_;
  std::string file_;  // the file being read, for the refusals
};

// A name written in the XML-name escape (_xHHHH_ for each character an XML name cannot hold) as the
// name it stands for: "Data_x0020_Macro" -> "Data Macro". Other text is left as it is.
std::string DecodeXmlName(std::string_view name);

}  // namespace tw
