/*
 * Works out which Kelvra object each LUM object became, so that references can be compared
 * although the IDs differ on the two sides. Each builder reads both tables, splits Kelvra's rows
 * into its own and the migrated ones with OwnRows, and records the pairs in a KindMap. Most
 * definition kinds pair by the values of a few columns, some by a shifted ID, rules by their place
 * in a tree, and users and groups by name. LumToken and KelvraToken then translate an ID from
 * either side into a common form, in which equal tokens mean the same target. LumText and
 * KelvraText put the same findings into words.
 */
#include "verify/kinds.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "components/server/names.h"
#include "core/text.h"
#include "verify/canonical.h"
#include "verify/table_rows.h"

namespace tw::verify {

using schema::ObjectKind;

namespace {

// A whole number out of a value as the import's criteria take it: Null and text that is no number give 0.
long long NumberOf(const Variant& v) {
  // A value whose conversion throws gives 0 too, and text with a fraction loses it: "2.9" counts
  // as 2.
  if (v.IsNull() || v.IsEmpty()) return 0;
  if (v.IsString()) {
    const std::optional<double> d = ParseNumber(v.Str());
    return d ? static_cast<long long>(*d) : 0;
  }
  try {
    return v.ToLongLong();
  } catch (...) {
    return 0;
  }
}

// Unlike NumberOf this keeps "no ID" apart from ID 0, which is a real object for mails. The
// builders skip a row whose ID comes back empty.
std::optional<Long> IdOf(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return std::nullopt;
  if (v.IsString()) {
    const std::optional<double> d = ParseNumber(v.Str());
    if (!d) return std::nullopt;
    return static_cast<Long>(*d);
  }
  try {
    return static_cast<Long>(v.ToLongLong());
  } catch (...) {
    return std::nullopt;
  }
}

// How the objects of a definition kind are recognised.
struct KindTraits {
  ObjectKind kind;
  std::vector<const char*> match;    // the import's uniqueness fields (its criteria)
  std::vector<const char*> created;  // how a copy the import made is recognised; empty: as match
  bool shiftedIds = false;           // the copy carries the LUM ID raised by 10000 (IDs 1 to 9999)
};

// Data views, user queries and properties are matched to Kelvra's own objects by nID, but their
// migrated copies are looked for by tName. The kinds marked true pair by ID alone and need no
// fields. System queries have no fields either and are not paired. A kind without an entry is
// treated by BuildDefinitionKind as keeping its IDs.
const std::vector<KindTraits>& AllKindTraits() {
  static const std::vector<KindTraits> traits = {
      {ObjectKind::Field, {"tName", "tTableName", "tBoundControlName"}, {}},
      {ObjectKind::Tab, {"tSubFormName"}, {}},
      {ObjectKind::DataView, {"nID"}, {"tName"}},
      {ObjectKind::Query, {"tName"}, {}},
      {ObjectKind::Sort, {"tName"}, {}},
      {ObjectKind::Layout, {"tName"}, {}},
      {ObjectKind::ReportPage, {"tName"}, {}},
      {ObjectKind::Report, {"tName"}, {}},
      {ObjectKind::Condition, {"tName"}, {}},
      {ObjectKind::Notification, {"tName"}, {}},
      {ObjectKind::Mail, {"tFrom"}, {}},
      {ObjectKind::Macro, {"tName"}, {}},
      {ObjectKind::UserQuery, {"nID"}, {"tName"}},
      {ObjectKind::Property, {"nID"}, {"tName"}},
      {ObjectKind::ChoiceList, {"tName"}, {}},
      {ObjectKind::Authentication, {"tName"}, {}},
      {ObjectKind::LdapServer, {}, {}, true},
      {ObjectKind::NtDomain, {}, {}, true},
      {ObjectKind::ImportDatabase, {}, {}, true},
      {ObjectKind::ImportRule, {}, {}, true},
      {ObjectKind::MailIntegration, {"nID"}, {}},
      {ObjectKind::MailIntegrationRule, {"nID"}, {}},
      {ObjectKind::NewIssue, {"nID", "nIntegrationID"}, {}},
      {ObjectKind::SlaRule, {"nID", "nParentID"}, {}},
      {ObjectKind::ServiceLevel, {"nID", "tName"}, {}},
      {ObjectKind::SystemQuery, {}, {}},
  };
  return traits;
}

// A null result is an expected answer and leads to KeptIds in BuildDefinitionKind.
const KindTraits* FindTraits(ObjectKind kind) {
  for (const KindTraits& s : AllKindTraits()) {
    if (s.kind == kind) return &s;
  }
  return nullptr;
}

// The positions and text-ness of a set of columns in a table's rows (-1: the table lacks it).
struct FieldSet {
  // Both vectors run parallel to the list of names.
  std::vector<int> positions;
  std::vector<bool> text;
  // A missing column keeps its slot, with -1 and false. Sets built from the same names on the LUM
  // and the Kelvra side can therefore be walked with one index, which lumHas in CriteriaKey
  // depends on.
  FieldSet(const TableRows& rows, const std::vector<const char*>& names) {
    for (const char* n : names) {
      const int p = rows.Find(n);
      positions.push_back(p);
      text.push_back(p >= 0 && IsTextType(rows.Columns()[static_cast<std::size_t>(p)].type));
    }
  }
  // True when no names were given; columns that the table lacks still count as entries.
  bool Empty() const { return positions.empty(); }
};

// The key of the import's criteria. LUM side (the exported values): a Null text becomes the empty
// literal; a column the LUM table lacks is left out. Kelvra side (the rows the criteria are tested
// against): a Null text equals nothing, so a row with Null there never matches. A Null number is
// looked for as Null ("IS NULL") and found on a Kelvra row holding Null.
std::optional<std::string> CriteriaKey(const FieldSet& k, const std::vector<Variant>& row, bool lumSide,
                                       const std::vector<bool>* lumHas = nullptr) {
  // Example for a service level (nID, tName) with nID 4 and a Null name: the LUM side gives "n:4"
  // and an empty "t:", each closed by the separator, while a Kelvra row with the same values gives
  // no key and cannot be matched.
  std::string key;
  for (std::size_t i = 0; i < k.positions.size(); ++i) {
    // Drops the same column from the Kelvra key that the LUM key lacks. Otherwise the Kelvra key
    // would have one part more and the two could not be equal.
    if (lumHas != nullptr && !(*lumHas)[i]) continue;  // left out of the criteria
    if (k.positions[i] < 0) {
      if (lumSide) continue;
      // The LUM criteria name a column that this table does not have, so none of its rows can meet
      // them.
      return std::nullopt;
    }
    const Variant& v = row[static_cast<std::size_t>(k.positions[i])];
    const bool none = v.IsNull() || v.IsEmpty();
    if (!lumSide && none && k.text[i]) return std::nullopt;
    key += k.text[i] ? "t:" + NameKey(ToText(v))
           : none    ? std::string("n:null")
                     : "n:" + std::to_string(NumberOf(v));
    // The separator closes each part, so that the end of one value cannot be taken for the start
    // of the next.
    key += '\x1f';
  }
  return key;
}

// The key of a copy: the values as they are (Null distinct), names compared as the server does.
std::string PlainKey(const FieldSet& k, const std::vector<Variant>& row) {
  // Each name adds one part, even for a missing column, so keys made from the same names line up.
  // In contrast to CriteriaKey, a Null text here equals another Null and differs from an empty
  // text: "~" against "t:".
  std::string key;
  for (std::size_t i = 0; i < k.positions.size(); ++i) {
    if (k.positions[i] < 0) {
      key += "\x01";
    } else {
      const Variant& v = row[static_cast<std::size_t>(k.positions[i])];
      if (v.IsNull() || v.IsEmpty()) {
        key += "~";
      } else {
        key += k.text[i] ? "t:" + NameKey(ToText(v)) : "n:" + std::to_string(NumberOf(v));
      }
    }
    key += '\x1f';
  }
  return key;
}

std::string NameOf(const TableRows&, int namePosition, const std::vector<Variant>& row) {
  // A table without the name column gives nameless objects, which the report texts show by their
  // ID alone.
  if (namePosition < 0) return {};
  return ToText(row[static_cast<std::size_t>(namePosition)]);
}

// Without a baseline, objects numbered below 10000 count as Kelvra's own (the counters hand out the
// migrated objects' IDs from 10000 up; for the kinds that keep LUM IDs this errs on the safe side:
// such an object found by its identity counts as matched, and its rows are not compared).
bool IsOwnObject(const OwnRows& own, const std::vector<Variant>& row, Long id) {
  // With a baseline the number plays no part: an object 12 that it does not hold counts as
  // migrated.
  if (own.Known()) return own.IsOwn(row);
  return id < kLumIdShift;
}

// A LUM object read for pairing.
struct LumRead {
  // The criteria key looks for one of Kelvra's own objects, the plain key for a migrated copy. A
  // rule, when set, overrides both and leaves the object out.
  Long id;
  std::string name;
  std::optional<std::string> criteria;
  std::string plain;
  std::optional<LeftOut> rule;
};
// Pair uses the criteria key only for Kelvra's own objects and the plain key only for the others.
struct KelvraRead {
  Long id;
  bool own;
  std::optional<std::string> criteria;
  std::string plain;
};

// Pairs LUM objects with Kelvra ones by the import's criteria among Kelvra's own objects (matched) and
// by the plain key among the others (created); extra copies of one LUM object point to the first.
void Pair(KindMap& map, std::vector<LumRead>& lum, std::vector<KelvraRead>& kelvra) {
  // Both lists are put in ID order because equal keys are paired by position: the first LUM object
  // with a key gets the first copy. It also makes the result independent of the order in which the
  // rows were read.
  std::sort(lum.begin(), lum.end(), [](const LumRead& a, const LumRead& b) { return a.id < b.id; });
  std::sort(kelvra.begin(), kelvra.end(),
            [](const KelvraRead& a, const KelvraRead& b) { return a.id < b.id; });
  std::unordered_map<std::string, Long> ownByCriteria;
  std::unordered_map<std::string, std::vector<Long>> copiesByKey;
  for (const KelvraRead& k : kelvra) {
    if (k.own) {
      // emplace keeps the entry already there, so of several own objects with one key the lowest
      // ID wins. An object without a criteria key can never be matched and is not entered.
      if (k.criteria) ownByCriteria.emplace(*k.criteria, k.id);
    } else {
      copiesByKey[k.plain].push_back(k.id);
    }
  }
  // For each plain key, how many of its copies have been handed out so far.
  std::unordered_map<std::string, std::size_t> used;
  for (LumRead& l : lum) {
    LumObject& o = map.lum[l.id];
    o.name = l.name;
    // Looked up before the rule is tested, because an object left out by design may still have a
    // twin in Kelvra. Its ID is then recorded, and references to the object can be translated.
    const auto own = l.criteria ? ownByCriteria.find(*l.criteria) : ownByCriteria.end();
    if (l.rule) {
      o.how = Pairing::LeftOut;
      o.rule = l.rule;
      if (own != ownByCriteria.end()) o.counterpart = own->second;
      continue;
    }
    if (own != ownByCriteria.end()) {
      o.how = Pairing::Matched;
      o.rule = LeftOut::MatchedObject;
      o.counterpart = own->second;
      continue;
    }
    // Own objects are not among these candidates, so a match with one of them has to come from the
    // criteria above.
    const auto copies = copiesByKey.find(l.plain);
    if (copies == copiesByKey.end() || copies->second.empty()) {
      o.how = Pairing::Refused;
      o.note = "no Kelvra counterpart";
      continue;
    }
    std::size_t& next = used[l.plain];
    o.how = Pairing::Created;
    // With copies 10005 and 10009, the first LUM object of the key takes 10005 and the second
    // 10009. A third finds the count at 2 and shares 10009, since the index is held at the last
    // copy.
    o.counterpart = copies->second[std::min(next, copies->second.size() - 1)];
    if (next < copies->second.size()) ++next;
  }
  // Copies beyond the LUM objects they stand for: the same object arrived more than once.
  for (const auto& [key, ids] : copiesByKey) {
    // Copies under a key that no LUM object asked for are left unmarked; they are not duplicates
    // of anything known here.
    const auto u = used.find(key);
    if (u == used.end() || u->second == 0) continue;
    // With one LUM object and the copies 10005 and 10012 the count is 1, so 10012 is marked as a
    // copy of 10005. KelvraToken then gives "=10005" for both.
    for (std::size_t i = u->second; i < ids.size(); ++i) map.kelvra[ids[i]].copyOf = ids[0];
  }
}

// A LUM object's rule that does not depend on Kelvra.
std::optional<LeftOut> DefinitionRule(ObjectKind kind, const TableRows& rows, const std::vector<Variant>& row,
                                      Long id) {
  // A column the table lacks reads as Null, and Null sets off none of the column rules below.
  auto value = [&](const char* column) -> Variant {
    const int p = rows.Find(column);
    return p < 0 ? Variant::Null() : row[static_cast<std::size_t>(p)];
  };
  switch (kind) {
    case ObjectKind::Field: {
      const Variant dv = value("nDataViewID");
      if (!dv.IsNull() && (NumberOf(dv) == 2 || NumberOf(dv) == 3)) return LeftOut::FieldOfDataView2Or3;
      break;
    }
    case ObjectKind::Tab: {
      const Variant ds = value("tDataSource");
      // Compared as text, as the column holds it: "02" would not count as data source 2.
      if (!ds.IsNull() && (ToText(ds) == "2" || ToText(ds) == "3")) return LeftOut::TabOfDataSource2Or3;
      break;
    }
    case ObjectKind::Mail:
      if (id == 0) return LeftOut::MailZero;
      break;
    case ObjectKind::ChoiceList: {
      const Variant editable = value("fEditable");
      // The Null test is needed because NumberOf turns Null into 0, which would leave out a list
      // that says nothing about being editable.
      if (!editable.IsNull() && NumberOf(editable) == 0) return LeftOut::ChoiceListNotEditable;
      break;
    }
    default:
      break;
  }
  return std::nullopt;
}

// Tabs without a sub-form name take their tab name before the export: the LUM row as the import sees it.
void NormaliseTab(const TableRows& rows, std::vector<Variant>& row) {
  // Has to run before the keys are made, since tSubFormName is the one field tabs are recognised
  // by. It changes the caller's copy of the row, and does nothing if either column is missing.
  const int sub = rows.Find("tSubFormName");
  const int tab = rows.Find("tTabName");
  if (sub < 0 || tab < 0) return;
  Variant& v = row[static_cast<std::size_t>(sub)];
  if (v.IsNull() || (v.IsString() && v.Str().empty())) v = row[static_cast<std::size_t>(tab)];
}

// Pairs by number alone, without looking at names. The Kelvra side is read first because each LUM
// object is looked up in it at once.
KindMap Shifted(ObjectKind kind, const KindSource& source, const schema::ObjectTable& table) {
  KindMap map;
  map.kind = kind;
  map.project = source.project;
  std::unordered_map<Long, bool> kelvraOwn;
  // Without a connection or a table this half stays empty, and every LUM object read below then
  // comes out as refused.
  if (source.kelvra && HasTable(source.kelvra, table.table)) {
    TableRows rows(source.kelvra, table.table);
    const int id = rows.Find(table.idColumn);
    const int name = rows.Find(table.nameColumn);
    const OwnRows own(source.own, source.baselineKnown, rows.Columns());
    while (rows.Next()) {
      const std::optional<Long> v = id < 0 ? std::nullopt : IdOf(rows.Row()[static_cast<std::size_t>(id)]);
      if (!v) continue;
      const bool isOwn = IsOwnObject(own, rows.Row(), *v);
      map.kelvra[*v] = {NameOf(rows, name, rows.Row()), isOwn, std::nullopt};
      kelvraOwn[*v] = isOwn;
    }
  }
  if (source.lum && HasTable(source.lum, table.table)) {
    TableRows rows(source.lum, table.table);
    const int id = rows.Find(table.idColumn);
    const int name = rows.Find(table.nameColumn);
    while (rows.Next()) {
      const std::optional<Long> v = id < 0 ? std::nullopt : IdOf(rows.Row()[static_cast<std::size_t>(id)]);
      if (!v) continue;
      LumObject& o = map.lum[*v];
      o.name = NameOf(rows, name, rows.Row());
      // LUM 12 is looked for as 10012. Zero, negative IDs and IDs from 10000 up are looked for
      // unchanged.
      const Long expected = *v > 0 && *v < kLumIdShift ? *v + kLumIdShift : *v;
      const auto k = kelvraOwn.find(expected);
      if (k == kelvraOwn.end()) {
        o.how = Pairing::Refused;
        o.note = fmt::format("no Kelvra {} {}", schema::ObjectKindName(kind), expected);
      } else {
        // The counterpart is the same ID in both cases; what differs is whether Kelvra had the
        // object before the migration.
        o.how = k->second ? Pairing::Matched : Pairing::Created;
        if (k->second) o.rule = LeftOut::MatchedObject;
        o.counterpart = expected;
      }
    }
  }
  return map;
}

}  // namespace

const char* PairingText(Pairing pairing) {
  switch (pairing) {
    case Pairing::Created:
      return "created";
    case Pairing::Matched:
      return "matched an existing object";
    case Pairing::LeftOut:
      return "left out by design";
    case Pairing::Refused:
      return "refused";
  }
  // Covers a value outside the enumeration. As the switch has no default, a compiler that warns
  // about unhandled enumerators will point here when one is added.
  return "";
}

// A LUM object 18 paired with 10003 gives "=10003", which is what KelvraToken gives for 10003. "-"
// stands for an ID that names no object, so dangling references on both sides agree. "?18" is an
// object without a counterpart; KelvraToken has no such form, so it differs from every Kelvra
// token.
std::string KindMap::LumToken(Long id) const {
  if (opaque) return "*";
  if (keptIds) return "=" + std::to_string(id);
  const auto found = lum.find(id);
  if (found == lum.end()) return "-";
  if (found->second.counterpart) return "=" + std::to_string(*found->second.counterpart);
  return "?" + std::to_string(id);
}

// A surplus copy answers with the ID of the first one, so a row that refers to the second copy
// still compares equal.
std::string KindMap::KelvraToken(Long id) const {
  if (opaque) return "*";
  if (keptIds) return "=" + std::to_string(id);
  const auto found = kelvra.find(id);
  if (found == kelvra.end()) return "-";
  return "=" + std::to_string(found->second.copyOf ? *found->second.copyOf : id);
}

// A map made by KeptIds holds no objects and gives null for any ID, so LumText tests keptIds
// before it asks.
const LumObject* KindMap::Lum(Long id) const {
  const auto found = lum.find(id);
  return found == lum.end() ? nullptr : &found->second;
}

const KelvraObject* KindMap::Kelvra(Long id) const {
  const auto found = kelvra.find(id);
  return found == kelvra.end() ? nullptr : &found->second;
}

// The counterpart is tested before the rule, so an object left out by design that has a twin in
// Kelvra is described by that twin.
std::string KindMap::LumText(Long id) const {
  const char* kindName = schema::ObjectKindName(kind);
  if (keptIds) return fmt::format("{} {}", kindName, id);
  const LumObject* o = Lum(id);
  if (o == nullptr) return fmt::format("no {} (ID {})", kindName, id);
  std::string text = fmt::format("{} {}", kindName, id);
  if (!o->name.empty()) text += " '" + o->name + "'";
  if (o->counterpart) {
    text += fmt::format(" (its Kelvra counterpart: {})", *o->counterpart);
  } else if (o->rule) {
    text += fmt::format(" (left out by design: {}; no Kelvra counterpart)", Rule(*o->rule).name);
  } else {
    text += " (which has no Kelvra counterpart)";
  }
  return text;
}

// An ID without an object still gets a text, so a report can name a reference that leads nowhere.
std::string KindMap::KelvraText(Long id) const {
  const char* kindName = schema::ObjectKindName(kind);
  if (keptIds) return fmt::format("{} {}", kindName, id);
  const KelvraObject* o = Kelvra(id);
  if (o == nullptr) return fmt::format("nothing (ID {})", id);
  std::string text = fmt::format("{} {}", kindName, id);
  if (!o->name.empty()) text += " '" + o->name + "'";
  if (o->own) text += " (Kelvra's own)";
  if (o->copyOf) text += fmt::format(" (a second copy of {})", *o->copyOf);
  return text;
}

// Keeps the pointer and does not copy the table, so the table must outlive this object. The
// digester is tied to the column order of one reader; rows from another reader need their own
// OwnRows.
OwnRows::OwnRows(const BaselineTable* table, bool known, const std::vector<ado::ColumnInfo>& rowColumns)
    : table_(table), known_(known) {
  if (table_ != nullptr) digester_.emplace(table_->columns, table_->keyColumns, rowColumns);
}

bool OwnRows::IsOwn(const std::vector<Variant>& row) const {
  // With a known baseline that has no such table, every row therefore counts as migrated.
  if (table_ == nullptr) return false;
  // The key alone decides, so an own row whose other values have changed is still recognised.
  // Without a key the whole digest must agree, and a changed row no longer counts as own.
  if (!table_->keyColumns.empty()) return table_->rows.count(digester_->KeyOf(row)) != 0;
  return table_->contents.count(digester_->DigestOf(row)) != 0;
}

// For IDs that mean the same on both sides: LumToken and KelvraToken both answer "=" and the ID,
// without looking anything up.
KindMap KeptIds(ObjectKind kind) {
  KindMap map;
  map.kind = kind;
  map.keptIds = true;
  return map;
}

// LUM must be read before Kelvra, because the Kelvra criteria keys depend on which columns the LUM
// table has.
KindMap BuildDefinitionKind(ObjectKind kind, const KindSource& source) {
  const schema::ObjectTable* table = schema::FindObjectTable(kind);
  const KindTraits* kindTraits = FindTraits(kind);
  if (table == nullptr || kindTraits == nullptr) return KeptIds(kind);
  if (kindTraits->shiftedIds) return Shifted(kind, source, *table);

  KindMap map;
  map.kind = kind;
  map.project = source.project;
  const std::vector<const char*>& createdNames =
      kindTraits->created.empty() ? kindTraits->match : kindTraits->created;
  std::vector<LumRead> lum;
  std::vector<KelvraRead> kelvra;
  std::vector<bool> lumHas;
  // System queries are sets of rows sharing an nID with no identity of their own: their rows are
  // compared by content, and only Kelvra's own system queries are known here.
  const bool pairs = kind != ObjectKind::SystemQuery;
  if (source.lum && HasTable(source.lum, table->table)) {
    TableRows rows(source.lum, table->table);
    const FieldSet match(rows, kindTraits->match);
    const FieldSet created(rows, createdNames);
    for (int p : match.positions) lumHas.push_back(p >= 0);
    const int id = rows.Find(table->idColumn);
    const int name = rows.Find(table->nameColumn);
    std::unordered_map<Long, bool> seen;
    while (rows.Next()) {
      // A copy, because NormaliseTab may change it and the reader's own row should stay as it was
      // read.
      std::vector<Variant> row = rows.Row();
      if (kind == ObjectKind::Tab) NormaliseTab(rows, row);
      const std::optional<Long> v = id < 0 ? std::nullopt : IdOf(row[static_cast<std::size_t>(id)]);
      // Only the first row of an ID is taken; rows without an ID are passed over.
      if (!v || !seen.emplace(*v, true).second) continue;
      if (!pairs) {
        map.lum[*v] = {NameOf(rows, name, row), Pairing::Refused, std::nullopt, std::nullopt,
                       "rows compared by content"};
        continue;
      }
      // Without match fields the criteria key would be the same empty string for every row, and
      // everything would match; no key at all prevents that.
      lum.push_back({*v, NameOf(rows, name, row),
                     match.Empty() ? std::nullopt : CriteriaKey(match, row, true), PlainKey(created, row),
                     DefinitionRule(kind, rows, row, *v)});
    }
  }
  if (source.kelvra && HasTable(source.kelvra, table->table)) {
    TableRows rows(source.kelvra, table->table);
    const FieldSet match(rows, kindTraits->match);
    const FieldSet created(rows, createdNames);
    const int id = rows.Find(table->idColumn);
    const int name = rows.Find(table->nameColumn);
    const OwnRows own(source.own, source.baselineKnown, rows.Columns());
    while (rows.Next()) {
      const std::vector<Variant>& row = rows.Row();
      const std::optional<Long> v = id < 0 ? std::nullopt : IdOf(row[static_cast<std::size_t>(id)]);
      if (!v) continue;
      const bool isOwn = IsOwnObject(own, row, *v);
      KelvraObject& o = map.kelvra[*v];
      // Several rows may share an ID. The object is Kelvra's own as soon as one of them is, and it
      // takes the first name that is not empty.
      o.own = o.own || isOwn;
      if (o.name.empty()) o.name = NameOf(rows, name, row);
      if (!pairs) continue;
      kelvra.push_back(
          {*v, isOwn,
           match.Empty() ? std::nullopt : CriteriaKey(match, row, false, lumHas.empty() ? nullptr : &lumHas),
           PlainKey(created, row)});
    }
  }
  if (pairs) Pair(map, lum, kelvra);
  // Both token functions now answer "*", so a reference to a system query does not show up as a
  // difference, whatever its ID.
  map.opaque = !pairs;
  return map;
}

// Rules form a tree through nParentID. A rule is looked for only below the copy of its parent, so
// that rules of the same name in different templates are not mixed up; for this the parent has to
// be paired first.
KindMap BuildRules(const KindSource& source) {
  KindMap map;
  map.kind = ObjectKind::Rule;
  map.project = source.project;
  struct RuleRow {
    Long id;
    Long parent;
    std::string name;
    std::string key;  // name, caption and table as the server compares them
    // Set for Kelvra rows only; on LUM rows it stays false and is not read.
    bool own = false;
  };
  auto read = [&](const ado::ConnectionPtr& c, bool kelvraSide) {
    std::vector<RuleRow> out;
    if (!c || !HasTable(c, "tblRule")) return out;
    TableRows rows(c, "tblRule");
    const int id = rows.Find("nID");
    const int parent = rows.Find("nParentID");
    const int name = rows.Find("tName");
    const FieldSet key(rows, {"tName", "tCaption", "tTableName"});
    const OwnRows own(source.own, source.baselineKnown, rows.Columns());
    while (rows.Next()) {
      const std::vector<Variant>& row = rows.Row();
      const std::optional<Long> v = id < 0 ? std::nullopt : IdOf(row[static_cast<std::size_t>(id)]);
      if (!v) continue;
      // A Null or missing parent becomes 0, which marks the rule as a template.
      RuleRow r{*v, parent < 0 ? 0 : static_cast<Long>(NumberOf(row[static_cast<std::size_t>(parent)])),
                NameOf(rows, name, row), PlainKey(key, row)};
      if (kelvraSide) r.own = IsOwnObject(own, row, *v);
      out.push_back(std::move(r));
    }
    std::sort(out.begin(), out.end(), [](const RuleRow& a, const RuleRow& b) { return a.id < b.id; });
    return out;
  };
  const std::vector<RuleRow> lum = read(source.lum, false);
  const std::vector<RuleRow> kelvra = read(source.kelvra, true);

  // Kelvra's own templates by name, and every Kelvra rule by key and parent.
  std::unordered_map<std::string, Long> ownTemplates;
  std::map<std::pair<std::string, Long>, std::vector<Long>> copies;  // (key, parent) -> copies
  for (const RuleRow& k : kelvra) {
    map.kelvra[k.id] = {k.name, k.own, std::nullopt};
    if (k.own) {
      // Only Kelvra's own templates can stop a LUM template. Its own lower rules are recorded in
      // the map but are no candidates for pairing.
      if (k.parent == 0) ownTemplates.emplace(NameKey(k.name), k.id);
    } else {
      copies[{k.key, k.parent}].push_back(k.id);
    }
  }
  std::map<std::pair<std::string, Long>, std::size_t> used;
  std::unordered_map<Long, const RuleRow*> lumById;
  for (const RuleRow& l : lum) lumById.emplace(l.id, &l);
  // Parents before their rules: templates first, then each level below.
  std::vector<const RuleRow*> pending;
  for (const RuleRow& l : lum) pending.push_back(&l);
  // Example: LUM rule 3 has parent 5. The first pass puts 3 aside and pairs template 5, say with
  // 10005; the second looks for 3 below 10005. A parent with a lower ID is settled within the same
  // pass. The limit on passes ends the loop when rules name each other as parents.
  for (int pass = 0; pass < 32 && !pending.empty(); ++pass) {
    std::vector<const RuleRow*> later;
    for (const RuleRow* l : pending) {
      LumObject o;
      o.name = l->name;
      if (l->parent == 0) {
        const auto present = ownTemplates.find(NameKey(l->name));
        if (present != ownTemplates.end()) {
          o.how = Pairing::LeftOut;
          o.rule = LeftOut::TemplateKelvraHas;
          // The template's rows are left out, but references to it can still be translated to the
          // one Kelvra has.
          o.counterpart = present->second;
          map.lum[l->id] = o;
          continue;
        }
      }
      Long parent = 0;
      if (l->parent != 0) {
        const auto p = lumById.find(l->parent);
        // Waits only for a parent that exists in the LUM table. Waiting for one that does not
        // would keep the rule pending until the passes run out.
        if (p != lumById.end() && map.lum.count(l->parent) == 0) {
          later.push_back(l);  // its parent is not paired yet
          continue;
        }
        const LumObject* po = map.Lum(l->parent);
        // The rule passes down the tree level by level. The lower rules get no counterpart, since
        // they are not compared with the template's own rules.
        if (po != nullptr && po->rule == LeftOut::TemplateKelvraHas) {
          o.how = Pairing::LeftOut;
          o.rule = LeftOut::TemplateKelvraHas;
          map.lum[l->id] = o;
          continue;
        }
        // -1 marks a parent that is missing or was refused. It cannot be confused with 0, the
        // parent of a template, and makes the rule refused as well.
        parent = po != nullptr && po->counterpart ? *po->counterpart : -1;
      }
      const auto c = copies.find({l->key, parent});
      if (parent < 0 || c == copies.end() || c->second.empty()) {
        o.how = Pairing::Refused;
        o.note = parent < 0 ? "its parent rule has no Kelvra counterpart" : "no Kelvra counterpart";
      } else {
        // Counted per key and parent, so equal rules under one parent are shared out in ID order,
        // as Pair does.
        std::size_t& next = used[{l->key, parent}];
        o.how = Pairing::Created;
        o.counterpart = c->second[std::min(next, c->second.size() - 1)];
        if (next < c->second.size()) ++next;
      }
      map.lum[l->id] = o;
    }
    pending = std::move(later);
  }
  // Whatever is still pending gets an entry too, so that each LUM rule read has a result in the
  // map.
  for (const RuleRow* l : pending)
    map.lum[l->id] = {l->name, Pairing::Refused, std::nullopt, std::nullopt, "its parents form a loop"};
  for (const auto& [key, ids] : copies) {
    const auto u = used.find(key);
    if (u == used.end() || u->second == 0) continue;
    // Marks the copies beyond those handed out, within one key and one parent.
    for (std::size_t i = u->second; i < ids.size(); ++i) map.kelvra[ids[i]].copyOf = ids[0];
  }
  return map;
}

namespace {

// Users and groups pair by a name: users 1 to 17 (the built-in ones) and every group with Kelvra's own
// first, the other users only with the migrated ones.
KindMap ByName(ObjectKind kind, const KindSource& source, const char* table, const char* nameColumn) {
  KindMap map;
  map.kind = kind;
  map.childrenFollowMatched = true;
  std::unordered_map<std::string, std::vector<Long>> own;
  std::unordered_map<std::string, std::vector<Long>> copies;
  if (source.kelvra && HasTable(source.kelvra, table)) {
    TableRows rows(source.kelvra, table);
    const int id = rows.Find("nID");
    const int name = rows.Find(nameColumn);
    const OwnRows ownRows(source.own, source.baselineKnown, rows.Columns());
    std::vector<std::pair<Long, std::pair<std::string, bool>>> all;
    while (rows.Next()) {
      const std::optional<Long> v = id < 0 ? std::nullopt : IdOf(rows.Row()[static_cast<std::size_t>(id)]);
      if (!v) continue;
      // The same test as IsOwnObject: the baseline if there is one, otherwise the ID.
      const bool isOwn = ownRows.Known() ? ownRows.IsOwn(rows.Row()) : *v < kLumIdShift;
      all.push_back({*v, {NameOf(rows, name, rows.Row()), isOwn}});
    }
    // Pairs sort by their first member, so the lists below are in ID order and front() is the
    // lowest ID of a name.
    std::sort(all.begin(), all.end());
    for (const auto& [v, named] : all) {
      map.kelvra[v] = {named.first, named.second, std::nullopt};
      (named.second ? own : copies)[NameKey(named.first)].push_back(v);
    }
  }
  std::unordered_map<std::string, std::size_t> used;
  if (source.lum && HasTable(source.lum, table)) {
    TableRows rows(source.lum, table);
    const int id = rows.Find("nID");
    const int name = rows.Find(nameColumn);
    std::vector<std::pair<Long, std::string>> all;
    while (rows.Next()) {
      const std::optional<Long> v = id < 0 ? std::nullopt : IdOf(rows.Row()[static_cast<std::size_t>(id)]);
      if (v) all.push_back({*v, NameOf(rows, name, rows.Row())});
    }
    std::sort(all.begin(), all.end());
    for (const auto& [v, text] : all) {
      LumObject& o = map.lum[v];
      o.name = text;
      const std::string key = NameKey(text);
      const bool builtIn = kind == ObjectKind::User && v >= 1 && v <= kLastBuiltInUserId;
      // A user above 17 passes this block by. If its login belongs only to one of Kelvra's own
      // users, it is not matched with that user and comes out as refused.
      if (kind == ObjectKind::Group || builtIn) {
        const auto found = own.find(key);
        if (found != own.end()) {
          // The built-in user of the same ID when it has the login, else the first.
          Long pick = found->second.front();
          // If Kelvra's own users 3 and 7 share the login, LUM user 7 gets 7 and LUM user 5 gets
          // 3.
          for (Long k : found->second) {
            if (k == v) pick = k;
          }
          o.how = Pairing::Matched;
          o.rule = builtIn ? LeftOut::BuiltInUser : LeftOut::GroupKelvraHas;
          o.counterpart = pick;
          continue;
        }
        // A built-in user stops here and is not looked for among the migrated users; a group
        // without a match goes on to them.
        if (builtIn) {
          o.how = Pairing::LeftOut;
          o.rule = LeftOut::BuiltInUser;
          o.note = "no Kelvra user of its login";
          continue;
        }
      }
      const auto c = copies.find(key);
      if (c == copies.end() || c->second.empty()) {
        o.how = Pairing::Refused;
        o.note =
            kind == ObjectKind::User ? "no migrated Kelvra user of its login" : "no Kelvra group of its name";
        continue;
      }
      std::size_t& next = used[key];
      o.how = Pairing::Created;
      // Names that occur more than once are shared out in ID order, and the last copy serves all
      // further ones.
      o.counterpart = c->second[std::min(next, c->second.size() - 1)];
      if (next < c->second.size()) ++next;
    }
  }
  for (const auto& [key, ids] : copies) {
    const auto u = used.find(key);
    if (u == used.end() || u->second == 0) continue;
    // Migrated users or groups of a name beyond those handed out point to the first of that name,
    // so references to any of them give one token.
    for (std::size_t i = u->second; i < ids.size(); ++i) map.kelvra[ids[i]].copyOf = ids[0];
  }
  return map;
}

}  // namespace

// The source must carry the baseline rows of tblUser, because they are used as given to tell
// Kelvra's own users from the migrated ones.
KindMap BuildUsers(const KindSource& source) {
  return ByName(ObjectKind::User, source, "tblUser", "tLoginName");
}
// Here the source must carry the baseline rows of tblGroup. Unlike users, groups of any ID may
// match one of Kelvra's own.
KindMap BuildGroups(const KindSource& source) {
  return ByName(ObjectKind::Group, source, "tblGroup", "tName");
}

}  // namespace tw::verify
