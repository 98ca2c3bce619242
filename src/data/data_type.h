// CTwDataType: the type names of each database kind for the program's column type codes.
//
// Source codes are DAO data type codes (lngConvertFromDataType 0) or OLE DB (ADO) type codes (1),
// after the program's own codes are resolved: 101 date -> 8, 102 -> the DAO code carried in the
// size, 103 long -> 4, 104 memo -> 12. Target kinds: 1 Jet, 2 SQL Server, 4 Oracle, 8 XML Schema.
// Without a connection the built-in tables answer; with one, the database's tblDataTypeConversion
// (columns nDAODataType, nOLEDBDataType, tJetDataType, tSQLDataType, tOracleDataType) does. An
// unknown code gives the empty text.
#pragma once

#include <string>

#include "components/helpers/instance_number.h"
#include "core/variant.h"
#include "platform/adodb/connection.h"

namespace tw {

class CTwDataType {
 public:
  CTwDataType();

  // Failures are reported ("CTwDataType.GetTypeName") and raised again to the caller.
  std::string GetTypeName(Long lngSourceDataType, Long lngSourceDataSize, Long lngTargetProviderType,
                          Long lngConvertFromDataType, const ado::ConnectionPtr& cnDataTypeConversionTable);

  Long InstanceNo() const { return instance_.Number(); }

 private:
  std::string GetTypeNameFromTable(Long code, Long targetProviderType, Long convertFromDataType,
                                   const ado::ConnectionPtr& connection);
  static Long NormaliseTypeCode(Long code, Long size);
  static std::string GetDAOTypeName(Long code, Long targetProviderType);
  static std::string GetOLEDBTypeName(Long code, Long targetProviderType);

  InstanceNumber instance_;
};

}  // namespace tw
