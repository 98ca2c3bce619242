/*
 * Turns the values of a row into tagged tokens, strings them together in a buffer and hashes the
 * buffer in one go into a 128-bit digest, which can be written as hexadecimal text and read back.
 * ValueToken supplies the tokens, RowHasher collects and hashes them, and DigestOf does both steps
 * for a ready list. Digests are compared across runs, so a change to a token's form, the length
 * prefix or the key makes stored digests useless. The remaining functions give names a comparable
 * form and put keys and values into words for reports.
 */
#include "verify/canonical.h"

#include <sodium.h>

#include <cmath>
#include <cstring>

#include "core/text.h"
#include "data/secret_columns.h"

namespace tw::verify {

namespace {

// Takes the first byte as the highest, whatever the byte order of the machine, so a digest reads
// the same everywhere: seven zero bytes and then 5 give 5.
std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// The digests are kept in the baseline and compared across runs: the key is fixed.
constexpr unsigned char kKey[crypto_shorthash_siphashx24_KEYBYTES] = {'T', 'w', 'L', 'U', 'M', 'r', 'o', 'w',
                                                                      'D', 'i', 'g', 'e', 's', 't', '0', '1'};

}  // namespace

// Works from the lowest four bits backwards: hi fills positions 15 down to 0 and lo 31 down to 16.
// Leading zeros are kept, so the text has 32 characters, the length FromHex insists on.
std::string Digest::Hex() const {
  static const char* kDigits = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[15 - i] = kDigits[(hi >> (4 * i)) & 0xF];
    out[31 - i] = kDigits[(lo >> (4 * i)) & 0xF];
  }
  return out;
}

// Accepts lower-case digits only, as Hex writes them. On failure out keeps its old value, since it
// is assigned only after all 32 characters have passed.
bool Digest::FromHex(std::string_view text, Digest& out) {
  if (text.size() != 32) return false;
  std::uint64_t parts[2] = {0, 0};
  for (std::size_t i = 0; i < 32; ++i) {
    const char c = text[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) return false;
    parts[i / 16] = (parts[i / 16] << 4) | static_cast<std::uint64_t>(v);
  }
  out.hi = parts[0];
  out.lo = parts[1];
  return true;
}

// The length goes in front as four bytes, lowest first: "ab" is stored as 02 00 00 00 'a' 'b'.
void RowHasher::Add(std::string_view token) {
  const std::uint32_t length = static_cast<std::uint32_t>(token.size());
  char prefix[4];
  for (int i = 0; i < 4; ++i) prefix[i] = static_cast<char>(length >> (8 * i));
  buffer_.append(prefix, sizeof prefix);
  buffer_.append(token);
}

// Emptying the buffer lets one hasher serve row after row; without it each digest would also cover
// the rows before.
Digest RowHasher::Finish() {
  unsigned char out[crypto_shorthash_siphashx24_BYTES];
  crypto_shorthash_siphashx24(out, reinterpret_cast<const unsigned char*>(buffer_.data()), buffer_.size(),
                              kKey);
  buffer_.clear();
  return {Load64(out), Load64(out + 8)};
}

// The order of the tokens counts, so both sides of a comparison must list their columns in the
// same order.
Digest DigestOf(const std::vector<std::string>& tokens) {
  RowHasher h;
  for (const std::string& t : tokens) h.Add(t);
  return h.Finish();
}

std::string ValueToken(const Variant& value) {
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
      return std::string(kNullToken);
    case VarType::Boolean:
      return value.ToBool() ? "n:1" : "n:0";
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong:
      return "n:" + std::to_string(value.ToLongLong());
    case VarType::Double: {
      const double d = value.ToDouble();
      // Below this bound a double holds whole numbers exactly, so the cast loses nothing and 5.0
      // gives "n:5" like the integer 5. Infinities and NaN must not reach the cast, which is
      // undefined for them.
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) {
        return "n:" + std::to_string(static_cast<long long>(d));
      }
      return "n:" + FormatDouble(d);
    }
    case VarType::Currency: {
      const Currency c = value.ToCurrency();
      // The amount is held in ten-thousandths: 50000 is 5 and gives "n:5", while 12500 (1.25)
      // keeps its fraction.
      if (c.scaled % 10000 == 0) return "n:" + std::to_string(c.scaled / 10000);
      return "n:" + FormatCurrency(c);
    }
    case VarType::Date: {
      // The days as they are stored (the text form costs more than the whole comparison).
      const double days = value.ToDate().days;
      std::string token = "d:";
      token.append(reinterpret_cast<const char*>(&days), sizeof days);
      return token;
    }
    case VarType::String:
      return "t:" + value.Str();
    case VarType::Bytes: {
      const Bytes& b = value.AsBytes();
      return "b:" + std::string(b.begin(), b.end());
    }
    default:
      return "o:";
  }
}

bool IsTextType(ado::DataTypeEnum type) {
  switch (type) {
    case ado::adBSTR:
    case ado::adChar:
    case ado::adWChar:
    case ado::adVarChar:
    case ado::adLongVarChar:
    case ado::adVarWChar:
    case ado::adLongVarWChar:
      return true;
    default:
      return false;
  }
}

// Leading spaces stay significant: "Admin " and "ADMIN" share a key, " Admin" has another.
std::string NameKey(std::string_view text) {
  return FoldCase(RTrim(text));
}

std::string ShortValueText(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) return "Null";
  if (value.IsBytes()) return "(" + std::to_string(value.AsBytes().size()) + " bytes)";
  std::string text = ToText(value);
  if (value.IsString()) {
    // One line in a report: line breaks and tabs become spaces.
    for (char& c : text) {
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    // A text of 60 characters stays whole; one of 61 is cut to 57 and three dots, 60 again.
    if (Len(text) > 60) text = Left(text, 57) + "...";
    return "'" + text + "'";
  }
  return text;
}

// Stops at the shorter of the two lists. A secret column's value is replaced before it is turned
// into text. Brackets appear only if the column names passed in carry them.
std::string KeyText(const std::vector<std::string>& columns, const std::vector<Variant>& values) {
  std::string out;
  for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
    if (!out.empty()) out += ", ";
    out += columns[i] + "=" +
           (IsSecretColumn(columns[i]) ? std::string(kMaskedValue) : ShortValueText(values[i]));
  }
  return out;
}

}  // namespace tw::verify
