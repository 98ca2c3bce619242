// Who a LUM user or group is in Kelvra once the users migration has run: the pairings through which the
// other migrations translate every user and group a LUM row names.
//
//   users   LUM users 1 to 17 are the built-in users both products share: Kelvra's user of the same ID.
//           Every other LUM user is the Kelvra user the users migration copied it as (its ID + 10000)
//           when that row holds the same login (compared as the server compares: without regard to
//           case, trailing spaces not significant). A LUM user the users migration did not copy (its
//           row was refused, or the migration has not run) has no counterpart.
//   groups  as the users migration pairs them: by name (see PairGroupsByName).
//
// Both pairings are read once per use from the two users databases and kept as maps of IDs.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "components/server/data_store.h"
#include "core/variant.h"

namespace tw {
class ServerSession;
}

namespace tw::basLUMToKelvra {

// The groups of both users databases paired by name: every LUM group that has its Kelvra group (the
// same ID included), each LUM group paired at most once: first with the Kelvra group it was copied as
// (the same ID, or its ID + 10000), then, for the rest, with the first Kelvra group of its name in the
// order the Kelvra groups are read. Groups without a name pair with none.
struct GroupPairing {
  std::vector<std::pair<Long, Long>> all;          // LUM ID -> Kelvra ID, in pairing order
  std::unordered_map<Long, std::string> lumNames;  // LUM ID -> name, every named LUM group
};
// Raises TwError when a table cannot be read.
GroupPairing PairGroupsByName(const DataStorePtr& kelvraUsers, const DataStorePtr& lumUsers);

class LumCounterparts {
 public:
  // Reads the users and groups of both users databases. Raises TwError when one cannot be read.
  static LumCounterparts Read(const DataStorePtr& kelvraUsers, const DataStorePtr& lumUsers);
  // The same, opening the LUM users database (the Kelvra users database's "_lum" counterpart, read
  // only) for the time of the reading. Raises TwError when it cannot be opened.
  static LumCounterparts Read(ServerSession& session);

  // The Kelvra user of a LUM user ID; nullopt when it has none.
  std::optional<Long> User(Long lumId) const;
  // The Kelvra group of a LUM group ID; nullopt when it has none.
  std::optional<Long> Group(Long lumId) const;

  // The LUM user IDs whose Kelvra ID is not the one the user-ID rule gives (IDs 1 to 17 kept, other IDs
  // below 10000 raised by 10000, others kept): (LUM ID, Kelvra ID), for statements that translate a
  // whole column by the rule and these exceptions.
  std::vector<std::pair<Long, Long>> UsersOutsideTheRule() const;
  // The LUM user IDs that have no Kelvra counterpart.
  std::vector<Long> UsersWithoutCounterpart() const;
  const std::unordered_map<Long, Long>& Groups() const { return groups_; }

 private:
  std::unordered_map<Long, Long> users_;   // LUM ID -> Kelvra ID
  std::vector<Long> usersWithout_;         // LUM IDs without a Kelvra user
  std::unordered_map<Long, Long> groups_;  // LUM ID -> Kelvra ID
};

// The user-ID rule of the records and definitions: IDs 1 to 17 keep their value, other IDs below 10000
// are raised by 10000, the others (and values not above 0) are kept.
Long UserIdRule(Long id);

}  // namespace tw::basLUMToKelvra
