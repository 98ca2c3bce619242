/*
 * Compares one table of two databases row by row and adds the counts and the first detailed
 * differences to a VerifiedTable. MakePlan fixes which columns are compared; Tokens then turns a
 * row of either side into strings in which IDs are replaced by side-independent tokens, so equal
 * token lists mean equal rows. Run counts LUM rows by the digest of their tokens, holds the Kelvra
 * rows against these counts with the baseline's rows set apart, then reads the unexplained rows
 * again to pair them. A last read fetches the values of the pairs whose notes were accepted. The
 * passes depend on each other's counts, so their order is fixed.
 */
#include "verify/table_compare.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/text.h"
#include "data/secret_columns.h"
#include "verify/canonical.h"
#include "verify/table_rows.h"

namespace tw::verify {

namespace {

using schema::Holding;
using schema::ObjectKind;

// Rows that differ are read again for the report, up to this many on each side; beyond, they are
// counted without being paired.
constexpr std::size_t kMaxResidualRows = 50000;

// One shared Null that lives as long as the program, so functions returning a reference can hand
// it out for an absent column without leaving a dangling reference.
const Variant& NullValue() {
  static const Variant null = Variant::Null();
  return null;
}

// Reads an ID from a number or from text. Null, empty and unparsable values give no ID, and the
// callers then fall back to the raw value. Text goes through a double and is cut to a whole
// number: a text parsed as 12.7 gives 12.
std::optional<Long> IdOf(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return std::nullopt;
  if (v.IsString()) {
    const std::optional<double> d = ParseNumber(v.Str());
    if (!d) return std::nullopt;
    return static_cast<Long>(*d);
  }
  // A value the conversion rejects throws; here that means "no ID" and does not end the comparison
  // of the table.
  try {
    return static_cast<Long>(v.ToLongLong());
  } catch (...) {
    return std::nullopt;
  }
}

// Tells whether a reference applies to this row. A condition value that is absent or no number
// counts as not listed, so a negated condition holds for it. With the values {1, 2} and negate
// set, 2 gives false, while 3 and Null give true.
bool ConditionHolds(const schema::Reference& ref, const RowAccess& row) {
  if (ref.conditionColumn.empty()) return true;
  const std::optional<Long> v = IdOf(row.Get(ref.conditionColumn));
  bool in = false;
  for (long c : ref.conditionValues) in = in || (v && *v == c);
  return ref.negate ? !in : in;
}

// One column compared: where it is in each side's rows and how its value becomes a token.
struct PlanColumn {
  std::string name;
  // Position in that side's row, or -1 when the side lacks the column; Null then stands in for the
  // value.
  int lum = -1;
  int kelvra = -1;
  // Candidates in order of precedence: the first one whose condition holds for the row decides how
  // the value is read. The pointers lead into the schema or the task, which must outlive the plan.
  std::vector<const schema::Reference*> refs;
  // True when this is the ID column of the object kind the table itself holds.
  bool self = false;
  // When set, the LUM side's token is computed by this rule from the whole LUM row, not taken from
  // the stored value.
  const ExpectedValue* expected = nullptr;
  bool hidden = false;  // its values are never shown
  bool Reference() const { return self || !refs.empty(); }
};

// Built once by MakePlan. The numbers in identity and owners are indexes into columns, and tokens
// and residual hashes use the same indexes, so columns must keep its order afterwards.
struct Plan {
  std::vector<PlanColumn> columns;
  std::vector<std::size_t> identity;
  std::vector<std::pair<std::string, int>> dropped;  // LUM columns Kelvra's table lacks
  std::vector<std::size_t> owners;                   // columns naming the object a row belongs to
};

// State of one table's comparison. It keeps references to the task and the result, so both must
// outlive it, and Run is meant to be called once: its plan, note counts and pending notes are not
// reset.
class Comparison {
 public:
  Comparison(const CompareTask& task, run::VerifiedTable& out) : task_(task), out_(out) {}
  void Run();

 private:
  // One distinct LUM row content, keyed by the digest of its tokens; count says how many LUM rows
  // have it. Equal rows are thus compared by number, not lost as repetitions.
  struct LumEntry {
    std::int64_t count = 0;
    std::int64_t kelvra = 0;  // migrated Kelvra rows with the same tuple
    std::int64_t own = 0;     // Kelvra's own rows with the same tuple
    Digest identity;
  };
  // A row that differs, as it is kept for pairing: a hash per column (so that two rows that differ in
  // one column are found by the hash of the others), its identity, its key and where it is in the
  // table (to read it again for the report).
  struct Residual {
    std::vector<std::uint64_t> columns;
    std::uint64_t all = 0;  // the sum of the columns' terms (see Term)
    Digest identity;
    std::string key;
    std::string ownOwner;  // Kelvra side: the own object the row was added under
    // Zero-based position in the order of reading, left-out rows included. It finds the row again
    // only if a later read delivers the rows in the same order.
    std::size_t ordinal = 0;
    bool paired = false;
    // Unsigned subtraction wraps around, so taking away one term leaves exactly the sum of the
    // others. Two rows with the same result for j very probably agree in every column but j.
    std::uint64_t Without(std::size_t j) const { return all - Term(j, columns[j]); }
  };
  // A pair whose note is written once both rows are read again.
  struct PendingNote {
    // An index rather than a pointer, because the vector may move its elements as it grows; it
    // stays valid since notes are only appended.
    std::size_t note;  // in out_.first
    std::size_t lumOrdinal;
    std::size_t kelvraOrdinal;
    std::vector<std::size_t> columns;
  };
  // Mixes the column's index into its hash. The terms are summed, and a sum ignores order: without
  // the index the rows (a, b) and (b, a) would give the same total. Adding 1 to j lets column 0 be
  // altered as well.
  static std::uint64_t Term(std::size_t j, std::uint64_t h) {
    std::uint64_t x = h ^ ((j + 1) * 0x9E3779B97F4A7C15ULL);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
  }
  Residual MakeResidual(const std::vector<std::string>& tokens, const Digest& d) const;

  const std::string& KelvraTable() const {
    return task_.kelvraTable.empty() ? task_.table : task_.kelvraTable;
  }
  void MakePlan(const std::vector<ado::ColumnInfo>* lum, const std::vector<ado::ColumnInfo>& kelvra);
  std::vector<std::string> Tokens(const std::vector<ado::ColumnInfo>& columns,
                                  const std::vector<Variant>& row, bool lumSide) const;
  std::string Token(const PlanColumn& c, const RowAccess& row, bool lumSide) const;
  std::optional<LeftOut> LeftOutRule(const RowAccess& row) const;
  std::string OwnOwner(const RowAccess& row) const;
  Digest IdentityOf(const std::vector<std::string>& tokens) const;
  std::string Describe(const PlanColumn& c, const std::vector<Variant>& lumRow,
                       const std::vector<Variant>& kelvraRow, bool& isReference) const;
  std::string ReferenceText(const PlanColumn& c, const RowAccess& row, bool lumSide) const;
  std::string ValueText(const PlanColumn& c, const Variant& v) const;
  // The first differences in detail: a few of each kind, so that one kind does not hide the others.
  enum class Kind { Missing, Duplicate, Differs, Unexplained, OwnChanged, OwnGone, Gained, Dropped, Table };
  void Note(Kind kind, std::string key, std::string message);
  void ReportPair(const Residual& l, const Residual& k);
  std::vector<PendingNote> pending_;

  const CompareTask& task_;
  run::VerifiedTable& out_;
  // How many notes of each kind have been written, for the limit per kind in Note.
  std::map<Kind, std::size_t> notes_;
  Plan plan_;
  // Columns that name a LUM row in the notes. They label rows and play no part in matching them.
  std::vector<std::string> lumKey_;
  std::vector<std::string> kelvraKey_;
  std::vector<ado::ColumnInfo> lumColumns_;
  std::vector<ado::ColumnInfo> kelvraColumns_;
};

// Finds the column by name without regard to case. An absent column gives the shared Null;
// otherwise the reference points into the row and is valid only as long as that row is.
const Variant& RowAccessGet(const std::vector<ado::ColumnInfo>& columns, const std::vector<Variant>& row,
                            std::string_view column) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (EqualsNoCase(columns[i].name, column)) return row[i];
  }
  return NullValue();
}

// LUM's columns lead, and Kelvra's are used only when there is no LUM table. With LUM (ID, Name,
// Old) and Kelvra (ID, Name, New) and nothing skipped, ID and Name are compared, Old is recorded
// as dropped, and New is left out unless the task expects a value for it.
void Comparison::MakePlan(const std::vector<ado::ColumnInfo>* lum,
                          const std::vector<ado::ColumnInfo>& kelvra) {
  auto findIn = [](const std::vector<ado::ColumnInfo>& columns, std::string_view name) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (EqualsNoCase(columns[i].name, name)) return static_cast<int>(i);
    }
    return -1;
  };
  auto skipped = [&](std::string_view name) {
    for (const std::string& s : task_.skip) {
      if (EqualsNoCase(s, name)) return true;
    }
    return false;
  };
  const std::vector<const schema::Reference*> refs = schema::ReferencesOf(task_.kind, task_.table);
  const schema::ObjectTable* self = task_.selfKind ? schema::FindObjectTable(*task_.selfKind) : nullptr;
  auto makeColumn = [&](const std::string& name, int l, int k) {
    PlanColumn c;
    c.name = name;
    c.lum = l;
    c.kelvra = k;
    for (const schema::Reference* r : refs) {
      if (EqualsNoCase(r->column, name)) c.refs.push_back(r);
    }
    // Added after the schema's references, so a schema reference wins where the conditions of both
    // hold.
    for (const schema::Reference& r : task_.moreReferences) {
      if (EqualsNoCase(r.column, name)) c.refs.push_back(&r);
    }
    c.self = self != nullptr && EqualsNoCase(self->idColumn, name);
    // There is no break, so the last entry for a column wins if the task names it twice.
    for (const ExpectedValue& e : task_.expected) {
      if (EqualsNoCase(e.column, name)) c.expected = &e;
    }
    // Hiding goes by the column's name or the task, never by the value, so it is settled once for
    // the whole table.
    c.hidden = task_.hideValues || IsSecretColumn(name) || EndsWithNoCase(name, "Value");
    return c;
  };
  const std::vector<ado::ColumnInfo>& base = lum != nullptr ? *lum : kelvra;
  for (std::size_t i = 0; i < base.size(); ++i) {
    const std::string& name = base[i].name;
    if (skipped(name)) continue;
    const int k = lum != nullptr ? findIn(kelvra, name) : static_cast<int>(i);
    const int l = lum != nullptr ? static_cast<int>(i) : -1;
    // An empty Kelvra column list means that the table is absent. The columns are then kept with
    // position -1, so that LUM rows still get tokens and end up counted as missing rather than as
    // dropped values.
    if (k < 0 && !kelvra.empty()) {
      plan_.dropped.emplace_back(name, l);
      continue;
    }
    plan_.columns.push_back(makeColumn(name, l, k));
  }
  // Columns only Kelvra has whose value the migration sets.
  for (const ExpectedValue& e : task_.expected) {
    // A column LUM also has is already in the plan with its expected rule; adding it again would
    // hash it twice and could report one difference as two.
    bool present = false;
    for (const PlanColumn& c : plan_.columns) present = present || EqualsNoCase(c.name, e.column);
    const int k = findIn(kelvra, e.column);
    if (!present && k >= 0) plan_.columns.push_back(makeColumn(e.column, -1, k));
  }
  // Names are turned into indexes only now, when no more columns are added. A name in the task's
  // identity that matches no planned column is left out.
  for (std::size_t j = 0; j < plan_.columns.size(); ++j) {
    for (const std::string& id : task_.identity) {
      if (EqualsNoCase(plan_.columns[j].name, id)) plan_.identity.push_back(j);
    }
    for (const schema::Reference* r : plan_.columns[j].refs) {
      if (r->owner) {
        plan_.owners.push_back(j);
        // One index per column is enough, even when several of its references name an owner; the
        // readers go through all references of the column themselves.
        break;
      }
    }
  }
}

// Makes one value comparable across the two sides. Precedence: the expected rule (LUM side), the
// row's own ID, the first reference whose condition holds, and last the plain value. Matching
// works through equality of these strings, so a change here must suit both sides.
std::string Comparison::Token(const PlanColumn& c, const RowAccess& row, bool lumSide) const {
  if (lumSide && c.expected != nullptr) return ValueToken(c.expected->value(row));
  const int position = lumSide ? c.lum : c.kelvra;
  const Variant& v = position < 0 ? NullValue() : row.Row()[static_cast<std::size_t>(position)];
  if (c.self) {
    // The row is passed along because which map applies can depend on the row as well as on the
    // kind.
    const KindMap* map = task_.maps ? task_.maps(*task_.selfKind, row, lumSide) : nullptr;
    const std::optional<Long> id = IdOf(v);
    // Without a map or a readable ID the code goes on to the references and from there to the
    // plain value.
    if (map != nullptr && id) return lumSide ? map->LumToken(*id) : map->KelvraToken(*id);
  }
  const schema::Reference* ref = nullptr;
  for (const schema::Reference* r : c.refs) {
    if (ConditionHolds(*r, row)) {
      ref = r;
      break;
    }
  }
  if (ref == nullptr) return ValueToken(v);
  const KindMap* map = task_.maps ? task_.maps(ref->kind, row, lumSide) : nullptr;
  if (map == nullptr) return ValueToken(v);
  // For a mapped reference Null and empty share one token, so a reference that is Null on one side
  // and empty on the other does not count as a difference.
  if (v.IsNull() || v.IsEmpty()) return std::string(kNullToken);
  auto one = [&](Long id) { return lumSide ? map->LumToken(id) : map->KelvraToken(id); };
  switch (ref->holding) {
    case Holding::Id:
    case Holding::TextId:
    case Holding::FieldDefinition: {
      const std::optional<Long> id = IdOf(v);
      // A text that is no number stays comparable as it is, instead of being treated as no
      // reference.
      return id ? one(*id) : ValueToken(v);
    }
    case Holding::IdList: {
      // Replaces the entries one by one and keeps their order, so the same IDs in another order
      // are a difference. "3;x" becomes "l:", the token of 3, ";", then "t:x;": the "t:" marks an
      // entry that is no number.
      std::string out = "l:";
      for (const Variant& part : SplitText(ToText(v), ";", false)) {
        const std::string text = Trim(ToText(part));
        const std::optional<Long> id = IdOf(Variant(text));
        out += (id ? one(*id) : "t:" + text) + ";";
      }
      return out;
    }
    case Holding::ValOfFieldMarkers: {
      static constexpr std::string_view kOpen = "<ValOfField>";
      static constexpr std::string_view kClose = "</ValOfField>";
      const std::string text = ToText(v);
      std::string out = "m:";
      // Only what stands between the markers is translated; the text around them is compared as
      // written. "A<ValOfField>12</ValOfField>B" becomes "m:A<ValOfField>", the token of 12, then
      // "</ValOfField>B".
      std::size_t at = 0;
      while (true) {
        const std::size_t open = text.find(kOpen, at);
        if (open == std::string::npos) break;
        const std::size_t close = text.find(kClose, open + kOpen.size());
        if (close == std::string::npos) break;
        out.append(text, at, open + kOpen.size() - at);
        const std::string inner = text.substr(open + kOpen.size(), close - open - kOpen.size());
        const std::optional<Long> id = IdOf(Variant(Trim(inner)));
        out += id ? one(*id) : inner;
        // Continues at the closing marker, not behind it, so that the next append copies it into
        // the result.
        at = close;
      }
      // Copies what follows the last complete pair, including an opening marker that is never
      // closed.
      out.append(text, at, std::string::npos);
      return out;
    }
  }
  return ValueToken(v);
}

// Token j belongs to plan column j on both sides. This common order is what makes the digests of a
// LUM row and a Kelvra row comparable, whatever order the tables store their columns in.
std::vector<std::string> Comparison::Tokens(const std::vector<ado::ColumnInfo>& columns,
                                            const std::vector<Variant>& row, bool lumSide) const {
  const RowAccess access(columns, row);
  std::vector<std::string> tokens;
  tokens.reserve(plan_.columns.size());
  for (const PlanColumn& c : plan_.columns) tokens.push_back(Token(c, access, lumSide));
  return tokens;
}

// Hashes the identity columns in plan order, not in the order the task lists them; both sides
// share the plan, so the results agree.
Digest Comparison::IdentityOf(const std::vector<std::string>& tokens) const {
  RowHasher h;
  for (std::size_t j : plan_.identity) h.Add(tokens[j]);
  return h.Finish();
}

// Asks the task's own rule first, then the object the row itself describes, then the objects it
// belongs to; the first rule found wins. No result means that the row must be compared. Run asks
// it in two passes and needs the same answer both times, or the rows read again would not fit the
// counts.
std::optional<LeftOut> Comparison::LeftOutRule(const RowAccess& row) const {
  if (task_.leftOut) {
    if (const std::optional<LeftOut> rule = task_.leftOut(row)) return rule;
  }
  if (task_.selfKind && task_.maps) {
    const schema::ObjectTable* self = schema::FindObjectTable(*task_.selfKind);
    const KindMap* map = task_.maps(*task_.selfKind, row, true);
    if (self != nullptr && map != nullptr) {
      if (const std::optional<Long> id = IdOf(row.Get(self->idColumn))) {
        const LumObject* o = map->Lum(*id);
        if (o != nullptr && o->rule) return o->rule;
      }
    }
  }
  for (std::size_t j : plan_.owners) {
    const PlanColumn& c = plan_.columns[j];
    for (const schema::Reference* r : c.refs) {
      if (!r->owner || !ConditionHolds(*r, row)) continue;
      const KindMap* map = task_.maps ? task_.maps(r->kind, row, true) : nullptr;
      const std::optional<Long> id =
          c.lum < 0 ? std::nullopt : IdOf(row.Row()[static_cast<std::size_t>(c.lum)]);
      if (map == nullptr || !id) continue;
      const LumObject* o = map->Lum(*id);
      if (o == nullptr || !o->rule) continue;
      // The object's own row is left out because it was matched with an existing one, but the rows
      // under it are still to be compared.
      if (o->how == Pairing::Matched && map->childrenFollowMatched) continue;
      return o->rule;
    }
  }
  return std::nullopt;
}

// The Kelvra counterpart of the owner check in LeftOutRule: returns the text of the own object
// this row hangs under, or an empty string when there is none.
std::string Comparison::OwnOwner(const RowAccess& row) const {
  for (std::size_t j : plan_.owners) {
    const PlanColumn& c = plan_.columns[j];
    for (const schema::Reference* r : c.refs) {
      if (!r->owner || !ConditionHolds(*r, row)) continue;
      const KindMap* map = task_.maps ? task_.maps(r->kind, row, false) : nullptr;
      const std::optional<Long> id =
          c.kelvra < 0 ? std::nullopt : IdOf(row.Row()[static_cast<std::size_t>(c.kelvra)]);
      // Where children follow matched objects, a row under an own object is not set apart as
      // gained; it can still be counted as unexplained.
      if (map == nullptr || !id || map->childrenFollowMatched) continue;
      const KelvraObject* o = map->Kelvra(*id);
      if (o != nullptr && o->own) return map->KelvraText(*id);
    }
  }
  return {};
}

// Hidden values never reach the report: a secret column shows the mask, another hidden one only
// the length of its text. Null and empty values skip this branch, so the report can still show
// that a value is absent.
std::string Comparison::ValueText(const PlanColumn& c, const Variant& v) const {
  if (c.hidden && !v.IsNull() && !v.IsEmpty()) {
    return IsSecretColumn(c.name) ? std::string(kMaskedValue)
                                  : "a text of " + std::to_string(Len(ToText(v))) + " characters";
  }
  return ReportableValue(c.name, ShortValueText(v));
}

// Chooses the reference by the same order of conditions as Token, so that the text explains the
// difference the tokens showed. Without a map it falls back to ValueText, which keeps hidden
// columns hidden.
std::string Comparison::ReferenceText(const PlanColumn& c, const RowAccess& row, bool lumSide) const {
  const int position = lumSide ? c.lum : c.kelvra;
  const Variant& v = position < 0 ? NullValue() : row.Row()[static_cast<std::size_t>(position)];
  if (v.IsNull() || v.IsEmpty()) return "nothing (Null)";
  std::optional<schema::ObjectKind> kind = c.self ? task_.selfKind : std::nullopt;
  Holding holding = Holding::Id;
  if (!kind) {
    for (const schema::Reference* r : c.refs) {
      if (ConditionHolds(*r, row)) {
        kind = r->kind;
        holding = r->holding;
        break;
      }
    }
  }
  const KindMap* map = kind && task_.maps ? task_.maps(*kind, row, lumSide) : nullptr;
  if (map == nullptr) return ValueText(c, v);
  auto one = [&](Long id) { return lumSide ? map->LumText(id) : map->KelvraText(id); };
  if (holding == Holding::Id || holding == Holding::TextId || holding == Holding::FieldDefinition) {
    const std::optional<Long> id = IdOf(v);
    return id ? one(*id) : ValueText(c, v);
  }
  // Lists and markers: each ID the text names.
  std::string out;
  std::string text = ToText(v);
  std::vector<Long> ids;
  if (holding == Holding::IdList) {
    for (const Variant& part : SplitText(text, ";", false)) {
      if (const std::optional<Long> id = IdOf(Variant(Trim(ToText(part))))) ids.push_back(*id);
    }
  } else {
    std::size_t at = 0;
    while ((at = text.find("<ValOfField>", at)) != std::string::npos) {
      // 12 is the length of "<ValOfField>"; the search continues with the first character of the
      // ID.
      at += 12;
      const std::size_t close = text.find("</ValOfField>", at);
      if (close == std::string::npos) break;
      if (const std::optional<Long> id = IdOf(Variant(Trim(text.substr(at, close - at))))) ids.push_back(*id);
      at = close;
    }
  }
  for (Long id : ids) out += (out.empty() ? "" : "; ") + one(id);
  // A list "3;7" is shown as the texts of 3 and 7 in brackets, joined by "; ". If no entry is a
  // number, the value itself is described.
  return out.empty() ? ValueText(c, v) : "[" + out + "]";
}

// Both rows must hold their values in the order of lumColumns_ and kelvraColumns_, since the
// plan's positions index them directly.
std::string Comparison::Describe(const PlanColumn& c, const std::vector<Variant>& lumRowValues,
                                 const std::vector<Variant>& kelvraRowValues, bool& isReference) const {
  isReference = c.Reference();
  const RowAccess lumRow(lumColumns_, lumRowValues);
  const RowAccess kelvraRow(kelvraColumns_, kelvraRowValues);
  // A column with an expected value is described by its values even if it is a reference, in line
  // with how ReportPair counts it.
  if (isReference && c.expected == nullptr) {
    return fmt::format("{}: LUM names {}; Kelvra names {}", c.name, ReferenceText(c, lumRow, true),
                       ReferenceText(c, kelvraRow, false));
  }
  const Variant lumValue = c.expected != nullptr ? c.expected->value(lumRow)
                           : c.lum < 0           ? Variant::Null()
                                                 : lumRowValues[static_cast<std::size_t>(c.lum)];
  const Variant& kelvraValue =
      c.kelvra < 0 ? NullValue() : kelvraRowValues[static_cast<std::size_t>(c.kelvra)];
  return fmt::format("{} differs: LUM {}{}, Kelvra {}", c.name, ValueText(c, lumValue),
                     c.expected != nullptr ? " (as the migration sets it)" : "", ValueText(c, kelvraValue));
}

// Drops the note silently once the result or its kind is full. The counts are kept by the callers,
// so they stay complete however few notes are written.
void Comparison::Note(Kind kind, std::string key, std::string message) {
  constexpr std::size_t kPerKind = 5;
  if (out_.first.size() >= run::RunReport::kDetailedRows || notes_[kind] >= kPerKind) return;
  ++notes_[kind];
  out_.first.push_back({std::move(key), std::move(message)});
}

Comparison::Residual Comparison::MakeResidual(const std::vector<std::string>& tokens, const Digest& d) const {
  Residual r;
  // Without identity columns the whole row's digest serves as identity; Run then skips the pairing
  // by identity.
  r.identity = plan_.identity.empty() ? d : IdentityOf(tokens);
  r.columns.reserve(tokens.size());
  for (std::size_t j = 0; j < tokens.size(); ++j) {
    RowHasher h;
    h.Add(tokens[j]);
    r.columns.push_back(h.Finish().lo);
    r.all += Term(j, r.columns.back());
  }
  return r;
}

// The counts of a pair now; its note (which needs both rows' values) once the rows are read again.
void Comparison::ReportPair(const Residual& l, const Residual& k) {
  // Reference columns are counted one by one, a pair with other differences once. A pair that
  // differs in two reference columns and three value columns adds 2 to references and 1 to
  // differing.
  bool values = false;
  std::vector<std::size_t> differ;
  for (std::size_t j = 0; j < plan_.columns.size(); ++j) {
    if (l.columns[j] == k.columns[j]) continue;
    differ.push_back(j);
    if (plan_.columns[j].Reference() && plan_.columns[j].expected == nullptr) {
      ++out_.references;
    } else {
      values = true;
    }
  }
  if (values) ++out_.differing;
  // Note does not say whether it accepted the entry; a grown list does. Only accepted notes are
  // queued, which bounds the rows that must be read again at the end.
  const std::size_t before = out_.first.size();
  Note(Kind::Differs, l.key == k.key ? l.key : l.key + " (Kelvra " + k.key + ")", "");
  if (out_.first.size() > before) pending_.push_back({before, l.ordinal, k.ordinal, std::move(differ)});
}

void Comparison::Run() {
  out_.scope = task_.scope;
  out_.project = task_.project;
  out_.database = task_.database;
  out_.table = KelvraTable();
  // A null connection means that the side is absent. The catalogs are used where the task supplies
  // them; otherwise the database is asked.
  const bool kelvraExists = task_.kelvra && (task_.kelvraCatalog ? task_.kelvraCatalog->Has(KelvraTable())
                                                                 : HasTable(task_.kelvra, KelvraTable()));
  const bool lumExists =
      task_.lum && (task_.lumCatalog ? task_.lumCatalog->Has(task_.table) : HasTable(task_.lum, task_.table));
  // Rows of the Kelvra table that are not Kelvra's own are the migration's (or, without a baseline,
  // may be Kelvra's own: then a row that explains no LUM row is not reported).
  const bool rowsAreMigrated = task_.replaced || task_.baselineKnown;

  if (kelvraExists) {
    kelvraColumns_ = ColumnsOf(task_.kelvra, KelvraTable());
    kelvraKey_ = task_.kelvraCatalog ? task_.kelvraCatalog->Keys(KelvraTable())
                                     : KeyColumns(task_.kelvra, KelvraTable());
  }
  if (lumExists) {
    lumColumns_ = ColumnsOf(task_.lum, task_.table);
    lumKey_ = task_.lumCatalog ? task_.lumCatalog->Keys(task_.table) : KeyColumns(task_.lum, task_.table);
  }
  // Must come after both column lists are loaded and before the first call of Tokens or
  // LeftOutRule, which work from the plan.
  MakePlan(lumExists ? &lumColumns_ : nullptr, kelvraColumns_);
  // A table without a key names its rows by their first columns, never by a secret or a value text.
  auto fallbackKey = [&](std::vector<std::string>& key, const std::vector<ado::ColumnInfo>& columns) {
    if (!key.empty()) return;
    for (std::size_t i = 0; i < columns.size() && key.size() < 4; ++i) {
      if (IsSecretColumn(columns[i].name) || EndsWithNoCase(columns[i].name, "Value")) continue;
      key.push_back(columns[i].name);
    }
  };
  fallbackKey(lumKey_, lumColumns_);
  fallbackKey(kelvraKey_, kelvraColumns_);
  auto keyOf = [](const std::vector<std::string>& key, const std::vector<ado::ColumnInfo>& columns,
                  const std::vector<Variant>& row) {
    std::vector<Variant> values;
    for (const std::string& k : key) values.push_back(RowAccessGet(columns, row, k));
    return KeyText(key, values);
  };
  // One note for the table as a whole; its compared LUM rows are still counted as missing further
  // down.
  if (!kelvraExists && lumExists) {
    Note(Kind::Table, "(table)", "Kelvra has no table " + KelvraTable());
  }

  // Pass 1: the LUM rows.
  std::unordered_map<Digest, LumEntry, DigestHash> lum;
  std::unordered_set<Digest, DigestHash> lumIdentities;
  std::map<std::string, std::int64_t> leftOutBy;
  if (lumExists) {
    TableRows rows(task_.lum, task_.table);
    while (rows.Next()) {
      ++out_.lumRows;
      const RowAccess access(lumColumns_, rows.Row());
      // Left-out rows never enter the counts, so a Kelvra row equal to one of them finds no LUM
      // row here.
      if (const std::optional<LeftOut> rule = LeftOutRule(access)) {
        ++out_.leftOut;
        ++leftOutBy[std::string(Rule(*rule).name)];
        continue;
      }
      ++out_.compared;
      if (kelvraExists) {
        // Dropped columns are not in the tokens, so a lost value is counted here and does not keep
        // the row from matching.
        for (const auto& [column, position] : plan_.dropped) {
          const Variant& v = rows.Row()[static_cast<std::size_t>(position)];
          if (v.IsNull() || v.IsEmpty()) continue;
          ++out_.valuesDropped;
          Note(Kind::Dropped, keyOf(lumKey_, lumColumns_, rows.Row()),
               "the value of " + column + " is lost: Kelvra's " + KelvraTable() + " has no column " + column);
        }
      }
      const std::vector<std::string> tokens = Tokens(lumColumns_, rows.Row(), true);
      LumEntry& e = lum[DigestOf(tokens)];
      ++e.count;
      if (!plan_.identity.empty()) {
        e.identity = IdentityOf(tokens);
        // Remembers the identity apart from the full content, so that a Kelvra row with changed
        // values can still be recognised as a LUM row.
        lumIdentities.insert(e.identity);
      }
    }
  }

  // Pass 2: the Kelvra rows. Kelvra's own ones are checked against the baseline.
  const BaselineTable* baseline = task_.replaced ? nullptr : task_.baseline;
  std::unordered_set<std::string> ownSeen;
  std::unordered_map<Digest, std::int64_t, DigestHash> ownLeft;  // tables without a key
  if (baseline != nullptr && baseline->keyColumns.empty()) ownLeft = baseline->contents;
  std::optional<RowDigester> digester;
  std::unordered_map<Digest, std::int64_t, DigestHash> unmatched;  // migrated rows no LUM row explains
  // Whether a Kelvra row is one of Kelvra's own: by key (or, without one, by digest). A row under an own
  // key whose values changed is a changed own row, unless it is a LUM row that took the key of an own
  // row that is gone (its identity or whole tuple is LUM's).
  enum class Own { No, Yes, Changed, Replaced };
  // Needs the digester when there is a baseline. For a table without a key each call uses up one
  // of the counted own rows, so it must be called exactly once per row and pass: with a baseline
  // count of 2 for one content, the first two such rows are own and a third is not.
  auto ownState = [&](const std::vector<Variant>& row, const std::vector<std::string>& tokens,
                      const Digest& d, bool first) {
    if (baseline == nullptr) return Own::No;
    if (!baseline->keyColumns.empty()) {
      const std::string key = digester->KeyOf(row);
      const auto found = baseline->rows.find(key);
      if (found == baseline->rows.end()) return Own::No;
      if (first) ownSeen.insert(key);
      // The digest covers the baseline's columns; values in columns added since are checked
      // separately, and they too make the row a changed one.
      if (digester->DigestOf(row) == found->second && !digester->NewColumnsHoldValues(row)) return Own::Yes;
      if (lum.count(d) != 0 || (!plan_.identity.empty() && lumIdentities.count(IdentityOf(tokens)) != 0)) {
        return Own::Replaced;
      }
      return Own::Changed;
    }
    const auto found = ownLeft.find(digester->DigestOf(row));
    if (found == ownLeft.end() || found->second == 0) return Own::No;
    --found->second;
    return Own::Yes;
  };
  if (kelvraExists) {
    TableRows rows(task_.kelvra, KelvraTable());
    if (baseline != nullptr) digester.emplace(baseline->columns, baseline->keyColumns, kelvraColumns_);
    while (rows.Next()) {
      ++out_.kelvraRows;
      const std::vector<std::string> tokens = Tokens(kelvraColumns_, rows.Row(), false);
      const Digest d = DigestOf(tokens);
      const auto entry = lum.find(d);
      const Own own = ownState(rows.Row(), tokens, d, true);
      if (own == Own::Yes) {
        // Remembered but not counted as migrated: it can later explain why a LUM row with the same
        // content did not arrive.
        if (entry != lum.end()) ++entry->second.own;
        continue;
      }
      if (own == Own::Changed) {
        ++out_.ownChanged;
        Note(Kind::OwnChanged, digester->KeyOf(rows.Row()), "Kelvra's own row changed");
        continue;
      }
      if (own == Own::Replaced) {
        // The own row is counted as gone, and the row now in its place goes on through the checks
        // below as a migrated one.
        ++out_.ownVanished;
        Note(Kind::OwnGone, digester->KeyOf(rows.Row()), "Kelvra's own row is gone: a LUM row took its key");
      }
      // A row made by design is passed over only if no LUM row has its content; otherwise it
      // counts as that row's counterpart.
      if (task_.madeByDesign && entry == lum.end() &&
          task_.madeByDesign(RowAccess(kelvraColumns_, rows.Row()))) {
        continue;
      }
      if (entry != lum.end()) {
        ++entry->second.kelvra;
      } else {
        ++unmatched[d];
      }
    }
    // Kelvra's own rows that are gone.
    if (baseline != nullptr) {
      if (!baseline->keyColumns.empty()) {
        for (const auto& [key, digest] : baseline->rows) {
          // Pass 2 recorded every baseline key it met, changed and replaced rows included, so what
          // remains here has no row under its key.
          if (ownSeen.count(key) != 0) continue;
          ++out_.ownVanished;
          Note(Kind::OwnGone, key, "Kelvra's own row is gone");
        }
      } else {
        for (const auto& [digest, left] : ownLeft) {
          if (left <= 0) continue;
          out_.ownVanished += left;
          Note(Kind::OwnGone, "(a row without a key)",
               fmt::format("{} of Kelvra's own rows {} gone or changed", left, left == 1 ? "is" : "are"));
        }
      }
    }
  } else if (baseline != nullptr && baseline->RowCount() > 0) {
    out_.ownVanished += baseline->RowCount();
    Note(Kind::OwnGone, "(table)",
         fmt::format("Kelvra's {} with its {} own rows is gone", KelvraTable(), baseline->RowCount()));
  }

  // What is left to explain: LUM rows short of counterparts, copies beyond them, unmatched rows.
  std::unordered_map<Digest, std::int64_t, DigestHash> missingWanted;
  std::unordered_map<Digest, std::int64_t, DigestHash> extraWanted;
  for (auto& [d, e] : lum) {
    // With count 5, kelvra 2 and own 1, three rows are short. The equal own row covers one, which
    // moves from compared to left out, and two remain missing.
    if (e.kelvra < e.count) {
      const std::int64_t fromOwn = std::min(e.own, e.count - e.kelvra);
      if (fromOwn > 0) {
        out_.leftOut += fromOwn;
        out_.compared -= fromOwn;
        leftOutBy[std::string(Rule(LeftOut::EqualToKelvraRow).name)] += fromOwn;
      }
      const std::int64_t short_ = e.count - e.kelvra - fromOwn;
      if (short_ > 0) missingWanted[d] = short_;
    } else if (e.kelvra > e.count && rowsAreMigrated) {
      out_.duplicates += e.kelvra - e.count;
      extraWanted[d] = e.kelvra - e.count;
    }
  }
  // Copied only after the loop above, which can still add rows left out as equal to an own row.
  for (const auto& [rule, n] : leftOutBy) out_.leftOutBy.emplace_back(rule, n);
  if (missingWanted.empty() && unmatched.empty() && extraWanted.empty()) return;

  // Pass 3: the rows that differ, read again.
  std::vector<Residual> lumRest;
  std::vector<Residual> kelvraRest;
  std::int64_t lumUnread = 0;
  std::int64_t kelvraUnread = 0;
  // A duplicated content needs a single LUM row to name it in a note, so it counts once, while
  // missing contents count per row. The total lets the pass stop as soon as nothing more is
  // sought.
  std::int64_t lumWanted = static_cast<std::int64_t>(extraWanted.size());
  for (const auto& [d, n] : missingWanted) lumWanted += n;
  std::int64_t kelvraWanted = 0;
  for (const auto& [d, n] : unmatched) kelvraWanted += n;
  if (lumExists && lumWanted > 0) {
    TableRows rows(task_.lum, task_.table);
    for (std::size_t ordinal = 0; lumWanted > 0 && rows.Next(); ++ordinal) {
      const RowAccess access(lumColumns_, rows.Row());
      if (LeftOutRule(access)) continue;
      std::vector<std::string> tokens = Tokens(lumColumns_, rows.Row(), true);
      const Digest d = DigestOf(tokens);
      const auto extra = extraWanted.find(d);
      if (extra != extraWanted.end()) {
        Note(Kind::Duplicate, keyOf(lumKey_, lumColumns_, rows.Row()),
             fmt::format("the LUM row arrived {} times", lum[d].kelvra));
        extraWanted.erase(extra);
        --lumWanted;
      }
      const auto wanted = missingWanted.find(d);
      // Rows of equal content cannot be told apart, so the first ones read stand for the missing
      // ones until their number is reached.
      if (wanted == missingWanted.end() || wanted->second == 0) continue;
      --wanted->second;
      --lumWanted;
      if (lumRest.size() >= kMaxResidualRows) {
        ++lumUnread;
        continue;
      }
      Residual r = MakeResidual(tokens, d);
      r.key = keyOf(lumKey_, lumColumns_, rows.Row());
      r.ordinal = ordinal;
      lumRest.push_back(std::move(r));
    }
  }
  if (kelvraExists && kelvraWanted > 0) {
    TableRows rows(task_.kelvra, KelvraTable());
    ownSeen.clear();
    // Pass 2 used these counts up; without refilling them the own rows of a table without a key
    // would now be taken for migrated ones.
    if (baseline != nullptr && baseline->keyColumns.empty()) ownLeft = baseline->contents;
    for (std::size_t ordinal = 0; kelvraWanted > 0 && rows.Next(); ++ordinal) {
      std::vector<std::string> tokens = Tokens(kelvraColumns_, rows.Row(), false);
      const Digest d = DigestOf(tokens);
      const Own own = ownState(rows.Row(), tokens, d, false);
      // Replaced rows are not skipped, because pass 2 went on to treat them as migrated and they
      // may be among the unmatched.
      if (own == Own::Yes || own == Own::Changed) continue;
      if (task_.madeByDesign && task_.madeByDesign(RowAccess(kelvraColumns_, rows.Row()))) continue;
      const auto wanted = unmatched.find(d);
      if (wanted == unmatched.end() || wanted->second == 0) continue;
      --wanted->second;
      --kelvraWanted;
      if (kelvraRest.size() >= kMaxResidualRows) {
        ++kelvraUnread;
        continue;
      }
      Residual r = MakeResidual(tokens, d);
      r.key = keyOf(kelvraKey_, kelvraColumns_, rows.Row());
      r.ownOwner = OwnOwner(RowAccess(kelvraColumns_, rows.Row()));
      r.ordinal = ordinal;
      kelvraRest.push_back(std::move(r));
    }
  }

  // (a) Rows of one identity: the counterpart whose values differ; copies beyond LUM's rows arrived
  // more than once.
  if (!plan_.identity.empty()) {
    std::unordered_map<Digest, std::vector<std::size_t>, DigestHash> byIdentity;
    for (std::size_t i = 0; i < lumRest.size(); ++i) byIdentity[lumRest[i].identity].push_back(i);
    // Next unused LUM row of each identity. With two LUM rows and three Kelvra rows of one
    // identity, the first two pair up in reading order and the third is a duplicate.
    std::unordered_map<Digest, std::size_t, DigestHash> next;
    for (Residual& k : kelvraRest) {
      const auto group = byIdentity.find(k.identity);
      if (group != byIdentity.end()) {
        std::size_t& n = next[k.identity];
        if (n < group->second.size()) {
          Residual& l = lumRest[group->second[n++]];
          l.paired = k.paired = true;
          ReportPair(l, k);
          continue;
        }
      }
      // The full set of identities is asked, not just the remaining rows, so a copy is also
      // recognised when its LUM row already found an exact counterpart.
      if (rowsAreMigrated && lumIdentities.count(k.identity) != 0) {
        k.paired = true;
        ++out_.duplicates;
        Note(Kind::Duplicate, k.key,
             "a second Kelvra row for one LUM row (the LUM row arrived more than once)");
      }
    }
  }
  // (b) Rows that differ in one column only; the columns naming the object a row belongs to come last
  // (rows of two objects are less likely to be one row than rows of one object).
  std::vector<std::size_t> order;
  for (std::size_t j = 0; j < plan_.columns.size(); ++j) {
    if (std::find(plan_.owners.begin(), plan_.owners.end(), j) == plan_.owners.end()) order.push_back(j);
  }
  order.insert(order.end(), plan_.owners.begin(), plan_.owners.end());
  for (std::size_t j : order) {
    // Indexes the unpaired Kelvra rows by the sum without column j. LUM (5, "A", 1) and Kelvra (5,
    // "A", 2) meet when j is the third column. Built anew for each column, so that rows paired in
    // an earlier round no longer appear.
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> byRest;
    for (std::size_t i = 0; i < kelvraRest.size(); ++i) {
      if (!kelvraRest[i].paired) byRest[kelvraRest[i].Without(j)].push_back(i);
    }
    if (byRest.empty()) break;
    for (Residual& l : lumRest) {
      if (l.paired) continue;
      const auto found = byRest.find(l.Without(j));
      if (found == byRest.end()) continue;
      while (!found->second.empty() && kelvraRest[found->second.back()].paired) found->second.pop_back();
      if (found->second.empty()) continue;
      Residual& k = kelvraRest[found->second.back()];
      // Taken off the list so that no other LUM row of this round can claim it.
      found->second.pop_back();
      l.paired = k.paired = true;
      ReportPair(l, k);
    }
  }
  // (c) The rest: LUM rows without a counterpart, Kelvra rows no LUM row explains.
  for (const Residual& l : lumRest) {
    if (l.paired) continue;
    ++out_.missing;
    Note(Kind::Missing, l.key, "the LUM row has no Kelvra counterpart");
  }
  // Rows beyond the limit were never offered for pairing, so they count as missing outright.
  out_.missing += lumUnread;
  for (const Residual& k : kelvraRest) {
    if (k.paired) continue;
    // Checked first: a row under one of Kelvra's own objects counts as gained, whether or not
    // there is a baseline for this table.
    if (!k.ownOwner.empty()) {
      ++out_.ownGainedChildren;
      Note(Kind::Gained, k.key, "a row added under " + k.ownOwner);
    } else if (rowsAreMigrated) {
      ++out_.unexplained;
      Note(Kind::Unexplained, k.key,
           task_.lum ? "a Kelvra row that no LUM row explains" : "a row Kelvra did not have");
    }
  }
  if (rowsAreMigrated) out_.unexplained += kelvraUnread;

  // Pass 4: the rows of the pairs that the report shows, read again for their values.
  if (pending_.empty()) return;
  std::unordered_map<std::size_t, std::vector<Variant>> lumRows;
  std::unordered_map<std::size_t, std::vector<Variant>> kelvraRows;
  for (const PendingNote& n : pending_) {
    // The bare index expression creates an empty entry, which marks the ordinal as wanted for
    // collect.
    lumRows[n.lumOrdinal];
    kelvraRows[n.kelvraOrdinal];
  }
  auto collect = [](const ado::ConnectionPtr& c, const std::string& table,
                    std::unordered_map<std::size_t, std::vector<Variant>>& wanted) {
    // Reading ends at the highest wanted ordinal, so notes on early rows do not cost a full read
    // of a large table.
    std::size_t last = 0;
    for (const auto& [ordinal, row] : wanted) last = std::max(last, ordinal);
    TableRows rows(c, table);
    for (std::size_t ordinal = 0; ordinal <= last && rows.Next(); ++ordinal) {
      const auto found = wanted.find(ordinal);
      if (found != wanted.end()) found->second = rows.Row();
    }
  };
  collect(task_.lum, task_.table, lumRows);
  collect(task_.kelvra, KelvraTable(), kelvraRows);
  for (const PendingNote& n : pending_) {
    const std::vector<Variant>& l = lumRows[n.lumOrdinal];
    const std::vector<Variant>& k = kelvraRows[n.kelvraOrdinal];
    // A row that was not reached is still empty and fails this check; indexing it by the plan's
    // positions would read out of bounds. Its note then keeps the empty message.
    if (l.size() != lumColumns_.size() || k.size() != kelvraColumns_.size()) continue;
    std::string text;
    for (std::size_t j : n.columns) {
      bool isReference = false;
      text += (text.empty() ? "" : "; ") + Describe(plan_.columns[j], l, k, isReference);
    }
    out_.first[n.note].message = std::move(text);
  }
}

}  // namespace

// A column the row does not have reads as Null, so rules and conditions can ask for it without
// checking first.
const Variant& RowAccess::Get(std::string_view column) const {
  return RowAccessGet(*columns_, *row_, column);
}

// Uses a new Comparison for each table, so no plan, note count or pending pair carries over. The
// counts are added to what out already holds.
void CompareTable(const CompareTask& task, run::VerifiedTable& out) {
  Comparison comparison(task, out);
  comparison.Run();
}

}  // namespace tw::verify
