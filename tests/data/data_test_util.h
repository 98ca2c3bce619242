// Helpers of the data-layer tests: the shared in-memory recordsets and backends, and a compact form of
// the reports a test saw.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/fake_backends.h"
#include "common/memory_recordset.h"
#include "components/helpers/error_reporter.h"
#include "core/error.h"
#include "platform/adodb/backend.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"

namespace tw::test {

// One report as the tests compare it.
struct Seen {
  std::string source;
  Long eventType = 0;
  Long level = 0;
  bool withError = false;
  bool operator==(const Seen&) const = default;
};

inline void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{\"" << s.source << "\", type " << s.eventType << ", level " << s.level
      << (s.withError ? ", with error" : ", no error") << "}";
}

inline std::vector<Seen> SeenReports(const MemorySink& sink) {
  std::vector<Seen> out;
  for (const Report& r : sink.Reports()) out.push_back({r.source, r.eventType, r.level, r.error.has_value()});
  return out;
}

// The error number of the only report, or 0 when it has no error object.
inline Long OnlyErrorNumber(const MemorySink& sink) {
  const auto reports = sink.Reports();
  if (reports.size() != 1 || !reports[0].error) return 0;
  return reports[0].error->number;
}

inline Seen Warning32(std::string text) {
  return {std::move(text), kEventWarning, 32, false};
}
inline Seen Info32(std::string text) {
  return {std::move(text), kEventInformation, 32, false};
}
inline Seen Failure(std::string text, Long level = 1) {
  return {std::move(text), kEventWarning, level, true};
}

}  // namespace tw::test
