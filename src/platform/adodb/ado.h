// Codes of the data-access client (the ADO numbering, which files, callers and the persisted XML
// format rely on).
#pragma once

#include "core/variant.h"

namespace tw::ado {

// Values start at 2, so a zeroed or forgotten setting is not a valid cursor location.
enum CursorLocationEnum : Long { adUseServer = 2, adUseClient = 3 };

// Connection::ExecuteWithTimeout sets adOpenForwardOnly on the recordset it returns. Since that
// value is 0, code must compare for equality and not test for a non-zero type.
enum CursorTypeEnum : Long {
  adOpenUnspecified = -1,
  adOpenForwardOnly = 0,
  adOpenKeyset = 1,
  adOpenDynamic = 2,
  adOpenStatic = 3,
};

enum LockTypeEnum : Long {
  adLockUnspecified = -1,
  adLockReadOnly = 1,
  adLockPessimistic = 2,
  adLockOptimistic = 3,
  adLockBatchOptimistic = 4,
};

enum ObjectStateEnum : Long { adStateClosed = 0, adStateOpen = 1 };

// From adCmdText up each value is a single bit, so a command type can be joined with
// adExecuteNoRecords: adCmdTable with it gives 0x82. The exception is adCmdUnspecified: -1 has
// every bit set and must be ruled out before a bit test.
enum CommandTypeEnum : Long {
  adCmdUnspecified = -1,
  adCmdText = 1,
  adCmdTable = 2,
  adCmdStoredProc = 4,
  adCmdUnknown = 8,
  adCmdFile = 256,
  adCmdTableDirect = 512,
};
// Option bit: the statement returns no rows.
constexpr Long adExecuteNoRecords = 0x80;

enum EditModeEnum : Long { adEditNone = 0, adEditInProgress = 1, adEditAdd = 2, adEditDelete = 4 };

// The non-zero states are single bits; adRecOK is 0, so it has to be compared with '==' because
// '&' can't find it.
enum RecordStatusEnum : Long {
  adRecOK = 0,
  adRecNew = 1,
  adRecModified = 2,
  adRecDeleted = 4,
  adRecUnmodified = 8,
};

// Negative, so that they can't be mistaken for a real record position, which ADO counts from 1.
enum PositionEnum : Long { adPosUnknown = -1, adPosBOF = -2, adPosEOF = -3 };

enum StringFormatEnum : Long { adClipString = 2 };
enum PersistFormatEnum : Long { adPersistADTG = 0, adPersistXML = 1 };

// The type decides how a filter compares the column: text and adGUID as text, adCurrency as a
// scaled integer, dates as a number of days.
enum DataTypeEnum : Long {
  adEmpty = 0,
  adSmallInt = 2,
  adInteger = 3,
  adSingle = 4,
  adDouble = 5,
  adCurrency = 6,
  adDate = 7,
  adBSTR = 8,
  adError = 10,
  adBoolean = 11,
  adVariant = 12,
  adDecimal = 14,
  adTinyInt = 16,
  adUnsignedTinyInt = 17,
  adUnsignedSmallInt = 18,
  adUnsignedInt = 19,
  adBigInt = 20,
  adUnsignedBigInt = 21,
  adFileTime = 64,
  adGUID = 72,
  adBinary = 128,
  adChar = 129,
  adWChar = 130,
  adNumeric = 131,
  adDBDate = 133,
  adDBTime = 134,
  adDBTimeStamp = 135,
  adChapter = 136,
  adVarNumeric = 139,
  adVarChar = 200,
  adLongVarChar = 201,
  adVarWChar = 202,
  adLongVarWChar = 203,
  adVarBinary = 204,
  adLongVarBinary = 205,
};

// Filter constants (a Long assigned to Recordset.Filter).
enum FilterGroupEnum : Long { adFilterNone = 0 };

// Error numbers the client raises besides those in core/error.h (errnum), with ADO's texts.
enum ErrorValueEnum : Long {
  adErrInvalidArgument = 3001,
  adErrNoCurrentRecord = 3021,
  adErrIllegalOperation = 3219,
  adErrFeatureNotAvailable = 3251,
  adErrItemNotFound = 3265,
  adErrDataConversion = 3421,
  adErrObjectClosed = 3704,
  adErrObjectOpen = 3705,
  adErrInvalidConnection = 3709,
};

// Bits combined in ColumnInfo::attributes. In ADO adFldIsNullable says that the field accepts Null
// when written, adFldMayBeNull that Null may be read from it.
enum FieldAttributeEnum : Long {
  adFldMayDefer = 0x2,
  adFldUpdatable = 0x4,
  adFldUnknownUpdatable = 0x8,
  adFldFixed = 0x10,
  adFldIsNullable = 0x20,
  adFldMayBeNull = 0x40,
  adFldLong = 0x80,
  adFldRowID = 0x100,
  adFldRowVersion = 0x200,
  adFldCacheDeferred = 0x1000,
  adFldKeyColumn = 0x8000,
};

}  // namespace tw::ado
