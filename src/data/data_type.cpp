/*
 * Turns a numeric column type code into the type name that a target database kind uses. A request
 * first has the program's own codes replaced by plain ones. It then goes either to a query on the
 * conversion table of the given connection or, when that connection is null, to one of two
 * built-in switches picked by the code family. Both routes give the empty text for a code or
 * target without a name, so callers have to test for that. Exceptions are reported and raised
 * again.
 */
#include "data/data_type.h"

#include <fmt/format.h>

#include "components/helpers/error_reporter.h"
#include "components/helpers/string_tools.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"

namespace tw {

namespace {
// Oracle, kind 4, gets names only from the conversion table; the built-in lookups let it fall
// through to the empty text.
constexpr Long kJet = 1, kSqlServer = 2, kXmlSchema = 8;
}  // namespace

CTwDataType::CTwDataType() : instance_("CTwDataType") {}

std::string CTwDataType::GetTypeName(Long lngSourceDataType, Long lngSourceDataSize,
                                     Long lngTargetProviderType, Long lngConvertFromDataType,
                                     const ado::ConnectionPtr& cnDataTypeConversionTable) {
  try {
    // Done before the route is chosen, so the conversion table is searched by the resolved code
    // too: 104 is looked up as 12.
    const Long code = NormaliseTypeCode(lngSourceDataType, lngSourceDataSize);
    if (cnDataTypeConversionTable) {
      return GetTypeNameFromTable(code, lngTargetProviderType, lngConvertFromDataType,
                                  cnDataTypeConversionTable);
    }
    // A family other than 0 or 1 gives the empty text here, while the table lookup treats
    // everything except 1 as DAO.
    if (lngConvertFromDataType == 0) return GetDAOTypeName(code, lngTargetProviderType);
    if (lngConvertFromDataType == 1) return GetOLEDBTypeName(code, lngTargetProviderType);
    return {};
  } catch (...) {
    RaiseAgain(ReportCaught("CTwDataType.GetTypeName"));
  }
}

std::string CTwDataType::GetTypeNameFromTable(Long code, Long targetProviderType, Long convertFromDataType,
                                              const ado::ConnectionPtr& connection) {
  // Declared outside the try so that the handler can still close it.
  ado::RecordsetPtr rs;
  try {
    // For code 10, target 2 and family 0 the statement becomes SELECT tSQLDataType FROM
    // tblDataTypeConversion WHERE nDAODataType=10. XML Schema has no column, so it returns before
    // a query is run.
    const char* column = targetProviderType == kJet         ? "tJetDataType"
                         : targetProviderType == kSqlServer ? "tSQLDataType"
                         : targetProviderType == 4          ? "tOracleDataType"
                                                            : nullptr;
    if (column == nullptr) return {};
    const char* key = convertFromDataType == 1 ? "nOLEDBDataType" : "nDAODataType";
    const std::string sql =
        fmt::format("SELECT {} FROM tblDataTypeConversion WHERE {}={}", column, key, code);
    rs = connection->Execute(sql, nullptr, ado::adCmdText);
    std::string name;
    // Without a matching row the name stays empty; with several, the first one counts.
    if (rs->State() == ado::adStateOpen && !rs->Eof()) {
      name = StringTools::Instance().ToString(rs->GetFields().Item(0).Value());
    }
    RecordsetTools::Instance().CloseRecordset(rs);
    return name;
  } catch (...) {
    // The error is captured before the clean-up, so what is raised again describes the first
    // failure and not the closing. rs is still null when Execute itself threw.
    const ErrorInfo info = ReportCaught("CTwDataType.GetTypeNameFromTable");
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    RaiseAgain(info);
  }
}

// For 102 the size is a type code, not a length: (102, 10) gives 10. The result is not resolved a
// second time.
Long CTwDataType::NormaliseTypeCode(Long code, Long size) {
  switch (code) {
    case 101:
      return 8;
    case 102:
      return size;
    case 103:
      return 4;
    case 104:
      return 12;
    default:
      return code;
  }
}

// Names come without a length: code 10 gives plain "VARCHAR", and GetFieldDefinitionSQL appends
// the size.
std::string CTwDataType::GetDAOTypeName(Long code, Long targetProviderType) {
  struct Names {
    const char* jet;
    const char* sql;
  };
  const auto names = [&]() -> Names {
    switch (code) {
      case 1:
        return {"BIT", "BIT"};
      case 2:
        return {"BYTE", "SMALLINT"};
      case 3:
        return {"SHORT", "SMALLINT"};
      case 4:
        return {"LONG", "INT"};
      case 5:
        return {"CURRENCY", "MONEY"};
      case 6:
        return {"SINGLE", "REAL"};
      case 7:
        return {"DOUBLE", "FLOAT"};
      case 8:
      case 23:
        return {"DATETIME", "DATETIME"};
      case 10:
        return {"TEXT", "VARCHAR"};
      case 11:
        return {"LONGBINARY", "IMAGE"};
      case 12:
        return {"LONGTEXT", "TEXT"};
      case 15:
        return {"GUID", "UNIQUEIDENTIFIER"};
      case 121:
        return {"", "TIMESTAMP"};
      default:
        return {"", ""};
    }
  }();
  if (targetProviderType == kJet) return names.jet;
  if (targetProviderType == kSqlServer) return names.sql;
  return {};  // Oracle and XML Schema have no names for DAO codes
}

// The same number can mean another type here than in GetDAOTypeName: 4 is LONG there but SINGLE
// here, 7 is DOUBLE there but DATETIME here.
std::string CTwDataType::GetOLEDBTypeName(Long code, Long targetProviderType) {
  struct Names {
    const char* jet;
    const char* sql;
    const char* xsd;
  };
  const auto names = [&]() -> Names {
    switch (code) {
      case 2:
        return {"SHORT", "SMALLINT", "xsd:short"};
      case 3:
        return {"LONG", "INT", "xsd:int"};
      case 4:
        return {"SINGLE", "REAL", "xsd:float"};
      case 5:
        return {"DOUBLE", "FLOAT", "xsd:double"};
      case 6:
        return {"CURRENCY", "MONEY", "xsd:decimal"};
      case 7:
      case 135:
        return {"DATETIME", "DATETIME", "xsd:dateTime"};
      case 11:
        return {"BIT", "BIT", "xsd:boolean"};
      case 17:
        return {"BYTE", "SMALLINT", "xsd:byte"};
      case 72:
        return {"GUID", "UNIQUEIDENTIFIER", "xsd:string"};
      case 128:
        return {"LONGBINARY", "TIMESTAMP", "xsd:timestamp"};
      case 200:
      case 202:
        return {"TEXT", "VARCHAR", "xsd:string"};
      case 201:
      case 203:
        return {"LONGTEXT", "TEXT", "xsd:string"};
      case 204:
      case 205:
        return {"LONGBINARY", "IMAGE", "xsd:base64Binary"};
      default:
        return {"", "", ""};
    }
  }();
  if (targetProviderType == kJet) return names.jet;
  if (targetProviderType == kSqlServer) return names.sql;
  if (targetProviderType == kXmlSchema) return names.xsd;
  return {};  // Oracle
}

}  // namespace tw
