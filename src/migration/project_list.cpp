#include "migration/project_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/recordset_tools.h"
#include "components/server/server_session.h"
#include "components/server/sql_query_tool.h"
#include "core/error.h"
#include "core/text.h"
#include "data/record_copy.h"
#include "migration/project_plan.h"
#include "migration/statements.h"
#include "platform/adodb/recordset.h"
#include "support/run_report.h"

namespace tw::basLUMToKelvra {

namespace {
void RequireStore(const DataStorePtr& store) {
  if (!store) Raise(errnum::ObjectNotSet, "", "");
}
}  // namespace

ProjectListPtr GetLUMProjects(const DataStorePtr& lumLicenses, DbTableTool& /*tool*/) {
  try {
    RequireStore(lumLicenses);
    auto projects = std::make_shared<ProjectList>();
    projects->Load(lumLicenses->GetConnection(1), "");

    const List keys = projects->Keys();
    for (const Variant& key : keys) {
      const Long id = NumberTools::Instance().ToLong(key);
      const std::string name = projects->Item(id)->Name();
      if (!DBExistsInSQL(name + std::string(kLumProjectDataSuffix), lumLicenses->ServerName(),
                         lumLicenses->UserName(), lumLicenses->Password())) {
        run::Current().ProjectNotCreated(id, name, NotMigratableWhy(name));
        projects->Remove(id);
      }
    }
    return projects;
  } catch (...) {
    ReportCaught(".GetLUMProjects");
    return nullptr;
  }
}

bool DBExistsInSQL(const std::string& databaseName, const std::string& serverName,
                   const std::string& userName, const std::string& password) {
  try {
    SqlQueryTool tool;
    if (!tool.Connect(userName, password, "Licenses_mdb", serverName)) return false;
    // The name is compared as a string literal, its single quotes doubled.
    const bool exists =
        NumberTools::Instance().ToLong(tool.ExecuteScalar(statements::DatabaseCount(databaseName), "")) != 0;
    tool.Disconnect();
    return exists;
  } catch (...) {
    ReportCaught(".DBExistsInSQL");
    return false;
  }
}

namespace {

// The values of a row in the columns given, as one text: each value typed and length-prefixed, so that
// two rows share the text only when they hold the same values (Null only matching Null).
std::string RowText(ado::Fields& fields, const std::vector<std::string>& columns) {
  std::string text;
  for (const std::string& column : columns) {
    const Variant value = fields.Item(column).Value();
    const std::string part = value.IsNull() ? std::string("N") : "V" + value.ToStr();
    text += std::to_string(part.size()) + ":" + part;
  }
  return text;
}

std::string IdsText(const std::vector<Long>& ids) {
  std::string text;
  for (std::size_t i = 0; i < ids.size() && i < 20; ++i) text += (i ? ", " : "") + std::to_string(ids[i]);
  if (ids.size() > 20) text += fmt::format(" and {} more", ids.size() - 20);
  return text;
}

}  // namespace

bool CopyProjectAccess(DbTableTool& tool, Long kelvraProjectId, Long lumProjectId, ServerSession& session,
                       const DataStorePtr& lumLicenses, const LumCounterparts* counterparts) {
  ado::RecordsetPtr target;
  ado::RecordsetPtr present;
  try {
    const DataStorePtr kelvraLicenses = session.DataStores().Item(kStoreLicenses);
    if (!lumLicenses) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No LUM licenses store given");
    std::optional<LumCounterparts> read;
    if (!counterparts) counterparts = &read.emplace(LumCounterparts::Read(session));

    target = ado::Recordset::Create();
    target->Open(statements::ProjectAccess(), kelvraLicenses->GetConnection(1), ado::adOpenStatic,
                 ado::adLockOptimistic);

    // The columns both tables have besides nID, and the rows the Kelvra project holds in them.
    const std::vector<TableColumn> kelvraColumns =
        tool.Columns(kelvraLicenses->GetConnection(1), "tblProjectAccess");
    std::vector<std::string> shared;
    for (const TableColumn& column : tool.Columns(lumLicenses->GetConnection(1), "tblProjectAccess")) {
      if (EqualsNoCase(column.name, "nID")) continue;
      if (std::any_of(kelvraColumns.begin(), kelvraColumns.end(),
                      [&](const TableColumn& k) { return EqualsNoCase(k.name, column.name); })) {
        shared.push_back(column.name);
      }
    }
    std::unordered_set<std::string> held;
    present = kelvraLicenses->GetConnection(1)->Execute(statements::ProjectAccessOf(kelvraProjectId), nullptr,
                                                        ado::adCmdText);
    for (; !present->Eof(); present->MoveNext()) held.insert(RowText(present->GetFields(), shared));
    RecordsetTools::Instance().CloseRecordset(present);

    const auto has = [&](const std::string& column) {
      return std::any_of(shared.begin(), shared.end(),
                         [&](const std::string& c) { return EqualsNoCase(c, column); });
    };
    const bool withUser = has("nUserID");
    const bool withGroup = has("nGroupID");
    std::vector<Long> usersWithout;
    std::vector<Long> groupsWithout;
    const NumberTools& numbers = NumberTools::Instance();
    const auto translate = [&](ado::Fields& fields, const char* column, bool user,
                               std::vector<Long>& without) {
      ado::Field& field = fields.Item(column);
      const Variant value = field.Value();
      if (value.IsNull() || value.IsEmpty()) return true;
      const Long lumId = numbers.ToLong(value);
      const std::optional<Long> kelvraId = user ? counterparts->User(lumId) : counterparts->Group(lumId);
      if (!kelvraId) {
        without.push_back(lumId);
        return false;
      }
      if (*kelvraId != lumId) field.SetValue(Variant(*kelvraId));
      return true;
    };
    const RowAdjustment adjust = [&](ado::Fields& fields) {
      if (withUser && !translate(fields, "nUserID", true, usersWithout)) return false;
      if (withGroup && !translate(fields, "nGroupID", false, groupsWithout)) return false;
      // A row the Kelvra project holds already (an earlier run copied it) is not added again.
      return held.insert(RowText(fields, shared)).second;
    };
    bool copied = CopyTableContentsForIssue(lumProjectId, kelvraProjectId, true, true, "tblProjectAccess", "",
                                            target, lumLicenses, "nID", adjust);
    RecordsetTools::Instance().CloseRecordset(target);
    if (!usersWithout.empty() || !groupsWithout.empty()) {
      std::string what;
      if (!usersWithout.empty()) what = "the LUM users " + IdsText(usersWithout);
      if (!groupsWithout.empty())
        what += (what.empty() ? "" : " and ") + ("the LUM groups " + IdsText(groupsWithout));
      ErrorReporter::Instance().ReportError(
          fmt::format(".CopyProjectAccess: {} access {} of the LUM project {} name {}, which have no Kelvra "
                      "counterpart (the users migration did not copy them); not copied",
                      usersWithout.size() + groupsWithout.size(),
                      usersWithout.size() + groupsWithout.size() == 1 ? "right" : "rights", lumProjectId,
                      what),
          nullptr, kEventWarning, 1);
      copied = false;
    }
    return copied;
  } catch (...) {
    ReportCaught(".CopyProjectAccess");
    RecordsetTools::Instance().CloseRecordsetQuietly(target);
    RecordsetTools::Instance().CloseRecordsetQuietly(present);
    return false;
  }
}

void InterruptedBeforeTurn(const ProjectList& lumProjects, const List& keys, std::size_t turn,
                           const std::string& work) {
  const NumberTools& numbers = NumberTools::Instance();
  std::string rest;
  for (std::size_t i = turn; i < keys.size(); ++i) {
    rest += (rest.empty() ? "" : ", ") + lumProjects.Item(numbers.ToLong(keys[i]))->Name();
  }
  std::vector<std::string> steps = run::Current().NotDone();
  steps.push_back(work + rest);
  run::Current().Interrupted(std::move(steps));
}

void CloseCurrentProject(ServerSession& session, Long& state) {
  if (const ServerProjectPtr current = session.CurrentProject()) {
    session.Projects().Item(current->ID())->Close(state);
  }
}

void CloseCurrentProjectQuietly(ServerSession& session, Long& state, const std::string& source) {
  try {
    CloseCurrentProject(session, state);
  } catch (...) {
    ReportCaught(source);
  }
}

}  // namespace tw::basLUMToKelvra
