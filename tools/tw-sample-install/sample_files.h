// How the sample writes the server's files.
#pragma once

#include <string>

#include "components/server/schema_catalog.h"
#include "core/variant.h"

namespace tw::sample {

// The report-tab page the report import rewrites (in OstrelWeb/SPTemplates/Misc, and a project's copy
// in OstrelWeb/CustomizedFiles/#Project#<name>/Misc).
inline constexpr const char* kTabPageName = "tmplInventoryTab.rec";

// The table's definition in the XSD form Access exports: declaration, no indentation, CRLF, the
// "dataroot" element first, then the table with its indexes (the primary key as "PrimaryKey") and
// columns.
std::string AccessXsd(const schema::Table& table);

// The definitions tables a template folder holds files of: all but the counters.
bool IsTemplateTable(const std::string& table);

// The default report-tab page.
std::string DefaultTabPage();

}  // namespace tw::sample
