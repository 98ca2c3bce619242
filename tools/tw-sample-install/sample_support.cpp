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
  while (out.size() < digits) {
    std::uint64_t n = Next();
    for (int i = 0; i < 16 && out.size() < digits; ++i, n >>= 4) out += kDigits[n & 0xF];
  }
  return out;
}

std::string Str(std::string_view s) { return "N" + QuoteLiteral(s); }

std::string IntOrNull(Long v, bool null) { return null ? std::string(kNull) : Int(v); }

std::string HexLiteral(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  out.reserve(2 + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string When(Dice& dice) {
  return Str(fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", dice.Between(2015, 2023), dice.Between(1, 12),
                         dice.Between(1, 28), dice.Between(7, 19), dice.Between(0, 59), dice.Between(0, 59)));
}

std::vector<std::uint8_t> RandomBytes(Dice& dice, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(dice.Next() & 0xFF);
  return bytes;
}

std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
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

BatchInsert::BatchInsert(ado::ConnectionPtr connection, std::string table, std::vector<std::string> columns)
    : connection_(std::move(connection)), table_(std::move(table)), columns_(std::move(columns)) {
  head_ = "INSERT INTO " + BracketName(table_) + " (";
  for (std::size_t i = 0; i < columns_.size(); ++i) head_ += (i ? ", " : "") + BracketName(columns_[i]);
  head_ += ") VALUES ";
  connection_->BeginTrans();
}

BatchInsert::~BatchInsert() {
  if (!done_) {
    try {
      connection_->RollbackTrans();
    } catch (...) {
    }
  }
}

void BatchInsert::Row(const std::vector<std::string>& literals) {
  if (literals.size() != columns_.size()) {
    Raise(errnum::InvalidProcedureCall, "tw-sample-install", "A row of " + table_ + " has the wrong column count");
  }
  std::string row = "(";
  for (std::size_t i = 0; i < literals.size(); ++i) row += (i ? ", " : "") + literals[i];
  row += ")";
  pending_.push_back(std::move(row));
  ++count_;
  if (pending_.size() >= kRowsPerStatement) Flush();
}

Long BatchInsert::Finish() {
  Flush();
  connection_->CommitTrans();
  done_ = true;
  return count_;
}

void BatchInsert::Flush() {
  if (pending_.empty()) return;
  std::string sql = head_;
  for (std::size_t i = 0; i < pending_.size(); ++i) sql += (i ? ", " : "") + pending_[i];
  connection_->Execute(sql, nullptr, ado::adCmdText | ado::adExecuteNoRecords);
  pending_.clear();
}

Batches::Batches(ado::ConnectionPtr connection) : connection_(std::move(connection)) { connection_->BeginTrans(); }

Batches::~Batches() {
  if (!done_) {
    try {
      connection_->RollbackTrans();
    } catch (...) {
    }
  }
}

void Batches::Add(const std::string& table, const std::vector<std::string>& columns,
                  const std::vector<std::string>& literals) {
  constexpr std::size_t kRowsPerStatement = 250;
  if (literals.size() != columns.size()) {
    Raise(errnum::InvalidProcedureCall, "tw-sample-install", "A row of " + table + " has the wrong column count");
  }
  Pending* p = nullptr;
  for (auto& [name, pending] : tables_) {
    if (name == table) p = &pending;
  }
  if (!p) {
    Pending fresh;
    fresh.columns = columns;
    fresh.head = "INSERT INTO " + BracketName(table) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) fresh.head += (i ? ", " : "") + BracketName(columns[i]);
    fresh.head += ") VALUES ";
    tables_.emplace_back(table, std::move(fresh));
    p = &tables_.back().second;
  } else if (p->columns != columns) {
    Raise(errnum::InvalidProcedureCall, "tw-sample-install", "Rows of " + table + " name different columns");
  }
  p->values += p->rows ? ", (" : "(";
  for (std::size_t i = 0; i < literals.size(); ++i) p->values += (i ? ", " : "") + literals[i];
  p->values += ")";
  ++count_;
  if (++p->rows >= kRowsPerStatement) Flush(*p);
}

void Batches::Flush(Pending& p) {
  if (p.rows == 0) return;
  Exec(connection_, p.head + p.values);
  p.values.clear();
  p.rows = 0;
}

Long Batches::Finish() {
  for (auto& [name, pending] : tables_) Flush(pending);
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

Long MaxOf(const ado::ConnectionPtr& connection, const std::string& table, const std::string& column) {
  auto rs = connection->Execute("SELECT MAX(" + BracketName(column) + ") FROM " + BracketName(table), nullptr,
                                ado::adCmdText);
  const Variant v = rs->Eof() ? Variant::Null() : rs->GetFields().Item(0).Value();
  rs->Close();
  return v.IsNull() ? 0 : v.ToLong();
}

}  // namespace tw::sample
