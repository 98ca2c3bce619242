// Error texts of the client and conversion of assigned values to the column's type.
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text.h"
#include "platform/adodb/rowstore.h"

namespace tw::ado {

// Scans in ordinal order and stops at the first hit, so of two columns whose names differ only in
// case the one with the lower index is found.
int RowStore::FindColumn(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (EqualsNoCase(columns[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

std::string AdoDescription(Long number) {
  switch (number) {
    case adErrInvalidArgument:
      return "Arguments are of the wrong type, are out of acceptable range, or are in conflict with one "
             "another.";
    case adErrNoCurrentRecord:
      return "Either BOF or EOF is True, or the current record has been deleted. Requested operation "
             "requires a "
             "current record.";
    case adErrIllegalOperation:
      return "Operation is not allowed in this context.";
    case adErrFeatureNotAvailable:
      return "Current Recordset does not support updating. This may be a limitation of the provider, or of "
             "the "
             "selected locktype.";
    case adErrItemNotFound:
      return "Item cannot be found in the collection corresponding to the requested name or ordinal.";
    case adErrDataConversion:
      return "Application uses a value of the wrong type for the current operation.";
    case adErrObjectClosed:
      return "Operation is not allowed when the object is closed.";
    case adErrObjectOpen:
      return "Operation is not allowed when the object is open.";
    case adErrInvalidConnection:
      return "The connection cannot be used to perform this operation. It is either closed or invalid in "
             "this "
             "context.";
    // Numbers without a text here go on to StandardDescription, so RaiseAdo also takes error
    // numbers outside this list.
    default:
      return StandardDescription(number);
  }
}

// The detail follows the standard text in parentheses: detail "Price" with adErrItemNotFound ends
// in "requested name or ordinal. (Price)". An empty detail leaves the standard text unchanged.
void RaiseAdo(Long number, const char* source, std::string_view detail) {
  std::string text = AdoDescription(number);
  if (!detail.empty()) {
    text += " (";
    text += detail;
    text += ")";
  }
  Raise(number, source, std::move(text));
}

bool IsIntegerType(DataTypeEnum t) {
  switch (t) {
    case adSmallInt:
    case adInteger:
    case adTinyInt:
    case adUnsignedTinyInt:
    case adUnsignedSmallInt:
    case adUnsignedInt:
    case adBigInt:
    case adUnsignedBigInt:
      return true;
    default:
      return false;
  }
}

bool IsTextType(DataTypeEnum t) {
  switch (t) {
    case adBSTR:
    case adChar:
    case adWChar:
    case adVarChar:
    case adLongVarChar:
    case adVarWChar:
    case adLongVarWChar:
      return true;
    default:
      return false;
  }
}

bool IsBinaryType(DataTypeEnum t) {
  return t == adBinary || t == adVarBinary || t == adLongVarBinary;
}

bool IsDateType(DataTypeEnum t) {
  return t == adDate || t == adDBDate || t == adDBTime || t == adDBTimeStamp || t == adFileTime;
}

bool IsExactNumericType(DataTypeEnum t) {
  return t == adDecimal || t == adNumeric || t == adVarNumeric;
}

// Both bounds are inclusive. A wrong type is not reported, so callers test IsIntegerType first, as
// Convert does.
void IntegerRange(DataTypeEnum t, std::int64_t& lo, std::int64_t& hi) {
  switch (t) {
    case adTinyInt:
      lo = -128;
      hi = 127;
      return;
    case adUnsignedTinyInt:
      lo = 0;
      hi = 255;
      return;
    case adSmallInt:
      lo = -32768;
      hi = 32767;
      return;
    case adUnsignedSmallInt:
      lo = 0;
      hi = 65535;
      return;
    case adInteger:
      lo = std::numeric_limits<std::int32_t>::min();
      hi = std::numeric_limits<std::int32_t>::max();
      return;
    case adUnsignedInt:
      lo = 0;
      hi = std::numeric_limits<std::uint32_t>::max();
      return;
    // Convert compares an int64 with these bounds, so for this type the lower one does the work:
    // it keeps negative numbers out.
    case adUnsignedBigInt:
      lo = 0;
      hi = std::numeric_limits<std::int64_t>::max();
      return;  // Variant holds int64
    // adBigInt is meant to arrive here, but so does any type that is not an integer type.
    default:
      lo = std::numeric_limits<std::int64_t>::min();
      hi = std::numeric_limits<std::int64_t>::max();
      return;
  }
}

namespace {

// Gives 0 to 15, or -1 for any other character; callers must test the sign before they shift or
// combine the result.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "-12", "+7", " 42 ": an integer without fraction or exponent, within int64.
bool ParseInteger(std::string_view s, std::int64_t& out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Nineteen digits keep acc from wrapping: 9999999999999999999 is still below 2^64, so the
  // comparison with the limit works on the exact number. Leading zeros count too; a longer
  // zero-padded text is refused here and ExactNumeric then reads it through ParseNumber.
  if (s.empty() || s.size() > 19) return false;
  std::uint64_t acc = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    acc = acc * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // The negative side reaches one further: "-9223372036854775808" is accepted, while the same
  // digits without the minus are refused.
  const std::uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  if (acc > limit) return false;
  // The negation is done unsigned because the smallest int64 has no positive counterpart: for acc
  // = 2^63, 0 - acc is 2^63 again, whose bits are that smallest value.
  out = negative ? static_cast<std::int64_t>(0 - acc) : static_cast<std::int64_t>(acc);
  return true;
}

// Exact numeric columns hold an int64 where the value is whole and a double otherwise. Integers do
// not pass through a double, which is exact only up to 2^53.
Variant ExactNumeric(const Variant& v) {
  switch (v.Type()) {
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong:
      return Variant(v.ToLongLong());
    case VarType::Boolean:
      // True counts as -1, as in Basic, not as 1.
      return Variant(static_cast<std::int64_t>(v.ToBool() ? -1 : 0));
    case VarType::String: {
      std::int64_t i = 0;
      // Integer text is tried first to keep every digit: "9007199254740993" stays exact here,
      // while a double would round it to 9007199254740992. "12.5" and "1e3" fail this test and go
      // on to ParseNumber.
      if (ParseInteger(v.Str(), i)) return Variant(i);
      const auto d = ParseNumber(v.Str());
      if (!d) Raise(errnum::TypeMismatch, "", "");
      return Variant(*d);
    }
    case VarType::Currency: {
      const Currency c = v.ToCurrency();
      // Currency counts ten-thousandths: scaled 120000 gives the integer 12, scaled 125000 gives
      // the double 12.5.
      if (c.scaled % 10000 == 0) return Variant(static_cast<std::int64_t>(c.scaled / 10000));
      return Variant(c.ToDouble());
    }
    default:
      return Variant(v.ToDouble());
  }
}

// Expects Null, Empty, objects and lists to have been dealt with by ConvertToColumnType. The
// errors raised here carry no source or text because that caller catches them and raises its own
// in their place.
Variant Convert(const ColumnInfo& column, const Variant& v) {
  const DataTypeEnum t = column.type;
  if (IsIntegerType(t)) {
    std::int64_t lo = 0, hi = 0;
    IntegerRange(t, lo, hi);
    const std::int64_t x = v.ToLongLong();
    if (x < lo || x > hi) Raise(errnum::Overflow, "", "");
    // The column type, not the size of the number, picks the stored kind, so all values of a
    // column have the same one. adUnsignedSmallInt goes with the int because 65535 is beyond a
    // signed 16-bit number, and adUnsignedInt falls to int64 because 4294967295 is beyond an int.
    switch (t) {
      case adTinyInt:
      case adUnsignedTinyInt:
      case adSmallInt:
        return Variant(static_cast<Integer>(x));
      case adInteger:
      case adUnsignedSmallInt:
        return Variant(static_cast<int>(x));
      default:
        return Variant(x);
    }
  }
  if (IsTextType(t)) return v.IsString() ? v : Variant(v.ToStr());
  if (IsDateType(t)) {
    const Date d = v.ToDate();
    // The two partial types drop the other half: 2024-03-05 14:30 becomes 2024-03-05 in an
    // adDBDate column and 1899-12-30 14:30, on day zero of the Date scale, in an adDBTime column.
    if (t != adDBDate && t != adDBTime) return Variant(d);
    int y = 0, mo = 0, dd = 0, h = 0, mi = 0, s = 0, ms = 0;
    d.ToParts(y, mo, dd, h, mi, s, ms);
    return t == adDBDate ? Variant(Date::FromParts(y, mo, dd))
                         : Variant(Date::FromParts(1899, 12, 30, h, mi, s, ms));
  }
  if (IsBinaryType(t)) {
    if (v.IsBytes()) return v;
    Bytes b;
    // Text stands for bytes only as hex: "0aFF" gives the two bytes 0A and FF, and empty text
    // gives an empty value.
    if (v.IsString() && ParseHex(v.Str(), b)) return Variant(std::move(b));
    Raise(errnum::TypeMismatch, "", "");
  }
  if (IsExactNumericType(t)) return ExactNumeric(v);
  switch (t) {
    case adBoolean:
      return Variant(v.ToBool());
    case adDouble:
      return Variant(v.ToDouble());
    case adSingle: {
      const double d = v.ToDouble();
      // Tested before the cast, since casting a finite double beyond the float range is undefined
      // in C++. Infinities and NaN pass. The trip through float then rounds to single precision,
      // so 0.1 is stored as about 0.100000001.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) Raise(errnum::Overflow, "", "");
      return Variant(static_cast<double>(static_cast<float>(d)));
    }
    case adCurrency:
      return Variant(v.ToCurrency());
    case adGUID: {
      std::string g;
      if (!NormalizeGuid(v.ToStr(), g)) Raise(errnum::TypeMismatch, "", "");
      return Variant(std::move(g));
    }
    default:
      return v;  // adVariant and types without a conversion keep the value as given
  }
}

}  // namespace

// Folds each TwError from Convert into one error number, so callers need to handle a single kind
// of failure. Exceptions of other types pass through unchanged.
Variant ConvertToColumnType(const ColumnInfo& column, const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) return Variant::Null();
  if (value.IsObject() || value.IsList()) RaiseAdo(adErrDataConversion, "ADODB.Field");
  try {
    return Convert(column, value);
  } catch (const TwError&) {
    // Type mismatch, overflow and out-of-range dates all mean: not a value of this field's type.
  }
  RaiseAdo(adErrDataConversion, "ADODB.Field");
}

// On failure out may hold the beginning of a GUID, so it counts only when the result is true. The
// text must not point into out, which is cleared before the characters are read.
bool NormalizeGuid(std::string_view text, std::string& out) {
  if (IsCanonicalGuid(text)) {
    out.assign(text);
    return true;
  }
  // Braces come off only as a pair around 36 characters; with a single brace the length is 37 and
  // the next test refuses the text.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return false;
  out.clear();
  out.reserve(38);
  out.push_back('{');
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      out.push_back('-');
      continue;
    }
    if (HexDigit(c) < 0) return false;
    out.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  out.push_back('}');
  return true;
}

// The length is tested first because the fixed indexes rely on it. Positions are one higher than
// in NormalizeGuid's loop, where the opening brace is already gone: the first dash is at 9 here
// and at 8 there.
bool IsCanonicalGuid(std::string_view g) {
  if (g.size() != 38 || g[0] != '{' || g[37] != '}' || g[9] != '-' || g[14] != '-' || g[19] != '-' ||
      g[24] != '-') {
    return false;
  }
#if defined(__SSE2__)
  // Every other byte of 1..36 a digit or an upper-case A-F: the bytes 1..16, 17..32 and 33..36 (of a
  // block from 22), each tested by ranges, sixteen at a time.
  const auto hexDigits = [&](std::size_t at) {
    // The load needs no alignment. The offsets used are 1, 17 and 22, and the last block ends at
    // byte 37, the final one of the 38.
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.data() + at));
    // The comparison is signed, so bytes from 0x80 up count as negative, fail the lower bound and
    // are not taken for digits.
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(w, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(w, _mm_set1_epi8('9' + 1)));
    const __m128i upper =
        _mm_and_si128(_mm_cmpgt_epi8(w, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(w, _mm_set1_epi8('F' + 1)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, upper)));
  };
  // Bit k of a mask stands for byte at + k, so the dash at 9 is bit 8 of the block from 1. A dash
  // is no hex digit and its bit is 0, which is why the whole mask can be compared at once.
  constexpr unsigned kFirst = 0xFFFFu & ~(1u << 8 | 1u << 13);  // dashes at 9 and 14
  constexpr unsigned kSecond = 0xFFFFu & ~(1u << 2 | 1u << 7);  // dashes at 19 and 24
  // Bytes 33 to 36 are bits 11 to 14 of the block from 22. The bits below belong to bytes the
  // second block has covered, and bit 15 is the closing brace.
  constexpr unsigned kLast = 0xFu << 11;                        // 33..36
  return hexDigits(1) == kFirst && hexDigits(17) == kSecond && (hexDigits(22) & kLast) == kLast;
#else
  static constexpr auto kUpperHex = [] {
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = true;
    return t;
  }();
  // The digit groups at 1..8, 10..13, 15..18, 20..23 and 25..36, checked without early exits.
  bool ok = true;
  // Dashes were checked above, so their positions count as good here; the table has no entry for
  // them.
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    ok &= dash || kUpperHex[static_cast<unsigned char>(g[i])];
  }
  return ok;
#endif
}

// Grows the string once and writes in place behind what it already holds: the byte 0x2F adds "2f".
// The data must not lie inside out, since the resize may move its buffer.
void AppendHex(std::string& out, const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t at = out.size();
  out.resize(at + size * 2);
  char* p = out.data() + at;
  for (std::size_t i = 0; i < size; ++i) {
    *p++ = kDigits[data[i] >> 4];
    *p++ = kDigits[data[i] & 0xF];
  }
}

// An odd length leaves out untouched, but a bad digit leaves it resized and partly filled, so it
// counts only when the result is true. Empty text succeeds with no bytes.
bool ParseHex(std::string_view text, Bytes& out) {
  if (text.size() % 2 != 0) return false;
  out.resize(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = HexDigit(text[2 * i]);
    const int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace tw::ado
