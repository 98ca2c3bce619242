// Helpers shared by the parts of the sample generator: deterministic choices, SQL literals and row
// values, rows appended in bounded memory, and small queries.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"
#include "platform/adodb/connection.h"

namespace tw::sample {

// Deterministic choices: the engine is fully specified by the language, and the helpers use no
// distribution whose results differ between library implementations.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : engine_(seed) {}
  // The dice of one part of the sample: its own sequence, so that the size of one part does not
  // change the content of another.
  static Dice ForPart(std::uint64_t seed, std::string_view part);
  // A whole number from lo to hi, both included.
  Long Between(Long lo, Long hi) {
    if (hi <= lo) return lo;
    const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
    return static_cast<Long>(lo + static_cast<std::int64_t>(engine_() % span));
  }
  bool Percent(Long percent) { return Between(1, 100) <= percent; }
  template <class T, std::size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(Between(0, static_cast<Long>(N) - 1))];
  }
  std::uint64_t Next() { return engine_(); }
  // Lower-case hex digits of a random number, for distinctive secrets.
  std::string Hex(std::size_t digits);

 private:
  std::mt19937_64 engine_;
};

// SQL literals.
inline std::string Int(std::int64_t v) {
  return std::to_string(v);
}
std::string Str(std::string_view s);  // N'...' with quotes doubled
inline constexpr const char* kNull = "NULL";
std::vector<std::uint8_t> RandomBytes(Dice& dice, std::size_t count);
std::string Base64(const std::vector<std::uint8_t>& bytes);  // without padding

// Values of rows.
inline Variant VInt(std::int64_t v) {
  return Variant(static_cast<Long>(v));
}
inline Variant VText(std::string_view s) {
  return Variant(std::string(s));
}
inline Variant VBool(bool b) {
  return Variant(b);
}
inline Variant VNull() {
  return Variant::Null();
}
inline Variant VBytes(std::vector<std::uint8_t> bytes) {
  return Variant(Bytes(std::move(bytes)));
}
inline Variant VIntOrNull(Long v, bool null) {
  return null ? Variant::Null() : VInt(v);
}
// A point in time between 2015 and 2023.
Variant VWhen(Dice& dice);

// Rows of one or more tables added through recordsets opened for appending (each row is written as
// it is added and then let go, so memory stays bounded whatever the number of rows), inside a
// transaction committed every few thousand rows and at Finish. Without Finish nothing of the last
// batch remains.
class Appender {
 public:
  explicit Appender(ado::ConnectionPtr connection);
  ~Appender();
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  // A row of the table; every row of one table names the same columns.
  void Add(const std::string& table, const std::vector<std::string>& columns, const List& values);
  // Commits what is written. Returns the number of rows added.
  Long Finish();

 private:
  struct Target {
    std::string table;
    std::vector<std::string> columns;
    List names;  // the fields' positions
    ado::RecordsetPtr rs;
  };
  void CloseAll();
  static constexpr Long kRowsPerCommit = 10000;
  ado::ConnectionPtr connection_;
  std::vector<Target> targets_;
  Long count_ = 0;
  Long sinceCommit_ = 0;
  bool done_ = false;
};

// The rows of one table.
class BatchInsert {
 public:
  BatchInsert(ado::ConnectionPtr connection, std::string table, std::vector<std::string> columns)
      : appender_(std::move(connection)), table_(std::move(table)), columns_(std::move(columns)) {}
  void Row(const List& values) { appender_.Add(table_, columns_, values); }
  Long Finish() { return appender_.Finish(); }

 private:
  Appender appender_;
  std::string table_;
  std::vector<std::string> columns_;
};

void Exec(const ado::ConnectionPtr& connection, const std::string& sql);
Long CountRows(const ado::ConnectionPtr& connection, const std::string& table);
std::set<Long> ExistingIds(const ado::ConnectionPtr& connection, const std::string& table);
// The largest value of the column, 0 for none.
Long MaxOf(const ado::ConnectionPtr& connection, const std::string& table, const std::string& column);

}  // namespace tw::sample
