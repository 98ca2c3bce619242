// Writer of persisted recordset XML in the layout the format's own writer uses: no declaration,
// single quotes, tabs, CRLF, prefixes s/dt/rs/z, long start tags wrapped before an attribute once
// the line holds 106 characters.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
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
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  if (b < 0x80) {
    cp = b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
  } else {
    return false;
  }
  if (i + len > s.size()) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = cp << 6 | (c & 0x3F);
  }
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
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
std::vector<std::string> AssignXmlNames(const std::vector<ColumnInfo>& columns, const std::vector<int>& written) {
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

class Out {
 public:
  std::string text;

  void Raw(std::string_view s) {
    text += s;
    lineChars_ += s.size();
  }
  void Count(std::size_t chars) { lineChars_ += chars; }
  void NewLine() {
    text += "\r\n";
    lineChars_ = 0;
  }
  void Tabs(int n) { text.append(static_cast<std::size_t>(n), '\t'); }

  // Opens a start tag; attributes that would follow a line of 106 characters or more go on a
  // continuation line indented by contTabs tabs and one space.
  void Open(int tabs, std::string_view name, int contTabs) {
    Tabs(tabs);
    lineChars_ = 0;
    contTabs_ = contTabs;
    Raw("<");
    Raw(name);
  }
  void BeginAttr(std::string_view name) {
    if (lineChars_ >= kWrapAt) {
      NewLine();
      Tabs(contTabs_);
    }
    Raw(" ");
    Raw(name);
    Raw("='");
  }
  void EndAttr() { Raw("'"); }
  void Attr(std::string_view name, std::string_view plain) {
    BeginAttr(name);
    Escaped(plain, nullptr);
    EndAttr();
  }
  void Close(std::string_view end) {
    Raw(end);
    NewLine();
  }
  void Line(int tabs, std::string_view s) {
    Tabs(tabs);
    text += s;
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
    std::size_t i = 0;
    while (i < s.size()) {
      std::size_t run = i;
      while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) ++run;
      if (run > i) {
        text.append(s.data() + i, run - i);
        lineChars_ += run - i;
        i = run;
        if (i >= s.size()) break;
      }
      const char c = s[i];
      switch (c) {
        case '&': Raw("&amp;"); ++i; continue;
        case '<': Raw("&lt;"); ++i; continue;
        case '>': Raw("&gt;"); ++i; continue;
        case '\'': Raw("&apos;"); ++i; continue;
        case '"': Raw("&quot;"); ++i; continue;
        case '\r': Raw("&#xd;"); ++i; continue;
        case '\n': Raw("&#xa;"); ++i; continue;
        case '\t': Raw("&#x9;"); ++i; continue;
        default: break;
      }
      const std::size_t from = i;
      std::uint32_t cp = 0;
      const auto what = [&] { return column ? "a value of column '" + column->name + "'" : std::string("a name"); };
      if (!NextCodePoint(s, i, cp)) SaveFail(what() + " is not valid UTF-8 text");
      if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) {
        SaveFail(fmt::format("{} holds the character U+{:04X}, which XML cannot carry", what(), cp));
      }
      text.append(s.data() + from, i - from);
      ++lineChars_;
    }
  }

 private:
  std::size_t lineChars_ = 0;  // characters on the current line after its leading tabs
  int contTabs_ = 0;
};

// ----- schema -----

struct TypeNames {
  const char* dtType;
  const char* dbType;  // nullptr: none
};

TypeNames NamesOf(DataTypeEnum t) {
  switch (t) {
    case adSmallInt: return {"i2", nullptr};
    case adInteger: return {"int", nullptr};
    case adSingle: return {"r4", nullptr};
    case adDouble: return {"float", nullptr};
    case adCurrency: return {"number", "currency"};
    case adDate: return {"dateTime", "variantdate"};
    case adBSTR: return {"string", "bstr"};
    case adBoolean: return {"boolean", nullptr};
    case adVariant: return {"string", "variant"};
    case adDecimal: return {"number", "decimal"};
    case adTinyInt: return {"i1", nullptr};
    case adUnsignedTinyInt: return {"ui1", nullptr};
    case adUnsignedSmallInt: return {"ui2", nullptr};
    case adUnsignedInt: return {"ui4", nullptr};
    case adBigInt: return {"i8", nullptr};
    case adUnsignedBigInt: return {"ui8", nullptr};
    case adFileTime: return {"dateTime", "filetime"};
    case adGUID: return {"uuid", nullptr};
    case adBinary:
    case adVarBinary:
    case adLongVarBinary: return {"bin.hex", nullptr};
    case adChar:
    case adVarChar:
    case adLongVarChar: return {"string", "str"};
    case adNumeric: return {"number", "numeric"};
    case adDBDate: return {"date", nullptr};
    case adDBTime: return {"time", nullptr};
    case adDBTimeStamp: return {"dateTime", "timestamp"};
    case adVarNumeric: return {"number", "varnumeric"};
    default: return {"string", nullptr};  // wide text, and types the format has no name for
  }
}

bool HasScale(DataTypeEnum t) { return t == adDecimal || t == adNumeric || t == adVarNumeric || t == adDBTimeStamp; }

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

void AppendInt(std::string& s, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void Append2(std::string& s, int v) {
  s.push_back(static_cast<char>('0' + v / 10));
  s.push_back(static_cast<char>('0' + v % 10));
}

void AppendDate(std::string& s, Date d, ValueKind kind) {
  int y = 0, mo = 0, dd = 0, h = 0, mi = 0, sec = 0, ms = 0;
  d.ToParts(y, mo, dd, h, mi, sec, ms);
  if (kind != ValueKind::TimeOnly) {
    Append2(s, y / 100);
    Append2(s, y % 100);
    s.push_back('-');
    Append2(s, mo);
    s.push_back('-');
    Append2(s, dd);
    if (kind == ValueKind::DateOnly) return;
    s.push_back('T');
  }
  Append2(s, h);
  s.push_back(':');
  Append2(s, mi);
  s.push_back(':');
  Append2(s, sec);
  if (ms != 0) {
    s.push_back('.');
    s.push_back(static_cast<char>('0' + ms / 100));
    Append2(s, ms % 100);
  }
}

// Shortest round-trip digits in the platform's text form (as FormatDouble: 0.1, 1234.5, 1E+20,
// 1.5E-07), written without allocating. singlePrecision: the shortest digits of the float value.
void AppendDouble(std::string& s, double d, bool singlePrecision) {
  if (!std::isfinite(d)) {
    s += FormatDouble(d);
    return;
  }
  if (d == 0.0) {
    s += '0';
    return;
  }
  char buf[40];
  const auto r = singlePrecision ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), std::chars_format::scientific)
                                 : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t ePos = sci.find('e');
  std::string_view mant = sci.substr(0, ePos);
  if (mant.front() == '-') {
    s += '-';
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
    s += digits[0];
    if (nd > 1) {
      s += '.';
      s.append(digits + 1, nd - 1);
    }
    s += exp < 0 ? "E-" : "E+";
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) s += '0';
    s += std::to_string(a);
  } else if (exp >= 0) {
    const auto intLen = static_cast<std::size_t>(exp) + 1;
    if (nd <= intLen) {
      s.append(digits, nd);
      s.append(intLen - nd, '0');
    } else {
      s.append(digits, intLen);
      s += '.';
      s.append(digits + intLen, nd - intLen);
    }
  } else {
    s += "0.";
    s.append(static_cast<std::size_t>(-exp - 1), '0');
    s.append(digits, nd);
  }
}

// Up to four decimals without trailing zeros (2635.23, 18, -0.5).
void AppendCurrency(std::string& s, Currency c) {
  std::uint64_t mag = c.scaled < 0 ? 0 - static_cast<std::uint64_t>(c.scaled) : static_cast<std::uint64_t>(c.scaled);
  if (c.scaled < 0) s += '-';
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, mag / 10000);
  s.append(buf, static_cast<std::size_t>(r.ptr - buf));
  unsigned frac = static_cast<unsigned>(mag % 10000);
  if (frac == 0) return;
  char f[5] = {static_cast<char>('0' + frac / 1000), static_cast<char>('0' + frac / 100 % 10),
               static_cast<char>('0' + frac / 10 % 10), static_cast<char>('0' + frac % 10), 0};
  std::size_t len = 4;
  while (f[len - 1] == '0') --len;
  s += '.';
  s.append(f, len);
}

// Appends the attribute text of a non-Null value in the column's lexical form.
void AppendValue(Out& o, const ColumnInfo& c, ValueKind kind, const Variant& v, std::string& scratch) {
  std::string& s = o.text;
  const std::size_t before = s.size();
  switch (kind) {
    case ValueKind::Integer: AppendInt(s, v.ToLongLong()); break;
    case ValueKind::Boolean: s += v.ToBool() ? "True" : "False"; break;
    case ValueKind::Double: AppendDouble(s, v.ToDouble(), false); break;
    case ValueKind::Single: AppendDouble(s, v.ToDouble(), true); break;
    case ValueKind::Currency: AppendCurrency(s, v.ToCurrency()); break;
    case ValueKind::Exact:
      switch (v.Type()) {
        case VarType::Integer:
        case VarType::Long:
        case VarType::LongLong: AppendInt(s, v.ToLongLong()); break;
        case VarType::Currency: AppendCurrency(s, v.ToCurrency()); break;
        default: AppendDouble(s, v.ToDouble(), false); break;
      }
      break;
    case ValueKind::DateTime:
    case ValueKind::DateOnly:
    case ValueKind::TimeOnly: AppendDate(s, v.ToDate(), kind); break;
    case ValueKind::Guid:
      if (v.IsString() && IsCanonicalGuid(v.Str())) {
        s += v.Str();
      } else {
        if (!NormalizeGuid(v.ToStr(), scratch)) SaveFail("column '" + c.name + "' holds '" + v.ToStr() + "', not a GUID");
        s += scratch;
      }
      break;
    case ValueKind::Binary:
      if (v.IsBytes()) {
        const Bytes& b = v.AsBytes();
        AppendHex(s, b.data(), b.size());
      } else {
        scratch = v.ToStr();
        AppendHex(s, reinterpret_cast<const std::uint8_t*>(scratch.data()), scratch.size());
      }
      break;
    case ValueKind::Text:
      if (v.IsString()) {
        o.Escaped(v.Str(), &c);
      } else {
        o.Escaped(v.ToStr(), &c);
      }
      return;
  }
  // Every form above is ASCII without characters to escape; only the line length needs counting.
  o.Count(s.size() - before);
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
  RowWriter(Out& o, const RowStore& store, const std::vector<int>& written, const std::vector<std::string>& names)
      : o_(o), store_(store), written_(written), names_(names) {
    for (int c : written) kinds_.push_back(KindOfType(store.columns[static_cast<std::size_t>(c)].type));
  }

  // All non-Null values (changedFrom == nullptr), or only those that differ from changedFrom.
  void Write(int tabs, const std::vector<Variant>& values, const std::vector<Variant>* changedFrom, std::size_t rowNo) {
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
      o_.BeginAttr(names_[k]);
      try {
        AppendValue(o_, store_.columns[c], kinds_[k], v, scratch_);
      } catch (const TwError& e) {
        if (e.Info().number == errnum::DbGeneric) throw;
        SaveFail("row " + std::to_string(rowNo) + ", column '" + store_.columns[c].name + "': " + e.Info().description);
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
  std::string scratch_;
};

}  // namespace

std::string Save(const RowStore& store, const std::vector<std::uint32_t>& rows, bool updatable) {
  std::vector<int> written;  // the backend's row key is a detail of write-through, not a column
  for (std::size_t c = 0; c < store.columns.size(); ++c) {
    if (static_cast<int>(c) != store.rowKeyColumn) written.push_back(static_cast<int>(c));
  }
  const std::vector<std::string> names = AssignXmlNames(store.columns, written);

  Out o;
  // Generous: pages of the reserve that are never written are never touched.
  o.text.reserve(4096 + written.size() * 512 + rows.size() * (32 + written.size() * 40));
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
  o.text += "</xml>\r\n";
  return std::move(o.text);
}

}  // namespace tw::ado::xmlpersist
