#include "components/server/field_integrity_checker.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "components/helpers/error_reporter.h"
#include "components/server/db_table_tool.h"
#include "components/server/table_schema.h"
#include "core/error.h"
#include "core/text.h"

namespace tw {
namespace {

constexpr const char* kSource = "FieldIntegrityChecker.Check";

}  // namespace

void FieldIntegrityChecker::ReportSummary(const ServerProject& project) const {
  ReportInfo(fmt::format("{}: project {}: {} field definitions checked, {} columns added, {} problems",
                         kSource, project.Name(), result_.checked, result_.added, result_.problems),
             1);
}

bool FieldIntegrityChecker::Check(const ServerProjectPtr& project, ServerSession& session) {
  result_ = Result{};
  if (!project) {
    ErrorReporter::Instance().ReportError(std::string(kSource) + ": no project given", nullptr, kEventWarning,
                                          1);
    ++result_.problems;
    return false;
  }
  try {
    DbTableTool tool;
    auto& fields = project->Fields();
    // Columns of each table, read once: key "store type|table" (lower case).
    std::map<std::string, std::set<std::string>> columnsOf;
    std::set<std::string> missingTables;
    for (const auto& key : fields.Keys()) {
      auto field = fields.Item(key.ToLong());
      ++result_.checked;
      std::string column = field->ColumnName.empty() ? ReplaceAll(field->Name, " ", "_") : field->ColumnName;
      if (Trim(field->TableName).empty() || Trim(column).empty()) continue;  // no column behind it
      DataStorePtr store;
      if (project->DataStores().Exists(field->DataStoreType)) {
        store = project->DataStores().Item(field->DataStoreType);
      } else if (session.DataStores().Exists(field->DataStoreType)) {
        store = session.DataStores().Item(field->DataStoreType);
      } else {
        ErrorReporter::Instance().ReportError(
            fmt::format("{}: field {} ({}) names the unknown data store type {}", kSource, field->Name,
                        field->ID, field->DataStoreType),
            nullptr, kEventWarning, 1);
        ++result_.problems;
        continue;
      }
      const std::string tableKey = fmt::format("{}|{}", field->DataStoreType, ToLower(field->TableName));
      auto it = columnsOf.find(tableKey);
      if (it == columnsOf.end()) {
        std::set<std::string> names;
        for (const auto& c :
             tableschema::ReadColumnsWithoutDefaults(*store->GetConnection(1), field->TableName)) {
          names.insert(ToLower(c.name));
        }
        it = columnsOf.emplace(tableKey, std::move(names)).first;
      }
      if (it->second.empty()) {
        if (missingTables.insert(tableKey).second) {
          ErrorReporter::Instance().ReportError(
              fmt::format("{}: the table {} of field {} ({}) does not exist in {}", kSource, field->TableName,
                          field->Name, field->ID, store->DatabaseName()),
              nullptr, kEventWarning, 1);
          ++result_.problems;
        }
        continue;
      }
      if (it->second.count(ToLower(column))) continue;
      try {
        tool.AddField(store, field->TableName, column, field->FieldType, field->FieldSize, true, true);
        it->second.insert(ToLower(column));
        ++result_.added;
        ReportInfo(
            fmt::format("{}: column {} of field {} ({}) was missing in table {} of {} and has been added",
                        kSource, column, field->Name, field->ID, field->TableName, store->DatabaseName()),
            1);
      } catch (...) {
        ++result_.problems;
        ReportCaught(fmt::format("{}: column {} of field {} ({}) could not be added to table {}", kSource,
                                 column, field->Name, field->ID, field->TableName));
      }
    }
  } catch (...) {
    // The check as a whole failed (the definitions cannot be read): the caller reports it.
    ++result_.problems;
    const ErrorInfo failure = CaptureError();
    ReportSummary(*project);
    RaiseAgain(failure);
  }
  ReportSummary(*project);
  return result_.problems == 0;
}

}  // namespace tw
