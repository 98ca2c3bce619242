// Files of the Kelvra server: each template's "Originals" folder with one XML recordset file and one
// XSD table definition per definitions table, the web-view update files three folders above a
// project's template copy (the server folder), the default report-tab page and a project's copy of it.
#include "sample_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "components/helpers/error_reporter.h"
#include "components/server/names.h"
#include "components/server/schema_catalog.h"
#include "core/error.h"
#include "core/text.h"
#include "data/xml_manip.h"
#include "platform/adodb/recordset.h"
#include "sample_parts.h"
#include "support/file_utils.h"

namespace tw::sample {

namespace fs = std::filesystem;

std::string AccessXsd(const schema::Table& table) {
  const std::string nl = "\r\n";
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + nl +
                  "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                  "xmlns:od=\"urn:schemas-microsoft-com:officedata\">" +
                  nl + "<xsd:element name=\"dataroot\">" + nl + "<xsd:complexType>" + nl + "<xsd:sequence>" +
                  nl + "<xsd:element ref=\"" + table.name + "\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>" +
                  nl + "</xsd:sequence>" + nl + "<xsd:attribute name=\"generated\" type=\"xsd:dateTime\"/>" +
                  nl + "</xsd:complexType>" + nl + "</xsd:element>" + nl + "<xsd:element name=\"" +
                  table.name + "\">" + nl;

  struct XsdIndex {
    std::string name;
    std::vector<std::string> columns;
    bool primary;
    bool unique;
  };
  std::vector<XsdIndex> indexes;
  if (!table.primaryKey.empty()) indexes.push_back({"PrimaryKey", table.primaryKey, true, true});
  for (const auto& i : table.indexes) indexes.push_back({i.name, i.columns, false, i.unique});
  // Access lists the indexes by name, without regard to case.
  std::stable_sort(indexes.begin(), indexes.end(),
                   [](const XsdIndex& a, const XsdIndex& b) { return ToLower(a.name) < ToLower(b.name); });
  if (!indexes.empty()) {
    x += "<xsd:annotation>" + nl + "<xsd:appinfo>" + nl;
    for (const auto& i : indexes) {
      std::string key;
      std::string order;
      for (const auto& c : i.columns) {
        key += c + " ";
        order += order.empty() ? "asc" : " asc";
      }
      x += "<od:index index-name=\"" + i.name + "\" index-key=\"" + key + "\" primary=\"" +
           (i.primary ? "yes" : "no") + "\" unique=\"" + (i.unique ? "yes" : "no") +
           "\" clustered=\"no\" order=\"" + order + "\"/>" + nl;
    }
    x += "</xsd:appinfo>" + nl + "</xsd:annotation>" + nl;
  }
  x += "<xsd:complexType>" + nl + "<xsd:sequence>" + nl;
  for (const auto& c : table.columns) {
    const std::string type = ToUpper(c.type);
    std::string jet, sql, xsdType, maxLength;
    if (type == "INT") {
      jet = "longinteger", sql = "int", xsdType = "xsd:int";
    } else if (type == "BIT") {
      jet = "yesno", sql = "bit", xsdType = "xsd:boolean";
    } else if (type == "DATETIME") {
      jet = "datetime", sql = "datetime", xsdType = "xsd:dateTime";
    } else if (type == "NTEXT") {
      jet = "memo", sql = "ntext", maxLength = "536870910";
    } else if (type.rfind("NVARCHAR(", 0) == 0) {
      jet = "text", sql = "nvarchar", maxLength = type.substr(9, type.size() - 10);
    } else {
      Raise(errnum::InvalidProcedureCall, "tw-sample-install",
            "No XSD form for the column " + table.name + "." + c.name + " of type " + c.type);
    }
    const bool required = !c.nullable || type == "BIT";
    x += "<xsd:element name=\"" + c.name + "\" minOccurs=\"" + (required ? "1" : "0") + "\" od:jetType=\"" +
         jet + "\" od:sqlSType=\"" + sql + "\"" + (required ? " od:nonNullable=\"yes\"" : "");
    if (maxLength.empty()) {
      x += " type=\"" + xsdType + "\"/>" + nl;
    } else {
      x += ">" + nl + "<xsd:simpleType>" + nl + "<xsd:restriction base=\"xsd:string\">" + nl +
           "<xsd:maxLength value=\"" + maxLength + "\"/>" + nl + "</xsd:restriction>" + nl +
           "</xsd:simpleType>" + nl + "</xsd:element>" + nl;
    }
  }
  x += "</xsd:sequence>" + nl + "</xsd:complexType>" + nl + "</xsd:element>" + nl + "</xsd:schema>" + nl;
  return x;
}

namespace {

void WriteBytes(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) Raise(errnum::PathFileAccess, "tw-sample-install", "Cannot write " + file.string());
}

// The rows as an XML recordset file, written as the server's files are: through CTwXMLManip, free
// texts encoded (type 1), UTF-8 without byte-order mark.
void WriteRecordsetFile(ado::ResultSet result, const fs::path& file) {
  fs::create_directories(file.parent_path());
  auto rs = ado::Recordset::Create();
  rs->OpenFromResult(std::move(result), nullptr, ado::adLockBatchOptimistic, file.string());
  // A warning (a text too long for its column once encoded) would leave the file unlike the table.
  const Long failures = ErrorReporter::Instance().FailureCount();
  if (!CTwXMLManip().SaveRSToXML(rs, file.string(), true, false, 1) ||
      ErrorReporter::Instance().FailureCount() != failures) {
    Raise(errnum::PathFileAccess, "tw-sample-install", "Cannot write " + file.string() + " as it should be");
  }
  rs->Close();
}

ado::ColumnInfo IntColumn(const std::string& name) {
  ado::ColumnInfo c;
  c.name = name;
  c.type = ado::adInteger;
  c.definedSize = 4;
  c.attributes = ado::adFldUpdatable | ado::adFldIsNullable | ado::adFldMayBeNull | ado::adFldFixed;
  return c;
}

ado::ColumnInfo TextColumn(const std::string& name, Long size) {
  ado::ColumnInfo c;
  c.name = name;
  c.type = ado::adVarWChar;
  c.definedSize = size;
  c.attributes = ado::adFldUpdatable | ado::adFldIsNullable | ado::adFldMayBeNull;
  return c;
}

// A template's "Originals": every definitions table of its project but the counters.
Long WriteTemplateFiles(InstallationBuilder& builder, Connections& db, Long templateId,
                        const std::string& project) {
  const fs::path originals =
      builder.ServerFolder() / "Import" / fmt::format("#Template#{}", templateId) / "Originals";
  fs::create_directories(originals);
  auto definitions = db(ProjectDefinitionsDatabaseName(project));
  Long files = 0;
  for (const auto& table : schema::Tables(schema::DatabaseKind::ProjectDefinitions)) {
    if (!IsTemplateTable(table.name)) continue;
    auto result = definitions->Backend().Execute("SELECT * FROM [" + table.name + "]", nullptr, 0, false);
    if (!result) Raise(errnum::DbGeneric, "tw-sample-install", "No rows came back from " + table.name);
    WriteRecordsetFile(std::move(*result), originals / (table.name + ".xml"));
    WriteBytes(originals / (table.name + ".xsd"), AccessXsd(table));
    files += 2;
  }
  return files;
}

// The web-view update files: temporary views of the projects (UpdateWebViews.xml) and the fields,
// tabs, queries, sorts, layouts and reports they show, with the LUM IDs the migration rewrites. Temporary
// views 12 and 15 belong to Support (Kelvra ID 4), 20 to Service Desk (the ID the migration gives it),
// 30 to Helpdesk.
void WriteUpdateFiles(const fs::path& server) {
  struct Temp {
    Long id;
    Long project;
    const char* name;
  };
  const std::vector<Temp> temps{{12, kSupportId, "Support; quick view"},
                                {15, kSupportId, "Support mobile"},
                                {20, kFirstNewProjectId, "Service Desk's board"},
                                {30, kHelpdeskId, "Helpdesk preview"}};
  {
    ado::ResultSet r;
    r.columns = {IntColumn("nTempViewID"), IntColumn("nProjectID"), TextColumn("tViewName", 255)};
    for (const auto& t : temps)
      r.rows.push_back({Variant(t.id), Variant(t.project), Variant(std::string(t.name))});
    WriteRecordsetFile(std::move(r), server / "UpdateWebViews.xml");
  }
  for (const char* file : {"UpdateView.xml", "UpdateView_NoInv.xml", "UpdateView_Reg.xml"}) {
    ado::ResultSet r;
    r.columns = {IntColumn("nTempViewID"), IntColumn("nFieldID"), IntColumn("nTabID"), IntColumn("nOrder")};
    for (const auto& t : temps) {
      Long order = 0;
      for (Long field : {2L, 11L, 12L, 20L}) {
        r.rows.push_back(
            {Variant(t.id), Variant(field), Variant(Long{field == 11 ? 8 : 1}), Variant(++order)});
      }
    }
    WriteRecordsetFile(std::move(r), server / file);
  }
  {
    ado::ResultSet r;
    r.columns = {IntColumn("nTempViewID"), IntColumn("nFieldID"), IntColumn("nTabID"),
                 TextColumn("tAttribute", 50), TextColumn("tValue", 255)};
    for (const auto& t : temps) {
      r.rows.push_back({Variant(t.id), Variant(Long{11}), Variant(Long{8}), Variant("Label"),
                        Variant("Customer's ref; old")});
      r.rows.push_back(
          {Variant(t.id), Variant(Long{12}), Variant(Long{7}), Variant("ReadOnly"), Variant("True")});
    }
    WriteRecordsetFile(std::move(r), server / "UpdateFieldAttribute.xml");
  }
  struct One {
    const char* file;
    const char* column;
    std::vector<Long> ids;
  };
  for (const One& one :
       {One{"UpdateQuery.xml", "nQueryID", {1, 2, 3}}, One{"UpdateSort.xml", "nSortID", {1, 2}},
        One{"UpdateLayout.xml", "nLayoutID", {2}}, One{"UpdateReport.xml", "nReportID", {5, 7}}}) {
    ado::ResultSet r;
    r.columns = {IntColumn("nTempViewID"), IntColumn(one.column)};
    for (const auto& t : temps) {
      for (Long id : one.ids) r.rows.push_back({Variant(t.id), Variant(id)});
    }
    WriteRecordsetFile(std::move(r), server / one.file);
  }
}

// A report-tab page in the ANSI code page (1252), as the web front-end keeps it.
void WriteTabPage(const fs::path& file, const std::string& text) {
  const Bytes bytes = basFileUtils::UnicodeToMultiByte(text, 1252);
  WriteBytes(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

bool IsTemplateTable(const std::string& table) {
  return table != "tblNextID" && table != "tblNextObjectID";
}

std::string DefaultTabPage() {
  // Reports 5 and 7 get new IDs in the migration, 1 keeps Kelvra's; report 20 appears only in a
  // caption, and the caption "5.20" is of another form and stays.
  return "<html>\r\n<head><title>Inventory \xE2\x80\x93 Reports</title></head>\r\n<body>\r\n"
         "<Tw:Tab name=\"Reports\">\r\n"
         "<Tw:Report><Tw:ReportID>1</Tw:ReportID><Tw:ReportCaption>1.10</Tw:ReportCaption></Tw:Report>\r\n"
         "<Tw:Report><Tw:ReportID>5</Tw:ReportID><Tw:ReportCaption>5.10</Tw:ReportCaption></Tw:Report>\r\n"
         "<Tw:Report><Tw:ReportID>7</Tw:ReportID><Tw:ReportCaption>7.10</Tw:ReportCaption></Tw:Report>\r\n"
         "<p>Also: <Tw:ReportCaption>20.10</Tw:ReportCaption>, legacy "
         "<Tw:ReportCaption>5.20</Tw:ReportCaption></p>\r\n"
         "</Tw:Tab>\r\n</body>\r\n</html>\r\n";
}

void WriteServerFiles(InstallationBuilder& builder, Connections& db, SampleSummary& summary) {
  const fs::path server = builder.ServerFolder();
  summary.templateFiles += WriteTemplateFiles(builder, db, 1, std::string(kUsersProjectName));
  summary.templateFiles += WriteTemplateFiles(builder, db, 2, "Helpdesk");
  summary.templateFiles += WriteTemplateFiles(builder, db, 3, "Change Requests");
  WriteUpdateFiles(server);
  WriteTabPage(server / "OstrelWeb" / "SPTemplates" / "Misc" / kTabPageName, DefaultTabPage());
  // Support's own copy of the page, from before; the migration backs it up and replaces it.
  WriteTabPage(server / "OstrelWeb" / "CustomizedFiles" / "#Project#Support" / "Misc" / kTabPageName,
               "<html><body><Tw:Tab name=\"Reports\"><Tw:Report><Tw:ReportID>1</Tw:ReportID>"
               "<Tw:ReportCaption>1.10</Tw:ReportCaption></Tw:Report></Tw:Tab></body></html>");
}

}  // namespace tw::sample
