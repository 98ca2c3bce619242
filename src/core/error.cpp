/*
 * Builds, throws and captures errors, with ErrorInfo as the common form. Raise() fills in a
 * missing description and throws a TwError; CaptureError() turns whatever is in flight back into
 * an ErrorInfo and stores it in the one object that Err() hands out. Throwing alone does not touch
 * that object: it changes when an error is captured or a caller writes through the reference.
 */
#include "core/error.h"

#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace tw {

namespace {

ErrorInfo MakeInfo(Long number, std::string source, std::string description,
                   ErrorReason reason = ErrorReason::None) {
  ErrorInfo info;
  info.number = number;
  info.reason = reason;
  info.source = std::move(source);
  info.description = std::move(description);
  return info;
}

}  // namespace

std::string SystemErrorText(int error) {
  return std::generic_category().message(error);
}

std::string StandardDescription(Long number) {
  switch (number) {
    case errnum::InvalidProcedureCall:
      return "Invalid procedure call or argument";
    case errnum::Overflow:
      return "Overflow";
    case errnum::OutOfMemory:
      return "Out of memory";
    case errnum::SubscriptOutOfRange:
      return "Subscript out of range";
    case errnum::TypeMismatch:
      return "Type mismatch";
    case errnum::FileNotFound:
      return "File not found";
    case errnum::FileAlreadyExists:
      return "File already exists";
    case errnum::PermissionDenied:
      return "Permission denied";
    case errnum::PathFileAccess:
      return "Path/File access error";
    case errnum::PathNotFound:
      return "Path not found";
    case errnum::ObjectNotSet:
      return "Object variable or With block variable not set";
    case errnum::InvalidUseOfNull:
      return "Invalid use of Null";
    case errnum::ObjectRequired:
      return "Object required";
    case errnum::KeyAlreadyExists:
      return "This key is already associated with an element of this collection";
    case errnum::ElementNotFound:
      return "Element not found";
    default:
      return {};
  }
}

// The base class is initialised before info_, so the description is copied into the what() text
// before info is moved from.
TwError::TwError(ErrorInfo info) : std::runtime_error(info.description), info_(std::move(info)) {}

TwError::TwError(Long number, std::string source, std::string description)
    : TwError(MakeInfo(number, std::move(source), std::move(description))) {}

TwError::TwError(ErrorCode code, std::string source, std::string description)
    : TwError(MakeInfo(code.number, std::move(source), std::move(description), code.reason)) {}

void Raise(Long number, std::string source, std::string description) {
  // A number without a standard text, such as 3265, keeps its empty description.
  if (description.empty()) description = StandardDescription(number);
  throw TwError(number, std::move(source), std::move(description));
}

// An ErrorCode also converts to Long, so without this overload a call with errnum::DbGeneric would
// still compile but lose its reason.
void Raise(ErrorCode code, std::string source, std::string description) {
  if (description.empty()) description = StandardDescription(code.number);
  throw TwError(code, std::move(source), std::move(description));
}

void RaiseAgain(const ErrorInfo& info) {
  throw TwError(info);
}

ErrorInfo& Err() {
  static ErrorInfo current;
  return current;
}

ErrorInfo CaptureError() {
  std::exception_ptr inFlight = std::current_exception();
  // Outside a catch block there is nothing to convert: the current error stays as it is.
  if (!inFlight) return Err();
  ErrorInfo info;
  // Rethrowing lets the handlers sort the exception by type. TwError and std::bad_alloc both
  // derive from std::exception, so their handlers must stand before the general one, or their
  // number and reason would be replaced by a plain error 5.
  try {
    std::rethrow_exception(inFlight);
  } catch (const TwError& e) {
    info = e.Info();
  } catch (const std::bad_alloc&) {
    info = MakeInfo(errnum::OutOfMemory, "", StandardDescription(errnum::OutOfMemory));
  } catch (const std::exception& e) {
    std::string what = e.what();
    // An exception with an empty what() still gets a readable text, here "Invalid procedure call
    // or argument".
    if (what.empty()) what = StandardDescription(errnum::InvalidProcedureCall);
    info = MakeInfo(errnum::InvalidProcedureCall, "", std::move(what));
  } catch (...) {
    info = MakeInfo(errnum::InvalidProcedureCall, "", "Unknown error");
  }
  // The caller gets its own copy, which a later ClearErr() or another capture leaves unchanged.
  Err() = info;
  return info;
}

}  // namespace tw
