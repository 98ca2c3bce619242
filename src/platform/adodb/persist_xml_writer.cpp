// Writer of persisted recordset XML in the layout the format's own writer uses: no declaration,
// single quotes, tabs, CRLF, prefixes s/dt/rs/z, long start tags wrapped before an attribute once
// the line holds 106 characters.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <unordered_set>

#include "core/text.h"
#include "platform/adodb/persist_xml.h"
#include "platform/adodb/persist_xml_format.h"

namespace tw::ado::xmlpersist {

namespace {

constexpr std::size_t kWrapAt = 106;

[[noreturn]] void SaveFail(const std::string& what) {
  Raise(errnum::DbGeneric, "ADODB.Recordset", "Cannot save the recordset as XML: " + what);
}

// ----- XML names -----

bool IsNameStart(std::uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(std::uint32_t c) {
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Decodes the code point at i (advancing i); false for malformed UTF-8.
bool NextCodePoint(std::string_view s, std::size_t& i, std::uint32_t& cp) {
  const std::size_t len = DecodeUtf8(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, cp);
  i += len;
  return len != 0;
}

// A name usable as a row attribute: an XML NCName not starting with "xml" in any case.
bool IsPlainXmlName(std::string_view name) {
  if (name.empty() || (name.size() >= 3 && EqualsNoCase(name.substr(0, 3), "xml"))) return false;
  std::size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    std::uint32_t cp = 0;
    if (!NextCodePoint(name, i, cp)) return false;
    if (first ? !IsNameStart(cp) : !IsNameChar(cp)) return false;
    first = false;
  }
  return true;
}

// Row attribute names: the real name where it is a usable XML name not taken before (without regard
// to case), otherwise "c" + the zero-based ordinal; an alias that collides with a real name gets a
// suffix "_1", "_2", ... .
std::vector<std::string> AssignXmlNames(const std::vector<ColumnInfo>& columns,
                                        const std::vector<int>& written) {
  std::vector<std::string> names(written.size());
  std::unordered_set<std::string> used;
  std::vector<std::size_t> aliased;
  for (std::size_t k = 0; k < written.size(); ++k) {
    const std::string& real = columns[static_cast<std::size_t>(written[k])].name;
    if (IsPlainXmlName(real) && used.insert(FoldCase(real)).second) {
      names[k] = real;
    } else {
      aliased.push_back(k);
    }
  }
  for (std::size_t k : aliased) {
    std::string alias = fmt::format("c{}", k);
    for (int n = 1; !used.insert(FoldCase(alias)).second; ++n) alias = fmt::format("c{}_{}", k, n);
    names[k] = alias;
  }
  return names;
}

// ----- output -----

// The text is written through a cursor into a string that grows in steps (zero-filled a step at a
// time, so pages of the reserve that are never reached are never touched); Finish trims it.
class Out {
 public:
  explicit Out(std::size_t reserve) {
    text_.reserve(reserve);
    cur_ = lim_ = text_.data();
  }

  // Room for n more bytes at the cursor; the caller writes them and moves the cursor on with Set.
  char* Room(std::size_t n) {
    if (static_cast<std::size_t>(lim_ - cur_) < n) Grow(n);
    return cur_;
  }
  void Set(char* p) { cur_ = p; }

  void Put(std::string_view s) {
    char* p = Room(s.size());
    std::memcpy(p, s.data(), s.size());
    cur_ = p + s.size();
  }
  void Put(char c) {
    char* p = Room(1);
    *p = c;
    cur_ = p + 1;
  }

  void Raw(std::string_view s) { Put(s); }
  void NewLine() {
    Put(std::string_view("\r\n", 2));
    lineStart_ = Used();
    uncounted_ = 0;
  }
  // Leading tabs are not part of a line's length.
  void Tabs(int n) {
    const auto k = static_cast<std::size_t>(n);
    char* p = Room(k);
    std::memset(p, '\t', k);
    cur_ = p + k;
    uncounted_ += k;
  }
  // Characters on the current line after its leading tabs (a multi-byte character counts once).
  std::size_t LineChars() const { return Used() - lineStart_ - uncounted_; }

  // Opens a start tag; attributes that would follow a line of 106 characters or more go on a
  // continuation line indented by contTabs tabs and one space.
  void Open(int tabs, std::string_view name, int contTabs) {
    Tabs(tabs);
    lineStart_ = Used();
    uncounted_ = 0;
    contTabs_ = contTabs;
    Put('<');
    Put(name);
  }
  void BeginAttr(std::string_view name) {
    if (LineChars() >= kWrapAt) {
      NewLine();
      Tabs(contTabs_);
    }
    char* p = Room(name.size() + 3);
    *p++ = ' ';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '=';
    *p++ = '\'';
    cur_ = p;
  }
  // An attribute start " name='" prepared once per column: the text followed by at least
  // kPrefixPad bytes of padding, so that a short one is copied in one fixed-size move.
  static constexpr std::size_t kPrefixPad = 32;
  void BeginAttrPrepared(const std::string& padded, std::size_t length) {
    if (LineChars() >= kWrapAt) {
      NewLine();
      Tabs(contTabs_);
    }
    if (length <= kPrefixPad) {
      char* p = Room(kPrefixPad);
      std::memcpy(p, padded.data(), kPrefixPad);
      cur_ = p + length;
    } else {
      Put(std::string_view(padded.data(), length));
    }
  }
  void EndAttr() { Put('\''); }
  void Attr(std::string_view name, std::string_view plain) {
    BeginAttr(name);
    Escaped(plain, nullptr);
    EndAttr();
  }
  void Close(std::string_view end) {
    Put(end);
    NewLine();
  }
  void Line(int tabs, std::string_view s) {
    Tabs(tabs);
    Put(s);
    NewLine();
  }

  // Appends text escaped for a single-quoted attribute value: & < > ' " as entities, CR, LF and TAB
  // as character references (a parser turns them into spaces otherwise). Characters XML 1.0 cannot
  // carry are refused; the error names the column when one is given.
  void Escaped(std::string_view s, const ColumnInfo* column) {
    static constexpr auto kPlain = [] {
      std::array<bool, 256> t{};
      for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = true;
      for (char c : {'&', '<', '>', '\'', '"'}) t[static_cast<unsigned char>(c)] = false;
      return t;
    }();
    const char* i = s.data();
    const char* const end = i + s.size();
    while (i < end) {
      const char* run = i;
      while (run < end && kPlain[static_cast<unsigned char>(*run)]) ++run;
      if (run > i) {
        Put(std::string_view(i, static_cast<std::size_t>(run - i)));
        i = run;
        if (i >= end) break;
      }
      switch (*i) {
        case '&':
          Put("&amp;");
          ++i;
          continue;
        case '<':
          Put("&lt;");
          ++i;
          continue;
        case '>':
          Put("&gt;");
          ++i;
          continue;
        case '\'':
          Put("&apos;");
          ++i;
          continue;
        case '"':
          Put("&quot;");
          ++i;
          continue;
        case '\r':
          Put("&#xd;");
          ++i;
          continue;
        case '\n':
          Put("&#xa;");
          ++i;
          continue;
        case '\t':
          Put("&#x9;");
          ++i;
          continue;
        default:
          break;
      }
      std::size_t at = static_cast<std::size_t>(i - s.data());
      const std::size_t from = at;
      std::uint32_t cp = 0;
      const auto what = [&] {
        return column ? "a value of column '" + column->name + "'" : std::string("a name");
      };
      if (!NextCodePoint(s, at, cp)) SaveFail(what() + " is not valid UTF-8 text");
      if (!IsXmlChar(cp)) {
        SaveFail(fmt::format("{} holds the character U+{:04X}, which XML cannot carry", what(), cp));
      }
      Put(s.substr(from, at - from));
      uncounted_ += at - from - 1;  // one character
      i = s.data() + at;
    }
  }

  std::string Finish() {
    text_.resize(Used());
    return std::move(text_);
  }

  // Hands the text so far to the sink and starts again at the beginning of the buffer (only at the
  // start of a line, where nothing refers back).
  std::size_t Pending() const { return Used(); }
  std::string_view Text() const { return std::string_view(text_.data(), Used()); }
  void Rewind() {
    cur_ = text_.data();
    lineStart_ = 0;
    uncounted_ = 0;
  }
  void FlushTo(const ChunkSink& sink) {
    sink(std::string_view(text_.data(), Used()));
    cur_ = text_.data();
    lineStart_ = 0;
    uncounted_ = 0;
  }

 private:
  std::size_t Used() const { return static_cast<std::size_t>(cur_ - text_.data()); }
  void Grow(std::size_t n) {
    // The steps start small and double up to the full step: most texts are a few pages, and each
    // save of one would otherwise zero-fill (and so fault in) the whole first step.
    constexpr std::size_t kFirstStep = std::size_t{1} << 14;
    constexpr std::size_t kStep = std::size_t{1} << 18;
    const std::size_t used = Used();
    text_.resize(std::max(used + n, text_.size() + std::clamp(text_.size(), kFirstStep, kStep)));
    cur_ = text_.data() + used;
    lim_ = text_.data() + text_.size();
  }

  std::string text_;
  char* cur_ = nullptr;
  char* lim_ = nullptr;
  std::size_t lineStart_ = 0;  // where the current line's counted characters begin
  std::size_t uncounted_ = 0;  // bytes since lineStart_ that are no characters of their own
  int contTabs_ = 0;
};

// ----- schema -----

struct TypeNames {
  const char* dtType;
  const char* dbType;  // nullptr: none
};

TypeNames NamesOf(DataTypeEnum t) {
  for (const TypeName& n : kTypeNames) {
    if (n.type == t) return {n.dtType, n.dbType};
  }
  switch (t) {
    case adBSTR:
      return {"string", "bstr"};
    case adVariant:
      return {"string", "variant"};
    case adBinary:
    case adVarBinary:
    case adLongVarBinary:
      return {"bin.hex", nullptr};
    case adChar:
    case adVarChar:
    case adLongVarChar:
      return {"string", "str"};
    default:
      return {"string", nullptr};  // wide text, and types the format has no name for
  }
}

bool HasScale(DataTypeEnum t) {
  return t == adDecimal || t == adNumeric || t == adVarNumeric || t == adDBTimeStamp;
}

void WriteColumn(Out& o, const ColumnInfo& c, const std::string& xmlName, std::size_t number) {
  const auto flag = [&](const char* name, bool on) {
    if (on) o.Attr(name, "true");
  };
  o.Open(2, "s:AttributeType", 3);
  o.Attr("name", xmlName);
  if (xmlName != c.name) {
    o.BeginAttr("rs:name");
    o.Escaped(c.name, nullptr);
    o.EndAttr();
  }
  o.Attr("rs:number", std::to_string(number));
  flag("rs:nullable", (c.attributes & adFldIsNullable) != 0);
  flag("rs:maydefer", (c.attributes & adFldMayDefer) != 0);
  flag("rs:write", (c.attributes & adFldUpdatable) != 0);
  flag("rs:writeunknown", (c.attributes & adFldUnknownUpdatable) != 0);
  flag("rs:rowid", (c.attributes & adFldRowID) != 0);
  const auto text = [&](const char* name, const std::string& value) {
    if (value.empty()) return;
    o.BeginAttr(name);
    o.Escaped(value, &c);
    o.EndAttr();
  };
  text("rs:basecatalog", c.baseCatalog);
  text("rs:baseschema", c.baseSchema);
  text("rs:basetable", c.baseTable);
  text("rs:basecolumn", c.baseColumn);
  flag("rs:keycolumn", c.keyColumn || (c.attributes & adFldKeyColumn) != 0);
  flag("rs:hidden", c.hidden);
  flag("rs:autoincrement", c.autoIncrement);
  flag("rs:rowversion", (c.attributes & adFldRowVersion) != 0);
  flag("rs:cachedeferred", (c.attributes & adFldCacheDeferred) != 0);
  o.Close(">");

  const TypeNames names = NamesOf(c.type);
  o.Open(3, "s:datatype", 3);
  o.Attr("dt:type", names.dtType);
  if (names.dbType != nullptr) o.Attr("rs:dbtype", names.dbType);
  o.Attr("dt:maxLength", std::to_string(c.definedSize));
  if (HasScale(c.type) || c.numericScale != 0) o.Attr("rs:scale", std::to_string(c.numericScale));
  const Long precision = c.precision > 0 ? c.precision : DefaultPrecision(c.type);
  if (precision > 0) o.Attr("rs:precision", std::to_string(precision));
  const bool fixedType = c.type == adBinary || c.type == adChar || c.type == adWChar;
  const bool longType = c.type == adLongVarBinary || c.type == adLongVarChar || c.type == adLongVarWChar;
  flag("rs:fixedlength", fixedType || (c.attributes & adFldFixed) != 0);
  if ((c.attributes & adFldMayBeNull) == 0) o.Attr("rs:maybenull", "false");
  flag("rs:long", longType || (c.attributes & adFldLong) != 0);
  o.Close("/>");
  o.Line(2, "</s:AttributeType>");
}

// ----- values -----
// The lexical forms below are ASCII without characters to escape, and none is longer than
// kMaxPlainValue bytes; each writes at p and returns the end.

constexpr std::size_t kMaxPlainValue = 48;

char* PutInt(char* p, std::int64_t v) {
  return std::to_chars(p, p + 24, v).ptr;
}

char* Put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

char* PutDate(char* p, Date d, ValueKind kind) {
  int y = 0, mo = 0, dd = 0, h = 0, mi = 0, sec = 0, ms = 0;
  d.ToParts(y, mo, dd, h, mi, sec, ms);
  if (kind != ValueKind::TimeOnly) {
    p = Put2(p, y / 100);
    p = Put2(p, y % 100);
    *p++ = '-';
    p = Put2(p, mo);
    *p++ = '-';
    p = Put2(p, dd);
    if (kind == ValueKind::DateOnly) return p;
    *p++ = 'T';
  }
  p = Put2(p, h);
  *p++ = ':';
  p = Put2(p, mi);
  *p++ = ':';
  p = Put2(p, sec);
  if (ms != 0) {
    *p++ = '.';
    *p++ = static_cast<char>('0' + ms / 100);
    p = Put2(p, ms % 100);
  }
  return p;
}

char* PutChars(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Shortest round-trip digits in the platform's text form (as FormatDouble: 0.1, 1234.5, 1E+20,
// 1.5E-07), written without allocating. singlePrecision: the shortest digits of the float value.
char* PutDouble(char* p, double d, bool singlePrecision) {
  if (!std::isfinite(d)) return PutChars(p, FormatDouble(d));
  if (d == 0.0) {
    *p++ = '0';
    return p;
  }
  char buf[40];
  const auto r = singlePrecision ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d),
                                                 std::chars_format::scientific)
                                 : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t ePos = sci.find('e');
  std::string_view mant = sci.substr(0, ePos);
  if (mant.front() == '-') {
    *p++ = '-';
    mant.remove_prefix(1);
  }
  int exp = 0;
  std::string_view e = sci.substr(ePos + 1);
  if (e.front() == '+') e.remove_prefix(1);
  std::from_chars(e.data(), e.data() + e.size(), exp);
  char digits[24];
  std::size_t nd = 0;
  for (char c : mant) {
    if (c != '.') digits[nd++] = c;
  }
  if (exp >= 15 || exp < -4) {
    *p++ = digits[0];
    if (nd > 1) {
      *p++ = '.';
      p = PutChars(p, std::string_view(digits + 1, nd - 1));
    }
    *p++ = 'E';
    *p++ = exp < 0 ? '-' : '+';
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) *p++ = '0';
    return PutInt(p, a);
  }
  if (exp >= 0) {
    const auto intLen = static_cast<std::size_t>(exp) + 1;
    if (nd <= intLen) {
      p = PutChars(p, std::string_view(digits, nd));
      std::memset(p, '0', intLen - nd);
      return p + (intLen - nd);
    }
    p = PutChars(p, std::string_view(digits, intLen));
    *p++ = '.';
    return PutChars(p, std::string_view(digits + intLen, nd - intLen));
  }
  *p++ = '0';
  *p++ = '.';
  const auto zeros = static_cast<std::size_t>(-exp - 1);
  std::memset(p, '0', zeros);
  return PutChars(p + zeros, std::string_view(digits, nd));
}

// Up to four decimals without trailing zeros (2635.23, 18, -0.5).
char* PutCurrency(char* p, Currency c) {
  std::uint64_t mag =
      c.scaled < 0 ? 0 - static_cast<std::uint64_t>(c.scaled) : static_cast<std::uint64_t>(c.scaled);
  if (c.scaled < 0) *p++ = '-';
  p = std::to_chars(p, p + 24, mag / 10000).ptr;
  unsigned frac = static_cast<unsigned>(mag % 10000);
  if (frac == 0) return p;
  char f[4] = {static_cast<char>('0' + frac / 1000), static_cast<char>('0' + frac / 100 % 10),
               static_cast<char>('0' + frac / 10 % 10), static_cast<char>('0' + frac % 10)};
  std::size_t len = 4;
  while (f[len - 1] == '0') --len;
  *p++ = '.';
  return PutChars(p, std::string_view(f, len));
}

void PutHex(Out& o, const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char* p = o.Room(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    *p++ = kDigits[data[i] >> 4];
    *p++ = kDigits[data[i] & 0xF];
  }
  o.Set(p);
}

// Appends the attribute text of a non-Null value in the column's lexical form.
void AppendValue(Out& o, const ColumnInfo& c, ValueKind kind, const Variant& v, std::string& scratch) {
  switch (kind) {
    case ValueKind::Integer:
      o.Set(PutInt(o.Room(kMaxPlainValue), v.ToLongLong()));
      return;
    case ValueKind::Boolean:
      o.Put(v.ToBool() ? std::string_view("True") : std::string_view("False"));
      return;
    case ValueKind::Double:
      o.Set(PutDouble(o.Room(kMaxPlainValue), v.ToDouble(), false));
      return;
    case ValueKind::Single:
      o.Set(PutDouble(o.Room(kMaxPlainValue), v.ToDouble(), true));
      return;
    case ValueKind::Currency:
      o.Set(PutCurrency(o.Room(kMaxPlainValue), v.ToCurrency()));
      return;
    case ValueKind::Exact:
      switch (v.Type()) {
        case VarType::Integer:
        case VarType::Long:
        case VarType::LongLong:
          o.Set(PutInt(o.Room(kMaxPlainValue), v.ToLongLong()));
          return;
        case VarType::Currency:
          o.Set(PutCurrency(o.Room(kMaxPlainValue), v.ToCurrency()));
          return;
        case VarType::String:
          if (IsDecimalText(v.Str())) {  // a number kept as its text, since no double holds it
            o.Put(v.Str());
            return;
          }
          break;
        default:
          break;
      }
      {
        // A double is written so that it reads back as a double: a whole one with ".0".
        char* const from = o.Room(kMaxPlainValue);
        char* p = PutDouble(from, v.ToDouble(), false);
        const auto notDigit = [](char ch) { return ch < '0' || ch > '9'; };
        if (std::find_if(*from == '-' ? from + 1 : from, p, notDigit) == p) {
          *p++ = '.';
          *p++ = '0';
        }
        o.Set(p);
      }
      return;
    case ValueKind::DateTime:
    case ValueKind::DateOnly:
    case ValueKind::TimeOnly: {
      const Date d = v.ToDate();
      o.Set(PutDate(o.Room(kMaxPlainValue), d, kind));
      return;
    }
    case ValueKind::Guid:
      if (v.IsString() && IsCanonicalGuid(v.Str())) {
        o.Put(v.Str());
      } else {
        if (!NormalizeGuid(v.ToStr(), scratch))
          SaveFail("column '" + c.name + "' holds '" + v.ToStr() + "', not a GUID");
        o.Put(scratch);
      }
      return;
    case ValueKind::Binary:
      if (v.IsBytes()) {
        const Bytes& b = v.AsBytes();
        PutHex(o, b.data(), b.size());
      } else {
        scratch = v.ToStr();
        PutHex(o, reinterpret_cast<const std::uint8_t*>(scratch.data()), scratch.size());
      }
      return;
    case ValueKind::Text:
      if (v.IsString()) {
        o.Escaped(v.Str(), &c);
      } else {
        o.Escaped(v.ToStr(), &c);
      }
      return;
  }
}

bool IsMissing(const Variant& v) {
  const VarType t = v.Type();
  return t == VarType::Null || t == VarType::Empty;
}

bool SameValue(const Variant& a, const Variant& b) {
  if (IsMissing(a) || IsMissing(b)) return IsMissing(a) && IsMissing(b);
  if (a.Type() != b.Type()) return false;
  if (a.IsBytes()) return a.AsBytes() == b.AsBytes();
  if (a.IsString()) return a.Str() == b.Str();
  const auto r = tw::Compare(a, b, CompareMethod::Binary);
  return r && *r == 0;
}

class RowWriter {
 public:
  RowWriter(Out& o, const RowStore& store, const std::vector<int>& written,
            const std::vector<std::string>& names)
      : o_(o), store_(store), written_(written), names_(names) {
    for (std::size_t k = 0; k < written.size(); ++k) {
      kinds_.push_back(KindOfType(store.columns[static_cast<std::size_t>(written[k])].type));
      std::string start = " " + names[k] + "='";
      startLengths_.push_back(start.size());
      start.append(Out::kPrefixPad, '\0');
      starts_.push_back(std::move(start));
    }
  }

  // All non-Null values (changedFrom == nullptr), or only those that differ from changedFrom.
  void Write(int tabs, const std::vector<Variant>& values, const std::vector<Variant>* changedFrom,
             std::size_t rowNo) {
    o_.Open(tabs, "z:row", tabs + 1);
    std::string forceNull;
    for (std::size_t k = 0; k < written_.size(); ++k) {
      const auto c = static_cast<std::size_t>(written_[k]);
      const Variant& v = values[c];
      if (changedFrom != nullptr && SameValue(v, (*changedFrom)[c])) continue;
      if (IsMissing(v)) {
        if (changedFrom != nullptr) {  // a change to Null cannot be written by leaving the value out
          if (!forceNull.empty()) forceNull += ' ';
          forceNull += names_[k];
        }
        continue;
      }
      o_.BeginAttrPrepared(starts_[k], startLengths_[k]);
      try {
        AppendValue(o_, store_.columns[c], kinds_[k], v, scratch_);
      } catch (const TwError& e) {
        if (e.Info().reason == ErrorReason::DbGeneric) throw;  // a save failure already
        SaveFail("row " + std::to_string(rowNo) + ", column '" + store_.columns[c].name +
                 "': " + e.Info().description);
      }
      o_.EndAttr();
    }
    if (!forceNull.empty()) o_.Attr("rs:forcenull", forceNull);
    o_.Close("/>");
  }

 private:
  Out& o_;
  const RowStore& store_;
  const std::vector<int>& written_;
  const std::vector<std::string>& names_;
  std::vector<ValueKind> kinds_;
  std::vector<std::string> starts_;  // " name='" of each written column, padded
  std::vector<std::size_t> startLengths_;
  std::string scratch_;
};

}  // namespace

namespace {

// The text is written in pieces of about this size when it goes to a sink.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Plain rows, each on its own lines: a file of many rows is written in batches, the rows of a batch
// formatted by several threads into buffers of their own, which are then added in row order.
void WriteRows(Out& o, const RowStore& store, const std::vector<std::uint32_t>& rows,
               const std::vector<int>& written, const std::vector<std::string>& names, const ChunkSink* sink,
               const BeforeRows* before) {
  constexpr std::size_t kRowsPerPart = 8192;
  const unsigned cores = UsableCores();
  const std::size_t threads = std::min<std::size_t>({4, cores, rows.size() / kRowsPerPart});
  const auto writeRange = [&](Out& out, RowWriter& w, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (sink != nullptr && &out == &o && out.Pending() >= kChunk) out.FlushTo(*sink);
      w.Write(1, store.rows[rows[i]].values, nullptr, i + 1);
    }
  };
  if (threads < 2) {
    RowWriter w(o, store, written, names);
    if (before == nullptr) {
      writeRange(o, w, 0, rows.size());
      return;
    }
    // A few rows at a time, so that what the caller does to them before is still at hand when they
    // are written.
    constexpr std::size_t kRowsAtATime = 64;
    for (std::size_t from = 0; from < rows.size(); from += kRowsAtATime) {
      const std::size_t to = std::min(rows.size(), from + kRowsAtATime);
      (*before)(from, to);
      writeRange(o, w, from, to);
    }
    return;
  }
  std::vector<Out> parts;
  parts.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) parts.emplace_back(kRowsPerPart * (32 + written.size() * 40));
  std::vector<std::exception_ptr> failures(threads);
  for (std::size_t from = 0; from < rows.size(); from += kRowsPerPart * threads) {
    const std::size_t batch = std::min(kRowsPerPart * threads, rows.size() - from);
    if (before != nullptr) (*before)(from, from + batch);
    {
      std::vector<std::jthread> pool;
      for (std::size_t t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
          const std::size_t a = from + batch * t / threads, b = from + batch * (t + 1) / threads;
          try {
            RowWriter w(parts[t], store, written, names);
            writeRange(parts[t], w, a, b);
          } catch (...) {
            failures[t] = std::current_exception();
          }
        });
      }
    }
    for (std::size_t t = 0; t < threads; ++t) {
      if (failures[t]) std::rethrow_exception(failures[t]);  // the first failing row
      if (sink != nullptr) {
        if (o.Pending() > 0) o.FlushTo(*sink);
        parts[t].FlushTo(*sink);
      } else {
        o.Raw(parts[t].Text());
        parts[t].Rewind();
      }
    }
  }
}

void Write(const RowStore& store, const std::vector<std::uint32_t>& rows, bool updatable, bool snapshot,
           Out& o, const ChunkSink* sink, const BeforeRows* before = nullptr);

}  // namespace

std::string Save(const RowStore& store, const std::vector<std::uint32_t>& rows, bool updatable,
                 bool snapshot) {
  std::size_t columns = store.columns.size();
  // Generous: pages of the reserve that are never written are never touched.
  Out o(4096 + columns * 512 + rows.size() * (32 + columns * 40));
  Write(store, rows, updatable, snapshot, o, nullptr);
  return o.Finish();
}

void Save(const RowStore& store, const std::vector<std::uint32_t>& rows, bool updatable, bool snapshot,
          const ChunkSink& sink, const BeforeRows* before) {
  Out o(kChunk + (std::size_t{1} << 16));
  Write(store, rows, updatable, snapshot, o, &sink, snapshot ? before : nullptr);
  if (o.Pending() > 0) o.FlushTo(sink);
}

namespace {

// The columns written (the backend's row key is a detail of write-through, not a column).
std::vector<int> WrittenColumns(const RowStore& store) {
  std::vector<int> written;
  for (std::size_t c = 0; c < store.columns.size(); ++c) {
    if (static_cast<int>(c) != store.rowKeyColumn) written.push_back(static_cast<int>(c));
  }
  return written;
}

void WriteHeader(Out& o, const RowStore& store, const std::vector<int>& written,
                 const std::vector<std::string>& names, bool updatable) {
  o.Line(0, "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'");
  o.Line(1, "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'");
  o.Line(1, "xmlns:rs='urn:schemas-microsoft-com:rowset'");
  o.Line(1, "xmlns:z='#RowsetSchema'>");
  o.Line(0, "<s:Schema id='RowsetSchema'>");
  o.Line(1, updatable ? "<s:ElementType name='row' content='eltOnly' rs:updatable='true'>"
                      : "<s:ElementType name='row' content='eltOnly'>");
  for (std::size_t k = 0; k < written.size(); ++k) {
    WriteColumn(o, store.columns[static_cast<std::size_t>(written[k])], names[k], k + 1);
  }
  o.Line(2, "<s:extends type='rs:rowbase'/>");
  o.Line(1, "</s:ElementType>");
  o.Line(0, "</s:Schema>");
  o.Line(0, "<rs:data>");
}

void Write(const RowStore& store, const std::vector<std::uint32_t>& rows, bool updatable, bool snapshot,
           Out& o, const ChunkSink* sink, const BeforeRows* before) {
  const std::vector<int> written = WrittenColumns(store);
  const std::vector<std::string> names = AssignXmlNames(store.columns, written);
  WriteHeader(o, store, written, names, updatable);
  if (snapshot) {
    WriteRows(o, store, rows, written, names, sink, before);
    o.Line(0, "</rs:data>");
    o.Put("</xml>\r\n");
    return;
  }
  RowWriter w(o, store, written, names);
  enum class Group { None, Insert, Delete } group = Group::None;
  const auto closeGroup = [&] {
    if (group == Group::Insert) o.Line(1, "</rs:insert>");
    if (group == Group::Delete) o.Line(1, "</rs:delete>");
    group = Group::None;
  };
  std::size_t rowNo = 0;
  for (std::uint32_t index : rows) {
    const Row& r = store.rows[index];
    ++rowNo;
    if (sink != nullptr && group == Group::None && o.Pending() >= kChunk) o.FlushTo(*sink);
    switch (r.status) {
      case adRecNew:
        if (group != Group::Insert) {
          closeGroup();
          o.Line(1, "<rs:insert>");
          group = Group::Insert;
        }
        w.Write(2, r.values, nullptr, rowNo);
        break;
      case adRecDeleted:
        if (group != Group::Delete) {
          closeGroup();
          o.Line(1, "<rs:delete>");
          group = Group::Delete;
        }
        w.Write(2, r.original ? *r.original : r.values, nullptr, rowNo);
        break;
      case adRecModified:
        closeGroup();
        o.Line(1, "<rs:update>");
        o.Line(2, "<rs:original>");
        w.Write(3, r.original ? *r.original : r.values, nullptr, rowNo);
        o.Line(2, "</rs:original>");
        w.Write(2, r.values, r.original ? r.original.get() : &r.values, rowNo);
        o.Line(1, "</rs:update>");
        break;
      default:
        closeGroup();
        w.Write(1, r.values, nullptr, rowNo);
        break;
    }
  }
  closeGroup();
  o.Line(0, "</rs:data>");
  o.Put("</xml>\r\n");
}

}  // namespace

struct StreamWriter::Impl {
  Impl(std::vector<ColumnInfo> columns, int rowKeyColumn, bool updatable, ChunkSink s)
      : o(kChunk + (std::size_t{1} << 16)), sink(std::move(s)) {
    store.columns = std::move(columns);
    store.rowKeyColumn = rowKeyColumn;
    written = WrittenColumns(store);
    names = AssignXmlNames(store.columns, written);
    WriteHeader(o, store, written, names, updatable);
    writer.emplace(o, store, written, names);
  }
  Out o;
  RowStore store;  // the columns only
  std::vector<int> written;
  std::vector<std::string> names;
  ChunkSink sink;
  std::optional<RowWriter> writer;
  std::size_t rowNo = 0;
  bool finished = false;
};

StreamWriter::StreamWriter(std::vector<ColumnInfo> columns, int rowKeyColumn, bool updatable, ChunkSink sink)
    : impl_(std::make_unique<Impl>(std::move(columns), rowKeyColumn, updatable, std::move(sink))) {}

StreamWriter::~StreamWriter() = default;

void StreamWriter::Add(const RowStore& block, const std::vector<std::uint32_t>& rows) {
  Impl& s = *impl_;
  if (block.columns.size() != s.store.columns.size())
    SaveFail("the rows do not have the columns of the file");
  for (std::uint32_t index : rows) {
    if (s.o.Pending() >= kChunk) s.o.FlushTo(s.sink);
    s.writer->Write(1, block.rows[index].values, nullptr, ++s.rowNo);
  }
}

void StreamWriter::Finish() {
  Impl& s = *impl_;
  if (s.finished) return;
  s.finished = true;
  s.o.Line(0, "</rs:data>");
  s.o.Put("</xml>\r\n");
  s.o.FlushTo(s.sink);
}

}  // namespace tw::ado::xmlpersist
