// The dynamically typed value carried by recordset fields, list elements and many arguments.
//
// Semantics follow the automation platform the tool was designed for:
//  - Empty (never assigned), Null (no data) and the empty text are three different values;
//  - strict conversions (ToStr, ToLong, ...) raise TwError: Null gives error 94 "Invalid use of Null",
//    text that is not a number error 13 "Type mismatch", a value out of range error 6 "Overflow";
//  - conversion to Long rounds half to even (2.5 -> 2, 3.5 -> 4);
//  - dates are days since 1899-12-30 (fraction = time of day).
//
// Text forms are fixed and never depend on the machine's locale (see docs/values.md):
//  - Long/Integer/LongLong: decimal, '-' for negatives;
//  - Double: the shortest text that reads back to the same double, '.' as decimal point; plain for
//    1E-4 <= |d| < 1E15, otherwise exponent written as "E+20"/"E-07" (e.g. 0.1, 1234.5, 1E+20);
//  - Currency: decimal with '.', up to four decimals, no trailing zeros (2635.23);
//  - Boolean: "True" / "False";
//  - Date: "YYYY-MM-DD" when the time is midnight, else "YYYY-MM-DD hh:mm:ss"
//    (".fff" milliseconds appended only when not zero).
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw {

using Long = std::int32_t;  // the platform's 32-bit Long
using Integer = std::int16_t;

// Exact money amount: value * 10000 (four decimals), as the platform's Currency.
struct Currency {
  std::int64_t scaled = 0;
  static Currency FromDouble(double d);  // rounds half to even at the fourth decimal; error 6 on overflow
  double ToDouble() const { return static_cast<double>(scaled) / 10000.0; }
  auto operator<=>(const Currency&) const = default;
};

// Date and time: days since 1899-12-30 00:00:00, the fraction being the time of day.
struct Date {
  double days = 0.0;
  // Parts beyond their range carry over (month 13 = January of the next year); a result outside
  // the years 100..9999 raises error 5.
  static Date FromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        int millisecond = 0);
  // Broken-down form (negative day values are handled as the platform does: the fraction counts
  // forward from midnight of the day named by the integer part).
  void ToParts(int& year, int& month, int& day, int& hour, int& minute, int& second, int& millisecond) const;
  auto operator<=>(const Date&) const = default;
};

// Base of every object a Variant can refer to (recordsets, data stores, error objects, ...).
class Object {
 public:
  virtual ~Object() = default;
};
using ObjectPtr = std::shared_ptr<Object>;

class Variant;
// A list: a zero-based array of Variants. Upper bound is size() - 1; an empty list has upper bound -1.
using List = std::vector<Variant>;
using Bytes = std::vector<std::uint8_t>;

// Type codes are the platform's VarType numbers. (g++ 12 reports scoped enumerators named like the
// type aliases above as shadowing them, though they cannot clash; the pragma keeps includers clean.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class VarType : int {
  Empty = 0,
  Null = 1,
  Integer = 2,
  Long = 3,
  Double = 5,
  Currency = 6,
  Date = 7,
  String = 8,
  Object = 9,
  Boolean = 11,
  LongLong = 20,
  Bytes = 0x2011,  // array of bytes (binary column values)
  List = 0x200C,   // array of Variants
};
#pragma GCC diagnostic pop

enum class CompareMethod { Binary = 0, Text = 1 };

class Variant {
 public:
  // The constructors of plain values are inline: rows of many values are built through them.
  Variant() : v_(std::monostate{}) {}  // Empty
  Variant(bool b) : v_(b) {}
  Variant(Integer i) : v_(i) {}
  Variant(int i) : v_(static_cast<Long>(i)) {}  // Long
  Variant(std::int64_t i) : v_(i) {}
  Variant(double d) : v_(d) {}
  Variant(Currency c) : v_(c) {}
  Variant(Date d) : v_(d) {}
  Variant(const char* s);
  Variant(std::string_view s);
  Variant(std::string s);
  Variant(List list);
  Variant(Bytes bytes);
  Variant(ObjectPtr obj);

  Variant(const Variant&) = default;
  Variant(Variant&&) noexcept = default;
  Variant& operator=(const Variant&) = default;
  Variant& operator=(Variant&&) noexcept = default;
  ~Variant() = default;

  static Variant Null() {
    Variant v;
    v.v_.emplace<NullTag>();
    return v;
  }
  static Variant Empty() { return Variant(); }

  VarType Type() const {
    static constexpr VarType kTypes[] = {
        VarType::Empty,  VarType::Null,     VarType::Integer, VarType::Long,    VarType::LongLong,
        VarType::Double, VarType::Currency, VarType::Date,    VarType::Boolean, VarType::String,
        VarType::List,   VarType::Bytes,    VarType::Object};
    static_assert(std::size(kTypes) == std::variant_size_v<Storage>);
    const std::size_t i = v_.index();
    return i < std::size(kTypes) ? kTypes[i] : VarType::Object;
  }
  bool IsEmpty() const { return Type() == VarType::Empty; }
  bool IsNull() const { return Type() == VarType::Null; }
  bool IsString() const { return Type() == VarType::String; }
  bool IsBoolean() const { return Type() == VarType::Boolean; }
  bool IsDateValue() const { return Type() == VarType::Date; }
  bool IsObject() const { return Type() == VarType::Object; }
  bool IsBytes() const { return Type() == VarType::Bytes; }
  // True only for a Variant holding a list (an empty list included); anything else is "no list".
  bool IsList() const { return Type() == VarType::List; }
  // Integer, Long, LongLong, Double, Currency (not Boolean, not Date, not text).
  bool IsNumberType() const;

  // Direct access without conversion; raise error 13 when the Variant holds another kind.
  const std::string& Str() const;
  const List& AsList() const;
  List& AsList();
  const Bytes& AsBytes() const;
  const ObjectPtr& AsObject() const;

  // Upper bound of a list (-1 for an empty list); raises error 13 when not a list.
  Long UBound() const;

  // Strict conversions.
  std::string ToStr() const;  // Null -> error 94; Empty -> ""; Bytes -> raw bytes as text
  Long ToLong() const;        // half to even; error 6 / 13 / 94
  Integer ToInteger() const;
  std::int64_t ToLongLong() const;
  double ToDouble() const;
  Currency ToCurrency() const;
  bool ToBool() const;  // "True"/"False" in any case, numbers (0 false); else error 13
  Date ToDate() const;  // Date, numbers (days), text accepted by IsDate; else error 13
                        // (Empty -> 1899-12-30; days outside years 100..9999 -> error 6)

  // Object cast helper: the referenced object as T, or nullptr.
  template <class T>
  std::shared_ptr<T> ObjectAs() const {
    return IsObject() ? std::dynamic_pointer_cast<T>(AsObject()) : nullptr;
  }

 private:
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  // Lists and byte arrays are shared copy-on-write: copying a Variant is cheap, and the non-const
  // accessors detach before a change, so Variants keep value semantics.
  using Storage = std::variant<std::monostate, NullTag, Integer, Long, std::int64_t, double, Currency, Date,
                               bool, std::string, std::shared_ptr<List>, std::shared_ptr<Bytes>, ObjectPtr>;
  Storage v_;
};

// The platform's tests.
bool IsNumeric(const Variant& v);  // Empty and Booleans are numeric, Null/Date are not; text when it parses
bool IsDate(const Variant& v);     // a Date, or text in a date form documented in docs/values.md

// Text of a value that may be Null or Empty (both give ""); otherwise ToStr.
std::string ToText(const Variant& v);

// Compares two values the way the platform's comparison operators do.
// Returns nullopt when either side is Null (the result of the comparison is Null).
// Numbers compare numerically, texts by the method (Text = case-insensitive, Unicode-aware),
// a number and a numeric text numerically, Empty as 0 or "". A number and a non-numeric text compare
// as texts (the number in its fixed form), except that a Date and a date text compare as dates.
// Raises error 13 when the two cannot be compared (e.g. a list).
std::optional<std::strong_ordering> Compare(const Variant& a, const Variant& b,
                                            CompareMethod method = CompareMethod::Binary);
// a = b in the platform's sense; Null on either side gives false.
bool Equals(const Variant& a, const Variant& b, CompareMethod method = CompareMethod::Binary);

// Parses a date text in the fixed forms (ISO "YYYY-MM-DD[( |T)hh:mm[:ss[.fff]]]", "hh:mm[:ss]",
// and "M/D/YYYY[ hh:mm[:ss]]"); nullopt when the text is not such a date.
std::optional<Date> ParseDate(std::string_view text);
// Fixed text forms (see the header comment).
std::string FormatDate(Date d);
std::string FormatIsoDateTime(Date d, bool withFraction = true);  // "YYYY-MM-DDThh:mm:ss[.fff]", .fff when
                                                                  // withFraction and not zero
std::string FormatDouble(double d);
std::string FormatCurrency(Currency c);
// Parses a number in the fixed form ("-12", "3.5", "1E+20", " 12 " with spaces); nullopt otherwise.
std::optional<double> ParseNumber(std::string_view text);

}  // namespace tw
