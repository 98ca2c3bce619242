/*
 * Reads a table definition from a schema file with pugixml and builds the table, then its indexes,
 * in a data store. CreateTableFromFile finds the table element, ConvertXSDToArrays turns its
 * columns into five parallel arrays, basDTMgr::CreateTable consumes these, and
 * CreateIndexesFromXSD comes last because an index needs its table. Names pass through
 * DecodeXmlName before they are used as table or column names. The member functions that can fail
 * catch their own exceptions and report them with a step number, so a caller sees only the
 * returned value.
 */
#include "data/xsd_dt_mgr.h"

#include <fmt/format.h>

#include <filesystem>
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
// A table definition is a few kilobytes; anything this large is no table definition.
constexpr std::uintmax_t kMaxXsdBytes = std::uintmax_t{64} << 20;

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

// pugixml reads a missing attribute as an empty text, so an index without the attribute counts as
// "no".
bool IsYes(std::string_view value) { return EqualsNoCase(Trim(value), "yes"); }

// Without a match the result is a null node. pugixml lets a null node be queried like any other,
// so callers can chain lookups and test only the last one.
pugi::xml_node FirstNode(const pugi::xml_node& from, const char* path) { return from.select_node(path).node(); }

// The schema: the document element, or a child of it when the schema is embedded in a data export.
pugi::xml_node SchemaOf(const pugi::xml_document& doc) {
  pugi::xml_node schema = FirstNode(doc, "xsd:schema");
  if (!schema) schema = FirstNode(doc, "*/xsd:schema");
  return schema;
}

// The table element: the schema's first element, or, when that is the export's "dataroot" wrapper,
// the top-level element its sequence refers to.
pugi::xml_node TableElementOf(const pugi::xml_node& schema) {
  const pugi::xml_node first = FirstNode(schema, "xsd:element");
  if (!first || std::string_view(first.attribute("name").value()) != "dataroot") return first;
  // Only the first reference in the wrapper's sequence is followed; further tables of the same
  // export are not looked at.
  const std::string_view ref = FirstNode(first, "xsd:complexType/xsd:sequence/xsd:element[@ref]").attribute("ref").value();
  // An empty reference has to stop here, because an element without a name also reads as an empty
  // text and would match it in the loop below.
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
    // The nodes used below are handles into this document, so it has to live until the indexes
    // have been read.
    pugi::xml_document doc;
    const std::filesystem::path path(FileTools::ToNativePath(strXSDFile));
    std::error_code ec;
    // The error_code form does not throw: a missing file goes on to load_file and ends as a plain
    // false, while an oversized one is raised and therefore reported.
    const auto bytes = std::filesystem::file_size(path, ec);
    if (!ec && bytes > kMaxXsdBytes) {
      Raise(errnum::PathFileAccess, kClass,
            fmt::format("'{}' has {} bytes, more than a table definition can have", path.string(), bytes));
    }
    (void)doc.load_file(path.c_str());  // an unreadable file simply has no table element

    line = 2;
    const pugi::xml_node table = TableElementOf(SchemaOf(doc));
    const std::string tableName = DecodeXmlName(table.attribute("name").value());
    if (!table || tableName.empty()) return false;

    line = 3;
    const pugi::xpath_node_set columns = table.select_nodes("xsd:complexType/xsd:sequence/xsd:element");
    Variant names, types, sizes, allowNulls, allowZeroLengths;
    if (!ConvertXSDToArrays(columns, names, types, sizes, allowNulls, allowZeroLengths)) return false;

    line = 4;
    if (!basDTMgr::CreateTable(dsTarget, tableName, names, types, sizes, allowNulls, allowZeroLengths, tableTool,
                               true)) {
      return false;
    }

    line = 5;
    // False at this point does not mean that there is no table: the one from step 4 is not dropped
    // here when an index fails.
    return CreateIndexesFromXSD(dsTarget, tableName, table);
  } catch (...) {
    ReportCaught(fmt::format("{}.CreateTableFromFile, @ Line #{}", kClass, line));
    return false;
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

// The caller passes size as 0. For text it becomes the declared length; for code 102 it is no
// length but a second code that tells the numeric types apart, from 2 for the byte types to 7 for
// xsd:double.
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
      // A null restriction yields a null attribute, so this one test also catches a column that
      // has no restriction at all.
      if (!base) {
        Raise(errnum::InvalidUseOfNull, kClass,
              fmt::format("The column {} has neither a type nor a restriction base", column.attribute("name").value()));
      }
      typeName = base.value();
      // A column typed by its attribute never gets here and keeps size 0, so a plain xsd:string
      // becomes code 12. A maxLength of 255 gives code 10 with size 255; 5001 gives code 12.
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
    // A table without index annotations gives an empty set, and the function then succeeds without
    // doing anything.
    const pugi::xpath_node_set indexes = tableElement.select_nodes("xsd:annotation/xsd:appinfo/od:index");
    for (const pugi::xpath_node& item : indexes) {
      const pugi::xml_node index = item.node();
      const Long kind = ConvertIdxTypeFromXSD(index);
      const List keys = KeyColumns(Trim(index.attribute("index-key").value()));
      // The step is 2 only while an index is being created and 1 while its annotation is read, so
      // the report tells the two failures apart. An exception ends the loop, and later indexes are
      // not created.
      line = 2;
      tableTool.CreateIndex(store->GetConnection(1), table, Variant(keys), index.attribute("index-name").value(), kind,
                            true);
      line = 1;
    }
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
