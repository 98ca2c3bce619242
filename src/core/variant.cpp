#include "core/variant.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/error.h"
#include "core/text.h"

namespace tw {

namespace {

// These three helpers are noreturn so that a switch case can end with one of them: the Null cases
// below have no break and would otherwise run on into the next case.
[[noreturn]] void TypeMismatch() {
  Raise(errnum::TypeMismatch, "", "");
}
[[noreturn]] void Overflow() {
  Raise(errnum::Overflow, "", "");
}
[[noreturn]] void InvalidUseOfNull() {
  Raise(errnum::InvalidUseOfNull, "", "");
}

// Strips U+0020 only, so a tab or line break stays and makes the scanners reject the text. The
// result is a view into the argument, which must outlive it.
std::string_view TrimSpaces(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

inline bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Folds only A to Z; other bytes must match exactly. That is enough for the words True and False
// in ToBool.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// A number in the fixed text form: [+|-] digits [. digits] [(e|E) [+|-] digits], at least one digit
// in the mantissa. The pieces are views into the scanned text.
struct DecimalText {
  bool negative = false;
  std::string_view intDigits;
  std::string_view fracDigits;
  std::string_view unsignedText;  // from the first mantissa character to the end
  long long exponent = 0;         // saturated far beyond any meaningful magnitude
};

// Accepts "5.", ".5" and "+1e3"; rejects ".", "1e" and inner spaces. The result holds views into
// text, so the caller must keep that storage alive while using it.
std::optional<DecimalText> ScanDecimal(std::string_view text) {
  const std::string_view s = TrimSpaces(text);
  DecimalText d;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
  d.unsignedText = s.substr(i);
  std::size_t b = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  d.intDigits = s.substr(b, i - b);
  if (i < s.size() && s[i] == '.') {
    b = ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    d.fracDigits = s.substr(b, i - b);
  }
  if (d.intDigits.empty() && d.fracDigits.empty()) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negExp = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negExp = s[i++] == '-';
    b = i;
    long long e = 0;
    while (i < s.size() && IsDigit(s[i])) {
      // Once e reaches 1e9 further digits are consumed but ignored, so a very long exponent cannot
      // overflow e and the text still counts as a number.
      if (e < 1'000'000'000) e = e * 10 + (s[i] - '0');
      ++i;
    }
    if (i == b) return std::nullopt;
    d.exponent = negExp ? -e : e;
  }
  // Anything left over, such as a unit or a thousands separator, makes the whole text a
  // non-number.
  if (i != s.size()) return std::nullopt;
  return d;
}

// Overflow is returned rather than raised because callers differ: the conversions raise, while
// CompareNumberText goes on to try a double.
enum class ScaleResult { Ok, Overflow };

// value * 10^scale rounded half to even into an int64, exactly (no binary floating point on the way).
ScaleResult ScaleToInt64(const DecimalText& d, int scale, std::int64_t& out) {
  // The digits are indexed as one run with the decimal point ignored, so "12.34" reads as 1, 2, 3,
  // 4.
  const std::size_t len = d.intDigits.size() + d.fracDigits.size();
  auto digit = [&](std::size_t k) {
    return k < d.intDigits.size() ? d.intDigits[k] - '0' : d.fracDigits[k - d.intDigits.size()] - '0';
  };
  // Counts how many leading digits lie left of the point after scaling. For "2.00015" with scale 4
  // it is 1 + 0 + 4 = 5, so 20001 is kept and the last 5 decides the rounding.
  const long long keep = static_cast<long long>(d.intDigits.size()) + d.exponent + scale;  // integer digits
  // A negative value may reach 2^63 in magnitude, one more than a positive one, so the smallest
  // int64 converts too.
  const std::uint64_t limit = d.negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  std::uint64_t acc = 0;
  auto push = [&](int dg) {
    // Tests before multiplying: acc * 10 + dg stays within limit exactly when acc is at most
    // (limit - dg) / 10 in integer division.
    if (acc > (limit - static_cast<std::uint64_t>(dg)) / 10) return false;
    acc = acc * 10 + static_cast<std::uint64_t>(dg);
    return true;
  };
  const std::size_t whole =
      keep <= 0 ? 0 : (static_cast<unsigned long long>(keep) < len ? static_cast<std::size_t>(keep) : len);
  for (std::size_t k = 0; k < whole; ++k) {
    if (!push(digit(k))) return ScaleResult::Overflow;
  }
  // Appends the zeros that a positive exponent or the scale asks for. A nonzero acc overflows
  // after at most 19 of them, and zero leaves at once, so a huge exponent cannot make this loop
  // run long.
  for (long long k = static_cast<long long>(len); k < keep; ++k) {
    if (acc == 0) break;  // zeros stay zero however far they are shifted
    if (!push(0)) return ScaleResult::Overflow;
  }
  // When keep is negative, the value is below a tenth of a unit, so it rounds to zero and no digit
  // needs testing.
  if (keep >= 0 && static_cast<unsigned long long>(keep) < len) {
    const std::size_t first = static_cast<std::size_t>(keep);
    const int f = digit(first);
    bool up = f > 5;
    // An exact tie goes to the even neighbour; any nonzero digit after the 5 makes it more than a
    // tie. With scale 0, "2.5" gives 2, "3.5" gives 4 and "2.501" gives 3.
    if (f == 5) {
      bool rest = false;
      for (std::size_t k = first + 1; k < len && !rest; ++k) rest = digit(k) != 0;
      up = rest || (acc & 1U) != 0;
    }
    if (up) {
      // Rounding up can itself pass the limit, so it needs its own check after the digits have
      // fitted.
      if (acc == limit) return ScaleResult::Overflow;
      ++acc;
    }
  }
  // Negating in unsigned arithmetic lets a magnitude of 2^63 become the smallest int64 without
  // signed overflow.
  out = d.negative ? static_cast<std::int64_t>(0 - acc) : static_cast<std::int64_t>(acc);
  return ScaleResult::Ok;
}

// Returns nullopt when the value is too large for a double; a value too small for one becomes a
// zero with the text's sign.
std::optional<double> ToDoubleExact(const DecimalText& d) {
  double v = 0;
  const char* first = d.unsignedText.data();
  const char* last = first + d.unsignedText.size();
  const auto r = std::from_chars(first, last, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Decide between overflow (not a number we can hold) and underflow (zero) by the magnitude.
    std::size_t lead = 0;
    const std::string digits = std::string(d.intDigits) + std::string(d.fracDigits);
    while (lead < digits.size() && digits[lead] == '0') ++lead;
    if (lead == digits.size()) return d.negative ? -0.0 : 0.0;
    // Gives the power of ten just above the first nonzero digit. from_chars reports both extremes
    // with the same error, so "1e400" (401) is told apart from "1e-400" (-399) here.
    const long long magnitude =
        static_cast<long long>(d.intDigits.size()) - static_cast<long long>(lead) + d.exponent;
    if (magnitude > 0) return std::nullopt;
    return d.negative ? -0.0 : 0.0;
  }
  if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
  return d.negative ? -v : v;
}

// std::round moves ties away from zero, so ties are handled by halving: 2.5 gives 2 * round(1.25)
// = 2, and 3.5 gives 2 * round(1.75) = 4.
double RoundHalfEven(double d) {
  const double r = std::round(d);
  if (std::fabs(d - std::trunc(d)) == 0.5) return 2.0 * std::round(d / 2.0);
  return r;
}

// The limits lo and hi are inclusive and are tested after rounding, so a value slightly past hi
// still converts if it rounds to hi.
std::int64_t RoundDoubleToInt64(double d, std::int64_t lo, std::int64_t hi) {
  if (!std::isfinite(d)) Overflow();
  // The range test must come before the cast, since converting an out-of-range double to an
  // integer is undefined. The upper test uses >= because 2^63 itself does not fit.
  const double r = RoundHalfEven(d);
  // 2^63 is exact in double; int32/int16 bounds are exact too.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) Overflow();
  const auto v = static_cast<std::int64_t>(r);
  if (v < lo || v > hi) Overflow();
  return v;
}

// Works on the scaled integer alone, so no precision is lost: 2.5 is 25000, giving q = 2 and r =
// 5000, and an even q stays 2; 35000 gives 3 and moves to 4.
std::int64_t RoundCurrencyToInt64(Currency c) {
  std::int64_t q = c.scaled / 10000;
  const std::int64_t r = c.scaled % 10000;  // sign follows scaled
  const std::int64_t ar = r < 0 ? -r : r;
  // Division truncates toward zero, so the step away from zero takes the sign of r: -3.5 has q =
  // -3 and becomes -4.
  if (ar > 5000 || (ar == 5000 && (q & 1) != 0)) q += (r < 0 ? -1 : 1);
  return q;
}

constexpr double kMinDateDays = -657435.0;   // exclusive: 0100-01-01 is -657434 (fraction counts forward)
constexpr double kMaxDateDays = 2958466.0;   // exclusive: 9999-12-31 is 2958465
constexpr std::int64_t kEpochShift = 25569;  // 1970-01-01 as days since 1899-12-30
constexpr std::int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date (month may be any value; it is normalised).
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Carries months outside 1 to 12 into the year before the month is reduced: month 13 adds one
  // year, month 0 becomes December of the year before.
  y += (m - 1 >= 0) ? (m - 1) / 12 : -((12 - m) / 12);
  m = ((m - 1) % 12 + 12) % 12 + 1;
  // Years are counted from March, which puts the leap day at the end of the year and keeps the
  // month offsets below independent of leap years.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // From March on, month lengths repeat in groups of five that total 153 days, and the integer
  // division yields the days before each month. January is the tenth month after March, giving
  // 1532 / 5 = 306.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days; 719468 is the day count from 0000-03-01 to 1970-01-01, so
  // 1970-01-01 itself gives 0.
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, using the same March-based years and 400-year eras.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far in the era, so that dividing by 365 yields the year even
  // on its last day.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
// The month must be 1 to 12, as it indexes the table; ValidDate tests it before calling.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Serial day and time of day (milliseconds, 0..86399999) to the platform's day value.
double DaysValue(std::int64_t serial, std::int64_t ms) {
  const double frac = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
  // The fraction counts forward within the day even for negative serials, so it is subtracted
  // there: day -1 at 06:00 is -1.25, not -0.75.
  return serial >= 0 ? static_cast<double>(serial) + frac : static_cast<double>(serial) - frac;
}

// Broken-down parts of a day value: serial day and milliseconds of the day, rounded to the ms.
void SplitDays(double days, std::int64_t& serial, std::int64_t& ms) {
  // The bound keeps the cast to an integer defined and the resulting year within an int; NaN and
  // infinities are refused as well.
  if (!std::isfinite(days) || days <= -1e9 || days >= 1e9) Overflow();
  const double ip = std::trunc(days);
  serial = static_cast<std::int64_t>(ip);
  // The absolute value undoes the sign rule of DaysValue, so -1.25 splits into day -1 and 06:00.
  ms = std::llround(std::fabs(days - ip) * static_cast<double>(kMsPerDay));
  // Rounding can reach a full day: 0.9999999999 gives 86400000 ms, which becomes midnight of the
  // next day instead of hour 24.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    serial += 1;
  }
}

struct Fields {
  int year, month, day, hour, minute, second, ms;
};

Fields PartsOf(Date d) {
  Fields f{};
  d.ToParts(f.year, f.month, f.day, f.hour, f.minute, f.second, f.ms);
  return f;
}

// Fixed-width unsigned decimal of exactly `width` digits at s[i..].
bool ReadDigits(std::string_view s, std::size_t& i, std::size_t minW, std::size_t maxW, int& out) {
  // Reads greedily from minW up to maxW digits. Both i and out change only on success, and an
  // extra digit is left for the caller's next check to reject. Callers ask for at most four
  // digits, so v cannot overflow.
  std::size_t k = 0;
  int v = 0;
  while (i + k < s.size() && k < maxW && IsDigit(s[i + k])) v = v * 10 + (s[i + k++] - '0');
  if (k < minW) return false;
  i += k;
  out = v;
  return true;
}

// hh:mm[:ss[.fff]] starting at s[i]; consumes to the end of s or returns false.
bool ReadTime(std::string_view s, std::size_t i, bool allowFraction, int& h, int& mi, int& sec, int& ms) {
  sec = 0;
  ms = 0;
  if (!ReadDigits(s, i, 1, 2, h) || i >= s.size() || s[i++] != ':' || !ReadDigits(s, i, 2, 2, mi))
    return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!ReadDigits(s, i, 2, 2, sec)) return false;
    // Without allowFraction the point is left unread, and the end-of-text test below then rejects
    // the text.
    if (allowFraction && i < s.size() && s[i] == '.') {
      ++i;
      const std::size_t b = i;
      if (!ReadDigits(s, i, 1, 3, ms)) return false;
      // Pads a short fraction to milliseconds: ".5" reads as 5 and becomes 500. A fourth digit
      // stays unread and fails the final test.
      for (std::size_t k = i - b; k < 3; ++k) ms *= 10;
    }
  }
  return i == s.size() && h <= 23 && mi <= 59 && sec <= 59;
}

// The order matters: the month is proved to be in range before DaysInMonth uses it as an index.
bool ValidDate(int y, int m, int d) {
  return y >= 100 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

std::strong_ordering FromInt(int c) {
  return c < 0   ? std::strong_ordering::less
         : c > 0 ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

// A value reduced for numeric comparison: exact integers and Currency are kept exact.
struct Num {
  // The default of Int with value 0 is what NumOf returns for an Empty value.
  enum Kind { Int, Cur, Dbl } kind = Int;
  std::int64_t i = 0;  // Int value or Currency scaled
  double d = 0;
};

// Same kinds compare their int64 directly, an integer against a Currency stays exact, and a Double
// on either side moves the comparison to long double.
std::strong_ordering CompareNum(const Num& a, const Num& b) {
  if (a.kind == Num::Int && b.kind == Num::Int) return a.i <=> b.i;
  if (a.kind == Num::Cur && b.kind == Num::Cur) return a.i <=> b.i;
  if (a.kind != Num::Dbl && b.kind != Num::Dbl) {
    // One integer against one Currency: compare the integer with floor(cur) and the remainder.
    const bool aIsInt = a.kind == Num::Int;
    const std::int64_t n = aIsInt ? a.i : b.i;
    const std::int64_t scaled = aIsInt ? b.i : a.i;
    // The Currency is divided rather than the integer multiplied, since a large integer times
    // 10000 would overflow.
    std::int64_t q = scaled / 10000;
    std::int64_t r = scaled % 10000;
    // Turns truncation into floor so the remainder is not negative: -0.5 is -5000, giving q = -1
    // and r = 5000.
    if (r < 0) {
      q -= 1;
      r += 10000;
    }
    std::strong_ordering c = n <=> q;
    // Equal to the floor with something left over means the integer is smaller: 2 against 2.5 has
    // q = 2 and r = 5000.
    if (c == std::strong_ordering::equal && r != 0) c = std::strong_ordering::less;
    // The result so far is integer against Currency, so it is reversed when a was the Currency.
    if (!aIsInt) c = 0 <=> c;
    return c;
  }
  // Against a Double: long double holds every int64 exactly on the target platform; a Currency takes
  // its Double value, as in the platform's mixed arithmetic (so Currency 0.1 equals Double 0.1).
  auto wide = [](const Num& n) -> long double {
    switch (n.kind) {
      case Num::Int:
        return static_cast<long double>(n.i);
      case Num::Cur:
        return static_cast<long double>(Currency{n.i}.ToDouble());
      case Num::Dbl:
        break;
    }
    return static_cast<long double>(n.d);
  };
  const long double x = wide(a);
  const long double y = wide(b);
  if (x < y) return std::strong_ordering::less;
  if (x > y) return std::strong_ordering::greater;
  if (x == y) return std::strong_ordering::equal;
  // NaN never arises from the fixed forms; order it after every number so sorting stays total.
  const bool xn = std::isnan(x);
  const bool yn = std::isnan(y);
  return xn == yn ? std::strong_ordering::equal
                  : (xn ? std::strong_ordering::greater : std::strong_ordering::less);
}

}  // namespace

// ----- Currency and Date -----

Currency Currency::FromDouble(double d) {
  if (!std::isfinite(d)) Overflow();
  // The shortest text of the double names the decimal value the caller meant; rounding that text
  // exactly avoids binary artefacts (2.00005 rounds as written, not as 2.0000499999...).
  char buf[64];
  // The text may come out in scientific form, such as 1e+20, which ScanDecimal reads too.
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  const auto scanned = ScanDecimal(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  Currency c;
  if (!scanned || ScaleToInt64(*scanned, 4, c.scaled) != ScaleResult::Ok) Overflow();
  return c;
}

// Day 0 is the last day of the month before, so 2023, 3, 0 gives 2023-02-28. Raises an error if
// the result lies outside the years 100 to 9999.
Date Date::FromParts(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  // Parts out of their range carry into the next larger part (month 13 is January of the next year).
  const std::int64_t totalMs =
      ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
  // Division truncates toward zero, so a negative time borrows a day: second -1 becomes 23:59:59
  // of the day before.
  std::int64_t dayCarry = totalMs / kMsPerDay;
  std::int64_t ms = totalMs % kMsPerDay;
  if (ms < 0) {
    ms += kMsPerDay;
    dayCarry -= 1;
  }
  const std::int64_t serial = DaysFromCivil(year, month, 1) + (day - 1) + dayCarry + kEpochShift;
  const double days = DaysValue(serial, ms);
  if (!(days > kMinDateDays && days < kMaxDateDays))
    Raise(errnum::InvalidProcedureCall, "Date.FromParts", "");
  return Date{days};
}

// Rounds to the nearest millisecond through SplitDays, so a small binary error in the fraction
// does not show up as 59.999 seconds.
void Date::ToParts(int& year, int& month, int& day, int& hour, int& minute, int& second,
                   int& millisecond) const {
  std::int64_t serial = 0;
  std::int64_t ms = 0;
  SplitDays(days, serial, ms);
  CivilFromDays(serial - kEpochShift, year, month, day);
  millisecond = static_cast<int>(ms % 1000);
  second = static_cast<int>((ms / 1000) % 60);
  minute = static_cast<int>((ms / 60000) % 60);
  hour = static_cast<int>(ms / 3600000);
}

// ----- Variant: construction and access -----

Variant::Variant(const char* s) : v_(std::string(s ? s : "")) {}
Variant::Variant(std::string_view s) : v_(std::string(s)) {}
Variant::Variant(std::string s) : v_(std::move(s)) {}
Variant::Variant(List list) : v_(std::make_shared<List>(std::move(list))) {}
Variant::Variant(Bytes bytes) : v_(std::make_shared<Bytes>(std::move(bytes))) {}
Variant::Variant(ObjectPtr obj) : v_(std::move(obj)) {}

bool Variant::IsNumberType() const {
  switch (Type()) {
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong:
    case VarType::Double:
    case VarType::Currency:
      return true;
    default:
      return false;
  }
}

const std::string& Variant::Str() const {
  if (const auto* s = std::get_if<std::string>(&v_)) return *s;
  TypeMismatch();
}

const List& Variant::AsList() const {
  if (const auto* p = std::get_if<std::shared_ptr<List>>(&v_)) return **p;
  TypeMismatch();
}

List& Variant::AsList() {
  auto* p = std::get_if<std::shared_ptr<List>>(&v_);
  if (!p) TypeMismatch();
  // Assigning through p gives this Variant its own list, so other holders keep the old contents.
  // The check happens at the call: a reference kept while another owner appears would write to the
  // list both share.
  if (p->use_count() > 1) *p = std::make_shared<List>(**p);  // detach before the caller changes it
  return **p;
}

const Bytes& Variant::AsBytes() const {
  if (const auto* p = std::get_if<std::shared_ptr<Bytes>>(&v_)) return **p;
  TypeMismatch();
}

const ObjectPtr& Variant::AsObject() const {
  if (const auto* p = std::get_if<ObjectPtr>(&v_)) return *p;
  TypeMismatch();
}

// An empty list gives -1. This goes through the const AsList, so asking for the bound does not
// copy a shared list.
Long Variant::UBound() const {
  return static_cast<Long>(AsList().size()) - 1;
}

// ----- Variant: conversions -----

std::string Variant::ToStr() const {
  switch (Type()) {
    case VarType::Empty:
      return {};
    case VarType::Null:
      InvalidUseOfNull();
    case VarType::Integer:
      return std::to_string(std::get<Integer>(v_));
    case VarType::Long:
      return std::to_string(std::get<Long>(v_));
    case VarType::LongLong:
      return std::to_string(std::get<std::int64_t>(v_));
    case VarType::Double:
      return FormatDouble(std::get<double>(v_));
    case VarType::Currency:
      return FormatCurrency(std::get<Currency>(v_));
    case VarType::Date:
      return FormatDate(std::get<Date>(v_));
    case VarType::Boolean:
      return std::get<bool>(v_) ? "True" : "False";
    case VarType::String:
      return std::get<std::string>(v_);
    case VarType::Bytes: {
      // The bytes are taken over as they are, with no check or conversion of their encoding.
      const Bytes& b = AsBytes();
      return std::string(b.begin(), b.end());
    }
    default:
      TypeMismatch();
  }
}

namespace {

// Shared body of the integer conversions: the value rounded half to even, within [lo, hi].
std::int64_t ToInt64In(const Variant& v, std::int64_t lo, std::int64_t hi) {
  // The first switch settles the values that need no rounding and refuses the types that cannot
  // convert; the second rounds the numeric types that are left.
  std::int64_t r = 0;
  switch (v.Type()) {
    case VarType::Empty:
      return 0;
    case VarType::Null:
      InvalidUseOfNull();
    case VarType::Boolean:
      return v.ToBool() ? -1 : 0;
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong:
    case VarType::Double:
    case VarType::Date:
    case VarType::Currency:
      break;
    case VarType::String: {
      // Text goes straight from its digits to an integer, so large values keep every digit that a
      // double would lose: "9007199254740993" stays exact.
      const auto d = ScanDecimal(v.Str());
      if (!d) TypeMismatch();
      if (ScaleToInt64(*d, 0, r) != ScaleResult::Ok) Overflow();
      if (r < lo || r > hi) Overflow();
      return r;
    }
    default:
      TypeMismatch();
  }
  switch (v.Type()) {
    case VarType::Currency:
      r = RoundCurrencyToInt64(v.ToCurrency());
      break;
    case VarType::Double:
    case VarType::Date:
      return RoundDoubleToInt64(v.ToDouble(), lo, hi);
    default:
      // Only the three integer types get here, and ToLongLong answers those before it would call
      // this function, so the two do not recurse. Keep its early returns for that reason.
      r = v.ToLongLong();
      break;
  }
  if (r < lo || r > hi) Overflow();
  return r;
}

}  // namespace

Long Variant::ToLong() const {
  if (const auto* p = std::get_if<Long>(&v_)) return *p;
  return static_cast<Long>(
      ToInt64In(*this, std::numeric_limits<Long>::min(), std::numeric_limits<Long>::max()));
}

Integer Variant::ToInteger() const {
  if (const auto* p = std::get_if<Integer>(&v_)) return *p;
  return static_cast<Integer>(
      ToInt64In(*this, std::numeric_limits<Integer>::min(), std::numeric_limits<Integer>::max()));
}

std::int64_t Variant::ToLongLong() const {
  if (const auto* p = std::get_if<Integer>(&v_)) return *p;
  if (const auto* p = std::get_if<Long>(&v_)) return *p;
  if (const auto* p = std::get_if<std::int64_t>(&v_)) return *p;
  return ToInt64In(*this, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

double Variant::ToDouble() const {
  switch (Type()) {
    case VarType::Empty:
      return 0.0;
    case VarType::Null:
      InvalidUseOfNull();
    case VarType::Integer:
      return std::get<Integer>(v_);
    case VarType::Long:
      return std::get<Long>(v_);
    case VarType::LongLong:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case VarType::Double:
      return std::get<double>(v_);
    case VarType::Currency:
      return std::get<Currency>(v_).ToDouble();
    case VarType::Date:
      return std::get<Date>(v_).days;
    case VarType::Boolean:
      return std::get<bool>(v_) ? -1.0 : 0.0;
    case VarType::String: {
      const auto d = ScanDecimal(Str());
      if (!d) TypeMismatch();
      const auto v = ToDoubleExact(*d);
      if (!v) Overflow();
      // Text too small for a double arrives here as zero, while text too large has already raised
      // an overflow.
      return *v;
    }
    default:
      TypeMismatch();
  }
}

Currency Variant::ToCurrency() const {
  constexpr std::int64_t kMaxWhole = 922337203685477;  // |integer| that still fits after * 10000
  auto fromInt = [](std::int64_t i) {
    if (i > kMaxWhole || i < -kMaxWhole) Overflow();
    return Currency{i * 10000};
  };
  switch (Type()) {
    case VarType::Empty:
      return Currency{};
    case VarType::Null:
      InvalidUseOfNull();
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong:
      return fromInt(ToLongLong());
    case VarType::Boolean:
      return fromInt(std::get<bool>(v_) ? -1 : 0);
    case VarType::Double:
      return Currency::FromDouble(std::get<double>(v_));
    case VarType::Date:
      return Currency::FromDouble(std::get<Date>(v_).days);
    case VarType::Currency:
      return std::get<Currency>(v_);
    case VarType::String: {
      const auto d = ScanDecimal(Str());
      if (!d) TypeMismatch();
      Currency c;
      // Scaling by four places straight from the digits keeps text out of binary floating point
      // and rounds ties to even: "0.00005" gives 0.
      if (ScaleToInt64(*d, 4, c.scaled) != ScaleResult::Ok) Overflow();
      return c;
    }
    default:
      TypeMismatch();
  }
}

bool Variant::ToBool() const {
  switch (Type()) {
    case VarType::Empty:
      return false;
    case VarType::Null:
      InvalidUseOfNull();
    case VarType::Boolean:
      return std::get<bool>(v_);
    case VarType::Integer:
      return std::get<Integer>(v_) != 0;
    case VarType::Long:
      return std::get<Long>(v_) != 0;
    case VarType::LongLong:
      return std::get<std::int64_t>(v_) != 0;
    case VarType::Double:
      return std::get<double>(v_) != 0.0;
    case VarType::Currency:
      return std::get<Currency>(v_).scaled != 0;
    case VarType::Date:
      return std::get<Date>(v_).days != 0.0;
    case VarType::String: {
      // The words are tried before numbers, in any ASCII case. The other numeric conversions do
      // not accept them and raise a type mismatch.
      const std::string_view t = TrimSpaces(Str());
      if (EqualsAsciiNoCase(t, "True")) return true;
      if (EqualsAsciiNoCase(t, "False")) return false;
      const auto d = ScanDecimal(t);
      if (!d) TypeMismatch();
      for (char c : d->intDigits)
        if (c != '0') return true;
      for (char c : d->fracDigits)
        if (c != '0') return true;
      return false;
    }
    default:
      TypeMismatch();
  }
}

Date Variant::ToDate() const {
  auto fromDays = [](double d) {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(d > kMinDateDays && d < kMaxDateDays)) Overflow();
    return Date{d};
  };
  switch (Type()) {
    case VarType::Empty:
      return Date{};
    case VarType::Null:
      InvalidUseOfNull();
    case VarType::Date:
      return std::get<Date>(v_);
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong:
    case VarType::Double:
    case VarType::Currency:
      return fromDays(ToDouble());
    case VarType::String: {
      // Text must have a date or time form; a day number written as text, such as "45000", is a
      // type mismatch although the number 45000 converts.
      const auto d = ParseDate(Str());
      if (!d) TypeMismatch();
      return *d;
    }
    default:
      TypeMismatch();
  }
}

// ----- Tests, text forms and comparison -----

bool IsNumeric(const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty:
    case VarType::Boolean:
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong:
    case VarType::Double:
    case VarType::Currency:
      return true;
    case VarType::String:
      return ParseNumber(v.Str()).has_value();
    default:
      return false;
  }
}

// Numbers are not dates here, although ToDate accepts those within range.
bool IsDate(const Variant& v) {
  if (v.IsDateValue()) return true;
  return v.IsString() && ParseDate(v.Str()).has_value();
}

// Gives blank text for Null where ToStr raises an error; a list or an object still raises a type
// mismatch.
std::string ToText(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return {};
  return v.ToStr();
}

// Returns nullopt both for text that is not a number and for one too large for a double.
std::optional<double> ParseNumber(std::string_view text) {
  const auto d = ScanDecimal(text);
  if (!d) return std::nullopt;
  return ToDoubleExact(*d);
}

std::optional<Date> ParseDate(std::string_view text) {
  const std::string_view s = TrimSpaces(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  std::size_t i = 0;
  // The length and the dash in fifth place select this form, and the length also guarantees that
  // the first index after the year is valid.
  if (s.size() >= 10 && s[4] == '-') {  // ISO date, optionally with a time
    if (!ReadDigits(s, i, 4, 4, y) || s[i++] != '-' || !ReadDigits(s, i, 2, 2, mo) || i >= s.size() ||
        s[i++] != '-' || !ReadDigits(s, i, 2, 2, d)) {
      return std::nullopt;
    }
    if (i < s.size()) {
      if ((s[i] != ' ' && s[i] != 'T') || !ReadTime(s, i + 1, true, h, mi, sec, ms)) return std::nullopt;
    }
  } else if (s.find('/') != std::string_view::npos) {  // US M/D/YYYY, optionally with a time
    if (!ReadDigits(s, i, 1, 2, mo) || i >= s.size() || s[i++] != '/' || !ReadDigits(s, i, 1, 2, d) ||
        i >= s.size() || s[i++] != '/' || !ReadDigits(s, i, 4, 4, y)) {
      return std::nullopt;
    }
    if (i < s.size() && (s[i] != ' ' || !ReadTime(s, i + 1, false, h, mi, sec, ms))) return std::nullopt;
  } else {  // time of day only: day 0
    if (!ReadTime(s, 0, false, h, mi, sec, ms)) return std::nullopt;
    // Returns before the calendar check, since y, mo and d are still 0. "12:00" gives 0.5.
    return Date{DaysValue(0, ((h * 60 + mi) * 60 + sec) * 1000)};
  }
  // Must come before FromParts, which would carry 2023-02-30 over to 2023-03-02 instead of
  // refusing it.
  if (!ValidDate(y, mo, d)) return std::nullopt;
  return Date::FromParts(y, mo, d, h, mi, sec, ms);
}

// Leaves out a midnight time and zero milliseconds. Day 0 is printed like any other, so a plain
// time of 08:30 appears as "1899-12-30 08:30:00". ParseDate reads these forms back.
std::string FormatDate(Date d) {
  const Fields f = PartsOf(d);
  std::string out = fmt::format("{:04}-{:02}-{:02}", f.year, f.month, f.day);
  if (f.hour == 0 && f.minute == 0 && f.second == 0 && f.ms == 0) return out;
  out += fmt::format(" {:02}:{:02}:{:02}", f.hour, f.minute, f.second);
  if (f.ms != 0) out += fmt::format(".{:03}", f.ms);
  return out;
}

std::string FormatIsoDateTime(Date d, bool withFraction) {
  const Fields f = PartsOf(d);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", f.year, f.month, f.day, f.hour, f.minute, f.second);
  // Without the fraction the milliseconds are cut off, not rounded into the seconds.
  if (withFraction && f.ms != 0) out += fmt::format(".{:03}", f.ms);
  return out;
}

std::string FormatDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  // Also catches negative zero, so its sign is not printed.
  if (d == 0.0) return "0";
  // Shortest round-trip digits, in scientific form: d[.ddd]e(+|-)xx.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t ePos = sci.find('e');
  std::string_view mant = sci.substr(0, ePos);
  const bool negative = !mant.empty() && mant.front() == '-';
  if (negative) mant.remove_prefix(1);
  int exp = 0;
  {
    std::string_view e = sci.substr(ePos + 1);
    // std::from_chars does not accept a plus sign, so it has to go first.
    if (!e.empty() && e.front() == '+') e.remove_prefix(1);
    std::from_chars(e.data(), e.data() + e.size(), exp);
  }
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  std::string out = negative ? "-" : "";
  // Fixed form covers 0.0001 up to below 1E+15; outside that 0.00001 prints as "1E-05", with at
  // least two exponent digits.
  if (exp >= 15 || exp < -4) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "E-" : "E+";
    out += fmt::format("{:02}", exp < 0 ? -exp : exp);
  } else if (exp >= 0) {
    // An exponent of 3 means four integer digits: digits "12345" give "1234.5", while "15" is
    // filled up with zeros to "1500".
    const auto intLen = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= intLen) {
      out += digits + std::string(intLen - digits.size(), '0');
    } else {
      out += digits.substr(0, intLen) + "." + digits.substr(intLen);
    }
  } else {
    // 0.0025 has exponent -3 and digits "25", so two zeros follow the point.
    out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  }
  return out;
}

std::string FormatCurrency(Currency c) {
  const bool negative = c.scaled < 0;
  // The magnitude is formed in unsigned arithmetic because the smallest int64 has no positive
  // counterpart.
  const std::uint64_t mag =
      negative ? 0 - static_cast<std::uint64_t>(c.scaled) : static_cast<std::uint64_t>(c.scaled);
  std::string out = negative ? "-" : "";
  out += std::to_string(mag / 10000);
  std::uint64_t frac = mag % 10000;
  // Zero padding comes before trimming, so 10050 has fraction "0050" and prints as "1.005". The
  // nonzero test also ensures that the trimming loop stops at a digit.
  if (frac != 0) {
    std::string f = fmt::format("{:04}", frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

namespace {

enum class Side { Empty, Number, Text };

// Bytes count as text, and Date and Boolean as numbers. Lists and objects raise a type mismatch,
// so they cannot be compared.
Side SideOf(const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty:
      return Side::Empty;
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong:
    case VarType::Double:
    case VarType::Currency:
    case VarType::Date:
    case VarType::Boolean:
      return Side::Number;
    case VarType::String:
    case VarType::Bytes:
      return Side::Text;
    default:
      TypeMismatch();
  }
}

Num NumOf(const Variant& v) {
  Num n;
  switch (v.Type()) {
    case VarType::Double:
      n.kind = Num::Dbl;
      n.d = v.ToDouble();
      break;
    case VarType::Date:
      n.kind = Num::Dbl;
      n.d = v.ToDate().days;
      break;
    case VarType::Currency:
      n.kind = Num::Cur;
      n.i = v.ToCurrency().scaled;
      break;
    case VarType::Empty:
      break;
    default:
      // Takes the integer types and Boolean, so True compares as -1.
      n.i = v.ToLongLong();
      break;
  }
  return n;
}

std::string TextOf(const Variant& v) {
  return v.IsEmpty() ? std::string() : v.ToStr();
}

std::strong_ordering CompareTexts(std::string_view a, std::string_view b, CompareMethod method) {
  return FromInt(method == CompareMethod::Text ? CompareTextNoCase(a, b) : CompareBinary(a, b));
}

// A number against a text: numerically when the text is a number; a Date against a date text as
// dates; otherwise the number's own text against the text.
std::strong_ordering CompareNumberText(const Variant& number, const Variant& text, CompareMethod method) {
  // Held in a local because the views from ScanDecimal point into it.
  const std::string t = text.ToStr();
  if (const auto d = ScanDecimal(t)) {
    Num n;
    // Whole numbers without an exponent, such as "42" or "42.00", compare as exact integers.
    // Others, such as "2.5" or "1e3", take the double path below.
    if (ScaleToInt64(*d, 0, n.i) == ScaleResult::Ok &&
        d->fracDigits.find_first_not_of('0') == std::string_view::npos && d->exponent == 0) {
      n.kind = Num::Int;
      return CompareNum(NumOf(number), n);
    }
    // Text too large for a double falls through and is compared as text.
    if (const auto dv = ToDoubleExact(*d)) {
      n.kind = Num::Dbl;
      n.d = *dv;
      return CompareNum(NumOf(number), n);
    }
  }
  // Numeric text was handled above, so a Date against "45000" compares day numbers, and against
  // "2024-01-05" the parsed date.
  if (number.IsDateValue()) {
    if (const auto dt = ParseDate(t)) return CompareNum(NumOf(number), Num{Num::Dbl, 0, dt->days});
  }
  // This is how Boolean True can match the text "True".
  return CompareTexts(number.ToStr(), t, method);
}

}  // namespace

std::optional<std::strong_ordering> Compare(const Variant& a, const Variant& b, CompareMethod method) {
  // Null on either side, or on both, has no order. The test comes before SideOf, which would raise
  // an error for Null.
  if (a.IsNull() || b.IsNull()) return std::nullopt;
  const Side sa = SideOf(a);
  const Side sb = SideOf(b);
  if (sa == Side::Empty && sb == Side::Empty) return std::strong_ordering::equal;
  if (sa == Side::Text && sb == Side::Text) return CompareTexts(a.ToStr(), b.ToStr(), method);
  if (sa != Side::Text && sb != Side::Text) return CompareNum(NumOf(a), NumOf(b));  // Empty counts as 0
  // Empty counts as zero-length text here but as 0 against a number above, so it equals both.
  if (sa == Side::Empty || sb == Side::Empty) return CompareTexts(TextOf(a), TextOf(b), method);
  if (sa == Side::Number) return CompareNumberText(a, b, method);
  // The helper takes the number first, so the result is reversed for a text on the left.
  return 0 <=> CompareNumberText(b, a, method);
}

// Null equals nothing, not even another Null.
bool Equals(const Variant& a, const Variant& b, CompareMethod method) {
  const auto c = Compare(a, b, method);
  return c.has_value() && *c == std::strong_ordering::equal;
}

}  // namespace tw
