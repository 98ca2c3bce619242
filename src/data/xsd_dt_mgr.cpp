#include "data/xsd_dt_mgr.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pugixml.hpp>

#include "components/helpers/error_reporter.h"
#include "components/helpers/file_tools.h"
#include "components/server/db_table_tool.h"
#include "core/error.h"
#include "core/text.h"
#include "data/dt_mgr.h"

namespace tw {

namespace {

constexpr const char* kClass = "CTwXSDDTMgr";

// What a table definition may hold. The names and counts are the server's own limits (names of 128
// characters, 1,024 columns, 1,000 indexes of up to 32 columns each). The others are far above what
// a definition of a few kilobytes needs and keep what a file from outside can make the reader hold
// below about 50 MiB: the file, the parser's tree (64 bytes per node, below two per '<'; 40 per
// attribute, below one per '='), and the lists built from it.
constexpr std::size_t kMaxXsdBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxMarkup = 200000;                         // '<' in the file
constexpr std::size_t kMaxAttributes = 400000;                     // '=' in the file
constexpr std::size_t kMaxAttributeBytes = std::size_t{64} << 10;  // a value the reader takes
constexpr Long kMaxNameLength = 128;  // a table, column or index name, in UTF-16 units as the server counts
constexpr std::size_t kMaxColumns = 1024;
constexpr std::size_t kMaxIndexes = 1000;
constexpr std::size_t kMaxIndexKeys = 32;

// A text of the file as a refusal shows it: its first 40 characters, control characters as '?'
// (the text goes to logs and terminals), or a note when it is not UTF-8 at all.
std::string Shown(std::string_view text) {
  if (!IsValidUtf8(text)) return "(not UTF-8 text)";
  std::string out = Left(text, 40);
  const bool cut = out.size() < text.size();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c < 0x20 || c == 0x7F) {
      out[i] = '?';
    } else if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
      out.replace(i, 2, "?");
    }
  }
  return cut ? out + "..." : out;
}

// A refusal of the file: the error names it and what is wrong with it.
[[noreturn]] void Refuse(const std::string& file, const std::string& what) {
  Raise(errnum::InvalidProcedureCall, kClass,
        fmt::format("The table definition '{}' is refused: {}", file, what));
}

// The attribute's value, refused when it is longer than a table definition's values can be.
std::string_view Attr(const pugi::xml_node& node, const char* name, const std::string& file) {
  const pugi::xml_attribute a = node.attribute(name);
  const std::string_view value = a.value();
  if (value.size() > kMaxAttributeBytes) {
    Refuse(file,
           fmt::format("the value of the attribute '{}' of an element '{}' has {} bytes, more than a table "
                       "definition's values can have ({})",
                       name, Shown(node.name()), value.size(), kMaxAttributeBytes));
  }
  return value;
}

// A name as the server takes it: at most 128 characters, valid UTF-8, no control characters.
void CheckName(const std::string& name, const char* what, const std::string& file) {
  const auto shown = [&] { return Shown(name); };
  if (!IsValidUtf8(name)) Refuse(file, fmt::format("the {} is not valid UTF-8 text", what));
  const Long length = Len(name);
  if (length > kMaxNameLength) {
    Refuse(file,
           fmt::format("the {} '{}' is {} characters long; the server takes names of at most {} characters",
                       what, shown(), length, kMaxNameLength));
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // C0 controls, DEL, and the C1 controls U+0080..U+009F (C2 80..C2 9F in UTF-8).
    const bool control =
        c < 0x20 || c == 0x7F ||
        (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F);
    if (control) {
      const unsigned cp = c == 0xC2 ? static_cast<unsigned char>(name[i + 1]) : c;
      Refuse(file, fmt::format("the {} '{}' holds the control character U+{:04X}", what, shown(), cp));
    }
  }
}

// The file's bytes, or nothing when it cannot be read (a file that is not there is no table
// definition). Refused when larger than a definition can be, or when it holds more markup than one
// can hold, before the parser takes memory for it.
std::optional<std::string> ReadDefinition(const std::filesystem::path& path, const std::string& file) {
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  if (bytes > kMaxXsdBytes) {
    Refuse(file,
           fmt::format("it has {} bytes, more than a table definition can have ({})", bytes, kMaxXsdBytes));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(bytes), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  const auto markup = static_cast<std::size_t>(std::count(text.begin(), text.end(), '<'));
  if (markup > kMaxMarkup) {
    Refuse(file,
           fmt::format("it holds {} '<' (elements and other markup), more than a table definition can hold "
                       "({})",
                       markup, kMaxMarkup));
  }
  const auto attributes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '='));
  if (attributes > kMaxAttributes) {
    Refuse(file, fmt::format(
                     "it holds {} '=' (attributes and the like), more than a table definition can hold ({})",
                     attributes, kMaxAttributes));
  }
  return text;
}

// Both letter cases count, so _x002F_ and _x002f_ decode alike. The -1 cannot be confused with a
// digit, which lets EscapeAt reject the whole escape on one bad character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of an escape "_xHHHH_" at i, or -1.
long EscapeAt(std::string_view s, std::size_t i) {
  // The length test has to come first: it keeps the fixed offsets up to i + 6 in range, and it
  // gives -1 when i is at or past the end, as happens when DecodeXmlName looks for a second half
  // after the last escape.
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
  long unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int d = HexDigit(s[i + k]);
    if (d < 0) return -1;
    // For the digits 0020 unit runs through 0, 0, 2 and 32, the code of a space.
    unit = unit * 16 + d;
  }
  return unit;
}

bool IsYes(std::string_view value) {
  return EqualsNoCase(Trim(value), "yes");
}

pugi::xml_node FirstNode(const pugi::xml_node& from, const char* path) {
  return from.select_node(path).node();
}

// The schema: the document element, or a child of it when the schema is embedded in a data export.
pugi::xml_node SchemaOf(const pugi::xml_document& doc) {
  pugi::xml_node schema = FirstNode(doc, "xsd:schema");
  if (!schema) schema = FirstNode(doc, "*/xsd:schema");
  return schema;
}

// The table element: the schema's first element, or, when that is the export's "dataroot" wrapper,
// the top-level element its sequence refers to.
pugi::xml_node TableElementOf(const pugi::xml_node& schema, const std::string& file) {
  const pugi::xml_node first = FirstNode(schema, "xsd:element");
  if (!first || Attr(first, "name", file) != "dataroot") return first;
  const std::string_view ref =
      Attr(FirstNode(first, "xsd:complexType/xsd:sequence/xsd:element[@ref]"), "ref", file);
  if (ref.empty()) return {};
  for (pugi::xml_node e = schema.child("xsd:element"); e; e = e.next_sibling("xsd:element")) {
    if (std::string_view(e.attribute("name").value()) == ref) return e;
  }
  return {};
}

// The key columns of an index: names separated by one space or more.
List KeyColumns(std::string_view keys) {
  List out;
  std::size_t i = 0;
  while (i < keys.size()) {
    while (i < keys.size() && keys[i] == ' ') ++i;
    std::size_t j = i;
    while (j < keys.size() && keys[j] != ' ') ++j;
    // The list is split before the names are decoded, since a decoded name may itself hold a
    // space: "Order_x0020_No Line" gives "Order No" and "Line". The test j > i keeps trailing
    // spaces from adding an empty name.
    if (j > i) out.emplace_back(DecodeXmlName(keys.substr(i, j - i)));
    i = j;
  }
  return out;
}

}  // namespace

// The name is read once from left to right and decoded text is not scanned again, so an escaped
// underscore protects what follows it: "_x005F_x0020_" gives "_x0020_", not a space.
std::string DecodeXmlName(std::string_view name) {
  if (name.find("_x") == std::string_view::npos) return std::string(name);
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    long unit = EscapeAt(name, i);
    if (unit < 0) {
      out += name[i++];
      continue;
    }
    char32_t cp = static_cast<char32_t>(unit);
    std::size_t used = 7;
    // A character above U+FFFF is written as two escapes of seven characters each, so both are
    // used up together. For _xD83D__xDE00_ the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600. The
    // range test on low also covers the -1 of a missing second escape.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = EscapeAt(name, i + 7);
      if (low < 0xDC00 || low > 0xDFFF) {  // half a character: not an escape of a name
        out += name[i++];
        continue;
      }
      cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
      used = 14;
    } else if ((unit >= 0xDC00 && unit <= 0xDFFF) || unit == 0) {
      // A low half on its own is no character, and a zero unit would put a NUL into the name. Only
      // the underscore is copied; the rest of the escape then follows as plain text.
      out += name[i++];
      continue;
    }
    AppendUtf8(out, cp);
    i += used;
  }
  return out;
}

CTwXSDDTMgr::CTwXSDDTMgr() : instance_(kClass) {}

bool CTwXSDDTMgr::CreateTableFromFile(const DataStorePtr& dsTarget, std::string_view strXSDFile) {
  int line = 0;
  try {
    line = 1;
    DbTableTool tableTool;
    pugi::xml_document doc;
    const std::filesystem::path path(FileTools::ToNativePath(strXSDFile));
    file_ = path.string();
    std::optional<std::string> text = ReadDefinition(path, file_);
    if (text)
      (void)doc.load_buffer_inplace(text->data(),
                                    text->size());  // a file that does not parse has no table element

    line = 2;
    const pugi::xml_node table = TableElementOf(SchemaOf(doc), file_);
    const std::string tableName = DecodeXmlName(Attr(table, "name", file_));
    if (!table || tableName.empty()) return false;
    CheckName(tableName, "table name", file_);

    line = 3;
    const pugi::xpath_node_set columns = table.select_nodes("xsd:complexType/xsd:sequence/xsd:element");
    const pugi::xpath_node_set indexes = table.select_nodes("xsd:annotation/xsd:appinfo/od:index");
    CheckDefinition(columns, indexes);
    Variant names, types, sizes, allowNulls, allowZeroLengths;
    if (!ConvertXSDToArrays(columns, names, types, sizes, allowNulls, allowZeroLengths)) return false;

    line = 4;
    if (!basDTMgr::CreateTable(dsTarget, tableName, names, types, sizes, allowNulls, allowZeroLengths,
                               tableTool, true)) {
      return false;
    }

    line = 5;
    return CreateIndexesFromXSD(dsTarget, tableName, table);
  } catch (...) {
    ReportCaught(fmt::format("{}.CreateTableFromFile, @ Line #{}", kClass, line));
    return false;
  }
}

void CTwXSDDTMgr::CheckDefinition(const pugi::xpath_node_set& columns,
                                  const pugi::xpath_node_set& indexes) const {
  if (columns.size() > kMaxColumns) {
    Refuse(file_, fmt::format("it declares {} columns; the server takes at most {} in a table",
                              columns.size(), kMaxColumns));
  }
  for (const pugi::xpath_node& item : columns) {
    const pugi::xml_node column = item.node();
    if (column.type() != pugi::node_element) continue;
    const std::string name = DecodeXmlName(Attr(column, "name", file_));
    if (!name.empty()) CheckName(name, "column name", file_);
    (void)Attr(column, "type", file_);
    (void)Attr(column, "minOccurs", file_);
    const pugi::xml_node restriction = FirstNode(column, "xsd:simpleType/xsd:restriction");
    (void)Attr(restriction, "base", file_);
    (void)Attr(restriction.child("xsd:maxLength"), "value", file_);
  }
  if (indexes.size() > kMaxIndexes) {
    Refuse(file_, fmt::format("it declares {} indexes; the server takes at most {} on a table",
                              indexes.size(), kMaxIndexes));
  }
  for (const pugi::xpath_node& item : indexes) {
    const pugi::xml_node index = item.node();
    const std::string name(Attr(index, "index-name", file_));
    if (!name.empty()) CheckName(name, "index name", file_);
    const List keys = KeyColumns(Trim(Attr(index, "index-key", file_)));
    if (keys.size() > kMaxIndexKeys) {
      Refuse(file_, fmt::format("the index '{}' has {} columns; the server takes at most {} in an index",
                                Shown(name), keys.size(), kMaxIndexKeys));
    }
    for (const Variant& key : keys) CheckName(key.Str(), "index column name", file_);
    (void)Attr(index, "primary", file_);
    (void)Attr(index, "unique", file_);
  }
}

bool CTwXSDDTMgr::ConvertXSDToArrays(const pugi::xpath_node_set& columns, Variant& names, Variant& types,
                                     Variant& sizes, Variant& allowNulls, Variant& allowZeroLengths) {
  int line = 0;
  try {
    line = 1;
    const std::size_t count = columns.size();
    if (count == 0) Raise(errnum::SubscriptOutOfRange, kClass, "The table element declares no columns");
    // Entry i of each list describes column i, which is how the arrays belong together.
    List n(count), t(count), s(count), an(count), az(count);

    line = 2;
    for (std::size_t i = 0; i < count; ++i) {
      const pugi::xml_node column = columns[i].node();
      if (column.type() != pugi::node_element) continue;
      n[i] = Variant(DecodeXmlName(column.attribute("name").value()));
      // Each column has its own size: one left over from the column before would decide the type.
      Long size = 0;
      const Long type = ConvertDataTypeFromXSD(column, size);
      t[i] = Variant(static_cast<int>(type));
      s[i] = Variant(static_cast<int>(size));
      // An absent attribute reads as an empty text and gives False, in keeping with the XML Schema
      // default of one occurrence.
      an[i] = Variant(std::string_view(column.attribute("minOccurs").value()) == "0");
      if (type == 10 || type == 12 || type == 120) az[i] = Variant(true);
    }

    line = 3;
    // The results are handed over only after the last column has been converted, so an exception
    // in the loop leaves the caller's arguments as they were.
    names = Variant(std::move(n));
    types = Variant(std::move(t));
    sizes = Variant(std::move(s));
    allowNulls = Variant(std::move(an));
    allowZeroLengths = Variant(std::move(az));
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.ConvertXSDToArrays, @ Line #{}", kClass, line));
    return false;
  }
}

Long CTwXSDDTMgr::ConvertDataTypeFromXSD(const pugi::xml_node& column, Long& size) {
  int line = 0;
  Long code = 0;
  try {
    line = 1;
    std::string typeName = column.attribute("type").value();
    if (typeName.empty()) {
      const pugi::xml_node restriction = FirstNode(column, "xsd:simpleType/xsd:restriction");
      if (!restriction && column.child("xsd:complexType")) {
        // A multi-valued column (an attachment, say) has no scalar type: its content is kept as text.
        code = 12;
        return code;
      }
      const pugi::xml_attribute base = restriction.attribute("base");
      if (!base) {
        Raise(errnum::InvalidUseOfNull, kClass,
              fmt::format("The column {} has neither a type nor a restriction base",
                          column.attribute("name").value()));
      }
      typeName = base.value();
      if (const pugi::xml_node maxLength = restriction.child("xsd:maxLength")) {
        size = Variant(std::string_view(maxLength.attribute("value").value())).ToLong();
      }
    }

    line = 2;
    if (typeName == "xsd:boolean") {
      code = 1;
    } else if (typeName == "xsd:decimal") {
      code = 5;
    } else if (typeName == "xsd:dateTime") {
      code = 8;
    } else if (typeName == "xsd:string") {
      // Without a length (or with none that fits a text column) it is a memo.
      code = size > 0 && size < 5001 ? 10 : 12;
    } else if (typeName == "xsd:base64Binary") {
      code = 11;
    } else if (typeName == "xsd:unsignedByte" || typeName == "xsd:byte") {
      code = 102;
      size = 2;
    } else if (typeName == "xsd:short") {
      code = 102;
      size = 3;
    } else if (typeName == "xsd:int") {
      code = 102;
      size = 4;
    } else if (typeName == "xsd:float") {
      code = 102;
      size = 6;
    } else if (typeName == "xsd:double") {
      code = 102;
      size = 7;
    }
    return code;
  } catch (...) {
    ReportCaught(fmt::format("{}.ConvertDataTypeFromXSD, @ Line #{}", kClass, line));
    return code;
  }
}

bool CTwXSDDTMgr::CreateIndexesFromXSD(const DataStorePtr& store, const std::string& table,
                                       const pugi::xml_node& tableElement) {
  int line = 0;
  try {
    line = 1;
    DbTableTool tableTool;
    // Every index of the file is asked for in one go, so that the table's indexes are looked up
    // once and not once per index; they are made in order, and a failing one stops those after it.
    std::vector<DbTableTool::IndexRequest> requests;
    for (const pugi::xpath_node& item : tableElement.select_nodes("xsd:annotation/xsd:appinfo/od:index")) {
      const pugi::xml_node index = item.node();
      const Long kind = ConvertIdxTypeFromXSD(index);
      requests.push_back({Variant(KeyColumns(Trim(index.attribute("index-key").value()))),
                          index.attribute("index-name").value(), kind});
    }
    line = 2;
    tableTool.CreateIndexes(store->GetConnection(1), table, requests);
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.CreateIndexesFromXSD, @Line#{}", kClass, line));
    return false;
  }
}

Long CTwXSDDTMgr::ConvertIdxTypeFromXSD(const pugi::xml_node& index) {
  int line = 0;
  try {
    line = 1;
    // The primary mark is tested first, so an index marked both primary and unique becomes the
    // primary key.
    if (IsYes(index.attribute("primary").value())) return kIndexPrimaryKey;
    if (IsYes(index.attribute("unique").value())) return kIndexUnique;
    return kIndexOther;
  } catch (...) {
    ReportCaught(fmt::format("{}.ConvertIdxTypeFromXSD, @ Line #{}", kClass, line));
    return 0;
  }
}

}  // namespace tw
