// Helpers shared by the parts of the sample generator: deterministic choices, SQL literals, rows
// written in batches, and small queries.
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
inline std::string Int(std::int64_t v) { return std::to_string(v); }
std::string Str(std::string_view s);  // N'...' with quotes doubled
inline constexpr const char* kNull = "NULL";
std::string IntOrNull(Long v, bool null);
std::string HexLiteral(const std::vector<std::uint8_t>& bytes);  // 0x...
// A point in time between 2015 and 2023, as the database server takes it.
std::string When(Dice& dice);
std::vector<std::uint8_t> RandomBytes(Dice& dice, std::size_t count);
std::string Base64(const std::vector<std::uint8_t>& bytes);  // without padding

// Rows written in batches of multi-row INSERT statements inside one transaction per table.
class BatchInsert {
 public:
  BatchInsert(ado::ConnectionPtr connection, std::string table, std::vector<std::string> columns);
  ~BatchInsert();
  BatchInsert(const BatchInsert&) = delete;
  BatchInsert& operator=(const BatchInsert&) = delete;

  void Row(const std::vector<std::string>& literals);
  // Writes what is pending and commits. Returns the number of rows written.
  Long Finish();

 private:
  static constexpr std::size_t kRowsPerStatement = 250;
  void Flush();
  ado::ConnectionPtr connection_;
  std::string table_;
  std::vector<std::string> columns_;
  std::string head_;
  std::vector<std::string> pending_;
  Long count_ = 0;
  bool done_ = false;
};

// Rows of several tables written in batches inside one transaction: at most a few hundred rows of
// each table are held at a time.
class Batches {
 public:
  explicit Batches(ado::ConnectionPtr connection);
  ~Batches();
  Batches(const Batches&) = delete;
  Batches& operator=(const Batches&) = delete;

  // A row of the table; every row of one table names the same columns.
  void Add(const std::string& table, const std::vector<std::string>& columns, const std::vector<std::string>& literals);
  // Writes what is pending and commits. Returns the number of rows written.
  Long Finish();

 private:
  struct Pending {
    std::string head;
    std::vector<std::string> columns;
    std::string values;
    std::size_t rows = 0;
  };
  void Flush(Pending& p);
  ado::ConnectionPtr connection_;
  std::vector<std::pair<std::string, Pending>> tables_;
  Long count_ = 0;
  bool done_ = false;
};

void Exec(const ado::ConnectionPtr& connection, const std::string& sql);
Long CountRows(const ado::ConnectionPtr& connection, const std::string& table);
std::set<Long> ExistingIds(const ado::ConnectionPtr& connection, const std::string& table);
// The largest value of the column, 0 for none.
Long MaxOf(const ado::ConnectionPtr& connection, const std::string& table, const std::string& column);

}  // namespace tw::sample
