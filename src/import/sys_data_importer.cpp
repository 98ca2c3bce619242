#include "import/sys_data_importer.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "components/helpers/error_list.h"
#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "core/text.h"
#include "data/record_copy.h"
#include "data/xml_manip.h"
#include "support/run_report.h"

namespace tw {

namespace {

constexpr const char* kClass = "CTwSysDataImporter";
constexpr Long kLevelObject = 32;
constexpr Long kLevelTrace = 128;

// Decides how a uniqueness value is written in the criteria: these types as a quoted literal,
// every other type as a whole number. A uniqueness field should therefore hold text or whole
// numbers.
bool IsTextType(ado::DataTypeEnum type) {
  switch (static_cast<Long>(type)) {
    case 8:
    case 129:
    case 130:
    case 200:
    case 201:
    case 202:
    case 203:
      return true;
    default:
      return false;
  }
}

// The names of the list that the recordset has, as texts.
std::vector<std::string> FieldsPresent(const Variant& names, const ado::RecordsetPtr& rs) {
  // Anything that is not a list gives an empty result, which the import treats like a file that
  // lacks all the fields.
  std::vector<std::string> present;
  if (!names.IsList()) return present;
  for (const Variant& n : names.AsList()) {
    std::string name = StringTools::Instance().ToString(n);
    if (FieldExistsInRS(rs, name)) present.push_back(std::move(name));
  }
  return present;
}

std::string JoinNames(const Variant& names) {
  std::string text;
  if (!names.IsList()) return text;
  for (const Variant& n : names.AsList()) {
    if (!text.empty()) text += ", ";
    text += StringTools::Instance().ToString(n);
  }
  return text;
}

bool IsIntegerColumn(ado::DataTypeEnum type) {
  switch (type) {
    case ado::adTinyInt:
    case ado::adSmallInt:
    case ado::adInteger:
    case ado::adBigInt:
    case ado::adUnsignedTinyInt:
    case ado::adUnsignedSmallInt:
    case ado::adUnsignedInt:
    case ado::adUnsignedBigInt:
      return true;
    default:
      return false;
  }
}

// One part of a key: Null, or a whole number (9 bytes, so that parts never run into each other).
void AppendKeyPart(std::string& key, const std::optional<std::int64_t>& value) {
  if (!value) {
    key += 'N';
    return;
  }
  char bytes[sizeof(std::int64_t)];
  std::memcpy(bytes, &*value, sizeof bytes);
  key += 'I';
  key.append(bytes, sizeof bytes);
}

// The whole number a value read from an integer column (or written into one) holds, or nullopt for
// Null; false for anything else (a fraction or a text is left to the database to compare).
bool WholeNumber(const Variant& value, std::optional<std::int64_t>& out) {
  out.reset();
  switch (value.Type()) {
    case VarType::Null:
      return true;
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong:
      out = value.ToLongLong();
      return true;
    case VarType::Double: {
      const double d = value.ToDouble();
      if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e18) return false;
      out = static_cast<std::int64_t>(d);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// The objects of the file: every row's criteria, grouped into objects by the values they hold when
// the import starts. A group holds the rows whose criteria are equal without regard to case (the way
// a filter on the criteria and the database's collation compare them). An object keeps the criteria
// of its first row (a row whose text differs in case keeps its own) until its last row was visited,
// so that what is held while the objects are imported shrinks as they are.
struct CTwSysDataImporter::FileObjects {
  struct RowInfo {
    std::uint32_t object = 0;
    Long originalID = 0;
  };
  struct ObjectInfo {
    std::unique_ptr<std::string> criteria;  // a pointer: what is left once it goes is small
    int firstBookmark = 0;
    std::uint32_t unvisited = 0;  // rows not visited yet
    std::string key;              // its criteria's numbers, when the target's keys are read (TargetTable)
  };
  // For rows 'Open', 'Closed' and 'OPEN' with bookmarks 1, 2 and 3 there are two objects. Rows 0
  // and 2 belong to object 0, whose firstBookmark is 1 and whose moreBookmarks hold 3. The
  // criteria with 'OPEN' are kept in ownCriteria under row 2.
  std::vector<RowInfo> rows;       // in file order
  std::vector<int> rowOfBookmark;  // bookmark - 1 -> index into rows, -1 = none
  std::vector<ObjectInfo> objects;
  std::unordered_map<std::uint32_t, std::vector<int>> moreBookmarks;  // objects of several rows: the others
  std::unordered_map<std::size_t, std::string> ownCriteria;           // row index -> its own criteria
  // New IDs given by this import, and the object each was given to.
  std::unordered_map<Long, std::size_t> givenIDs;

  std::size_t RowIndexOf(const Variant& bookmark) const {
    const Long b = bookmark.ToLong();
    if (b < 1 || static_cast<std::size_t>(b) > rowOfBookmark.size() || rowOfBookmark[b - 1] < 0) {
      Raise(errnum::AdoInvalidArgument, kClass, "A row of the file was not seen when its objects were found");
    }
    return static_cast<std::size_t>(rowOfBookmark[b - 1]);
  }
  const std::string& CriteriaOf(std::size_t row) const {
    const auto own = ownCriteria.find(row);
    if (own != ownCriteria.end()) return own->second;
    static const std::string none;
    const std::unique_ptr<std::string>& criteria = objects[rows[row].object].criteria;
    return criteria ? *criteria : none;
  }
  // The bookmarks of the object's rows, as a filter shows exactly them.
  Variant BookmarksOf(std::uint32_t object) const {
    List bookmarks{Variant(objects[object].firstBookmark)};
    const auto more = moreBookmarks.find(object);
    if (more != moreBookmarks.end()) {
      for (const int b : more->second) bookmarks.emplace_back(b);
    }
    return Variant(std::move(bookmarks));
  }
  // After a visit of one of its rows: an object whose rows were all visited lets its criteria go.
  void Visited(std::uint32_t object) {
    ObjectInfo& o = objects[object];
    if (o.unvisited > 0 && --o.unvisited == 0) o.criteria.reset();
  }
};

// What one import of a file keeps of its target table: the recordset its rows are added through, and,
// when every uniqueness field of the file is a number compared with an integer column, the keys of the
// rows the table holds, read once, with the keys of the rows the import adds. A key is found exactly
// when the criteria's query would find a row: the terms are "[f]=<number>" and "[f] IS NULL", which
// an integer column meets with that whole number and with Null. Whatever the keys cannot tell (a
// value that is no whole number, a copy that failed part way) sends the rest of the import back to a
// query per object.
struct CTwSysDataImporter::TargetTable {
  ado::RecordsetPtr rows;  // for appending; opened by the first copy
  bool keysKnown = false;
  std::vector<std::string> termFields;  // the uniqueness fields the file has, in criteria order
  std::vector<bool> termText;           // which of them are texts (compared as text literals)
  std::vector<std::string> keyFields;   // termFields, when every one is a number
  std::optional<std::size_t> idKey;     // the ID field's place among them
  bool withID = false;                  // an ID field is given (found rows tell their ID)
  std::unordered_map<std::string, Variant>
      ids;  // key -> the ID of the first row holding it (Empty without ID)

  // The key of a row's values (in keyFields order); false when one is no whole number or Null.
  bool KeyOf(ado::Fields& fields, std::string& key) const {
    key.clear();
    for (const std::string& name : keyFields) {
      std::optional<std::int64_t> number;
      if (!WholeNumber(fields.Item(name).Value(), number)) return false;
      AppendKeyPart(key, number);
    }
    return true;
  }
  // The values of a criteria text of this file (its uniqueness fields in order, each "=<literal>" or
  // " IS NULL"), for the server's lookup; false when the text is not exactly what they give.
  bool TermValues(const std::string& criteria, std::vector<Variant>& values) const {
    const StringTools& strings = StringTools::Instance();
    values.clear();
    std::string rebuilt;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < termFields.size(); ++i) {
      const std::string head =
          (i > 0 ? std::string(" AND ") : std::string()) + " " + strings.QuoteName(termFields[i]);
      if (criteria.compare(pos, head.size(), head) != 0) return false;
      pos += head.size();
      rebuilt += head;
      if (criteria.compare(pos, 8, " IS NULL") == 0) {
        values.push_back(Variant::Null());
        pos += 8;
        rebuilt += " IS NULL";
        continue;
      }
      if (criteria.compare(pos, 1, "=") != 0) return false;
      ++pos;
      if (termText[i]) {
        if (criteria.compare(pos, 1, "'") != 0) return false;
        std::string text;
        for (++pos;; ++pos) {
          if (pos >= criteria.size()) return false;
          if (criteria[pos] != '\'') {
            text += criteria[pos];
          } else if (pos + 1 < criteria.size() && criteria[pos + 1] == '\'') {
            text += '\'';
            ++pos;
          } else {
            ++pos;
            break;
          }
        }
        rebuilt += "=" + QuoteLiteral(text);
        values.emplace_back(std::move(text));
      } else {
        std::size_t end = pos;
        if (end < criteria.size() && criteria[end] == '-') ++end;
        while (end < criteria.size() && criteria[end] >= '0' && criteria[end] <= '9') ++end;
        const std::string digits = criteria.substr(pos, end - pos);
        if (digits.empty() || digits == "-" || digits.size() > 11) return false;
        const long long number = std::stoll(digits);
        if (number < std::numeric_limits<Long>::min() || number > std::numeric_limits<Long>::max())
          return false;
        rebuilt += "=" + std::to_string(number);
        values.emplace_back(static_cast<std::int64_t>(number));
        pos = end;
      }
    }
    return pos == criteria.size() && rebuilt == criteria;
  }

  // The existence test of ExistsInDB for an object's key.
  bool Exists(const std::string& key, CTwValueMapping& mapping) const {
    const auto found = ids.find(key);
    if (found == ids.end()) return false;
    if (withID) mapping.SetNewValue(NumberTools::Instance().ToLong(found->second));
    return true;
  }
  // Keeps the row of the key unless one came first; false when its ID would not be read as a Long.
  bool Keep(const std::string& key, const Variant& id) {
    if (idKey) {
      std::optional<std::int64_t> number;
      if (!WholeNumber(id, number) || (number && (*number < std::numeric_limits<Long>::min() ||
                                                  *number > std::numeric_limits<Long>::max()))) {
        return false;
      }
    }
    ids.emplace(key, id);
    return true;
  }
  // The rows the source shows were added to the table: their keys are known from now on.
  void Added(const ado::RecordsetPtr& source) {
    if (!keysKnown || source->RecordCount() == 0) return;
    std::string key;
    for (source->MoveFirst(); !source->Eof(); source->MoveNext()) {
      ado::Fields& fields = source->GetFields();
      if (!KeyOf(fields, key) || !Keep(key, idKey ? fields.Item(keyFields[*idKey]).Value() : Variant())) {
        keysKnown = false;
        return;
      }
    }
  }
};

CTwSysDataImporter::CTwSysDataImporter()
    : importedIDs_(std::make_shared<Dictionary>()),
      existentIDs_(std::make_shared<Dictionary>()),
      failedIDs_(std::make_shared<Dictionary>()),
      idGenerator_(std::make_shared<CTwSysIDGenerator>()),
      instance_(kClass) {}

std::string CTwSysDataImporter::CreateWhereFromCurrentValues(const Variant& varFieldNames,
                                                             const ado::RecordsetPtr& rs,
                                                             const std::string& strOperator) {
  const StringTools& strings = StringTools::Instance();
  std::string where;
  if (!varFieldNames.IsList()) return where;
  for (const Variant& element : varFieldNames.AsList()) {
    const std::string name = strings.ToString(element);
    if (!FieldExistsInRS(rs, name)) continue;
    const ado::Field& field = rs->GetFields().Item(name);
    const Variant value = field.Value();
    if (!Trim(where).empty()) where += strOperator;
    where += " ";
    where += strings.QuoteName(name);
    if (value.IsNull() && IsTextType(field.Type())) {
      // A text without a value is the empty text: it never finds a row that holds Null (Kelvra's
      // built-in mail 0 has no sender, and a LUM mail without one is not that mail).
      where += "=''";
    } else if (value.IsNull()) {
      where += " IS NULL";  // a number without a value finds the rows without one
    } else if (IsTextType(field.Type())) {
      where += "=" + QuoteLiteral(strings.ToString(value));
    } else {
      where += "=" + std::to_string(NumberTools::Instance().ToLong(value));
    }
  }
  return where;
}

bool CTwSysDataImporter::ImportFromXML(const DataStorePtr& dsTarget, const std::string& strTargetTable,
                                       const Variant& varUniqueFieldNames, const std::string& strXMLFile,
                                       const std::string& strIDField, const std::string& strSourceFilter) {
  return ImportFromXMLWithFilter(dsTarget, strTargetTable, varUniqueFieldNames, strXMLFile, strIDField,
                                 Trim(strSourceFilter).empty() ? Variant() : Variant(strSourceFilter));
}

bool CTwSysDataImporter::ImportFromXMLWithFilter(const DataStorePtr& dsTarget,
                                                 const std::string& strTargetTable,
                                                 const Variant& varUniqueFieldNames,
                                                 const std::string& strXMLFile, const std::string& strIDField,
                                                 const Variant& varSourceFilter) {
  int line = 0;
  ado::RecordsetPtr rs;
  try {
    line = 10;
    CTwXMLManip xml;
    ResetVariables();

    line = 20;
    rs = xml.OpenXMLToRS(strXMLFile, true, 1);
    // The rows are a working copy: the new IDs written into them are never saved back to the file.
    if (rs && rs->State() == ado::adStateOpen) rs->KeepOriginalValues(false);

    line = 30;
    const bool result = ImportObjectsToTableWithFilter(dsTarget, strTargetTable, varUniqueFieldNames, rs,
                                                       strIDField, varSourceFilter);

    line = 40;
    RecordsetTools::Instance().CloseRecordset(rs);
    return result;
  } catch (...) {
    ReportCaught(fmt::format("{}.ImportFromXML, @Line#{}", kClass, line));
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    return false;
  }
}

bool CTwSysDataImporter::ImportObjectsToTable(const DataStorePtr& dsTarget, const std::string& strTargetTable,
                                              const Variant& varUniqueFieldNames,
                                              const ado::RecordsetPtr& rsSource,
                                              const std::string& strIDField,
                                              const std::string& strSourceFilter) {
  return ImportObjectsToTableWithFilter(dsTarget, strTargetTable, varUniqueFieldNames, rsSource, strIDField,
                                        Trim(strSourceFilter).empty() ? Variant() : Variant(strSourceFilter));
}

bool CTwSysDataImporter::ImportObjectsToTableWithFilter(
    const DataStorePtr& dsTarget, const std::string& strTargetTable, const Variant& varUniqueFieldNames,
    const ado::RecordsetPtr& rsSource, const std::string& strIDField, const Variant& varSourceFilter) {
  int line = 0;
  std::string criteria;
  ado::RecordsetPtr clone;
  TargetTable target;
  try {
    line = 10;
    if (!rsSource || rsSource->State() != ado::adStateOpen) return false;

    line = 20;
    clone = rsSource->Clone(ado::adLockReadOnly);
    // Every row's criteria from the values as the file holds them, before any object is imported.
    FileObjects objects;
    const std::vector<std::string> present = FieldsPresent(varUniqueFieldNames, clone);
    // Keys are kept when every uniqueness field the file has is a number (and the ID field, when one
    // is given, is among them: a row found then tells the ID of its key).
    target.withID = !Trim(strIDField).empty();
    target.termFields = present;
    for (const std::string& name : present)
      target.termText.push_back(IsTextType(clone->GetFields().Item(name).Type()));
    bool keyed = !present.empty() && dsTarget != nullptr;
    for (std::size_t i = 0; keyed && i < present.size(); ++i) {
      if (target.termText[i]) keyed = false;
      if (EqualsNoCase(present[i], strIDField) && !target.idKey) target.idKey = i;
    }
    if (target.withID && !target.idKey) keyed = false;
    if (keyed) target.keyFields = present;
    {
      // Objects by the hash of their folded criteria (only while they are found).
      std::unordered_multimap<std::size_t, std::uint32_t> objectOfHash;
      const std::hash<std::string> hash;
      if (!clone->Eof()) clone->MoveFirst();
      while (!clone->Eof()) {
        const Long bookmark = clone->Bookmark().ToLong();
        std::string rowCriteria = CreateWhereFromCurrentValues(varUniqueFieldNames, clone, " AND ");
        FileObjects::RowInfo info;
        info.originalID = GetOriginalID(clone, strIDField, strTargetTable);
        const std::string folded = FoldCase(rowCriteria);
        const std::size_t h = hash(folded);
        bool found = false;
        for (auto [it, end] = objectOfHash.equal_range(h); it != end; ++it) {
          if (FoldCase(*objects.objects[it->second].criteria) == folded) {
            info.object = it->second;
            found = true;
            break;
          }
        }
        const std::size_t rowIndex = objects.rows.size();
        if (!found) {
          info.object = static_cast<std::uint32_t>(objects.objects.size());
          objectOfHash.emplace(h, info.object);
          objects.objects.push_back(FileObjects::ObjectInfo{
              std::make_unique<std::string>(std::move(rowCriteria)), static_cast<int>(bookmark), 1, {}});
          if (keyed) {
            // The numbers of the criteria, as CreateWhereFromCurrentValues writes them.
            std::string& key = objects.objects.back().key;
            for (const std::string& name : present) {
              const Variant value = clone->GetFields().Item(name).Value();
              AppendKeyPart(key, value.IsNull()
                                     ? std::nullopt
                                     : std::optional<std::int64_t>(NumberTools::Instance().ToLong(value)));
            }
          }
        } else {
          FileObjects::ObjectInfo& o = objects.objects[info.object];
          ++o.unvisited;
          objects.moreBookmarks[info.object].push_back(static_cast<int>(bookmark));
          if (rowCriteria != *o.criteria) objects.ownCriteria.emplace(rowIndex, std::move(rowCriteria));
        }
        if (objects.rowOfBookmark.size() < static_cast<std::size_t>(bookmark)) {
          objects.rowOfBookmark.resize(static_cast<std::size_t>(bookmark), -1);
        }
        objects.rowOfBookmark[static_cast<std::size_t>(bookmark) - 1] = static_cast<int>(rowIndex);
        objects.rows.push_back(info);
        clone->MoveNext();
      }
    }
    objects.objects.shrink_to_fit();  // held through the whole import: no room to spare
    objects.rows.shrink_to_fit();
    if (keyed) ReadKeys(dsTarget, strTargetTable, target);
    if (varSourceFilter.IsList() || !Trim(StringTools::Instance().ToString(varSourceFilter)).empty()) {
      clone->SetFilter(varSourceFilter);
    } else if (clone->RecordCount() > 0) {
      clone->MoveFirst();
    }

    line = 25;
    // Without a single uniqueness field in the file no object can be told from another.
    if (present.empty() && !clone->Eof()) {
      ErrorReporter::Instance().ReportError(
          fmt::format(
              "{}.ImportObjectsToTable, the file holds none of the uniqueness fields ({}), so its objects "
              "cannot be identified; nothing is imported; strTargetTable={}",
              kClass, JoinNames(varUniqueFieldNames), strTargetTable),
          nullptr, kEventWarning, 1);
      OnObjectFailedImport("");
      RecordsetTools::Instance().CloseRecordset(clone);
      return false;
    }

    line = 30;
    bool result = false;
    // The run's report counts each row by what became of its object at its first visit.
    run::DefinitionImport counted(dsTarget ? dsTarget->DatabaseName() : std::string(), strTargetTable);
    enum Fate : std::uint8_t { kNotYet, kNew, kPresent, kRefused };
    std::vector<std::uint8_t> fates(objects.objects.size(), kNotYet);
    while (!clone->Eof()) {
      const std::size_t rowIndex = objects.RowIndexOf(clone->Bookmark());
      const FileObjects::RowInfo row = objects.rows[rowIndex];
      criteria = objects.CriteriaOf(rowIndex);
      rsSource->SetFilter(objects.BookmarksOf(row.object));  // the source shows exactly the object's rows
      const Long importedBefore = importedIDs_->Count();
      const bool imported =
          ImportUniqueObjectToTable(dsTarget, strTargetTable, criteria, rsSource, strIDField, row.originalID,
                                    row.object, objects, target);
      std::uint8_t& fate = fates[row.object];
      if (fate == kNotYet)
        fate = importedIDs_->Count() > importedBefore ? kNew : imported ? kPresent : kRefused;
      if (fate == kNew) {
        counted.New();
      } else if (fate == kPresent) {
        counted.AlreadyPresent();
      } else {
        counted.Refused();
      }
      objects.Visited(row.object);
      result = imported || result;
      clone->MoveNext();
    }

    line = 40;
    RecordsetTools::Instance().CloseRecordset(target.rows);
    RecordsetTools::Instance().CloseRecordset(clone);
    return result;
  } catch (...) {
    ReportCaught(fmt::format("{}.ImportObjectsToTable, @Line#{}; strTargetTable={}; strUniquenessCriteria={}",
                             kClass, line, strTargetTable, criteria));
    RecordsetTools::Instance().CloseRecordsetQuietly(target.rows);
    RecordsetTools::Instance().CloseRecordsetQuietly(clone);
    return false;
  }
}

bool CTwSysDataImporter::FindExisting(const DataStorePtr& ds, const std::string& table,
                                      const std::string& criteria, const std::string& idField,
                                      CTwValueMapping& mapping, const TargetTable& target) {
  std::vector<Variant> values;
  if (ds && !Trim(criteria).empty() && target.TermValues(criteria, values)) {
    try {
      const ado::ConnectionPtr c = ds->GetConnection(1);
      const bool readField = !Trim(idField).empty();
      const std::optional<Variant> found = c->Backend().FindFirst(
          table, target.termFields, values, readField ? idField : std::string(), c->CommandTimeout());
      if (found && readField) mapping.SetNewValue(NumberTools::Instance().ToLong(*found));
      return found.has_value();
    } catch (...) {
      // The query of the criteria text meets and reports what failed here.
    }
  }
  return ExistsInDB(ds, table, criteria, idField, &mapping);
}

void CTwSysDataImporter::ReadKeys(const DataStorePtr& ds, const std::string& table, TargetTable& target) {
  const StringTools& strings = StringTools::Instance();
  std::string columns;
  for (const std::string& name : target.keyFields)
    columns += (columns.empty() ? "" : ", ") + strings.QuoteName(name);
  ado::RecordsetPtr rs;
  try {
    rs = ds->GetConnection(1)->Execute("SELECT " + columns + " FROM " + strings.QuoteName(table), nullptr,
                                       ado::adCmdText);
    ado::Fields& fields = rs->GetFields();
    bool integers = fields.Count() == static_cast<Long>(target.keyFields.size());
    for (Long i = 0; integers && i < fields.Count(); ++i) integers = IsIntegerColumn(fields.Item(i).Type());
    std::string key;
    for (; integers && !rs->Eof(); rs->MoveNext()) {
      integers =
          target.KeyOf(fields, key) &&
          target.Keep(key, target.idKey ? fields.Item(static_cast<Long>(*target.idKey)).Value() : Variant());
    }
    target.keysKnown = integers;
    RecordsetTools::Instance().CloseRecordset(rs);
  } catch (...) {
    // Left to the query of each object, which meets and reports what failed here.
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    target.keysKnown = false;
  }
  if (!target.keysKnown) target.ids.clear();
}

bool CTwSysDataImporter::ImportUniqueObjectToTable(const DataStorePtr& ds, const std::string& table,
                                                   const std::string& criteria,
                                                   const ado::RecordsetPtr& source,
                                                   const std::string& idField, Long originalID,
                                                   std::size_t object, FileObjects& objects,
                                                   TargetTable& target) {
  ErrorReporter& reporter = ErrorReporter::Instance();
  int line = 0;
  try {
    line = 10;
    if (reporter.Enabled(kLevelTrace)) {
      reporter.ReportError("[ImportUniqueObjectToTable] Target Table: " + table, nullptr, kEventInformation,
                           kLevelTrace);
      reporter.ReportError("[ImportUniqueObjectToTable] Uniqueness Criteria: " + criteria, nullptr,
                           kEventInformation, kLevelTrace);
      reporter.ReportError("[ImportUniqueObjectToTable] Field ID: " + idField, nullptr, kEventInformation,
                           kLevelTrace);
    }

    line = 20;
    auto mapping = std::make_shared<CTwValueMapping>();
    mapping->SetOldValue(Variant(static_cast<int>(originalID)));

    line = 30;
    bool exists = target.keysKnown ? target.Exists(objects.objects[object].key, *mapping)
                                   : FindExisting(ds, table, criteria, idField, *mapping, target);
    if (exists && !Trim(idField).empty()) {
      // A row this import added for another object (its new ID matching this object's old one) is no
      // sign that this object is present.
      const auto given = objects.givenIDs.find(NumberTools::Instance().ToLong(mapping->NewValue()));
      if (given != objects.givenIDs.end() && given->second != object) {
        exists = false;
        mapping->SetNewValue(Variant());
      }
    }

    line = 40;
    if (exists) {
      OnObjectExists(criteria, mapping);
      reporter.ReportLazy(
          [&] {
            return fmt::format("{}.ImportUniqueObjectToTable, Object already exists in table:{}, Criteria:{}",
                               kClass, table, criteria);
          },
          nullptr, kEventError, kLevelObject);
      return true;
    }

    line = 50;
    bool mayCopy = true;
    ITwIDGenerator& generator = *idGenerator_;
    if (generator.Mechanism() != idmechanism::kKeepOwnID) {
      const std::shared_ptr<CTwDBFieldInfo>& idSource = generator.SourceDBField();
      if (idSource->Table().empty()) idSource->SetTable(table);
      if (idSource->Field().empty()) idSource->SetField(idField);
      if (!idSource->DS()) idSource->SetDS(ds);
      mayCopy = ResolveIDs(idField, source, mapping, idSource);
    }

    line = 60;
    const bool result = mayCopy && CopyToTable(source, ds, table, criteria, target);

    line = 70;
    if (mayCopy && !result) target.keysKnown = false;  // which of its rows were added is not known
    if (result) {
      target.Added(source);
      OnObjectImported(criteria, mapping);
      const Long newID = NumberTools::Instance().ToLong(mapping->NewValue());
      if (generator.Mechanism() != idmechanism::kKeepOwnID && newID > 0)
        objects.givenIDs.emplace(newID, object);
    } else {
      reporter.ReportLazy(
          [&] {
            return fmt::format("{}.ImportUniqueObjectToTable, Could not copy to table:{}, Criteria:{}",
                               kClass, table, criteria);
          },
          nullptr, kEventError, kLevelObject);
      OnObjectFailedImport(criteria);
    }
    return result;
  } catch (...) {
    ReportCaught(fmt::format("{}.ImportUniqueObjectToTable, @Line#{}", kClass, line));
    return false;
  }
}

bool CTwSysDataImporter::ResolveIDs(const std::string& idField, const ado::RecordsetPtr& source,
                                    const std::shared_ptr<CTwValueMapping>& mapping,
                                    const std::shared_ptr<CTwDBFieldInfo>& idSource) {
  int line = 0;
  try {
    line = 10;
    ITwIDGenerator& generator = *idGenerator_;
    CTwDBFieldInfo& test = *generator.TargetDBField();
    // A proposed ID is tested in the same column, store and condition that IDs are read from. The
    // settings are copied for each object because the source may have been completed just before.
    test.SetDS(idSource->DS());
    test.SetField(idSource->Field());
    test.SetTable(idSource->Table());
    test.SetWhere(idSource->Where());

    line = 20;
    // The old ID has to be set before GetNextID, as it is the default that the generator may try.
    generator.SetDefaultID(NumberTools::Instance().ToLong(mapping->OldValue()));
    const Long newID = generator.GetNextID();

    line = 30;
    // Stored before the check, so the mapping also shows an ID that was turned down.
    mapping->SetNewValue(Variant(static_cast<int>(newID)));

    line = 40;
    if (!generator.IsValidID(Variant(static_cast<int>(newID)))) return false;
    // Source is filtered to one object, so with the old ID 5 and the new ID 112 each row of this
    // object gets 112 and no other row changes. The empty filter text leaves that filter in place.
    return UpdateRecordsetFieldValues(source, Variant(List{Variant(idField)}),
                                      Variant(List{Variant(static_cast<int>(newID))}), "");
  } catch (...) {
    ReportCaught(fmt::format("{}.ResolveIDs, @Line#{}", kClass, line));
    return false;
  }
}

// Writes the same values into every visible row; values are matched to fields by position. True
// means that no error occurred, also when a list is empty or there are no rows to change.
bool CTwSysDataImporter::UpdateRecordsetFieldValues(const ado::RecordsetPtr& rs, const Variant& fields,
                                                    const Variant& values, const std::string& filter) {
  int line = 0;
  try {
    line = 10;
    if (fields.IsList() && values.IsList() && fields.UBound() >= 0 && values.UBound() >= 0) {
      line = 20;
      if (!Trim(filter).empty()) rs->SetFilter(Variant(filter));
      line = 30;
      if (RecordsetTools::Instance().HasRecords(rs)) {
        while (!rs->Eof()) {
          rs->Update(fields.AsList(), values.AsList());
          rs->MoveNext();
        }
      }
    }
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.UpdateRecordsetFieldValues, @ Line#{}", kClass, line));
    return false;
  }
}

std::string CTwSysDataImporter::TargetRowsSql(const std::string& table, const std::string& criteria) {
  return "SELECT * FROM " + StringTools::Instance().QuoteName(table) + " WHERE " + criteria;
}

bool CTwSysDataImporter::CopyToTable(const ado::RecordsetPtr& source, const DataStorePtr& ds,
                                     const std::string& table, const std::string& criteria,
                                     TargetTable& targetTable) {
  int line = 0;
  try {
    line = 10;
    DbTableTool tool;
    if (!ds) Raise(errnum::ObjectNotSet, kClass, "No target data store");
    if (!targetTable.rows) {
      // The rows are only added: the recordset of the first object's query serves the file's others.
      auto opened = ado::Recordset::Create();
      opened->OpenForAppend(TargetRowsSql(table, criteria), ds->GetConnection(1));
      targetTable.rows = std::move(opened);
    }
    const ado::RecordsetPtr& target = targetTable.rows;

    line = 20;
    ErrorList& problems = ErrorList::Instance();
    tool.SetAddAsNew(true);
    problems.Clear();

    line = 25;
    // Values of columns the target lacks cannot be copied: counted, so that the loss is said.
    std::vector<ado::Field*> lacking;
    for (ado::Field& field : source->GetFields()) {
      if (!target->GetFields().Find(field.Name())) lacking.push_back(&field);
    }
    if (!lacking.empty() && source->RecordCount() > 0) {
      for (source->MoveFirst(); !source->Eof(); source->MoveNext()) {
        for (ado::Field* field : lacking) {
          const Variant value = field->Value();
          if (value.IsNull() || value.IsEmpty() || (value.IsString() && value.Str().empty())) continue;
          ++droppedValues_[field->Name()];
        }
      }
    }

    line = 30;
    tool.CopyRecords(source, target, "");

    line = 40;
    bool result = true;
    if (problems.Count() >= 1) {
      // Say why the rows were refused before the list is cleared for the next object.
      for (const ErrorInfo& problem : problems.Errors()) {
        ErrorReporter::Instance().ReportError(
            fmt::format("{}.CopyToTable, a row was refused; strTargetTable={}; strUniquenessCriteria={}",
                        kClass, table, criteria),
            &problem, kEventWarning, 1);
      }
      result = false;
      problems.Clear();
    }

    line = 50;
    return result;
  } catch (...) {
    ReportCaught(fmt::format("{}.CopyToTable, @Line#{}", kClass, line));
    // The next object opens the recordset afresh.
    RecordsetTools::Instance().CloseRecordsetQuietly(targetTable.rows);
    targetTable.rows.reset();
    return false;
  }
}

Long CTwSysDataImporter::GetOriginalID(const ado::RecordsetPtr& rs, const std::string& idField,
                                       const std::string& table) {
  int line = 0;
  try {
    line = 10;
    // Zero stands for an object without an ID: no ID field given, no such field in the file, or no
    // current row. The field is looked for before it is read, and a read error gives zero as well.
    if (Trim(idField).empty() || !FieldExistsInRS(rs, idField) || rs->Eof()) return 0;
    line = 20;
    return NumberTools::Instance().ToLong(rs->GetFields().Item(idField).Value());
  } catch (...) {
    ReportCaught(fmt::format("{}.GetOriginalID, strIDField={}, strTargetTable={}, @Line#{}", kClass, idField,
                             table, line));
    return 0;
  }
}

void CTwSysDataImporter::OnObjectImported(const std::string& criteria,
                                          const std::shared_ptr<CTwValueMapping>& mapping) {
  try {
    // The first mapping stored for a criteria text stays. A failure here is reported but not
    // passed on, so it does not change the result of the import.
    if (!importedIDs_->Exists(criteria)) importedIDs_->Add(criteria, Variant(ObjectPtr(mapping)));
  } catch (...) {
    ReportCaught(fmt::format("{}.OnObjectImported, @Line#{}", kClass, 10));
  }
}

void CTwSysDataImporter::OnObjectFailedImport(const std::string& criteria) {
  try {
    // The criteria serve as key and value, since a failed object need not have a usable pair of
    // IDs.
    if (!failedIDs_->Exists(criteria)) failedIDs_->Add(criteria, Variant(criteria));
  } catch (...) {
    ReportCaught(fmt::format("{}.OnObjectFailedImport, @Line#{}", kClass, 10));
  }
}

void CTwSysDataImporter::OnObjectExists(const std::string& criteria,
                                        const std::shared_ptr<CTwValueMapping>& mapping) {
  try {
    if (!existentIDs_->Exists(criteria)) existentIDs_->Add(criteria, Variant(ObjectPtr(mapping)));
  } catch (...) {
    ReportCaught(fmt::format("{}.OnObjectExists, @Line#{}", kClass, 10));
  }
}

std::string CTwSysDataImporter::DroppedValuesText() const {
  std::string text;
  for (const auto& [column, count] : droppedValues_) {
    text += (text.empty() ? "" : ", ") + column + " (" + std::to_string(count) + ")";
  }
  return text;
}

void CTwSysDataImporter::ResetVariables() {
  int line = 0;
  try {
    line = 10;
    droppedValues_.clear();
    failedIDs_->RemoveAll();
    line = 20;
    importedIDs_->RemoveAll();
    line = 30;
    existentIDs_->RemoveAll();
  } catch (...) {
    ReportCaught(fmt::format("{}.ResetVariables, @Line#{}", kClass, line));
  }
}

}  // namespace tw
