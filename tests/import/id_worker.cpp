// Takes IDs from a counter of a database of the embedded server and prints one per line, so that a
// test can run two of these processes against one database file at once.
//   tw_id_worker <server folder> <database> <count>
// The counter is tblNextID's row of tblDtsFields (mechanism 4). A 0 (no ID) is printed as it comes;
// exit code 0 when every ID was above 0.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "components/server/data_store.h"
#include "components/server/database_servers.h"
#include "import/id_generator.h"
#include "platform/dbserver/embedded_server.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tw_id_worker <server folder> <database> <count>\n");
    return 2;
  }
  const std::string serverName = "id-worker-server";
  tw::DatabaseServers::Instance().Register(serverName,
                                           std::make_shared<tw::dbserver::EmbeddedServer>(argv[1]));
  auto store = std::make_shared<tw::DataStore>(64, serverName, argv[2]);

  tw::CTwSysIDGenerator generator;
  generator.SetMechanism(tw::idmechanism::kCounter);
  generator.SourceDBField()->SetTable("tblNextID");
  generator.SourceDBField()->SetField("nID");
  generator.SourceDBField()->SetDS(store);
  generator.SourceDBField()->SetWhere("tName='tblDtsFields'");

  const int count = std::atoi(argv[3]);
  bool allValid = true;
  for (int i = 0; i < count; ++i) {
    const tw::Long id = generator.GetNextID();
    allValid = allValid && id > 0;
    std::printf("%d\n", static_cast<int>(id));
  }
  std::fflush(stdout);
  store->Close();
  return allValid ? 0 : 1;
}
