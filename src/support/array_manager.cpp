/*
 * Grows and searches lists held in a Variant. The two wrappers only fix an argument or convert the
 * value, and leave the work to TwArrMgr_AddElement and Exists. Each function logs a failure and
 * raises it again, so one that passes through a wrapper is offered to the logger twice, under
 * caller levels 1 and 128.
 */
#include "support/array_manager.h"

#include "core/error.h"
#include "core/text.h"
#include "support/event_logger.h"
#include "support/string_manipulation.h"

namespace tw::basCTwArrayMgr {

namespace {

constexpr std::int64_t kLongMax = 2147483647;
// Largest upper bound a list may grow to. Lists of this tool hold names and identifiers; an index
// far beyond that is a fault of the caller and must not take the process's memory.
constexpr std::int64_t kLargestUpperBound = (1 << 24) - 1;

// Logs the failure in flight and raises it again, unchanged.
[[noreturn]] void LogAndRaiseAgain(std::string_view source, Long eventType, Long callerLevel) {
  // LogCaught hands back the error as it was before logging, and that copy is what is raised.
  RaiseAgain(basEventLogger::LogCaught(source, eventType, callerLevel));
}

}  // namespace

bool TwArrMgr_AddElement(Variant& list, const Variant& value, Long index, Long margin) {
  try {
    if (margin < 0) margin = 0;
    if (list.IsList()) {
      if (index < 0) index = list.UBound() + 1;
      // An index inside the list overwrites its element, and the margin is then ignored.
      if (index > list.UBound()) {
        // Added in 64 bits, as the sum can exceed a Long. Index 5 with margin 2 gives upper bound
        // 7, so 8 elements.
        const std::int64_t upper = std::int64_t{index} + margin;
        if (upper > kLongMax) Raise(errnum::Overflow, "basCTwArrayMgr", "Overflow");
        if (upper > kLargestUpperBound) Raise(errnum::OutOfMemory, "basCTwArrayMgr", "Out of memory");
        list.AsList().resize(static_cast<size_t>(upper) + 1);
      }
    } else {
      if (margin > kLargestUpperBound) Raise(errnum::OutOfMemory, "basCTwArrayMgr", "Out of memory");
      list = Variant(List(static_cast<size_t>(margin) + 1));
      index = 0;
    }
    list.AsList()[static_cast<size_t>(index)] = value;
    return true;
  } catch (...) {
    LogAndRaiseAgain(".TwArrMgr_ddElement", 2, 1);
  }
}

bool TwArrMgr_AddElementToArray(Variant& list, const Variant& value, Long index) {
  try {
    return TwArrMgr_AddElement(list, value, index, 0);
  } catch (...) {
    LogAndRaiseAgain(".TwArrMgr_AddElementToArray", 1, 128);
  }
}

bool Exists(const Variant& list, const Variant& value, Long& position, Long start) {
  try {
    // Set first, so the caller finds -1 after every kind of miss, also when a negative start
    // raises.
    position = -1;
    if (!list.IsList()) return false;
    if (start < 0) Raise(errnum::SubscriptOutOfRange, "basCTwArrayMgr", "Subscript out of range");
    if (value.IsNull()) return false;
    const std::string wanted = basCTwStringManipulation::TwStrMan_VarToString(value);
    const auto& elements = list.AsList();
    for (size_t i = static_cast<size_t>(start); i < elements.size(); ++i) {
      const std::string text = basCTwStringManipulation::TwStrMan_VarToString(elements[i]);
      // Skipping empty texts also means that a wanted empty text finds nothing.
      if (text.empty()) continue;
      if (EqualsNoCase(text, wanted)) {
        position = static_cast<Long>(i);
        return true;
      }
    }
    return false;
  } catch (...) {
    LogAndRaiseAgain(".Exists", 2, 1);
  }
}

bool TwArrMgr_IsValueInArray(std::string_view value, const Variant& list, Long& position, Long start) {
  try {
    return Exists(list, Variant(value), position, start);
  } catch (...) {
    LogAndRaiseAgain(".TwArrMgr_IsValueInArray", 1, 128);
  }
}

}  // namespace tw::basCTwArrayMgr
