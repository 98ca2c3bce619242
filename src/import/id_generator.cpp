/*
 * Gives out new object IDs. GetNextID passes the configured state to GetNewObjectID, which first
 * tries the default ID if asked to, then either takes the maximum of the test column plus one or
 * calls GetNextIDFromTable to read and advance a counter row. The counter work runs as numbered
 * steps on one locked cursor, which has to stay open from the read to the write. EqualityTerms
 * serves the case of a missing counter row, by turning the where condition into column values.
 * Errors raised on the way end in GetNewObjectID, which reports them and answers 0.
 */
#include "import/id_generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/data_store.h"
#include "components/server/db_table_tool.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "core/text.h"
#include "data/record_copy.h"
#include "platform/adodb/recordset.h"

namespace tw {

namespace {

constexpr const char* kClass = "CTwSysIDGenerator";
constexpr Long kLevelTrace = 128;

// One "column = value" term of a where condition.
struct EqualityTerm {
  // The bare name, without brackets and with "]]" already read as "]", so it has to be quoted
  // again before it goes into SQL.
  std::string column;
  Variant value;
};

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The terms of a where condition made only of "name = 'text'" or "name = number" terms joined by AND
// (names bare or in brackets, a leading WHERE allowed); nullopt for any other condition. These are
// the conditions that describe a row: a row holding those values is selected by the condition.
std::optional<std::vector<EqualityTerm>> EqualityTerms(std::string_view where) {
  std::string text = Trim(where);
  if (text.size() >= 6 && EqualsNoCase(std::string_view(text).substr(0, 6), "WHERE "))
    text = Trim(text.substr(6));
  std::vector<EqualityTerm> terms;
  // An empty condition gives an empty list, not nullopt: it selects every row, so a row with just
  // the counter column satisfies it.
  if (text.empty()) return terms;
  std::size_t i = 0;
  const auto skipSpaces = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  while (true) {
    skipSpaces();
    EqualityTerm term;
    if (i < text.size() && text[i] == '[') {
      ++i;
      while (true) {
        if (i >= text.size()) return std::nullopt;
        if (text[i] == ']') {
          // A doubled "]]" stands for one bracket inside the name: "[a]]b]" is read as the column
          // "a]b".
          if (i + 1 < text.size() && text[i + 1] == ']') {
            term.column += ']';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        term.column += text[i++];
      }
    } else {
      while (i < text.size() && IsNameChar(text[i])) term.column += text[i++];
    }
    if (term.column.empty()) return std::nullopt;
    skipSpaces();
    if (i >= text.size() || text[i] != '=') return std::nullopt;
    ++i;
    skipSpaces();
    if (i < text.size() && text[i] == '\'') {
      std::string literal;
      ++i;
      while (true) {
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '\'') {
          // A doubled quote is one quote inside the text: 'O''Neil' is read as O'Neil. A text
          // without its closing quote ends in nullopt above.
          if (i + 1 < text.size() && text[i + 1] == '\'') {
            literal += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        literal += text[i++];
      }
      term.value = Variant(literal);
    } else {
      const std::size_t start = i;
      if (i < text.size() && text[i] == '-') ++i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      // Only a sign and digits are taken. For "n = 1.5" the number read is 1, and the ".5" left
      // over fails the test for AND below, so the condition is refused and not cut short.
      const std::optional<double> number = ParseNumber(std::string_view(text).substr(start, i - start));
      if (!number || *number < std::numeric_limits<Long>::min() ||
          *number > std::numeric_limits<Long>::max()) {
        return std::nullopt;
      }
      term.value = Variant(static_cast<int>(*number));
    }
    terms.push_back(std::move(term));
    skipSpaces();
    if (i >= text.size()) return terms;
    // At least one character must follow AND, and it must not continue a word: "a=1 AND b=2" goes
    // on to the next term, while "a=1 ANDb=2" and a trailing "a=1 AND" are refused. OR and other
    // operators end here as well.
    if (i + 4 > text.size() || !EqualsNoCase(std::string_view(text).substr(i, 3), "AND") ||
        IsNameChar(text[i + 3])) {
      return std::nullopt;
    }
    i += 3;
  }
}

}  // namespace

// Both records exist from the start, so a caller can fill them in through the getters without
// assigning its own.
CTwSysIDGenerator::CTwSysIDGenerator()
    : source_(std::make_shared<CTwDBFieldInfo>()),
      target_(std::make_shared<CTwDBFieldInfo>()),
      instance_(kClass) {}

Long CTwSysIDGenerator::GetNextID() {
  return GetNewObjectID(source_, target_, defaultID_, tryDefaultFirst_, useIdsStack_);
}

bool CTwSysIDGenerator::IsValidID(const Variant& varID) {
  return IsValidLong(varID.ToLong());
}

bool CTwSysIDGenerator::IsValidLong(Long id) {
  return id > 0;
}

// The candidate starts at 0 and stays there until a rule supplies an ID, so 0 means "none"
// throughout. Nothing is thrown to the caller, who has to check the result.
Long CTwSysIDGenerator::GetNewObjectID(const std::shared_ptr<CTwDBFieldInfo>& source,
                                       const std::shared_ptr<CTwDBFieldInfo>& test, Long defaultID,
                                       bool tryDefaultFirst, bool useStack) {
  int line = 0;
  try {
    line = 10;
    Long candidate = 0;

    line = 20;
    if (tryDefaultFirst) {
      // The default is kept only when the test column answered that it is free: an existence test
      // that could not run (no test column, a query that failed) does not make the default free.
      const bool testable =
          test && test->DS() && !Trim(test->Table()).empty() && !Trim(test->Field()).empty();
      if (testable) {
        const std::string condition =
            StringTools::Instance().QuoteName(test->Field()) + "=" + std::to_string(defaultID);
        ErrorReporter& reporter = ErrorReporter::Instance();
        // ExistsInDB answers with a bool, which cannot tell "not found" from "could not look". The
        // count of reported failures before and after the call makes the difference: if it has
        // moved, the default is not taken.
        const Long failuresBefore = reporter.FailureCount();
        const bool taken = ExistsInDB(test->DS(), test->Table(), condition, "", nullptr);
        if (!taken && reporter.FailureCount() == failuresBefore) candidate = defaultID;
      }
    }

    line = 30;
    // A default of 0 or below also ends up here, even when it was found to be free, and the
    // mechanism then decides.
    if (!IsValidLong(candidate)) {
      if (mechanism_ == idmechanism::kMaxPlusOne) {
        if (!test || !test->DS()) Raise(errnum::ObjectNotSet, kClass, "The test column has no data store");
        const Variant max = RecordsetTools::Instance().GetMaxValue(test->DS()->GetConnection(1),
                                                                   test->Table(), test->Field(), "");
        // The sum is formed in 64 bits, so that a maximum already at the top of the Long range is
        // noticed as an overflow instead of wrapping to a negative ID.
        const std::int64_t next = static_cast<std::int64_t>(NumberTools::Instance().ToLong(max)) + 1;
        if (next > std::numeric_limits<Long>::max()) Raise(errnum::Overflow, kClass, "");
        candidate = static_cast<Long>(next);
      } else if (mechanism_ == idmechanism::kCounter) {
        candidate = source ? GetNextIDFromTable(source->Field(), source->Table(), source->DS(), useStack,
                                                source->Where())
                           : 0;
      }
    }

    line = 40;
    return candidate;
  } catch (...) {
    ReportCaught(fmt::format("{}.GetNewObjectID, @Line#{}", kClass, line));
    return 0;
  }
}

// The ascending order matters: GetNextIDFromTable reads the first row only, and this makes it the
// one with the lowest value.
std::string CTwSysIDGenerator::CounterRowsSql(const std::string& strField, const std::string& strTable,
                                              const std::string& strWhere) {
  const StringTools& strings = StringTools::Instance();
  std::string sql = "SELECT " + strings.QuoteName(strField) + " FROM " + strings.QuoteName(strTable);
  if (!strWhere.empty()) sql += " " + strings.EnsurePrefix(strWhere, "WHERE ");
  sql += " ORDER BY " + strings.QuoteName(strField);
  return sql;
}

Long CTwSysIDGenerator::GetNextIDFromTable(const std::string& strField, const std::string& strTable,
                                           const std::shared_ptr<DataStore>& ds, bool blnUseIdsStack,
                                           const std::string& strWhere) {
  // An incomplete ID source gives 0 without a report, before any database work.
  if (Trim(strField).empty() || Trim(strTable).empty() || !ds) return 0;

  const StringTools& strings = StringTools::Instance();
  // This count is shared by all the steps of one call, so a repeat used up by one step is no
  // longer there for a later one.
  int retries = 0;
  ado::RecordsetPtr rs;
  // Runs one step; a failure is reported and the step run again, until the retry limit is passed,
  // when the error goes to the caller.
  const auto step = [&](int line, auto&& work) {
    while (true) {
      try {
        work();
        return;
      } catch (...) {
        const ErrorInfo error = CaptureError();
        ErrorReporter::Instance().ReportError(
            fmt::format("{}.GetNextIDFromTable , Retry:{}, @Line#{}", kClass, retries, line), &error,
            kEventWarning, kLevelTrace);
        // With a limit of 0, the first failure finds 0 < 0 false and the step is repeated; the
        // next finds 0 < 1 true and the error is raised again.
        if (retryLimit_ < retries) {
          RecordsetTools::Instance().CloseRecordsetQuietly(rs);  // ends the lock
          RaiseAgain(error);
        }
        ++retries;
        // Int(Rnd + 1) is always 1: the wait is one interval.
        if (retryIntervalMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(retryIntervalMs_));
      }
    }
  };

  std::string sql;
  step(20, [&] { sql = CounterRowsSql(strField, strTable, strWhere); });

  step(30, [&] {
    // A repeat of this step may find a recordset from the failed attempt, so that one is closed
    // before a new one is opened.
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    rs = ado::Recordset::Create();
    rs->Open(sql, ds->GetConnection(1), ado::adOpenKeyset, ado::adLockPessimistic, -1);
  });

  Long id = 0;
  // A return inside a step leaves only its lambda, so these flags carry the outcome of step 40 to
  // the code after it.
  bool noRowToAdd = false;
  bool rowAdded = false;
  step(40, [&] {
    if (rs->Eof()) {
      // The counter row added must be one that the where condition selects next time: it holds the
      // condition's values. It is written within the lock the cursor holds.
      const std::optional<std::vector<EqualityTerm>> terms = EqualityTerms(strWhere);
      // A condition that names the counter column itself is ruled out as well: the INSERT would
      // list that column twice, with the counter's value and the condition's.
      const bool describesRow =
          terms && std::none_of(terms->begin(), terms->end(),
                                [&](const EqualityTerm& t) { return EqualsNoCase(t.column, strField); });
      if (!describesRow) {
        noRowToAdd = true;
        return;
      }
      // The first ID given is 1 and the new row stores 2, the next one to give.
      id = 1;
      std::string columns = strings.QuoteName(strField);
      std::string values = std::to_string(id + 1);
      for (const EqualityTerm& term : *terms) {
        columns += "," + strings.QuoteName(term.column);
        // Texts are quoted again as SQL literals; the numbers were checked against the Long range
        // when the condition was read, so they are written as they were.
        values += "," + (term.value.IsString() ? QuoteLiteral(term.value.Str())
                                               : std::to_string(term.value.ToLong()));
      }
      ds->GetConnection(1)->Execute(
          "INSERT INTO " + strings.QuoteName(strTable) + " (" + columns + ") VALUES (" + values + ")",
          nullptr, ado::adCmdText | ado::adExecuteNoRecords);
      rowAdded = true;
    } else {
      id = NumberTools::Instance().ToLong(rs->GetFields().Item(strField).Value());
    }
  });
  if (noRowToAdd) {
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    ErrorReporter::Instance().ReportError(
        fmt::format(
            "{}.GetNextIDFromTable, {} holds no counter row for the condition \"{}\", and a row it would "
            "select cannot be added; no ID is given",
            kClass, strTable, strWhere),
        nullptr, kEventWarning, 1);
    return 0;
  }

  step(50, [&] {
    if (rowAdded) return;  // the added row holds ID + 1 already
    // The last row is never deleted, as the counter goes on from it. With rows 5 and 9 in stack
    // mode, the first call gives 5 and deletes that row; the second gives 9 and turns the
    // remaining row into 10.
    if (blnUseIdsStack && rs->RecordCount() >= 2) {
      rs->Delete();  // the lowest free ID of the stack is consumed
    } else {
      // Tested before the row is touched: at the top of the range the call fails and the counter
      // keeps its value.
      if (id == std::numeric_limits<Long>::max()) Raise(errnum::Overflow, kClass, "");
      rs->GetFields().Item(strField).SetValue(Variant(static_cast<int>(id + 1)));
      rs->Update();
    }
  });

  // Closing comes last because the lock lasts as long as the cursor; closed any earlier, another
  // process could read the same value before it was advanced.
  step(60, [&] { RecordsetTools::Instance().CloseRecordset(rs); });
  return id;
}

}  // namespace tw
