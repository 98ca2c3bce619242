#include "migration/lum_counterparts.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/names.h"
#include "components/server/recordset_tools.h"
#include "components/server/server_session.h"
#include "core/error.h"
#include "core/text.h"
#include "platform/adodb/recordset.h"

namespace tw::basLUMToKelvra {

namespace {

// The key under which names and logins match: as the database server and the recordset filter compare
// them (without regard to case, trailing spaces not significant).
std::string NameKey(const std::string& name) {
  return FoldCase(RTrim(name));
}

struct NamedRow {
  Long id = 0;
  std::string name;
  std::string key;
};

// (nID, the text column) of every row whose text is not Null, streamed.
std::vector<NamedRow> ReadNamed(const DataStorePtr& store, const std::string& table,
                                const std::string& column) {
  if (!store) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No users database given");
  const StringTools& strings = StringTools::Instance();
  const NumberTools& numbers = NumberTools::Instance();
  ado::RecordsetPtr rs = ado::Recordset::Create();
  std::vector<NamedRow> rows;
  try {
    rs->OpenStream("SELECT [nID], " + strings.QuoteName(column) + " FROM " + strings.QuoteName(table),
                   store->GetConnection(1));
    ado::Field& id = rs->GetFields().Item(0L);
    ado::Field& name = rs->GetFields().Item(1L);
    for (; !rs->Eof(); rs->MoveNext()) {
      const Variant value = name.Value();
      if (value.IsNull()) continue;
      std::string text = strings.ToString(value);
      std::string key = NameKey(text);
      rows.push_back({numbers.ToLong(id.Value()), std::move(text), std::move(key)});
    }
    RecordsetTools::Instance().CloseRecordset(rs);
  } catch (...) {
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    throw;
  }
  return rows;
}

}  // namespace

Long UserIdRule(Long id) {
  return id > kLastBuiltInUserId && id < kLumIdShift ? id + kLumIdShift : id;
}

GroupPairing PairGroupsByName(const DataStorePtr& kelvraUsers, const DataStorePtr& lumUsers) {
  const std::vector<NamedRow> kelvra = ReadNamed(kelvraUsers, "tblGroup", "tName");
  const std::vector<NamedRow> lum = ReadNamed(lumUsers, "tblGroup", "tName");
  GroupPairing pairing;

  // The LUM groups by the key of their name and by ID: lookups keep this linear in the groups.
  std::unordered_map<std::string, std::vector<size_t>> lumByName;  // LUM positions, in LUM order
  std::unordered_map<Long, size_t> lumById;
  for (size_t i = 0; i < lum.size(); ++i) {
    lumByName[lum[i].key].push_back(i);
    lumById.emplace(lum[i].id, i);
    pairing.lumNames.emplace(lum[i].id, lum[i].name);
  }
  std::vector<bool> paired(lum.size(), false);
  auto pair = [&](size_t lumIndex, Long kelvraId) {
    paired[lumIndex] = true;
    pairing.all.emplace_back(lum[lumIndex].id, kelvraId);
  };
  // First every Kelvra group with the LUM group it may have been copied as (same ID, or ID + 10000).
  for (const NamedRow& group : kelvra) {
    std::vector<size_t> candidates;
    for (const std::int64_t id :
         {static_cast<std::int64_t>(group.id), group.id - std::int64_t{kLumIdShift}}) {
      if (id < std::numeric_limits<Long>::min()) continue;
      const auto found = lumById.find(static_cast<Long>(id));
      if (found != lumById.end() && lum[found->second].key == group.key && !paired[found->second]) {
        candidates.push_back(found->second);
      }
    }
    std::sort(candidates.begin(), candidates.end());
    for (size_t c : candidates) pair(c, group.id);
  }
  // Then the rest by name: the first Kelvra group of a name takes every LUM group of it.
  for (const NamedRow& group : kelvra) {
    const auto bucket = lumByName.find(group.key);
    if (bucket == lumByName.end()) continue;
    for (size_t c : bucket->second) {
      if (!paired[c]) pair(c, group.id);
    }
    lumByName.erase(bucket);
  }
  return pairing;
}

LumCounterparts LumCounterparts::Read(const DataStorePtr& kelvraUsers, const DataStorePtr& lumUsers) {
  LumCounterparts out;
  std::unordered_map<Long, std::string> kelvraLogins;
  for (NamedRow& row : ReadNamed(kelvraUsers, "tblUser", "tLoginName"))
    kelvraLogins.emplace(row.id, std::move(row.key));
  for (const NamedRow& row : ReadNamed(lumUsers, "tblUser", "tLoginName")) {
    const std::int64_t copiedAs = row.id > kLastBuiltInUserId ? std::int64_t{row.id} + kLumIdShift : row.id;
    if (copiedAs > 0 && copiedAs <= std::numeric_limits<Long>::max()) {
      const auto kelvra = kelvraLogins.find(static_cast<Long>(copiedAs));
      if (kelvra != kelvraLogins.end() && kelvra->second == row.key) {
        out.users_.emplace(row.id, static_cast<Long>(copiedAs));
        continue;
      }
    }
    out.usersWithout_.push_back(row.id);
  }
  for (const auto& [lumId, kelvraId] : PairGroupsByName(kelvraUsers, lumUsers).all)
    out.groups_.emplace(lumId, kelvraId);
  return out;
}

LumCounterparts LumCounterparts::Read(ServerSession& session) {
  const DataStorePtr kelvra = session.DataStores().Item(kStoreUsers);
  auto lum = std::make_shared<DataStore>();
  if (!OpenLumCounterpart(*lum, *kelvra)) {
    Raise(
        errnum::DbCannotOpenDatabase, "basLUMToKelvra",
        LumCounterpartNotOpened(*kelvra) + ": the users and groups LUM rows name cannot be found in Kelvra");
  }
  try {
    LumCounterparts out = Read(kelvra, lum);
    lum->Close(4);
    return out;
  } catch (...) {
    try {
      lum->Close(4);
    } catch (...) {
    }
    throw;
  }
}

std::optional<Long> LumCounterparts::User(Long lumId) const {
  const auto found = users_.find(lumId);
  if (found == users_.end()) return std::nullopt;
  return found->second;
}

std::optional<Long> LumCounterparts::Group(Long lumId) const {
  const auto found = groups_.find(lumId);
  if (found == groups_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::pair<Long, Long>> LumCounterparts::UsersOutsideTheRule() const {
  std::vector<std::pair<Long, Long>> out;
  for (const auto& [lumId, kelvraId] : users_) {
    if (UserIdRule(lumId) != kelvraId) out.emplace_back(lumId, kelvraId);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Long> LumCounterparts::UsersWithoutCounterpart() const {
  std::vector<Long> out = usersWithout_;
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tw::basLUMToKelvra
