#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>

#include "core/error.h"

namespace tw {

namespace {

// One step of strict UTF-8 decoding. A byte that does not start a well-formed sequence is consumed
// alone and reported as invalid; callers treat it as one unit of its own.
struct CodePoint {
  char32_t cp = 0;
  std::size_t len = 1;
  bool valid = true;
};

inline bool IsCont(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

CodePoint DecodeAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  const std::size_t left = s.size() - i;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left >= 2 && IsCont(byte(1)))
      return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (byte(1) & 0x3F)), 2, true};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left >= 3 && IsCont(byte(1)) && IsCont(byte(2))) {
      const unsigned char b1 = byte(1);
      const bool ok = (b0 == 0xE0) ? b1 >= 0xA0 : (b0 == 0xED) ? b1 <= 0x9F : true;  // overlong / surrogate
      if (ok) {
        return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (byte(2) & 0x3F)), 3, true};
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left >= 4 && IsCont(byte(1)) && IsCont(byte(2)) && IsCont(byte(3))) {
      const unsigned char b1 = byte(1);
      const bool ok = (b0 == 0xF0) ? b1 >= 0x90 : (b0 == 0xF4) ? b1 <= 0x8F : true;  // overlong / > U+10FFFF
      if (ok) {
        return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                                      (byte(3) & 0x3F)),
                4, true};
      }
    }
  }
  return {b0, 1, false};
}

// UTF-16 units a decoded step occupies (an invalid byte counts as one).
inline Long UnitsOf(const CodePoint& c) {
  return (c.valid && c.cp >= 0x10000) ? 2 : 1;
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

inline char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Invalid bytes travel through UTF-16 as lone low surrogates U+DC80..U+DCFF (never produced by valid
// UTF-8), so they survive a round trip and two different invalid bytes stay different.
std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint c = DecodeAt(s, i);
    if (!c.valid) {
      out.push_back(static_cast<char16_t>(0xDC00 + c.cp));
    } else if (c.cp >= 0x10000) {
      const char32_t v = c.cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c.cp));
    }
    i += c.len;
  }
  return out;
}

std::string ToUtf8(const char16_t* s, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out.push_back(static_cast<char>(u - 0xDC00));  // an invalid byte carried through
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::string ToUtf8(const std::u16string& s) {
  return ToUtf8(s.data(), s.size());
}

// Runs an ICU string-mapping function (upper, lower, fold) with a buffer grown on demand.
template <class Fn>
std::u16string MapUtf16(const std::u16string& src, Fn fn) {
  std::u16string dest(src.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = fn(dest.data(), static_cast<int32_t>(dest.size()), src.data(),
                         static_cast<int32_t>(src.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      dest.assign(static_cast<std::size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(err)) Raise(errnum::InvalidProcedureCall, "", u_errorName(err));
    dest.resize(static_cast<std::size_t>(n));
    return dest;
  }
  Raise(errnum::OutOfMemory, "", "");
}

// Ordering key of a decoded step in UTF-16 code-unit order: BMP text below U+E000 sorts first, then
// everything written with surrogate pairs (and invalid bytes, carried as lone surrogates), then
// U+E000..U+FFFF.
inline std::uint32_t Utf16OrderKey(const CodePoint& c) {
  if (!c.valid) return 0xDC00 + c.cp;
  if (c.cp >= 0xE000 && c.cp <= 0xFFFF) return c.cp + 0x200000;
  return c.cp;
}

inline int Sign(int v) {
  return (v > 0) - (v < 0);
}

// Byte offset reached after skipping `units` UTF-16 units from `from`; a code point that would be
// split is left out (the offset stops before it when taking, after it when skipping).
std::size_t AdvanceUnits(std::string_view s, std::size_t from, Long units, bool takeWhole) {
  std::size_t pos = from;
  Long done = 0;
  while (pos < s.size() && done < units) {
    const CodePoint c = DecodeAt(s, pos);
    const Long u = UnitsOf(c);
    if (done + u > units && !takeWhole) break;
    done += u;
    pos += c.len;
  }
  return pos;
}

}  // namespace

int CompareBinary(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return (a.size() > b.size()) - (a.size() < b.size());
  // Byte order equals code-point order, but UTF-16 order differs for U+E000..U+FFFF against
  // surrogate pairs, so the decoding step holding the first difference decides. A byte that is not a
  // continuation byte always begins a step, and a step holds at most three continuation bytes, so a
  // step boundary shared by both texts lies at most four bytes back.
  std::size_t p = i >= 4 ? i - 4 : 0;
  while (p < i && p > 0 && IsCont(static_cast<unsigned char>(a[p]))) ++p;
  // Different keys always come from different bytes, so the walk ends at the first differing step.
  while (p < a.size() && p < b.size()) {
    const CodePoint ca = DecodeAt(a, p);
    const CodePoint cb = DecodeAt(b, p);
    const std::uint32_t ka = Utf16OrderKey(ca);
    const std::uint32_t kb = Utf16OrderKey(cb);
    if (ka != kb) return ka < kb ? -1 : 1;
    p += ca.len;
  }
  return (a.size() > b.size()) - (a.size() < b.size());
}

int CompareTextNoCase(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const char x = AsciiLower(a[i]);
      const char y = AsciiLower(b[i]);
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    return (a.size() > b.size()) - (a.size() < b.size());
  }
  const std::u16string ua = ToUtf16(a);
  const std::u16string ub = ToUtf16(b);
  UErrorCode err = U_ZERO_ERROR;
  const int r = u_strCaseCompare(ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                                 static_cast<int32_t>(ub.size()), U_FOLD_CASE_DEFAULT, &err);
  if (U_FAILURE(err)) Raise(errnum::InvalidProcedureCall, "", u_errorName(err));
  return Sign(r);
}

Long Len(std::string_view s) {
  Long n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint c = DecodeAt(s, i);
    n += UnitsOf(c);
    i += c.len;
  }
  return n;
}

std::string Left(std::string_view s, Long n) {
  if (n < 0) Raise(errnum::InvalidProcedureCall, "Left", "");
  return std::string(s.substr(0, AdvanceUnits(s, 0, n, false)));
}

std::string Mid(std::string_view s, Long start, Long n) {
  if (start < 0 || n < -1) Raise(errnum::InvalidProcedureCall, "Mid", "");
  const std::size_t from = AdvanceUnits(s, 0, start, true);
  if (n == -1) return std::string(s.substr(from));
  return std::string(s.substr(from, AdvanceUnits(s, from, n, false) - from));
}

std::string LTrim(std::string_view s) {
  const std::size_t p = s.find_first_not_of(' ');
  return p == std::string_view::npos ? std::string() : std::string(s.substr(p));
}

std::string RTrim(std::string_view s) {
  const std::size_t p = s.find_last_not_of(' ');
  return p == std::string_view::npos ? std::string() : std::string(s.substr(0, p + 1));
}

std::string Trim(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

std::string ReplaceAll(std::string_view s, std::string_view what, std::string_view with) {
  if (what.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = s.find(what, pos)) != std::string_view::npos; pos = hit + what.size()) {
    out.append(s.substr(pos, hit - pos));
    out.append(with);
  }
  out.append(s.substr(pos));
  return out;
}

std::string ReplaceAllNoCase(std::string_view s, std::string_view what, std::string_view with) {
  if (what.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  if (IsAscii(s) && IsAscii(what)) {
    std::size_t pos = 0;
    std::size_t i = 0;
    while (i + what.size() <= s.size()) {
      bool match = true;
      for (std::size_t k = 0; k < what.size() && match; ++k)
        match = AsciiLower(s[i + k]) == AsciiLower(what[k]);
      if (match) {
        out.append(s.substr(pos, i - pos));
        out.append(with);
        i += what.size();
        pos = i;
      } else {
        ++i;
      }
    }
    out.append(s.substr(pos));
    return out;
  }
  // General case: fold every code point of s on its own and match the folded pattern against runs of
  // whole code points, so a match never starts or ends inside a character (ß matches "SS").
  const std::u16string pattern = ToUtf16(FoldCase(what));
  struct Piece {
    std::size_t offset;  // byte offset in s
    std::size_t len;     // bytes in s
    std::u16string folded;
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint c = DecodeAt(s, i);
    pieces.push_back({i, c.len, ToUtf16(FoldCase(s.substr(i, c.len)))});
    i += c.len;
  }
  std::size_t pos = 0;  // bytes of s already copied
  std::size_t k = 0;
  while (k < pieces.size()) {
    std::size_t matched = 0;
    std::size_t j = k;
    bool ok = true;
    while (ok && matched < pattern.size() && j < pieces.size()) {
      const std::u16string& f = pieces[j].folded;
      ok = matched + f.size() <= pattern.size() && pattern.compare(matched, f.size(), f) == 0;
      matched += f.size();
      ++j;
    }
    if (ok && matched == pattern.size() && j > k) {
      out.append(s.substr(pos, pieces[k].offset - pos));
      out.append(with);
      pos = pieces[j - 1].offset + pieces[j - 1].len;
      k = j;
    } else {
      ++k;
    }
  }
  out.append(s.substr(pos));
  return out;
}

List SplitText(std::string_view s, std::string_view delimiter, bool emptyGivesNone) {
  List parts;
  if (s.empty() && emptyGivesNone) return parts;
  if (delimiter.empty()) {
    parts.emplace_back(std::string(s));
    return parts;
  }
  std::size_t pos = 0;
  for (std::size_t hit; (hit = s.find(delimiter, pos)) != std::string_view::npos;
       pos = hit + delimiter.size()) {
    parts.emplace_back(std::string(s.substr(pos, hit - pos)));
  }
  parts.emplace_back(std::string(s.substr(pos)));
  return parts;
}

std::string ToUpper(std::string_view s) {
  if (IsAscii(s)) {
    std::string out(s);
    for (char& c : out) c = AsciiUpper(c);
    return out;
  }
  return ToUtf8(MapUtf16(ToUtf16(s), [](UChar* d, int32_t dc, const UChar* src, int32_t sl, UErrorCode* e) {
    return u_strToUpper(d, dc, src, sl, "", e);
  }));
}

std::string ToLower(std::string_view s) {
  if (IsAscii(s)) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
  }
  return ToUtf8(MapUtf16(ToUtf16(s), [](UChar* d, int32_t dc, const UChar* src, int32_t sl, UErrorCode* e) {
    return u_strToLower(d, dc, src, sl, "", e);
  }));
}

std::string FoldCase(std::string_view s) {
  if (IsAscii(s)) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
  }
  return ToUtf8(MapUtf16(ToUtf16(s), [](UChar* d, int32_t dc, const UChar* src, int32_t sl, UErrorCode* e) {
    return u_strFoldCase(d, dc, src, sl, U_FOLD_CASE_DEFAULT, e);
  }));
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const CodePoint c = DecodeAt(s, i);
  return c.valid ? c.len : 0;
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint c = DecodeAt(s, i);
    if (!c.valid) return false;
    i += c.len;
  }
  return true;
}

}  // namespace tw
