// Error values, the exception that carries them, and the process's current error.
//
// Platform and component code throws TwError. A procedure that catches its own failures turns
// the exception in flight into an ErrorInfo with CaptureError() inside its catch block, reports it
// and returns its default result:
//
//   bool Foo() {
//     int line = 0;
//     try {
//       line = 10; ...
//       line = 30; ...
//       return true;
//     } catch (...) {
//       ReportCaught(fmt::format(".Foo, @Line#{}", line));   // reporter helper, level 1, type 2
//       return false;
//     }
//   }
//
// "Raises the same error again" is RaiseAgain(info): the number, source, description, help file
// and help context are thrown unchanged.
//
// Several failures share one number (0x80004005, the platform's unspecified error): a failure also
// carries its reason, which the program and its tests compare where they must tell such failures
// apart. The number is what reports and exit codes show; the reason never leaves the program.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/variant.h"

namespace tw {

// Why a failure happened, beside its number. A failure raised with one of the named codes of errnum
// below carries its reason; any other carries None.
enum class ErrorReason : std::uint8_t {
  None = 0,              // the number alone says what the failure is
  DbGeneric,             // a database operation failed (errnum::DbGeneric)
  DbCannotOpenDatabase,  // a database could not be opened or reached (errnum::DbCannotOpenDatabase)
  XmlLoadFailed,         // a persisted recordset file was refused (errnum::XmlLoadFailed)
};

// An error number together with the reason it stands for. It converts to its number, so that it
// compares and passes as one; a plain number is a code without a reason.
struct ErrorCode {
  constexpr ErrorCode(Long n = 0, ErrorReason r = ErrorReason::None) : number(n), reason(r) {}
  constexpr operator Long() const { return number; }
  Long number;
  ErrorReason reason;
};

struct ErrorInfo {
  Long number = 0;
  std::string source;
  std::string description;
  std::string helpFile;
  Long helpContext = 0;
  ErrorReason reason = ErrorReason::None;  // why, where the number is shared (see ErrorReason)

  // An error is present when it has a number other than 0 or a description.
  bool IsSet() const { return number != 0 || !description.empty(); }
  void Clear() { *this = ErrorInfo{}; }
};

// Error numbers the system relies on (the platform's numbering).
namespace errnum {
constexpr Long InvalidProcedureCall = 5;
constexpr Long Overflow = 6;
constexpr Long OutOfMemory = 7;
constexpr Long SubscriptOutOfRange = 9;
constexpr Long TypeMismatch = 13;
constexpr Long FileNotFound = 53;
constexpr Long FileAlreadyExists = 58;
constexpr Long PermissionDenied = 70;
constexpr Long PathFileAccess = 75;
constexpr Long PathNotFound = 76;
constexpr Long ObjectNotSet = 91;
constexpr Long InvalidUseOfNull = 94;
constexpr Long ObjectRequired = 424;
constexpr Long KeyAlreadyExists = 457;   // Dictionary.Add of a key that is present
constexpr Long ElementNotFound = 32811;  // Dictionary.Remove of a key that is absent
// Data access (ADO numbering).
constexpr Long AdoItemNotFound = 3265;      // no field of that name / index
constexpr Long AdoNoCurrentRecord = 3021;   // BOF or EOF
constexpr Long AdoObjectClosed = 3704;      // operation on a closed object
constexpr Long AdoObjectOpen = 3705;        // operation on an open object
constexpr Long AdoDataConversion = 3421;    // value of the wrong type for the field
constexpr Long AdoIllegalOperation = 3219;  // operation not allowed in this context
constexpr Long AdoNotUpdatable = 3251;      // the recordset does not support the operation
constexpr Long AdoInvalidArgument = 3001;
constexpr Long AdoFileNotFound = static_cast<Long>(0x80030002);       // file to open not found
constexpr Long DbSyntaxError = static_cast<Long>(0x80040E14);         // the statement could not be run
constexpr Long DbIntegrityViolation = static_cast<Long>(0x80040E2F);  // duplicate key, NOT NULL, ...
constexpr Long DbNoSuchTable = static_cast<Long>(0x80040E37);
constexpr Long DbTimeout = static_cast<Long>(0x80040E31);
// The platform's unspecified error, shared by the three codes that follow their reasons.
constexpr Long Unspecified = static_cast<Long>(0x80004005);
constexpr ErrorCode DbGeneric{Unspecified, ErrorReason::DbGeneric};
// The storage under a database failed: a read or write error of its files, or a full disk.
constexpr Long DbIoError = static_cast<Long>(0x8003001D);   // a disk error during a read or write
constexpr Long DbDiskFull = static_cast<Long>(0x80030070);  // not enough space on the disk
constexpr ErrorCode DbCannotOpenDatabase{Unspecified, ErrorReason::DbCannotOpenDatabase};
constexpr Long DbLoginFailed = static_cast<Long>(0x80040E4D);  // the server refused the login
constexpr ErrorCode XmlLoadFailed{Unspecified, ErrorReason::XmlLoadFailed};
// A failure of the storage itself: work that writes row after row stops at it rather than failing
// every remaining row the same way.
inline bool IsStorageFailure(Long number) {
  return number == DbIoError || number == DbDiskFull;
}
}  // namespace errnum

class TwError : public std::runtime_error {
 public:
  explicit TwError(ErrorInfo info);
  TwError(Long number, std::string source, std::string description);
  TwError(ErrorCode code, std::string source, std::string description);
  const ErrorInfo& Info() const { return info_; }

 private:
  ErrorInfo info_;
};

// The platform's usual description of an error number ("Type mismatch", "Overflow", ...); "" when
// the number has no standard text.
std::string StandardDescription(Long number);

// The system's own words for an errno value ("Read-only file system", "No space left on device").
std::string SystemErrorText(int error);

// Throws TwError with the given values. An empty description is replaced by StandardDescription. A
// named code raises its number with its reason.
[[noreturn]] void Raise(Long number, std::string source, std::string description);
[[noreturn]] void Raise(ErrorCode code, std::string source, std::string description);
// Throws the same error again, unchanged (its reason too).
[[noreturn]] void RaiseAgain(const ErrorInfo& info);

// The process's current error (the platform's Err object).
ErrorInfo& Err();
inline void ClearErr() {
  Err().Clear();
}

// Inside a catch block: converts the exception in flight into an ErrorInfo (TwError keeps its values;
// std::bad_alloc becomes error 7; any other std::exception error 5 with its what() text), makes it
// the current error and returns it. Any other exception becomes error 5 "Unknown error". Called with
// no exception in flight it changes nothing and returns the current error.
ErrorInfo CaptureError();

}  // namespace tw
