/*
 * Gives SQLite the text comparison, LIKE matching and scalar functions of SQL Server.
 * RegisterServerFunctions attaches C callbacks to one connection; the callbacks unpack SQLite
 * values into string views, call the comparison and matching code, and set a result. LIKE and
 * charindex both work on the case-folded code points that Folded returns, while the date collation
 * first brings both texts to one 23-character form. Nothing is shared between calls, and a
 * callback that returns without setting a result yields SQL NULL.
 */
#include "platform/dbserver/sqlite_functions.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/dbserver/column_types.h"

namespace tw::dbserver {
namespace {

std::string_view TrimTrailingSpaces(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

int Sign(int v) {
  return (v > 0) - (v < 0);
}

// Orders by unsigned bytes over the common length, then by length: "ab" against "abc" ties on two
// bytes and gives -1.
int BinaryCompare(std::string_view a, std::string_view b) {
  const int r = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (r != 0) return Sign(r);
  return (a.size() > b.size()) - (a.size() < b.size());
}

// Decoded, case-folded code points (invalid bytes kept as themselves).
std::vector<char32_t> Folded(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    const int32_t start = i;
    U8_NEXT(p, i, n, c);
    // U8_NEXT has already moved i past the malformed sequence and returns a negative value; the
    // sequence's first byte stands in for it.
    if (c < 0) c = p[start];
    // Simple folding maps one code point to exactly one, so an index into the result is also a
    // character position in the text. CharIndexFunction depends on this.
    out.push_back(static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
  }
  return out;
}

// "YYYY-MM-DD hh:mm:ss.fff" of a date text, false when the text is no date.
bool CanonicalDate(std::string_view t, char out[23]) {
  // The size test comes first, so the fixed positions are read only when they exist.
  auto shaped = [&](std::size_t n) {
    return t.size() >= n && t[4] == '-' && t[7] == '-' && t[10] == ' ' && t[13] == ':' && t[16] == ':';
  };
  // Text already in the stored layout is copied without parsing, which keeps comparisons of stored
  // values cheap. Only the separators are checked here, not the digits.
  if (t.size() == 19 && shaped(19)) {
    std::memcpy(out, t.data(), 19);
    // Four bytes fill positions 19 to 22; out is exactly 23 bytes and carries no terminator.
    std::memcpy(out + 19, ".000", 4);
    return true;
  }
  if (t.size() == 23 && shaped(23) && t[19] == '.') {
    std::memcpy(out, t.data(), 23);
    return true;
  }
  int y, mo, d, h, mi, s, ms;
  // Other spellings are split into parts, first as ISO text and then by the general date parser,
  // and written out again in the stored layout.
  if (!ParseIsoParts(t, y, mo, d, h, mi, s, ms)) {
    auto parsed = ParseDate(t);
    if (!parsed) return false;
    parsed->ToParts(y, mo, d, h, mi, s, ms);
  }
  const std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", y, mo, d, h, mi, s, ms);
  // The widths in the format are minimums, so a year above 9999 would give a longer text; it is
  // refused because the buffer and the comparison rely on exactly 23 bytes.
  if (text.size() != 23) return false;
  std::memcpy(out, text.data(), 23);
  return true;
}

// SQLite passes lengths in bytes and does not promise a terminator, so the views are built from
// pointer and length.
int CollateCaseInsensitive(void*, int n1, const void* a, int n2, const void* b) {
  return CompareCaseInsensitive(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(n1)),
                                std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(n2)));
}

int CollateDateTime(void*, int n1, const void* a, int n2, const void* b) {
  return CompareDateTimeText(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(n1)),
                             std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(n2)));
}

// The text must be fetched before its byte count, since sqlite3_value_text may convert the value
// and change its size. The view points into SQLite's memory and is good only during the callback.
// NULL gives an empty view, so callers that must tell NULL from "" test the type first.
std::string_view ArgText(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

void ResultText(sqlite3_context* ctx, const std::string& s) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, needed because s is often a temporary of the
  // caller.
  sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void LikeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // A NULL operand makes the predicate NULL, neither true nor false.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) return;
  char32_t escape = 0;
  if (argc == 3) {
    if (sqlite3_value_type(argv[2]) == SQLITE_NULL) return;
    // The escape is folded like the pattern, so a letter used as escape is still found there. It
    // must be one character, not one byte.
    std::vector<char32_t> e = Folded(ArgText(argv[2]));
    if (e.size() != 1) {
      sqlite3_result_error(ctx, "The invalid escape character was specified in a LIKE predicate.", -1);
      return;
    }
    escape = e[0];
  }
  // SQLite turns "x LIKE p" into like(p, x), so the pattern is the first argument.
  sqlite3_result_int(ctx, LikeMatch(ArgText(argv[0]), ArgText(argv[1]), escape) ? 1 : 0);
}

std::string NowText(bool utc) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  // Seconds and milliseconds come from the same clock reading, so they cannot disagree at a
  // second's boundary.
  const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  if (utc) {
    gmtime_r(&t, &tm);
  } else {
    localtime_r(&t, &tm);
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

void GetDateFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  ResultText(ctx, NowText(false));
}
void GetUtcDateFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  ResultText(ctx, NowText(true));
}

void NewIdFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  unsigned char b[16];
  sqlite3_randomness(sizeof b, b);
  // The high four bits become 0100 and the low four stay random: 0xA7 turns into 0x47.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10: 0xE5 turns into 0xA5.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant
  std::string s;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8-4-4-4-12 hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += fmt::format("{:02X}", b[i]);
  }
  ResultText(ctx, s);
}

void LenFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  // Trailing spaces go first, so "ab  " has length 2 and a text of spaces has length 0.
  sqlite3_result_int64(ctx, Len(TrimTrailingSpaces(ArgText(argv[0]))));
}

template <bool Upper>
void CaseFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  // An exception must not travel through SQLite's C frames, so a failure is turned into an SQL
  // error here.
  try {
    ResultText(ctx, Upper ? ToUpper(ArgText(argv[0])) : ToLower(ArgText(argv[0])));
  } catch (...) {
    sqlite3_result_error(ctx, "cannot convert the case of the text", -1);
  }
}

void CharIndexFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) return;
  const std::vector<char32_t> find = Folded(ArgText(argv[0]));
  const std::vector<char32_t> text = Folded(ArgText(argv[1]));
  std::size_t start = 0;
  // A NULL start, like one of 1 or below, searches from the first character.
  if (argc == 3 && sqlite3_value_type(argv[2]) != SQLITE_NULL) {
    const sqlite3_int64 s = sqlite3_value_int64(argv[2]);
    if (s > 1) start = static_cast<std::size_t>(s - 1);
  }
  // An empty search text is never found, and neither is anything from a start beyond the end.
  if (find.empty() || start >= text.size()) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  // Adding on the left avoids an unsigned subtraction that would wrap when find is longer than
  // text. The position returned counts from the beginning of the text, not from start: "b" in
  // "abcb" from 3 gives 4.
  for (std::size_t i = start; i + find.size() <= text.size(); ++i) {
    if (std::equal(find.begin(), find.end(), text.begin() + static_cast<std::ptrdiff_t>(i))) {
      sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(i + 1));
      return;
    }
  }
  sqlite3_result_int(ctx, 0);
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void DataTypeFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  std::string declared(ArgText(argv[0]));
  // Without a parenthesis find returns npos and substr keeps the whole text. "NVARCHAR (50)" is
  // cut to "NVARCHAR ", trimmed, and returned as "nvarchar".
  const std::size_t paren = declared.find('(');
  std::string base = declared.substr(0, paren);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  ResultText(ctx, LowerAscii(base));
}

void CharLengthFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  const ColumnType t = ParseDeclaredType(ArgText(argv[0]));
  // Types with no character or byte length leave the result unset, which is NULL.
  if (!t.IsText() && t.family != TypeFamily::Binary && t.family != TypeFamily::VarBinary &&
      t.family != TypeFamily::Image)
    return;
  // Among the long types, Text, NText and Image report the length of their parsed type; the others
  // report -1.
  sqlite3_result_int64(ctx, t.IsLong() && t.family != TypeFamily::Text && t.family != TypeFamily::NText &&
                                    t.family != TypeFamily::Image
                                ? -1
                                : t.length);
}

}  // namespace

int CompareCaseInsensitive(std::string_view a, std::string_view b) {
  a = TrimTrailingSpaces(a);
  b = TrimTrailingSpaces(b);
  // The collation callback has no way to report an error, so when the Unicode comparison throws,
  // the trimmed texts are ordered by their bytes.
  try {
    return CompareTextNoCase(a, b);
  } catch (...) {
    return BinaryCompare(a, b);
  }
}

int CompareDateTimeText(std::string_view a, std::string_view b) {
  char ca[23];
  char cb[23];
  const bool da = CanonicalDate(a, ca);
  const bool db = CanonicalDate(b, cb);
  // Every field has a fixed width and the largest unit comes first, so byte order is time order:
  // "2024-03-02" and "2024-03-02 00:00:00" both become "2024-03-02 00:00:00.000" and compare
  // equal.
  if (da && db) return Sign(std::memcmp(ca, cb, 23));
  if (da != db) return da ? -1 : 1;  // dates before texts that are no dates
  return BinaryCompare(a, b);
}

// Works in two steps: the folded pattern is parsed into elements, then the elements are matched
// against the folded text. The whole text must match, not just a part of it.
bool LikeMatch(std::string_view pattern, std::string_view text, char32_t escape) {
  // The pattern as elements: '%' any run, '_' one character, a set, or one literal character.
  struct Element {
    enum Kind { Any, One, Literal, Set } kind;
    char32_t c = 0;
    bool negate = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };
  const std::vector<char32_t> p = Folded(pattern);
  const std::vector<char32_t> t = Folded(text);
  std::vector<Element> els;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    // With escape '!', "100!%" ends in a literal '%'. An escape in last position has nothing to
    // protect and is read as any other pattern character.
    if (escape != 0 && c == escape && i + 1 < p.size()) {
      els.push_back({Element::Literal, p[++i], false, {}});
    } else if (c == U'%') {
      // A run of '%' means the same as one, so only one element is kept.
      if (els.empty() || els.back().kind != Element::Any) els.push_back({Element::Any, 0, false, {}});
    } else if (c == U'_') {
      els.push_back({Element::One, 0, false, {}});
    } else if (c == U'[') {
      std::size_t j = i + 1;
      Element e{Element::Set, 0, false, {}};
      if (j < p.size() && p[j] == U'^') {
        e.negate = true;
        ++j;
      }
      bool closed = false;
      bool first = true;
      while (j < p.size()) {
        // A ']' directly after '[' or '[^' is a member of the set, so "[]]" matches a ']'.
        if (p[j] == U']' && !first) {
          closed = true;
          break;
        }
        char32_t lo = p[j];
        char32_t hi = lo;
        // A range needs an end before the closing bracket: "[a-f]" spans a to f, while "[a-]"
        // holds the two characters a and '-'.
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
          hi = p[j + 2];
          j += 2;
        }
        e.ranges.emplace_back(lo, hi);
        ++j;
        first = false;
      }
      if (closed) {
        els.push_back(std::move(e));
        // i stops on the ']' and the loop's own step moves past it. For an unclosed set i stays at
        // the '[', so the characters after it are parsed as ordinary pattern.
        i = j;
      } else {
        els.push_back({Element::Literal, c, false, {}});  // an unclosed '[' stands for itself
      }
    } else {
      els.push_back({Element::Literal, c, false, {}});
    }
  }
  auto matchOne = [&](const Element& e, char32_t c) {
    switch (e.kind) {
      case Element::One:
        return true;
      case Element::Literal:
        return e.c == c;
      case Element::Set: {
        bool in = false;
        for (const auto& [lo, hi] : e.ranges)
          if (c >= lo && c <= hi) in = true;
        return in != e.negate;
      }
      // Any never arrives here, because the loop below handles it before calling matchOne.
      default:
        return false;
    }
  };
  // Wildcard matching with backtracking to the last '%'.
  std::size_t ti = 0, ei = 0;
  // starE is the last '%' met and starT the text position where its run currently ends. Keeping
  // only the last one is enough, since a later '%' can absorb whatever an earlier one would have
  // taken.
  std::size_t starE = std::string::npos, starT = 0;
  while (ti < t.size()) {
    if (ei < els.size() && els[ei].kind == Element::Any) {
      starE = ei++;
      starT = ti;
    } else if (ei < els.size() && matchOne(els[ei], t[ti])) {
      ++ei;
      ++ti;
    } else if (starE != std::string::npos) {
      // Lets the '%' take one more character and tries again behind it. With "%ab" on "aab", a
      // matches at 0, b fails at 1, and the retry from 1 matches "ab".
      ei = starE + 1;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (ei < els.size() && els[ei].kind == Element::Any) ++ei;
  // Once the text is used up, trailing '%' may match nothing; any other element left over means no
  // match.
  return ei == els.size();
}

int RegisterServerFunctions(sqlite3* db) {
  const std::string ci(kCaseInsensitiveCollation);
  const std::string dt(kDateTimeCollation);
  int rc = sqlite3_create_collation(db, ci.c_str(), SQLITE_UTF8, nullptr, CollateCaseInsensitive);
  if (rc == SQLITE_OK) rc = sqlite3_create_collation(db, dt.c_str(), SQLITE_UTF8, nullptr, CollateDateTime);
  // SQLite may reuse the result of a deterministic function for equal arguments. The clock
  // functions and newid go without the flag because their results change between calls.
  constexpr int kDet = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  struct Fn {
    const char* name;
    int args;
    int flags;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  };
  // like, upper and lower replace SQLite's built-ins of the same name and argument count, and the
  // LIKE operator itself calls like. Each argument count is a separate registration.
  const Fn fns[] = {
      {"like", 2, kDet, LikeFunction},
      {"like", 3, kDet, LikeFunction},
      {"getdate", 0, SQLITE_UTF8, GetDateFunction},
      {"getutcdate", 0, SQLITE_UTF8, GetUtcDateFunction},
      {"newid", 0, SQLITE_UTF8, NewIdFunction},
      {"len", 1, kDet, LenFunction},
      {"upper", 1, kDet, CaseFunction<true>},
      {"lower", 1, kDet, CaseFunction<false>},
      {"charindex", 2, kDet, CharIndexFunction},
      {"charindex", 3, kDet, CharIndexFunction},
      {"tw_data_type", 1, kDet, DataTypeFunction},
      {"tw_char_length", 1, kDet, CharLengthFunction},
  };
  for (const Fn& f : fns) {
    // Stops at the first failure so that its code is the one returned.
    if (rc != SQLITE_OK) break;
    rc = sqlite3_create_function_v2(db, f.name, f.args, f.flags, nullptr, f.fn, nullptr, nullptr, nullptr);
  }
  return rc;
}

}  // namespace tw::dbserver
