/*
 * Supplies what the parts of the generator share: repeatable random values, text encodings, row
 * appending and small queries. Dice::ForPart derives a separate random stream from the seed and a
 * part's name, and the value helpers draw from the stream they are given. Appender starts a
 * transaction when built, commits in steps as rows are added, and needs Finish to commit the last
 * of them.
 */
#include "sample_support.h"

#include <fmt/format.h>

#include "components/server/db_table_tool.h"
#include "core/error.h"
#include "platform/adodb/recordset.h"

namespace tw::sample {

Dice Dice::ForPart(std::uint64_t seed, std::string_view part) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a of the part's name
  for (unsigned char c : part) {
    h ^= c;
    h *= 1099511628211ull;
  }
  std::uint64_t z = seed + h + 0x9E3779B97F4A7C15ull;  // one splitmix64 step mixes the two
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return Dice(z ^ (z >> 31));
}

std::string Dice::Hex(std::size_t digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // One draw supplies up to 16 digits, taken from the lowest four bits up; 10 digits use one draw
  // and 20 use two, with the unused bits dropped.
  while (out.size() < digits) {
    std::uint64_t n = Next();
    for (int i = 0; i < 16 && out.size() < digits; ++i, n >>= 4) out += kDigits[n & 0xF];
  }
  return out;
}

std::string Str(std::string_view s) {
  return "N" + QuoteLiteral(s);
}

// Each part is drawn in its own statement because C++ does not fix the order in which function
// arguments are evaluated. Days stop at 28, so the date exists in each month.
Variant VWhen(Dice& dice) {
  const int year = static_cast<int>(dice.Between(2015, 2023));
  const int month = static_cast<int>(dice.Between(1, 12));
  const int day = static_cast<int>(dice.Between(1, 28));
  const int hour = static_cast<int>(dice.Between(7, 19));
  const int minute = static_cast<int>(dice.Between(0, 59));
  const int second = static_cast<int>(dice.Between(0, 59));
  return Variant(Date::FromParts(year, month, day, hour, minute, second));
}

std::vector<std::uint8_t> RandomBytes(Dice& dice, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(dice.Next() & 0xFF);
  return bytes;
}

// Turns three bytes into four characters. A remainder of one byte gives two characters and one of
// two bytes gives three, with no "=" added: the single byte 0x4D becomes "TQ".
std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap around for fewer than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t n = bytes[i] << 16;
    if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (i + 1 < bytes.size()) out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

Appender::Appender(ado::ConnectionPtr connection) : connection_(std::move(connection)) {
  connection_->BeginTrans();
}

// Without Finish, the rows since the last commit are rolled back; batches already committed stay.
// Errors are swallowed because a destructor must not throw.
Appender::~Appender() {
  if (done_) return;
  try {
    CloseAll();
    connection_->RollbackTrans();
  } catch (...) {
  }
}

void Appender::Add(const std::string& table, const std::vector<std::string>& columns, const List& values) {
  if (values.size() != columns.size()) {
    Raise(errnum::InvalidProcedureCall, "tw-sample-install",
          "A row of " + table + " has the wrong column count");
  }
  Target* target = nullptr;
  // One recordset per table stays open between calls, so the SELECT is built only for a table's
  // first row.
  for (auto& t : targets_) {
    if (t.table == table) target = &t;
  }
  if (!target) {
    Target fresh{table, columns, {}, ado::Recordset::Create()};
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      sql += (i ? ", " : "") + BracketName(columns[i]);
      fresh.names.emplace_back(static_cast<Long>(i));  // by position: no lookup by name per value
    }
    fresh.rs->OpenForAppend(sql + " FROM " + BracketName(table), connection_);
    targets_.push_back(std::move(fresh));
    // Taken after push_back, which may move the elements and make earlier pointers invalid.
    target = &targets_.back();
  } else if (target->columns != columns) {
    Raise(errnum::InvalidProcedureCall, "tw-sample-install", "Rows of " + table + " name different columns");
  }
  target->rs->AddNew(target->names, values);
  ++count_;
  // Counts rows of all tables together, and a new transaction starts at once so that one is open
  // for the next row.
  if (++sinceCommit_ >= kRowsPerCommit) {
    connection_->CommitTrans();
    connection_->BeginTrans();
    sinceCommit_ = 0;
  }
}

void Appender::CloseAll() {
  for (auto& t : targets_) {
    if (t.rs->State() == ado::adStateOpen) t.rs->Close();
  }
  targets_.clear();
}

// Set done_ only after the commit, so that a commit that throws still leads to the destructor's
// rollback. The result counts the rows of all tables.
Long Appender::Finish() {
  CloseAll();
  connection_->CommitTrans();
  done_ = true;
  return count_;
}

void Exec(const ado::ConnectionPtr& connection, const std::string& sql) {
  connection->Execute(sql, nullptr, ado::adCmdText | ado::adExecuteNoRecords);
}

Long CountRows(const ado::ConnectionPtr& connection, const std::string& table) {
  auto rs = connection->Execute("SELECT COUNT(*) FROM " + BracketName(table), nullptr, ado::adCmdText);
  const Long n = rs->Eof() ? 0 : rs->GetFields().Item(0).Value().ToLong();
  rs->Close();
  return n;
}

std::set<Long> ExistingIds(const ado::ConnectionPtr& connection, const std::string& table) {
  std::set<Long> ids;
  auto rs = connection->Execute("SELECT [nID] FROM " + BracketName(table), nullptr, ado::adCmdText);
  for (; !rs->Eof(); rs->MoveNext()) ids.insert(rs->GetFields().Item(0).Value().ToLong());
  rs->Close();
  return ids;
}

// MAX over an empty table yields Null, which becomes 0, so callers that add 1 get 1 as the first
// ID.
Long MaxOf(const ado::ConnectionPtr& connection, const std::string& table, const std::string& column) {
  auto rs = connection->Execute("SELECT MAX(" + BracketName(column) + ") FROM " + BracketName(table), nullptr,
                                ado::adCmdText);
  const Variant v = rs->Eof() ? Variant::Null() : rs->GetFields().Item(0).Value();
  rs->Close();
  return v.IsNull() ? 0 : v.ToLong();
}

}  // namespace tw::sample
