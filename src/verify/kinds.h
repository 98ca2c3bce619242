// The objects of each kind on both sides and how each LUM object pairs with a Kelvra one: the identity
// the migrations promise (users by login, groups by name, projects by name, definition objects by the
// uniqueness fields of the import, views by project and name), derived from the data alone.
//
// A reference is compared through its tokens: a LUM reference to an object with a counterpart becomes
// "=<Kelvra ID>", a Kelvra reference to an existing object "=<its ID>", so the two are equal exactly
// when the Kelvra row names the counterpart of what the LUM row named. A reference that names nothing
// is "-" on either side; one to a LUM object without a counterpart "?<LUM ID>", which no Kelvra
// reference equals.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "components/server/schema_catalog.h"
#include "platform/adodb/connection.h"
#include "verify/baseline.h"
#include "verify/design_rules.h"

namespace tw::verify {

enum class Pairing { Created, Matched, LeftOut, Refused };
// "created", "matched an existing object", "left out by design", "refused".
const char* PairingText(Pairing pairing);

struct LumObject {
  std::string name;
  Pairing how = Pairing::Refused;
  std::optional<Long> counterpart;  // the Kelvra object it became (or is, when matched)
  std::optional<LeftOut> rule;      // set when left out (then counterpart may still be set: mail 0)
  std::string note;                 // why it has no counterpart, when it has none
};

struct KelvraObject {
  std::string name;
  bool own = false;            // there before the first migration (the baseline)
  std::optional<Long> copyOf;  // another Kelvra copy of the same LUM object stands for it
};

class KindMap {
 public:
  schema::ObjectKind kind = schema::ObjectKind::Field;
  std::string project;  // the Kelvra project ("" for server-wide kinds)
  // A matched object takes the LUM rows that belong to its LUM object (groups, projects, users);
  // otherwise they are left out with it.
  bool childrenFollowMatched = false;
  bool keptIds = false;  // IDs are the same on both sides (records): no pairing needed
  // Objects without an identity of their own (system queries): references to them are not compared,
  // only whether rows were added under Kelvra's own ones.
  bool opaque = false;
  std::unordered_map<Long, LumObject> lum;
  std::unordered_map<Long, KelvraObject> kelvra;

  std::string LumToken(Long id) const;
  std::string KelvraToken(Long id) const;
  const LumObject* Lum(Long id) const;
  const KelvraObject* Kelvra(Long id) const;
  // "field 11 'Customer's Ref' (its Kelvra counterpart: 10011)", "nothing (ID 7)".
  std::string LumText(Long id) const;
  std::string KelvraText(Long id) const;
};

// The Kelvra side's own rows of a table: the baseline's (or, for a project the migration created, its
// base project's), found by key or, for a table without one, by digest.
class OwnRows {
 public:
  // table nullptr with known true: the table had no rows (a project created since); known false: no
  // baseline at all.
  OwnRows(const BaselineTable* table, bool known, const std::vector<ado::ColumnInfo>& rowColumns);
  bool Known() const { return known_; }
  bool IsOwn(const std::vector<Variant>& row) const;

 private:
  const BaselineTable* table_;
  bool known_;
  std::optional<RowDigester> digester_;
};

// What a kind map is built from.
struct KindSource {
  ado::ConnectionPtr lum;              // the LUM database of the kind's table
  ado::ConnectionPtr kelvra;           // the Kelvra one
  const BaselineTable* own = nullptr;  // the Kelvra table's own rows
  bool baselineKnown = false;
  std::string project;
};

// The definition objects of a project's definitions database (every kind of ObjectTables() kept there
// but rules, which BuildRules handles); the kind's table missing on a side gives no objects there.
KindMap BuildDefinitionKind(schema::ObjectKind kind, const KindSource& source);
// Workflow rules: a template whose name a Kelvra template has is left out with its rules; the others
// pair by name, caption, table and the counterpart of their parent.
KindMap BuildRules(const KindSource& source);
// Users: 1 to 17 by login with Kelvra's own; the others by login with the migrated users.
KindMap BuildUsers(const KindSource& source);
// Groups by name: one Kelvra had (matched), or one the migration added.
KindMap BuildGroups(const KindSource& source);

// Kinds kept with the same IDs on both sides (records, SLA entries, mail queue entries).
KindMap KeptIds(schema::ObjectKind kind);

}  // namespace tw::verify
