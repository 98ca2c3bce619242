// The web views of both products: Kelvra's views 1 to 4 (view 1 carries the web-server settings and
// the anonymous account every migrated view takes over) and the LUM views of the sample projects.
#include <fmt/format.h>

#include "components/server/names.h"
#include "sample_parts.h"

namespace tw::sample {
namespace {

const std::vector<std::string> kViewColumns = {"nViewID", "nProjectID",        "tViewName",  "tFileLocation",
                                               "tAlias",  "tLastFileLocation", "tWebServer", "tVdPath",
                                               "tURL",    "tAnonUser",         "tAnonPwd"};

struct Server {
  std::string folder;  // where the views' files lie
  std::string webServer;
  std::string urlBase;
  std::string anonUser;
  std::string anonPassword;
};

void AddView(Appender& rows, Long id, Long project, const std::string& name, const std::string& alias,
             const Server& s) {
  const std::string location = s.folder + alias;
  rows.Add("tblWebViews", kViewColumns,
           {VInt(id), VInt(project), VText(name), VText(location), VText(alias), VText(location),
            VText(s.webServer), VText("/OstrelWeb/" + alias), VText(s.urlBase + alias), VText(s.anonUser),
            VText(s.anonPassword)});
}

// The rows of a view in the child tables. fields, queries, ... are IDs of the project's definitions.
struct ViewContent {
  std::vector<Long> fields;
  std::vector<Long> queries;
  std::vector<Long> sorts;
  std::vector<Long> layouts;
  std::vector<Long> reports;
  std::vector<Long> groups;
};

void AddViewRows(Appender& rows, Long view, const ViewContent& c) {
  Long order = 0;
  for (Long field : c.fields) {
    ++order;
    rows.Add("tblView", {"nViewID", "nFieldID", "nOrder", "nTabID"},
             {VInt(view), VInt(field), VInt(order), VInt(order <= 2 ? 1 : 8)});
  }
  for (Long field : c.fields) {
    rows.Add("tblFieldAttribute", {"nViewID", "nFieldID", "tAttribute", "tValue"},
             {VInt(view), VInt(field), VText("Width"), VText(std::to_string(60 + 10 * (field % 7)))});
  }
  if (!c.fields.empty()) {
    rows.Add("tblFieldAttribute", {"nViewID", "nFieldID", "tAttribute", "tValue"},
             {VInt(view), VInt(c.fields.back()), VText("Label"), VText("Customer's; label")});
  }
  for (Long q : c.queries) rows.Add("tblQuery", {"nViewID", "nQueryID"}, {VInt(view), VInt(q)});
  for (Long s : c.sorts) rows.Add("tblSort", {"nViewID", "nSortID"}, {VInt(view), VInt(s)});
  for (Long l : c.layouts) rows.Add("tblLayout", {"nViewID", "nLayoutID"}, {VInt(view), VInt(l)});
  for (Long r : c.reports) rows.Add("tblReport", {"nViewID", "nReportID"}, {VInt(view), VInt(r)});
  for (Long g : c.groups) {
    rows.Add("tblViewGroupAccess", {"nViewID", "nGroupID", "nAccessLevel"},
             {VInt(view), VInt(g), VInt(g == 2 ? 1 : 2)});
  }
  rows.Add("tblWebViewAttribute", {"nViewID", "tName", "tValue"},
           {VInt(view), VText("Theme"), VText("Classic")});
  rows.Add("tblWebViewAttribute", {"nViewID", "tName", "tValue"},
           {VInt(view), VText("Banner"), VText("Welcome to O'Brien's; portal\r\nsecond line")});
}

}  // namespace

void WriteWebViews(InstallationBuilder& builder, Connections& db, const SampleOptions& options,
                   SampleSummary& summary) {
  Dice dice = Dice::ForPart(options.seed, "web views");
  auto secret = [&](const char* purpose) {
    std::string s = fmt::format("{}-{}-{}", purpose, kSecretMark, dice.Hex(12));
    summary.secrets.push_back(s);
    return s;
  };

  // ---- Kelvra: view 1 holds the settings every migrated view takes over.
  {
    const Server kelvra{"/srv/kelvra/OstrelWeb/Views/", "kelvra-web01",
                        "https://kelvra-web01.example/OstrelWeb/", "KELVRA\\ostrel_anon", secret("anon")};
    auto web = db(builder.Config().webViewsDatabase);
    Appender rows(web);
    AddView(rows, 1, kHelpdeskId, "Helpdesk Web", "helpdesk", kelvra);
    AddView(rows, 2, kSupportId, "Support Web", "support", kelvra);
    AddView(rows, 3, kChangeRequestsId, "Change Requests Web", "changes", kelvra);
    AddView(rows, 4, kSupportId, "Support Mobile", "support-m", kelvra);
    for (Long v = 1; v <= kKelvraViews; ++v) AddViewRows(rows, v, {{2, 3, 4}, {1}, {1}, {1}, {1}, {2}});
    rows.Finish();
    Exec(web, "UPDATE [tblNextViewId] SET [nViewID]=" + Int(kKelvraViews + 1));
  }

  // ---- LUM. View IDs are chosen so that view 6 (and view 5) equal the new IDs the migration gives
  // earlier views (the first view of the run gets Kelvra's next view ID, 5).
  const Server lum{"D:\\LUM\\Web\\Views\\", "lum-web01", "http://lum-web01/lumweb/", "LUMORA\\lum_anon",
                   secret("lumanon")};
  auto web = db(LumDatabaseName(builder.Config().webViewsDatabase));
  Appender rows(web);
  const Long objects = options.objectsPerProject;
  const bool custom = options.fieldsPerProject > 0;
  Long nextGenerated = 20;
  for (auto& project : summary.lumProjects) {
    std::vector<Long> ids;
    if (project.name == "Field Service") ids = {1};
    if (project.name == "Service Desk") ids = {2, 3, 6};
    if (project.name == "Support") ids = {4, 5};
    if (project.name == "Customer's Requests") ids = {7, 8};
    if (project.name == "Archive 2019") ids = {9};
    if (project.lumId >= 8) {
      for (Long i = 0; i < std::max<Long>(1, objects / 2); ++i) ids.push_back(nextGenerated++);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const Long id = ids[i];
      AddView(rows, id, project.lumId, fmt::format("{} view {}", project.name, i + 1),
              fmt::format("lumview{}", id), lum);
      // Query 4 becomes Kelvra's query 3 (another ID below 10000).
      ViewContent c{{2, 10, 11, 12}, {1, 2, 4}, {1, 2}, {2}, {5, 7}, {2, 3, 12000}};
      if (custom) c.fields.push_back(20);
      if (objects > 0) {
        c.queries.push_back(20);
        c.reports.push_back(20);
      }
      if (id == 6) c = {{19, 18}, {3}, {2}, {1}, {7}, {4}};  // told apart from view 3, whose new ID is 6
      AddViewRows(rows, id, c);
    }
    project.viewIds = ids;
  }
  rows.Finish();
  Exec(web, "UPDATE [tblNextViewId] SET [nViewID]=" + Int(MaxOf(web, "tblWebViews", "nViewID") + 1));
  summary.lumWebViews = CountRows(web, "tblWebViews");
}

}  // namespace tw::sample
